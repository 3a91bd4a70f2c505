// The editor state a session keeps, over a seeded family of filled editors: each state is written
// into an archive, read straight from the ZIP by tools/session_ui_rules.py and held against the
// keys and values the file format gives; the tool then writes the session again with a `ui` object
// of its own (keys left out, values out of range, batch slots of other lengths) and says what it
// must restore, which the program's reader must give.

#include "session/SessionArchive.h"
#include "session/SessionUiState.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvanta::test;

namespace
{
// Every field is drawn in a fixed order from the shared generator, so adding, removing or moving a
// draw changes this snapshot and all the cases that follow it.
LoopSnapshot randomSnapshot (std::mt19937& rng)
{
    std::uniform_int_distribution<int> coin (0, 1), pos (0, 5000);
    LoopSnapshot s;
    s.valid = coin (rng);
    s.loopStart = pos (rng);
    // The end is an offset from the start, so it can equal the start but never lies before it: a
    // start of 4000 and a draw of 1500 give 5500.
    s.loopEnd = s.loopStart + pos (rng);
    s.crossfadeSamples = pos (rng) / 10;
    s.crossfadeCurve = coin (rng) ? "late" : "linear";
    s.fluxMode = coin (rng);
    s.helixMode = coin (rng);
    // The remainder by 101 keeps both ends of the percentage possible: a draw of 202 gives 0, a
    // draw of 5000 gives 51.
    s.helixAssistPercent = pos (rng) % 101;
    s.helixBlendPreset = 1 + pos (rng) % 4;
    s.helixManualPending = coin (rng);
    return s;
}

// Used on both sides of the check: stateVar sends these objects to the tool, and the test turns
// restored snapshots into the same form to compare them as JSON text. Property order therefore
// counts, and a new snapshot field goes unchecked until it is added here and in randomSnapshot.
// The returned var takes shared ownership of the raw object.
juce::var snapshotVar (const LoopSnapshot& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("valid", s.valid);
    o->setProperty ("loopStart", (juce::int64) s.loopStart);
    o->setProperty ("loopEnd", (juce::int64) s.loopEnd);
    o->setProperty ("crossfadeSamples", s.crossfadeSamples);
    o->setProperty ("crossfadeCurve", s.crossfadeCurve);
    o->setProperty ("fluxMode", s.fluxMode);
    o->setProperty ("helixMode", s.helixMode);
    o->setProperty ("helixAssistPercent", s.helixAssistPercent);
    o->setProperty ("helixBlendPreset", s.helixBlendPreset);
    o->setProperty ("helixManualPending", s.helixManualPending);
    return o;
}

/** A filled editor: every control away from its default, now and then out of its range. */
SessionUiState randomState (std::mt19937& rng, int count)
{
    // `small` feeds the ids for export format, MIDI input and live play mode, and reaches from -3
    // to 12 so that negative, zero and large ids all turn up.
    std::uniform_int_distribution<int> coin (0, 1), small (-3, 12);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    SessionUiState s;
    // With three samples this gives -1 to 2, so a stored selection never points past the samples
    // of its own session. With none it is -1 and takes no draw.
    s.selectedSampleIndex = count == 0 ? -1 : std::uniform_int_distribution<int> (-1, count - 1) (rng);
    s.expertMode = coin (rng);
    s.headerCollapsed = coin (rng);
    s.loopCreatorAlgorithm = std::uniform_int_distribution<int> (0, 3) (rng);
    s.helixAssistPercent = std::uniform_int_distribution<int> (0, 100) (rng);
    s.helixBlendPreset = std::uniform_int_distribution<int> (1, 4) (rng);
    // One prefix needs UTF-8 beyond the BMP, the other needs JSON escapes for its quotes and
    // backslash.
    s.namePrefix = juce::String::fromUTF8 (coin (rng) ? "Fl\xc3\xbcgel \xf0\x9f\x8e\xb9" : "Pad \"A\" \\ B");
    s.loopModeEnabled = coin (rng);
    s.exportFormatId = small (rng);
    s.tailModeId = std::uniform_int_distribution<int> (0, 2) (rng);
    s.exportPeak = -12.0 * unit (rng);
    s.loopOnRelease = coin (rng);
    s.releaseTail = coin (rng);
    s.loopOnly = coin (rng);
    s.midiInId = small (rng);
    s.livePlayModeId = small (rng);
    s.liveFadeIn = coin (rng);
    s.liveFadeOut = coin (rng);
    s.liveAttack = 2000.0 * unit (rng);
    s.liveRelease = 4000.0 * unit (rng);
    for (auto& b : s.reverbButtons)
        b = coin (rng);
    s.globalCrossfade = 100.0 * unit (rng);
    s.expertHeaderLayoutVersion = std::uniform_int_distribution<int> (0, 2) (rng);
    s.expertHeaderTabIndex = std::uniform_int_distribution<int> (0, 2) (rng);
    s.waveformZoom = 1.0 + 39.0 * unit (rng);
    s.importLoopModeId = 1 + coin (rng);
    for (size_t j = 0; j < 4; ++j)
    {
        // Filled slots of the right length, of a stale length, and empty ones.
        const int length = std::uniform_int_distribution<int> (0, 2) (rng) == 0 ? std::max (0, count - 1) : count;
        // With three samples a slot holds three snapshots or, about one time in three, only two.
        // With one sample the shorter length is 0, which is where empty slots come from besides
        // sessions without samples.
        for (int i = 0; i < length; ++i)
            s.batchLoopSnapshots[j].push_back (randomSnapshot (rng));
        // Drawn independently of the contents, so a slot can be marked filled while empty, or hold
        // snapshots while marked unfilled.
        s.batchLoopSnapshotFilled[j] = coin (rng);
    }
    return s;
}

// A second listing of the state, kept apart from sessionUiToVar, which writes the archive. The
// tool gets this one as the known input, so a key the program drops or misnames shows as a
// difference. Building it with the program's own function would hide such a mistake from the
// comparison.
juce::var stateVar (const SessionUiState& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("selectedSampleIndex", s.selectedSampleIndex);
    o->setProperty ("expertMode", s.expertMode);
    o->setProperty ("headerCollapsed", s.headerCollapsed);
    o->setProperty ("loopCreatorAlgorithm", s.loopCreatorAlgorithm);
    o->setProperty ("helixAssistPercent", s.helixAssistPercent);
    o->setProperty ("helixBlendPreset", s.helixBlendPreset);
    o->setProperty ("namePrefix", s.namePrefix);
    o->setProperty ("loopModeEnabled", s.loopModeEnabled);
    o->setProperty ("exportFormatId", s.exportFormatId);
    o->setProperty ("tailModeId", s.tailModeId);
    o->setProperty ("exportPeak", s.exportPeak);
    o->setProperty ("loopOnRelease", s.loopOnRelease);
    o->setProperty ("releaseTail", s.releaseTail);
    o->setProperty ("loopOnly", s.loopOnly);
    o->setProperty ("midiInId", s.midiInId);
    o->setProperty ("livePlayModeId", s.livePlayModeId);
    o->setProperty ("liveFadeIn", s.liveFadeIn);
    o->setProperty ("liveFadeOut", s.liveFadeOut);
    o->setProperty ("liveAttack", s.liveAttack);
    o->setProperty ("liveRelease", s.liveRelease);
    o->setProperty ("reverbButtons", juce::Array<juce::var> { s.reverbButtons[0], s.reverbButtons[1], s.reverbButtons[2], s.reverbButtons[3] });
    o->setProperty ("globalCrossfade", s.globalCrossfade);
    o->setProperty ("expertHeaderLayoutVersion", s.expertHeaderLayoutVersion);
    o->setProperty ("expertHeaderTabIndex", s.expertHeaderTabIndex);
    o->setProperty ("waveformZoom", s.waveformZoom);
    o->setProperty ("importLoopModeId", s.importLoopModeId);
    juce::Array<juce::var> slots, filled;
    for (size_t j = 0; j < 4; ++j)
    {
        // All four slots are added even when empty, so a slot's position in the outer array stays
        // its number.
        juce::Array<juce::var> slot;
        for (const auto& snap : s.batchLoopSnapshots[j])
            slot.add (snapshotVar (snap));
        slots.add (slot);
        filled.add (s.batchLoopSnapshotFilled[j]);
    }
    o->setProperty ("batchLoopSnapshots", slots);
    o->setProperty ("batchLoopSnapshotFilled", filled);
    return o;
}

// Spells a restored value the way judgedText spells the tool's answer, so both can be compared as
// text; an optional without a value becomes "null".
template <typename T>
juce::String optionalText (const std::optional<T>& v)
{
    if (! v.has_value())
        return "null";
    if constexpr (std::is_same_v<T, bool>)
        return *v ? "true" : "false";
    else
        return juce::String (*v);
}

juce::String judgedText (const juce::var& v)
{
    // A key absent from the tool's answer and an explicit JSON null both end here, so they count
    // as the same answer: nothing to restore.
    if (v.isVoid() || v.isUndefined())
        return "null";
    if (v.isBool())
        return (bool) v ? "true" : "false";
    if (v.isDouble())
        return juce::String ((double) v);
    return v.toString();
}
} // namespace

// Runs in two passes around a single start of the tool: first all sixty archives and their
// descriptions are written, then each rewritten session is read back and compared with the answer
// at the same index.
TEST (SessionUiFamily, FilledEditorsAreWrittenAndRestoredAsTheFileFormatSays)
{
    SKIP_WITHOUT_TOOL ("python3");
    TempFolder temp;
    // The fixed seed lets a failing case number be run again with the same contents. The
    // distributions are not specified bit for bit by the C++ standard, so another standard library
    // may draw other values.
    std::mt19937 rng (903);
    juce::Array<juce::var> cases;
    std::vector<int> counts;
    std::vector<bool> opxy;
    for (int n = 0; n < 60; ++n)
    {
        const int count = std::uniform_int_distribution<int> (0, 3) (rng);
        std::vector<SampleModel> samples;
        for (int i = 0; i < count; ++i)
            samples.push_back (sessionSample ("Take " + juce::String (i), 1, 16, 44100.0));
        const auto state = randomState (rng, count);
        const auto archive = temp.file ("s" + juce::String (n) + ".corvanta");
        juce::String error;
        ASSERT_TRUE (writeSessionArchive (archive, samples, sessionUiToVar (state, samples.size()), error)) << error;
        counts.push_back (count);
        // Every third case, 0, 3, 6 and so on, sets this flag. It goes to the tool and is kept for
        // sessionUiRestoreFromVar, since both must decide under the same condition.
        opxy.push_back (n % 3 == 0);
        auto* c = new juce::DynamicObject();
        c->setProperty ("archive", archive.getFullPathName());
        c->setProperty ("state", stateVar (state));
        c->setProperty ("count", count);
        c->setProperty ("opxy", (bool) opxy.back());
        // The tool is told where to put its own version of the session; the second pass opens that
        // file, not the archive written above.
        c->setProperty ("rewrite", temp.file ("r" + juce::String (n) + ".corvanta").getFullPathName());
        cases.add (juce::var (c));
    }
    const auto casesFile = temp.file ("cases.json");
    ASSERT_TRUE (casesFile.replaceWithText (juce::JSON::toString (cases, true)));
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/session/tools/session_ui_rules.py");
    const auto result = runTool ("python3", { script.getFullPathName(), casesFile.getFullPathName(), "4711" }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto answers = juce::JSON::parse (result.output);
    // Output that is not JSON parses to a void var of size 0, so this stops the test before any
    // answer is indexed.
    ASSERT_EQ (answers.size(), cases.size()) << result.output.substring (0, 2000);

    for (int n = 0; n < cases.size(); ++n)
    {
        SCOPED_TRACE ("case " + juce::String (n));
        const auto& answer = answers[n];
        // Differences are reported without ending the case, so one run shows them all and the
        // restore is still checked.
        if (const auto* differences = answer["written"].getArray())
            for (const auto& d : *differences)
                ADD_FAILURE() << "written: " << d.toString();

        juce::String error;
        const auto read = readSessionArchive (juce::File (cases[n]["rewrite"].toString()), error);
        ASSERT_TRUE (read.has_value()) << error;
        // The sample count comes from the archive just read, as it would for a reader that knows
        // nothing of the case list.
        const auto restore = sessionUiRestoreFromVar (read->ui, (int) read->samples.size(), opxy[(size_t) n]);
        ASSERT_TRUE (restore.has_value());
        const auto& r = *restore;
        const auto& e = answer["restore"];
        SCOPED_TRACE (juce::JSON::toString (read->ui, true));
        // These are names of the restore, not of the stored object: preferredFormatId,
        // liveReverbId and applyXrayGlobalCrossfade have no key of that name in stateVar, so the
        // tool has to work them out. A new restore field needs a row here to be checked.
        const std::pair<const char*, juce::String> got[] = {
            { "expertMode", optionalText (r.expertMode) },
            { "headerCollapsed", optionalText (r.headerCollapsed) },
            { "loopCreatorAlgorithm", juce::String (r.loopCreatorAlgorithm) },
            { "helixAssistPercent", optionalText (r.helixAssistPercent) },
            { "helixBlendPreset", optionalText (r.helixBlendPreset) },
            { "namePrefix", r.namePrefix },
            { "preferredFormatId", juce::String (r.preferredFormatId) },
            { "tailModeId", juce::String (r.tailModeId) },
            { "exportPeak", optionalText (r.exportPeak) },
            { "loopOnRelease", optionalText (r.loopOnRelease) },
            { "releaseTail", r.releaseTail ? "true" : "false" },
            { "loopOnly", optionalText (r.loopOnly) },
            { "midiInId", optionalText (r.midiInId) },
            { "livePlayModeId", juce::String (r.livePlayModeId) },
            { "liveFadeIn", optionalText (r.liveFadeIn) },
            { "liveFadeOut", optionalText (r.liveFadeOut) },
            { "liveAttack", optionalText (r.liveAttack) },
            { "liveRelease", optionalText (r.liveRelease) },
            { "liveReverbId", optionalText (r.liveReverbId) },
            { "globalCrossfade", optionalText (r.globalCrossfade) },
            { "applyXrayGlobalCrossfade", r.applyXrayGlobalCrossfade ? "true" : "false" },
            { "expertHeaderLayoutVersion", optionalText (r.expertHeaderLayoutVersion) },
            { "expertHeaderTabIndex", optionalText (r.expertHeaderTabIndex) },
            { "waveformZoom", optionalText (r.waveformZoom) },
            { "importLoopModeId", optionalText (r.importLoopModeId) },
            { "selectedSampleIndex", juce::String (r.selectedSampleIndex) },
            { "loopModeEnabled", r.loopModeEnabled ? "true" : "false" },
        };
        for (const auto& [key, value] : got)
        {
            const auto& expected = e[juce::Identifier (key)];
            // "null" is kept out of the numeric branch because it would parse as 0.0 and pass
            // against an expected 0.0. In the text branch it fails against any number.
            if (expected.isDouble() && value != "null")
                EXPECT_NEAR (value.getDoubleValue(), (double) expected, 1.0e-9) << key;
            else
                EXPECT_EQ (value, judgedText (expected)) << key;
        }
        for (size_t j = 0; j < 4; ++j)
        {
            EXPECT_EQ (r.batchLoopSnapshotFilled[j], (bool) e["batchLoopSnapshotFilled"][(int) j]) << "slot " << j;
            const auto& slot = e["batchLoopSnapshots"][(int) j];
            // The loop below indexes the restored slot by the tool's length, so a mismatch has to
            // end the test here.
            ASSERT_EQ ((int) r.batchLoopSnapshots[j].size(), slot.size()) << "slot " << j;
            for (int i = 0; i < slot.size(); ++i)
            {
                // An entry that is not an object stands for a default-constructed snapshot.
                const auto expected = slot[i].isObject() ? slot[i] : snapshotVar (LoopSnapshot {});
                EXPECT_EQ (juce::JSON::toString (snapshotVar (r.batchLoopSnapshots[j][(size_t) i]), true), juce::JSON::toString (expected, true))
                    << "slot " << j << " snapshot " << i;
            }
        }
    }
}
