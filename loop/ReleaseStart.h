#pragma once

// Where a note's release begins: the first step of finding where a loop may lie. The release is
// found on the whole sound, from its chunk levels (LevelChunks), before the steady part is looked
// for in what comes before it (SteadyPart). See SteadyPart.h for what a release is taken to be.
//
// Internal to the loop engine's analysis. Pure; any thread (the beat's fit bases are shared, under
// a lock of their own).

#include "loop/LevelChunks.h"

namespace corvanta::levels
{
constexpr double kReleaseWindowSeconds = 0.03;  // the level a release is fitted on
constexpr double kReleaseRoughWindowSeconds = 0.15; // and is first looked for on
constexpr double kReleaseMinDbPerSecond = 2.5;  // a release falls at least this fast
constexpr double kReleaseSteeperDbPerSecond = 1.5; // and this much faster than the held part
constexpr double kReleaseMinFallDb = 1.5;       // and by at least this much
constexpr double kHeldEndMinDbPerSecond = 1.5;  // a held level that leaves its top for good falls at least this fast
constexpr double kSlowFallWindowSeconds = 0.2;  // a slow fall is read again on the level over this
constexpr double kSlowFallSeconds = 1.0;        // and over this long
constexpr double kReleaseFitRangeDb = 30.0;     // fitted down to this far below the loudest level
constexpr double kWholeCyclesSeconds = 0.1;     // the widest window a level over whole cycles is looked for in
constexpr double kHoldReachDb = 0.5;            // that level holds within this back to the attack's end
constexpr double kReachConfidence = 2.0;        // residual variances the knee on that hold may cost
constexpr double kHoldReachJitters = 3.0;       // or within this many times its own jitter, on a short hold
constexpr double kReleaseHeldSeconds = 0.3;     // the held part the knee is refitted on
constexpr double kHeldRiseDbPerSecond = 3.0;    // a held level may rise this fast (a slow beat lifts it)
constexpr double kHeldRiseMinDbPerSecond = 0.5; // and rises, under a release, at least this fast
constexpr double kHeldRiseSeconds = 0.15;       // both measured over at least this long
constexpr double kSteadyRiseChange = 0.25;      // its halves (and the release's) change at rates this close (of the faster)
constexpr double kReleaseAheadDb = 12.0;        // the release the knee is refitted on
constexpr double kKneeConfidence = 6.0;         // residual variances a knee may cost and still count
constexpr double kKneeErrorsHeldBack = 2.5;     // a held part ends this many standard errors of an uncertain knee before it
constexpr double kShortHoldLoopSeconds = 0.1;   // as far as leaves this much of the hold after the attack
constexpr double kKneeBatchSeconds = 0.2;       // the stretches the residual noise is measured over
constexpr double kFallenFarDb = 6.0;            // a level that left its top falls this far for good
constexpr double kFallenFarSeconds = 1.5;       // within this long, where the note was released
constexpr double kBeatLevelSeconds = 0.02;      // the level a slow beat's period is read on
constexpr double kBeatSlowestSeconds = 4.0;     // the slowest beat whose whole beats a hold is judged over
constexpr double kBeatHeldWithinDb = 0.3;       // a beating level holds where its mean over whole beats stays within this
constexpr double kBeatMinSwingDb = 2.0;         // a beat that hides a knee in its trough swings the level this far
constexpr double kBeatKneeHeldDb = 0.5;         // a knee in a beat's trough: the whole beat after it is this loud, and peaks this high
constexpr int kBeatTroughTries = 4;             // knees looked past, one beat trough after another

/** Where a release begins under a beating level (see findBeatingRelease). */
struct BeatingRelease
{
    int earliest = -1; ///< the earliest knee the fit cannot tell from the best one; -1: none
    int best = -1;     ///< the knee that fits best
};

/** The chunk where a release begins under a beating level, or none: only where a beat is there
    (the fit with it explains the level kBeatGain times better than two lines alone, and the
    two lines miss it by kBeatMinSpreadDb), the slope changes at the knee by at least
    kReleaseMinDbPerSecond downwards, and the level falls after it. The answer is the earliest
    knee the fit cannot tell from the best one, as in findReleaseKnee. */
BeatingRelease findBeatingRelease (WindowLevels& levels, int from, int hop, double sampleRate);

/** Where the release begins, in chunks of the sound. */
struct ReleaseFound
{
    int chunk = -1;  ///< the knee: the release begins in the chunk before it (-1: no release)
    int scatter = 0; ///< chunks the knee may lie after where the release really begins (releaseKneeScatter)
    int beatKnee = -1; ///< the earliest knee the fit with a beat in it places (findBeatingRelease), -1: none
};

/** The release of a sound whose attack ends at chunk `attack`: the knee of its level found on the
    level alone (findReleaseChunk) or with a beat in it (findBeatingRelease), whichever begins it
    first where the beat does not explain the earlier one, and how far before it a steady part
    must end where the level jitters too much to place it to the chunk. */
ReleaseFound findReleaseStart (WindowLevels& levels, const PowerPrefix& prefix, int attack, int hop, double sampleRate);

/** The release as findReleaseStart finds it, except where its knee lay in a trough of a slow
    beat: the level up to it swings by kBeatMinSwingDb and holds over whole beats
    (holdsOverWholeBeats), and the whole beat after it is within kBeatKneeHeldDb as loud as the
    one before it and rises as high, so the note still held there. The release is then looked
    for after that knee, and taken where the level up to the new knee still holds over whole
    beats. A beat of a few tenths of a hertz falls after its top as fast as a slow release does;
    a knee fitted there would leave a loop no room for a whole beat. The look past a trough goes
    no further than the knee the fit with the beat in it places on the sound after the attack:
    a fast release that begins as the beat turns up is hidden by its rise until the next crest. */
ReleaseFound findReleasePastBeatTroughs (WindowLevels& levels, const PowerPrefix& prefix, int attack, int hop, double sampleRate);

/** The chunk where a release under a beat begins, where a knee at chunk `knee` was found: a
    beat returns, a release does not. The level up to the knee swings by kBeatMinSwingDb with a
    beat whose period it holds twice, and from some chunk on (up to a beat after the knee) it
    stays more than kReleaseMinFallDb below the level a beat earlier; the release began where the
    level last stood as high as it did a beat before, where the note still held over whole beats
    (at least one and a half beats after the attack). A fast release that begins in a beat's trough is hidden by the beat's rise, and the
    knee on the total level lies past the crest it cut short. -1: none. */
int releaseOneBeatBack (const PowerPrefix& prefix, int attack, int knee, int hop, double sampleRate);

/** The chunk by which a held level has ended, or -1 where the level shows none: after the
    attack's end (chunk `attack`) the level stays about its loudest, then falls below it by
    kReleaseMinFallDb for good and falls on there at least kHeldEndMinDbPerSecond. The answer
    lies back from that point by as long as the fall takes at that rate (where the level left its
    loudest), where the level before it held or fell kReleaseSteeperDbPerSecond slower (a struck
    note, whose fall slows, has none) and stayed within `heldWithinDb` of its top (a level that
    swings further may be a beat's, whose fall is no release). A bound for a sound whose knee the
    fits found nowhere, or after a flat stretch further down: that stretch lies in the release.
    A release slower than the knee fits look for (2 dB/s) is read on the level over
    kSlowFallWindowSeconds, falling at one rate from there to the sound's end over at least
    kSlowFallSeconds, and only where the part found (ending at chunk `partEnd`) runs past the point
    from which the level stays below its top. */
int findHeldLevelEnd (const PowerPrefix& prefix, int count, int attack, int hop, double sampleRate, double heldWithinDb,
                      int partEnd);

/** Where a held level left its top, when the sound then falls far for good: the level never again
    comes within kReleaseMinFallDb of its top after chunk `fell`, and the highest level still to
    come lies kFallenFarDb below the top within kFallenFarSeconds of it. A beat that swings the
    level faster than the release falls (two voices a few cents apart) can hide the release's knee
    under its own swing, or bend it into a knee far down the release; the release then began no
    later than where the level last stood near its top, less the time the fall from there takes at
    the rate the highest level to come falls, and where a beat lifted the level into its top
    (which may then come after the release began), no later than where it last stood below the top
    by that fall. A swell (a rise of more than kFallenFarDb into the top) has none, nor has a level
    that comes back to its top or ends near it. */
struct LevelLeftTop
{
    int left = -1;          ///< the chunk by which the held level has ended, -1: none
    int fell = -1;          ///< the first chunk from which the level stays below its top for good
    int lastCrest = -1;     ///< the crest the level last fell from before it stayed below its top
    bool crest = false;     ///< the top is a beat's crest: the level between the attack and it swings by kBeatMinSwingDb
    double reboundDb = 0.0; ///< how far the level (over 0.2 s) rose again after falling on, before chunk `until`
};
LevelLeftTop findWhereLevelLeftItsTop (const PowerPrefix& prefix, int count, int attack, int hop, double sampleRate, int until);

/** Empties the fit bases findBeatingRelease keeps for the notes after the first. */
void forgetBeatFits();
} // namespace corvanta::levels
