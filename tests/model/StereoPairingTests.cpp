/*
 * Checks how separate left and right mono recordings are recognised by name and joined into one
 * stereo sample. The early cases cover the building blocks on their own: reading a side from a
 * name suffix, stripping it, telling two equal channels from real stereo, and clamping a loop. The
 * later ones run mergeMonoLeftRightPairs over small lists, which it changes in place while
 * returning the number of pairs joined. Audio is synthetic, with a different sine step for each
 * side, so a merged channel can be traced back to its source. Loop ends are exclusive throughout.
 */
#include "model/StereoPairing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
/** A sample as the loader builds it: a mono file duplicated into two equal channels. */
SampleModel monoFileSample (const char* path, int frames, float seed, double rate = 44100.0)
{
    // The length and channel count fields are kept apart from the audio buffer, so a case that
    // resizes the buffer must update them too.
    SampleModel s;
    s.sourceFile = juce::File (path);
    s.fileName = s.sourceFile.getFileName();
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = frames;
    s.audio.edit().setSize (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // The seed is the phase step per frame, so two seeds give two distinguishable signals.
        // Frame 0 is 0 whatever the seed, which makes it useless for telling sides apart but handy
        // for planting a difference.
        const float v = 0.5f * std::sin (seed * (float) i);
        s.audio.edit().setSample (0, i, v);
        s.audio.edit().setSample (1, i, v);
    }
    return s;
}

// Takes the sample by value and returns the changed copy, so the caller's own stays without a loop
// unless it is assigned back. The range is not checked, which lets the clamp table pass in
// inverted and negative loops.
SampleModel withLoop (SampleModel s, int64_t start, int64_t end)
{
    s.hasExistingLoop = true;
    s.loopStart = start;
    s.loopEnd = end;
    return s;
}

TEST (StereoPairing, SuffixSideTable)
{
    // The side is matched in lower case only, so "pad-L" gives none and callers have to lower the
    // name first. A separator is required ("padl" gives none), while trailing spaces are ignored,
    // as in "pad c3_l  ".
    const std::pair<const char*, LeftRightSide> cases[] = {
        { "pad-left", LeftRightSide::left },   { "pad-right", LeftRightSide::right }, { "pad_left", LeftRightSide::left },
        { "pad.right", LeftRightSide::right }, { "pad left", LeftRightSide::left },   { "pad (r)", LeftRightSide::right },
        { "pad l", LeftRightSide::left },      { "pad_r", LeftRightSide::right },     { "pad.l", LeftRightSide::left },
        { "pad-r", LeftRightSide::right },     { "pad c3_l  ", LeftRightSide::left }, { "pad-L", LeftRightSide::none },
        { "padl", LeftRightSide::none },       { "", LeftRightSide::none },           { "pad", LeftRightSide::none },
    };
    for (auto& [name, side] : cases)
        EXPECT_EQ (leftRightSuffixSide (name), side) << name;
}

TEST (StereoPairing, EverySuffixGivesItsSideAndIsStripped)
{
    struct Case
    {
        const char* suffix;
        LeftRightSide side;
    };
    const Case cases[] = {
        { "-left", LeftRightSide::left }, { "-right", LeftRightSide::right }, { "_left", LeftRightSide::left },
        { "_right", LeftRightSide::right }, { ".left", LeftRightSide::left }, { ".right", LeftRightSide::right },
        { " left", LeftRightSide::left }, { " right", LeftRightSide::right }, { " (l)", LeftRightSide::left },
        { " (r)", LeftRightSide::right }, { " l", LeftRightSide::left }, { " r", LeftRightSide::right },
        { "_l", LeftRightSide::left }, { "_r", LeftRightSide::right }, { ".l", LeftRightSide::left },
        { ".r", LeftRightSide::right }, { "-l", LeftRightSide::left }, { "-r", LeftRightSide::right },
    };
    for (const auto& c : cases)
    {
        const juce::String name = juce::String ("pad c3") + c.suffix;
        EXPECT_EQ (leftRightSuffixSide (name), c.side) << name;
        const auto other = c.side == LeftRightSide::left ? LeftRightSide::right : LeftRightSide::left;
        // Stripping keeps the name's own case and looks only at the suffixes of the side asked for.
        const juce::String mixedCase = juce::String ("Pad C3") + juce::String (c.suffix).toUpperCase();
        // Unlike the side lookup, stripping ignores case: "Pad C3-LEFT" asked for left gives "Pad
        // C3", but asked for right comes back whole.
        EXPECT_EQ (stripLeftRightSuffix (mixedCase, c.side), juce::String ("Pad C3")) << mixedCase;
        EXPECT_EQ (stripLeftRightSuffix (mixedCase, other), mixedCase) << mixedCase;
    }
}

TEST (StereoPairing, StripSuffixKeepsCase)
{
    // The result is trimmed as well: "Pad C3 -Left" loses "-Left" and then the space before it,
    // and with side none only the outer spaces go. A name that is nothing but a suffix becomes
    // empty, which the pairing rules below refuse as a stem.
    EXPECT_EQ (stripLeftRightSuffix ("Pad C3-L", LeftRightSide::left), juce::String ("Pad C3"));
    EXPECT_EQ (stripLeftRightSuffix ("Pad C3 (R)", LeftRightSide::right), juce::String ("Pad C3"));
    EXPECT_EQ (stripLeftRightSuffix ("Pad C3 -Left", LeftRightSide::left), juce::String ("Pad C3"));
    EXPECT_EQ (stripLeftRightSuffix ("Pad C3-L", LeftRightSide::right), juce::String ("Pad C3-L"));
    EXPECT_EQ (stripLeftRightSuffix ("  Pad  ", LeftRightSide::none), juce::String ("Pad"));
    EXPECT_EQ (stripLeftRightSuffix ("-L", LeftRightSide::left), juce::String());
}

TEST (StereoPairing, DualMonoDetection)
{
    auto mono = monoFileSample ("/x/a.wav", 10000, 0.01f);
    EXPECT_TRUE (isDualMonoStereo (mono));

    // Frame 0 is 0 in both channels, so writing 0.3 into one is a clear difference. The edit
    // reaches only this copy; mono keeps its equal channels for the collapse further down.
    auto stereo = mono;
    stereo.audio.edit().setSample (1, 0, 0.3f); // index 0 is always compared
    EXPECT_FALSE (isDualMonoStereo (stereo));

    // Channels needn't match bit for bit: a difference of 0.000005 still counts as equal.
    auto nearlyEqual = mono;
    nearlyEqual.audio.edit().setSample (1, 0, nearlyEqual.audio.getSample (0, 0) + 0.000005f);
    EXPECT_TRUE (isDualMonoStereo (nearlyEqual));

    EXPECT_FALSE (isDualMonoStereo (monoFileSample ("/x/a.wav", 7, 0.1f))); // fewer than 8 frames

    // Collapsing drops a channel but no frames. A one-channel sample is then no longer dual mono,
    // and real stereo passes through the collapse untouched.
    collapseDualMonoToMono (mono);
    EXPECT_EQ (mono.numberOfChannels, 1);
    EXPECT_EQ (mono.audio.getNumChannels(), 1);
    EXPECT_EQ (mono.length, 10000);
    EXPECT_FALSE (isDualMonoStereo (mono));

    collapseDualMonoToMono (stereo);
    EXPECT_EQ (stereo.numberOfChannels, 2);
}

TEST (StereoPairing, ClampLoopToLengthTable)
{
    struct Case
    {
        int64_t start, end;
        int length;
        bool hasLoop;
        int64_t expectedStart, expectedEnd;
    };
    // A loop keeps at least two frames inside the sample. With length 100 the latest start is 98,
    // so 150..300 becomes 98..100, and 10..11 is widened to 10..12. With length 1 no such loop
    // fits, so the flag is cleared and both ends go to 0.
    const Case cases[] = {
        { 98, 300, 100, true, 98, 100 },
        { 150, 300, 100, true, 98, 100 },
        { -5, 50, 100, true, 0, 50 },
        { 10, 11, 100, true, 10, 12 },
        { 300, 200, 100, true, 300, 200 }, // an inverted loop is left alone
        { 0, 1, 1, false, 0, 0 },           // no two-frame loop fits
    };
    for (const auto& c : cases)
    {
        auto s = withLoop (SampleModel(), c.start, c.end);
        clampLoopToLength (c.length, s);
        EXPECT_EQ (s.hasExistingLoop, c.hasLoop) << c.start << ".." << c.end;
        EXPECT_EQ (s.loopStart, c.expectedStart) << c.start << ".." << c.end;
        EXPECT_EQ (s.loopEnd, c.expectedEnd) << c.start << ".." << c.end;
    }
}

TEST (StereoPairing, MonoPairMergesIntoOneStereoSample)
{
    std::vector<SampleModel> samples;
    samples.push_back (monoFileSample ("/lib/Other.wav", 1000, 0.2f));
    samples.push_back (monoFileSample ("/lib/Pad C3_L.wav", 1000, 0.01f));
    samples.push_back (monoFileSample ("/lib/Pad C3_R.wav", 1000, 0.03f));
    // Both values belong to the left file alone, so they are set here to show that the merge
    // resets them rather than carrying them into the stereo sample.
    samples[1].renderedLoopBuffer.edit().setSize (2, 1000);
    samples[1].importExsSliceStartInSource = 42;

    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 1);
    ASSERT_EQ (samples.size(), 2u);
    const auto& merged = samples[1];
    // The displayed name loses its suffix, but sourceFile still points at the left file on disk.
    EXPECT_EQ (merged.fileName, juce::String ("Pad C3.wav"));
    EXPECT_EQ (merged.sourceFile.getFileName(), juce::String ("Pad C3_L.wav"));
    EXPECT_EQ (merged.numberOfChannels, 2);
    EXPECT_EQ (merged.length, 1000);
    EXPECT_EQ (merged.renderedLoopBuffer.getNumChannels(), 0);
    EXPECT_EQ (merged.importExsSliceStartInSource, 0);
    // At frame 100 the left signal is 0.5 * sin(1), about 0.42, and the right 0.5 * sin(3), about
    // 0.07, so swapped channels would fail here.
    EXPECT_FLOAT_EQ (merged.audio.getSample (0, 100), 0.5f * std::sin (0.01f * 100));
    EXPECT_FLOAT_EQ (merged.audio.getSample (1, 100), 0.5f * std::sin (0.03f * 100));
    EXPECT_EQ (samples[0].fileName, juce::String ("Other.wav"));
}

TEST (StereoPairing, RightListedFirstMergesWhereTheLeftStood)
{
    std::vector<SampleModel> samples;
    samples.push_back (monoFileSample ("/lib/Pad C3 R.wav", 1000, 0.03f));
    samples.push_back (monoFileSample ("/lib/Pad C3 L.wav", 1000, 0.01f));
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 1);
    ASSERT_EQ (samples.size(), 1u);
    EXPECT_EQ (samples[0].fileName, juce::String ("Pad C3.wav"));
    // The suffix decides the channel, not the list order: channel 0 holds the left signal even
    // though the right file came first.
    EXPECT_FLOAT_EQ (samples[0].audio.getSample (0, 100), 0.5f * std::sin (0.01f * 100));
}

struct PairCase
{
    const char* what;
    const char* left;
    const char* right;
    double leftRate, rightRate;
    // The expected return value, 0 or 1; each merge also shortens the list by one, so the size
    // left is 2 - merged.
    int merged;
};

TEST (StereoPairing, PairingRulesTable)
{
    // A pair needs opposite sides, the same non-empty stem and nearly equal rates. Stems are
    // compared without case and the two suffix styles may differ; a gap of 0.4 Hz is accepted, one
    // of 3900 Hz is not.
    const PairCase cases[] = {
        { "names compared in lower case", "/l/Pad-left.wav", "/l/pad-RIGHT.wav", 44100, 44100, 1 },
        { "same side", "/l/Pad-L.wav", "/l/Pad2-L.wav", 44100, 44100, 0 },
        { "both -L of one stem", "/l/Pad-L.wav", "/l/Pad-L.aif", 44100, 44100, 0 },
        { "empty stem", "/l/-L.wav", "/l/-R.wav", 44100, 44100, 0 },
        { "different stems", "/l/Pad A-L.wav", "/l/Pad B-R.wav", 44100, 44100, 0 },
        { "rates 44100 and 48000", "/l/Pad-L.wav", "/l/Pad-R.wav", 44100, 48000, 0 },
        { "rates 44100 and 44100.4", "/l/Pad-L.wav", "/l/Pad-R.wav", 44100, 44100.4, 1 },
        { "mixed suffix styles", "/l/Pad (L).wav", "/l/Pad_right.wav", 44100, 44100, 1 },
    };
    for (const auto& c : cases)
    {
        std::vector<SampleModel> samples { monoFileSample (c.left, 500, 0.01f, c.leftRate), monoFileSample (c.right, 500, 0.02f, c.rightRate) };
        EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), c.merged) << c.what;
        EXPECT_EQ (samples.size(), size_t (2 - c.merged)) << c.what;
    }
}

TEST (StereoPairing, TrueStereoFilesAreNeverMerged)
{
    std::vector<SampleModel> samples { monoFileSample ("/l/Pad-L.wav", 500, 0.01f), monoFileSample ("/l/Pad-R.wav", 500, 0.02f) };
    // One differing frame makes the left file real stereo, and merging would have to throw away
    // one of its channels.
    samples[0].audio.edit().setSample (1, 0, 0.9f);
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 0);

    std::vector<SampleModel> collapsed { monoFileSample ("/l/Pad-L.wav", 500, 0.01f), monoFileSample ("/l/Pad-R.wav", 500, 0.02f) };
    collapseDualMonoToMono (collapsed[0]); // one channel already
    EXPECT_EQ (mergeMonoLeftRightPairs (collapsed, 0, false), 1);
}

TEST (StereoPairing, ShorterSideSetsTheLengthAndClampsTheLoop)
{
    // The merged length is min(10000, 9000) = 9000. The left loop 8000..9500 then runs past the
    // end, so its end is pulled back to 9000 while its start still fits.
    std::vector<SampleModel> samples { withLoop (monoFileSample ("/l/Pad-L.wav", 10000, 0.01f), 8000, 9500),
                                       monoFileSample ("/l/Pad-R.wav", 9000, 0.02f) };
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 1);
    ASSERT_EQ (samples.size(), 1u);
    EXPECT_EQ (samples[0].length, 9000);
    EXPECT_EQ (samples[0].audio.getNumSamples(), 9000);
    EXPECT_TRUE (samples[0].hasExistingLoop);
    EXPECT_EQ (samples[0].loopStart, 8000);
    EXPECT_EQ (samples[0].loopEnd, 9000);
}

struct LoopMergeCase
{
    const char* what;
    std::optional<std::pair<int64_t, int64_t>> left, right;
    bool hasLoop;
    int64_t start, end;
};

TEST (StereoPairing, MergedLoopTable)
{
    using P = std::pair<int64_t, int64_t>;
    // Two loops give their overlap: the later start, 1200, and the earlier end, 4800. Loops
    // 1000..2000 and 1999..3000 share only frame 1999, too short for a loop, so the left one is
    // kept whole. A loop on one side only is taken as it is.
    const LoopMergeCase cases[] = {
        { "intersection", P { 1000, 5000 }, P { 1200, 4800 }, true, 1200, 4800 },
        { "one-frame overlap keeps the left loop", P { 1000, 2000 }, P { 1999, 3000 }, true, 1000, 2000 },
        { "only the right has one", std::nullopt, P { 300, 700 }, true, 300, 700 },
        { "only the left has one", P { 100, 200 }, std::nullopt, true, 100, 200 },
        { "neither", std::nullopt, std::nullopt, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        auto left = monoFileSample ("/l/Pad-L.wav", 6000, 0.01f);
        auto right = monoFileSample ("/l/Pad-R.wav", 6000, 0.02f);
        if (c.left)
            left = withLoop (left, c.left->first, c.left->second);
        if (c.right)
            right = withLoop (right, c.right->first, c.right->second);
        std::vector<SampleModel> samples { left, right };
        ASSERT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 1) << c.what;
        EXPECT_EQ (samples[0].hasExistingLoop, c.hasLoop) << c.what;
        EXPECT_EQ (samples[0].loopStart, c.start) << c.what;
        EXPECT_EQ (samples[0].loopEnd, c.end) << c.what;
    }
}

TEST (StereoPairing, ExsSourcesMustAgreeInRootAndVelocity)
{
    auto left = monoFileSample ("/l/Pad-L.wav", 500, 0.01f);
    auto right = monoFileSample ("/l/Pad-R.wav", 500, 0.02f);
    left.importExsSource = right.importExsSource = true;
    left.rootNote = right.rootNote = 60;

    {
        std::vector<SampleModel> samples { left, right };
        // The refused call leaves the list as it was, so the same two samples can be merged by the
        // next call, which allows EXS sources.
        EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 0); // plain import leaves EXS samples alone
        EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, true), 1);
    }
    {
        auto other = right;
        other.rootNote = 61;
        std::vector<SampleModel> samples { left, other };
        EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, true), 0);
    }
    {
        auto other = right;
        other.autosampleVelocity = 100;
        std::vector<SampleModel> samples { left, other };
        EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, true), 0);
    }
    {
        // Allowing EXS sources does not allow mixing: one EXS sample and one plain sample stay
        // apart.
        auto plain = right;
        plain.importExsSource = false;
        std::vector<SampleModel> samples { left, plain };
        EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, true), 0);
    }
}

TEST (StereoPairing, OnlySamplesFromTheFirstIndexOnAreConsidered)
{
    std::vector<SampleModel> samples { monoFileSample ("/l/Pad-L.wav", 500, 0.01f), monoFileSample ("/l/Pad-R.wav", 500, 0.02f),
                                       monoFileSample ("/l/Keys-L.wav", 500, 0.01f), monoFileSample ("/l/Keys-R.wav", 500, 0.02f) };
    // The Pad files would pair, but they stand before index 2 and stay separate.
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 2, false), 1);
    ASSERT_EQ (samples.size(), 3u);
    EXPECT_EQ (samples[0].fileName, juce::String ("Pad-L.wav"));
    EXPECT_EQ (samples[1].fileName, juce::String ("Pad-R.wav"));
    EXPECT_EQ (samples[2].fileName, juce::String ("Keys.wav"));
    // Three samples remain, so index 3 is just past the end and 99 far beyond it; both find
    // nothing to merge.
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 3, false), 0);
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 99, false), 0);
}

TEST (StereoPairing, TooShortPairIsNotMergedAndTheSearchGoesOn)
{
    std::vector<SampleModel> samples { monoFileSample ("/l/Pad-L.wav", 8, 0.01f), monoFileSample ("/l/Pad-R.wav", 1, 0.02f),
                                       monoFileSample ("/l/Pad_R.wav", 8, 0.02f) };
    // With a single channel this side needs no dual-mono check, which refuses anything under 8
    // frames, so it is the one-frame length that rules the pair out. The left file then goes on to
    // match "Pad_R.wav", and "Pad-R.wav" stays in the list.
    samples[1].numberOfChannels = 1;
    samples[1].audio.edit().setSize (1, 1);
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 1);
    ASSERT_EQ (samples.size(), 2u);
    EXPECT_EQ (samples[0].numberOfChannels, 2);
    EXPECT_EQ (samples[0].length, 8);
    EXPECT_EQ (samples[1].sourceFile.getFileName(), juce::String ("Pad-R.wav"));
}
} // namespace
