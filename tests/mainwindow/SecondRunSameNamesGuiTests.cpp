// A second autosampling run rendered under the same note names as one already in the editor, with
// the loops of the first run's notes set by hand on their cards. The follow-up loop work of the
// second hand-over (the Easy batch Find loop, the X-ray reference's Apply to All, the Flux note-42
// Find loop) must reach the new notes only: the old ones keep the user's loops bit for bit, and
// the new ones get exactly the loops the same run gets when handed over into an empty editor.
// Rendered notes have no source file, so a look-up by name would reach the older twin first.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/AutosampleTestNotes.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using corvanta::test::makeAutosampledNote;
using corvanta::test::NoteShape;
using corvanta::test::pumpMessages;
using corvanta::test::pumpUntilTrue;

namespace
{
std::vector<SampleModel> run (std::initializer_list<int> roots)
{
    std::vector<SampleModel> out;
    for (const int root : roots)
    {
        NoteShape shape;
        shape.root = root;
        shape.seconds = 0.5;
        out.push_back (makeAutosampledNote (shape)); // "Synth_<root>.wav" in every run
    }
    return out;
}

/** Every field that makes up a note's loop. */
struct LoopFields
{
    bool hasLoop = false;
    int64_t start = 0, end = 0;
    int crossfade = 0;
    juce::String curve;
    bool flux = false, helix = false, helixPending = false;
    int authority = 0;

    static LoopFields of (const SampleModel& s)
    {
        return { s.hasExistingLoop, s.loopStart, s.loopEnd, s.crossfadeSamples, s.crossfadeCurve, s.fluxMode, s.helixMode,
                 s.helixManualPending, s.loopBoundsAuthority };
    }
    bool operator== (const LoopFields& o) const
    {
        return hasLoop == o.hasLoop && start == o.start && end == o.end && crossfade == o.crossfade && curve == o.curve
               && flux == o.flux && helix == o.helix && helixPending == o.helixPending && authority == o.authority;
    }
};

std::ostream& operator<< (std::ostream& os, const LoopFields& f)
{
    return os << (f.hasLoop ? "loop " : "no loop ") << f.start << ".." << f.end << " xf " << f.crossfade << " "
              << f.curve.toStdString() << (f.flux ? " flux" : "") << (f.helix ? " helix" : "")
              << (f.helixPending ? " pending" : "") << " authority " << f.authority;
}

struct Road
{
    const char* name;
    const char* algorithm;
    bool easyAutosampler;
    std::initializer_list<int> firstRun;
    std::initializer_list<int> secondRun;
};

struct SecondRunSameNames : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    static std::unique_ptr<MainComponent> makeWindow (bool easyAutosampler)
    {
        auto mc = std::make_unique<MainComponent>();
        mc->setSize (1400, 900);
        mc->autosampleImportWorkerCount = 2;
        mc->autosampler->setEasyWorkflowMode (easyAutosampler);
        return mc;
    }

    /** Hands the notes over as the Autosampler screen does and lets the finish and every follow-up
        it starts (the reference's Apply to All comes 150 ms after the cards) run to their end. */
    static void handOver (MainComponent& mc, std::vector<SampleModel> notes, const char* algorithm)
    {
        const auto before = mc.samples.size() + notes.size();
        mc.handleAutosamplerSamplesReady (std::move (notes), true, algorithm);
        ASSERT_TRUE (pumpUntilTrue ([&] {
            return mc.samples.size() == before && ! mc.isBusy() && ! mc.importJobRunning && ! mc.autosampleImportHoldsEditor
                   && ! mc.pendingImportFinish;
        }, 6000));
        for (int settled = 0; settled < 2;)
        {
            ASSERT_TRUE (pumpUntilTrue ([&] { return corvanta::test::windowIsIdle (mc); }, 6000));
            pumpMessages (300);
            settled = corvanta::test::windowIsIdle (mc) ? settled + 1 : 0;
        }
    }

    /** The user drags both loop markers of every card to places of their own. */
    static void setLoopsByHand (MainComponent& mc)
    {
        for (int i = 0; i < (int) mc.samples.size(); ++i)
        {
            auto* card = mc.cardForSampleIndex (i);
            ASSERT_NE (card, nullptr);
            auto& s = mc.samples[(size_t) i];
            card->waveform.onLoopDragStarted();
            s.hasExistingLoop = true;
            s.loopStart = s.length * 3 / 10 + 17 * (i + 1);
            s.loopEnd = s.length * 7 / 10 - 11 * (i + 1);
            card->waveform.onLoopPointsDragged();
            card->waveform.onLoopDragEnded();
            ASSERT_EQ (s.loopBoundsAuthority, 1);
        }
    }
};
} // namespace

TEST_F (SecondRunSameNames, TheSecondRunsFollowUpsReachOnlyItsOwnNotes)
{
    const Road roads[] = {
        { "Helix Easy batch Find loop", "helix", true, { 48, 55 }, { 48, 55 } },
        { "X-ray Apply to All from the reference", "xray", false, { 36, 41, 50 }, { 36, 41, 50 } },
        { "Flux note 42 Find loop", "flux", false, { 42, 48 }, { 42, 48 } },
        { "Flux without a note 42 in the second run", "flux", false, { 42, 48 }, { 48 } },
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);

        // What the second run's notes get in an editor of their own.
        std::map<juce::String, LoopFields> alone;
        {
            auto control = makeWindow (road.easyAutosampler);
            handOver (*control, run (road.secondRun), road.algorithm);
            for (const auto& s : control->samples)
                alone[s.fileName] = LoopFields::of (s);
        }

        auto mc = makeWindow (road.easyAutosampler);
        handOver (*mc, run (road.firstRun), road.algorithm);
        setLoopsByHand (*mc);
        std::map<const void*, LoopFields> userSet;
        for (const auto& s : mc->samples)
            userSet[s.audio.share().get()] = LoopFields::of (s);

        handOver (*mc, run (road.secondRun), road.algorithm);
        ASSERT_EQ (mc->samples.size(), road.firstRun.size() + road.secondRun.size());

        size_t oldSeen = 0, newSeen = 0;
        for (size_t i = 0; i < mc->samples.size(); ++i)
        {
            const auto& s = mc->samples[i];
            SCOPED_TRACE (s.fileName + " at " + juce::String (i));
            if (const auto it = userSet.find (s.audio.share().get()); it != userSet.end())
            {
                ++oldSeen;
                EXPECT_EQ (LoopFields::of (s), it->second) << "the loop the user set was changed";
            }
            else
            {
                ++newSeen;
                ASSERT_EQ (alone.count (s.fileName), 1u);
                EXPECT_EQ (LoopFields::of (s), alone[s.fileName]) << "the new note did not get the finish's loop";
            }
        }
        EXPECT_EQ (oldSeen, road.firstRun.size());
        EXPECT_EQ (newSeen, road.secondRun.size());

        const auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
        folder.createDirectory();
        const auto image = corvanta::test::settledSnapshot (*mc);
        const auto png = folder.getChildFile (juce::String ("second-run-same-names-") + road.algorithm + "-"
                                              + juce::String (road.secondRun.size()) + ".png");
        png.deleteFile();
        juce::FileOutputStream out (png);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}
