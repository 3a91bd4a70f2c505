/*
 * Changes loop points, crossfades and loop modes directly on sample records, and saves or restores
 * them as snapshots. Nudges and restores set loopBoundsAuthority to 1; the global crossfade and
 * the seeding leave it alone. Seeding is the long path: it finds windows for start and end in the
 * sound, narrows them to the held part of an autosampled note, picks one point in each by
 * algorithm, and writes to the sample once the range has passed its last check.
 */
#include "editor/LoopEdits.h"

#include "base/Arithmetic.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"

#include <algorithm>
#include <cmath>

bool nudgeLoopPoints (SampleModel& s, int startDelta, int endDelta)
{
    // The start moves first and the end is then held against the moved start. With a loop of 1000
    // to 2000 and a crossfade of 100 the gap is 101, so a start nudge of +950 stops at 1899.
    const int64_t gap = std::max (1, s.crossfadeSamples + 1);
    if (startDelta != 0)
    {
        const int64_t v = s.loopStart + startDelta;
        s.loopStart = v < 0 ? 0 : std::min (v, std::max<int64_t> (0, s.loopEnd - gap));
    }
    if (endDelta != 0)
    {
        const int64_t v = s.loopEnd + endDelta;
        const int64_t minEnd = s.loopStart + gap;
        s.loopEnd = v < minEnd ? minEnd : std::min (v, std::max (minEnd, s.length - 1));
    }
    if (startDelta == 0 && endDelta == 0)
        return false;
    // Set for a non-zero delta even when the clamps left both points where they were.
    s.loopBoundsAuthority = 1;
    return true;
}

int crossfadeForSliderValue (double sliderValue, int64_t loopStart, int64_t loopEnd)
{
    const double v = std::clamp (sliderValue, 0.0, 100.0);
    const int64_t len = std::max<int64_t> (1, loopEnd - loopStart);
    // Squaring gives fine control over short fades: for a loop of 10000 frames, slider 50 gives
    // 1250 frames and slider 100 gives 5000, half the loop.
    const int64_t xf = corvanta::roundToInt64 ((v / 100.0) * (v / 100.0) * 0.5 * (double) len);
    return (int) std::clamp<int64_t> (xf, 0, len / 2);
}

double sliderValueForCrossfade (int crossfadeSamples, int64_t loopStart, int64_t loopEnd)
{
    // The crossfade as a percentage of the loop, where 50 is the slider's full travel: 1250 of
    // 10000 frames is 12.5, and the root of 12.5 / 50 leads back to slider 50.
    const double p = std::clamp ((double) crossfadeSamples / (double) std::max<int64_t> (1, loopEnd - loopStart) * 100.0, 0.0, 50.0);
    return std::clamp (100.0 * std::sqrt (p / 50.0), 0.0, 100.0);
}

void applyGlobalCrossfadeToSamples (std::vector<SampleModel>& samples, double percent)
{
    // Linear, unlike the focused slider: 10 percent of a 10000 frame loop is 1000 frames. A sample
    // with an empty range counts as length 1 and gets crossfade 0.
    const double x = std::clamp (percent, 0.0, 50.0) / 100.0;
    for (auto& s : samples)
    {
        const int64_t len = std::max<int64_t> (1, s.loopEnd - s.loopStart);
        s.crossfadeSamples = (int) std::clamp<int64_t> (corvanta::roundToInt64 ((double) len * x), 0, len / 2);
    }
}

LoopSnapshot loopSnapshotOf (const SampleModel& s)
{
    LoopSnapshot e;
    e.valid = true;
    e.loopStart = s.loopStart;
    e.loopEnd = s.loopEnd;
    e.crossfadeSamples = s.crossfadeSamples;
    e.crossfadeCurve = s.crossfadeCurve;
    e.fluxMode = s.fluxMode;
    e.helixMode = s.helixMode;
    e.helixAssistPercent = s.helixAssistPercent;
    e.helixBlendPreset = s.helixBlendPreset;
    e.helixManualPending = s.helixManualPending;
    return e;
}

void restoreLoopSnapshot (SampleModel& s, const LoopSnapshot& e)
{
    // The buffer's own frame count wins over the length field, which serves when no audio is held.
    const int64_t frames = s.audio.getNumSamples() > 0 ? (int64_t) s.audio.getNumSamples() : s.length;
    // The start is clamped first and leaves room for an end after it; the crossfade then follows
    // the clamped loop. A stored 5000 to 9000 put into 6000 frames becomes 5000 to 5999, with at
    // most 499 frames of crossfade.
    const int64_t start = std::clamp<int64_t> (e.loopStart, 0, std::max<int64_t> (0, frames - 2));
    const int64_t end = std::clamp<int64_t> (e.loopEnd, start + 1, std::max<int64_t> (start + 1, frames - 1));
    s.loopStart = start;
    s.loopEnd = end;
    s.crossfadeSamples = (int) std::clamp<int64_t> (e.crossfadeSamples, 0, (end - start) / 2);
    s.crossfadeCurve = e.crossfadeCurve;
    s.fluxMode = e.fluxMode;
    s.helixMode = e.helixMode;
    s.helixAssistPercent = e.helixAssistPercent;
    s.helixBlendPreset = e.helixBlendPreset;
    s.helixManualPending = e.helixManualPending;
    s.loopBoundsAuthority = 1;
}

std::vector<LoopSnapshot> captureBatchSnapshot (const std::vector<SampleModel>& samples)
{
    // Entries are matched to samples by index alone, so a slot fits a list only while its order is
    // unchanged.
    std::vector<LoopSnapshot> slot (samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].hasExistingLoop && samples[i].loopStart < samples[i].loopEnd)
            slot[i] = loopSnapshotOf (samples[i]);
    return slot;
}

std::vector<int> restoreBatchSnapshot (std::vector<SampleModel>& samples, const std::vector<LoopSnapshot>& slot)
{
    std::vector<int> written;
    for (size_t i = 0; i < samples.size() && i < slot.size(); ++i)
        if (slot[i].valid)
        {
            restoreLoopSnapshot (samples[i], slot[i]);
            written.push_back ((int) i);
        }
    return written;
}

bool seedLoopRangeForSample (SampleModel& s, const LoopSeedSettings& settings, LoopSeedTrace* trace)
{
    using corvanta::roundToInt;
    const auto& audio = s.audio.get();
    const int n = audio.getNumSamples();
    // A loop of one frame or less counts as no loop and is seeded anew.
    if (n <= 7 || (s.hasExistingLoop && s.loopStart + 1 < s.loopEnd))
        return false;

    const int sustain = s.autosampleSustainSamples;
    // -1 means no cap on the analysis. A cap is the sustain plus one frame, within the audio, and
    // is set only when no locked output length exists.
    int c = -1;
    if (s.autosampleLockedOutputSamples == 0 && sustain >= 1)
        c = std::min (sustain + 1, n);

    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
    if (settings.expertMode)
    {
        corvanta::findSustainRegion (audio, s.sampleRate, startLo, startHi, endLo, endHi, c);
    }
    else
    {
        const int L = c >= 1 ? std::max (2, std::min (c, n)) : n;
        auto [m, o] = corvanta::findLoopRegion (audio, s.sampleRate, c);
        m = std::max (0, std::min (m, L - 2));
        o = std::max (m + 2, std::min (o, L - 1));
        // The start window covers 35 to 50 percent of the found region and the end window 75 to 90
        // percent. A region of 0 to 1000 gives starts 350 to 500 and ends 750 to 900.
        const int t = std::max (8, o - m);
        startLo = std::max (m, std::min (m + roundToInt (0.35 * t), o - 2));
        startHi = std::max (startLo, std::min (m + roundToInt (0.5 * t), o - 2));
        endLo = std::max (startHi + 2, std::min (m + roundToInt (0.75 * t), o - 1));
        endHi = std::max (endLo, std::min (m + roundToInt (0.9 * t), o - 1));
        if (startHi >= endLo - 1)
        {
            startHi = std::max (startLo, endLo - 2);
            endLo = std::min (startHi + 2, o - 1);
            endHi = std::max (endHi, endLo);
        }
    }

    // Captures the four bounds by reference, so each call stores their values at that moment.
    const auto record = [&] (LoopSeedWindows LoopSeedTrace::*step) {
        if (trace != nullptr)
            trace->*step = { startLo, startHi, endLo, endHi };
    };
    record (&LoopSeedTrace::analysed);

    if (sustain > 0)
    {
        // Ends are cut first, since the starts are measured against them. With a sustain of 600,
        // ends 750 to 900 collapse to 600, while starts 350 to 500 stay.
        endHi = std::min (endHi, std::min (n - 1, sustain));
        if (endHi < endLo)
            endLo = endHi;
        startHi = std::min (startHi, std::max (startLo, endHi - 2));
        if (startHi < startLo)
            startLo = startHi;
    }
    record (&LoopSeedTrace::sustained);

    if (n >= 800)
    {
        int limit = n;
        // Only a locked note with a held part of 800 frames or more shortens the limit; a shorter
        // one passes the whole length.
        if (s.autosampleLockedOutputSamples > 0 && sustain >= 1 && std::min (n, sustain + 1) >= 800)
            limit = std::min (n, sustain + 1);
        corvanta::computeEasyLoopSearchRanges (&s, &audio, s.sampleRate, limit, startLo, startHi, endLo, endHi);
    }
    record (&LoopSeedTrace::easy);

    // An autosampled note is held for its sustain and released after it: its loop ends by then.
    // The limit above keeps the end window there but not the start window (a start window found
    // over the whole sound may lie past a short sustain), and the Easy range, for a sustain under
    // 64 frames, falls back to ranges over the whole sample: both would seed a loop in the
    // release. The windows are pulled back inside the sustain, starts before ends.
    const int sustainEnd = std::min (n - 1, sustain);
    if (sustain > 0)
    {
        endHi = std::min (endHi, sustainEnd);
        endLo = std::min (endLo, endHi);
        // Here the upper start bound may fall below the lower one, which then follows. For a
        // sustain of 300, starts 400 to 500 and ends 700 to 900 become 298 and 300.
        startHi = std::min (startHi, std::max (0, endHi - 2));
        startLo = std::min (startLo, startHi);
    }
    record (&LoopSeedTrace::final);

    int start = 0, end = 0;
    if (settings.algorithm == 0)
    {
        // Flux aims at 40 and 90 percent of the span from earliest start to latest end, then
        // clamps to the windows. Starts 350 to 500 and ends 750 to 900 give 570, cut to 500, and
        // 845.
        const int u = std::max (8, endHi - startLo);
        start = std::max (startLo, std::min (startLo + (int) std::lround (0.4 * u), startHi));
        end = std::max (std::max (start + 2, endLo), std::min (startLo + (int) std::lround (0.9 * u), endHi));
        if (n >= 800)
        {
            const int s40 = std::max (0, std::min ((int) std::lround (0.4 * n), n - 3));
            const int e90 = std::min ((int) std::floor (0.9 * n), n - 1);
            // Whole-sample bounds can only move the start later and the end earlier, and count
            // only if more than 16 frames remain.
            const int start2 = std::max (start, s40);
            const int end2 = std::min (std::max (s40 + 8, e90), end);
            if (end2 > start2 + 16)
            {
                start = start2;
                end = end2;
            }
        }
    }
    else
    {
        // 30 percent into the start window and 80 percent into the end window: the same windows
        // give 395 and 870.
        start = std::clamp (roundToInt (startLo + 0.3 * (startHi - startLo)), startLo, std::max (startLo, startHi));
        end = std::max (std::max (start + 2, endLo), std::min (roundToInt (endLo + 0.8 * (endHi - endLo)), endHi));
    }

    // Must precede the first write, so a refused sample stays untouched. The minimum of start + 2
    // can push the end past a very short sustain: with one held frame the end is at least 2, and
    // nothing is seeded.
    if (end <= start + 1 || (sustain > 0 && end > sustainEnd))
        return false;
    s.crossfadeSamples = 0;
    s.loopStart = start;
    s.loopEnd = end;
    s.hasExistingLoop = true;
    s.fluxMode = settings.algorithm == 0;
    if (settings.algorithm == 0)
    {
        s.helixMode = false;
        s.helixManualPending = false;
    }
    else if (settings.algorithm == 2 && settings.expertMode)
    {
        // Expert Helix leaves the range pending, with neither mode flag set, and stores the assist
        // and blend to apply later.
        s.helixMode = false;
        s.helixManualPending = true;
        s.helixAssistPercent = settings.helixAssistPercent;
        s.helixBlendPreset = settings.helixBlendPreset;
        s.crossfadeCurve = "linear";
    }
    else
    {
        s.helixMode = settings.algorithm == 2;
        s.helixManualPending = false;
    }
    // Recorded for every algorithm, so the seeded range itself does not differ from the last
    // action's.
    s.helixLastActionLoopStart = start;
    s.helixLastActionLoopEnd = end;
    return true;
}
