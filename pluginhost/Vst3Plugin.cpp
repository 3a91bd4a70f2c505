#include "pluginhost/Vst3Plugin.h"

#include "pluginhost/Vst3HostClasses.h"
#include "pluginhost/Vst3Module.h"
#include "pluginhost/Vst3RunLoop.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <cstring>
#include <mutex>

using namespace Steinberg;

namespace ph
{
namespace
{
/** What `from` held, with its reference, leaving `from` empty. The SDK's IPtr has a move
    constructor only where its platform header believes the standard library supports one, and on
    Linux it takes clang for an old gcc: built with clang, std::move on an IPtr copies it (one more
    reference, which the original gives back only when it goes), with gcc it moves. This moves
    under both. */
template <typename I>
IPtr<I> takeOver (IPtr<I>& from) noexcept
{
    return IPtr<I> (from.take(), false);
}
} // namespace

/** One processor class of a VST3 module.

    Threads: creation, destruction, parameters(), hasEditor() and the editor calls on the message
    thread; process() on the audio thread, never overlapping prepare() or release(); setParameter()
    from any thread, its queue guarded by parameterMutex (the controller calls stay outside it). */
class Vst3Plugin final : public IPlugin
{
public:
    /** Takes over both parts' references; the callers' pointers are empty afterwards. */
    Vst3Plugin (std::shared_ptr<vst3::Module> moduleIn, IPtr<Vst::IComponent>&& componentIn,
                IPtr<Vst::IEditController>&& controllerIn, const vst3::ClassInfo& info)
        : module (std::move (moduleIn)),
          component (takeOver (componentIn)),
          controller (takeOver (controllerIn)),
          processor (FUnknownPtr<Vst::IAudioProcessor> (component.get())),
          classInfo (info)
    {
        controllerIsComponent = controller != nullptr
                             && static_cast<FUnknown*> (controller.get()) == static_cast<FUnknown*> (component.get());
        connectParts();
    }

    ~Vst3Plugin() override
    {
        if (prepared)
            stopProcessing();

        closeEditor();

        disconnectParts();
        // A single-object plugin is its own controller: it is terminated once, as the component.
        if (controller != nullptr && ! controllerIsComponent)
            controller->terminate();
        if (component != nullptr)
        {
            component->setActive (false);
            component->terminate();
        }
    }

    PluginFormat format() const override { return PluginFormat::Vst3; }
    std::string name() const override { return classInfo.name; }
    std::string vendor() const override { return classInfo.vendor; }

    bool prepare (double rate, uint32_t maxBlock) override
    {
        if (prepared)
            return true;
        if (processor == nullptr)
            return false;

        sampleRate = rate;
        maxBlockSize = (int32) maxBlock;

        for (auto direction : { Vst::kInput, Vst::kOutput })
        {
            const auto count = component->getBusCount (Vst::kAudio, direction);
            for (int32 b = 0; b < count; ++b)
            {
                Vst::BusInfo info {};
                component->getBusInfo (Vst::kAudio, direction, b, info);
                component->activateBus (Vst::kAudio, direction, b, b == 0);
            }
        }

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
        if (processor->setupProcessing (setup) != kResultOk)
            return false;
        if (component->setActive (true) != kResultOk)
            return false;

        processData.prepare (*component, maxBlockSize);
        parameterChanges.setMaxParameters (256);
        outputParameterChanges.setMaxParameters (256);

        prepared = true;
        processor->setProcessing (true);
        return true;
    }

    void release() override
    {
        if (prepared)
            stopProcessing();
    }

    bool isPrepared() const override { return prepared; }

    void process (AudioBlock& block, const std::vector<MidiEvent>& events) override
    {
        if (! prepared || processor == nullptr)
            return;
        // Our scratch channels and the plugin's own buffers are sized for the prepared block:
        // a longer block is refused rather than run past them.
        if (block.numSamples <= 0 || block.numSamples > processData.maxBlock()
            || (block.numChannels > 0 && block.channels == nullptr))
            return;

        processData.assignBlock (block.channels, block.numChannels, block.numSamples);

        parameterChanges.clearQueue();
        {
            std::lock_guard<std::mutex> lock (parameterMutex);
            for (const auto& p : pendingParameters)
            {
                int32 queueIndex = 0;
                if (auto* queue = parameterChanges.addParameterData (p.id, queueIndex))
                {
                    int32 pointIndex = 0;
                    queue->addPoint (0, p.normalized, pointIndex);
                }
            }
            pendingParameters.clear();
        }

        vst3::convertMidiEvents (events, block.numSamples, eventList);

        processData.numSamples = block.numSamples;
        processData.inputEvents = &eventList;
        processData.outputEvents = nullptr;
        processData.inputParameterChanges = &parameterChanges;
        // Some plugins report meters through output changes and refuse to run without a list to
        // write into; the list is offered and its contents are not used.
        outputParameterChanges.clearQueue();
        processData.outputParameterChanges = &outputParameterChanges;
        processor->process (processData);
    }

    std::vector<ParameterInfo> parameters() override
    {
        std::vector<ParameterInfo> result;
        if (controller == nullptr)
            return result;

        const auto count = controller->getParameterCount();
        for (int32 i = 0; i < count; ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) != kResultOk)
                continue;
            ParameterInfo p;
            p.id = info.id;
            p.name = vst3::toUtf8 (info.title, 128);
            p.minValue = controller->normalizedParamToPlain (info.id, 0.0);
            p.maxValue = controller->normalizedParamToPlain (info.id, 1.0);
            p.defaultValue = controller->normalizedParamToPlain (info.id, info.defaultNormalizedValue);
            result.push_back (std::move (p));
        }
        return result;
    }

    void setParameter (uint32_t id, double value) override
    {
        if (controller == nullptr)
            return;
        const auto normalized = controller->plainParamToNormalized (id, value);
        controller->setParamNormalized (id, normalized);
        std::lock_guard<std::mutex> lock (parameterMutex);
        pendingParameters.push_back ({ id, normalized });
    }

    double getParameter (uint32_t id) override
    {
        if (controller == nullptr)
            return 0.0;
        return controller->normalizedParamToPlain (id, controller->getParamNormalized (id));
    }

    bool hasEditor() override
    {
        if (controller == nullptr)
            return false;
        IPtr<IPlugView> probe = owned (controller->createView (Vst::ViewType::kEditor));
        return probe != nullptr;
    }

    void* openEditor (void* parentWindow) override
    {
        if (controller == nullptr || view != nullptr)
            return nullptr;

        IPtr<IPlugView> newView = owned (controller->createView (Vst::ViewType::kEditor));
        if (newView == nullptr)
            return nullptr;
        if (newView->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
            return nullptr;

        // The frame goes in before attached(): a Linux editor asks it for the run loop there.
        auto newFrame = owned (new vst3::PlugFrame());
        newView->setFrame (newFrame.get());
        if (newView->attached (parentWindow, kPlatformTypeX11EmbedWindowID) != kResultTrue)
        {
            newView->setFrame (nullptr);
            return nullptr;
        }

        view = newView;
        frame = newFrame;
        return parentWindow;
    }

    void closeEditor() override
    {
        if (view == nullptr)
            return;
        view->removed();
        view->setFrame (nullptr);
        view = nullptr;
        if (frame != nullptr)
            frame->runLoop().unregisterAll(); // whatever the editor left registered goes with it
        frame = nullptr;
    }

    bool getEditorSize (int& width, int& height) override
    {
        if (view == nullptr)
            return false;
        ViewRect rect {};
        if (view->getSize (&rect) != kResultOk)
            return false;
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
        return true;
    }

    void setResizeRequestCallback (std::function<void (int, int)>) override {}
    bool canResizeEditor() override { return false; }
    bool setEditorSize (int, int) override { return false; }
    void idle() override {}

private:
    struct PendingParameter
    {
        uint32_t id;
        double normalized;
    };

    void stopProcessing()
    {
        processor->setProcessing (false);
        component->setActive (false);
        processData.unprepare();
        prepared = false;
    }

    void connectParts()
    {
        if (controller == nullptr || controllerIsComponent)
            return;
        componentConnection = FUnknownPtr<Vst::IConnectionPoint> (component.get());
        controllerConnection = FUnknownPtr<Vst::IConnectionPoint> (controller.get());
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->connect (controllerConnection.get());
            controllerConnection->connect (componentConnection.get());
        }
        else
        {
            componentConnection = nullptr;
            controllerConnection = nullptr;
        }
    }

    // Parts that were connected are disconnected before either is terminated, so neither
    // messages a part that is already gone.
    void disconnectParts()
    {
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection.get());
            controllerConnection->disconnect (componentConnection.get());
        }
        componentConnection = nullptr;
        controllerConnection = nullptr;
    }

    // Declared first so it is released last: the module's code must outlive every object above.
    std::shared_ptr<vst3::Module> module;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<IPlugView> view;
    vst3::ClassInfo classInfo;
    bool prepared = false;
    double sampleRate = 44100.0;
    int32 maxBlockSize = 512;
    vst3::HostProcessData processData;
    vst3::ParameterChanges parameterChanges;
    vst3::ParameterChanges outputParameterChanges;
    vst3::EventList eventList { 256 };
    std::mutex parameterMutex;
    std::vector<PendingParameter> pendingParameters;

    IPtr<vst3::PlugFrame> frame;
    IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
    bool controllerIsComponent = false;
};

uint32_t countVst3Plugins (const std::string& path)
{
    std::string error;
    auto module = vst3::Module::load (path, error);
    return module != nullptr ? (uint32_t) module->audioModuleClasses().size() : 0u;
}

std::shared_ptr<IPlugin> createVst3Plugin (const std::string& path, uint32_t index, std::string& error)
{
    auto module = vst3::Module::load (path, error);
    if (module == nullptr)
        return {};

    auto* context = static_cast<FUnknown*> (&hostApplication());
    module->setHostContext (context);

    const auto classes = module->audioModuleClasses();
    if (index >= classes.size())
    {
        if (classes.empty())
            error = "Keine Audio Module Class im VST3-Modul";
        else
            error = "Plugin-Index " + std::to_string (index) + " außerhalb (0.." + std::to_string (classes.size() - 1) + ")";
        return {};
    }
    const auto& info = classes[index];

    auto component = module->createInstance<Vst::IComponent> (info.cid);
    if (component == nullptr)
    {
        error = "IComponent konnte nicht erstellt werden";
        return {};
    }
    if (component->initialize (context) != kResultOk)
    {
        error = "IComponent::initialize() fehlgeschlagen";
        return {};
    }

    IPtr<Vst::IEditController> controller = FUnknownPtr<Vst::IEditController> (component.get());
    if (controller == nullptr)
    {
        TUID controllerId {};
        if (component->getControllerClassId (controllerId) == kResultTrue)
        {
            // A controller that failed to initialise is not fit to call, nor owed a terminate: the
            // plugin then runs without parameters or editor.
            controller = module->createInstance<Vst::IEditController> (controllerId);
            if (controller != nullptr && controller->initialize (context) != kResultOk)
                controller = nullptr;
        }
    }

    // The plugin object connects the two parts and owns everything from here on.
    return std::make_shared<Vst3Plugin> (std::move (module), std::move (component), std::move (controller), info);
}
} // namespace ph
