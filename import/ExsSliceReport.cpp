/*
 * Tests five readings of the same raw zone fields by measuring where each one puts the loudest
 * point of its slice. writeExsSliceReport drives the work: it gets bounds from
 * exsZoneBoundsStrategy, passes them to exsSliceAttackFraction and adds the result to counters
 * kept per strategy and root note. The counters then become one text section per strategy. No
 * state outlives a call, and writeExsSliceReport does not consult exsSliceReportRequested, so that
 * check is left to the caller.
 */
#include "import/ExsSliceReport.h"

#include "base/AtomicFileWriter.h"
#include "base/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace
{
// attackSum / count is the mean printed for a note; late counts the slices whose peak lies beyond
// 0.4 of their length.
struct StrategyCounters
{
    int count = 0;
    double attackSum = 0.0;
    int late = 0;
};

int64_t rawStrategyStart (const ExsZone& zone, int strategy)
{
    switch (strategy)
    {
        case 3:
        case 5: return zone.rawSampleStart;
        // Strategies 1, 2 and 4 try rawSampleEnd as a start position.
        default: return zone.rawSampleEnd;
    }
}

int64_t rawStrategyEnd (const ExsZone& zone, int strategy)
{
    switch (strategy)
    {
        case 2: return zone.rawSliceLength;
        case 4:
        case 5: return zone.rawLoopEnd;
        // Widened before adding: two fields of 2,000,000,000 give 4,000,000,000, which a 32-bit
        // sum could not hold.
        default: return int64_t (zone.rawSampleStart) + int64_t (zone.rawSliceLength);
    }
}
} // namespace

bool exsSliceReportRequested()
{
    const auto* raw = std::getenv ("CORVANTA_DEBUG_EXS_SLICES");
    if (raw == nullptr)
        return false;
    const auto value = juce::String::fromUTF8 (raw).trim();
    return value.isNotEmpty() && value != "0" && ! value.equalsIgnoreCase ("false");
}

void exsZoneBoundsStrategy (int64_t sourceLength, const ExsZone& zone, int strategy, int& start, int& end)
{
    const auto n = sourceLength;
    const auto s = rawStrategyStart (zone, strategy);
    const auto e = rawStrategyEnd (zone, strategy);
    const int64_t clampedStart = s < 0 ? 0 : std::min (s, std::max<int64_t> (0, n - 2));
    // With n = 10000, strategy 1 and rawSampleEnd 1000, rawSampleStart 500, rawSliceLength 20000,
    // the raw end 20500 becomes 9999, so the slice is 1000..9999. A raw end of 900 would become
    // 1002.
    const int64_t clampedEnd = e < clampedStart + 2 ? clampedStart + 2 : std::min (e, std::max<int64_t> (n - 1, 1));
    constexpr int64_t intMax = std::numeric_limits<int>::max();
    // Limited before the cast, as a position past the int range would not survive the narrowing.
    start = int (std::min (clampedStart, intMax));
    end = int (std::min (clampedEnd, intMax));
}

juce::String exsSliceStrategyLabel (int strategy)
{
    // In these labels u16 is rawSampleEnd, base is rawSampleStart, u120 is rawSliceLength and u24
    // is rawLoopEnd. Keep them in step with rawStrategyStart and rawStrategyEnd.
    switch (strategy)
    {
        case 1: return "S1 start=u16 end=base+u120";
        case 2: return "S2 start=u16 end=u120 (abs)";
        case 3: return "S3 start=base end=base+u120";
        case 4: return "S4 start=u16 end=u24 (loopEnd)";
        case 5: return "S5 start=base end=u24 (loopEnd)";
        default: return "S?";
    }
}

double exsSliceAttackFraction (const juce::AudioBuffer<float>& audio, int64_t start, int64_t length)
{
    if (length <= 32 || audio.getNumChannels() < 1 || start < 0)
        return 1.0;
    const auto* samples = audio.getReadPointer (0);
    const int64_t available = audio.getNumSamples();
    const int64_t stop = std::min (start + length, available);
    float peak = 0.0f;
    int64_t peakPosition = start;
    // Looks at every 64th frame only, so the peak is approximate and a short spike between two
    // probes goes unseen.
    for (int64_t i = start; i < stop; i += 64)
    {
        const auto magnitude = std::abs (samples[i]);
        // Strictly greater, so the earliest of several equal peaks counts.
        if (magnitude > peak)
        {
            peak = magnitude;
            peakPosition = i;
        }
    }
    if (peak <= 1.0e-9f)
        return 1.0;
    // A peak 640 frames into a slice of 6400 gives 0.1. The divisor is the full length even when
    // the audio ends before the slice does.
    return juce::jlimit (0.0, 1.0, double (peakPosition - start) / double (length));
}

juce::File exsSliceReportFolder()
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    if (desktop.getFullPathName().isNotEmpty() && desktop.isDirectory())
        return desktop;
    return getUserDataFolder();
}

void writeExsSliceReport (const juce::String& instrumentPath, const juce::String& sourcePath,
                          const std::vector<ExsZone>& zones, const juce::AudioBuffer<float>& audio,
                          int64_t sourceLength)
{
    if (sourceLength <= 0 || audio.getNumSamples() < 1 || audio.getNumChannels() < 1 || zones.size() < 32)
        return;

    std::map<int, std::map<int, StrategyCounters>> counters; // strategy -> root note -> counters
    for (const auto& zone : zones)
    {
        if (! (zone.sliceStart + 2 < zone.sliceEnd))
            continue;
        for (int strategy = 1; strategy <= 5; ++strategy)
        {
            int start = 0, end = 0;
            exsZoneBoundsStrategy (sourceLength, zone, strategy, start, end);
            // 2048 frames give 32 probes at the step of 64; shorter slices would make the fraction
            // too coarse.
            if (int64_t (end) - int64_t (start) < 2048)
                continue;
            const auto fraction = exsSliceAttackFraction (audio, start, int64_t (end) - int64_t (start));
            // The entry is created only once a slice counts, so a strategy whose slices were all
            // too short stays absent and prints "(no data)".
            auto& c = counters[strategy][zone.rootNote];
            c.count += 1;
            c.attackSum += fraction;
            c.late += fraction > 0.4 ? 1 : 0;
        }
    }

    juce::String text;
    text << "EXS: " << instrumentPath << "\n"
         << "CAF: " << sourcePath << "\n"
         << "Zones: " << juce::String (int (zones.size())) << "\n\n";
    for (int strategy = 1; strategy <= 5; ++strategy)
    {
        text << "== " << exsSliceStrategyLabel (strategy) << " ==\n";
        const auto it = counters.find (strategy);
        if (it == counters.end() || it->second.empty())
        {
            text << "(no data)\n\n";
            continue;
        }
        for (const auto& [note, c] : it->second)
            if (c.count > 0)
                text << "note " << juce::String (note) << " meanAttackFrac=" << juce::String (c.attackSum / c.count, 3)
                     << " lateCount=" << juce::String (c.late) << "/" << juce::String (c.count) << "\n";
        text << "\n";
    }

    const auto instrumentName = juce::File::createFileWithoutCheckingPath (instrumentPath).getFileNameWithoutExtension();
    const auto target = exsSliceReportFolder().getChildFile ("corvanta-exs-slice-report-" + instrumentName + ".txt");
    // The text is built with bare "\n" and converted once here.
    corvanta::writeTextFileAtomically (target, text.replace ("\n", "\r\n"));
}
