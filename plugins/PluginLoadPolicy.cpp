/*
 * Turns a plugin's description and its recorded stability reason into a load policy: risk, settle
 * time, warm-up, isolation and editor handling. computePluginLoadPolicy picks one base row, then
 * later rules overwrite fields of it, so their order settles conflicts; CLAP plugins return early
 * with a row of their own. The classifiers look for fixed pieces of text in the name, maker, file
 * and identifier, and the history checks look for them in the reason. No result is kept here, so a
 * call may walk the plugin's bundle on disk again.
 */
#include "plugins/PluginLoadPolicy.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

namespace
{
const char* const heavyVendors[] = { "Spectrasonics", "Native Instruments", "UVI", "East West",
                                     "PLAY", "Output", "Heavyocity", "Orchestral Tools" };
// These entries and protectedVendors must stay lower case: they are searched for in lower-cased
// text with a case-sensitive contains, so a capital letter would never match.
const char* const rolandProducts[] = { "zenology", "jp.co.roland.px", "promars", "system-100", "system100",
                                       "system 100", "sh-101", "sh101", "system-101", "system101" };
const char* const protectedVendors[] = { "pace", "softube", "waves", "plugin alliance", "slate digital", "eventide" };
// The maker of the one plugin whose editor needs the plain embedding.
const char* const quirkPluginMaker = "ExtraBold";

// The size must exceed this, so a bundle of exactly 52428800 bytes is still judged by the later
// rows.
constexpr juce::int64 largeBundleBytes = 52428800; // 50 MiB
} // namespace

// Returns 0 whenever no size can be told (empty or relative path, missing file, folder that is no
// bundle), which the policy then treats as not large.
juce::int64 pluginBundleSizeBytes (const juce::String& path)
{
    const auto p = path.trim();
    // A file key need not be a path, and juce::File expects an absolute one.
    if (p.isEmpty() || ! juce::File::isAbsolutePath (p))
        return 0;
    const juce::File file (p);
    if (file.isDirectory())
    {
        // Only a plugin bundle is walked: a damaged record naming "/" or a home folder would
        // otherwise have the message thread sum up the whole disk.
        if (! file.hasFileExtension ("vst3;component;clap;vst"))
            return 0;
        juce::int64 total = 0;
        // Links are followed, but noCycles keeps a link back to a parent folder from making the
        // walk endless.
        for (const auto& entry : juce::RangedDirectoryIterator (file, true, "*", juce::File::findFiles,
                                                                juce::File::FollowSymlinks::noCycles))
            if (entry.getFileSize() > 0)
                total += entry.getFileSize();
        return total;
    }
    return file.existsAsFile() ? juce::jmax ((juce::int64) 0, file.getSize()) : 0;
}

juce::String pluginRiskName (int risk)
{
    // 1 and any value outside 0 to 2 read as "medium".
    switch (risk)
    {
        case 0: return "low";
        case 2: return "high";
        default: return "medium";
    }
}

// The caller must pass text that is already lower case.
bool matchesRolandProductList (const juce::String& lowerText)
{
    for (auto* token : rolandProducts)
        if (lowerText.contains (token))
            return true;
    return false;
}

bool isHeavySampleLibraryVendor (const juce::String& manufacturer)
{
    for (auto* vendor : heavyVendors)
        if (manufacturer.containsIgnoreCase (vendor))
            return true;
    return false;
}

bool looksCopyProtected (const juce::PluginDescription& description)
{
    const auto name = description.name.toLowerCase();
    const auto fileKey = pluginFileKey (description).toLowerCase();
    const auto identifierKey = pluginIdentifierKey (description).toLowerCase();
    if (name.contains ("protect") || fileKey.contains ("protect") || identifierKey.contains ("protect"))
        return true;
    // Unlike "protect", "ilok" is not looked for in the plugin's name, only in its file and
    // identifier.
    if (fileKey.contains ("ilok") || identifierKey.contains ("ilok"))
        return true;
    const auto manufacturer = description.manufacturerName.toLowerCase();
    for (auto* vendor : protectedVendors)
        if (manufacturer.contains (vendor))
            return true;
    return false;
}

bool isSimpleEmbedQuirkPlugin (const juce::PluginDescription& description)
{
    // Other formats, VST3 included, never get the quirk, whatever their name.
    if (! description.pluginFormatName.equalsIgnoreCase ("AudioUnit") && ! description.pluginFormatName.equalsIgnoreCase ("CLAP"))
        return false;
    if (pluginFileKey (description).containsIgnoreCase ("ExtraBold") || pluginIdentifierKey (description).containsIgnoreCase ("extrabold"))
        return true;
    // When neither key carries the name, maker and product name must both match.
    return description.manufacturerName.containsIgnoreCase (quirkPluginMaker) && description.name.containsIgnoreCase ("extrabold");
}

bool isRolandProductPlugin (const juce::PluginDescription& description)
{
    // Maker or bundle identifier must match first, so another maker's "SH-101" is not taken for a
    // Roland product.
    if (! description.manufacturerName.containsIgnoreCase ("Roland") && ! pluginFileKey (description).containsIgnoreCase ("jp.co.roland"))
        return false;
    return matchesRolandProductList ((description.name + " " + description.fileOrIdentifier + " " + description.manufacturerName).toLowerCase());
}

// A field added to the policy must be added here too, or two policies that differ in it alone
// compare equal.
bool PluginCatalogue::PluginLoadPolicy::operator== (const PluginLoadPolicy& o) const
{
    return risk == o.risk && settleMs == o.settleMs && warmupBlocks == o.warmupBlocks && isolated == o.isolated
        && requireIsolated == o.requireIsolated && genericEditor == o.genericEditor
        && pauseDeviceOnUiOpen == o.pauseDeviceOnUiOpen && pauseDeviceOnUiClose == o.pauseDeviceOnUiClose
        && skipWarmupProcessBlock == o.skipWarmupProcessBlock && requireAudioThreadForWarmup == o.requireAudioThreadForWarmup
        && strictBlockSizeMatch == o.strictBlockSizeMatch && useAVAudioEngineRendering == o.useAVAudioEngineRendering
        && noUiBoundsPersistence == o.noUiBoundsPersistence && policySimpleUiEmbed == o.policySimpleUiEmbed;
}

// Lower-cased so the history checks can use plain contains; their search texts must therefore be
// lower case.
juce::String PluginCatalogue::reasonFor (const juce::PluginDescription& description) const
{
    return getPluginStabilityReason (description).toLowerCase();
}

bool PluginCatalogue::hasSlowLoadHistory (const juce::PluginDescription& description) const
{
    const auto r = reasonFor (description);
    return r.contains ("history-slow-load") || r.contains ("preflight-timeout") || r.contains ("runtime-host-timeout");
}

bool PluginCatalogue::hasCrashHistory (const juce::PluginDescription& description) const
{
    const auto r = reasonFor (description);
    return r.contains ("history-crash") || r.contains ("recovered-after-previous-host-crash") || r.contains ("runtime-probe-failed");
}

bool PluginCatalogue::hasHighRiskHistory (const juce::PluginDescription& description) const
{
    // Crash history always counts as high risk too, so such a plugin can meet both the highRisk
    // row and applyCrashHistory.
    const auto r = reasonFor (description);
    return hasCrashHistory (description) || r.contains ("sandbox-timeout") || r.contains ("no-scan-output");
}

PluginCatalogue::PluginLoadPolicy PluginCatalogue::computePluginLoadPolicy (const juce::PluginDescription& description) const
{
    PluginLoadPolicy policy;
    const bool quirk = isSimpleEmbedQuirkPlugin (description);
    const bool crashHistory = hasCrashHistory (description);

    // Captures `policy` by reference and, like applyCrashHistory, only switches flags on; risk,
    // settle time and warm-up stay as the row set them.
    auto applyQuirk = [&policy] {
        policy.strictBlockSizeMatch = policy.noUiBoundsPersistence = policy.policySimpleUiEmbed = true;
        policy.pauseDeviceOnUiOpen = policy.pauseDeviceOnUiClose = true;
    };
    // Crash history hardens the editor; Vital survives its editor with the device running.
    auto applyCrashHistory = [&policy, &description] {
        policy.strictBlockSizeMatch = policy.noUiBoundsPersistence = policy.policySimpleUiEmbed = true;
        if (! description.name.containsIgnoreCase ("Vital"))
            policy.pauseDeviceOnUiOpen = policy.pauseDeviceOnUiClose = true;
    };

    if (description.pluginFormatName.equalsIgnoreCase ("CLAP"))
    {
        // The reset must come before the two lambdas, or it would wipe the flags they set. Risk
        // stays 1 here even with crash history, and no line of this branch asks for isolation.
        policy = {};
        policy.risk = 1;
        policy.settleMs = 400;
        policy.warmupBlocks = 0;
        policy.skipWarmupProcessBlock = true;
        if (quirk)
            applyQuirk();
        if (crashHistory)
            applyCrashHistory();
        if (policy.pauseDeviceOnUiOpen)
            policy.pauseDeviceOnUiClose = true;
        return policy;
    }

    const auto fileKey = pluginFileKey (description);
    const bool heavy = isHeavySampleLibraryVendor (description.manufacturerName);
    const bool au = description.pluginFormatName.equalsIgnoreCase ("AudioUnit");
    const bool protect = looksCopyProtected (description);
    const bool highRisk = hasHighRiskHistory (description);
    const bool slow = hasSlowLoadHistory (description);
    const bool softubeAu = au && description.manufacturerName.containsIgnoreCase ("softube");
    const bool roland = au && (description.manufacturerName.containsIgnoreCase ("Roland") || fileKey.containsIgnoreCase ("jp.co.roland"));
    const bool rolandProduct = roland && isRolandProductPlugin (description);

    // The bundle is walked only when the vendor alone does not decide the first row.
    if (heavy || pluginBundleSizeBytes (fileKey) > largeBundleBytes)
    {
        // The first matching row wins: a heavy vendor's plugin with crash history gets risk 1 and
        // 2200 ms here, not the highRisk row, though applyCrashHistory still hardens its editor
        // below.
        policy.risk = 1, policy.settleMs = 2200, policy.warmupBlocks = 20, policy.strictBlockSizeMatch = true;
    }
    else if (highRisk)
    {
        policy.risk = 2, policy.settleMs = 1500, policy.warmupBlocks = 16;
        policy.isolated = policy.strictBlockSizeMatch = true;
    }
    else if (slow)
    {
        policy.risk = 1, policy.settleMs = 1200, policy.warmupBlocks = 12, policy.strictBlockSizeMatch = true;
    }
    else if (! au)
    {
        // CLAP has already returned, so this row takes the remaining formats other than AudioUnit.
        policy.risk = 0, policy.settleMs = 200, policy.warmupBlocks = 4;
    }
    else
    {
        policy.risk = 1, policy.settleMs = 600, policy.warmupBlocks = 8;
    }

    if (protect)
    {
        policy.risk = 2;
        policy.isolated = true;
        policy.requireIsolated = false;
        // Only ever lengthens the wait: 200 or 600 becomes 1800, while the 2200 of the first row
        // stays.
        policy.settleMs = juce::jmax (policy.settleMs, 1800);
        policy.pauseDeviceOnUiOpen = policy.pauseDeviceOnUiOpen || au;
        policy.requireAudioThreadForWarmup = policy.strictBlockSizeMatch = policy.skipWarmupProcessBlock = true;
    }
    if (softubeAu)
    {
        // "softube" is also in protectedVendors, so the block above has already run and set risk 2
        // and at least 1800 ms; this one adds the rendering choice.
        policy.skipWarmupProcessBlock = policy.requireAudioThreadForWarmup = policy.strictBlockSizeMatch = true;
        policy.useAVAudioEngineRendering = false;
        policy.isolated = true;
        policy.requireIsolated = false;
    }
    // Placed after the protection rule so the list can lift its pause on opening, and before the
    // quirk, Roland and crash rules, which may set that pause again.
    if (isOnNativeUiAllowList (description))
        policy.genericEditor = policy.pauseDeviceOnUiOpen = false;
    if (quirk)
        applyQuirk();
    if (rolandProduct)
        policy.noUiBoundsPersistence = true;
    if (roland)
        policy.pauseDeviceOnUiOpen = policy.pauseDeviceOnUiClose = policy.strictBlockSizeMatch = true;
    // Runs after the allow list, so a listed plugin with crash history still pauses the device,
    // unless its name contains "Vital".
    if (crashHistory)
        applyCrashHistory();
    // Must come last, once the opening flag is final. A protected AudioUnit outside the allow list
    // gets only the opening pause above, and this adds the closing one.
    if (policy.pauseDeviceOnUiOpen && au)
        policy.pauseDeviceOnUiClose = true;
    return policy;
}
