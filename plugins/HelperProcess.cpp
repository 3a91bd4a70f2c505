#include "plugins/HelperProcess.h"

#include <unistd.h>

juce::File findPluginScanHelper (const juce::File& executable)
{
    const juce::String name ("CorvantaPluginScan");
    const auto d = executable.getParentDirectory();
    const auto u3 = d.getParentDirectory().getParentDirectory().getParentDirectory();
    const auto u4 = u3.getParentDirectory();
    const juce::File places[] = {
        d.getChildFile (name),
        u3.getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("build").getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("Build-Win").getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("Build-Win").getChildFile ("Debug").getChildFile (name),
        u4.getChildFile ("Build-Win").getChildFile ("Release").getChildFile (name),
    };
    for (const auto& place : places)
        if (place.existsAsFile())
            return place;
    return executable;
}

std::unique_ptr<juce::ChildProcess> startHelperProcess (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return {};
    // ChildProcess forks before exec, so a missing program would "start" and end at once; an
    // explicit check turns that into the start failure it is.
    const juce::File program (arguments[0]);
    if (! juce::File::isAbsolutePath (arguments[0]) || ! program.existsAsFile()
        || ::access (program.getFullPathName().toRawUTF8(), X_OK) != 0)
        return {};
    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start (arguments, 0))
        return {};
    return process;
}

void killAndReapHelper (std::unique_ptr<juce::ChildProcess>& process)
{
    if (process == nullptr)
        return;
    if (process->isRunning())
    {
        process->kill();
        process->waitForProcessToFinish (10000);
    }
    process.reset();
}

juce::String pluginScanToggleText (bool open)
{
    return open ? juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb4 Hide plugin scan"))
                : juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbe Plugin scan..."));
}
