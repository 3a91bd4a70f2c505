#include "export/ExportText.h"

juce::String escapeXmlAttribute (const juce::String& text)
{
    // The ampersand goes first so that the references added below are not escaped again.
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}
