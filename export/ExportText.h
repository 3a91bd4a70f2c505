#pragma once

// Small text rules the mapping writers share.

#include <juce_core/juce_core.h>

/** A value for an XML attribute in double quotes: &, <, > and " become entity references. */
juce::String escapeXmlAttribute (const juce::String& text);
