/*
 * Stands in for the owner that a keyboard panel talks to, keeping in plain public fields what the
 * panel asks for. Note and voice calls become log lines, other calls set flags or counters, and
 * presets go to a real library in a folder the test supplies. A panel installs its hooks here;
 * tests then call them through the hooks field, as incoming MIDI would, and look at the panel and
 * the fields afterwards. Hooks belong to the panel that installed them last, and the saved state
 * outlives a panel, so a later one can read it.
 */
#pragma once

// A keyboard panel owner that records every call as a line of text, so tests can drive a panel
// without the main window.

#include "playback/ScreenKeyboardPanel.h"

#include <set>

struct RecordingKeyboardOwner : ScreenKeyboardOwner
{
    explicit RecordingKeyboardOwner (const juce::File& dataFolder) : library (dataFolder) {}

    // Returns -1, meaning no sample, for notes a test lists in silentNotes. Other notes get index
    // 0, the one sample that getNumLiveSamples reports.
    int findSampleForNote (int note, int) override { return silentNotes.count (note) != 0 ? -1 : 0; }
    int getNumLiveSamples() const override { return 1; }
    // Velocity 100 is left out to keep expected logs short: note 60 gives "on 60" at 100 and "on
    // 60 v90" at 90.
    void liveNoteOn (int note, int, int velocity) override { log.add ("on " + juce::String (note) + (velocity == 100 ? "" : " v" + juce::String (velocity))); }
    void liveNoteOff (int note) override { log.add ("off " + juce::String (note)); }
    void killAllVoices() override { log.add ("kill"); }
    void stopLiveVoices() override { log.add ("stop"); }
    void postShowLiveSampleOnCards (int) override { ++cardUpdates; }

    bool hasRoundRobinSamples() const override { return roundRobinSamples; }
    bool isRoundRobinPlayEnabled() const override { return roundRobin; }
    void setRoundRobinPlayEnabled (bool on) override { roundRobin = on; }

    void installScreenKeyboardHooks (const void* panel, ScreenKeyboardHooks h) override
    {
        hookOwner = panel;
        hooks = std::move (h);
        // Reads from the member, because h has just been moved from.
        library.setKeyboardPresetsChangedHook (hooks.presetsChanged);
        library.setApplyKeyboardPresetHook (hooks.applyPreset);
        midiFillArmed = false;
        midiFillSlot = 0;
        stepRecordEnabled = arpInputEnabled = false;
    }
    void removeScreenKeyboardHooks (const void* panel) override
    {
        // A panel that was replaced may be deleted late; its call must not remove the hooks of its
        // successor.
        if (panel != hookOwner)
            return;
        hookOwner = nullptr;
        hooks = {};
        library.setKeyboardPresetsChangedHook (nullptr);
        library.clearApplyKeyboardPresetHook();
        stepRecordEnabled = arpInputEnabled = false;
    }
    void setStepRecordHookEnabled (bool on) override { stepRecordEnabled = on; }
    void setArpeggiatorInputHookEnabled (bool on) override { arpInputEnabled = on; }
    // Arming starts again at the first slot, while disarming leaves the slot where it was.
    void setMidiFillArmed (bool on) override { midiFillArmed = on; if (on) midiFillSlot = 0; }
    bool isMidiFillArmed() override { return midiFillArmed; }
    int getMidiFillTargetSlot() override { return midiFillSlot; }
    void resetMidiFillCapture() override { midiFillSlot = 0; ++midiFillResets; }

    KeyboardPresetLibrary& getKeyboardPresetLibrary() override { return library; }
    void launchKeyboardPresetExport (const KeyboardPreset& p) override { exported.push_back (p); }
    void launchKeyboardPresetImport() override { ++imports; }
    std::optional<ScreenKeyboardState>& getLastScreenKeyboardState() override { return lastState; }
    void forgetScreenKeyboardCallOut (juce::CallOutBox* box) override { forgotten.push_back (box); }

    // Returns the lines since the last call and clears the log, so each check sees just the calls
    // after the previous one.
    juce::StringArray takeLog() { auto l = log; log.clear(); return l; }

    juce::StringArray log;
    std::set<int> silentNotes;
    int cardUpdates = 0;
    bool roundRobinSamples = false, roundRobin = false;
    const void* hookOwner = nullptr;
    ScreenKeyboardHooks hooks;
    bool stepRecordEnabled = false, arpInputEnabled = false, midiFillArmed = false;
    int midiFillSlot = 0, midiFillResets = 0;
    KeyboardPresetLibrary library;
    std::vector<KeyboardPreset> exported;
    int imports = 0;
    std::optional<ScreenKeyboardState> lastState;
    std::vector<juce::CallOutBox*> forgotten;
};
