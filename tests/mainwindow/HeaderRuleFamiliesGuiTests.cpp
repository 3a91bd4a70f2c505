// The header's rules over seeded families of what a user does in the real window: sets of notes
// with velocity layers, round robins, looped, empty-looped and unlooped samples, then random
// sequences of focus changes, capture and editor mode switches, Expert tabs, export switches,
// tail and target picks, a card's Find Loop whose search runs on while the next steps are taken,
// clicks into and out of the NAME field, undo and redo keys, piano keys and the space bar, each clicked or pressed through the window's peer. After every step the
// controls the rules decide are held against tools/header_rules.py, the same rules worked out in
// Python from their own words with none of the program's code.

#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{
using corvanta::test::findProgram;
using corvanta::test::pumpMessages;
using corvanta::test::pumpUntilTrue;

juce::var ruleObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return o;
}

/** The judge's answers to `runs`, in their order. */
juce::var judgeHeaderRuns (const juce::Array<juce::var>& runs)
{
    corvanta::test::TempFolder temp;
    const auto file = temp.file ("runs.json");
    EXPECT_TRUE (file.replaceWithText (juce::JSON::toString (runs, true)));
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/mainwindow/tools/header_rules.py");
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { findProgram ("python3"), script.getFullPathName(), file.getFullPathName() }))
        return {};
    const auto output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    const auto answers = juce::JSON::parse (output);
    EXPECT_EQ (answers.size(), runs.size()) << output.substring (0, 2000);
    return answers;
}

const char* const familyNoteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

/** A set as an import of a multisampled instrument leaves it: notes a few semitones apart, each
    in one or two velocity layers and one to three round robins; most notes looped, some with an
    empty loop (start = end), some without one; now and then one left out of the export. */
std::vector<SampleModel> randomInstrumentSet (std::mt19937& rng)
{
    std::uniform_int_distribution<int> noteCount (1, 7), layerCount (1, 2), rrCount (1, 3), step (2, 5), pct (0, 99);
    const int notes = noteCount (rng), layers = layerCount (rng), rrs = rrCount (rng);
    const int loopPct = std::uniform_int_distribution<int> (0, 100) (rng);
    std::vector<SampleModel> set;
    int midi = 48;
    for (int n = 0; n < notes; ++n, midi += step (rng))
        for (int layer = 1; layer <= layers; ++layer)
            for (int rr = 1; rr <= rrs; ++rr)
            {
                juce::String name = juce::String ("Strings_") + familyNoteNames[midi % 12] + juce::String (midi / 12 - 2);
                if (layers > 1)
                    name << "_v" << layer;
                if (rrs > 1)
                    name << "_rr" << rr;
                const int frames = 9000 + 500 * n;
                const int kind = pct (rng);
                const int64_t start = kind < loopPct ? 2000 : (kind % 2 == 0 ? 3000 : 0);
                const int64_t end = kind < loopPct ? 7000 : (kind % 2 == 0 ? 3000 : 0);
                auto s = corvanta::test::loopedSineSample (name, midi, frames, 44100.0, start, end);
                s.hasExistingLoop = kind < loopPct || kind % 2 == 0; // the even misses are empty loops
                s.autosampleUsedVelocityLayers = layers > 1;
                s.importRoundRobinIndex = rrs > 1 ? rr : -1;
                s.importUsedRoundRobinLayers = rrs > 1;
                s.includeInExport = pct (rng) >= 8;
                set.push_back (std::move (s));
            }
    return set;
}

/** Renders the preview source until a stop's fade has run out. */
void renderHeaderPreviewBlocks (MainComponent& mc)
{
    auto& source = mc.playbackEngine.source;
    source.prepareToPlay (512, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 8; ++i)
    {
        juce::AudioSourceChannelInfo info (&buffer, 0, 512);
        source.getNextAudioBlock (info);
    }
}

struct HeaderFamilies : corvanta::test::ContentWindowTest<MainComponent>
{
    std::mt19937 rng;

    void SetUp() override
    {
        mc->setSize (1400, 900);
        showContent();
        window.setSize (1400, 900);
        pumpUntilTrue ([this] { return mc->headerHintLabel.getText() == "Global crossfade is disabled in Helix mode."; });
        corvanta::test::treatAudioOutputAsOpen (mc->playbackEngine);
        window.toFront (true);
        ASSERT_TRUE (pumpUntilTrue ([this] {
            mc->grabKeyboardFocus();
            return mc->hasKeyboardFocus (true);
        }));
    }

    /** The card that holds the keyboard focus, or -1. */
    int focusedCard() const
    {
        for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
            for (size_t i = 0; i < mc->cards.size(); ++i)
                if (c == mc->cards[i].get())
                    return (int) i;
        return -1;
    }

    bool nameFocused() const { return mc->nameEditor.hasKeyboardFocus (false); }

    /** `c` can be clicked: on screen with a size, and the point a click at its middle lands on is
        `c` or inside it (the layout hides a control of another tab by giving it empty bounds). */
    bool onScreen (juce::Component& c) const
    {
        if (! c.isShowing() || c.getWidth() <= 0 || c.getHeight() <= 0)
            return false;
        auto* hit = mc->getComponentAt (mc->getLocalPoint (&c, c.getLocalBounds().getCentre()));
        return hit == &c || c.isParentOf (hit);
    }

    /** The Expert header's tabs can be clicked (the bar itself lets clicks between them through). */
    bool tabsOnScreen() const
    {
        auto* first = mc->expertHeaderTabs.getTabButton (0);
        return first != nullptr && onScreen (*first);
    }

    juce::var showing() const
    {
        return ruleObject ({ { "loop", onScreen (mc->loopModeButton) },
                             { "oneshot", onScreen (mc->oneShotModeButton) },
                             { "easy", onScreen (mc->easyButton) },
                             { "expert", onScreen (mc->expertButton) },
                             { "tabs", tabsOnScreen() },
                             { "lor", onScreen (mc->loopOnReleaseToggle) },
                             { "lonly", onScreen (mc->loopOnlyToggle) },
                             { "tail", onScreen (mc->exportTailCombo) },
                             { "target", onScreen (mc->exportTargetCombo) },
                             { "name", onScreen (mc->nameEditor) },
                             { "rr", onScreen (mc->roundRobinToggle) } });
    }

    juce::var header() const
    {
        return ruleObject ({ { "loopMode", mc->loopModeEnabled },
                         { "expert", mc->expertMode },
                         { "tab", mc->expertHeaderTabIndex },
                         { "octave", mc->computerKeyboardPiano.octave() },
                         { "tailId", mc->exportTailCombo.getSelectedId() },
                         { "lorOn", mc->loopOnReleaseToggle.getToggleState() },
                         { "lorEnabled", mc->loopOnReleaseToggle.isEnabled() },
                         { "loOn", mc->loopOnlyToggle.getToggleState() },
                         { "target", mc->exportTargetCombo.getSelectedId() },
                         { "remembered", mc->loopOnReleaseStateBeforeDisable },
                         { "focus", mc->selectedSampleIndex },
                         { "nameFocus", nameFocused() },
                         { "liveMode", mc->liveModeCombo.getSelectedId() } });
    }

    juce::var pre()
    {
        return ruleObject ({ { "header", header() },
                         { "showing", showing() },
                         { "undo", mc->undoHistory.undoCount() },
                         { "redo", mc->undoHistory.redoCount() },
                         { "editorShown", mc->cardsViewport.isVisible() },
                         { "autosamplerShown", mc->autosamplerShown.load() },
                         { "importBusy", mc->isBusy() },
                         { "jobRunning", mc->importJobRunning.load() || mc->editorJobRunning.load() },
                         { "playing", mc->playbackEngine.isPlaying() },
                         { "mode", (int) mc->playbackEngine.playbackMode() },
                         { "focusedCard", focusedCard() } });
    }

    juce::var post()
    {
        juce::Array<juce::var> facts;
        for (const auto& s : mc->samples)
        {
            const int rr = s.importRoundRobinIndex >= 1 ? s.importRoundRobinIndex : s.autosampleRoundRobinIndex;
            facts.add (juce::Array<juce::var> { s.hasExistingLoop, (juce::int64) s.loopStart, (juce::int64) s.loopEnd,
                                                s.autosampleUsedVelocityLayers, s.includeInExport, s.oneShot, rr });
        }
        juce::var info;
        if (mc->selectedSampleIndex >= 0 && mc->selectedSampleIndex < (int) mc->samples.size())
        {
            const auto& s = mc->samples[(size_t) mc->selectedSampleIndex];
            info = ruleObject ({ { "fileName", s.fileName },
                             { "format", s.format },
                             { "rate", s.sampleRate },
                             { "channels", s.numberOfChannels },
                             { "length", (juce::int64) s.length },
                             { "hasLoop", s.hasExistingLoop },
                             { "loopStart", (juce::int64) s.loopStart },
                             { "loopEnd", (juce::int64) s.loopEnd },
                             { "crossfade", s.crossfadeSamples },
                             { "curve", s.crossfadeCurve },
                             { "releaseTailSwitch", mc->releaseTailToggle.getToggleState() },
                             { "algorithm", mc->loopCreatorAlgorithm },
                             { "fluxMode", s.fluxMode },
                             { "root", s.rootNote },
                             { "importModeId", mc->importLoopModeCombo.getSelectedId() },
                             { "seamValid", mc->seamMatchScoreValid },
                             { "seam", mc->seamMatchScore } });
        }
        return ruleObject ({ { "samples", facts }, { "focus", mc->selectedSampleIndex }, { "info", info }, { "showing", showing() },
                             { "nameFocus", nameFocused() },
                             { "jobRunning", mc->importJobRunning.load() || mc->editorJobRunning.load() } });
    }

    /** What the window shows of what the rules decide. */
    juce::var observed()
    {
        juce::Array<juce::var> oneShots;
        for (const auto& s : mc->samples)
            oneShots.add (s.oneShot);
        int playingSample = -1;
        for (size_t i = 0; i < mc->cards.size(); ++i)
            if (mc->cards[i]->thisCardPlaying)
                playingSample = (int) i;
        return ruleObject ({ { "focus", mc->selectedSampleIndex },
                         { "loopMode", mc->loopModeEnabled },
                         { "liveMode", mc->liveModeCombo.getSelectedId() },
                         { "expert", mc->expertMode && mc->expertButton.getToggleState() && ! mc->easyButton.getToggleState() },
                         { "octave", mc->computerKeyboardPiano.octave() },
                         { "tailId", mc->exportTailCombo.getSelectedId() },
                         { "tailEnabled", mc->exportTailCombo.isEnabled() },
                         { "lorOn", mc->loopOnReleaseToggle.getToggleState() },
                         { "lorEnabled", mc->loopOnReleaseToggle.isEnabled() },
                         { "loOn", mc->loopOnlyToggle.getToggleState() },
                         { "loEnabled", mc->loopOnlyToggle.isEnabled() },
                         { "target", mc->exportTargetCombo.getSelectedId() },
                         { "peakEnabled", mc->exportPeakSlider.isEnabled() },
                         { "peakAlpha", (int) std::lround (mc->peakLabel.getAlpha() * 255.0f) },
                         { "nameFocus", nameFocused() },
                         { "oneShots", oneShots },
                         { "tab", mc->expertHeaderTabs.getCurrentTabIndex() },
                         { "playFull", mc->playFullButton.isEnabled() },
                         { "fromStart", mc->playFromStartButton.isEnabled() },
                         { "loopPreview", mc->loopPreviewButton.isEnabled() },
                         { "rrEnabled", mc->roundRobinToggle.isEnabled() },
                         { "status", mc->headerHintLabel.getText() },
                         { "notice", mc->exportHintOverlay.isVisible() ? mc->exportHintOverlay.title : juce::String() },
                         { "info", mc->sampleInfoLabel.getText() },
                         { "undo", mc->undoHistory.undoCount() },
                         { "redo", mc->undoHistory.redoCount() },
                         { "playing", mc->playbackEngine.isPlaying() },
                         { "mode", (int) mc->playbackEngine.playbackMode() },
                         { "playingSample", playingSample } });
    }

    /** Puts `set` into the editor as an import's end leaves it: cards built, capture mode applied,
        first sample focused. */
    void load (std::vector<SampleModel> set)
    {
        mc->samples = std::move (set);
        mc->rebuildSampleCards();
        mc->sampleList.updateContent();
        mc->layerCombo.clear (juce::dontSendNotification);
        for (size_t i = 0; i < mc->samples.size(); ++i)
            mc->layerCombo.addItem (mc->samples[i].fileName, (int) i + 1);
        mc->applyCaptureModeToSamples();
        mc->selectSample (mc->samples.empty() ? -1 : 0);
        mc->resized();
    }

    /** A click as the windowing system delivers it, at the middle of `c`, when `c` is on screen. */
    void clickOn (juce::Component& c)
    {
        if (onScreen (c))
            corvanta::test::clickThroughPeer (c, c.getLocalBounds().getCentre());
        pumpMessages (5);
    }

    /** Scrolls card `i` into view and clicks a point of its background. */
    void clickCard (int i)
    {
        auto& card = *mc->cards[(size_t) i];
        mc->cardsViewport.setViewPosition (0, card.getY());
        pumpMessages (5);
        for (int y = 2; y < card.getHeight(); y += 5)
            for (int x = 2; x < card.getWidth(); x += 7)
                if (card.getComponentAt (x, y) == &card && mc->getComponentAt (mc->getLocalPoint (&card, juce::Point<int> (x, y))) == &card)
                {
                    corvanta::test::clickThroughPeer (card, { x, y });
                    pumpMessages (5);
                    return;
                }
    }

    void pressKey (const juce::String& spec)
    {
        auto parts = juce::StringArray::fromTokens (spec, "+", {});
        const auto key = parts[parts.size() - 1];
        int mods = 0;
        for (int i = 0; i < parts.size() - 1; ++i)
            mods |= parts[i] == "ctrl" ? juce::ModifierKeys::commandModifier
                    : parts[i] == "shift" ? juce::ModifierKeys::shiftModifier
                                          : juce::ModifierKeys::altModifier;
        int code = 0;
        juce::juce_wchar ch = 0;
        if (key == "space")
            code = ch = ' ';
        else if (key == "escape")
            code = juce::KeyPress::escapeKey;
        else if (key == "return")
            code = ch = juce::KeyPress::returnKey;
        else
        {
            // X11 gives letter keys their upper-case code and the typed character.
            code = (int) juce::CharacterFunctions::toUpperCase (key[0]);
            ch = (mods & juce::ModifierKeys::shiftModifier) != 0 ? code : key[0];
            if ((mods & (juce::ModifierKeys::commandModifier | juce::ModifierKeys::altModifier)) != 0)
                ch = 0;
        }
        // Without a window manager the X server's focus events can come late and leave the keys
        // with the frame itself, where no user's key ever goes: they go to the content again.
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused == nullptr || focused == &window)
            pumpUntilTrue ([this] {
                mc->grabKeyboardFocus();
                return mc->hasKeyboardFocus (true);
            });
        if (auto* peer = mc->getPeer())
            peer->handleKeyPress (juce::KeyPress (code, juce::ModifierKeys (mods), ch));
        pumpMessages (5);
        // Nothing is held down on these machines: the piano's keys let go at once.
        mc->keyStateChanged (false);
    }

    /** A random step: its act text, taken through the window as the user takes it. */
    juce::String randomStep()
    {
        const int n = (int) mc->samples.size();
        std::uniform_int_distribution<int> kind (0, 19);
        const auto any = [this] (int hi) { return std::uniform_int_distribution<int> (0, hi) (rng); };
        switch (kind (rng))
        {
            case 0: return n > 0 ? "row:" + juce::String (any (n - 1)) : juce::String ("loop");
            case 1: return "row:-1";
            case 2: return "loop";
            case 3: case 4: return "oneshot";
            case 5: return "easy";
            case 6: return "expert";
            case 7: return "tab:" + juce::String (any (2));
            case 8: return "lor";
            case 9: return "lonly";
            case 10: return "tail:" + juce::String (1 + any (1));
            case 11: return "target:" + juce::String (1 + any (7));
            case 12: return n > 0 ? "export:" + juce::String (any (n - 1)) : juce::String ("easy");
            case 13: return n > 0 ? "edit:" + juce::String (any (n - 1)) : juce::String ("expert");
            case 14: return n > 0 ? "card:" + juce::String (any (n - 1)) : juce::String ("bg");
            case 15: return n > 0 && any (1) == 0 ? "find:" + juce::String (any (n - 1)) : juce::String ("name");
            case 16: return "bg";
            default:
            {
                // Typing into the NAME field gives the field undo steps of its own, which Ctrl+Z
                // then takes first: with the field focused only the keys that leave it alone.
                // Return elsewhere is the focused button's click.
                static const char* nameKeys[] = { "ctrl+z", "ctrl+shift+z", "escape", "return" };
                static const char* keys[] = { "ctrl+z", "ctrl+shift+z", "escape", "z", "x", "space", "space",
                                              "a", "shift+a", "ctrl+a", "alt+a", "p", "k" };
                if (nameFocused())
                    return juce::String ("key:") + nameKeys[any ((int) std::size (nameKeys) - 1)];
                return juce::String ("key:") + keys[any ((int) std::size (keys) - 1)];
            }
        }
    }

    void take (const juce::String& act)
    {
        if (act.startsWith ("row:"))
            mc->selectSample (act.fromFirstOccurrenceOf (":", false, false).getIntValue());
        else if (act == "loop")
            clickOn (mc->loopModeButton);
        else if (act == "oneshot")
            clickOn (mc->oneShotModeButton);
        else if (act == "easy")
            clickOn (mc->easyButton);
        else if (act == "expert")
            clickOn (mc->expertButton);
        else if (act.startsWith ("tab:"))
        {
            if (tabsOnScreen())
                if (auto* tab = mc->expertHeaderTabs.getTabButton (act.getLastCharacters (1).getIntValue()))
                    clickOn (*tab);
        }
        else if (act == "lor")
            clickOn (mc->loopOnReleaseToggle);
        else if (act == "lonly")
            clickOn (mc->loopOnlyToggle);
        else if (act.startsWith ("tail:") || act.startsWith ("target:"))
        {
            // A pick from the combo's menu: only from one on screen and enabled.
            auto& combo = act.startsWith ("tail:") ? mc->exportTailCombo : mc->exportTargetCombo;
            if (onScreen (combo) && combo.isEnabled())
                combo.setSelectedId (act.fromFirstOccurrenceOf (":", false, false).getIntValue(), juce::sendNotificationSync);
        }
        else if (act.startsWith ("export:"))
        {
            auto& card = *mc->cards[(size_t) act.fromFirstOccurrenceOf (":", false, false).getIntValue()];
            mc->cardsViewport.setViewPosition (0, card.getY());
            pumpMessages (5);
            clickOn (card.exportToggle);
        }
        else if (act.startsWith ("edit:"))
        {
            // A loop nudge on a card, as its nudge buttons report one: start 5 samples right.
            auto& card = *mc->cards[(size_t) act.fromFirstOccurrenceOf (":", false, false).getIntValue()];
            if (card.onNudgeLoop)
                card.onNudgeLoop (card, 5, 0);
        }
        else if (act.startsWith ("find:"))
        {
            // A card's "Find Loop": the search runs on a worker while the next steps are taken.
            auto& card = *mc->cards[(size_t) act.fromFirstOccurrenceOf (":", false, false).getIntValue()];
            mc->cardsViewport.setViewPosition (0, card.getY());
            pumpMessages (5);
            clickOn (card.findLoopButton);
        }
        else if (act.startsWith ("card:"))
            clickCard (act.fromFirstOccurrenceOf (":", false, false).getIntValue());
        else if (act == "name")
            clickOn (mc->nameEditor);
        else if (act == "bg")
        {
            // The header's status line lies on the window's background.
            if (mc->headerHintLabel.isShowing())
                corvanta::test::clickThroughPeer (mc->headerHintLabel, { 2, 2 });
            pumpMessages (5);
        }
        else if (act.startsWith ("key:"))
            pressKey (act.fromFirstOccurrenceOf (":", false, false));
        renderHeaderPreviewBlocks (*mc);
        pumpMessages (5);
    }
};
} // namespace

TEST_F (HeaderFamilies, HeaderStateFollowsTheRulesOverRandomSequencesOfUserSteps)
{
    if (findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";

    rng.seed (20261218);
    constexpr int sequences = 300, stepsPerSequence = 12;
    juce::Array<juce::var> run;
    std::vector<juce::var> seen;
    for (int q = 0; q < sequences; ++q)
    {
        // Each sequence starts from a new set, as a second import into the same window would
        // once the searches of the one before have ended.
        ASSERT_TRUE (pumpUntilTrue ([this] { return corvanta::test::windowIsIdle (*mc); }, 3000));
        auto set = randomInstrumentSet (rng);
        const auto before = pre();
        load (std::move (set));
        run.add (ruleObject ({ { "act", "load" }, { "pre", before }, { "post", post() } }));
        seen.push_back (observed());
        for (int k = 0; k < stepsPerSequence; ++k)
        {
            const auto act = randomStep();
            const auto p = pre();
            take (act);
            run.add (ruleObject ({ { "act", act }, { "pre", p }, { "post", post() } }));
            seen.push_back (observed());
            // A notice stays until closed: the user closes it, so the next step's notice is its own.
            if (mc->exportHintOverlay.isVisible())
            {
                const auto beforeClose = pre();
                clickOn (mc->exportHintOverlay.closeButton);
                run.add (ruleObject ({ { "act", "close" }, { "pre", beforeClose }, { "post", post() } }));
                seen.push_back (observed());
            }
        }
    }

    const auto answers = judgeHeaderRuns ({ juce::var (run) });
    if (auto* dump = std::getenv ("CORVANTA_HEADER_FAMILY_DUMP"))
    {
        juce::Array<juce::var> seenList;
        for (const auto& v : seen)
            seenList.add (v);
        juce::File (dump).replaceWithText (juce::JSON::toString (juce::Array<juce::var> { juce::var (run), juce::var (seenList), answers }, true));
    }
    ASSERT_EQ (answers.size(), 1);
    const auto& expected = answers[0];
    ASSERT_EQ (expected.size(), run.size());
    // Each rule is reported where it first goes wrong (and a few times after): what follows a
    // wrong step disagrees for the same reason.
    std::map<juce::String, int> failures;
    for (int i = 0; i < run.size(); ++i)
    {
        auto* want = expected[i].getDynamicObject();
        ASSERT_NE (want, nullptr);
        for (const auto& [key, value] : want->getProperties())
        {
            const auto got = seen[(size_t) i].getProperty (key, {});
            if (juce::JSON::toString (got, true) != juce::JSON::toString (value, true) && ++failures[key.toString()] <= 3)
            {
                ADD_FAILURE() << "step " << i << " (" << run[i]["act"].toString() << ", after "
                              << (i > 0 ? run[i - 1]["act"].toString() : juce::String()) << "): " << key.toString()
                              << " is " << juce::JSON::toString (got, true) << ", the rules give " << juce::JSON::toString (value, true);
            }
        }
    }
}

// A snapshot holds the samples as they were when it was taken, capture mode included; the mode is
// the header's and no undo step of its own, so what undo and redo bring back follows the mode the
// header shows now.
TEST_F (HeaderFamilies, UndoAndRedoBringTheSamplesBackInTheCaptureModeTheHeaderShows)
{
    struct Case
    {
        const char* name;
        bool editedInLoop;
    };
    for (const auto& c : { Case { "edited in Loop, undone in One Shot", true }, Case { "edited in One Shot, undone in Loop", false } })
    {
        SCOPED_TRACE (c.name);
        load ({ corvanta::test::loopedSineSample ("Keys_C3", 48, 12000, 44100.0, 2000, 7000),
                corvanta::test::loopedSineSample ("Keys_C4", 60, 12000, 44100.0, 2000, 7000) });
        mc->clearUndoHistory();
        clickOn (mc->expertButton); // the capture-mode pair is on the Expert header
        clickOn (c.editedInLoop ? mc->loopModeButton : mc->oneShotModeButton);
        ASSERT_EQ (mc->loopModeEnabled, c.editedInLoop);
        auto& card = *mc->cards[0];
        card.onNudgeLoop (card, 5, 0);
        ASSERT_EQ (mc->undoHistory.undoCount(), 1);

        clickOn (c.editedInLoop ? mc->oneShotModeButton : mc->loopModeButton);
        ASSERT_EQ (mc->loopModeEnabled, ! c.editedInLoop);
        mc->grabKeyboardFocus();
        for (const auto* key : { "ctrl+z", "ctrl+shift+z" })
        {
            SCOPED_TRACE (key);
            pressKey (key);
            for (const auto& s : mc->samples)
                EXPECT_EQ (s.oneShot, c.editedInLoop) << s.fileName;
            EXPECT_EQ (mc->playFromStartButton.isEnabled(), ! c.editedInLoop);
            EXPECT_EQ (mc->cards[0]->findLoopButton.isVisible(), ! c.editedInLoop);
        }
        EXPECT_EQ (mc->undoHistory.undoCount(), 1) << "undone and redone";
    }
}

// The header as the rules leave it over a layered, round-robin set whose focused sample has no
// loop, in One Shot: PEAK greyed, the export switches and the tail off and disabled, "RR" enabled.
// Easy and every Expert tab, at full scale and at the window's least width, for the eye.
TEST_F (HeaderFamilies, HeaderPicturesOfAOneShotLayeredSetInEveryDesign)
{
    std::vector<SampleModel> set;
    for (int note = 0; note < 4; ++note)
        for (int layer = 1; layer <= 2; ++layer)
            for (int rr = 1; rr <= 2; ++rr)
            {
                const int midi = 48 + 4 * note;
                auto s = corvanta::test::loopedSineSample ("Choir_" + juce::String (familyNoteNames[midi % 12]) + juce::String (midi / 12 - 2)
                                                               + "_v" + juce::String (layer) + "_rr" + juce::String (rr),
                                                           midi, 12000, 44100.0, note == 0 ? 0 : 2000, note == 0 ? 0 : 7000);
                s.autosampleUsedVelocityLayers = true;
                s.importRoundRobinIndex = rr;
                s.importUsedRoundRobinLayers = true;
                set.push_back (std::move (s));
            }
    load (std::move (set));
    clickOn (mc->expertButton);
    clickOn (mc->oneShotModeButton);
    ASSERT_FALSE (mc->loopModeEnabled);

    struct Design
    {
        const char* name;
        int tab; // -1: Easy
    };
    for (const int width : { 1400, 1200 }) // full scale, and the least the window allows
    {
        mc->setSize (width, 900);
        window.setSize (width, 900);
        for (const auto& d : { Design { "easy", -1 }, Design { "expert_live_play", 0 }, Design { "expert_loop_detection", 1 },
                               Design { "expert_export", 2 } })
        {
            SCOPED_TRACE (d.name);
            if (d.tab < 0)
                clickOn (mc->easyButton);
            else
            {
                clickOn (mc->expertButton);
                ASSERT_TRUE (tabsOnScreen());
                clickOn (*mc->expertHeaderTabs.getTabButton (d.tab));
                EXPECT_EQ (mc->expertHeaderTabIndex, d.tab);
            }
            mc->selectSample (0);
            EXPECT_FALSE (mc->exportTailCombo.isEnabled());
            EXPECT_FALSE (mc->loopOnReleaseToggle.isEnabled());
            EXPECT_FALSE (mc->exportPeakSlider.isEnabled());
            if (d.tab == 0)
                EXPECT_TRUE (onScreen (mc->roundRobinToggle) && mc->roundRobinToggle.isEnabled());
            if (d.tab == 2)
                EXPECT_TRUE (onScreen (mc->exportTailCombo) && onScreen (mc->loopOnlyToggle));
            const auto image = corvanta::test::settledSnapshot (*mc);
            const int headerHeight = mc->headerHeightForState();
            corvanta::test::writeSnapshotImage (image.getClippedImage ({ 0, 0, width, headerHeight + 20 }),
                                                juce::String ("header_one_shot_layered_") + d.name + "_" + juce::String (width));
        }
    }
}
