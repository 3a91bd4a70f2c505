#pragma once

// The XML writer and reader of the catalogue's small XML files (format preferences, host flags,
// quarantined descriptions, editor window sizes); the two large ones, plugin-cache.xml and
// plugin-stability.xml, go through plugins/CatalogueXml.h in the same format. Attribute values go
// through corvanta::storedText and come back through corvanta::textFromStored, so a plugin name or
// path holding any bytes reads back whole.

#include <juce_core/juce_core.h>

#include <memory>

/** Writes `element` with the XML declaration, CRLF line ends and a line wrap of 60, through a
    temporary file that replaces `target` only after a complete write. */
bool writeXmlDocumentAtomically (const juce::File& target, const juce::XmlElement& element);

/** The parsed document; nullptr for a missing file, a folder or text that does not parse. A child
    of the root with a value that stands for bytes no text may hold is left out alone, and noted. */
std::unique_ptr<juce::XmlElement> readXmlDocument (const juce::File& file);
