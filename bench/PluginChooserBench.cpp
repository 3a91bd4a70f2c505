// Plugin chooser: the refresh that rebuilds both layer combo boxes at every keystroke of the
// inline search, over a large known-plugin list with a quarantine whose entries name real files.

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginChooser.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
juce::File makeChooserBenchFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    std::string pattern = base.getChildFile ("corvanta-bench-chooser-XXXXXX").getFullPathName().toStdString();
    return mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}

/** range(0) known plugins, each an existing file; range(1) quarantine entries naming other
    existing files; a search of three letters in the open field and in layer 1. */
void BM_RefreshPluginChooserLists (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const int known = (int) state.range (0);
    const int quarantined = (int) state.range (1);
    const auto root = makeChooserBenchFolder();

    PluginScreenHooks hooks;
    PluginCatalogue catalogue (&hooks);
    for (int i = 0; i < known; ++i)
    {
        const auto file = root.getChildFile ("Vendor" + juce::String (i % 20)).getChildFile ("Synth" + juce::String (i) + ".vst3");
        file.getParentDirectory().createDirectory();
        file.create();
        juce::PluginDescription d;
        d.name = (i % 3 == 0 ? "Pad " : "Lead ") + juce::String (i);
        d.manufacturerName = "Vendor" + juce::String (i % 20);
        d.pluginFormatName = i % 4 == 0 ? "CLAP" : "VST3";
        d.fileOrIdentifier = file.getFullPathName();
        d.uniqueId = d.deprecatedUid = i;
        d.isInstrument = true;
        catalogue.knownPluginList.addType (d);
    }
    for (int i = 0; i < quarantined; ++i)
    {
        const auto file = root.getChildFile ("Quarantined").getChildFile ("Bad" + juce::String (i) + ".vst3");
        file.getParentDirectory().createDirectory();
        file.create();
        catalogue.quarantineEntries.add ("2024-01-01 10:00:00 | Bad (VST3) | crash | " + file.getFullPathName());
    }

    juce::Component screen;
    juce::ComboBox box1, box2;
    juce::TextEditor field;
    ClearIconTextButton close;
    SearchIconTextButton search1, search2;
    juce::ToggleButton vst3, au, clap, vst2;
    juce::TextButton load1, load2;
    vst3.setToggleState (true, juce::dontSendNotification);
    clap.setToggleState (true, juce::dontSendNotification);
    PluginChooser chooser ({ screen, box1, box2, field, close, search1, search2, vst3, au, clap, vst2, load1, load2 }, catalogue, hooks);
    field.setText ("pad", juce::dontSendNotification);
    chooser.pluginSearchQueries[0] = "pad";

    for (auto _ : state)
    {
        chooser.refreshPluginChooser();
        benchmark::DoNotOptimize (box1.getNumItems());
    }
    state.counters["listed"] = box1.getNumItems();
    root.deleteRecursively();
}
} // namespace

BENCHMARK (BM_RefreshPluginChooserLists)->Args ({ 1000, 50 })->Unit (benchmark::kMillisecond);
