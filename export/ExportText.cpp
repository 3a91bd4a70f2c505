#include "export/ExportText.h"

juce::String escapeXmlAttribute (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 8);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '&':  out << "&amp;"; break;
            case '<':  out << "&lt;"; break;
            case '>':  out << "&gt;"; break;
            case '"':  out << "&quot;"; break;
            // A reader turns literal line breaks and tabs in an attribute into spaces.
            case '\t': out << "&#9;"; break;
            case '\n': out << "&#10;"; break;
            case '\r': out << "&#13;"; break;
            default:
                // XML 1.0 has no way to carry the other control characters, not even as references.
                if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
                    break;
                out << juce::String::charToString (c);
        }
    }
    return out;
}

juce::String withoutControlCharacters (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && c != 0x7F)
            out << juce::String::charToString (c);
    }
    return out;
}
