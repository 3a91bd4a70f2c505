#pragma once

// Name-based rules on plugin descriptions: what is offered as an instrument, what looks like an
// effect, which plugins come from large sample-library vendors.

#include <juce_audio_processors/juce_audio_processors.h>

bool isInstrumentDescription (const juce::PluginDescription& description);
bool looksLikeEffectByName (const juce::String& text);
bool isLargePluginVendor (const juce::PluginDescription& description);
