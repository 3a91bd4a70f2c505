#pragma once

#include <juce_core/juce_core.h>

/** True when every tag of the reason (split at ";", quotes grouping, trimmed, empty ones dropped,
    compared in lower case) is a reason the sandbox scan itself records, or begins with
    "preflight-" but not with "preflight-failed"; false for an empty reason. A plugin whose
    "warn" comes only from such reasons carries no badge in the chooser. */
bool isKnownScanReason (const juce::String& reason);
