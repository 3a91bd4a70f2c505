// Zone smoothing: loudness, brightness and width steps across the keyboard, within each layer.

#include "loop/ZoneSmoothing.h"

#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvanta;

namespace
{
constexpr double rate = 48000.0;

/** A 2-second zone: a 440 Hz sine whose mid RMS lies at levelDb; stereo zones carry the side
    signal width x mid, so their measured width is exactly width. */
SampleModel zone (int rootNote, float levelDb, int channels = 1, float width = 0.0f)
{
    SampleModel z;
    z.rootNote = rootNote;
    z.sampleRate = rate;
    z.numberOfChannels = channels;
    z.length = 96000;
    z.audio.edit().setSize (channels, 96000);
    const float amp = std::sqrt (2.0f) * std::pow (10.0f, levelDb / 20.0f);
    for (int i = 0; i < 96000; ++i)
    {
        const float x = amp * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / (float) rate);
        if (channels == 1)
            z.audio.edit().setSample (0, i, x);
        else
        {
            z.audio.edit().setSample (0, i, (1.0f + width) * x);
            z.audio.edit().setSample (1, i, (1.0f - width) * x);
        }
    }
    z.renderedLoopBuffer.edit().setSize (channels, 10);
    z.alreadyNormalizedToMinus3Db = true;
    return z;
}

float loudnessOf (const SampleModel& z) { return measureZone (z, {}).loudnessDb; }

bool sameAudio (const SampleModel& a, const SampleModel& b)
{
    for (int ch = 0; ch < a.audio.getNumChannels(); ++ch)
        for (int i = 0; i < a.audio.getNumSamples(); ++i)
            if (a.audio.getSample (ch, i) != b.audio.getSample (ch, i))
                return false;
    return true;
}
} // namespace

TEST (ZoneSmoothing, TooFewZonesWithRootNotesChangeNothing)
{
    std::vector<SampleModel> two { zone (60, -20.0f), zone (60, -30.0f) };
    auto report = computeZoneSmoothing (two, {});
    EXPECT_FALSE (report.applied);
    EXPECT_EQ (report.zoneCount, 2);
    EXPECT_TRUE (zoneSmoothingStatusText (report).isEmpty());

    std::vector<SampleModel> three { zone (60, -20.0f), zone (60, -30.0f), zone (-1, -20.0f) };
    const auto before = three;
    report = computeZoneSmoothing (three, {});
    EXPECT_FALSE (report.applied);
    EXPECT_EQ (report.zoneCount, 3);
    for (size_t i = 0; i < three.size(); ++i)
        EXPECT_TRUE (sameAudio (three[i], before[i]));
    EXPECT_TRUE (zoneSmoothingStatusText (report).isEmpty());
}

TEST (ZoneSmoothing, QuietZoneIsRaisedTowardsItsNeighbours)
{
    // Four zones at -20 dB and one at -22.5 dB on one note: the mean is -20.5 dB, so the quiet zone
    // rises by 2.0 dB and the others (0.5 dB off) stay as they are.
    std::vector<SampleModel> zones { zone (60, -20.0f), zone (60, -20.0f), zone (60, -22.5f), zone (60, -20.0f),
                                     zone (60, -20.0f) };
    const auto before = zones;
    const auto report = computeZoneSmoothing (zones, {});
    EXPECT_TRUE (report.applied);
    EXPECT_EQ (report.loudnessCorrections, 1);
    EXPECT_EQ (report.brightnessCorrections, 0);
    EXPECT_NEAR (report.largestLoudnessChangeDb, 2.0f, 0.01f);
    EXPECT_NEAR (loudnessOf (zones[2]), -20.5f, 0.01f);
    EXPECT_TRUE (zones[2].renderedLoopBuffer.getNumChannels() == 0);
    EXPECT_FALSE (zones[2].alreadyNormalizedToMinus3Db);
    for (size_t i : { 0u, 1u, 3u, 4u })
    {
        EXPECT_TRUE (sameAudio (zones[i], before[i]));
        EXPECT_TRUE (zones[i].alreadyNormalizedToMinus3Db);
    }

    // At -30 dB the mean is -22 dB: the quiet zone rises by the limit 2.5 dB, the others fall by 2 dB.
    std::vector<SampleModel> far { zone (60, -20.0f), zone (60, -20.0f), zone (60, -30.0f), zone (60, -20.0f),
                                   zone (60, -20.0f) };
    const auto farReport = computeZoneSmoothing (far, {});
    EXPECT_EQ (farReport.loudnessCorrections, 5);
    EXPECT_NEAR (farReport.largestLoudnessChangeDb, 2.5f, 1.0e-4f);
    EXPECT_NEAR (loudnessOf (far[2]), -27.5f, 0.01f);
    EXPECT_NEAR (loudnessOf (far[0]), -22.0f, 0.01f);
}

TEST (ZoneSmoothing, RaisedZonesNeverPeakAbove096)
{
    std::vector<SampleModel> zones { zone (60, -4.0f), zone (60, -4.0f), zone (60, -8.0f), zone (60, -4.0f) };
    computeZoneSmoothing (zones, {});
    EXPECT_LE (zones[2].audio.getMagnitude (0, 0, zones[2].audio.getNumSamples()), 0.96f);
}

TEST (ZoneSmoothing, NarrowStereoZoneIsWidenedByTheLimit)
{
    // Four zones of width 0.7 and one of 0.5: the mean is 0.66, the narrow zone gets 1.32 limited
    // to 1.15, the others (0.04 off) stay.
    std::vector<SampleModel> zones { zone (60, -20.0f, 2, 0.7f), zone (60, -20.0f, 2, 0.7f), zone (60, -20.0f, 2, 0.5f),
                                     zone (60, -20.0f, 2, 0.7f), zone (60, -20.0f, 2, 0.7f) };
    const auto before = zones;
    const auto report = computeZoneSmoothing (zones, {});
    EXPECT_EQ (report.widthCorrections, 1);
    EXPECT_EQ (report.loudnessCorrections, 0);
    EXPECT_NEAR (report.largestWidthChange, 0.15f, 1.0e-5f);
    EXPECT_NEAR (measureZone (zones[2], {}).width, 0.575f, 1.0e-3f);
    EXPECT_TRUE (sameAudio (zones[0], before[0]));
}

TEST (ZoneSmoothing, WidthNeedsThreeStereoZones)
{
    std::vector<SampleModel> zones { zone (60, -20.0f, 2, 0.7f), zone (60, -20.0f, 2, 0.3f), zone (60, -20.0f),
                                     zone (60, -20.0f) };
    const auto report = computeZoneSmoothing (zones, {});
    EXPECT_TRUE (report.applied);
    EXPECT_EQ (report.widthCorrections, 0);
}

TEST (ZoneSmoothing, DullZoneIsBrightenedByHalfItsDeviationAtMost2Db)
{
    // Brightness: a zone with its highs 12 dB down among four bright ones gets a positive tilt.
    auto bright = [] (int note, float highDb)
    {
        auto z = zone (note, -20.0f);
        const float amp = 0.1f * std::pow (10.0f, highDb / 20.0f);
        for (int i = 0; i < z.audio.getNumSamples(); ++i)
            z.audio.edit().addSample (0, i, amp * std::sin (2.0f * juce::MathConstants<float>::pi * 6000.0f * (float) i / (float) rate));
        return z;
    };
    std::vector<SampleModel> zones { bright (60, 0.0f), bright (60, 0.0f), bright (60, -12.0f), bright (60, 0.0f),
                                     bright (60, 0.0f) };
    const float tiltBefore = measureZone (zones[2], {}).tiltDb;
    const auto report = computeZoneSmoothing (zones, {});
    EXPECT_GE (report.brightnessCorrections, 1);
    EXPECT_GT (report.largestTiltChangeDb, 0.4f);
    EXPECT_LE (report.largestTiltChangeDb, 2.0f);
    EXPECT_GT (measureZone (zones[2], {}).tiltDb, tiltBefore + 0.3f) << "brighter, as the one-pole split measures it";
}

TEST (ZoneSmoothing, TiltIsHalfTheDeviationFromTheNeighboursUpTo2Db)
{
    // Four zones with a 6 kHz partial and one with it quieter: the odd zone's deviation d from the
    // neighbour mean (its own tilt included) gets the tilt d / 2, limited to 2 dB. The others lie
    // d / 4 away on the other side, inside the tolerance.
    auto withHighs = [] (float highDb)
    {
        auto z = zone (60, -20.0f);
        const float amp = 0.3f * std::pow (10.0f, highDb / 20.0f);
        for (int i = 0; i < z.audio.getNumSamples(); ++i)
            z.audio.edit().addSample (0, i, amp * std::sin (2.0f * juce::MathConstants<float>::pi * 6000.0f * (float) i / (float) rate));
        return z;
    };
    ZoneSmoothingSettings tiltOnly;
    tiltOnly.smoothLoudness = false;
    for (float dullDb : { -4.0f, -12.0f, -30.0f }) // d of about 3, 8 and 11 dB
    {
        std::vector<SampleModel> zones { withHighs (0.0f), withHighs (0.0f), withHighs (dullDb), withHighs (0.0f),
                                         withHighs (0.0f) };
        const float bright = measureZone (zones[0], tiltOnly).tiltDb;
        const float dull = measureZone (zones[2], tiltOnly).tiltDb;
        const float d = (4.0f * bright + dull) / 5.0f - dull;
        const auto report = computeZoneSmoothing (zones, tiltOnly);
        EXPECT_EQ (report.brightnessCorrections, 0.25f * d > 0.8f ? 5 : 1) << dullDb;
        EXPECT_NEAR (report.largestTiltChangeDb, std::min (0.5f * d, 2.0f), 1.0e-3f) << dullDb;
        EXPECT_EQ (report.loudnessCorrections, 0);
    }
}

TEST (ZoneSmoothing, VelocityLayersKeepTheirLoudnessDifference)
{
    // Two velocity layers of five notes: pp at -30 dB, ff at -15 dB. Each layer is even, so nothing
    // changes; one pp zone 4 dB too quiet is lifted towards the pp zones, not towards ff.
    std::vector<SampleModel> zones;
    for (int velocity : { 40, 120 })
        for (int note = 60; note < 65; ++note)
        {
            auto z = zone (note, velocity == 40 ? -30.0f : -15.0f);
            z.autosampleVelocity = velocity;
            z.autosampleUsedVelocityLayers = true;
            zones.push_back (z);
        }
    auto even = zones;
    const auto evenReport = computeZoneSmoothing (even, {});
    EXPECT_TRUE (evenReport.applied);
    EXPECT_EQ (evenReport.loudnessCorrections, 0);
    EXPECT_NEAR (loudnessOf (even[7]) - loudnessOf (even[2]), 15.0f, 0.01f);

    zones[2].audio.edit().applyGain (std::pow (10.0f, -4.0f / 20.0f));
    const auto report = computeZoneSmoothing (zones, {});
    EXPECT_GE (report.loudnessCorrections, 1);
    EXPECT_GT (loudnessOf (zones[2]), -34.0f + 1.0f);
    EXPECT_LT (loudnessOf (zones[2]), -30.0f + 0.01f);
    for (size_t i = 5; i < 10; ++i)
        EXPECT_NEAR (loudnessOf (zones[i]), -15.0f, 0.01f) << "the ff layer is untouched";

    // Dynamics marks and round-robin positions separate layers the same way.
    std::vector<SampleModel> marked;
    for (const char* mark : { "pp", "ff" })
        for (int note = 60; note < 63; ++note)
        {
            auto z = zone (note, juce::String (mark) == "pp" ? -30.0f : -15.0f);
            z.importDynamicsLayer = mark;
            marked.push_back (z);
        }
    EXPECT_EQ (computeZoneSmoothing (marked, {}).loudnessCorrections, 0);
}

TEST (ZoneSmoothing, StatusLineNamesEachKind)
{
    ZoneSmoothingReport report;
    report.applied = true;
    report.zoneCount = 12;
    report.loudnessCorrections = 1;
    report.largestLoudnessChangeDb = 1.234f;
    report.widthCorrections = 1;
    report.largestWidthChange = 0.15f;
    EXPECT_EQ (zoneSmoothingStatusText (report),
               "Zone smoothing: 2 correction(s) across 12 zone(s) - loudness 1 (max 1.23 dB) - width 1 (max 15.0 %)");

    report.brightnessCorrections = 3;
    report.largestTiltChangeDb = 1.5f;
    EXPECT_EQ (zoneSmoothingStatusText (report),
               "Zone smoothing: 5 correction(s) across 12 zone(s) - loudness 1 (max 1.23 dB) - brightness 3 "
               "(max 1.50 dB tilt) - width 1 (max 15.0 %)");
}

TEST (ZoneSmoothing, HelpersLeaveNeutralSettingsAlone)
{
    EXPECT_EQ (onePoleCoefficient (0.0, 1000.0), 0.0f);
    EXPECT_EQ (onePoleCoefficient (48000.0, 0.0), 0.0f);
    EXPECT_NEAR (onePoleCoefficient (48000.0, 1000.0), 1.0f - std::exp (-2.0f * 3.14159265f / 48.0f), 1.0e-6f);

    auto z = zone (60, -20.0f, 2, 0.5f);
    const auto before = z;
    applyTilt (z.audio.edit(), rate, 0.00005f);
    applyStereoWidth (z.audio.edit(), 1.00005f);
    EXPECT_TRUE (sameAudio (z, before));

    auto mono = zone (60, -20.0f);
    const auto monoBefore = mono;
    applyStereoWidth (mono.audio.edit(), 1.15f);
    EXPECT_TRUE (sameAudio (mono, monoBefore));
}
