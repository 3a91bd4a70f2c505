/*
 * Checks the SampleModel value type: its defaults, its behaviour when copied and moved, and its
 * test for a loop changed since the last helix action. Audio is held behind a wrapper that is read
 * through get() and written through edit(); copies share storage until one of them is edited. The
 * copy and move tests start from the same small stereo sample, whose values can be worked out from
 * their index.
 */
#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
TEST (SampleModel, DefaultsDescribeASampleWithNothingKnown)
{
    // Root, velocity, import round robin and the stored helix loop use -1 for unknown, because 0
    // is a valid note or position.
    const SampleModel s;
    EXPECT_FALSE (s.hasExistingLoop);
    EXPECT_EQ (s.loopStart, 0);
    EXPECT_EQ (s.loopEnd, 0);
    EXPECT_EQ (s.rootNote, -1);
    EXPECT_EQ (s.autosampleVelocity, -1);
    EXPECT_EQ (s.importRoundRobinIndex, -1);
    EXPECT_EQ (s.autosampleRoundRobinIndex, 0);
    EXPECT_EQ (s.crossfadeCurve, juce::String ("linear"));
    EXPECT_EQ (s.helixAssistPercent, 40);
    EXPECT_EQ (s.helixBlendPreset, 3);
    EXPECT_EQ (s.helixLastActionLoopStart, -1);
    EXPECT_EQ (s.helixLastActionLoopEnd, -1);
    EXPECT_TRUE (s.includeInExport);
    EXPECT_TRUE (s.noteNameMiddleCIs3);
    EXPECT_EQ (s.numberOfChannels, 0);
    EXPECT_EQ (s.length, 0);
    EXPECT_EQ (s.sampleRate, 0.0);
    EXPECT_EQ (s.audio.getNumChannels(), 0);
    EXPECT_EQ (s.renderedLoopBuffer.getNumSamples(), 0);
    EXPECT_FALSE (s.fluxMode || s.helixMode || s.oneShot || s.findLoopRunning);
    // Asserted, unlike the checks around it, so a wrong count ends the test before the slots are
    // examined.
    ASSERT_EQ (s.loopSnapshots.size(), 4u);
    for (const auto& snapshot : s.loopSnapshots)
    {
        EXPECT_FALSE (snapshot.valid);
        // Snapshots start with a different curve from the sample itself, which starts as linear.
        EXPECT_EQ (snapshot.crossfadeCurve, juce::String ("equal"));
        EXPECT_EQ (snapshot.helixAssistPercent, 40);
        EXPECT_EQ (snapshot.helixBlendPreset, 3);
        EXPECT_EQ (snapshot.loopStart, 0);
        EXPECT_EQ (snapshot.loopEnd, 0);
    }
}

TEST (SampleModel, LoopPositionsAre64Bit)
{
    SampleModel s;
    // 2^33 does not fit in 32 bits and would be cut to 0 there. The cast comes before the shift
    // because shifting a plain int by 33 is undefined.
    s.loopEnd = int64_t (1) << 33;
    s.loopSnapshots[0].loopEnd = int64_t (1) << 33;
    EXPECT_EQ (s.loopEnd, 8589934592LL);
    EXPECT_EQ (s.loopSnapshots[0].loopEnd, 8589934592LL);
}

// Both channels hold 0.01 * i at index i, so the tests can expect 0.05 at 5, 0.1 at 10 and 0.2 at
// 20. Snapshot 2 gets a non-default curve to show that the snapshots travel along with copies.
SampleModel sampleWithAudio()
{
    SampleModel s;
    s.fileName = "Piano_C3.wav";
    s.numberOfChannels = 2;
    s.length = 64;
    // setSize does not promise zeros, so the loops below write every sample of both channels.
    s.audio.edit().setSize (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            s.audio.edit().setSample (ch, i, 0.01f * (float) i);
    s.renderedLoopBuffer.edit().makeCopyOf (s.audio.get());
    s.loopSnapshots[2].valid = true;
    s.loopSnapshots[2].crossfadeCurve = "smooth";
    return s;
}

TEST (SampleModel, CopyIsIndependentOfItsSource)
{
    auto original = sampleWithAudio();
    auto copy = original;
    EXPECT_TRUE (copy.audio.sharesStorageWith (original.audio)) << "a copy must not duplicate the audio";
    // The first edit gives the copy its own storage; without that step this write would show up in
    // the original.
    copy.audio.edit().setSample (0, 10, 0.9f);
    EXPECT_FALSE (copy.audio.sharesStorageWith (original.audio));
    copy.renderedLoopBuffer.edit().clear();
    copy.fileName = "Other.wav";
    copy.loopSnapshots[2].crossfadeCurve = "late";

    EXPECT_FLOAT_EQ (original.audio.getSample (0, 10), 0.1f);
    EXPECT_FLOAT_EQ (original.renderedLoopBuffer.getSample (1, 20), 0.2f);
    EXPECT_EQ (original.fileName, juce::String ("Piano_C3.wav"));
    EXPECT_EQ (original.loopSnapshots[2].crossfadeCurve, juce::String ("smooth"));

    // Assignment over an existing sample takes another path than copy construction and must detach
    // in the same way.
    SampleModel assigned;
    assigned = original;
    assigned.audio.edit().setSample (1, 5, -1.0f);
    EXPECT_FLOAT_EQ (original.audio.getSample (1, 5), 0.05f);
}

TEST (SampleModel, ClearedBufferStaysClearedInACopy)
{
    auto original = sampleWithAudio();
    original.audio.edit().clear();
    const auto copy = original;
    // JUCE keeps a cleared flag beside the sample data. The copy must carry the flag as well as
    // the length and the silence.
    EXPECT_TRUE (copy.audio.get().hasBeenCleared());
    EXPECT_EQ (copy.audio.getNumSamples(), 64);
    EXPECT_EQ (copy.audio.getMagnitude (0, 64), 0.0f);
}

TEST (SampleModel, MovedFromSampleCanBeDestroyedOrAssigned)
{
    auto source = sampleWithAudio();
    SampleModel target (std::move (source));
    EXPECT_EQ (target.audio.getNumSamples(), 64);
    EXPECT_EQ (target.fileName, juce::String ("Piano_C3.wav"));
    // Stricter than the language, which leaves a moved-from object merely valid: here the source
    // must be left with no audio.
    EXPECT_EQ (source.audio.getNumSamples(), 0);

    // A moved-from sample must accept new content, first a full sample and then, after the next
    // move, a default one.
    source = sampleWithAudio();
    EXPECT_EQ (source.audio.getNumSamples(), 64);

    SampleModel third;
    third = std::move (source);
    source = SampleModel();
    EXPECT_EQ (source.rootNote, -1);

    std::vector<SampleModel> list;
    for (int i = 0; i < 5; ++i)
        list.push_back (sampleWithAudio()); // reallocation moves the elements
    // The first element has been through each reallocation, so it would show any audio lost on the
    // way.
    EXPECT_FLOAT_EQ (list.front().audio.getSample (0, 10), 0.1f);
}

struct HelixCase
{
    bool hasLoop;
    int64_t storedStart, storedEnd;
    bool expected;
};

TEST (SampleModel, HasLoopChangedSinceHelixActionTable)
{
    // Each row is compared with a current loop of 1000 to 5000. A difference at either end counts
    // as a change, and so does a stored -1, which matches no real position. Without a loop the
    // answer is false whatever is stored.
    const HelixCase cases[] = {
        { true, -1, -1, true },
        { true, 1000, 5000, false },
        { true, 1000, 4000, true },
        { true, -1, 5000, true },
        { true, 1000, -1, true },
        { false, -1, -1, false },
        { false, 1000, 5000, false },
    };
    for (const auto& c : cases)
    {
        SampleModel s;
        s.hasExistingLoop = c.hasLoop;
        s.loopStart = 1000;
        s.loopEnd = 5000;
        s.helixLastActionLoopStart = c.storedStart;
        s.helixLastActionLoopEnd = c.storedEnd;
        EXPECT_EQ (s.hasLoopChangedSinceHelixAction(), c.expected) << c.hasLoop << " " << c.storedStart << " " << c.storedEnd;
    }

    // Start equals end, so there is no usable loop. The stored positions are still -1, which would
    // count as a change for a valid loop, yet the answer must be false.
    SampleModel inverted;
    inverted.hasExistingLoop = true;
    inverted.loopStart = 5000;
    inverted.loopEnd = 5000;
    EXPECT_FALSE (inverted.hasLoopChangedSinceHelixAction());
}
} // namespace
