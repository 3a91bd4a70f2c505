#pragma once

// Keyboard presets: the whole set-up of the on-screen keyboard panel as one record, its JSON
// object (the one form of a preset in single preset files, the preset library file and profiles),
// the per-user preset library, the factory presets shipped beside the program, and the export and
// import of single preset files.
//
// Files are `juce::JSON::toString` text in its default multi-line layout, UTF-8 without a
// byte-order mark, every line ending in CR LF, written through a hidden temporary file that then
// replaces the target.
//
// Threads: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** One keyboard preset. The limits are applied where presets are read or enter the library. */
struct KeyboardPreset
{
    juce::String name;
    int c0 = 1, c1 = 1, c2 = 1, c3 = 1; // chord ids of the four slots (1 = no chord)
    int speedId = 1;                    // chord bar length: 1 "1/1", 2 "1/2", 3 "1/4"
    std::vector<int> arpSeq;            // the step list, as the panel hands it over
    int arpDiv = 3;                     // step length: 1 "Off", 2 "1/4", 3 "1/8", 4 "1/16"
    int arpMode = 1;                    // 1 sequencer, 2 arpeggiator
    bool latch = false;
    int octave = 0;
    bool rrPlay = false;
};

/** The preset as its JSON object; values are written as they are. */
juce::var keyboardPresetToVar (const KeyboardPreset& preset);

/** Reads an object into `preset` (start from a default one); false when the object is not a
    keyboard preset (unknown "format" or an empty name), leaving the rest of `preset` unread. */
bool keyboardPresetFromVar (const juce::DynamicObject& object, KeyboardPreset& preset);

/** 1..8000; 0 or below gives 1. */
int clampChordId (int id);
/** 1..3; 0 or below gives 1. */
int clampSpeedId (int id);

/** The text of a preset or library file: JSON text with CR LF line ends. */
juce::String keyboardPresetFileText (const juce::var& value);

/** Writes `value` in the file form through a temporary file; false when the write failed, with
    the reason in `error` (optional). */
bool writeKeyboardPresetFile (const juce::File& target, const juce::var& value, juce::String* error = nullptr);

/** Reads a single preset file. Returns an empty string on success, else the message to show:
    "Invalid JSON." when the text is not a JSON object, "Not a Corvanta keyboard preset file."
    when the object is not a preset. */
juce::String readKeyboardPresetFile (const juce::File& file, KeyboardPreset& preset);

/** The file a preset is first offered as in `documentsFolder`. */
juce::File keyboardPresetExportInitialFile (const juce::File& documentsFolder, const juce::String& presetName);

/** The file an export writes after the user chose `chosen`: names not ending in ".json" get
    the extension "corvanta-keyboard-preset.json". */
juce::File keyboardPresetExportTarget (const juce::File& chosen);

/** Looks for a shipped file under "resources/keyboard-presets" beside the program (or up to
    seven folders above it); an empty File when none is found. */
juce::File findKeyboardPresetResource (const juce::String& fileName);
/** The same search starting from `executableFolder`. */
juce::File findKeyboardPresetResourceFrom (const juce::File& executableFolder, const juce::String& fileName);

std::unique_ptr<juce::FileChooser> makeKeyboardPresetExportChooser (const juce::File& initialFile);
std::unique_ptr<juce::FileChooser> makeKeyboardPresetImportChooser (const juce::File& initialFolder);

/** The per-user preset library, `keyboard-presets.json` in the data folder. The main window owns
    one; the open keyboard panel reaches it through the main window and sets the two hooks. */
class KeyboardPresetLibrary
{
public:
    static constexpr int maxPresetsByAdding = 40;
    static constexpr const char* libraryFileName = "keyboard-presets.json";
    static constexpr const char* legacyLibraryFileName = "chord-progression-library.json";
    static constexpr const char* factoryPresetNames[2] = { "melancholia.corvanta-keyboard-preset.json",
                                                           "a-new-day.corvanta-keyboard-preset.json" };

    /** `dataFolder` empty: the per-user data folder, looked up at each use. */
    explicit KeyboardPresetLibrary (juce::File dataFolder = {});

    void loadKeyboardPresetLibrary();
    /** Adds the factory presets when the library is empty; `findResource` finds a shipped file. */
    void loadFactoryKeyboardPresets (const std::function<juce::File (const juce::String&)>& findResource = findKeyboardPresetResource);
    void saveKeyboardPresetLibrary();

    int getNumKeyboardPresets() const { return (int) keyboardPresets.size(); }
    KeyboardPreset keyboardPresetAt (int index) const;
    void addKeyboardPreset (KeyboardPreset preset);
    void removeKeyboardPreset (int index);
    void setLastSelectedKeyboardPreset (int index);
    juce::String nextFreeKeyboardPresetName() const;
    void notifyKeyboardPresetsChanged();
    void fillKeyboardPresetCombo (juce::ComboBox& box) const;

    void setKeyboardPresetsChangedHook (std::function<void()> hook) { keyboardPresetsChangedHook = std::move (hook); }
    void setApplyKeyboardPresetHook (std::function<void (KeyboardPreset)> hook) { applyKeyboardPresetHook = std::move (hook); }
    void clearApplyKeyboardPresetHook() { applyKeyboardPresetHook = nullptr; }

    /** Opens the export chooser in `chooserSlot` (replacing what it held). */
    void launchKeyboardPresetExport (const KeyboardPreset& preset, std::unique_ptr<juce::FileChooser>& chooserSlot);
    /** Opens the import chooser in `chooserSlot`. */
    void launchKeyboardPresetImport (std::unique_ptr<juce::FileChooser>& chooserSlot);

    /** The export's completion for the file the user chose (an empty File: cancelled). */
    void completeKeyboardPresetExport (const KeyboardPreset& preset, const juce::File& chosen);
    /** The import's completion for the file the user chose. */
    void completeKeyboardPresetImport (const juce::File& chosen);

    juce::File getLibraryFile() const;
    juce::File getDataFolder() const;

    std::vector<KeyboardPreset> keyboardPresets;
    int lastSelectedKeyboardPresetIndex = -1;
    std::function<void()> keyboardPresetsChangedHook;
    std::function<void (KeyboardPreset)> applyKeyboardPresetHook;

    /** Shows a warning box (title, message); replaced by tests. */
    std::function<void (const juce::String&, const juce::String&)> showWarning;
    /** Asks whether to replace `file`; calls the continuation with the answer. Replaced by tests. */
    std::function<void (const juce::File&, std::function<void (bool)>)> confirmReplace;
    /** Where the preset choosers open (chooserStartFolder: Documents, made when missing, else
        home); replaced by tests. */
    std::function<juce::File()> documentsFolder;

private:
    bool isValidIndex (int index) const { return index >= 0 && index < getNumKeyboardPresets(); }
    juce::File dataFolderOverride;
    bool libraryFileBlocked = false;
    // Lets a question box answered after the library has gone find that out.
    std::shared_ptr<int> lifetime = std::make_shared<int> (0);
};
