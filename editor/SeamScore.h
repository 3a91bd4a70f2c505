#pragma once

// The seam score of a loop: how well the current loop joins, 0..99, or exactly 100 for a seam that
// cannot be heard. The card's word and the header's word are both this score. A cheap
// deterministic heuristic over a few hundred frames around the seam, so the card can recompute it
// at every drag step on the message thread.
//
// The seam is judged as the loop engine's measureSeamQuality judges it: the frame the jump
// replaces (frame loopEnd) against the frame it plays instead (frame loopStart), and the slopes
// arriving at them. A loop of whole periods of a steady tone then matches exactly, and a loop one
// frame too long or short does not. Judged one frame earlier, a note's own noise would turn
// slopes the loop engine's placements keep alike into opposite ones, and the word would be the
// noise's.

#include "editor/LoopPreview.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace corvanta
{
// Which render a seam is judged on. A sample's rendered loop buffer says nothing about the loop it
// was rendered for: a copy taken before a loop edit (a worker's, an undo step's) still holds the
// render of the loop before it. So every judgement takes the stamp of the render the sample holds
// (a card's last stored preview, or what a worker stored itself) and reads that render only when
// the stamp names the very buffer the sample holds and the inputs of the sample's loop as it is
// now; otherwise the loop is judged on the audio, as it plays until its render lands. The release
// tail is no input here: it starts at the loop end, after every frame a judgement reads.

/** True when `render` names the render the sample holds, of its loop as it is now (the release
    tail aside). */
bool isRenderOfCurrentLoop (const SampleModel& sample, const RenderedLoopStamp& render);

/** Seam score 0..100 of the sample's current loop, capped by seamCapAsPlayed; reads the sample
    and writes nothing. The Helix rendered loop buffer is judged when the sample is in Helix mode
    and that buffer, a render of the current loop (see above), holds more than 8 frames, else the
    source audio; fewer than 8 frames score 0. A Flux loop (`fluxMode`) is judged as a hard seam.
    Any thread. */
float computeSeamQuality (const SampleModel& sample, const RenderedLoopStamp& render = {});

/** The highest seam score (0..100) the sample's loop may have as it plays (its render when `render`
    names a render of the current loop, else the audio): below "Great" for a level step across the
    jump above 1 dB or, when larger, above what the recording's own level varies by around the
    loop, and one band lower for every 2 dB more; and, for a jump that
    steps more than twice the loop's own 99.5th-percentile step (a tick that rises above the note's
    own variation), below "Great" and one band lower for every two times more. The card's word and
    the editor header's word both take it, so the two agree.

    This is the one place the measure is made: it is kept per played loop (the audio, the loop and
    the inputs of its render) and shared by every caller on any thread, so the header's judgement
    of a loop a search wrote is the card's once the card shows that loop, and a refresh that
    changes nothing measures nothing. */
float seamCapAsPlayed (const SampleModel& sample, const RenderedLoopStamp& render = {});

/** True when seamCapAsPlayed of the sample's loop would find its judgement kept (or has nothing to
    measure), so asking costs no measurement. Any thread. */
bool isSeamCapAsPlayedKept (const SampleModel& sample, const RenderedLoopStamp& render = {});

/** Judges the loop of `inputs` on `rendered`, a render of it from `audio` just made and not yet
    stored, and keeps the judgement for the sample it is stored into: the loop preview's worker
    does it, so the message thread finds it kept. Any thread. */
void judgeLoopPreview (const std::shared_ptr<const juce::AudioBuffer<float>>& audio, const LoopPreviewStretch& rendered,
                       const RenderedLoopStamp& inputs);

/** Forgets every kept judgement (benchmarks start each run without them). Any thread. */
void forgetPlayedSeamJudgements();

/** Everything a card's seam score reads: the audio, the loop and its settings, and the render it
    judges (none unless it is a render of the current loop). Equal keys give equal scores, so a
    card keeps its score until its key changes. */
struct SeamScoreKey
{
    std::weak_ptr<const juce::AudioBuffer<float>> audio, rendered;
    int64_t loopStart = 0, loopEnd = 0;
    int crossfadeSamples = 0;
    int rootNote = -1;
    double sampleRate = 0.0;
    bool fluxMode = false, helixMode = false;

    bool operator== (const SeamScoreKey& other) const noexcept;
    bool operator!= (const SeamScoreKey& other) const noexcept { return ! (*this == other); }
};
SeamScoreKey seamScoreKeyOf (const SampleModel& sample, const RenderedLoopStamp& render);

/** The word shown for a score 0..1 ("Great", "Good", "Fair", "Poor") and its colour. */
struct SeamWord
{
    juce::String text;
    juce::uint32 colour = 0;
};
SeamWord seamWordForScore (float score01);
} // namespace corvanta
