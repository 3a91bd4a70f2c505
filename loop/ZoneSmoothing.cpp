/*
 * Every zone is measured before any zone is changed, so a correction never feeds into the mean its
 * neighbours are compared with. The zones are then grouped by layer, and each group is smoothed on
 * its own: the deviation from the weighted mean gives a gain, a tilt and a width factor, which are
 * written into the zone's audio. One report runs through all layers and collects counts and
 * largest changes, from which the status text is built. Measuring and tilting split the signal
 * with the same 1 kHz one-pole filter, so the measured tilt is the quantity the correction moves.
 */
#include "loop/ZoneSmoothing.h"

#include "base/Arithmetic.h"
#include "model/SampleModel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace corvanta
{
namespace
{
/** One entry of a neighbour list: a zone's root note and one of its measures. */
struct NoteValue
{
    int note = 0;
    float value = 0.0f;
};

/** The layer a zone belongs to: its velocity, dynamics mark and round-robin positions. */
using LayerKey = std::tuple<int, juce::String, int, int>;

LayerKey layerOf (const SampleModel& zone)
{
    // Trimming and lower-casing put marks such as " PP" and "pp" into one layer.
    return { zone.autosampleVelocity, zone.importDynamicsLayer.trim().toLowerCase(), zone.autosampleRoundRobinIndex,
             zone.importRoundRobinIndex };
}

/** Gaussian-weighted mean of a list around root note r (the zone itself included). */
float neighbourMean (const std::vector<NoteValue>& list, int r, float spreadSemitones)
{
    // The floor keeps the division below away from zero. With a spread of 6, a zone 6 semitones
    // away weighs exp(-0.5) = 0.61 and one 12 away 0.14, against 1 for the zone itself.
    const double spread = std::max (static_cast<double> (spreadSemitones), 0.25);
    double sumW = 0.0, sum = 0.0;
    for (const auto& e : list)
    {
        const double z = (e.note - r) / spread;
        const double w = std::exp (-0.5 * z * z);
        sumW += w;
        sum += w * e.value;
    }
    return sumW <= 1.0e-9 ? 0.0f : static_cast<float> (sum / sumW);
}

float largestAbsolute (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* d = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (d[i]));
    }
    return peak;
}

/** x with two decimals, halves away from zero. */
juce::String twoDecimals (double x)
{
    // Rounding comes before the split so that a carry reaches the whole part: 1.999 becomes 200
    // hundredths and prints as 2.00. The padding turns 105 into 1.05, and -0.004 rounds to zero
    // and loses its minus sign.
    const double hundredths = std::round (x * 100.0);
    const long long t = static_cast<long long> (std::abs (hundredths));
    const juce::String frac = juce::String (t % 100).paddedLeft ('0', 2);
    return (hundredths < 0.0 ? "-" : "") + juce::String (t / 100) + "." + frac;
}

/** Smooths the zones of one layer; indices point into zones and measures. */
void smoothLayer (std::vector<SampleModel>& zones, const std::vector<ZoneMeasure>& measures,
                  const std::vector<size_t>& layer, const ZoneSmoothingSettings& settings, ZoneSmoothingReport& report)
{
    std::vector<NoteValue> loudness, tilt, width;
    int stereoZones = 0;
    for (auto i : layer)
    {
        const auto& m = measures[i];
        stereoZones += m.stereo ? 1 : 0;
        if (! m.valid || m.rootNote < 0)
            continue;
        loudness.push_back ({ m.rootNote, m.loudnessDb });
        tilt.push_back ({ m.rootNote, m.tiltDb });
        if (m.stereo)
            width.push_back ({ m.rootNote, m.width });
    }
    // Only validly measured zones with a root note count here. With fewer than three the layer
    // stays untouched, as a mean of one or two zones says little about which of them is off.
    if (loudness.size() < 3)
        return;
    report.applied = true;
    const bool widthActive = settings.smoothWidth && width.size() >= 3 && stereoZones >= 3;

    for (auto i : layer)
    {
        const auto& m = measures[i];
        if (! m.valid || m.rootNote < 0)
            continue;
        auto& zone = zones[i];

        float gainDb = 0.0f;
        if (settings.smoothLoudness)
        {
            // Positive when the zone is quieter than its surroundings. With a mean of -18 dB and a
            // zone at -21 dB, d is 3, which exceeds the 0.6 tolerance and is limited to a gain of
            // 2.5 dB. The tolerance only decides whether to correct; it is not subtracted from d.
            const float d = neighbourMean (loudness, m.rootNote, settings.neighbourSpreadSemitones) - m.loudnessDb;
            if (std::abs (d) > settings.loudnessToleranceDb)
            {
                gainDb = juce::jlimit (-settings.maxLoudnessCorrectionDb, settings.maxLoudnessCorrectionDb, d);
                ++report.loudnessCorrections;
            }
        }

        float tiltDb = 0.0f;
        if (settings.smoothBrightness)
        {
            const float d = neighbourMean (tilt, m.rootNote, settings.neighbourSpreadSemitones) - m.tiltDb;
            if (std::abs (d) > settings.tiltToleranceDb)
            {
                // Half the deviation is enough because applyTilt moves highs and lows in opposite
                // directions by this amount: a deviation of 3 dB gives 1.5 dB up and 1.5 dB down,
                // about 3 dB in their ratio.
                tiltDb = juce::jlimit (-settings.maxTiltCorrectionDb, settings.maxTiltCorrectionDb, d * 0.5f);
                ++report.brightnessCorrections;
            }
        }

        float factor = 1.0f;
        if (widthActive && m.stereo)
        {
            const float mean = neighbourMean (width, m.rootNote, settings.neighbourSpreadSemitones);
            if (std::abs (mean - m.width) > settings.widthTolerance)
            {
                // A mean of 0.5 against a width of 0.4 asks for 1.25 and is limited to 1.15 by the
                // default settings. The floor avoids dividing by the zero width of a stereo zone
                // with equal channels.
                factor = juce::jlimit (1.0f - settings.maxWidthChange, 1.0f + settings.maxWidthChange,
                                       mean / std::max (m.width, 1.0e-4f));
                // The limits can bring the factor back to 1, for instance with maxWidthChange at
                // 0; that is not counted as a correction.
                if (std::abs (factor - 1.0f) > 1.0e-4f)
                    ++report.widthCorrections;
                else
                    factor = 1.0f;
            }
        }

        // An unchanged zone leaves here before any edit, so it also keeps its loop buffer and
        // normalisation flag.
        if (std::abs (gainDb) <= 1.0e-4f && std::abs (tiltDb) <= 1.0e-4f && std::abs (factor - 1.0f) <= 1.0e-4f)
            continue;

        report.largestLoudnessChangeDb = std::max (report.largestLoudnessChangeDb, std::abs (gainDb));
        report.largestTiltChangeDb = std::max (report.largestTiltChangeDb, std::abs (tiltDb));
        report.largestWidthChange = std::max (report.largestWidthChange, std::abs (factor - 1.0f));

        if (std::abs (gainDb) > 1.0e-4f)
            zone.audio.edit().applyGain (std::pow (10.0f, gainDb / 20.0f));
        if (settings.smoothBrightness && std::abs (tiltDb) > 1.0e-4f)
            applyTilt (zone.audio.edit(), zone.sampleRate, tiltDb);
        if (widthActive && m.stereo)
            applyStereoWidth (zone.audio.edit(), factor);

        // A raised zone must not clip.
        const float peak = largestAbsolute (zone.audio);
        // Checked after all three corrections, since tilt and width can raise peaks as well as
        // gain. A peak of 1.2 scales the whole zone by 0.8, so it may end up quieter than the
        // neighbour mean asked for.
        if (peak > 0.96f)
            zone.audio.edit().applyGain (0.96f / peak);

        // The samples have changed, so whatever was rendered or normalised from the earlier ones
        // no longer holds.
        zone.renderedLoopBuffer.reset();
        zone.alreadyNormalizedToMinus3Db = false;
    }
}
} // namespace

float onePoleCoefficient (double sampleRate, double cutoffHz)
{
    // A coefficient of 0 leaves the low-pass at its starting value. For 1000 Hz at 44100 Hz the
    // result is about 0.133.
    if (sampleRate <= 0.0 || cutoffHz <= 0.0)
        return 0.0f;
    const double a = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * cutoffHz / sampleRate);
    return static_cast<float> (juce::jlimit (0.0, 1.0, a));
}

ZoneMeasure measureZone (const SampleModel& zone, const ZoneSmoothingSettings& settings)
{
    ZoneMeasure m;
    // Root note and stereo flag are set before the early returns, so they hold even in an invalid
    // measure. A zone without a usable root note can still come out valid, which is why
    // smoothLayer tests both.
    m.rootNote = zone.rootNote >= 0 && zone.rootNote <= 127 ? zone.rootNote : -1;
    const auto& audio = zone.audio;
    m.stereo = zone.numberOfChannels >= 2 && audio.getNumChannels() >= 2;

    const int length = audio.getNumSamples();
    const double rate = zone.sampleRate;
    if (audio.getNumChannels() < 1 || length < 64 || ! (rate > 0.0))
        return m;

    // The skip passes over the attack but takes at most an eighth of a short zone: 882 samples at
    // 44100 Hz, yet 500 for a zone of 4000. The cap of 1.0e9 keeps the conversion to int in range.
    const int skip = juce::jlimit (0, length / 8, static_cast<int> (std::min (0.02 * rate, 1.0e9)));
    const double wanted = std::min (std::round (static_cast<double> (settings.analysisSeconds) * rate), 1.0e9);
    const int count = static_cast<int> (std::min<double> (length, skip + std::max (64.0, wanted))) - skip;
    if (count <= 0)
        return m;

    const float* left = audio.getReadPointer (0) + skip;
    // With one channel both pointers are the same, so mid is the sample itself and side is zero.
    const float* right = audio.getNumChannels() >= 2 ? audio.getReadPointer (1) + skip : left;
    const float a = onePoleCoefficient (rate, 1000.0);

    double sumMid = 0.0, sumLow = 0.0, sumHigh = 0.0, sumSide = 0.0;
    // Starting at the first sample rather than at zero keeps the filter's run-up from being
    // counted as high content.
    float low = (left[0] + right[0]) * 0.5f;
    for (int i = 0; i < count; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;
        low += (mid - low) * a;
        sumMid += static_cast<double> (mid) * mid;
        sumLow += static_cast<double> (low) * low;
        sumHigh += static_cast<double> (mid - low) * (mid - low);
        sumSide += static_cast<double> (side) * side;
    }

    const double midRms = std::sqrt (sumMid / count);
    // Written as a negation so that NaN fails too. Silent zones stay invalid and neither enter the
    // neighbour means nor get corrected.
    if (! (midRms >= 1.0e-9))
        return m;
    const double lowRms = std::sqrt (sumLow / count);
    const double highRms = std::sqrt (sumHigh / count);
    const double sideRms = std::sqrt (sumSide / count);

    m.loudnessDb = static_cast<float> (20.0 * std::log10 (midRms + 1.0e-12));
    // The small offsets keep the logarithm finite when one band is empty.
    m.tiltDb = static_cast<float> (20.0 * std::log10 ((highRms + 1.0e-12) / (lowRms + 1.0e-12)));
    m.width = midRms <= 1.0e-12 ? 0.0f : static_cast<float> (sideRms / midRms);
    m.valid = true;
    return m;
}

void applyTilt (juce::AudioBuffer<float>& audio, double sampleRate, float tiltDb)
{
    if (std::abs (tiltDb) < 1.0e-4f || audio.getNumSamples() == 0)
        return;
    const float gH = std::pow (10.0f, tiltDb / 20.0f);
    const float gL = std::pow (10.0f, -tiltDb / 20.0f);
    const float a = onePoleCoefficient (sampleRate, 1000.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        float* d = audio.getWritePointer (ch);
        // Each channel has its own filter state, started at its first sample so that no step
        // arises there.
        float low = d[0];
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float s = d[i];
            low += (s - low) * a;
            // The high band is what the low-pass leaves over, so with both gains at 1 the bands
            // would add up to the input again.
            d[i] = (s - low) * gH + low * gL;
        }
    }
}

void applyStereoWidth (juce::AudioBuffer<float>& audio, float factor)
{
    if (audio.getNumChannels() < 2 || std::abs (factor - 1.0f) < 1.0e-4f)
        return;
    float* l = audio.getWritePointer (0);
    float* r = audio.getWritePointer (1);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // Mid is kept, so the sum of both channels does not change. With 0.8 and 0.4 and a factor
        // of 1.15, side grows from 0.2 to 0.23 and the result is 0.83 and 0.37.
        const float mid = (l[i] + r[i]) * 0.5f;
        const float side = (l[i] - r[i]) * 0.5f * factor;
        l[i] = mid + side;
        r[i] = mid - side;
    }
}

ZoneSmoothingReport computeZoneSmoothing (std::vector<SampleModel>& zones, const ZoneSmoothingSettings& settings)
{
    ZoneSmoothingReport report;
    report.zoneCount = static_cast<int> (zones.size());
    // Fewer than three zones cannot fill any layer to the minimum smoothLayer needs.
    if (zones.size() < 3)
        return report;

    std::vector<ZoneMeasure> measures;
    measures.reserve (zones.size());
    std::map<LayerKey, std::vector<size_t>> layers;
    for (size_t i = 0; i < zones.size(); ++i)
    {
        measures.push_back (measureZone (zones[i], settings));
        layers[layerOf (zones[i])].push_back (i);
    }

    for (const auto& entry : layers)
        smoothLayer (zones, measures, entry.second, settings, report);

    if (! report.applied)
        report = ZoneSmoothingReport { false, static_cast<int> (zones.size()) };
    return report;
}

juce::String zoneSmoothingStatusText (const ZoneSmoothingReport& report)
{
    // Corrections are counted, not zones: one zone given both gain and tilt adds two. A report can
    // be applied with a total of 0 when each zone lay within tolerance.
    const int total = report.loudnessCorrections + report.brightnessCorrections + report.widthCorrections;
    if (! report.applied || total < 1)
        return {};

    juce::String text = "Zone smoothing: " + juce::String (total) + " correction(s) across "
                        + juce::String (report.zoneCount) + " zone(s)";
    if (report.loudnessCorrections > 0)
        text << " - loudness " << report.loudnessCorrections << " (max " << twoDecimals (report.largestLoudnessChangeDb) << " dB)";
    if (report.brightnessCorrections > 0)
        text << " - brightness " << report.brightnessCorrections << " (max " << twoDecimals (report.largestTiltChangeDb)
             << " dB tilt)";
    if (report.widthCorrections > 0)
        text << " - width " << report.widthCorrections << " (max "
             << formatOneDecimal (static_cast<double> (report.largestWidthChange) * 100.0) << " %)";
    return text;
}
} // namespace corvanta
