/*
 * Scans candidate plugins one at a time in a separate helper process and turns each helper's
 * key=value result into catalogue entries. scanForNewPlugins and retryQuarantinedPlugins gather
 * candidates and hand them to startSandboxScan; after that, repeated calls of pollSandboxScan
 * drive the work until the queue is used up and finishSandboxScan runs. scanNextIndex,
 * scanCurrentCandidate, scanProcess and scanResultFile together describe the candidate in hand,
 * and catalogue.scanRunning keeps a second scan from starting over them. Candidates that fail,
 * time out or are skipped go through addPluginPermissively, which can list them with a "warn"
 * state.
 */
#include "plugins/SandboxScan.h"

#include "base/Arithmetic.h"
#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "plugins/HelperProcess.h"
#include "plugins/PluginClassification.h"
#include "plugins/PluginTextRules.h"
#include "plugins/ScanFailureList.h"

namespace
{
// isKnownScanReason lowers a tag before comparing it with these, so an entry written with capitals
// would never match.
const char* const knownScanReasons[] = {
    "history-crash", "no-types-found", "no-scan-output", "sandbox-timeout", "sandbox-start-failed", "no-matching-format",
    "not-an-instrument", "license-prompt", "license", "preflight-timeout", "preflight-no-output", "preflight-warn",
    "runtime-probe-timeout", "runtime-probe-no-output", "effect-or-non-instrument", "recovered-after-previous-host-crash",
    "recovered-after-reprepare-crash", "manually-skipped",
};

/** The 32-bit hash h = 31 h + c over the text's code points (wrapping), as JUCE's hashCode. */
int pathHash (const juce::String& text)
{
    return text.hashCode();
}

// Name entries and relative paths are turned away before a juce::File is built, since that
// constructor expects an absolute path. exists() accepts folders as well as files, which matters
// because plugin bundles are often folders.
bool isRetryableBundle (const juce::String& key)
{
    if (key.isEmpty() || isQuarantineNameKey (key) || ! juce::File::isAbsolutePath (key))
        return false;
    const juce::File file (key);
    if (! file.exists())
        return false;
    const auto extension = pathExtensionLowerCase (key);
    return extension == ".vst3" || extension == ".component" || extension == ".clap";
}
} // namespace

// Lines without '=' and keys not listed here are ignored, and a field whose key never appears
// keeps its default. If a key occurs twice, the later line wins.
ScanResultFields parseScanResultText (const juce::String& text)
{
    ScanResultFields fields;
    // The helper writes some fifteen key=value lines; the walk stops after far more than that and
    // builds no list of the text's lines (a file of line breaks would be millions of them).
    int linesLeft = 1000;
    corvanta::forEachLineOf (text, [&] (const juce::String& rawLine)
    {
        if (--linesLeft < 0)
            return false;
        // The helper stores a line whose value holds bytes that are no text, or a line break, in a
        // form of its own.
        const auto line = corvanta::textFromStored (rawLine);
        const int equals = line.indexOfChar ('=');
        if (equals < 0)
            return true;
        // The split is at the first '=', so a value may contain more of them: "name=A=B" gives the
        // key "name" and the value "A=B".
        const auto key = line.substring (0, equals).trim();
        const auto value = line.substring (equals + 1).trim();
        // Keys and the value "true" are matched with exact case, so "instrument=True" reads as
        // false. getIntValue yields 0 for text that does not start with a number.
        if (key == "status") fields.status = value;
        else if (key == "reason") fields.reason = value;
        else if (key == "name") fields.name = value;
        else if (key == "format") fields.format = value;
        else if (key == "manufacturer") fields.manufacturer = value;
        else if (key == "category") fields.category = value;
        else if (key == "version") fields.version = value;
        else if (key == "instrument") fields.instrument = value == "true";
        else if (key == "uniqueId") fields.uniqueId = value.getIntValue();
        else if (key == "deprecatedUid") fields.deprecatedUid = value.getIntValue();
        else if (key == "numInputs") fields.numInputs = value.getIntValue();
        else if (key == "numOutputs") fields.numOutputs = value.getIntValue();
        else if (key == "preflight") fields.preflight = value;
        else if (key == "preflightReason") fields.preflightReason = value;
        return true;
    });
    return fields;
}

// Folds synonyms into one code: "license" becomes "license-prompt", and "effect-or-non-instrument"
// becomes "not-an-instrument". A blank reason becomes "unknown"; any other text passes through
// trimmed, in its own case.
juce::String normalizeScanFailureReason (const juce::String& reason)
{
    const auto r = reason.trim();
    if (r.isEmpty())
        return "unknown";
    if (r == "license-prompt" || r == "license")
        return "license-prompt";
    if (r == "effect-or-non-instrument")
        return "not-an-instrument";
    return r;
}

bool isKnownScanReason (const juce::String& reason)
{
    if (reason.trim().isEmpty())
        return false;
    // A reason may hold several tags separated by semicolons, and one unknown tag makes the whole
    // reason unknown. Blank tags are skipped, and a text made up only of those returns false
    // through any.
    const auto tags = splitQuotedTokens (reason, ";", "\"'");
    bool any = false;
    for (const auto& rawTag : tags)
    {
        const auto tag = rawTag.trim().toLowerCase();
        if (tag.isEmpty())
            continue;
        any = true;
        // The prefix admits preflight reasons that are not in the table, such as "preflight-slow",
        // but not those beginning with "preflight-failed".
        bool known = tag.startsWith ("preflight-") && ! tag.startsWith ("preflight-failed");
        for (const auto* k : knownScanReasons)
            known = known || tag == k;
        if (! known)
            return false;
    }
    return any;
}

// Builds a description from the path alone, without loading the plugin. The format follows from
// the extension, and the channel counts and instrument flag are assumed values rather than
// reported ones.
juce::PluginDescription permissivePluginDescription (const juce::String& candidate)
{
    const auto path = candidate.trim();
    // The name is only shown: one made of a file name in Latin-1 is kept as text a juce::String
    // may hold. The path keeps its bytes, which name the file.
    const auto name = corvanta::holdableText (pathNameWithoutExtension (path));
    const auto extension = pathExtensionLowerCase (path);

    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    // Any extension other than the three tested, including none at all, is taken as VST3.
    d.pluginFormatName = extension == ".component" ? "AudioUnit" : extension == ".vst" ? "VST" : extension == ".clap" ? "CLAP" : "VST3";
    d.category = "Instrument (permissive scan)";
    d.manufacturerName = "Unknown";
    d.fileOrIdentifier = path;
    // A path that is not absolute leaves an empty File, which does not exist, so the modification
    // time falls back to 0.
    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    d.lastFileModTime = file.exists() ? file.getLastModificationTime() : juce::Time (0);
    d.lastInfoUpdateTime = juce::Time::getCurrentTime();
    d.deprecatedUid = 0;
    // Hashing the trimmed path gives the same id each time the same path is listed. For the text
    // "ab" the hash is 97 * 31 + 98 = 3105.
    d.uniqueId = pathHash (path);
    d.isInstrument = true;
    d.numInputChannels = 0;
    d.numOutputChannels = 2;
    return d;
}

// A null hooks argument falls back to defaultHooks, so the methods below call through hooks
// without a null test. The catalogue and the clock are used by reference and have to outlive this
// object.
SandboxScan::SandboxScan (PluginCatalogue& catalogueToUse, PluginScreenHooks* hooksToUse, PluginClock& clockToUse)
    : helperExecutable (findPluginScanHelper (juce::File::getSpecialLocation (juce::File::currentExecutableFile))),
      catalogue (catalogueToUse), hooks (hooksToUse != nullptr ? hooksToUse : &defaultHooks), clock (clockToUse)
{
}

SandboxScan::~SandboxScan()
{
    // The helper is stopped before its result file is deleted; in the other order it could still
    // write the file afterwards.
    killAndReapHelper (scanProcess);
    if (scanResultFile != juce::File())
        scanResultFile.deleteFile();
}

void SandboxScan::setStatus (const juce::String& text) { hooks->setStatusText (text); }

bool SandboxScan::helperIsRunning() const { return scanProcess != nullptr && scanProcess->isRunning(); }

juce::String SandboxScan::currentFileName() const { return lastPathComponent (scanCurrentCandidate); }

void SandboxScan::scanForNewPlugins()
{
    // Starting again would replace the queue and the index of the scan in progress.
    if (catalogue.scanRunning)
    {
        setStatus ("Plugin scan is already running...");
        return;
    }
    catalogue.ensureClapFormatRegistered();
    catalogue.validateStoredPlugins();
    hooks->refreshPluginChooser();
    catalogue.ensureScanFailureListFile();
    if (catalogue.scanFailureListFile.existsAsFile())
        hooks->setScanStatusText ("Dead-man's-pedal active: previous scan failures are retried last.");

    const auto candidates = catalogue.collectPluginScanCandidates();
    if (! candidates.isEmpty())
    {
        // Only a scan that has something to scan takes the instruments away (with their unsaved
        // settings); one that finds nothing new leaves both layers as they are.
        hooks->unloadPlugin();
        hooks->unloadLayer2Plugin();
        startSandboxScan (candidates, "Scanning new/updated plugins...");
        return;
    }
    hooks->refreshPluginChooser();
    hooks->setScanStatusText ("No new plugins found. Use Retry Quarantined for known problematic entries.");
    setStatus ("Plugin scan skipped: no new or updated candidates.");
}

void SandboxScan::retryQuarantinedPlugins()
{
    if (catalogue.scanRunning)
    {
        setStatus ("Plugin scan is already running...");
        return;
    }
    catalogue.ensureScanFailureListFile();

    // Candidates come from two lists, the quarantine entries and the recorded scan failures, and
    // the same plugin can be in both.
    juce::StringArray keys;
    for (const auto& entry : catalogue.quarantineEntries)
        keys.add (quarantineEntryKey (entry));
    for (const auto& entry : readScanFailureList (catalogue.scanFailureListFile))
        keys.add (scanFailurePath (entry));

    juce::Array<juce::File> candidates;
    juce::StringArray taken;
    for (const auto& key : keys)
    {
        if (! isRetryableBundle (key))
            continue;
        // Duplicates are compared by full path, with case counting, so differently written keys
        // for one path collapse into a single candidate.
        const auto path = juce::File (key).getFullPathName();
        if (taken.contains (path))
            continue;
        taken.add (path);
        candidates.add (juce::File (path));
    }
    if (candidates.isEmpty())
    {
        setStatus ("No quarantined plugins to retry.");
        return;
    }
    startSandboxScan (candidates, "Retrying quarantined plugins...");
}

void SandboxScan::startSandboxScan (const juce::Array<juce::File>& candidates, const juce::String& title)
{
    catalogue.scanRunning = true; // the screen's enablement reads it
    hooks->refreshControlEnablement();
    hooks->setSkipButtonState (true, false);
    hooks->setScanStatusText (title);
    setStatus ("Preparing sandbox scan...");
    hooks->deletePluginWindow();

    // The mode is read from the title, so the wording matters: "Retrying quarantined plugins..."
    // switches it on and "Scanning new/updated plugins..." does not. Rewording either text can
    // change how applyScanResult treats the results.
    scanRetryMode = title.containsIgnoreCase ("Retry");
    scanCandidates = candidates;
    scanNextIndex = 0;
    scanTotal = candidates.size();
    scanCurrentCandidate.clear();
    scanResultFile = juce::File();
    // A helper left from before must be gone before the launch below assigns a new one to
    // scanProcess.
    killAndReapHelper (scanProcess);

    launchNextSandboxScan();
    if (catalogue.scanStateFile != juce::File())
        catalogue.scanStateFile.deleteFile();

    hooks->ensureTimerRunning();
    scanLabelTimeMs = 0;
    hooks->refreshControlEnablement();
}

// Starts a helper for the first remaining candidate that can be started and returns true, or
// returns false when the queue is used up. The index is not advanced on success: it keeps pointing
// at the running candidate until that one ends or is skipped.
bool SandboxScan::launchNextSandboxScan()
{
    while (scanNextIndex < scanCandidates.size())
    {
        scanCurrentCandidate = scanCandidates[scanNextIndex].getFullPathName();
        if (catalogue.scanStateFile != juce::File())
            corvanta::writeTextFileAtomically (catalogue.scanStateFile, corvanta::storedText (scanCurrentCandidate));

        // Result files go beside the failure list, or beside the scan state file when no failure
        // list is set.
        const auto folder = catalogue.scanFailureListFile != juce::File() ? catalogue.scanFailureListFile.getParentDirectory()
                                                                          : catalogue.scanStateFile.getParentDirectory();
        scanResultFile = folder.getChildFile ("plugin-scan-result-"
                                              + juce::String::toHexString ((int) juce::Random::getSystemRandom().nextInt())
                                              + ".txt");
        // Any file already under this name is removed, so one found after the helper has ended was
        // written during this run.
        scanResultFile.deleteFile();

        scanProcess = startHelperProcessGroup ({ helperExecutable.getFullPathName(), "--scan-plugin", scanCurrentCandidate,
                                            "--scan-output", scanResultFile.getFullPathName() });
        // A failed start does not end the scan. The candidate is listed with a reason and the loop
        // goes on; without the increment before continue it would try the same candidate forever.
        if (scanProcess == nullptr)
        {
            if (catalogue.scanFailureListFile != juce::File())
                removeScanFailure (catalogue.scanFailureListFile, scanCurrentCandidate);
            addPluginPermissively (scanCurrentCandidate, "sandbox-start-failed");
            setStatus ("Sandbox could not start for " + currentFileName() + " - listed anyway; try Load or rescan.");
            ++scanNextIndex;
            continue;
        }

        // Both the elapsed time shown and the helper's time limit are measured from here.
        scanLaunchTimeMs = clock.nowMs();
        hooks->setSkipButtonState (true, true);
        // The index counts from 0, so the first of 5 candidates shows as "1/5".
        hooks->setScanStatusText ("Scanning " + juce::String (scanNextIndex + 1) + "/" + juce::String (scanTotal) + ": "
                                  + currentFileName());
        setStatus ("Scan running: launching sandbox for " + currentFileName());
        return true;
    }
    return false;
}

// Closes the current candidate and moves the index on, but starts nothing: the next poll finds no
// helper and launches the following one. The result file is deleted here, so its text must have
// been read before this call.
void SandboxScan::endCurrentHelper()
{
    killAndReapHelper (scanProcess);
    if (scanResultFile != juce::File())
        scanResultFile.deleteFile();
    hooks->setSkipButtonState (true, false);
    ++scanNextIndex;
}

// Each call does one step and returns: it launches the next helper, checks on the running one, or
// takes in the result of one that has ended.
void SandboxScan::pollSandboxScan()
{
    if (! catalogue.scanRunning)
        return;
    // No helper is held between two candidates or after a skip. When nothing is left to launch,
    // the scan is finished here.
    if (scanProcess == nullptr)
    {
        if (! launchNextSandboxScan())
            finishSandboxScan();
        return;
    }

    if (scanProcess->isRunning())
    {
        const auto now = clock.nowMs();
        // Polls may come much faster than the text needs to change, so the status is rewritten
        // only once labelRefreshMs has passed. Elapsed time is converted to seconds: 12340 ms
        // gives 12.34 before formatting.
        if (now - scanLabelTimeMs >= labelRefreshMs)
        {
            scanLabelTimeMs = now;
            setStatus ("Scan running: " + currentFileName() + " ("
                       + juce::String (corvanta::formatOneDecimal ((double) (now - scanLaunchTimeMs) / 1000.0)) + "s)");
        }
        // The comparison is strict, so a helper at exactly helperLimitMs is still allowed to run.
        if (now - scanLaunchTimeMs > helperLimitMs)
        {
            killAndReapHelper (scanProcess);
            if (catalogue.scanFailureListFile != juce::File())
                removeScanFailure (catalogue.scanFailureListFile, scanCurrentCandidate);
            addPluginPermissively (scanCurrentCandidate, "sandbox-timeout");
            setStatus ("Scan timeout - " + currentFileName() + " still listed; try Load or rescan.");
            endCurrentHelper();
        }
        return;
    }

    // A crashed helper reads as exit code 0 here; its missing result file tells what happened.
    const int exitCode = (int) scanProcess->getExitCode();
    // A missing or unreadable result is replaced by a made-up failure text in the helper's own
    // format, so applyScanResult needs no separate path for it.
    juce::String text;
    juce::String unreadable;
    if (scanResultFile.existsAsFile())
        text = corvanta::readRegularFileText (scanResultFile, corvanta::helperFileMaxBytes, unreadable)
                   .value_or ("status=fail\nreason=unreadable-scan-output");
    else
    {
        text = "status=fail\nreason=no-scan-output";
        if (catalogue.scanFailureListFile != juce::File())
            removeScanFailure (catalogue.scanFailureListFile, scanCurrentCandidate);
    }
    applyScanResult (exitCode, text, scanCurrentCandidate);
    endCurrentHelper();
    // A successful retry may have taken an entry out of quarantine, so an open window's list is
    // reloaded.
    hooks->refreshQuarantineWindowList();
}

// Acts only while a helper is running, so a click that lands between two candidates does nothing.
// It does the clean-up and moves the index itself, leaving the launch of the next candidate to the
// following poll.
void SandboxScan::skipSandboxScanCandidate()
{
    if (! catalogue.scanRunning || ! helperIsRunning())
        return;
    killAndReapHelper (scanProcess);
    if (catalogue.scanFailureListFile != juce::File())
        removeScanFailure (catalogue.scanFailureListFile, scanCurrentCandidate);
    addPluginPermissively (scanCurrentCandidate, "manually-skipped-scan");
    setStatus ("Skipped scan for this plugin - it stays in the list; use Hide Plugins if you want it removed from the list.");
    if (scanResultFile != juce::File())
        scanResultFile.deleteFile();
    ++scanNextIndex;
}

// Removes every entry whose key equals the candidate, ignoring case and outer blanks. Paths are
// compared as text and not normalised, so another spelling of the same file stays in the list.
void SandboxScan::leaveQuarantine (const juce::String& candidate)
{
    const auto wanted = candidate.trim().toLowerCase();
    juce::StringArray kept;
    for (const auto& entry : catalogue.quarantineEntries)
        if (quarantineEntryKey (entry).trim().toLowerCase() != wanted)
            kept.add (entry);
    catalogue.quarantineEntries = kept;
    catalogue.saveQuarantineList();
    hooks->refreshQuarantineWindowList();
}

// Sorts a result into four outcomes, tested in this order: a working instrument, a working plugin
// that is no instrument, one with no types found, and everything else. The first two need both
// exit code 0 and status "ok".
void SandboxScan::applyScanResult (int exitCode, const juce::String& resultText, const juce::String& candidate)
{
    const juce::File candidateFile = juce::File::isAbsolutePath (candidate) ? juce::File (candidate) : juce::File();
    const auto displayName = candidateFile.exists() ? candidateFile.getFileName() : candidate;
    const auto r = parseScanResultText (resultText);
    // Each way out of this method calls this, so a candidate with a verdict no longer stands in
    // the failure list.
    const auto dropFailure = [&] {
        if (catalogue.scanFailureListFile != juce::File())
            removeScanFailure (catalogue.scanFailureListFile, candidate);
    };

    if (exitCode == 0 && r.status == "ok" && r.instrument)
    {
        // The plugin's own texts come as the program may keep them (textFromStored); the path
        // keeps its bytes.
        juce::PluginDescription d;
        d.name = d.descriptiveName = r.name;
        d.pluginFormatName = r.format;
        d.category = r.category;
        d.manufacturerName = r.manufacturer;
        d.version = r.version;
        d.fileOrIdentifier = candidate;
        d.lastFileModTime = candidateFile.exists() ? candidateFile.getLastModificationTime() : juce::Time (0);
        d.lastInfoUpdateTime = juce::Time::getCurrentTime();
        d.deprecatedUid = r.deprecatedUid;
        d.uniqueId = r.uniqueId;
        d.isInstrument = true;
        d.numInputChannels = r.numInputs;
        d.numOutputChannels = r.numOutputs;
        d.hasSharedContainer = false;
        d.hasARAExtension = false;
        catalogue.knownPluginList.addType (d);
        if (scanRetryMode)
            catalogue.clearCrashRecoveryRecord (d); // the user retried it: the retry's verdict counts
        // Only a preflight value of exactly "warn" marks the plugin; any other value, or none,
        // counts as "ok".
        catalogue.setPluginStability (d, r.preflight == "warn" ? "warn" : "ok", r.preflightReason);
        dropFailure();
        // An ordinary scan leaves the quarantine list as it is, even when the plugin scans well;
        // only a retry lifts the entry.
        if (scanRetryMode)
            leaveQuarantine (candidate);
        setStatus ("Scan OK: " + r.name + " (" + r.format + ")");
        return;
    }
    if (exitCode == 0 && r.status == "ok" && ! r.instrument)
    {
        // On a retry, a plugin that turns out not to be an instrument just leaves both lists: no
        // stability is recorded and no status text is set.
        if (scanRetryMode)
        {
            leaveQuarantine (candidate);
            dropFailure();
            return;
        }
        const auto reason = r.reason.isNotEmpty() ? r.reason : juce::String ("effect-or-non-instrument");
        // There is no plugin description to file this under, so the state is stored under the
        // candidate's path.
        catalogue.setStabilityForKey (candidate, "warn", reason);
        catalogue.savePluginStability();
        dropFailure();
        setStatus ("Scan skipped (not instrument): " + displayName + " [" + normalizeScanFailureReason (reason) + "]");
        return;
    }
    // The reason alone decides here, whatever the exit code, since results with exit code 0 and
    // status "ok" have already returned.
    if (r.reason == "no-types-found")
    {
        addPluginPermissively (candidate, "no-types-found");
        dropFailure();
        setStatus ("Scan could not classify " + displayName + " - added to list anyway (no-types-found). Try Load.");
        return;
    }
    dropFailure();
    // The status "license" wins over any reason. With no reason the exit code is used, so exit
    // code 3 gives "exit-3"; otherwise the normalised reason is kept, so "license" also ends as
    // "license-prompt".
    const auto code = r.status == "license"      ? juce::String ("license-prompt")
                      : r.reason.isEmpty()       ? "exit-" + juce::String (exitCode)
                                                 : normalizeScanFailureReason (r.reason);
    addPluginPermissively (candidate, code);
    setStatus ("Scan incomplete - listed anyway: " + displayName + " [" + code + "]");
}

void SandboxScan::addPluginPermissively (const juce::String& candidate, const juce::String& reason)
{
    const auto path = candidate.trim();
    // The name test sees the path and the reason as one text, so words in either can keep a
    // candidate off the list.
    if (path.isEmpty() || looksLikeEffectByName (path + " " + reason))
        return;
    // A plugin already listed under this path keeps its description and only its stability
    // changes. A failed rescan therefore does not replace reported details with the assumed ones
    // built below.
    for (const auto& type : catalogue.knownPluginList.getTypes())
        if (type.fileOrIdentifier.trim() == path)
        {
            catalogue.setPluginStability (type, "warn", reason);
            return;
        }
    const auto description = permissivePluginDescription (path);
    catalogue.knownPluginList.addType (description);
    catalogue.setPluginStability (description, "warn", reason);
}

void SandboxScan::finishSandboxScan()
{
    // Cleared before the controls are refreshed, because their enablement reads it.
    catalogue.scanRunning = false;
    scanRetryMode = false;
    scanLabelTimeMs = 0;
    killAndReapHelper (scanProcess);
    hooks->setSkipButtonState (false, false);
    if (catalogue.scanStateFile != juce::File())
        catalogue.scanStateFile.deleteFile();

    catalogue.saveKnownPluginListCache();
    hooks->refreshPluginChooser();
    hooks->refreshControlEnablement();

    // The counts cover the whole known list, not just this scan, while scanTotal is this scan's
    // queue. With 40 known plugins, 3 of them in "warn", and 5 candidates, the text reads "40
    // instruments (3 warn) from 5 candidates."
    const auto types = catalogue.knownPluginList.getTypes();
    // Every plugin the list shows as "warn" counts, also those a failed or timed-out scan listed
    // anyway: they are the ones most likely to break, and a count of 0 would say all went well.
    int warned = 0;
    for (const auto& type : types)
        if (catalogue.getPluginStabilityState (type) == "warn")
            ++warned;
    setStatus ("Plugin scan complete: " + juce::String (types.size()) + " instruments (" + juce::String (warned) + " warn)"
               + " from " + juce::String (scanTotal) + " candidates.");
    hooks->setScanStatusText ("Scanned VST3/CLAP successfully.");
}
