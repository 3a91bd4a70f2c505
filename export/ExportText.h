#pragma once

// Small text rules the mapping writers share.

#include <juce_core/juce_core.h>

/** A value for an XML attribute in double quotes: &, <, > and " become entity references, tab and
    line breaks character references; other control characters, which XML cannot carry, are left out. */
juce::String escapeXmlAttribute (const juce::String& text);

/** The text without control characters (below U+0020, and U+007F). */
juce::String withoutControlCharacters (const juce::String& text);
