#pragma once

// Letters, digits and lower case of whole code points in any script. JUCE's character functions
// ask the C library in the process's current locale, which is "C" unless someone changes it, and
// there only ASCII letters are letters ("é" is neither a letter nor lower-cased from "É"). These
// ask a Unicode character-type locale of their own instead, whatever the process locale is.

#include <juce_core/juce_core.h>

bool isLetterCodePoint (juce::juce_wchar c) noexcept;
bool isDigitCodePoint (juce::juce_wchar c) noexcept;
bool isLetterOrDigitCodePoint (juce::juce_wchar c) noexcept;
juce::juce_wchar toLowerCodePoint (juce::juce_wchar c) noexcept;

/** The text with every code point lower-cased, built in one pass. */
juce::String toLowerCaseText (const juce::String& text);

/** True for a code point UTF-8 can carry: at most U+10FFFF and no surrogate (a lone half of a
    UTF-16 pair, which a name from a Windows volume can hold). */
bool isEncodableCodePoint (juce::juce_wchar c) noexcept;

/** The text with every code point UTF-8 cannot carry replaced by U+FFFD, as a session reads such a
    name back; the text itself when it has none. Whatever is written from it is well-formed UTF-8,
    which strict readers (Python's zipfile, TOML, XML) require of a whole archive or document. */
juce::String withEncodableCodePoints (const juce::String& text);

/** A text from code points, built in one pass (appending one character at a time to a
    juce::String measures the whole string each time). */
juce::String textFromCodePoints (const juce::juce_wchar* codePoints, size_t count);
