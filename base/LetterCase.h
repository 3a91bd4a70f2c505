#pragma once

#include <clocale>

namespace corvanta
{
/** Lets the C library's wide-character case rules (which JUCE's toLowerCase, toUpperCase and every
    "ignoring case" compare use) know every letter, not only A to Z: in the "C" locale a program
    starts in, "Ärger" and "ärger" are two names, a search for "жар" never finds "Жар", and a key
    lower-cased for a file keeps its capital "Ä". Only the character type is changed, so numbers
    and messages read and print as before. A system without the C.UTF-8 locale keeps the "C" rules.
    Call before the process starts other threads. */
inline void useUnicodeLetterCase()
{
    if (std::setlocale (LC_CTYPE, "C.UTF-8") == nullptr)
        std::setlocale (LC_CTYPE, "C.utf8");
}
} // namespace corvanta
