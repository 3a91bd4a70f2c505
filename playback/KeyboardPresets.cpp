/*
 * Turns keyboard presets into JSON and back, keeps the user's list of them in a library file, and
 * runs the dialogs that export and import single presets. Loading comes first, and the factory
 * presets fill the list only if it is still empty. Adding or removing a preset calls the change
 * hook and then rewrites the whole library file. Every preset read from disk passes through the
 * same conversion, which rejects foreign or nameless objects and brings most other values into
 * range. An imported preset goes to a hook and is not added to the list here.
 */
#include "playback/KeyboardPresets.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/ChooserFolders.h"
#include "base/SaveFailureNotices.h"
#include "base/JsonValues.h"
#include "base/Settings.h"

namespace
{
// These strings are the keys in saved files. Renaming one would make existing files read as if
// that value were missing.
const juce::Identifier idFormat ("format"), idVersion ("version"), idName ("name"), idC0 ("c0"), idC1 ("c1"),
    idC2 ("c2"), idC3 ("c3"), idSpeedId ("speedId"), idArpSeq ("arpSeq"), idArpDiv ("arpDiv"), idArpMode ("arpMode"),
    idLatch ("latch"), idOctave ("octave"), idRrPlay ("rrPlay"), idFormatVersion ("formatVersion"), idItems ("items"),
    idLastSelected ("lastSelectedPresetIndex");

const char* const presetFormat = "corvanta-keyboard-preset";
// Accepted when reading but not written, so older files still load and take the current format
// name when saved again.
const char* const legacyPresetFormat = "corvanta-chord-progression";
const char* const presetExtension = "corvanta-keyboard-preset.json";
const char* const chooserPatterns = "*.json;*.corvanta-keyboard-preset.json;*.corvanta-chords.json";

// A preset is a few hundred bytes and the library a list of them.
constexpr juce::int64 maxPresetFileBytes = 16 * 1024 * 1024;

// Cuts to 120 characters after trimming, so leading blanks do not use up the allowance. Loading
// and adding share this rule.
juce::String cleanName (const juce::String& name) { return name.trim().substring (0, 120); }

/** Reads the presets of a parsed array, skipping elements that are not accepted objects. */
std::vector<KeyboardPreset> presetsFromArray (const juce::Array<juce::var>& items)
{
    std::vector<KeyboardPreset> result;
    for (const auto& item : items)
        if (auto* object = objectIn (item))
        {
            KeyboardPreset preset;
            if (keyboardPresetFromVar (*object, preset))
                result.push_back (std::move (preset));
        }
    return result;
}

void defaultWarning (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
}

// Returns before the user has answered; the answer arrives later through then, with 0 from the box
// meaning cancel. Whatever then captures must remain valid until that moment.
void defaultConfirmReplace (const juce::File&, std::function<void (bool)> then)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Export", "Replace the existing file?",
                                        "Replace", "Cancel", nullptr,
                                        juce::ModalCallbackFunction::create ([then] (int result) { then (result != 0); }));
}
} // namespace

//==================================================================================================

juce::var keyboardPresetToVar (const KeyboardPreset& p)
{
    // The object is reference counted, and the var returned at the end takes ownership of it.
    auto* o = new juce::DynamicObject();
    o->setProperty (idFormat, presetFormat);
    // Written for information: keyboardPresetFromVar does not look at the version and relies on
    // the format name and the fields present.
    o->setProperty (idVersion, 2);
    o->setProperty (idName, p.name);
    o->setProperty (idC0, p.c0);
    o->setProperty (idC1, p.c1);
    o->setProperty (idC2, p.c2);
    o->setProperty (idC3, p.c3);
    o->setProperty (idSpeedId, p.speedId);
    juce::Array<juce::var> steps;
    for (int n : p.arpSeq)
        steps.add (n);
    o->setProperty (idArpSeq, steps);
    o->setProperty (idArpDiv, p.arpDiv);
    o->setProperty (idArpMode, p.arpMode);
    o->setProperty (idLatch, p.latch);
    o->setProperty (idOctave, p.octave);
    o->setProperty (idRrPlay, p.rrPlay);
    return juce::var (o);
}

bool keyboardPresetFromVar (const juce::DynamicObject& o, KeyboardPreset& p)
{
    const auto format = o.getProperty (idFormat).toString();
    // A missing format name is let through, so presets written without one still load; only a
    // different name is refused.
    if (format.isNotEmpty() && format != presetFormat && format != legacyPresetFormat)
        return false;

    const auto name = cleanName (o.getProperty (idName).toString());
    // A name is the one field a preset must have. Up to this point p is untouched, so a refused
    // object leaves the caller's preset as it was.
    if (name.isEmpty())
        return false;
    p.name = name;

    // The fallback of 0 lies below the ranges that start at 1, so a missing chord or speed ends up
    // as 1. Values too large are cut down: a speedId of 9 becomes 3.
    const auto intOf = [&o] (const juce::Identifier& id) { return numberOr<int> (o.getProperty (id), 0); };
    p.c0 = juce::jlimit (1, 8000, intOf (idC0));
    p.c1 = juce::jlimit (1, 8000, intOf (idC1));
    p.c2 = juce::jlimit (1, 8000, intOf (idC2));
    p.c3 = juce::jlimit (1, 8000, intOf (idC3));
    p.speedId = juce::jlimit (1, 3, intOf (idSpeedId));

    // Emptied first, because the caller's preset may already hold steps. The step values
    // themselves are kept without a range check.
    p.arpSeq.clear();
    if (const auto* steps = o.getProperty (idArpSeq).getArray())
        for (const auto& v : *steps)
            p.arpSeq.push_back (numberOr<int> (v, 0));

    if (o.hasProperty (idArpDiv))
    {
        // Out-of-range values go to the default of 3, not to the nearest limit: 7 gives 3, not 4.
        // A missing entry gives 3 as well.
        const int div = intOf (idArpDiv);
        p.arpDiv = (div >= 1 && div <= 4) ? div : 3;
    }
    else
    {
        p.arpDiv = 3;
    }
    const int mode = intOf (idArpMode);
    // Modes other than 1 and 2, including a missing one, become 1.
    p.arpMode = (mode == 1 || mode == 2) ? mode : 1;
    p.latch = numberOr<bool> (o.getProperty (idLatch), false);
    p.octave = juce::jlimit (-2, 2, intOf (idOctave));
    p.rrPlay = numberOr<bool> (o.getProperty (idRrPlay), false);
    return true;
}

// These bounds repeat the ones in keyboardPresetFromVar and must change with them, or a preset
// that was added could come back different after loading.
int clampChordId (int id) { return juce::jlimit (1, 8000, id); }
int clampSpeedId (int id) { return juce::jlimit (1, 3, id); }

juce::String keyboardPresetFileText (const juce::var& value)
{
    // Existing CRLF pairs are reduced to LF first; replacing LF directly would turn each pair into
    // CR CR LF.
    return corvanta::toJsonText (value).replace ("\r\n", "\n").replace ("\n", "\r\n");
}

bool writeKeyboardPresetFile (const juce::File& target, const juce::var& value, juce::String* error)
{
    return corvanta::writeTextFileAtomically (target, keyboardPresetFileText (value), error);
}

// Returns an empty string on success and a message for the user otherwise. The caller's preset is
// assigned only after everything was accepted, so a failure leaves it unchanged.
juce::String readKeyboardPresetFile (const juce::File& file, KeyboardPreset& preset)
{
    juce::String reason;
    // A file that cannot be read becomes an empty value here and so gets the same message as one
    // whose top level is not an object.
    const auto parsed = corvanta::readBoundedJsonFile (file, maxPresetFileBytes, reason).value_or (juce::var());
    auto* object = objectIn (parsed);
    if (object == nullptr)
        return "Invalid JSON.";
    KeyboardPreset read;
    if (! keyboardPresetFromVar (*object, read))
        return "Not a Corvanta keyboard preset file.";
    preset = std::move (read);
    return {};
}

juce::File keyboardPresetExportInitialFile (const juce::File& documentsFolder, const juce::String& presetName)
{
    auto base = presetName.trim().substring (0, 80);
    // Replaces characters that are unsuitable in file names: "Lo/Fi: 2" becomes "Lo_Fi_ 2".
    for (auto c : juce::String ("/\\?%*:|\"<>"))
        base = base.replaceCharacter (c, '_');
    // Covers empty and blank names. A name made up of replaced characters is now underscores and
    // is kept.
    if (base.trim().isEmpty())
        base = "keyboard-preset";
    return documentsFolder.getChildFile (base).withFileExtension (presetExtension);
}

juce::File keyboardPresetExportTarget (const juce::File& chosen)
{
    // A name already ending in .json is the user's choice and stays as typed. "My Preset" becomes
    // "My Preset.corvanta-keyboard-preset.json", a change that completeKeyboardPresetExport
    // detects by comparing the two files.
    if (chosen.getFileName().endsWithIgnoreCase (".json"))
        return chosen;
    return chosen.withFileExtension (presetExtension);
}

juce::File findKeyboardPresetResourceFrom (const juce::File& executableFolder, const juce::String& fileName)
{
    const auto usable = [] (const juce::File& f) { return f.getFullPathName().isNotEmpty() && f.existsAsFile(); };
    if (executableFolder.getFullPathName().isEmpty() || fileName.isEmpty())
        return {};

    // The folders beside the executable are tried first, so installed presets win over those found
    // further up the tree.
    const auto first = executableFolder.getChildFile ("resources").getChildFile ("keyboard-presets").getChildFile (fileName);
    if (usable (first))
        return first;
    const auto second = executableFolder.getChildFile ("keyboard-presets").getChildFile (fileName);
    if (usable (second))
        return second;

    auto folder = executableFolder;
    // Climbs through at most eight folders, beginning with the executable's own, which finds a
    // resources folder that sits above a nested program folder.
    for (int level = 0; level < 8; ++level)
    {
        const auto candidate = folder.getChildFile ("resources").getChildFile ("keyboard-presets").getChildFile (fileName);
        if (usable (candidate))
            return candidate;
        const auto parent = folder.getParentDirectory();
        // At the root the parent is the folder itself, so there is nowhere further to climb.
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}

juce::File findKeyboardPresetResource (const juce::String& fileName)
{
    return findKeyboardPresetResourceFrom (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory(), fileName);
}

std::unique_ptr<juce::FileChooser> makeKeyboardPresetExportChooser (const juce::File& initialFile)
{
    return std::make_unique<juce::FileChooser> ("Export Keyboard Preset", initialFile, chooserPatterns, true);
}

std::unique_ptr<juce::FileChooser> makeKeyboardPresetImportChooser (const juce::File& initialFolder)
{
    return std::make_unique<juce::FileChooser> ("Import Keyboard Preset", initialFolder, chooserPatterns, true);
}

//==================================================================================================

KeyboardPresetLibrary::KeyboardPresetLibrary (juce::File dataFolder)
    : showWarning (defaultWarning),
      confirmReplace (defaultConfirmReplace),
      documentsFolder ([] { return chooserStartFolder ({}); }),
      dataFolderOverride (std::move (dataFolder))
{
}

juce::File KeyboardPresetLibrary::getDataFolder() const
{
    // An override given to the constructor moves both the current and the legacy library file;
    // without one the user data folder is used.
    return dataFolderOverride.getFullPathName().isNotEmpty() ? dataFolderOverride : getUserDataFolder();
}

juce::File KeyboardPresetLibrary::getLibraryFile() const { return getDataFolder().getChildFile (libraryFileName); }

// Call this before loadFactoryKeyboardPresets. That method sees an empty list as a missing library
// and saves over the library file, so the opposite order could replace the user's presets.
void KeyboardPresetLibrary::loadKeyboardPresetLibrary()
{
    auto file = getLibraryFile();
    // The legacy name is tried only when the current file is absent. Saves go to the current name,
    // so that file takes over after the first one.
    if (! file.existsAsFile())
        file = getDataFolder().getChildFile (legacyLibraryFileName);
    // With neither file present the list stays as it is and no warning is shown, as on a first
    // start.
    if (! file.existsAsFile())
        return;

    // A library that does not read is the user's work all the same: it goes aside under a new name
    // (and the user is told where) before the factory presets or any later save can take its place.
    auto setAside = [this, &file] (const juce::String& reason)
    {
        // An empty result means the file is still in place. Saving is then blocked, but only for
        // the current library file, because a legacy file is not a target of saves.
        if (corvanta::setOwnFileAsideWithNotice (file, reason) == juce::File() && file == getLibraryFile())
            libraryFileBlocked = true;
    };

    juce::String reason;
    const auto document = corvanta::readBoundedJsonFile (file, maxPresetFileBytes, reason);
    if (! document.has_value())
        return setAside (reason);
    const auto& parsed = *document;
    int remembered = -1;
    juce::var items;
    // Two layouts are accepted: an object holding the list and the remembered selection, or a bare
    // array, which has no selection and leaves it at -1.
    if (auto* object = objectIn (parsed))
    {
        if (object->hasProperty (idLastSelected))
            remembered = numberOr<int> (object->getProperty (idLastSelected), -1);
        items = object->getProperty (idItems);
    }
    else if (parsed.isArray())
    {
        items = parsed;
    }
    else
    {
        return setAside ("it holds no preset library");
    }

    const auto* array = items.getArray();
    if (array == nullptr)
        return setAside ("it holds no list of presets");
    auto accepted = presetsFromArray (*array);
    // Only a list with nothing readable in it is set aside. An empty list is valid and leaves room
    // for the factory presets, and a partly readable one yields the presets that were accepted.
    if (accepted.empty() && ! array->isEmpty())
        return setAside ("none of its " + juce::String (array->size()) + " presets could be read");
    if (! accepted.empty())
        keyboardPresets = std::move (accepted);
    // Must follow the replacement of the list, because the remembered index is checked against the
    // presets now held.
    lastSelectedKeyboardPresetIndex = isValidIndex (remembered) ? remembered : -1;
}

void KeyboardPresetLibrary::loadFactoryKeyboardPresets (const std::function<juce::File (const juce::String&)>& findResource)
{
    // Factory presets are a starting set for an empty library and are not mixed into existing
    // presets.
    if (! keyboardPresets.empty())
        return;
    for (const auto* name : factoryPresetNames)
    {
        // A missing lookup function, an absent file or an unreadable one just skips that preset,
        // and the others still load.
        const auto file = findResource != nullptr ? findResource (name) : juce::File();
        if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
            continue;
        juce::String reason;
        const auto parsed = corvanta::readBoundedJsonFile (file, maxPresetFileBytes, reason).value_or (juce::var());
        if (auto* object = objectIn (parsed))
        {
            KeyboardPreset preset;
            if (keyboardPresetFromVar (*object, preset))
                keyboardPresets.push_back (std::move (preset));
        }
    }
    // If no factory file could be used, neither the hook nor a save runs, so no empty library file
    // is created.
    if (keyboardPresets.empty())
        return;
    // The first preset becomes the selection before the hook runs, so listeners already see it.
    // The save then makes these presets part of the user's own library.
    lastSelectedKeyboardPresetIndex = 0;
    if (keyboardPresetsChangedHook)
        keyboardPresetsChangedHook();
    saveKeyboardPresetLibrary();
}

void KeyboardPresetLibrary::saveKeyboardPresetLibrary()
{
    auto* root = new juce::DynamicObject();
    root->setProperty (idFormatVersion, 2);
    juce::Array<juce::var> items;
    for (const auto& preset : keyboardPresets)
        items.add (keyboardPresetToVar (preset));
    root->setProperty (idItems, items);
    // An invalid selection is left out of the file, which loading reads back as -1.
    if (isValidIndex (lastSelectedKeyboardPresetIndex))
        root->setProperty (idLastSelected, lastSelectedKeyboardPresetIndex);
    // A library file that could neither be read nor moved aside is never written over.
    if (libraryFileBlocked)
        return;
    // A failed write is told once, with its reason; the next change tries again.
    const auto file = getLibraryFile();
    juce::String error;
    corvanta::noteSaveOutcome (file, writeKeyboardPresetFile (file, juce::var (root), &error), error);
}

KeyboardPreset KeyboardPresetLibrary::keyboardPresetAt (int index) const
{
    // An index out of range gives a default preset, so callers need not check first but cannot
    // tell the two cases apart.
    return isValidIndex (index) ? keyboardPresets[(size_t) index] : KeyboardPreset {};
}

void KeyboardPresetLibrary::addKeyboardPreset (KeyboardPreset preset)
{
    // The preset is taken by value and tidied here, so that what is stored meets the same name,
    // chord and speed limits as a preset read from a file.
    preset.name = cleanName (preset.name);
    if (preset.name.isEmpty())
        preset.name = nextFreeKeyboardPresetName();
    for (int* c : { &preset.c0, &preset.c1, &preset.c2, &preset.c3 })
        *c = clampChordId (*c);
    preset.speedId = clampSpeedId (preset.speedId);

    // Makes room by dropping the oldest entry at the front. One entry goes for each one added, so
    // a loaded library already above the limit keeps its length and is not cut down.
    if (getNumKeyboardPresets() >= maxPresetsByAdding)
        keyboardPresets.erase (keyboardPresets.begin());
    keyboardPresets.push_back (std::move (preset));
    // Set after the push, when the new preset is the last entry; it becomes the selection.
    lastSelectedKeyboardPresetIndex = getNumKeyboardPresets() - 1;
    notifyKeyboardPresetsChanged();
}

void KeyboardPresetLibrary::removeKeyboardPreset (int index)
{
    if (! isValidIndex (index))
        return;
    keyboardPresets.erase (keyboardPresets.begin() + index);
    // The selection follows its preset as entries shift. With 4 remembered, removing 2 gives 3.
    // Removing the remembered entry selects the one that moves into its place, or the new last one
    // if it stood at the end.
    auto& remembered = lastSelectedKeyboardPresetIndex;
    if (keyboardPresets.empty())
        remembered = -1;
    else if (remembered == index)
        remembered = juce::jmin (index, getNumKeyboardPresets() - 1);
    else if (remembered > index)
        --remembered;
    if (! isValidIndex (remembered))
        remembered = -1;
    notifyKeyboardPresetsChanged();
}

void KeyboardPresetLibrary::setLastSelectedKeyboardPreset (int index)
{
    if (! isValidIndex (index))
        return;
    lastSelectedKeyboardPresetIndex = index;
    // Saves without calling the change hook, because the list itself is the same.
    saveKeyboardPresetLibrary();
}

juce::String KeyboardPresetLibrary::nextFreeKeyboardPresetName() const
{
    // Takes the lowest free number, so with 1 and 3 in use the result is "Keyboard Preset 2". The
    // comparison is case-sensitive.
    for (int n = 1; n <= 99999; ++n)
    {
        const auto candidate = "Keyboard Preset " + juce::String (n);
        const bool taken = std::any_of (keyboardPresets.begin(), keyboardPresets.end(),
                                        [&candidate] (const KeyboardPreset& p) { return p.name == candidate; });
        if (! taken)
            return candidate;
    }
    // Reached only if all 99999 numbers are taken; the name returned here is not checked for
    // duplicates.
    return "Keyboard Preset";
}

void KeyboardPresetLibrary::notifyKeyboardPresetsChanged()
{
    // The hook runs before the save, so listeners see the new list even if the file cannot be
    // written.
    if (keyboardPresetsChangedHook)
        keyboardPresetsChangedHook();
    saveKeyboardPresetLibrary();
}

void KeyboardPresetLibrary::fillKeyboardPresetCombo (juce::ComboBox& box) const
{
    // Filling the box must not look like a choice by the user, so both the clearing and the final
    // selection send no notification.
    box.clear (juce::dontSendNotification);
    // Item ids start at 1 because a ComboBox uses 0 for no selection. This placeholder has 1, and
    // preset i has i + 2, so the code that reads the choice must subtract 2.
    box.addItem (juce::String::fromUTF8 ("\xe2\x80\x94"), 1);
    for (int i = 0; i < getNumKeyboardPresets(); ++i)
        box.addItem (keyboardPresets[(size_t) i].name, i + 2);

    // Starts with the first preset. An empty list selects the placeholder and a valid remembered
    // index selects its preset; otherwise a preset named "melancholia" is preferred if there is
    // one.
    int id = 2;
    if (keyboardPresets.empty())
        id = 1;
    else if (isValidIndex (lastSelectedKeyboardPresetIndex))
        id = lastSelectedKeyboardPresetIndex + 2;
    else
        for (int i = 0; i < getNumKeyboardPresets(); ++i)
            if (keyboardPresets[(size_t) i].name == "melancholia")
            {
                id = i + 2;
                break;
            }
    box.setSelectedId (id, juce::dontSendNotification);
}

void KeyboardPresetLibrary::launchKeyboardPresetExport (const KeyboardPreset& preset, std::unique_ptr<juce::FileChooser>& chooserSlot)
{
    // The caller's slot owns the chooser and must keep it alive until the dialog closes. Assigning
    // a new one destroys the chooser held before.
    chooserSlot = makeKeyboardPresetExportChooser (keyboardPresetExportInitialFile (documentsFolder(), preset.name));
    // The chooser itself warns before the user picks an existing file.
    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::warnAboutOverwriting;
    // The preset is captured by value, because the caller's object may have changed or gone by the
    // time a file is picked. The library itself is captured by pointer and must still exist then.
    chooserSlot->launchAsync (flags, [this, preset] (const juce::FileChooser& chooser) {
        completeKeyboardPresetExport (preset, chooser.getResult());
    });
}

void KeyboardPresetLibrary::completeKeyboardPresetExport (const KeyboardPreset& preset, const juce::File& chosen)
{
    // An empty path means the dialog was cancelled.
    if (chosen.getFullPathName().isEmpty())
        return;
    const auto target = keyboardPresetExportTarget (chosen);
    // The preset is converted to JSON now, so the file holds it as it was at export even if a
    // confirmation delays the writing.
    auto write = [this, target, value = keyboardPresetToVar (preset)] {
        if (juce::String error; ! writeKeyboardPresetFile (target, value, &error))
            showWarning ("Export", "Could not write the file.\n" + target.getFullPathName() + "\n(" + error + ")");
    };
    // The chooser asked about the name the user picked; a name this program changed to one that
    // exists is asked about here before anything is replaced.
    if (target != chosen && target.exists())
    {
        // write uses this library, which may be destroyed while the question is open. The weak
        // pointer to lifetime has then expired and the answer is ignored.
        confirmReplace (target, [write, alive = std::weak_ptr<int> (lifetime)] (bool replace) {
            if (replace && ! alive.expired())
                write();
        });
        return;
    }
    write();
}

void KeyboardPresetLibrary::launchKeyboardPresetImport (std::unique_ptr<juce::FileChooser>& chooserSlot)
{
    chooserSlot = makeKeyboardPresetImportChooser (documentsFolder());
    chooserSlot->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser) { completeKeyboardPresetImport (chooser.getResult()); });
}

void KeyboardPresetLibrary::completeKeyboardPresetImport (const juce::File& chosen)
{
    // Cancelling, or choosing a file that no longer exists, ends the import without a message.
    if (chosen.getFullPathName().isEmpty() || ! chosen.existsAsFile())
        return;
    KeyboardPreset preset;
    const auto error = readKeyboardPresetFile (chosen, preset);
    if (error.isNotEmpty())
    {
        showWarning ("Import", error);
        return;
    }
    // Reached only with a fully read preset, so the hook does not receive a half-filled one.
    // Without a hook the import has no effect.
    if (applyKeyboardPresetHook)
        applyKeyboardPresetHook (preset);
}
