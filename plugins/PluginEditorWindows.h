#pragma once

// The editor windows of the autosampler's loaded plugins: the layer-1 window of a JUCE-hosted
// plugin (PluginUiWindow, bounds remembered per plugin in plugin-ui-sizes.xml), the layer-2
// window (Layer2DocWindow) and the layer-1 window of a CLAP plugin hosted through the ph
// library (ClapPluginEditorWindow), with the operations that open, size, place and close them.
//
// Threads: everything runs on the message thread. The CLAP plugin's resize requests may arrive on
// any thread; they only post. Posted and delayed work holds a SafePointer to the screen component
// and a weak reference to this object and does nothing when either is gone. While an editor is
// created or destroyed the audio thread is kept away by the plugin audio lock (the audio callback
// only try-locks it) with processing suspended, and by pausing the device where the load policy
// asks for it.

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginWindowLayout.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace ph
{
class IPlugin;
}

/** What the editor windows need of the loaded-plugin state: the instances, the loading flags, the
    device and lock around them, the load policy and the screen's status line and log. */
class PluginEditorLayerState
{
public:
    virtual ~PluginEditorLayerState() = default;

    virtual bool isPluginReady() = 0;
    /** The layer-1 processor prepared for real-time playback exists. */
    virtual bool hasRealtimePlugin() = 0;
    virtual juce::AudioPluginInstance* getPluginInstance() = 0;
    virtual juce::AudioPluginInstance* getLayer2Instance() = 0;
    /** The ph plugin of a loaded layer-1 CLAP instance, none otherwise. */
    virtual ph::IPlugin* currentClapPlugin();
    virtual bool getCurrentPluginDescription (juce::PluginDescription& result) = 0;
    virtual juce::String getLoadedPluginIdentifier() = 0;
    virtual juce::String getLoadedPluginName() = 0;
    virtual PluginCatalogue::PluginLoadPolicy computePluginLoadPolicy (const juce::PluginDescription& description) = 0;

    virtual bool isUiHalf() = 0;
    virtual bool isHardwareSourceMode() = 0;
    virtual juce::AudioDeviceManager& getDeviceManager() = 0;
    virtual juce::CriticalSection& getPluginAudioLock() = 0;

    virtual double getCurrentSampleRate() = 0;
    virtual int getCurrentBlockSize() = 0;
    virtual void setCurrentSampleRateAndBlockSize (double sampleRate, int blockSize) = 0;
    /** Prepares layer 1 for real time (an exception from the plugin passes to the caller). */
    virtual void preparePluginForRealtime (juce::AudioPluginInstance& instance, double sampleRate, int blockSize,
                                           int outputChannels, bool keepLayout);
    /** The state a successful real-time re-prepare leaves ("Path: Realtime Armed"). */
    virtual void markLayer1PreparedForRealtime() = 0;

    virtual void setStatusText (const juce::String& text) = 0;
    virtual void appendHostDiagnosticsLog (const juce::String& text) = 0;
    virtual void refreshLayer2ToggleTooltip() {}
    /** The per-user data folder, parent of plugin-ui-sizes.xml. */
    virtual juce::File getDataFolder();
};

/** Escape (key code 27) runs onEscape; every other key passes on. */
class EscToClosePluginWindowKeyListener : public juce::KeyListener
{
public:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    std::function<void()> onEscape;
};

/** The window border constrainer of a decorated editor window. It wraps no other constrainer,
    so only the default limits apply (no minimum, no maximum, no aspect ratio), checked on the
    content area: the border is the native frame of the window's peer plus the window's content
    border. (JUCE 7 has no bordered constrainer of its own; this is the same rule.) */
class PluginDecoratorConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    explicit PluginDecoratorConstrainer (juce::DocumentWindow& window) : window (window) {}
    juce::ComponentBoundsConstrainer* getWrappedConstrainer() const { return nullptr; }
    juce::BorderSize<int> getAdditionalBorder() const;
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;

private:
    juce::DocumentWindow& window;
};

class PluginEditorWindows;

/** The layer-1 editor window of a JUCE-hosted plugin. */
class PluginUiWindow : public juce::DocumentWindow
{
public:
    PluginUiWindow (PluginEditorWindows& owner, juce::AudioPluginInstance& instance, float uiScale, bool useGenericEditor,
                    std::function<void()> onClose, const juce::String& pluginKey, const juce::File& dataFolder,
                    bool persistBounds, bool simpleEmbed);
    ~PluginUiWindow() override;

    void moved() override;
    void closeButtonPressed() override;

    juce::Rectangle<int> loadPluginUiSizes() const;
    void savePluginUiSize();

    PluginEditorWindows& owner;
    std::unique_ptr<EscToClosePluginWindowKeyListener> keyListener;
    PluginDecoratorConstrainer decorator { *this };
    std::function<void()> onClose;
    juce::String pluginKey;
    juce::File sizesFile;
    bool persistBounds = true;

private:
    bool laidOut = false;
};

/** The layer-2 editor window: no Escape listener, no remembered bounds. */
class Layer2DocWindow : public juce::DocumentWindow
{
public:
    Layer2DocWindow (PluginEditorWindows& owner, juce::AudioPluginInstance& instance,
                     const PluginCatalogue::PluginLoadPolicy& policy, const juce::PluginDescription& description);
    ~Layer2DocWindow() override;
    void closeButtonPressed() override;

    PluginEditorWindows& owner;
    PluginDecoratorConstrainer decorator { *this };
};

/** The layer-1 window of a CLAP plugin: an empty native window into which the plugin embeds its
    own editor. */
class ClapPluginEditorWindow : public juce::DocumentWindow
{
public:
    explicit ClapPluginEditorWindow (PluginEditorWindows* owner);
    ~ClapPluginEditorWindow() override;

    void resized() override;
    void closeButtonPressed() override;

    void applyEditorSize (PluginEditorWindows* owner, int width, int height, bool reposition);
    void pushContentSizeToEditor (ph::IPlugin& plugin);

    /** Resizable with a corner resizer exactly when the editor is. Unlike setResizable, this keeps
        the native window: with a native title bar JUCE recreates the peer to change its
        resizability, which would destroy the X window the editor is embedded in. Ends with
        resized(), as setResizable does, so a fixed editor snaps the window to its size. */
    void setEditorResizable (bool resizable);
    bool isEditorResizable() const { return corner != nullptr; }

    juce::WeakReference<PluginEditorWindows> owner;
    bool suppressResizeSync = false;
    std::unique_ptr<EscToClosePluginWindowKeyListener> keyListener;

private:
    juce::ComponentBoundsConstrainer cornerLimits;
    std::unique_ptr<juce::ResizableCornerComponent> corner;
};

void syncClapWindowToEditorSize (ClapPluginEditorWindow& window, PluginEditorWindows* owner, ph::IPlugin& plugin);

/** The editor-window operations of the autosampler screen. */
class PluginEditorWindows
{
public:
    /** `screen` is the autosampler screen: the target of the safe pointers, and through its
        top-level window the size limit of a CLAP window. */
    PluginEditorWindows (juce::Component& screen, PluginEditorLayerState& layers);
    ~PluginEditorWindows();

    void showPluginWindow();
    void showPluginWindowAsync();
    void closePluginWindow (bool pauseOnClose);
    void deletePluginWindow();
    void showPluginWindowLayer2();
    void deletePluginWindowLayer2();
    std::optional<juce::Point<int>> resolvePluginWindowPosition (int width, int height);
    /** The "UI 50%" toggle was clicked: an open JUCE-hosted layer-1 window reopens at the new
        scale; a CLAP window is left alone. */
    void uiHalfToggleClicked();

    void attachClapEditor();
    void closeClapEditorWindow();

    /** Set by the screen's owner: where a new editor window of this size should go. */
    std::function<std::optional<juce::Point<int>> (int, int)> popupPositionProvider;

    std::unique_ptr<juce::DocumentWindow> pluginWindow;
    std::unique_ptr<ClapPluginEditorWindow> clapEditorWindow;
    std::unique_ptr<juce::DocumentWindow> layer2PluginWindow;
    std::atomic<bool> pluginWindowOpening { false };

    juce::Component& getScreen() { return screen; }
    PluginEditorLayerState& getLayers() { return layers; }

    /** Posting used by the CLAP path's delayed steps; tests replace it to run them at once. */
    std::function<void (int delayMs, std::function<void()>)> postAfterDelay;

private:
    void showClapPluginWindow (ph::IPlugin& plugin);
    void deleteEditorWindow (std::unique_ptr<juce::DocumentWindow>& window, juce::AudioPluginInstance* instance);
    void clapIdle();
    void clapResync();
    void applyClapResizability (ph::IPlugin& plugin);

    juce::Component& screen;
    PluginEditorLayerState& layers;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginEditorWindows)
    JUCE_DECLARE_NON_COPYABLE (PluginEditorWindows)
};
