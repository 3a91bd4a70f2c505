#pragma once

// "Never worse" for the steps that follow a loop search. A search finds a loop; placement into
// windows, the sustain constraint, the snap to the best seam, the crossfade widening and a later
// re-search may each move it. Each such step keeps its change only when the loop as played is not
// worse by the engine's seam measure (hard seam for Flux), its level across the jump does not get
// worse, and it does not cross the end of the note's steady part. A loop that does cross it is
// moved back by whole periods, so a hard seam keeps the phase its search found.
//
// A real recording never repeats exactly: its level and shape vary a little from one cycle to the
// next. Every tolerance of the judge is therefore at least what the note varies by itself around
// the loop, so a step no larger than the note's own is not held against the loop.
//
// The seam measure does not hear everything a hard seam plays: a level that drifts between the two
// ends (a slow beat) or a tremolo that differs at them on a smooth low waveform. A hard seam that
// does not join as played is mended last, again by whole periods.
//
// Where a loop finally ends is decided in one place, finalLoopPlacement, which every path (the
// import, the batch and button Find loop, Apply to all, Helix apply, re-placed outliers) runs as
// its last placement step. It asks two things of a loop: played over and over it spans a whole
// number of the note's own cycles (within kPitchToleranceCents), and it joins as it plays (a hard
// seam within the note's own cycle-to-cycle variation, a Helix blend without a level step). Every
// loop a join considers is one that keeps the pitch; where none that keeps it joins, the pitch
// wins and the loop joins as well as a pitch-keeping one can. A seam that misses the note's own
// variation by a little is heard at the jump only; a loop a fraction of a cycle off is heard as
// a detuned note for as long as it is held, on every pass and against every other key.
//
// The X-ray crossfade is chosen here too: its curve follows the correlation of the two stretches
// it mixes (equal-power for uncorrelated ones, linear for ones in phase), and it is shortened until
// the rendered crossfade keeps its level within 1 dB, or within what the note dips by itself; a
// loop over which the cycle's shape drifts (two voices that beat) then has it lengthened until the
// cycle before the jump plays as the one after it.
//
// The road's steps each have their own place: the judge itself in LoopAcceptance.cpp, what a note
// varies by in CycleVariation.cpp, the pitch in LoopPitch.cpp, the seam and its mend in
// HardSeam.cpp, the crossfade in CrossfadeChoice.cpp and the final placement, which runs them in
// order, in FinalPlacement.cpp; the measures they share in JudgeMeasures.h.
//
// Threads: pure functions of their arguments (and the sample they change); any thread.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <climits>
#include <complex>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct SampleModel;

namespace corvanta
{
/** One loop as judged: start, exclusive end. */
struct LoopSpan
{
    int start = 0;
    int end = 0;
};

/** How much a recording varies by itself from one stretch of whole cycles to the next, around a
    loop. A real note's level and shape never repeat exactly (a player's breath, a reed's jitter, a
    slow wander of the phase), so a seam is judged against what the note already plays: a level
    step or a dip no larger than the note's own is not heard as the loop's. */
struct CycleVariation
{
    float levelDb = 0.0f; ///< 90th percentile of the level step between neighbouring stretches of whole cycles (>= 1024 frames)
    float dipDb = 0.0f;   ///< 90th percentile of how far a stretch of whole cycles (>= 20 ms) falls below both neighbours
    float sampleSpread = 0.0f; ///< 90th percentile of |x[i + P] - x[i]|: how one cycle differs from the next, frame by frame

    /** The level step across a hard seam's jump that the note's own variation covers (at least 1 dB). */
    float hardSeamLevelToleranceDb() const noexcept;
};

/** The variation of [from, to) of `audio`, each channel on its own, the largest kept; the level
    stretches hold whole periods of `period` when it counts (else 1024 frames and 20 ms). All zero
    when the stretch holds fewer than four of them. Without `withSampleSpread` only the level
    measures are taken (sampleSpread stays 0): the cycle-to-cycle difference reads many frames of
    the stretch anew, and most questions ask only about the level. */
CycleVariation cycleVariationOf (const juce::AudioBuffer<float>& audio, double sampleRate, std::optional<float> period,
                                 int from, int to, bool withSampleSpread = true);

/** The same for one channel of n frames (a mono mix). */
CycleVariation cycleVariationOf (const float* x, int n, double sampleRate, std::optional<float> period, int from, int to,
                                 bool withSampleSpread = true);

/** A hard seam as played, by the shape of a cycle. Two frames either side of a jump can match
    while the cycle's shape changes across it (a loop a fraction of a frame off whole cycles
    shifts every partial by that fraction; a chorus or a struck string drifts over the loop): a
    listener hears the cycle, so the cycle that plays before the jump is compared with the one
    that plays after it, best gain taken out, against how much the note's own neighbouring cycles
    differ by the same measure. */
struct CycleSeam
{
    double jump = 0.0; ///< the cycle after the jump against the cycle before it: 0 alike, 1 nothing in common
    double own = 0.0;  ///< the 90th percentile of the same between neighbouring cycles of the note about the loop

    /** A difference this small (-60 dB) is no one's to hear, whatever the note's own. */
    static constexpr double kInaudible = 1.0e-3;
    /** The jump may differ by this many times the note's own (or the inaudible) difference. */
    static constexpr double kOwnTimes = 1.5;
    /** The jump as many times the note's own difference (or the inaudible one, where that is more). */
    double ratio() const noexcept { return jump / std::max (own, kInaudible); }
    bool joins() const noexcept { return ratio() <= kOwnTimes; }
};

/** The cycle seam of `loop` on one channel of n frames (a mono mix) for cycles of `period`
    frames: the period before the end against the period from the start, each read at
    fractional positions; the note's own cycles over the loop, or, for a loop of fewer than four
    cycles, over the sixteen about its middle (before `sustainEnd`). Zero jump and own for a loop
    that does not lie in the channel. */
CycleSeam cycleSeamOf (const float* x, int n, LoopSpan loop, double period, int sustainEnd);

/** Only the jump of cycleSeamOf (what a choice between ends of one loop compares). */
double cycleJumpOf (const float* x, int n, LoopSpan loop, double period);

/** A vibrato: the note's pitch swinging periodically about its mean. A loop that spans part of
    a swing plays the mean pitch of that part, over and over, which is not the note's: a listener
    hears the note's pitch as the mean over whole swings. */
struct Vibrato
{
    double period = 0.0; ///< frames of one swing
    double cents = 0.0;  ///< how far the pitch swings either way
    double meanAt = 0.0; ///< a frame where the pitch passes its mean on the way up (others lie a period apart)
};

/** The vibrato of one channel x of n frames (a mono mix) over [from, to), a note of `period`
    frames at `sampleRate`: a swing of the pitch at 3 to 9 Hz, at least 3 cents either way, that
    repeats (its track correlates with itself a swing later by at least a half) over at least one
    and a half swings. Nothing for a note whose pitch holds, drifts, or wavers at random. */
std::optional<Vibrato> vibratoOf (const float* x, int n, int from, int to, double period, double sampleRate);

/** How the loops a judge compares are played. A crossfaded loop (X-ray's crossfade, Helix's
    blend) is judged by its render: a hard-seam measure of the raw audio says nothing about a seam
    the crossfade replaces, and would refuse a whole-period loop for a slope flip in the noise. */
struct LoopPlayback
{
    enum class Kind
    {
        seam,  ///< judged by the engine's seam measure (Flux's hard seam, or nothing known)
        xray,  ///< rendered with an X-ray crossfade
        helix  ///< rendered with a Helix blend
    };
    Kind kind = Kind::seam;
    int crossfade = 0;              ///< X-ray: the crossfade requested
    juce::String curve;             ///< X-ray: empty chooses by the correlation of the mixed stretches
    int helixAssistPercent = 0;
    int helixBlendPreset = 1;

    static LoopPlayback xray (int crossfade, const juce::String& curve = {});
    static LoopPlayback helix (int assistPercent, int blendPreset);
    /** As the sample plays now (a pending Helix range as the Helix it becomes). */
    static LoopPlayback of (const SampleModel& sample);
};

/** While one is alive on a thread, the judges there (and the X-ray crossfade choice) render the
    loops they play into one room kept for them: the steps of one sample's road each judge loops
    of about the same length, and a room of their own would be allocated and filled in anew at
    every step. The room is freed when the last scope on the thread closes, so a worker keeps no
    large buffer after its road. */
class JudgeRenderScope
{
public:
    JudgeRenderScope() noexcept;
    ~JudgeRenderScope();
    JudgeRenderScope (const JudgeRenderScope&) = delete;
    JudgeRenderScope& operator= (const JudgeRenderScope&) = delete;
};

/** Judges loops of one sample as they play. */
class LoopJudge
{
public:
    /** `hardSeam` for Flux loops; `sustainEnd` is the latest exclusive loop end (steady part). */
    LoopJudge (const juce::AudioBuffer<float>& audio, double sampleRate, int rootNote, bool hardSeam, int sustainEnd);
    /** For a sample's own audio, mode and steady part. */
    explicit LoopJudge (const SampleModel& sample);

    /** Loops judged from now on are played this way (crossfaded ones by their render). */
    void playAs (const LoopPlayback& how)
    {
        playback = how;
        renderedLoops.clear();
    }

    /** What a listener meets where the loop as played repeats. */
    struct Played
    {
        float levelStepDb = 0.0f;   ///< largest per-channel step of the 1024-frame level across the jump
        float dipDb = 0.0f;         ///< deepest 20 ms level drop inside the crossfade below both sides
        /// largest step near the jump over the loop body's 99.5th percentile; exact above 1.2 (what
        /// the score counts), at most 1.2 below it
        float seamStepRatio = 0.0f;
        int crossfade = 0;          ///< the crossfade rendered (0: none)
    };
    /** The loop rendered as it plays. */
    Played played (LoopSpan loop) const;
    /** The loop played with a hard seam: the audio itself jumps from the end to the start. */
    Played playedHardSeam (LoopSpan loop) const;
    /** Played with a hard seam, the loop's level steps across the jump (per channel) by no more
        than the note's own variation around it covers (at least 1 dB), its frames around the jump
        differ from the audio they replace by no more than the note differs from one cycle to the
        next near the seam (seamMismatchTolerance), and its jump is at most twice the loop body's
        99.5th-percentile step. */
    bool joinsCleanly (LoopSpan loop) const;
    /** A hard seam as played: 0 steps or ticks, 1 joins by its level and steps but differs from its
        continuation, or changes its cycle's shape across the jump (cycleSeam), by more than the
        note's own cycles do, 2 joins cleanly. */
    int joinRank (LoopSpan loop) const;
    /** joinRank by the level, the steps and the frames around the jump alone (not the cycle's
        shape): what a hard seam's mend looks for among whole-period moves, before its count of
        cycles lands (landOnWholeCycles). */
    int joinRankByFrames (LoopSpan loop) const;
    /** The loop's cycle seam on the sound's mix (cycleSeamOf), its cycles those of the loop
        itself: its length over the whole cycles of the note it holds. */
    CycleSeam cycleSeam (LoopSpan loop) const;
    /** A loop a fraction of a frame off whole cycles shifts the cycle at its jump by that fraction,
        wherever it lies: a note whose period is no whole number of frames (G4 at 44.1 kHz: 112.5)
        joins a hard seam only at the counts of cycles whose length lands on a frame (an even
        count there, where an odd one is half a frame off, and a fraction more with every cycle
        as far as the period is off the half frame). The loop moved to the count of the note's
        cycles whose cycle seam jumps least: every count at least `minLength` long, from the
        loop's start or, where it would end after endHi or the sustain end, from whole cycles
        earlier (as late as it fits, no earlier than startLo), its end at least endLo; the one
        nearest the loop that joins (cycleSeam), else the one that jumps least where it jumps
        less than the loop does. The loop itself when it joins already, or nothing jumps less.
        Every loop weighed keeps the pitch (keepPitch). */
    LoopSpan landOnWholeCycles (LoopSpan loop, int startLo, int endLo, int endHi, int minLength) const;
    /** A note whose partials drift against each other (a struck string's stretched partials, each
        decaying at its own rate) changes its cycle's shape by about as much with every cycle a
        hard seam spans: where no loop of the room's length joins, one of a few cycles may. The
        loop of 1 to 16 of the note's cycles, ending at the loop's end as far as the room lets it
        (its start in [startLo, startHi], its end in [endLo, endHi], never after the loop's end
        nor the sustain end), whose length lands within the pitch tolerance of whole cycles and
        whose cycle changes least across the jump, among those that join cleanly as they keep
        the pitch (keepPitch). Where none does, or the cycle about the loop's start is not the
        note's over the loop (two voices that beat swing it), loops of one to four cycles at
        places through the room whose length lands on the cycle the note repeats about them,
        the loudest place first, taken only as pitch keeping leaves them. Nothing where none
        joins. */
    std::optional<LoopSpan> joinOverFewCycles (LoopSpan loop, int startLo, int startHi, int endLo, int endHi) const;
    /** Where no loop joins cleanly: of the loops of one to four cycles at places through the room
        whose length lands on the cycle the note repeats about them (as joinOverFewCycles weighs
        them), the one whose cycle changes least across the jump, though more than the note's own
        (at most twice what a clean seam may), taken only as pitch keeping leaves it and where its
        level and steps join. Two voices a few cents apart held for less than one beat change
        their cycle's shape with the beat's phase, so a seam over k cycles jumps about k times as
        much as one over a single cycle: such a loop shows its jump far less than a long one does.
        Nothing where none lands. */
    std::optional<LoopSpan> leastJumpOverFewCycles (LoopSpan loop, int startLo, int startHi, int endLo, int endHi) const;
    /** Whether the note's cycle changes its shape over the loops a hard seam's mend weighs by
        more than a seam may jump (CycleSeam), wherever their length lands: two voices a few
        cents apart held for less than a beat, a struck string whose partials drift and decay
        each at its own rate. Read at a few places through [from, to) and at the loop's start,
        over lengths from minLength, doubling, up to the loop's own, each end read at the
        fraction of a frame where its cycle matches best. False where the note holds its cycle
        over some such length at any place read, or the room holds no such loop. */
    bool cycleDriftsOverLongLoops (LoopSpan loop, int from, int to, int minLength) const;
    /** The most cycles a loop of a few may span: over more, a seam on a note whose cycle drifts
        jumps more than the note changes. */
    static constexpr int kFewCycles = 4;
    /** A loop of up to kFewCycles cycles plays the cycle it holds over and over: it keeps the pitch
        only where its length lands within the pitch tolerance on the cycle the note repeats about
        it (two voices that beat repeat a longer one at their crest than in their trough), and
        that cycle holds there (not in a beat's trough, where it swings within a few cycles).
        True for a longer loop, or where no cycle can be read so near the sound's ends. */
    bool fewCyclesLand (LoopSpan loop) const;

    /** How the note varies by itself around both loops (the stretch from the earlier start, less
        a level window, to the later end); its sampleSpread only `withSampleSpread`. */
    CycleVariation variationAround (LoopSpan a, LoopSpan b, bool withSampleSpread = true) const;

    /** 0..100. A hard seam (or an unknown playback): the engine's seam quality, less 10 points per
        dB of level step above what the note's own variation covers (at least 1 dB). A crossfaded
        loop: 100 less 10 points per dB of level step across the jump above 0.5 dB (or the note's
        own level variation), per dB of crossfade dip above 0.3 dB (or the note's own dips) and per
        unit of seam step ratio above 1.2, all measured on the render. */
    float score (LoopSpan loop) const;
    /** |dB| between the 1024 frames before the jump and the 1024 frames before the loop start (mono). */
    float levelStepDb (LoopSpan loop) const;
    bool endsInSustain (LoopSpan loop) const noexcept { return loop.end <= sustainEnd; }
    /** Whether the loops judged are hard seams (Flux), and how they are played. */
    bool judgesHardSeams() const noexcept { return hardSeam; }
    LoopPlayback::Kind playbackKind() const noexcept { return playback.kind; }
    /** The candidate may replace `current`: it ends in the sustain, and it is not worse, or
        `current` does not end in the sustain. Crossfaded loops are not worse when their scores
        as played differ by less than half a dB's worth (5 points). A hard seam is judged as it
        plays: one that joins better (joinRank) is never replaced by one that joins worse and
        always replaces it; between two alike, a seam measure that differs by no more than the
        note's own cycle-to-cycle difference is not worse. */
    bool acceptable (LoopSpan candidate, LoopSpan current) const;
    /** The pitch period placement moves by: the root note's, else one found in the sound. */
    std::optional<float> period() const noexcept { return foundPeriod; }

    /** The loop moved (whole periods) or shortened (whole periods) so that it ends by the sustain
        end and starts at or after `earliestStart`; the loop itself when it already does. */
    LoopSpan fitBeforeSustainEnd (LoopSpan loop, int earliestStart) const;

    int sustainEndFrame() const noexcept { return sustainEnd; }
    double sampleRateOf() const noexcept { return sampleRate; }
    const juce::AudioBuffer<float>& audioOf() const noexcept { return audio; }

    /** Where a point that a clamp moved from `found` to about `placed` goes so that it keeps the
        phase its search found: the frame within a period of `placed`, in [lo, hi], that matches
        `found` best (whole periods); `placed` without a period or when nothing was moved. */
    int keepPhase (int found, int placed, int lo, int hi) const;

    /** The loop, its end moved where it must so that it spans a whole number of the note's own
        cycles: played over and over, a loop of k cycles and a fraction plays k cycles in that
        time, sharp or flat by the fraction. The note's own cycles are measured by the phase of
        its fundamental (and of its octave, which a breath or rumble below the fundamental leaves
        clear), which a level that wavers from cycle to cycle or falls across the loop
        does not pull aside (whatever its tuning or vibrato): its advance from the start to the
        end (a loop of a cycle or two on a note with vibrato: between readings centred on it
        whose windows share no frame, the curve of the swing over them taken out, as far as the
        sound reaches), or, on a loop of fewer than 16 cycles, over up to 16 of them about it (a
        loop of a cycle or two: as the fundamental and its octave are heard together), else from
        the start (or before it), as far as the sustain reaches. Where the fundamental is too weak to read, the
        end whose surroundings match the start's (over many cycles on a loop so short that a
        frame is more than the tolerance). An end further from them than pitchToleranceFrames
        (of the whole cycles' length) moves; a loop of which not one whole cycle fits before the
        sustain end stays as it is. A hard seam (or one more than a
        sixteenth of a cycle out of phase) goes to the frame within that tolerance whose seam
        differs least from the audio it replaces; an X-ray crossfade to where its two sides are in
        phase (when more than a sixteenth of a cycle off). Moves are by the sustain end; without
        a period, the loop as it is. */
    LoopSpan keepPitch (LoopSpan loop) const;

    /** The note's vibrato over [from, to) of its mix (vibratoOf), measured once per judge for
        the stretch last asked about. */
    std::optional<Vibrato> vibratoOver (int from, int to) const;

    /** `found` moved by whole periods to every place in [lo, hi], each matched to the found
        point's surroundings (so a hard seam keeps its phase), ascending; at most about
        `maxPoints` of them, evenly spread, the found point among them when it lies there. */
    std::vector<int> wholePeriodMoves (int found, int lo, int hi, int maxPoints) const;

private:
    /** The sound's mono mix (mixToMono), made on first use unless one is at hand. */
    const std::vector<float>& mix() const;
    /** The mix when one is at hand without mixing: the judge's own, or the one its road's search
        made of this very storage (searchmemo::heldMixOf); nullptr otherwise. */
    const std::vector<float>* mixAtHand() const;
    /** The largest |sample| of the sound (taken once). */
    float soundPeak() const;
    /** The cycle the note repeats over `loop`, its length counted in whole found periods;
        nothing where no period was found or the loop is too short to read. */
    std::optional<double> cycleOverLoop (LoopSpan loop) const;
    static float playedScore (const Played& m, const CycleVariation& variation);
    /** score, with the note's variation measured around this loop and `other` (the one compared). */
    float scoreAround (LoopSpan loop, LoopSpan other) const;
    Played render (LoopSpan loop) const;
    /** render's measures of an X-ray render of [s, e) in `part` that differs from it only in the
        x frames before e, held by `crossfade` (x = 0: not at all), with the crossfade xf. */
    Played measureCrossfadeOnly (const juce::AudioBuffer<float>& part, int s, int e, int xf,
                                 const juce::AudioBuffer<float>& crossfade, int x) const;
    /** The crossfade the render of a loop would use (0: none, or a loop it does not render). */
    int playedCrossfade (LoopSpan loop) const;

    const juce::AudioBuffer<float>& audio;
    double sampleRate = 0.0;
    int rootNote = -1;
    bool hardSeam = false;
    int sustainEnd = 0;
    LoopPlayback playback;
    /** Where this judge renders the loops it plays (kept from one render to the next). */
    mutable juce::AudioBuffer<float> renderRoom;
    /** Loops this judge ranked already as hard seams (a step compares one loop with several). */
    mutable std::vector<std::pair<LoopSpan, int>> rankedLoops;
    /** And whether their cycle seams join. */
    mutable std::vector<std::pair<LoopSpan, bool>> cycleJoins;
    /** The vibrato last measured, and the stretch it was measured over. */
    mutable std::optional<std::pair<LoopSpan, std::optional<Vibrato>>> lastVibrato;
    /** Loops this judge rendered already (a step compares one loop with several). */
    mutable std::vector<std::pair<LoopSpan, Played>> renderedLoops;
    std::optional<float> foundPeriod;
    mutable std::vector<float> mono;
    /** The mix a search made of this sound, held while the judge reads it. */
    mutable std::shared_ptr<const std::vector<float>> searchedMix;
    mutable std::optional<float> peakOfSound;
    mutable bool mixed = false;
    /** The last variation measured, for the stretch it was measured over, and whether its
        sampleSpread was measured. */
    struct MeasuredVariation
    {
        LoopSpan stretch;
        CycleVariation variation;
        bool withSampleSpread = false;
    };
    mutable std::optional<MeasuredVariation> lastVariation;
};

/** How far (frames) the end of a loop of `loopLength` frames may lie from a whole number of the
    note's cycles: kPitchToleranceCents of pitch as played (an end d frames off plays d / length
    of a cycle per cycle off, 1200 log2 (1 + d / length) cents). */
int pitchToleranceFrames (int loopLength) noexcept;

/** The shortest loop of whole cycles that always keeps the pitch: a cycle of the note may end
    anywhere between two frames, so the end on the nearest frame may lie half a frame off, and
    only a loop this long (or longer) plays that within kPitchToleranceCents. */
int shortestLoopKeepingPitch() noexcept;

/** A loop plays within this many cents of the note's own pitch. */
inline constexpr double kPitchToleranceCents = 1.0;

/** Where a path lets its loop go in the final placement. */
struct LoopRoom
{
    int earliestStart = 0;                            ///< after the attack
    int startLo = 0, startHi = 0, endLo = 0, endHi = 0; ///< the windows the path placed the loop in
    int minLength = 0;                                ///< the shortest loop a hard seam's mend makes (0: shortestMendedLoop)
    bool mendHardSeam = true;                         ///< a hard seam that does not join moves to one that does
    bool holdBlendLevel = true;                       ///< a Helix blend that steps in level moves by whole cycles
    bool mayLeaveWindows = false;                     ///< a hard seam that does not join may leave the windows when none inside joins

    /** The whole steady part of the judge's note, after `earliestStart`, as the windows. */
    static LoopRoom steadyPart (const LoopJudge& judge, int earliestStart);
};

/** The loop's final placement, the last step of every path: before the sustain end (whole
    periods), a whole number of the note's own cycles (keepPitch), and then, as the judge plays
    it, a hard seam that joins cleanly (joinHardSeamCleanly) or a Helix blend that holds its level
    (holdHelixBlendLevel), each choosing only among loops that keep the pitch. A loop shorter than
    one cycle repeats part of one and cannot keep the pitch: one the hard seam's mend does not
    weigh (an X-ray crossfade, a Helix blend, a loop the path keeps as it is) becomes one whole
    cycle, as late as it can lie at or before its start, where a cycle fits before the sustain end
    after the earliest start (or, on a note that holds its level nowhere, in its steadiest
    stretch, in which no attack lies). Where no loop that
    keeps the pitch joins, the pitch wins. A hard seam on a note that holds its level nowhere and
    swells, whose room after the attack's skip holds no clean join, is weighed in the whole
    steadiest stretch about the top of the swell, where the rise meets the fall at one level;
    so is one whose steadiest stretch is shorter than the skip, which leaves it no room at all
    (there a loop shorter than one cycle, which cannot keep the pitch, is weighed from one).
    A hard seam that joins cleanly nowhere at the mend's shortest length is weighed down to the
    shortest loop a Flux search guided by it takes (60 % of it), then by such a loop in turn,
    longest first, no shorter than shortestLoopKeepingPitch. Nothing after this step moves the
    loop's end. */
LoopSpan finalLoopPlacement (const LoopJudge& judge, LoopSpan loop, const LoopRoom& room);

/** finalLoopPlacement for a sample's own loop in its whole steady part, as its mode plays it (a
    loop set by hand is left alone). Returns whether the loop moved. */
bool placeSampleLoopFinally (SampleModel& sample);

/** A Helix blend holds the level of what its two sides share, but sides out of phase (a vibrato's
    drifting over the loop, a loop half a cycle off whole cycles) cancel in its middle; on a short
    loop that dip reaches the frames before the jump. When the loop as `judge` plays it (as a Helix
    blend) steps across the jump, or dips in its blend, by more than 1 dB, its end moves by whole cycles,
    within [endLo, endHi] and the sustain, to where the blend plays best;
    otherwise, or when nothing there plays better, the loop is returned as it is. The note's pitch
    comes first: the sides of a loop of whole cycles are in phase, and an end moved by part of a
    cycle to put them out of phase would detune the loop; every end weighed keeps the pitch
    (keepPitch). When none of those holds the level, its start moves earlier by whole cycles, no
    earlier than `startLo` and than where the blend's lead-in would reach before `earliestStart`
    (the longer blend dips further before the jump). */
LoopSpan holdHelixBlendLevel (const LoopJudge& judge, LoopSpan loop, int endLo, int endHi, int startLo = INT_MAX,
                              int earliestStart = 0);

/** A hard seam joins cleanly as played when its level steps at most 1 dB across the jump (or what
    the note varies by), it differs from its continuation by no more than the note from one cycle
    to the next, and the jump is at most twice the loop's own 99.5th-percentile step. A Flux loop
    that does not (a beating pair whose level drifts over the loop, a vibrato whose pitch differs
    at the two ends, a decaying note whose partials drift apart)
    moves its start and end by whole periods, each keeping the phase its search found (or, when
    that cannot mend it, its end to whole periods after the start), to the nearest loop that does,
    from `earliestStart` to the sustain end, at least `minLength` frames long (or the loop's own
    length when shorter): start in [startLo, startHi] and end in [endLo, endHi]; with
    `mayLeaveWindows`, outside them when no loop inside joins and the loop steps or ticks. A loop
    whose level and steps join, and that only differs from its continuation by more than the
    note's own cycles do, is matched to them: in the windows, nearest it first (its start at
    every phase of a cycle at or after its own, its end on whole cycles after it), then the
    shortest loops from its start on (a struck note's partials drift from whole periods of its
    fundamental the more, the longer the loop, and a hard seam has no crossfade to hide it); with
    `mayLeaveWindows`, when none in the windows matches, the shortest loops of the whole steady
    part from its start on. Where none from its start on matches (a detuned pair, whose two ends
    play alike only on a loop that lies about a crest of its beat), starts before it are weighed,
    never before `earliestStart`, nearest it first: in the windows, then, with `mayLeaveWindows`,
    in the whole steady part. Where no whole-period move of the loop joins cleanly (a loop placed
    from another note's windows can lie further from a short steady part than whole periods
    reach into it; a decaying note may join at no point of the phase the search found), a loop
    of the shortest length is weighed at every phase of a cycle in the same room, from the
    loop's start on and then before it. Every loop weighed keeps the note's pitch (keepPitch; a
    hard seam's end within the pitch's tolerance goes where its frames match best). The loop
    itself when it already joins cleanly or nothing allowed does (for a loop that steps or
    ticks, the nearest that joins by its level and steps when none joins cleanly). */
LoopSpan joinHardSeamCleanly (const LoopJudge& judge, LoopSpan loop, int earliestStart, int minLength, int startLo,
                              int startHi, int endLo, int endHi, bool mayLeaveWindows);

/** The shortest loop the hard-seam mend looks for: 0.2 s, or half of the stretch from
    `earliestStart` to the sustain end where that is shorter (a note that decays fast holds its
    level within a dB only over a short stretch), and at least 512 frames. */
int shortestMendedLoop (const LoopJudge& judge, int earliestStart);

/** The note's fundamental about one frame, as LoopJudge::keepPitch reads its cycles by: the phase
    (radians) of x's component at one cycle per `period` frames, on a Hann window four periods long
    centred on frame `at`, and how strong it is (the component's amplitude over the window's RMS:
    about 1.4 for a sine, near 0 where the note has no such fundamental, as when a period found in
    the sound spans several of its cycles); with the components (unscaled sums) of the fundamental
    and of its octave on the same window, the octave's only where its cycle spans four frames or
    more. Nothing when the window does not lie in [lo, hi) of x. */
struct FundamentalPhase
{
    /// The fundamental and its octave. A breath or a room's rumble just below a low note's
    /// fundamental turns its phase by a degree or two (a few cents of a loop of two cycles); the
    /// octave, clear of it, counts the same cycles twice over. Higher partials of a struck string
    /// run sharp of whole multiples of its fundamental by the square of their number, and would
    /// pull the count sharp.
    static constexpr int kCycleHarmonics = 2;

    double radians = 0.0;
    double strength = 0.0;
    /// harmonic h + 1's component (h = 0 is the fundamental's); `harmonics` of them were measured
    std::array<std::complex<double>, kCycleHarmonics> components {};
    /// std::abs of each component, taken once: every count of cycles to or from this frame weighs by it
    std::array<double, kCycleHarmonics> magnitudes {};
    int harmonics = 0;
};
std::optional<FundamentalPhase> fundamentalPhaseAt (const float* x, int lo, int hi, int at, double period);
/** fundamentalPhaseAt at `count` frames, the first at `first` and each `step` after the one
    before, into phases[0 .. count), each the same to the bit as a lone reading. */
void fundamentalPhasesAt (const float* x, int lo, int hi, int first, int step, int count, double period,
                          std::optional<FundamentalPhase>* phases);


/** The largest difference of a hard seam's four frames around the jump, as played (x[end - 2],
    x[end - 1], x[start], x[start + 1]), from the audio they replace (x[start - 2], x[start - 1]
    and x[end], x[end + 1]) on one channel of n frames; frames outside it are not compared. */
float hardSeamMismatch (const float* x, int n, int start, int end) noexcept;

/** The difference from its own continuation a hard seam may make on one channel: what the note
    differs by from one cycle to the next (cycleVariationOf's sampleSpread) over the 8192 frames
    before the loop end and after the loop start, and at least 0.0005 (-66 dBFS), which no one hears. */
float seamMismatchTolerance (const float* x, int n, LoopSpan loop, std::optional<float> period);

/** LoopJudge::joinsCleanly without a judge: nothing of the sound but the loop, the level window
    before it and the stretches beside the seam is read; `period` (when it counts) lines the
    variation's stretches up with the cycles. */
bool hardSeamJoinsCleanly (const juce::AudioBuffer<float>& audio, LoopSpan loop, std::optional<float> period = std::nullopt);

/** How far past joining a hard seam plays on one channel of n frames (a mono mix): the largest of
    its jump over twice the loop body's 99.5th-percentile step, its level step across the jump over
    what the note's own variation covers (at least 1 dB) and its difference from its continuation
    (hardSeamMismatch) over seamMismatchTolerance. At most 1 when it joins; the largest float for a
    loop that does not lie in the channel. */
float hardSeamPlayedExcess (const float* x, int n, LoopSpan loop, std::optional<float> period);

/** The period of the sample's root note (none without one). */
std::optional<float> rootPeriodOf (const SampleModel& sample);

/** The latest exclusive loop end of a sample: where its steady part ends. */
int sustainEndOf (const SampleModel& sample);

/** The earliest loop start of a sample: after its attack (the loop region's start). */
int attackEndOf (const SampleModel& sample);

/** A crossfade (X-ray's, or Helix's blend) reads the stretch before the loop start. A loop that
    starts so soon after the attack that the crossfade it asks for would reach into the attack
    gets a shorter one (the render has no room, or the attack dips the mix). Instead the whole loop
    moves later by whole periods, its length and the phase of its seam kept, until the crossfade's
    lead-in starts after the attack: returned when its start stays at most `startHi`, its end at
    most `endHi` and the end of the steady part, and it plays no worse than the loop does now.
    Otherwise, and for Flux samples and loops set by hand, the loop as it is. */
LoopSpan loopKeepingCrossfadeLength (const SampleModel& sample, int startHi, int endHi);

/** Keeps the sample's current loop only when the judge accepts it against `before`; otherwise the
    loop goes back to `before`. Then a loop that still crosses the sustain end is fitted before it
    and keeps the note's pitch (finalLoopPlacement without moving for the join, which the path's
    own last step does). A loop set by hand is left alone. Returns whether the loop changed from
    what the step left. */
bool keepLoopWhenNotWorse (SampleModel& sample, LoopSpan before);

/** The X-ray crossfade of a loop: a length at most `requested` and a curve ("linear" or "equal")
    whose render keeps the 20 ms level within 0.9 dB of both crossfaded sides, or within what the
    note dips by itself around the loop (cycleVariationOf) where that is more. Where the cycle
    that then plays before the jump differs in shape from the one after it by more than the
    note's own cycles do (CycleSeam, cycles of the root note), the crossfade grows, a quarter at
    a time up to a third of the loop (longestXrayCrossfade) or the room before its start, to the
    shortest length whose render still holds the level and joins by the cycle's shape; where
    none joins, to the one whose shape jumps least, when that is less than the shorter one's. */
std::pair<int, juce::String> chooseXrayCrossfade (const juce::AudioBuffer<float>& audio, double sampleRate, int rootNote,
                                                  int loopStart, int loopEnd, int requested);

/** Empties this thread's memory of recent crossfade choices (a choice compares the stretch it
    renders before it uses one, so this only matters to a measurement of the first choice). */
void forgetRememberedCrossfades();

/** Empties this thread's memory of recent pitch placements (a placement compares the frames it
    reads before it uses one, so this only matters to a measurement of the first placement). */
void forgetKeptPitches() noexcept;

/** Applies chooseXrayCrossfade to an X-ray sample (neither Flux nor Helix, nor pending Helix). */
void chooseXrayCrossfadeFor (SampleModel& sample);

/** Keeps an X-ray sample's crossfade (length and curve, e.g. one the user chose) while its render
    holds the level; otherwise chooses one that does. */
void keepXrayCrossfadeLevel (SampleModel& sample);

/** A crossfade carried to an X-ray sample from another (Apply to all's reference) is as long in
    frames as it was there: on a note whose cycle drifts over a long loop (two voices that beat),
    a crossfade much shorter than the one the sample's own search chose leaves the cycle before
    the jump mostly the loop end's, whose shape has moved away from the start's. The carried
    crossfade stays while its render joins by the cycle's shape (cycleSeamOf of the rendered
    loop) or the sample's own, `ownLength` frames with `ownCurve`, joins no better; otherwise the
    sample's own comes back. Nothing changes where the carried crossfade is the longer, or
    without a root note. */
void keepXrayCrossfadeJoining (SampleModel& sample, int ownLength, const juce::String& ownCurve);
} // namespace corvanta
