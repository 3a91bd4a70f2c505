/*
 * Turns freshly autosampled notes into editor samples and works out what the import does with them
 * next. A run's algorithm text becomes an algorithm id, and notes are marked one-shot or looped,
 * with some loops seeded again and the result logged in a single append. The remaining functions
 * are lookups over the sample list, by note and name or by identity key, and the closing status
 * text. Nothing is kept between calls: the functions work on the list passed in, and only the log
 * reaches the disk.
 */
#include "import/AutosampleAdoption.h"

#include "base/Arithmetic.h"
#include "base/Settings.h"
#include "import/AutosampleImportJob.h"
#include "import/LoopRules.h"
#include "loop/LoopPlacement.h"

#include <algorithm>
#include <map>

namespace
{
using corvanta::importrules::hasLongLoop;

// The floor of 2 keeps the divisor in percentOf above zero for a sample with no length.
int64_t lengthOf64 (const SampleModel& s) { return std::max<int64_t> (s.length, 2); }

juce::String percentOf (int64_t position, int64_t length)
{
    return corvanta::formatOneDecimal ((double) position / (double) length * 100.0);
}
} // namespace

AutosampleAlgorithmChoice parseAutosampleLoopAlgorithm (const juce::String& text)
{
    const auto id = text.trim().toLowerCase();
    if (id == "flux")
        return { 0, false };
    if (id == "xray")
        return { 1, false };
    // Empty or unknown text ends here as algorithm 2 without the assist; " HELIX " gives the same
    // algorithm with it, since the text was trimmed and lowercased first.
    return { 2, id == "helix" };
}

corvanta::ZoneSmoothingSettings autosampleHandoverZoneSmoothing()
{
    corvanta::ZoneSmoothingSettings s;
    s.maxLoudnessCorrectionDb = 2.5f;
    s.maxTiltCorrectionDb = 2.0f;
    s.maxWidthChange = 0.15f;
    s.loudnessToleranceDb = 0.6f;
    s.tiltToleranceDb = 0.8f;
    s.widthTolerance = 0.06f;
    s.neighbourSpreadSemitones = 6.0f;
    s.analysisSeconds = 1.5f;
    s.smoothLoudness = true;
    s.smoothBrightness = true;
    s.smoothWidth = true;
    return s;
}

// Samples without a loop, or whose loop start is not before its end, keep their settings. The
// assist value is passed on as given, so the caller has to choose it.
void applyHelixSettingsToAdoptedLoops (std::vector<SampleModel>& samples, int assist, int blendPreset)
{
    for (auto& s : samples)
        if (s.hasExistingLoop && s.loopStart < s.loopEnd)
            applyHelixLoopSettings (s, assist, blendPreset);
}

bool isAutoloopReseedEligible (const SampleModel& s)
{
    // The length limit is inclusive: 800 frames pass, 799 do not.
    return s.autosampleLockedOutputSamples >= 1 && s.loopBoundsAuthority == 0 && s.hasExistingLoop
           && s.loopStart < s.loopEnd && lengthOf64 (s) >= 800;
}

juce::String autoloopLogHeader (const juce::Time& time, int count)
{
    return time.toString (true, true, true, false) + " === Autosample-Import (" + juce::String (count) + " samples) ===";
}

// Call it after any re-seed: the "after" percentages are read from the sample itself, which is why
// the earlier bounds have to be passed in.
juce::String autoloopLogSampleLine (const SampleModel& s, bool eligible, int64_t beforeStart, int64_t beforeEnd)
{
    const auto L = lengthOf64 (s);
    const bool hasLoop = s.hasExistingLoop && s.loopStart < s.loopEnd;
    return "  " + (s.fileName.isEmpty() ? juce::String ("(unnamed)") : s.fileName)
           + " | lockedOut=" + juce::String (s.autosampleLockedOutputSamples)
           + " | auth=" + (s.loopBoundsAuthority != 0 ? "manual" : "algo")
           + " | hasLoop=" + (hasLoop ? "1" : "0")
           + " | len=" + juce::String (L)
           + " | eligible=" + (eligible ? "1" : "0")
           + " | before=" + percentOf (beforeStart, L) + "%-" + percentOf (beforeEnd, L) + "%"
           + " | after=" + percentOf (s.loopStart, L) + "%-" + percentOf (s.loopEnd, L) + "%";
}

juce::File autoloopDiagnosticLogFile()
{
    return getUserDataFolder().getChildFile ("Logs").getChildFile ("Corvanta-autoloop-diag.log");
}

void appendAutoloopDiagnosticLog (const juce::String& line)
{
    // An append-only diagnostic log: replacing the whole file for every line (as user files are
    // written) would cost more than the log is worth; a failed append loses at most its own line.
    const auto file = autoloopDiagnosticLogFile();
    if (! file.getParentDirectory().createDirectory())
        return;
    // JUCE opens an existing file positioned at its end, so this adds to the log instead of
    // overwriting it.
    juce::FileOutputStream out (file, 16384);
    if (! out.openedOk())
        return;
    // CR LF is first reduced to LF; otherwise a line already ending in CR LF would come out as CR
    // CR LF.
    out.writeText (line.replace ("\r\n", "\n").replace ("\n", "\r\n") + "\r\n", false, false, nullptr);
    out.flush();
}

void prepareAdoptedSamples (std::vector<SampleModel>& newSamples, bool loopMode)
{
    // The header and the note lines go out in one append: one file open per adoption, not per note.
    juce::StringArray lines { autoloopLogHeader (juce::Time::getCurrentTime(), (int) newSamples.size()) };
    for (auto& s : newSamples)
    {
        s.oneShot = ! loopMode;
        const bool eligible = isAutoloopReseedEligible (s);
        // Copied before the seeding below, which may move the loop.
        const auto beforeStart = s.loopStart, beforeEnd = s.loopEnd;
        // The length is capped before the cast, as a 64-bit frame count above INT32_MAX would not
        // fit an int.
        if (eligible)
            corvanta::seedHelixEasyLoop (s, (int) std::min<int64_t> (lengthOf64 (s), INT32_MAX));
        lines.add (autoloopLogSampleLine (s, eligible, beforeStart, beforeEnd));
    }
    appendAutoloopDiagnosticLog (lines.joinIntoString ("\n"));
}

// With looped notes 42 at positions 1, 3 and 5 and only the one at 1 named "f#1", the scan
// remembers 5, passes 3 and returns 1; without that name it returns 5.
int findFSharpOneLoopTarget (const std::vector<SampleModel>& samples, const std::vector<int>* among)
{
    const int count = among != nullptr ? (int) among->size() : (int) samples.size();
    int lastLooped = -1;
    for (int k = count - 1; k >= 0; --k)
    {
        const int i = among != nullptr ? (*among)[(size_t) k] : k;
        // Positions outside the list are skipped, so an outdated entry in `among` cannot index
        // past the end.
        if (i < 0 || i >= (int) samples.size())
            continue;
        const auto& s = samples[(size_t) i];
        if (s.rootNote != 42 || ! hasLongLoop (s))
            continue;
        if (lastLooped < 0)
            lastLooped = i;
        const auto name = s.fileName.toLowerCase();
        if (name.contains ("f#1") || name.contains ("fsharp1") || name.contains ("f sharp 1"))
            return i;
    }
    return lastLooped;
}

std::vector<int> positionsOfNewSamples (const std::vector<SampleModel>& samples, const juce::StringArray& newKeys,
                                        juce::String (*identityKey) (const SampleModel&))
{
    // Counts how many matches each key still has. New keys A, A, B against a list A, B, A, A give
    // positions 0, 1 and 2; the last A finds its count used up.
    std::map<juce::String, int> remaining;
    for (const auto& key : newKeys)
        ++remaining[key];
    std::vector<int> positions;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        auto it = remaining.find (identityKey (samples[i]));
        if (it != remaining.end() && it->second > 0)
        {
            --it->second;
            positions.push_back ((int) i);
        }
    }
    return positions;
}

int findSampleByIdentityKey (const std::vector<SampleModel>& samples, const juce::String& key,
                             juce::String (*identityKey) (const SampleModel&))
{
    // Without this, an empty key would match the first sample whose own identity key is empty.
    if (key.isEmpty())
        return -1;
    for (size_t i = 0; i < samples.size(); ++i)
        if (identityKey (samples[i]) == key)
            return (int) i;
    return -1;
}

juce::String autosampleImportCompleteText (int newCount, bool loopMode, bool expertMode,
                                           corvanta::FindLoopOptions::Algorithm algorithm, int loopsFound,
                                           bool& awaitingHelixApply)
{
    const auto head = "Autosampling import complete: " + juce::String (newCount) + " sample(s)";
    // Cleared before the first return, so a caller's old value never survives; one-shot mode
    // leaves it false even for Expert Helix.
    awaitingHelixApply = false;
    if (! loopMode)
        return head + ", one-shot mode (no loops).";
    if (expertMode && algorithm == corvanta::FindLoopOptions::Algorithm::Helix)
    {
        awaitingHelixApply = true;
        return head + ", use Apply Helix on the card (or tweak the loop) when ready.";
    }
    return head + ", " + juce::String (loopsFound) + " loop-finds in sustain region.";
}
