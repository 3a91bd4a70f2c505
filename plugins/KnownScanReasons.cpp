/*
 * Decides whether a scan's reason text consists entirely of tags from a fixed list or of the
 * accepted preflight family. One unrecognised tag settles the answer as false at once, so a mixed
 * reason never passes on the strength of its known tags.
 */
#include "plugins/KnownScanReasons.h"

#include "plugins/PluginTextRules.h"

bool isKnownScanReason (const juce::String& reason)
{
    // Built once on the first call and only read afterwards. Entries must be lower case, because
    // the tag is lowered before a case-sensitive lookup.
    static const juce::StringArray known { "history-crash",
                                           "no-types-found",
                                           "no-scan-output",
                                           "sandbox-timeout",
                                           "sandbox-start-failed",
                                           "no-matching-format",
                                           "not-an-instrument",
                                           "license-prompt",
                                           "license",
                                           "preflight-timeout",
                                           "preflight-no-output",
                                           "preflight-warn",
                                           "runtime-probe-timeout",
                                           "runtime-probe-no-output",
                                           "effect-or-non-instrument",
                                           "recovered-after-previous-host-crash",
                                           "recovered-after-reprepare-crash",
                                           "manually-skipped" };

    if (reason.trim().isEmpty())
        return false;

    // Stays false when the text holds nothing but separators, so ";;" is rejected like an empty
    // reason.
    bool any = false;
    for (auto& token : splitQuotedTokens (reason.trim(), ";", "\"'"))
    {
        const auto tag = token.trim().toLowerCase();
        if (tag.isEmpty())
            continue;
        any = true;
        // With "License; preflight-failed", "license" is found in the list, but "preflight-failed"
        // misses both tests and the result is false.
        const bool preflight = tag.startsWith ("preflight-") && ! tag.startsWith ("preflight-failed");
        if (! preflight && ! known.contains (tag))
            return false;
    }
    return any;
}
