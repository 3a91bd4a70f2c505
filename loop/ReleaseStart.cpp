#include "loop/ReleaseStart.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvanta::levels
{
namespace
{
/** Whether level[from..to] rises (`sign` 1) or falls (-1) at a steady rate: its two halves
    change at rates within kSteadyRiseChange of each other. The top of a swell does neither: its
    rise slows into the top, and the level turns there slowly. */
bool changesSteadily (const std::vector<double>& level, int from, int to, double sign)
{
    const int mid = (from + to) / 2;
    if (mid - from < 3 || to - mid < 3)
        return false;
    const double first = sign * slopeOf (level, from, mid), second = sign * slopeOf (level, mid, to);
    return first > 0.0 && second > 0.0 && std::abs (first - second) <= kSteadyRiseChange * std::max (first, second);
}

/** The chunk where a release begins among chunks [from, until] of a sound of `count` chunks, or -1
    when there is none: where the level, after holding (or falling slowly), begins to fall at
    least kReleaseMinDbPerSecond, kReleaseSteeperDbPerSecond faster than before, and keeps
    falling. The release of a recorded note falls at a steady rate in dB (an exponential decay),
    so its level after the knee is a straight line; the knee is where that line meets the held
    level. It is looked for roughly on a level smoothed over 150 ms, then on the 30 ms level around
    that, and the answer is the earliest knee the fit cannot tell from the best one: a loop that
    ends by it ends before the release, however slowly the release falls. `candidate` is set to
    the rough knee (-1: none); with `risingHoldOnly` only a release under a rising hold counts,
    or, where the level shows none, the release after a short hold placed on the whole sound. */
int findReleaseKnee (WindowLevels& levels, int from, int until, int hop, double sampleRate, bool risingHoldOnly,
                     int& candidate)
{
    const int count = levels.chunks();
    candidate = -1;
    const double perSecond = sampleRate / hop; // chunks per second
    const int half = std::max (1, roundSat (0.5 * kReleaseWindowSeconds * perSecond));
    const int roughHalf = std::max (half, roundSat (0.5 * kReleaseRoughWindowSeconds * perSecond));
    const int lastWhole = std::min (until, count - 1 - half); // the last chunk whose window lies wholly in the sound
    const int soundWhole = count - 1 - half;
    const int minBefore = std::max (3, roundSat (0.02 * perSecond)), minAfter = std::max (4, roundSat (0.03 * perSecond));
    from = std::max (from, half);
    if (lastWhole - from < minBefore + minAfter)
        return -1;

    // The knee is looked for up to `until` only; a release under a rising hold is confirmed on the
    // whole sound after it.
    const auto level = levelsOver (levels, from, soundWhole, half);
    const double top = *std::max_element (level.begin() + from, level.begin() + lastWhole + 1);
    // The release is fitted down to 30 dB below the note's loudest level: below that lies the
    // recording's noise, not the note.
    int to = lastWhole, soundTo = soundWhole;
    while (to > from && level[(size_t) to] < top - kReleaseFitRangeDb)
        --to;
    while (soundTo > to && level[(size_t) soundTo] < top - kReleaseFitRangeDb)
        --soundTo;
    if (to - from < minBefore + minAfter)
        return -1;

    struct Best
    {
        int knee = -1;
        KneeFit::Line line;
    };
    auto bestKnee = [&] (const KneeFit& fit, int lo, int hi, bool flatBefore) {
        Best best;
        for (int j = lo + minBefore; j <= hi - minAfter; ++j)
            if (const auto line = fit.at (j, flatBefore); line.residual < best.line.residual)
                best = { j, line };
        return best;
    };
    const int back = std::max (roundSat (kReleaseHeldSeconds * perSecond), 2 * minBefore);
    // The level comes back only where the level over a tremolo or a breath comes back too: a
    // player's level jitters from cycle to cycle, and a low note's cycles ripple the 30 ms level,
    // by as much as a slow release has fallen in its first few hundred milliseconds.
    auto keepsFallingAfter = [&] (const Best& knee, int last) {
        const double back = knee.line.level - 0.5 * kReleaseMinFallDb;
        for (int k = knee.knee + 1; k <= last; ++k)
            if (knee.line.after * (double) (k - knee.knee) <= -kReleaseMinFallDb && level[(size_t) k] > back
                && levels.at (k, roughHalf) > back)
                return false;
        return true;
    };
    // Neighbouring residuals of a real note are not independent (a tremolo, a breath, the level
    // window itself), so the noise a fit is judged by is the variance of the residuals' means
    // over stretches of kKneeBatchSeconds (a tremolo cancels over them, a slow wander does not),
    // scaled back to one chunk.
    const int batch = std::max (2, roundSat (kKneeBatchSeconds * perSecond));
    auto noiseOn = [&] (const std::vector<double>& on, const Best& fit, int first, int last, int lines) {
        const double spread = std::sqrt (fit.line.residual / std::max (1, last - first + 1 - 4));
        double batchSquares = 0.0;
        int batches = 0;
        for (int b0 = first; b0 + batch - 1 <= last; b0 += batch, ++batches)
        {
            double sum = 0.0;
            for (int k = b0; k < b0 + batch; ++k)
                sum += on[(size_t) k] - KneeFit::predicted (fit.line, fit.knee, k);
            batchSquares += (sum / batch) * (sum / batch);
        }
        // The fitted lines take out part of the batches' own spread (two lines fitted on five
        // batches leave little in their means): that part is given back, as a variance's degrees
        // of freedom are, where the knee is placed.
        const double batchVariance = batches >= 3 ? batch * batchSquares / batches : 0.0;
        const double freedom = lines > 0 && batches > lines ? (double) batches / (batches - lines) : 1.0;
        return std::max (spread * spread, batchVariance * freedom);
    };
    auto noiseOf = [&] (const Best& fit, int first, int last, int lines) { return noiseOn (level, fit, first, last, lines); };

    auto straightResidualOver = [] (const std::vector<double>& on, int first, int last) {
        const double slope = slopeOf (on, first, last), mid = 0.5 * (first + last), n = last - first + 1;
        double mean = 0.0, squares = 0.0;
        for (int k = first; k <= last; ++k)
            mean += on[(size_t) k] / n;
        for (int k = first; k <= last; ++k)
        {
            const double r = on[(size_t) k] - mean - slope * (k - mid);
            squares += r * r;
        }
        return squares;
    };
    // A low note's cycles, cut by the 30 ms window, ripple its level by nearly a dB (E1: a window
    // of 1.4 cycles), as much as a tenth of a second of hold before a slow release differs from
    // one straight line. Over whole cycles the level does not ripple: of the windows up to
    // kWholeCyclesSeconds, the one whose level is smoothest (its second differences, against
    // what the window's width alone smooths) holds whole cycles, and hold plus release is
    // judged against one straight line on that level.
    std::vector<double> wholeCycles;
    int wholeHalf = 0;
    auto wholeCycleLevel = [&]() -> const std::vector<double>& {
        if (! wholeCycles.empty())
            return wholeCycles;
        const int widest = std::max (1, roundSat (0.5 * kWholeCyclesSeconds * perSecond));
        double smoothest = 1.0e300;
        int smoothestHalf = 0;
        for (int h = 1; h <= widest; ++h)
        {
            // The sum only grows (and so does its product with the width): a window is left as
            // soon as it is no smoother than the smoothest so far, without the rest of its levels.
            const double width = 2.0 * h + 1.0;
            double rough2 = 0.0;
            bool smoother = true;
            for (int k = from + 1; k < to && smoother; ++k)
            {
                const double d2 = levels.at (k + 1, h) - 2.0 * levels.at (k, h) + levels.at (k - 1, h);
                rough2 += d2 * d2;
                smoother = rough2 * width * width < smoothest;
            }
            if (smoother && rough2 * width * width < smoothest)
            {
                smoothest = rough2 * width * width;
                smoothestHalf = h;
            }
        }
        if (smoothestHalf > 0)
        {
            wholeCycles = levelsOver (levels, from, soundWhole, smoothestHalf);
            wholeHalf = smoothestHalf;
        }
        return wholeCycles;
    };
    // The earliest knee that fits about as well, within the noise.
    auto walkBackOn = [&] (const KneeFit& kneeFit, const Best& fit, int first, bool flatBefore, double tolerance) {
        int knee = fit.knee;
        while (knee - 1 >= first + minBefore && kneeFit.at (knee - 1, flatBefore).residual <= tolerance)
            --knee;
        return knee;
    };
    // The hold over whole cycles, taken back from chunk `first` for as long as that level stays
    // within `within` dB of `held`: to where the attack really ends. `reaching` (the whole-cycle
    // level) is filled back to there, and that chunk returned.
    auto reachHoldBack = [&] (double held, double within, int first, std::vector<double>& reaching) {
        int start = first;
        for (; start - 1 >= wholeHalf; --start)
        {
            const double earlier = levels.at (start - 1, wholeHalf);
            if (std::abs (earlier - held) > within)
                break;
            reaching[(size_t) start - 1] = earlier;
        }
        return start;
    };
    // A short hold whose level jitters from cycle to cycle leaves too little hold in any
    // neighbourhood of the knee to tell it from one straight line, and the knee of the whole
    // sound's rough level may lie far into the release. Its release is then placed on the whole
    // sound: a held level from where the attack really ends (the level over whole cycles stays
    // within kHoldReachDb, or kHoldReachJitters times its own jitter about the fit, of the held
    // level) and one line through the release, down to 30 dB below the loudest level. The
    // release's seconds of fall fix that line, and it meets the held level at the knee. It counts
    // where it falls fast enough and far enough, never comes back, and hold and release explain
    // the level better than one straight line does by more than two of the fit's residual
    // variances (a note that decays throughout is one line). The hold must also last past the
    // end of the attack skip and past the start of the reached hold by more than the shortest
    // stretch a line is fitted on: a note that fades from its attack on fits a held level
    // only over the top of its attack. With `overBatches`, the price of the knee is the fit's
    // noise over stretches of kKneeBatchSeconds instead (a slow wander counts in full there).
    // -1: no such release.
    auto kneeAfterShortHold = [&] (bool overBatches) -> int {
        const int lastKnee = std::min (until, soundTo - minAfter);
        if (lastKnee < from + minBefore)
            return -1;
        const auto& even = wholeCycleLevel();
        auto heldThenFalling = [&] (const KneeFit& fit, int first) {
            Best found;
            for (int k = first + minBefore; k <= lastKnee; ++k)
                if (const auto line = fit.at (k, true); line.residual < found.line.residual)
                    found = { k, line };
            return found;
        };
        const auto fromSkip = heldThenFalling (KneeFit (even, from, soundTo), from);
        if (fromSkip.knee < 0)
            return -1;
        const double jitter = std::sqrt (fromSkip.line.residual / std::max (1, soundTo - from + 1 - 3));
        auto reaching = even;
        const int start = reachHoldBack (fromSkip.line.level, std::max (kHoldReachDb, kHoldReachJitters * jitter), from, reaching);
        const KneeFit fit (reaching, start, soundTo);
        const auto held = heldThenFalling (fit, start);
        if (held.knee < from + 2 * minBefore || held.knee <= start + minBefore || held.knee > from + back)
            return -1;
        const double variance = held.line.residual / std::max (1, soundTo - start + 1 - 3);
        const bool falls = held.line.after * perSecond <= -kReleaseMinDbPerSecond
                           && -held.line.after * (double) (soundTo - held.knee) >= std::max (kReleaseMinFallDb, 4.0 * std::sqrt (variance));
        const double price = overBatches ? noiseOn (reaching, held, start, soundTo, 2) : variance;
        return falls && straightResidualOver (reaching, start, soundTo) > held.line.residual + 2.0 * price
                       && keepsFallingAfter (held, soundTo)
                   ? held.knee
                   : -1;
    };
    // Roughly, on a level smoothed over a tremolo or a breath, over the whole sound.
    const auto smooth = levelsOver (levels, from, to, roughHalf);
    const auto rough = bestKnee (KneeFit (smooth, from, to), from, to, false);
    if (rough.knee < 0 || rough.line.after >= 0.0)
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;
    candidate = rough.knee;

    // The knee again on its own neighbourhood: the held part only as far back as it keeps one
    // slope (a long note may swell or settle earlier), the release only over its first 12 dB (a
    // release may slow down or speed up further on).
    const int ahead = std::max (roundSat (std::min (2.0, kReleaseAheadDb / (-rough.line.after * perSecond)) * perSecond), 2 * minAfter);
    const int lo = std::max (from, rough.knee - back), hi = std::min (to, rough.knee + ahead);
    if (hi - lo < minBefore + minAfter)
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;
    const KneeFit local (level, lo, hi);
    const auto best = bestKnee (local, lo, hi, false);
    if (best.knee < 0)
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;

    // Is it a release? It falls fast enough, faster than the level before it, by more than the
    // fit's own noise, and the level never comes back.
    const auto& line = best.line;
    const double afterDbPerSecond = line.after * perSecond, beforeDbPerSecond = line.before * perSecond;
    const int points = hi - lo + 1;
    const double sigma = std::sqrt (line.residual / std::max (1, points - 4));
    const double fall = -line.after * (double) (hi - best.knee);
    const bool fallsBelowHold = afterDbPerSecond <= -kReleaseMinDbPerSecond && afterDbPerSecond <= beforeDbPerSecond - kReleaseSteeperDbPerSecond
                                && fall >= std::max (kReleaseMinFallDb, 4.0 * sigma);
    auto keepsFalling = [&] (int last) { return keepsFallingAfter (best, last); };

    // A short hold whose level jitters from cycle to cycle (a player who cannot hold it) fits a
    // slope of its own that the jitter alone gives it, and can tilt it as steeply as a slow
    // release falls. Where the level falls after the knee and a held level fits as well before
    // it, the release is judged against that held level; but only where the hold and the fall
    // explain the level better than one straight line does by more than two of the fit's
    // residual variances, the price of the knee (a note that decays throughout fits the line).
    const auto flat = bestKnee (local, lo, hi, true);
    const double flatAfter = flat.line.after * perSecond;
    const double noise = kKneeConfidence * noiseOf (best, lo, hi, 0);
    auto holdBeatsStraightLine = [&] (int first, int last) {
        const auto& even = wholeCycleLevel();
        const auto held = bestKnee (KneeFit (even, first, last), first, last, true);
        if (held.knee < 0)
            return false;
        const double variance = held.line.residual / std::max (1, last - first + 1 - 3);
        return straightResidualOver (even, first, last) > held.line.residual + 2.0 * variance;
    };
    // The level must fall after that knee by itself too. The best knee of two free lines is no
    // judge of that on a long hold whose level jitters by a dB (a low note played unsteadily):
    // with only the last of the hold in the fit, the jitter can pull that knee anywhere into the
    // release, where what follows it is flat. Two free lines at the held level's own knee say it
    // there, where they find no rise before it (a level that rises and then falls is a beat's
    // crest or a swell's top, judged against its rise below) beyond what the level's jitter gives
    // the slope of a hold that short (a tenth of a second of it tilts by a few dB/s).
    // The error of a line's slope (dB/s) fitted to `points` levels that jitter by sigma.
    auto jitterSlopeOver = [&] (double points) {
        return sigma * std::sqrt (12.0 / std::max (1.0, points * (points * points - 1.0))) * perSecond;
    };
    auto fallsFromHoldAt = [&] (int knee) {
        const auto twoLines = local.at (knee, false);
        const double before = twoLines.before * perSecond, after = twoLines.after * perSecond;
        return before < kHeldRiseMinDbPerSecond + jitterSlopeOver (knee - lo + 1.0) && after <= -kReleaseMinDbPerSecond
               && after <= before - kReleaseSteeperDbPerSecond;
    };
    const bool fallsBelowFlatHold = flat.knee >= 0 && (afterDbPerSecond <= -kReleaseMinDbPerSecond || fallsFromHoldAt (flat.knee))
                                    && flatAfter <= -kReleaseMinDbPerSecond
                                    && flatAfter <= -kReleaseSteeperDbPerSecond
                                    && flat.line.residual <= line.residual + noise
                                    && holdBeatsStraightLine (lo, hi)
                                    && -flat.line.after * (double) (hi - flat.knee) >= std::max (kReleaseMinFallDb, 4.0 * sigma)
                                    && keepsFallingAfter (flat, to);
    // A held level that rises steadily (two voices a fraction of a cent apart beat over seconds,
    // lifting it by a dB or two a second) carries its rise on into the release, so the release
    // falls that much slower than it would alone: its fall is then taken against that rise. It is
    // measured on the sound after the knee, whole (a knee looked for before a later one has little
    // of its release in the fit), and it must turn there: the level rises steadily up to the knee
    // and falls steadily after it. The top of a swell does neither (its rise slows into the top,
    // its fall sets in slowly), and a decay after it is taken as a release only where it falls
    // fast enough by itself. Such a release has fallen far enough by the end of the sound, and
    // its level never comes back.
    const int steadyChunks = roundSat (kHeldRiseSeconds * perSecond);
    const int heldFrom = std::max (lo, best.knee - back), fallTo = std::min (soundTo, best.knee + back);
    const double fallDbPerSecond = fallTo - best.knee >= steadyChunks ? slopeOf (level, best.knee, fallTo) * perSecond : 0.0;
    // A note held only briefly has less than that between its attack and the knee: there the
    // whole hold is measured, and its rise may exceed the cap by the tilt the level's own noise
    // gives a stretch that short. Its halves are too short to compare their rates closely; it
    // must not ease into the knee (a swell's top does), though it may steepen.
    const int heldChunks = best.knee - heldFrom;
    const bool wholeShortHold = heldFrom == from && heldChunks < steadyChunks && heldChunks >= 2 * minBefore;
    const double riseSlack = wholeShortHold ? jitterSlopeOver (heldChunks + 1.0) : 0.0;
    auto risesIntoKnee = [&] {
        const int mid = (heldFrom + best.knee) / 2;
        const double first = slopeOf (level, heldFrom, mid), second = slopeOf (level, mid, best.knee);
        return first > 0.0 && second >= (1.0 - kSteadyRiseChange) * first;
    };
    const bool fallsAgainstRise = beforeDbPerSecond >= kHeldRiseMinDbPerSecond
                                  && beforeDbPerSecond <= kHeldRiseDbPerSecond + riseSlack
                                  && fallDbPerSecond < 0.0 && fallDbPerSecond - beforeDbPerSecond <= -kReleaseMinDbPerSecond
                                  && (heldChunks >= steadyChunks || wholeShortHold)
                                  && (changesSteadily (level, heldFrom, best.knee, 1.0) || (wholeShortHold && risesIntoKnee()))
                                  && changesSteadily (level, best.knee, fallTo, -1.0)
                                  && line.level - level[(size_t) soundTo] >= std::max (kReleaseMinFallDb, 4.0 * sigma)
                                  && keepsFalling (soundTo);
    if (risingHoldOnly ? ! fallsAgainstRise
                       : ! (fallsAgainstRise || (fallsBelowHold && keepsFalling (to)) || fallsBelowFlatHold))
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;

    // Such a walk found nothing on the 30 ms level that tells the hold from the release. Over
    // whole cycles the level does not ripple, and the hold shows from where the attack really
    // ends (the attack skip is long enough for the slowest attack, and leaves a tenth of a second
    // of a 0.2 s hold): the hold is taken back from the end of the skip as long as that level
    // stays within kHoldReachDb of the held level, and the knee of a held level and a release
    // fitted there is walked back by kReachConfidence residual variances. -1: no knee there.
    auto kneeFromHoldsStart = [&] (int first, int last) {
        const auto& even = wholeCycleLevel();
        const auto heldEven = bestKnee (KneeFit (even, first, last), first, last, true);
        if (heldEven.knee < 0)
            return -1;
        auto reaching = even;
        const int start = reachHoldBack (heldEven.line.level, kHoldReachDb, first, reaching);
        const KneeFit reachFit (reaching, start, last);
        const auto reachBest = bestKnee (reachFit, start, last, true);
        if (reachBest.knee < 0)
            return -1;
        return walkBackOn (reachFit, reachBest, start, true,
                           reachBest.line.residual + kReachConfidence * noiseOn (reaching, reachBest, start, last, 2));
    };
    auto earliestKneeOn = [&] (const KneeFit& kneeFit, int first, int last, bool flatBefore) {
        const auto fit = bestKnee (kneeFit, first, last, flatBefore);
        if (fit.knee < 0)
            return best.knee;
        const int lines = flatBefore ? 2 : 3;
        const double noiseVariance = noiseOf (fit, first, last, lines);
        auto walkBack = [&] (double confidence) {
            return walkBackOn (kneeFit, fit, first, flatBefore, fit.line.residual + confidence * noiseVariance);
        };
        const int knee = walkBack (kKneeConfidence);
        // A walk that runs all the way back to the end of the attack, on a release that two free
        // lines do not see by themselves (only against a held level), found nothing there that
        // tells the hold from the release: a slow release after a short hold whose level jitters
        // by a dB from cycle to cycle fits about as well from the hold's very start as from its
        // real knee, and the steady part would shrink into the attack. There the knee moves back
        // from the fit's only as far as one residual variance allows, or to where the level over
        // whole cycles, on the hold from the attack's end, puts it where that is later.
        if (! fallsBelowHold && knee == first + minBefore && first <= from && fit.knee > knee)
            return std::max (walkBack (1.0), kneeFromHoldsStart (first, last));
        return knee;
    };
    // The neighbourhood holds only kReleaseHeldSeconds of the hold before the rough knee. Where
    // the earliest knee it allows is its very first, what it shows of the hold is too short to
    // place the release: a low note held briefly by a player who cannot hold it jitters by a dB
    // from cycle to cycle, and the rough knee of its whole sound lands in a bend of the release.
    // The hold is then fitted level from the end of the attack, with the release the
    // neighbourhood holds, and its knee counts where hold and release explain the level better
    // than one straight line does (a note that decays throughout is one line).
    int heldFromAttack = -2; // -2: not fitted yet; -1: no knee there
    auto earliestKnee = [&] (bool flatBefore) {
        const int knee = earliestKneeOn (local, lo, hi, flatBefore);
        if (knee > lo + minBefore || lo <= from)
            return knee;
        if (heldFromAttack == -2)
        {
            const auto held = bestKnee (KneeFit (level, from, hi), from, hi, true);
            const bool counts = held.knee >= 0 && held.line.after * perSecond <= -kReleaseMinDbPerSecond
                                && holdBeatsStraightLine (from, hi);
            heldFromAttack = counts ? held.knee : -1;
        }
        return heldFromAttack >= 0 ? std::min (knee, heldFromAttack) : knee;
    };
    // A held part that falls a little is fitted by its own slope; held level instead, it puts the
    // knee earlier. Whichever is earlier; a rising hold is fitted by its own slope only (held
    // level, it would fit no knee near the release).
    int knee = -1;
    if (fallsAgainstRise && ! fallsBelowHold)
    {
        // Fitted on the release it was confirmed on (a knee looked for before a later one has
        // too little of it in the fit to place it).
        const int wholeTo = std::max (hi, fallTo);
        knee = std::min (until, earliestKneeOn (KneeFit (level, lo, wholeTo), lo, wholeTo, false));
    }
    else
    {
        knee = std::min (earliestKnee (false), earliestKnee (true));
    }
    // A knee placed in a neighbourhood that begins after the release of a short hold was found
    // on the release's own bends; the release placed on the whole sound comes first. Only where
    // hold and release beat one straight line by more than the noise over stretches of
    // kKneeBatchSeconds, though: a slow beat swings the level of a note held half a second by a
    // few dB, and a held level and a line fitted through its swings place a release where the
    // beat turns down. Where the earliest knee the neighbourhood allows is its very first, the
    // neighbourhood itself says the release may begin before it, and the plain residual variance
    // is the price: a low note held briefly whose level jitters by a dB from cycle to cycle
    // tells its hold from one line by about one cycle's jitter only, far under the noise over
    // those stretches, while a beat's swing under a release does not end the walk there (the
    // swing fits a knee of its own inside the neighbourhood).
    if (! risingHoldOnly && knee >= lo)
    {
        const bool walkedToNeighbourhoodsStart = lo > from && knee <= lo + minBefore;
        if (const int shortHold = kneeAfterShortHold (! walkedToNeighbourhoodsStart); shortHold >= 0 && shortHold < lo)
            return shortHold;
    }
    return knee;
}

/** How many chunks the knee of a release at chunk `knee` (after a hold from chunk `from`) may lie
    after where the release really begins: 0 where the knee's standard error is under a chunk (a
    steady note's knee is placed to the chunk), else kKneeErrorsHeldBack of those errors, in whole
    chunks. The knee is where a held level and a line through the release meet, so it moves by
    the error of both at the knee over the release's slope. A level that jitters from cycle to
    cycle (a player who cannot hold it) fixes a short hold's level only to a few tenths of a dB,
    which a slow release takes tens of milliseconds to fall: on a low note held 0.2 s whose cycles
    jitter by a dB and a half, the knee of a 4 dB/s release lands over two of its errors late. One
    error would leave the loop of one such note in six running into the release, where a loop
    that ends a little early costs nothing audible. The margin stops where it would leave less
    than kShortHoldLoopSeconds after the attack, for a loop of a few cycles; a hold shorter than
    that is held back by one error, at most a quarter of it. The jitter is measured on the second
    differences of three windows side by side, which are independent and in which a steady fall
    does not show: the jitter per chunk of the window width, up to about kWholeCyclesSeconds, that
    shows the least. A width that cuts cycles adds their ripple, and a wide one more of a
    tremolo's swing, while the jitter of cycles a window holds whole is the same per chunk at
    every width that holds them whole. */
int releaseKneeScatter (WindowLevels& levels, const PowerPrefix& prefix, int from, int knee, int hop, double sampleRate)
{
    const int count = levels.chunks();
    const double perSecond = sampleRate / hop;
    const int half = std::max (1, roundSat (0.5 * kReleaseWindowSeconds * perSecond));
    const int soundWhole = count - 1 - half;
    from = std::max (from, half);
    // The shortest holds keep all of themselves for a loop.
    if (knee - from < 4 || soundWhole - knee < 4)
        return 0;
    // Fitted, as the knee was, down to 30 dB below the loudest level.
    const auto level = levelsOver (levels, from, soundWhole, half);
    const double top = *std::max_element (level.begin() + from, level.begin() + soundWhole + 1);
    int soundTo = soundWhole;
    while (soundTo > knee + 4 && level[(size_t) soundTo] < top - kReleaseFitRangeDb)
        --soundTo;
    const auto line = KneeFit (level, from, soundTo).at (knee, true);
    if (! (line.after < 0.0))
        return 0;
    // The held level's mean over the hold, and the release line's end over the release.
    const double held = knee - from + 1, fall = soundTo - knee;
    const auto errorOf = [&] (double jitterPerChunk) { return std::sqrt (jitterPerChunk * (1.0 / held + 4.0 / fall)) / -line.after; };
    double jitter = -1.0; // dB squared, per chunk
    const int widest = 2 * std::max (1, roundSat (0.5 * kWholeCyclesSeconds * perSecond)) + 1;
    std::vector<double> over ((size_t) soundTo + 1);
    for (int width = 2; width <= widest; ++width)
    {
        // The level of the `width` chunks from each chunk on.
        for (int k = from; k + width - 1 <= soundTo; ++k)
            over[(size_t) k] = prefix.levelDb (k, k + width - 1);
        double squares = 0.0;
        int differences = 0;
        for (int k = from + width; k + 2 * width - 1 <= soundTo; ++k)
            if (k - width > knee || k + 2 * width - 1 < knee)
            {
                const double d2 = over[(size_t) (k + width)] - 2.0 * over[(size_t) k] + over[(size_t) (k - width)];
                squares += d2 * d2;
                ++differences;
            }
        // A second difference of three windows side by side jitters by six times one window's variance.
        if (differences > 0 && (jitter < 0.0 || squares / differences / 6.0 * width < jitter))
        {
            jitter = squares / differences / 6.0 * width;
            // The jitter kept only falls with more widths: once it puts the knee within a chunk,
            // a steady note (the rule) is done.
            if (! (errorOf (jitter) >= 1.0))
                return 0;
        }
    }
    if (jitter <= 0.0)
        return 0;
    const double error = errorOf (jitter);
    const int shortHold = std::min ((int) error, (knee - from) / 4);
    const int room = knee - from - roundSat (kShortHoldLoopSeconds * perSecond);
    return std::max (shortHold, std::min ((int) (kKneeErrorsHeldBack * error), room));
}

/** Where findReleaseChunk puts the release. */
struct ReleaseChunk
{
    int release = -1; ///< the first chunk of the release, -1: none
    int first = -1;   ///< the knee found on the whole sound, before any search in what comes before it
};

/** The first chunk of the release (see findReleaseKnee), or -1. A knee found is searched for
    again in what comes before it: a level that beats or wanders during a release can fit a
    knee better later on, and the release begins at the first. */
ReleaseChunk findReleaseChunk (WindowLevels& levels, int from, int hop, double sampleRate)
{
    ReleaseChunk found;
    int& release = found.release;
    bool risingHoldOnly = false;
    for (int until = levels.chunks() - 1, tries = 0; tries < 4; ++tries)
    {
        int candidate = -1;
        const int knee = findReleaseKnee (levels, from, until, hop, sampleRate, risingHoldOnly, candidate);
        if (knee < 0)
        {
            // A release under a slowly beating hold bends with the beat, and the best knee of the
            // whole sound may lie in that bend, too little of the release after it to count: the
            // release is then looked for once more before it, under a rising hold only.
            if (release >= 0 || risingHoldOnly || candidate < 0)
                break;
            risingHoldOnly = true;
            until = candidate;
            continue;
        }
        if (tries == 0)
            found.first = knee;
        release = knee;
        until = knee;
    }
    return found;
}

/** The 30 ms level of a sound's chunks after its attack (`from` to `last`, each window whole),
    the highest level still to come at each, the top, and the first chunk from which the level
    never again comes within kReleaseMinFallDb of it (`fell`, -1: none). `usable` is false for a
    sound too short to tell a hold from a release. */
struct LevelsAfterAttack
{
    double perSecond = 0.0;
    int half = 1, from = 0, last = 0, shortest = 4;
    std::vector<double> level, highestAfter;
    int topChunk = -1, fell = -1;
    double top = 0.0;
    bool usable = false;

    LevelsAfterAttack (const PowerPrefix& prefix, int count, int attack, int hop, double sampleRate,
                       double windowSeconds = kReleaseWindowSeconds)
        : perSecond (sampleRate / hop)
    {
        half = std::max (1, roundSat (0.5 * windowSeconds * perSecond));
        from = std::max (attack, half);
        last = count - 1 - half;
        shortest = std::max (4, roundSat (0.05 * perSecond));
        if (last - from < 3 * shortest)
            return;
        usable = true;
        level.assign ((size_t) count, 0.0);
        highestAfter.assign ((size_t) count, 0.0);
        for (int k = from; k <= last; ++k)
            level[(size_t) k] = prefix.levelDb (k - half, k + half);
        highestAfter[(size_t) last] = level[(size_t) last];
        for (int k = last - 1; k >= from; --k)
            highestAfter[(size_t) k] = std::max (level[(size_t) k], highestAfter[(size_t) k + 1]);
        const auto topAt = std::max_element (level.begin() + from, level.begin() + last + 1);
        top = *topAt;
        topChunk = (int) (topAt - level.begin());
        for (int k = topChunk; k <= last && fell < 0; ++k)
            if (highestAfter[(size_t) k] < top - kReleaseMinFallDb)
                fell = k;
    }
};
} // namespace

namespace
{
/** findHeldLevelEnd on one level: the fall measured over `fallSeconds` from where the level left
    its top for good; with `slowFall`, only a fall slower than kReleaseMinDbPerSecond at one rate
    through the stretch counts, and only where the part found (ending at chunk `partEnd`) runs
    past the point from which the level stays below its top. */
int heldLevelEndOn (const LevelsAfterAttack& levels, double fallSeconds, double heldWithinDb, bool slowFall, int partEnd)
{
    if (! levels.usable)
        return -1;
    const auto& level = levels.level;
    const double perSecond = levels.perSecond, top = levels.top;
    const int from = levels.from, last = levels.last, shortest = levels.shortest, fell = levels.fell;
    if (fell < 0 || fell - from < shortest || (slowFall && partEnd < fell))
        return -1;
    // A slow fall is read from there to the sound's end, over at least `fallSeconds`; another over
    // `fallSeconds` or as much as the sound has, at least the shortest stretch.
    const int wanted = roundSat (fallSeconds * perSecond);
    const int to = slowFall ? last : std::min (last, fell + wanted);
    if (to - fell < (slowFall ? wanted : shortest))
        return -1;
    // The fall goes on through both halves of the stretch it is measured on (a step down, after
    // which the level holds again, is no release).
    const int mid = (fell + to) / 2;
    const double after = slopeOf (level, fell, to) * perSecond;
    const double firstHalf = slopeOf (level, fell, mid) * perSecond, secondHalf = slopeOf (level, mid, to) * perSecond;
    if (after > -kHeldEndMinDbPerSecond || firstHalf > -0.5 * kHeldEndMinDbPerSecond || secondHalf > -0.5 * kHeldEndMinDbPerSecond)
        return -1;
    // A slow release read over a long stretch falls at one rate through it (a beat's swing bends
    // it), and is no faster than the knee fits look for: a faster one is theirs.
    if (slowFall
        && (after < -kReleaseMinDbPerSecond || std::abs (firstHalf - secondHalf) > kSteadyRiseChange * std::max (-firstHalf, -secondHalf)))
        return -1;
    const int left = std::max (from, fell - (int) std::ceil (kReleaseMinFallDb / -after * perSecond));
    // Before it the level held (it rose no faster than a held level may: the top of a swell is
    // no release), or fell that much slower: what falls as fast from the attack on decays
    // throughout.
    if (left - from < shortest / 2)
        return -1;
    const double before = slopeOf (level, from, left) * perSecond;
    if (before > kHeldRiseDbPerSecond || after > before - kReleaseSteeperDbPerSecond)
        return -1;
    if (*std::min_element (level.begin() + from, level.begin() + left + 1) < top - heldWithinDb)
        return -1;
    return left;
}
} // namespace

int findHeldLevelEnd (const PowerPrefix& prefix, int count, int attack, int hop, double sampleRate, double heldWithinDb, int partEnd)
{
    const int held = heldLevelEndOn (LevelsAfterAttack (prefix, count, attack, hop, sampleRate), kReleaseHeldSeconds, heldWithinDb,
                                     false, partEnd);
    if (held >= 0)
        return held;
    // A slow release (2 dB/s) falls by a few tenths of a dB over kReleaseHeldSeconds, as far as a
    // low note's 30 ms level ripples from cycle to cycle, and its top is then that ripple's: the
    // fall is read again on the level over kSlowFallWindowSeconds, where the ripple averages out,
    // from there to the sound's end. Only for a part that runs past where the level stayed below
    // its top for good: one that ends before it is no flat stretch down such a release.
    return heldLevelEndOn (LevelsAfterAttack (prefix, count, attack, hop, sampleRate, kSlowFallWindowSeconds), kSlowFallSeconds,
                           heldWithinDb, true, partEnd);
}

LevelLeftTop findWhereLevelLeftItsTop (const PowerPrefix& prefix, int count, int attack, int hop, double sampleRate, int until)
{
    const LevelsAfterAttack levels (prefix, count, attack, hop, sampleRate);
    if (! levels.usable)
        return {};
    const auto& level = levels.level;
    const auto& highestAfter = levels.highestAfter;
    const double perSecond = levels.perSecond, top = levels.top;
    const int half = levels.half, from = levels.from, last = levels.last, topChunk = levels.topChunk;
    // A level that rose into its top fast and far is a swell's, whose top is no release; a beat
    // lifts a held level by a few dB only.
    // The rise is taken over kHeldRiseSeconds at least, and counts from kReleaseMinFallDb on: a
    // tremolo's swing is neither.
    const bool longRise = topChunk - from >= roundSat (kHeldRiseSeconds * perSecond);
    const double rise = longRise ? slopeOf (level, from, topChunk) * perSecond : 0.0;
    const double risen = top - level[(size_t) from];
    if (rise > kHeldRiseDbPerSecond && risen > kFallenFarDb)
        return {};
    LevelLeftTop found;
    found.fell = levels.fell;
    if (found.fell < 0)
        return {};
    // The top is a beat's crest where the level swung below it by a beat's swing on the way up;
    // the crest the level last fell from lies back from where it left the top for good, up the
    // slope it fell down.
    found.crest = *std::min_element (level.begin() + from, level.begin() + topChunk + 1) <= top - kBeatMinSwingDb;
    found.lastCrest = std::max (from, found.fell - 1);
    while (found.lastCrest > from && level[(size_t) found.lastCrest - 1] >= level[(size_t) found.lastCrest])
        --found.lastCrest;
    // Far down soon after, for good: a release. The rate the highest level still to come falls
    // at on the way is the release's at the least (a beat's peaks ride on it), so the release began
    // no later than the fall from the top takes at that rate before the level left it.
    const int within = std::min (last, found.fell + roundSat (kFallenFarSeconds * perSecond));
    int far = -1;
    for (int k = found.fell; k <= within && far < 0; ++k)
        if (highestAfter[(size_t) k] <= top - kFallenFarDb)
            far = k;
    if (far < 0)
        return {};
    const double rate = (highestAfter[(size_t) found.fell] - highestAfter[(size_t) far]) / std::max (1, far - found.fell) * perSecond;
    const int back = rate > 0.0 ? (int) std::ceil (kReleaseMinFallDb / rate * perSecond) : found.fell - from;
    found.left = std::max (from, found.fell - back);
    // A beat that lifts the held level goes on lifting it under the release, whose top then
    // comes after the release began: the held level may have ended anywhere on the way up
    // since the level last stood below the top by the fall.
    if (rise > kHeldRiseMinDbPerSecond)
    {
        int below = topChunk;
        while (below > from && level[(size_t) below] >= top - kReleaseMinFallDb)
            --below;
        found.left = std::min (found.left, below);
    }
    // How far the level rose again, after it left its top, before `until`: over 0.2 s (twice
    // kWholeCyclesSeconds), where a low note whose level jitters from cycle to cycle holds still
    // and a beat's swing does not.
    const int wide = std::max (half, roundSat (kWholeCyclesSeconds * perSecond));
    // Only a level that fell on by kReleaseMinFallDb before it rose again counts: one that holds
    // a little below an attack's overshoot and wavers there (a reed's breath) does not.
    double lowest = 1.0e300;
    const double atFell = prefix.levelDb (found.fell - wide, found.fell + wide);
    for (int k = found.fell; k <= std::min (until, last); ++k)
    {
        const double over = prefix.levelDb (k - wide, k + wide);
        lowest = std::min (lowest, over);
        if (atFell - lowest >= kReleaseMinFallDb)
            found.reboundDb = std::max (found.reboundDb, over - lowest);
    }
    return found;
}

int releaseOneBeatBack (const PowerPrefix& prefix, int attack, int knee, int hop, double sampleRate)
{
    if (knee <= attack)
        return -1;
    const int count = (int) prefix.sums.size() - 1;
    const int shortChunks = std::max (1, roundSat (kBeatLevelSeconds * sampleRate / hop));
    const int half = std::max (1, shortChunks / 2);
    const int slowest = roundSat (kBeatSlowestSeconds * sampleRate / hop);
    // The level must swing by a beat's swing up to the knee, with a period it holds twice before
    // the knee: a release in the trough after the second crest hides as well as one a beat later.
    if (levelRangeOf (prefix, attack - half, knee - 1 - half, 2 * half + 1).spread() < kBeatMinSwingDb)
        return -1;
    const int period = beatPeriodOf (prefix, attack, knee - 1, half, 2 * shortChunks, slowest);
    if (period <= 0 || knee - attack < 2 * period)
        return -1;
    auto levelAt = [&] (int k) { return prefix.levelDb (k - half, k + half); };
    // The level against its own a beat earlier, up to the knee and as far after it as the
    // sound reaches: held, it stays about nought; where the release began it falls for good.
    const int first = attack + period, last = std::min (count - 1 - half, knee + period);
    int fallen = last + 1;
    while (fallen - 1 >= first && levelAt (fallen - 1) - levelAt (fallen - 1 - period) < -kReleaseMinFallDb)
        --fallen;
    if (fallen > last || fallen <= first)
        return -1;
    // The release began where the level last stood as high as a beat earlier: the fall against
    // a beat earlier is followed back while it exceeds what the beat's period, read to the chunk,
    // leaves in a steep swing (kBeatHeldWithinDb), and its line taken on back to nought.
    auto fallAt = [&] (int k) { return levelAt (k - period) - levelAt (k); };
    int began = fallen;
    while (began - 1 > first && fallAt (began - 1) > kBeatHeldWithinDb)
        --began;
    if (fallen > began)
    {
        const double perChunk = (fallAt (fallen) - fallAt (began)) / (fallen - began);
        if (perChunk > 0.0)
            began = std::max (first, began - (int) std::ceil (fallAt (began) / perChunk));
    }
    // The note held over whole beats up to there: where it held two, over the period read on
    // them; where it held fewer (one and a half at least), too few to read a period on, over the
    // period read up to the knee.
    int held = 0;
    if (began - attack >= 2 * period)
        return holdsOverWholeBeats (prefix, attack, began - 1, shortChunks, slowest, kBeatHeldWithinDb, held) ? began : -1;
    const bool heldOverFewerBeats = began - attack >= period + period / 2
                                    && spreadOverWholePeriods (prefix, attack, began - 1, period) <= kBeatHeldWithinDb;
    return heldOverFewerBeats ? began : -1;
}

ReleaseFound findReleaseStart (WindowLevels& levels, const PowerPrefix& prefix, int attack, int hop, double sampleRate)
{
    // Under a beat, the release is where the fit with the beat in it begins it, when that is
    // earlier (or the level alone shows none).
    // A knee found again before the first one is a release only where the beat does not explain
    // it: a fast beat that peaks during the hold falls after its top as fast as a slow release
    // does, and where the fit with the beat in it puts the release at (or after) the first knee,
    // and tells the earlier one from it, that fall is the beat's and the note still holds.
    const auto plain = findReleaseChunk (levels, attack, hop, sampleRate);
    int release = plain.release;
    const auto beating = findBeatingRelease (levels, attack, hop, sampleRate);
    if (beating.earliest >= 0 && (release < 0 || release > beating.best))
        release = release < 0 ? beating.earliest : std::min (release, beating.earliest);
    else if (beating.earliest > release && release >= 0 && plain.first > release && beating.best >= plain.first)
        release = std::min (plain.first, beating.earliest);
    ReleaseFound found;
    found.chunk = release;
    found.beatKnee = beating.earliest;
    if (release >= 0)
        found.scatter = releaseKneeScatter (levels, prefix, attack, release, hop, sampleRate);
    return found;
}
ReleaseFound findReleasePastBeatTroughs (WindowLevels& levels, const PowerPrefix& prefix, int attack, int hop, double sampleRate)
{
    auto found = findReleaseStart (levels, prefix, attack, hop, sampleRate);
    const int beatKnee = found.beatKnee;
    const int count = levels.chunks();
    const int shortChunks = std::max (1, roundSat (kBeatLevelSeconds * sampleRate / hop));
    const int slowest = roundSat (kBeatSlowestSeconds * sampleRate / hop);
    const int half = std::max (1, shortChunks / 2);
    // The short levels centred on chunks from..to.
    auto levelsAround = [&] (int from, int to) { return levelRangeOf (prefix, from - half, to - half, 2 * half + 1); };
    for (int tries = 0; found.chunk > attack && tries < kBeatTroughTries; ++tries)
    {
        // Only where the level up to the knee swings with a beat and holds over whole beats, and
        // the whole beat after the knee rises to the top of the one before it, as loud: the knee
        // lay in a trough of the beat (a release never comes back up).
        const int knee = found.chunk;
        if (levelsAround (attack, knee - 1).spread() < kBeatMinSwingDb)
            break;
        int period = 0;
        if (! holdsOverWholeBeats (prefix, attack, knee - 1, shortChunks, slowest, kBeatHeldWithinDb, period) || knee + period > count
            || knee - period < attack)
            break;
        const auto beatBefore = levelsAround (knee - period, knee - 1);
        if (beatBefore.spread() < kBeatMinSwingDb || levelsAround (knee, knee + period - 1).top < beatBefore.top - kBeatKneeHeldDb
            || prefix.levelDb (knee, knee + period - 1) < prefix.levelDb (knee - period, knee - 1) - kBeatKneeHeldDb)
            break;
        const auto later = findReleaseStart (levels, prefix, knee, hop, sampleRate);
        if (later.chunk <= knee
            || ! holdsOverWholeBeats (prefix, attack, later.chunk - 1, shortChunks, slowest, kBeatHeldWithinDb, period))
            break;
        found = later;
        // The fit with the beat in it reads the whole beat after the attack, and its knee is
        // where the release began even where the level rises again after it, up to the crest.
        if (beatKnee > knee && found.chunk > beatKnee)
        {
            found.chunk = beatKnee;
            break;
        }
    }
    if (const int back = releaseOneBeatBack (prefix, attack, found.chunk, hop, sampleRate); back >= 0 && back < found.chunk)
        found.chunk = back;
    return found;
}
} // namespace corvanta::levels
