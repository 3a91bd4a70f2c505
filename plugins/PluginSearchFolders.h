#pragma once

// The search-folder text of the scan panel: folder names separated by ";", ",", line feeds or
// carriage returns, with the double quote and the apostrophe as quote characters.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The trimmed, non-empty folder tokens; a token enclosed in a pair of quotes loses them. */
juce::StringArray tokeniseSearchFolders (const juce::String& text);

/** Tokens joined with ";\n"; a token holding a separator is written in quotes so that it reads
    back as one folder. */
juce::String joinSearchFolders (const juce::StringArray& tokens);

/** The folder a token names: "~" is the home folder, "~/x" and "~x" folders below it; other
    tokens must be absolute paths (an empty File otherwise). */
juce::File searchFolderForToken (const juce::String& token);

/** The default folders as full paths: ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3, ~/.clap,
    /usr/lib/clap, /usr/local/lib/clap. */
juce::StringArray defaultPluginSearchFolders();

/** The folder chooser of "Add Folder...": "Choose plugin folder", pattern "*", native dialog,
    opening in the home folder. */
std::unique_ptr<juce::FileChooser> makePluginFolderChooser();
