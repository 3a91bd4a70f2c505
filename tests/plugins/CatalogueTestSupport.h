/*
 * Gives the catalogue tests a real PluginCatalogue that works on a temporary folder, with its
 * screen replaced by a recorder. CatalogueFixture owns both. The catalogue calls into the
 * RecordingHooks object it was given, and a test sets what those hooks answer, then reads what
 * they recorded. Calling reopen() swaps in a new catalogue and blanks the recorder while the files
 * on disk stay, so references to the earlier catalogue end there. The free functions build plugin
 * descriptions, run xmllint over written files and turn texts and files into raw bytes for exact
 * comparison.
 */
#pragma once

#include "plugins/PluginCatalogue.h"

#include "base/Settings.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace corvanta::test
{
/** Records every call the catalogue makes into its screen. */
struct RecordingHooks : PluginScreenHooks
{
    // Three separate logs: each keeps its own order, but the order between a status text and an
    // entry in calls is not recorded.
    juce::StringArray statusTexts, scanStatusTexts, calls;
    juce::String loadedLayer1, loadedLayer2;
    juce::PluginDescription current;
    bool hasCurrent = false;
    juce::Array<juce::File> scanCandidates;
    juce::String scanTitle;

    void setStatusText (const juce::String& t) override { statusTexts.add (t); }
    void setScanStatusText (const juce::String& t) override { scanStatusTexts.add (t); }
    void refreshPluginChooser() override { calls.add ("refreshPluginChooser"); }
    void refreshQuarantineWindowList() override { calls.add ("refreshQuarantineWindowList"); }
    void refreshLayer1LoadButtons() override { calls.add ("refreshLayer1LoadButtons"); }
    void layoutAndRepaint() override { calls.add ("layoutAndRepaint"); }
    void sourceModeChanged (bool hardware) override { calls.add (hardware ? "sourceMode:hardware" : "sourceMode:plugin"); }
    juce::String getLoadedPluginIdentifier (int layer) override { return layer == 1 ? loadedLayer1 : loadedLayer2; }
    bool getCurrentPluginDescription (juce::PluginDescription& d) override
    {
        // Without a current plugin the caller's description stays untouched, so only the return
        // value tells whether d was filled.
        if (hasCurrent)
            d = current;
        return hasCurrent;
    }
    void unloadPlugin() override { calls.add ("unloadPlugin"); loadedLayer1.clear(); }
    void unloadLayer2Plugin() override { calls.add ("unloadLayer2Plugin"); loadedLayer2.clear(); }
    void startSandboxScan (const juce::Array<juce::File>& files, const juce::String& title) override
    {
        scanCandidates = files;
        scanTitle = title;
        calls.add ("startSandboxScan");
    }
    juce::String lastStatus() const { return statusTexts.isEmpty() ? juce::String() : statusTexts[statusTexts.size() - 1]; }
};

/** A data folder of its own and a catalogue whose data file paths point into it. */
struct CatalogueFixture
{
    // The order of these members matters: dataFolder is built from temp, and the catalogue holds a
    // pointer to hooks. Members are destroyed in reverse, so the catalogue goes first, while hooks
    // and folder still exist.
    TempFolder temp;
    juce::File dataFolder { temp.file ("Corvanta") };
    ScopedUserDataFolderForTesting scopedData { dataFolder };
    RecordingHooks hooks;
    std::unique_ptr<PluginCatalogue> catalogue;

    CatalogueFixture() { reopen(); }

    /** A fresh catalogue over the same folder, as after a restart (data files set, nothing read). */
    PluginCatalogue& reopen()
    {
        // The old catalogue is destroyed before the recorder is blanked, so nothing it might
        // record on its way out reaches the next one's logs.
        catalogue.reset();
        hooks = RecordingHooks();
        catalogue = std::make_unique<PluginCatalogue> (&hooks);
        catalogue->initPluginDataFiles();
        return *catalogue;
    }

    juce::File data (const juce::String& name) const { return dataFolder.getChildFile (name); }
};

inline juce::PluginDescription makeDescription (const juce::String& name, const juce::String& format,
                                                const juce::String& fileOrIdentifier,
                                                const juce::String& manufacturer = "Maker", bool instrument = true,
                                                int uniqueId = 0)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = fileOrIdentifier;
    d.manufacturerName = manufacturer;
    d.category = instrument ? "Instrument" : "Fx";
    d.isInstrument = instrument;
    // A uniqueId of 0 means "derive one": the hash of name and path gives the same id for the same
    // pair on each run.
    d.uniqueId = uniqueId != 0 ? uniqueId : (int) (name + fileOrIdentifier).hashCode();
    d.version = "1.0";
    d.numInputChannels = 0;
    d.numOutputChannels = 2;
    return d;
}

/** The exit code of a shell command (stdout and stderr of the command are discarded). */
inline int runCommand (const juce::String& command)
{
    const int status = std::system ((command + " >/dev/null 2>&1").toRawUTF8());
    // A command that a signal ended has no exit code and gives -1, which no real exit code (0 to
    // 255) can equal.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

inline bool xmllintAccepts (const juce::File& file)
{
    // The quotes keep a path with blanks together as one argument, so the path itself must hold no
    // single quote. Where xmllint is not installed the shell exits with 127, which reads as not
    // accepted.
    return runCommand ("xmllint --noout '" + file.getFullPathName() + "'") == 0;
}

inline juce::String xmllintXPath (const juce::File& file, const juce::String& xpath)
{
    juce::ChildProcess process;
    // Started from an argument list without a shell, so quotes and brackets in the XPath arrive
    // unchanged.
    if (! process.start (juce::StringArray { "xmllint", "--xpath", xpath, file.getFullPathName() }))
        return {};
    // Reads until the output ends before waiting; a child blocked on a full pipe would otherwise
    // not finish.
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return out;
}

/** A text holding exactly these bytes (JUCE's constructor from a pointer pair copies them as they are). */
inline juce::String fromBytes (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

inline std::string bytesOf (const juce::String& text)
{
    // The std::string is built from a C pointer and so ends at the first NUL.
    return text.toRawUTF8();
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace corvanta::test
