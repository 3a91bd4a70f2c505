/*
 * Classifies and lower-cases single code points, and rebuilds whole texts from them. The
 * per-character functions answer ASCII by plain comparisons, ask a shared Unicode locale for the
 * rest, and fall back to JUCE when there is no such locale or the value is not encodable. The text
 * functions collect code points in a vector and hand it to textFromCodePoints, which makes the
 * string.
 */
#include "model/CodePoints.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>
#include <wctype.h>

namespace
{
/** The process-wide Unicode character-type locale; null when the system has none, in which case
    JUCE's (locale-dependent) functions answer. */
locale_t unicodeLocale() noexcept
{
    // Initialised once, on first use and thread-safely; the handle is never freed, so it stays
    // valid for every later call.
    static const locale_t locale = []
    {
        for (auto* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
            if (auto l = newlocale (LC_CTYPE_MASK, name, (locale_t) 0))
                return l;
        return (locale_t) 0;
    }();
    return locale;
}

} // namespace

bool isEncodableCodePoint (juce::juce_wchar c) noexcept
{
    // The unsigned cast also rejects negative values where the type is signed: -1 becomes
    // 0xffffffff, above 0x10ffff.
    return (uint32_t) c <= 0x10ffff && ! ((uint32_t) c >= 0xd800 && (uint32_t) c <= 0xdfff);
}

juce::String withEncodableCodePoints (const juce::String& text)
{
    bool clean = true;
    for (auto p = text.getCharPointer(); clean && ! p.isEmpty();)
        clean = isEncodableCodePoint (p.getAndAdvance());
    if (clean)
        return text;
    std::vector<juce::juce_wchar> codePoints;
    codePoints.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        codePoints.push_back (isEncodableCodePoint (c) ? c : (juce::juce_wchar) 0xfffd);
    }
    return textFromCodePoints (codePoints.data(), codePoints.size());
}

bool isLetterCodePoint (juce::juce_wchar c) noexcept
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Surrogates and values past U+10FFFF never reach the C library's wide-character call.
    if (auto l = unicodeLocale(); l != (locale_t) 0 && isEncodableCodePoint (c))
        return iswalpha_l ((wint_t) c, l) != 0;
    return juce::CharacterFunctions::isLetter (c);
}

bool isDigitCodePoint (juce::juce_wchar c) noexcept
{
    if (c < 128)
        return c >= '0' && c <= '9';
    if (auto l = unicodeLocale(); l != (locale_t) 0 && isEncodableCodePoint (c))
        return iswdigit_l ((wint_t) c, l) != 0;
    return juce::CharacterFunctions::isDigit (c);
}

bool isLetterOrDigitCodePoint (juce::juce_wchar c) noexcept
{
    if (c < 128)
        return isLetterCodePoint (c) || isDigitCodePoint (c);
    if (auto l = unicodeLocale(); l != (locale_t) 0 && isEncodableCodePoint (c))
        return iswalnum_l ((wint_t) c, l) != 0;
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

juce::juce_wchar toLowerCodePoint (juce::juce_wchar c) noexcept
{
    // 'A' (65) plus the distance 32 gives 'a' (97).
    if (c < 128)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    if (auto l = unicodeLocale(); l != (locale_t) 0 && isEncodableCodePoint (c))
        return (juce::juce_wchar) towlower_l ((wint_t) c, l);
    return juce::CharacterFunctions::toLowerCase (c);
}

juce::String toLowerCaseText (const juce::String& text)
{
    std::vector<juce::juce_wchar> codePoints;
    codePoints.reserve ((size_t) text.length());
    // Each code point maps to exactly one other, so a lower-case form that needs several
    // characters cannot be produced here.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        codePoints.push_back (toLowerCodePoint (p.getAndAdvance()));
    return textFromCodePoints (codePoints.data(), codePoints.size());
}

juce::String textFromCodePoints (const juce::juce_wchar* codePoints, size_t count)
{
    // Returns before the pointer is used, since an empty vector may pass null.
    if (count == 0)
        return {};
    std::vector<juce::juce_wchar> terminated;
    terminated.reserve (count + 1);
    for (size_t i = 0; i < count; ++i)
        if (codePoints[i] != 0) // a zero would end the text early
            terminated.push_back (codePoints[i]);
    // The string constructor below gets no length and reads up to this zero.
    terminated.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (terminated.data()));
}
