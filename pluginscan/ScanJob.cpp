/*
 * Examines one plugin file and reports what it finds as key=value lines. The file extension alone
 * picks the branch: CLAP goes through the ph library, everything else through JUCE's VST3 format.
 * Each branch first looks for an instrument and then, only on request, loads it; trouble while
 * loading becomes a warning on a result that still reads status=ok. The detection step of each
 * branch also serves findInstrumentDescription, which hands back a description and a reason
 * instead of lines.
 */
#include "pluginscan/ScanJob.h"

#include "base/BoundedText.h"
#include "base/WorkerModes.h"
#include "pluginhost/CorvantaClapPluginFormat.h"
#include "pluginhost/PluginHost.h"

#include <string>
#include <string_view>

namespace corvanta
{
namespace
{
constexpr double preflightSampleRate = 44100.0;
constexpr int preflightBlockSize = 512;

// The extension is the text from the last '.' after the last path separator. Read on the bytes:
// a path in Latin-1 holds bytes that JUCE's cutting functions miscount.
bool isClapPath (const juce::String& path)
{
    const std::string_view bytes (path.toRawUTF8());
    const auto dot = bytes.rfind ('.');
    // Counts ".clap" with its dot: "/a/x.clap" has 9 bytes and its last dot at 4, which leaves 5.
    if (dot == std::string_view::npos || bytes.size() - dot != 5)
        return false;
    const auto slash = bytes.rfind ('/');
    if (slash != std::string_view::npos && slash > dot)
        return false;
    std::string extension (bytes.substr (dot));
    // Lowers ASCII letters only, so ".CLAP" matches too.
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return extension == ".clap";
}

/** A text a plugin reports (its name, vendor, version, an error), as the program keeps it: a name
    in Latin-1 becomes the letters it stands for, so no JUCE string operation steps past its end. */
juce::String fromUtf8 (const std::string& text)
{
    // Going through c_str() ends the text at its first zero byte, even when the string is longer.
    return holdableTextFromBytes (std::string_view (text.c_str()));
}

juce::StringArray noMatchingFormat()
{
    return { "status=fail", "reason=no-matching-format" };
}

juce::StringArray notAnInstrument()
{
    // A plugin that is no instrument still counts as a successful scan, so a reader has to check
    // "instrument" as well as "status".
    return { "status=ok", "instrument=false", "reason=effect-or-non-instrument" };
}

// Empty means ok, so a scan that ran no preflight also reports preflight=ok and runtimeProbe=ok.
struct PreflightOutcome
{
    juce::String preflightReason;    // empty: "ok"
    juce::String runtimeProbeReason; // empty: "ok"
};

juce::StringArray instrumentLines (const juce::PluginDescription& d, const juce::String& file, const PreflightOutcome& outcome)
{
    juce::StringArray lines { "status=ok",
                              "instrument=true",
                              "name=" + d.name,
                              "format=" + d.pluginFormatName,
                              "manufacturer=" + d.manufacturerName,
                              "category=" + d.category,
                              "version=" + d.version,
                              "uniqueId=" + juce::String (d.uniqueId),
                              "deprecatedUid=" + juce::String (d.deprecatedUid),
                              "numInputs=" + juce::String (d.numInputChannels),
                              "numOutputs=" + juce::String (d.numOutputChannels),
                              "file=" + file };
    // With the reason "activate-failed" the lines are preflight=warn and
    // preflightReason=activate-failed, while status=ok above stays as it is.
    lines.add (outcome.preflightReason.isEmpty() ? "preflight=ok" : "preflight=warn");
    if (outcome.preflightReason.isNotEmpty())
        lines.add ("preflightReason=" + outcome.preflightReason);
    lines.add (outcome.runtimeProbeReason.isEmpty() ? "runtimeProbe=ok" : "runtimeProbe=warn");
    if (outcome.runtimeProbeReason.isNotEmpty())
        lines.add ("runtimeProbeReason=" + outcome.runtimeProbeReason);
    return lines;
}

// ---- CLAP ----------------------------------------------------------------------------------

/** Probes plugin 0 of a CLAP file; false with "no-types-found" (and the library's message in
    `detail`) or "effect-or-non-instrument" in `reason`. */
bool probeClapInstrument (const juce::String& path, ph::ClapProbeResult& probe, juce::String& reason, juce::String& detail)
{
    // Success needs both the return value and probe.ok; otherwise the message is taken from
    // probe.error.
    if (! ph::probeClapPlugin (path.toStdString(), 0, probe) || ! probe.ok)
    {
        reason = "no-types-found";
        detail = fromUtf8 (probe.error);
        return false;
    }
    if (! probe.isInstrument)
    {
        reason = "effect-or-non-instrument";
        return false;
    }
    return true;
}

// Call this only after probeClapInstrument returned true: isInstrument is set without looking at
// the probe. The channel counts are fixed at 0 in and 2 out, not read from the plugin.
juce::PluginDescription clapDescription (const juce::String& path, const ph::ClapProbeResult& probe)
{
    juce::PluginDescription d;
    d.name = fromUtf8 (probe.name);
    d.descriptiveName = d.name;
    d.pluginFormatName = "CLAP";
    d.category = "CLAP";
    d.manufacturerName = fromUtf8 (probe.vendor);
    d.version = fromUtf8 (probe.version);
    d.fileOrIdentifier = path;
    d.isInstrument = true;
    // Plugin 0 of the file: the same id the program's CLAP plugin format gives it.
    d.uniqueId = corvantaClapUniqueId (0, juce::String::fromUTF8 (probe.id.c_str()), path);
    d.deprecatedUid = 0;
    d.numInputChannels = 0;
    d.numOutputChannels = 2;
    return d;
}

juce::StringArray scanClapFile (const juce::String& path, bool loadPreflight)
{
    ph::ClapProbeResult probe;
    juce::String reason, detail;
    if (! probeClapInstrument (path, probe, reason, detail))
    {
        // The reason text is what separates the two failures here, so it must stay identical to
        // the one probeClapInstrument sets.
        if (reason == "effect-or-non-instrument")
            return notAnInstrument();
        juce::StringArray lines { "status=fail", "reason=no-types-found" };
        if (detail.isNotEmpty())
            lines.add ("detail=" + detail);
        return lines;
    }

    // The runtime probe does not apply to CLAP: activation is part of the preflight.
    PreflightOutcome outcome;
    if (loadPreflight)
    {
        ph::PluginHost host;
        // The plugin's scope ends with this if statement, before the host that created it is
        // destroyed.
        if (auto plugin = host.createPlugin (path.toStdString(), 0))
        {
            if (! plugin->prepare (preflightSampleRate, (uint32_t) preflightBlockSize))
                outcome.preflightReason = "activate-failed";
            // Runs after a failed prepare as well.
            plugin->release();
        }
        else
        {
            outcome.preflightReason = "create-instance-failed: " + fromUtf8 (host.lastError());
        }
    }

    const auto file = path.trim();
    return instrumentLines (clapDescription (file, probe), file, outcome);
}

// ---- VST3 ----------------------------------------------------------------------------------

enum class Vst3Outcome
{
    // No format accepted the path, so nothing was scanned.
    noMatchingFormat,
    // A format accepted the path, but the scan gave no types.
    noTypesFound,
    // Types were found, but neither their own flag nor the keywords mark one as an instrument.
    notAnInstrument,
    instrument
};

/** The VST3 branch's detection, shared by the scan and the runtime host. */
Vst3Outcome findVst3Instrument (const juce::String& path, juce::AudioPluginFormatManager& formats,
                                juce::PluginDescription& instrument)
{
    juce::KnownPluginList list;
    juce::OwnedArray<juce::PluginDescription> found;
    bool formatMatched = false;

    for (auto* format : formats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;
        formatMatched = true;
        // The false argument asks for a scan even if the list already knows the file. The
        // descriptions land in found, which owns them until this function returns.
        list.scanAndAddFile (path, false, found, *format);
    }

    if (! formatMatched)
        return Vst3Outcome::noMatchingFormat;
    if (found.isEmpty())
        return Vst3Outcome::noTypesFound;

    // The plugin's own flag goes before keywords across the whole file: if type 0 merely sounds
    // like a synth and type 1 is flagged, type 1 is taken.
    for (auto* type : found)
    {
        if (type->isInstrument)
        {
            instrument = *type;
            return Vst3Outcome::instrument;
        }
    }
    if (auto* byKeyword = pickInstrumentByKeywords (found))
    {
        // Copied because byKeyword points into found. The copy keeps isInstrument false, so
        // callers must go by the outcome and not by that field.
        instrument = *byKeyword;
        return Vst3Outcome::instrument;
    }
    return Vst3Outcome::notAnInstrument;
}

// Creates the instance and releases it again; preparing it for playback happens only with
// runtimeProbe. Failures come back as reasons in the outcome.
PreflightOutcome preflightVst3 (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& instrument,
                                bool runtimeProbe)
{
    PreflightOutcome outcome;
    try
    {
        juce::String error;
        auto instance = formats.createPluginInstance (instrument, preflightSampleRate, preflightBlockSize, error);
        if (instance == nullptr)
        {
            outcome.preflightReason = "create-instance-failed";
            if (error.isNotEmpty())
                outcome.preflightReason << ": " << error;
            return outcome;
        }
        if (runtimeProbe)
        {
            // Rate, block size and channels are set before prepareToPlay so the plugin prepares
            // with them. An instance that reports 0 outputs is set up with 1.
            instance->setPlayConfigDetails (juce::jmax (0, instance->getTotalNumInputChannels()),
                                            juce::jmax (1, instance->getTotalNumOutputChannels()),
                                            preflightSampleRate, preflightBlockSize);
            instance->prepareToPlay (preflightSampleRate, preflightBlockSize);
        }
        instance->releaseResources();
        instance.reset();
    }
    catch (...)
    {
        // A plugin that throws from its own code is reported, not trusted; the instance (if any)
        // is left to its destructor.
        outcome.preflightReason = "exception-during-preflight";
        // One try block covers creation and probe, so with runtimeProbe on, an exception while
        // creating the instance sets both reasons.
        if (runtimeProbe)
            outcome.runtimeProbeReason = "exception-during-runtime-probe";
    }
    return outcome;
}

juce::StringArray scanVst3File (const juce::String& path, bool loadPreflight, bool runtimeProbe)
{
    juce::AudioPluginFormatManager formats;
    // The manager takes ownership of the format. As it is the only one added, a file it does not
    // accept ends as no-matching-format.
    formats.addFormat (new juce::VST3PluginFormat());

    juce::PluginDescription instrument;
    switch (findVst3Instrument (path, formats, instrument))
    {
        case Vst3Outcome::noMatchingFormat: return noMatchingFormat();
        case Vst3Outcome::noTypesFound: return { "status=fail", "reason=no-types-found" };
        case Vst3Outcome::notAnInstrument: return notAnInstrument();
        case Vst3Outcome::instrument: break;
    }

    PreflightOutcome outcome;
    // Without loadPreflight nothing is instantiated here and runtimeProbe has no effect.
    if (loadPreflight)
        outcome = preflightVst3 (formats, instrument, runtimeProbe);
    return instrumentLines (instrument, instrument.fileOrIdentifier, outcome);
}
} // namespace

juce::StringArray scanPluginFile (const juce::String& path, bool loadPreflight, bool runtimeProbe)
{
    return isClapPath (path) ? scanClapFile (path, loadPreflight) : scanVst3File (path, loadPreflight, runtimeProbe);
}

// Fills result only when it returns true; otherwise reason says why. The formats are the caller's
// and are used only for paths that are not CLAP.
bool findInstrumentDescription (const juce::String& path, juce::AudioPluginFormatManager& formats,
                                juce::PluginDescription& result, juce::String& reason)
{
    reason.clear();
    if (isClapPath (path))
    {
        ph::ClapProbeResult probe;
        juce::String detail;
        if (! probeClapInstrument (path, probe, reason, detail))
            return false;
        result = clapDescription (path, probe);
        return true;
    }

    switch (findVst3Instrument (path, formats, result))
    {
        case Vst3Outcome::noMatchingFormat: reason = "no-matching-format"; return false;
        case Vst3Outcome::noTypesFound: reason = "no-types-found"; return false;
        case Vst3Outcome::notAnInstrument: reason = "effect-or-non-instrument"; return false;
        case Vst3Outcome::instrument: return true;
    }
    // Each case above returns, so no named outcome gets here.
    return false;
}

// Returns the first match as a pointer into types, valid only as long as that array keeps it, or
// nullptr when nothing matches.
const juce::PluginDescription* pickInstrumentByKeywords (const juce::OwnedArray<juce::PluginDescription>& types)
{
    for (auto* type : types)
    {
        const auto text = (type->category + " " + type->name + " " + type->descriptiveName).toLowerCase();
        const bool effectMarker = text.contains ("audio effect") || text.contains ("|fx") || text.contains ("fx|");
        const bool saysInstrument = text.contains ("instrument") || text.contains ("synth");
        // Must come before the keyword test below: "Fx|Sampler" holds "fx|" and is skipped despite
        // "sampler", while "Instrument|Fx" names an instrument and is picked.
        if (effectMarker && ! saysInstrument)
            continue;
        if (saysInstrument || text.contains ("sampler") || text.contains ("rompler") || text.contains ("generator"))
            return type;
    }
    return nullptr;
}

// Returns 0 even when the scan reports status=fail, so the result has to be read from the output
// file. A relative outputFile is resolved against the current working directory.
int runScanJob (const juce::String& pluginPath, const juce::String& outputFile, bool loadPreflight, bool runtimeProbe)
{
    writeKeyValueLines (juce::File::getCurrentWorkingDirectory().getChildFile (outputFile),
                        scanPluginFile (pluginPath, loadPreflight, runtimeProbe));
    return 0;
}
} // namespace corvanta
