#pragma once

// The one guard around calls into a hosted plugin. A plugin is foreign code: it may throw anything
// (a std::exception, an int, a type of its own) from prepare, reset, process, a parameter change,
// its state or its editor, on whichever thread calls it. Every such call runs inside
// guardPluginCall (or callPlugin, deep inside a step whose caller guards), which turns whatever was
// thrown into a PluginCallFailure naming the plugin, the step and the exception's text; the caller
// then fails its step (a job ends failed, a preview note is dropped, a calibration reports) instead
// of the exception reaching a thread's top and ending the program.
//
// Zero cost while nothing throws. Any thread; no lock, no allocation unless something was thrown.

#include <juce_audio_processors/juce_audio_processors.h>

#include <exception>
#include <new>
#include <optional>
#include <utility>

/** What a plugin call threw. */
struct PluginCallFailure
{
    juce::String pluginName; // never empty: "the plugin" when the name is unknown
    juce::String step;       // "reset", "process", "parameter change", ...
    juce::String what;       // the exception's text; "unknown exception" for a non-standard throw
    bool outOfMemory = false;

    /** "<plugin> threw in <step>: <what>". */
    juce::String describe() const { return pluginName + " threw in " + step + ": " + what; }
};

/** The name a failure carries for `processor`: its description's name, else its own name, else
    "the plugin". Asking a plugin its name is a call into it too, so this is guarded itself. */
inline juce::String pluginNameForFailure (juce::AudioProcessor* processor)
{
    juce::String name;
    if (processor != nullptr)
    {
        try
        {
            if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (processor))
                name = instance->getPluginDescription().name;
            if (name.isEmpty())
                name = processor->getName();
        }
        catch (...)
        {
            name.clear();
        }
    }
    return name.isNotEmpty() ? name : juce::String ("the plugin");
}

namespace plugin_call_detail
{
/** Turns the exception being handled into a failure; must be called inside a catch block. */
inline PluginCallFailure currentFailure (const juce::String& pluginName, const char* step)
{
    PluginCallFailure failure;
    failure.pluginName = pluginName.isNotEmpty() ? pluginName : juce::String ("the plugin");
    failure.step = step;
    try
    {
        throw;
    }
    catch (const PluginCallFailure& inner)
    {
        return inner; // named deeper down, where the plugin was known
    }
    catch (const std::bad_alloc& e)
    {
        failure.what = e.what();
        failure.outOfMemory = true;
    }
    catch (const std::exception& e)
    {
        failure.what = juce::String (e.what());
    }
    catch (...)
    {
        failure.what = "unknown exception";
    }
    if (failure.what.isEmpty())
        failure.what = "unknown exception";
    return failure;
}
} // namespace plugin_call_detail

/** Runs `call`; returns the failure when it threw anything, nothing when it returned. */
template <typename Fn>
std::optional<PluginCallFailure> guardPluginCall (const juce::String& pluginName, const char* step, Fn&& call)
{
    try
    {
        std::forward<Fn> (call)();
        return std::nullopt;
    }
    catch (...)
    {
        return plugin_call_detail::currentFailure (pluginName, step);
    }
}

/** Runs `call` deep inside a guarded step: whatever it throws goes on as a PluginCallFailure that
    names this plugin and step, for the step's guard to report. */
template <typename Fn>
void callPlugin (const juce::String& pluginName, const char* step, Fn&& call)
{
    if (auto failure = guardPluginCall (pluginName, step, std::forward<Fn> (call)))
        throw *failure;
}

/** As guardPluginCall, naming the failure after `processor` (asked only when something was thrown). */
template <typename Fn>
std::optional<PluginCallFailure> guardPluginCallOn (juce::AudioProcessor* processor, const char* step, Fn&& call)
{
    try
    {
        std::forward<Fn> (call)();
        return std::nullopt;
    }
    catch (...)
    {
        return plugin_call_detail::currentFailure (pluginNameForFailure (processor), step);
    }
}

/** As callPlugin, naming the failure after `processor` (asked only when something was thrown). */
template <typename Fn>
void callPluginOn (juce::AudioProcessor* processor, const char* step, Fn&& call)
{
    if (auto failure = guardPluginCallOn (processor, step, std::forward<Fn> (call)))
        throw *failure;
}
