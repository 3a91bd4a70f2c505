/*
 * Opens, lays out and tears down the editor windows of both plugin layers. For layer 1,
 * showPluginWindow sends a CLAP plugin to a window of its own, into which the editor is attached
 * 100 ms later, and puts other editors into a PluginUiWindow; layer 2 uses a Layer2DocWindow. Work
 * posted to the message loop checks on arrival that the screen and the owner still exist. The
 * shared teardown in deleteEditorWindow suspends the instance, announces the editor's end, deletes
 * the window and resumes processing, taking the audio lock only for the two suspend changes.
 */
#include "plugins/PluginEditorWindows.h"

#include "plugins/EventLoopRounds.h"
#include "plugins/PluginLoadPolicy.h"

#include "base/Settings.h"
#include "plugins/PluginPreparation.h"
#include "pluginhost/CorvantaClapPluginFormat.h"
#include "pluginhost/PluginHost.h"

namespace
{
const juce::Colour pluginWindowBackground (0xff2a2a2e);
const juce::Colour clapContentBackground (0xff1a1a1e);

const char* yesNo (bool b)
{
    return b ? "yes" : "no";
}

void applyCommonWindowSettings (juce::DocumentWindow& window, bool opaque)
{
    window.setUsingNativeTitleBar (true);
    window.setAlwaysOnTop (true);
    if (opaque)
    {
        window.setOpaque (true);
        window.setBackgroundColour (pluginWindowBackground);
    }
}

/** The plugin's own editor, or a generic one when asked for or when the plugin makes none. */
juce::AudioProcessorEditor* makeEditor (juce::AudioPluginInstance& instance, bool useGenericEditor)
{
    // The editor stays null both when the generic one is asked for and when the plugin makes none,
    // so one test covers both cases and the result is never null.
    juce::AudioProcessorEditor* editor = nullptr;
    if (! useGenericEditor)
        editor = instance.createEditorIfNeeded();
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (instance);
    return editor;
}

/** Steps 3 to 6 of building an editor window, shared by both layers. */
void layOutEditorWindow (juce::DocumentWindow& window, juce::AudioProcessorEditor& editor, float uiScale,
                         bool useGenericEditor, bool simpleEmbed, bool persistBounds, juce::Rectangle<int> remembered,
                         juce::ComponentBoundsConstrainer& decorator, PluginEditorWindows& owner,
                         bool visibleBeforePosition)
{
    // Done before the size is read below, so an editor that resizes itself for the scale is laid
    // out with its new size. Scales from 0.999 up count as 1 and leave the editor untouched.
    if (uiScale < 0.999f)
        editor.setScaleFactor (uiScale);

    // An editor may not have a size yet; the layout is then worked out from 1 x 1 instead of zero.
    const int w = juce::jmax (1, editor.getWidth());
    const int h = juce::jmax (1, editor.getHeight());
    // The window takes ownership of the editor and sizes itself around it; clearing the window's
    // content is what deletes the editor.
    window.setContentOwned (&editor, true);
    editor.setOpaque (true);

    const auto layout = computePluginUiWindowLayout (simpleEmbed, useGenericEditor, editor.isResizable(), w, h,
                                                     persistBounds, remembered);
    // Uses the window's size at the moment of the call, so it must run after the size is set.
    // Without a position provider the window stays where it is.
    auto position = [&window, &owner] {
        if (auto p = owner.resolvePluginWindowPosition (window.getWidth(), window.getHeight()))
            window.setTopLeftPosition (*p);
    };

    // The simple path returns early: it uses plain resize limits instead of the decorator
    // constrainer and skips the posted size change at the end.
    if (simpleEmbed)
    {
        window.setResizable (layout.resizable, layout.cornerResizer);
        window.setResizeLimits (layout.minWidth, layout.minHeight, layout.maxWidth, layout.maxHeight);
        if (layout.rememberedBounds)
            window.setBounds (*layout.rememberedBounds);
        else
        {
            window.setSize (layout.width, layout.height);
            position();
        }
        window.setVisible (true);
        return;
    }

    window.setResizable (layout.resizable, false);
    // The window keeps only a pointer to the constrainer, so the decorator must live as long as
    // the window; both callers pass a member of the window itself.
    window.setConstrainer (&decorator);
    if (layout.rememberedBounds)
    {
        window.setBounds (*layout.rememberedBounds);
        window.setVisible (true);
    }
    else if (visibleBeforePosition)
    {
        window.setVisible (true);
        position();
    }
    else
    {
        position();
        window.setVisible (true);
    }

    // Some editors lay themselves out only when their size changes once inside a window.
    juce::Component::SafePointer<juce::Component> safeEditor (&editor);
    // Posted so that it runs once the window is up; the safe pointer covers an editor deleted
    // before then. An editor 400 pixels high goes to 401 and back to 400, so it sees two size
    // changes and ends with its old bounds.
    juce::MessageManager::callAsync ([safeEditor] {
        if (safeEditor == nullptr || safeEditor->getWidth() <= 0 || safeEditor->getHeight() <= 0)
            return;
        const auto b = safeEditor->getBounds();
        safeEditor->setBounds (b.withHeight (b.getHeight() + 1));
        safeEditor->setBounds (b);
        safeEditor->repaint();
    });
}

// Nothing records which windows an editor disabled, so each desktop component is enabled again.
void enableEveryDesktopWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            c->setEnabled (true);
}

/** An editor window appeared, hid or went away over the program's windows. Their uncovered pixels
    wait for the X server's Expose events, but creating, hiding and destroying a window each wait
    for the server, which reads those events into Xlib's own queue; JUCE's message loop looks at
    that queue only when its connection has new data, so the main window kept a black patch (or the
    editor's old picture) on either screen until the mouse happened to move. Each window paints
    itself again instead. */
void repaintDesktopWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            if (c->isVisible())
                c->repaint();
}

/** The display-checked provider point, else the centre of the main display's user area. */
juce::Point<int> clapWindowPosition (PluginEditorWindows* owner, int width, int height)
{
    if (owner != nullptr)
        if (auto p = owner->resolvePluginWindowPosition (width, height))
            return *p;
    // When no main display can be found, the fixed fallback area takes the place of its user area.
    return centredWindowPosition (primaryDisplayUserArea().value_or (fallbackPrimaryUserArea()), width, height);
}
} // namespace

// The instance's type decides: no instance and an instance of another format both give null.
// Callers use this as the switch between the CLAP path and the ordinary one.
ph::IPlugin* PluginEditorLayerState::currentClapPlugin()
{
    if (auto* clap = dynamic_cast<CorvantaPhClapAudioPluginInstance*> (getPluginInstance()))
        return clap->getPlugin();
    return nullptr;
}

void PluginEditorLayerState::preparePluginForRealtime (juce::AudioPluginInstance& instance, double sampleRate,
                                                       int blockSize, int outputChannels, bool keepLayout)
{
    ::preparePluginForRealtime (instance, sampleRate, blockSize, outputChannels, keepLayout);
}

juce::File PluginEditorLayerState::getDataFolder()
{
    return getUserDataFolder();
}

bool EscToClosePluginWindowKeyListener::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Returning false passes other keys on to the next listener. Escape counts as handled even
    // when no callback is set.
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    if (onEscape)
        onEscape();
    return true;
}

juce::BorderSize<int> PluginDecoratorConstrainer::getAdditionalBorder() const
{
    // Adds the native frame to the window's own content border. The frame part stays zero while
    // there is no peer or the peer cannot tell its frame size yet.
    juce::BorderSize<int> border;
    if (auto* peer = window.getPeer())
        if (auto frame = peer->getFrameSizeIfPresent())
            border = *frame;
    const auto content = window.getContentComponentBorder();
    // BorderSize takes its sides in the order top, left, bottom, right.
    return { border.getTop() + content.getTop(), border.getLeft() + content.getLeft(),
             border.getBottom() + content.getBottom(), border.getRight() + content.getRight() };
}

void PluginDecoratorConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                              const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                              bool isStretchingBottom, bool isStretchingRight)
{
    // The base class checks the rectangle inside the borders, so size limits apply to the editor
    // and not to the frame. With a border of 30 on top and none elsewhere, a 400 x 330 window is
    // checked as 400 x 300 and gets its 30 back afterwards.
    const auto border = getAdditionalBorder();
    auto inner = border.subtractedFrom (bounds);
    juce::ComponentBoundsConstrainer::checkBounds (inner, border.subtractedFrom (previousBounds), limits, isStretchingTop,
                                                   isStretchingLeft, isStretchingBottom, isStretchingRight);
    bounds = border.addedTo (inner);
}

// ---- PluginUiWindow -----------------------------------------------------------------------------

PluginUiWindow::PluginUiWindow (PluginEditorWindows& ownerIn, juce::AudioPluginInstance& instance, float uiScale,
                                bool useGenericEditor, std::function<void()> onCloseIn, const juce::String& key,
                                const juce::File& dataFolder, bool persist, bool simpleEmbed)
    : juce::DocumentWindow ("Plugin UI", pluginWindowBackground, juce::DocumentWindow::closeButton, true),
      owner (ownerIn),
      onClose (std::move (onCloseIn)),
      pluginKey (key),
      sizesFile (dataFolder.getChildFile ("plugin-ui-sizes.xml")),
      persistBounds (persist)
{
    // Read before anything moves the window: a move rewrites the file.
    const auto remembered = loadPluginUiSizes();
    applyCommonWindowSettings (*this, true);
    auto* editor = makeEditor (instance, useGenericEditor);
    // The scale is held between 0.5 and 1.0: 0.3 becomes 0.5 and 1.4 becomes 1.0, so an editor is
    // never enlarged.
    layOutEditorWindow (*this, *editor, juce::jlimit (0.5f, 1.0f, uiScale), useGenericEditor, simpleEmbed, persistBounds,
                        remembered, decorator, owner, false);
    // Set last, because moved() saves only once this is true; moves made by the layout itself
    // would otherwise overwrite the remembered bounds.
    laidOut = true;
}

PluginUiWindow::~PluginUiWindow()
{
    // The component keeps a raw pointer to the listener, so it is detached before it is freed.
    if (keyListener != nullptr)
        removeKeyListener (keyListener.get());
    keyListener.reset();
    savePluginUiSize();
    // Deletes the editor here, while the members of this class still exist, instead of leaving it
    // to the base destructor.
    clearContentComponent();
}

void PluginUiWindow::moved()
{
    // Each move after the layout is written out at once. A resize that does not move the window
    // waits for the next move or for the destructor.
    juce::ResizableWindow::moved();
    if (persistBounds && laidOut)
        savePluginUiSize();
}

void PluginUiWindow::closeButtonPressed()
{
    // Only hides the window. The deletion is left to the posted callback, which runs after this
    // handler has returned, so the window does not vanish under its own event.
    setVisible (false);
    repaintDesktopWindows();
    if (onClose)
    {
        // Moved out: a second close before the posted call runs only hides.
        auto callback = std::move (onClose);
        // A moved-from std::function is in an unspecified state; emptying it makes the test above
        // reliable on a second close.
        onClose = nullptr;
        juce::MessageManager::callAsync (std::move (callback));
    }
}

juce::Rectangle<int> PluginUiWindow::loadPluginUiSizes() const
{
    if (! persistBounds)
        return {};
    // The leading :: selects the free function; without it the name would find this method.
    return ::loadPluginUiSizes (sizesFile, pluginKey);
}

void PluginUiWindow::savePluginUiSize()
{
    // An empty key names no plugin, so there is no entry to write the bounds under.
    if (! persistBounds || pluginKey.isEmpty())
        return;
    ::savePluginUiSize (sizesFile, pluginKey, getBounds());
}

// ---- Layer2DocWindow ----------------------------------------------------------------------------

Layer2DocWindow::Layer2DocWindow (PluginEditorWindows& ownerIn, juce::AudioPluginInstance& instance,
                                  const PluginCatalogue::PluginLoadPolicy& policy, const juce::PluginDescription& d)
    : juce::DocumentWindow ("Plugin (layer 2)", pluginWindowBackground, juce::DocumentWindow::closeButton, true),
      owner (ownerIn)
{
    applyCommonWindowSettings (*this, true);

    // Layer 1 also passes its loaded name and identifier; here the choice rests on the instance's
    // description.
    const auto choice = choosePluginUiLayout (d.name, d.manufacturerName, d.fileOrIdentifier, {}, {},
                                              policy.policySimpleUiEmbed, owner.getLayers().isUiHalf());
    const bool simpleEmbed = choice.simpleEmbed;
    const float scale = choice.uiScale;

    auto* editor = makeEditor (instance, policy.genericEditor);
    // Layer 2 neither reads nor stores bounds, hence the false and the empty rectangle. The last
    // argument has the window shown before it is placed. Unlike layer 1, the scale is only capped
    // at 1.0 and has no lower bound here.
    layOutEditorWindow (*this, *editor, juce::jmin (1.0f, scale), policy.genericEditor, simpleEmbed, false, {}, decorator,
                        owner, true);
}

Layer2DocWindow::~Layer2DocWindow()
{
    clearContentComponent();
}

void Layer2DocWindow::closeButtonPressed()
{
    setVisible (false);
    repaintDesktopWindows();
    // Both are checked again when the posted call runs, and it does nothing if either is gone. The
    // deletion goes through the owner because deleteEditorWindow suspends the instance and
    // announces the editor's end, which this window's destructor does not do.
    juce::Component::SafePointer<juce::Component> screen (&owner.getScreen());
    juce::WeakReference<PluginEditorWindows> weak (&owner);
    juce::MessageManager::callAsync ([screen, weak] {
        if (screen != nullptr)
            if (auto* o = weak.get())
                o->deletePluginWindowLayer2();
    });
}

// ---- ClapPluginEditorWindow ---------------------------------------------------------------------

namespace
{
// The surface the plugin's editor is embedded over: attachClapEditor takes the native handle from
// the peer this component sits in. Its fill is what shows until the editor is attached.
class ClapEditorContent : public juce::Component
{
public:
    ClapEditorContent()
    {
        setOpaque (true);
        setColour (juce::ResizableWindow::backgroundColourId, clapContentBackground);
    }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (juce::ResizableWindow::backgroundColourId)); }
};
} // namespace

ClapPluginEditorWindow::ClapPluginEditorWindow (PluginEditorWindows* ownerIn)
    : juce::DocumentWindow ("Plugin UI", pluginWindowBackground, juce::DocumentWindow::closeButton, true),
      owner (ownerIn)
{
    applyCommonWindowSettings (*this, false);
}

// Does not close the plugin's editor; closeClapEditorWindow does that beforehand, while the parent
// window still exists.
ClapPluginEditorWindow::~ClapPluginEditorWindow()
{
    if (keyListener != nullptr)
        removeKeyListener (keyListener.get());
    keyListener.reset();
}

void ClapPluginEditorWindow::closeButtonPressed()
{
    if (auto* o = owner.get())
        o->closeClapEditorWindow();
}

void ClapPluginEditorWindow::setEditorResizable (bool resizable)
{
    // The window adds a grip of its own instead of calling setResizable, which would replace the
    // native window that the plugin's editor is embedded in. Asking for the state it already has
    // keeps the present grip.
    if (resizable && corner == nullptr)
    {
        cornerLimits.setMinimumSize (120, 80);
        corner = std::make_unique<juce::ResizableCornerComponent> (this, &cornerLimits);
        // Called on Component directly, because ResizableWindow expects children to go into its
        // content component, while the grip sits beside the content in the window itself.
        Component::addAndMakeVisible (corner.get());
        corner->setAlwaysOnTop (true);
    }
    else if (! resizable)
    {
        corner.reset();
    }
    // Called by hand to place a new grip, as adding one does not change the window's size.
    resized();
}

void ClapPluginEditorWindow::resized()
{
    juce::DocumentWindow::resized();
    if (corner != nullptr)
    {
        const int side = 16;
        // The grip fills the bottom right corner: in a 600 x 400 window it starts at 584, 384. It
        // is raised without taking the keyboard focus.
        corner->setBounds (getWidth() - side, getHeight() - side, side, side);
        corner->toFront (false);
    }
    auto* o = owner.get();
    auto* content = getContentComponent();
    // While the flag is set, a size change is not passed on to the plugin. Without it, the
    // applyEditorSize calls below would enter this method again through setContentComponentSize.
    if (suppressResizeSync || o == nullptr || content == nullptr)
        return;
    auto* plugin = o->getLayers().currentClapPlugin();
    if (plugin == nullptr)
        return;

    int ew = 0, eh = 0;
    if (plugin->canResizeEditor() && plugin->setEditorSize (content->getWidth(), content->getHeight()))
    {
        // A plugin may accept a size and still settle on another: asked for 643 x 480, it may take
        // 640 x 480. The size is therefore read back, and the window follows the editor.
        if (plugin->getEditorSize (ew, eh) && (ew != content->getWidth() || eh != content->getHeight()))
        {
            suppressResizeSync = true;
            applyEditorSize (o, ew, eh, false);
            suppressResizeSync = false;
        }
        return;
    }

    // A fixed editor, or a size it refused: the window snaps back to the editor's own size.
    if (plugin->getEditorSize (ew, eh))
    {
        suppressResizeSync = true;
        applyEditorSize (o, ew, eh, false);
        suppressResizeSync = false;
    }
}

void ClapPluginEditorWindow::applyEditorSize (PluginEditorWindows* o, int width, int height, bool reposition)
{
    // The content first gets the size worked out for the editor and the display, then shrinks step
    // by step until nextClapShrinkStep proposes nothing more. The limits come from the size of the
    // screen's top-level window, with 0 x 0 when there is none; without an owner there is no
    // shrinking.
    const auto content = clapContentSizeForEditor (width, height, primaryDisplayUserArea());
    setContentComponentSize (content.x, content.y);

    if (o != nullptr)
    {
        auto* top = o->getScreen().getTopLevelComponent();
        const auto limits = clapWindowLimits ({ top != nullptr ? top->getWidth() : 0, top != nullptr ? top->getHeight() : 0 });
        // Each step changes the outer size, so it is measured afresh every time. Four passes are
        // the most, so sizes that never settle cannot keep the loop going.
        for (int pass = 0; pass < 4; ++pass)
        {
            auto* c = getContentComponent();
            if (c == nullptr)
                break;
            const auto next = nextClapShrinkStep ({ c->getWidth(), c->getHeight() }, { getWidth(), getHeight() }, limits);
            if (! next.has_value())
                break;
            setContentComponentSize (next->x, next->y);
        }
    }

    // Comes last because the position depends on the final outer size. Resize requests from the
    // plugin and drags by the user pass false, so the window stays where it is.
    if (reposition)
        setTopLeftPosition (clapWindowPosition (o, getWidth(), getHeight()));
}

void ClapPluginEditorWindow::pushContentSizeToEditor (ph::IPlugin& plugin)
{
    int ew = 0, eh = 0;
    // Sends the editor the size it reports itself, followed by an idle call in which it can act on
    // it. Both sides must be at least 80: 79 is skipped, 80 passes.
    if (plugin.getEditorSize (ew, eh) && ew > 79 && eh > 79)
    {
        plugin.setEditorSize (ew, eh);
        plugin.idle();
    }
    auto* content = getContentComponent();
    // Here 80 is not enough, unlike above: 81 is the smallest side that passes.
    if (content != nullptr && content->getWidth() > 80 && content->getHeight() > 80)
    {
        const int w = content->getWidth(), h = content->getHeight();
        // One pixel wider and back, say 640 to 641 to 640, gives the content a real size change.
        // The flag keeps resized() from forwarding either step, so the plugin is told only the
        // final size below.
        suppressResizeSync = true;
        setContentComponentSize (w + 1, h);
        setContentComponentSize (w, h);
        suppressResizeSync = false;
        plugin.setEditorSize (w, h);
        plugin.idle();
    }
}

void syncClapWindowToEditorSize (ClapPluginEditorWindow& window, PluginEditorWindows* owner, ph::IPlugin& plugin)
{
    int w = 0, h = 0;
    // When no size is reported, or a side is below 80, the window keeps its size and place, so an
    // editor that is not laid out yet cannot shrink it to almost nothing.
    if (plugin.getEditorSize (w, h) && w >= 80 && h >= 80)
        window.applyEditorSize (owner, w, h, true);
}

// ---- PluginEditorWindows ------------------------------------------------------------------------

PluginEditorWindows::PluginEditorWindows (juce::Component& screenIn, PluginEditorLayerState& layersIn)
    : screen (screenIn), layers (layersIn)
{
    // Either way the function runs later from the message loop and never inside this call, even
    // with a delay of 0.
    postAfterDelay = [] (int delayMs, std::function<void()> f) {
        if (delayMs <= 0)
            juce::MessageManager::callAsync (std::move (f));
        else
            juce::Timer::callAfterDelay (delayMs, std::move (f));
    };
}

PluginEditorWindows::~PluginEditorWindows()
{
    closeClapEditorWindow();
    // One note covers both windows, and nothing is noted when neither is open.
    if (pluginWindow != nullptr || layer2PluginWindow != nullptr)
        EventLoopRounds::get().noteEditorClosed();
    pluginWindow.reset();
    layer2PluginWindow.reset();
}

std::optional<juce::Point<int>> PluginEditorWindows::resolvePluginWindowPosition (int width, int height)
{
    // No provider means no preference: the callers then leave the window where it is or centre it.
    if (! popupPositionProvider)
        return std::nullopt;
    // The provider's point is checked against the displays present now, since it may lie outside
    // them.
    return clampPluginWindowPosition (popupPositionProvider (width, height), width, height, currentPluginWindowDisplays());
}

void PluginEditorWindows::showPluginWindow()
{
    const juce::String stabilizing ("Plugin is still stabilizing. Please wait a moment.");
    if (! layers.isPluginReady())
    {
        layers.setStatusText (stabilizing);
        return;
    }
    // Tested before hasRealtimePlugin, so a CLAP plugin needs only isPluginReady to get its
    // window.
    if (auto* clap = layers.currentClapPlugin())
    {
        showClapPluginWindow (*clap);
        return;
    }
    auto* instance = layers.getPluginInstance();
    if (! layers.hasRealtimePlugin() || instance == nullptr)
    {
        layers.setStatusText (stabilizing);
        return;
    }
    // An existing window is shown again with the editor it has; nothing is rebuilt.
    if (pluginWindow != nullptr)
    {
        pluginWindow->setVisible (true);
        pluginWindow->toFront (true);
        return;
    }

    juce::PluginDescription d;
    // The layer's stored description comes first; the instance is asked only when there is none.
    if (! layers.getCurrentPluginDescription (d))
        instance->fillInPluginDescription (d);
    const auto policy = layers.computePluginLoadPolicy (d);
    const auto loadedName = layers.getLoadedPluginName();
    const auto loadedId = layers.getLoadedPluginIdentifier();

    const auto choice = choosePluginUiLayout (d.name, d.manufacturerName, d.fileOrIdentifier, loadedName, loadedId,
                                              policy.policySimpleUiEmbed, layers.isUiHalf());
    const bool vitalSimpleEmbed = choice.vitalSimpleEmbed;
    const bool rolandMinimalHostUi = choice.rolandMinimalHostUi;
    const bool simpleEmbed = choice.simpleEmbed;
    const float uiScale = choice.uiScale;

    layers.appendHostDiagnosticsLog ("showPluginWindow: begin");
    layers.appendHostDiagnosticsLog (juce::String ("showPluginWindow: policy risk=") + pluginRiskName (policy.risk)
                                     + " genericEditor=" + yesNo (policy.genericEditor)
                                     + " pauseDeviceOnUiOpen=" + yesNo (policy.pauseDeviceOnUiOpen)
                                     + " pauseDeviceOnUiClose=" + yesNo (policy.pauseDeviceOnUiClose)
                                     + " persistUiBounds=" + yesNo (! policy.noUiBoundsPersistence)
                                     + " vitalSimpleEmbed=" + yesNo (vitalSimpleEmbed)
                                     + " rolandMinimalHostUi=" + yesNo (rolandMinimalHostUi) + " userLeanAuUi=no"
                                     + " policySimpleUiEmbed=" + yesNo (policy.policySimpleUiEmbed)
                                     + " simpleEmbed=" + yesNo (simpleEmbed));

    // Stays set while the editor is built. The catch below lets no exception out, so the reset at
    // the end is reached on success and on failure.
    pluginWindowOpening = true;
    bool devicePaused = false;
    if (policy.pauseDeviceOnUiOpen)
    {
        layers.getDeviceManager().closeAudioDevice();
        // Remembered so that both outcomes restart the device, and only when it was closed here.
        devicePaused = true;
    }

    // The close callback is posted; the screen may be gone by the time it runs.
    const bool pauseOnClose = policy.pauseDeviceOnUiClose && ! layers.isHardwareSourceMode();
    juce::Component::SafePointer<juce::Component> safeScreen (&screen);
    juce::WeakReference<PluginEditorWindows> weak (this);
    // pauseOnClose is copied in, so the decision made on opening holds for the closing even if the
    // mode has changed by then.
    auto onClose = [safeScreen, weak, pauseOnClose] {
        if (safeScreen != nullptr)
            if (auto* o = weak.get())
                o->closePluginWindow (pauseOnClose);
    };

    try
    {
        // Built in a local first: if the constructor throws, pluginWindow stays null and the next
        // call starts afresh instead of showing a broken window.
        auto window = std::make_unique<PluginUiWindow> (*this, *instance, uiScale, policy.genericEditor, std::move (onClose),
                                                        loadedId, layers.getDataFolder(), ! policy.noUiBoundsPersistence,
                                                        simpleEmbed);
        window->keyListener = std::make_unique<EscToClosePluginWindowKeyListener>();
        auto* raw = window.get();
        // The raw pointer is enough because the window owns this listener. Escape takes the same
        // way as the close button, including the posted deletion.
        window->keyListener->onEscape = [raw] { raw->closeButtonPressed(); };
        window->addKeyListener (window->keyListener.get());
        pluginWindow = std::move (window);

        layers.appendHostDiagnosticsLog ("showPluginWindow: success");
        if (devicePaused)
        {
            layers.getDeviceManager().restartLastAudioDevice();
            layers.appendHostDiagnosticsLog ("showPluginWindow: restartLastAudioDevice invoked after UI open");
        }
        if (policy.genericEditor)
            layers.setStatusText ("Opened safe generic editor for " + loadedName + " to avoid AU Cocoa UI crashes.");
        repaintDesktopWindows();
    }
    catch (...)
    {
        // The failure stays with the window: the plugin instance is kept, and a device closed
        // above is started again.
        layers.appendHostDiagnosticsLog ("showPluginWindow: exception");
        if (devicePaused)
            layers.getDeviceManager().restartLastAudioDevice();
        layers.setStatusText ("Plugin UI failed to open. Plugin audio remains loaded.");
    }
    pluginWindowOpening = false;
}

void PluginEditorWindows::showPluginWindowAsync()
{
    juce::Component::SafePointer<juce::Component> safeScreen (&screen);
    juce::WeakReference<PluginEditorWindows> weak (this);
    juce::MessageManager::callAsync ([safeScreen, weak] {
        // The screen, this object or the plugin may have gone between the posting and this call,
        // so each is checked here.
        if (safeScreen != nullptr)
            if (auto* o = weak.get())
                if (o->layers.getPluginInstance() != nullptr)
                    o->showPluginWindow();
    });
}

void PluginEditorWindows::uiHalfToggleClicked()
{
    // The scale is chosen only while a window is built, so an open one has to be deleted and built
    // again. The CLAP path does not use that scale and is left out.
    if (pluginWindow == nullptr || layers.getPluginInstance() == nullptr || layers.currentClapPlugin() != nullptr)
        return;
    deletePluginWindow();
    showPluginWindowAsync();
}

void PluginEditorWindows::closePluginWindow (bool pauseOnClose)
{
    if (! pauseOnClose)
    {
        deletePluginWindow();
        return;
    }

    // The device is closed before the editor goes and restarted after it, and then the instance is
    // prepared again for the device as it now runs.
    auto& device = layers.getDeviceManager();
    layers.appendHostDiagnosticsLog ("closePluginWindow: pausing device for safe AU editor teardown");
    device.closeAudioDevice();
    deletePluginWindow();
    device.restartLastAudioDevice();
    layers.appendHostDiagnosticsLog ("closePluginWindow: device restarted after editor teardown");

    // Taken only after the restart, so the device is not restarted under the audio lock, while the
    // preparation runs wholly inside it.
    const juce::ScopedLock lock (layers.getPluginAudioLock());
    auto* instance = layers.getPluginInstance();
    if (instance == nullptr || layers.isHardwareSourceMode())
        return;
    try
    {
        // Used as they are when no device came back: the stored rate and block size with two
        // channels.
        double rate = layers.getCurrentSampleRate();
        int blockSize = layers.getCurrentBlockSize();
        int channels = 2;
        if (auto* current = device.getCurrentAudioDevice())
        {
            // Prepared at the device's own rate, as loading does; the stored rate is the clamped one.
            const double deviceRate = current->getCurrentSampleRate();
            blockSize = preparedBlockSizeForDevice (current);
            // Counts the active outputs: outputs 1 and 2 give 2, and none at all still gives 1.
            channels = juce::jmax (1, current->getActiveOutputChannels().countNumberOfSetBits());
            layers.setCurrentSampleRateAndBlockSize (clampPluginSampleRate (deviceRate), blockSize);
            // A device that reports a rate of 0 falls back to the stored rate.
            rate = deviceRate > 0.0 ? deviceRate : layers.getCurrentSampleRate();
        }
        layers.preparePluginForRealtime (*instance, rate, blockSize, channels, false);
        // Reached only when the preparation did not throw, so a failed one does not mark the layer
        // as prepared.
        layers.markLayer1PreparedForRealtime();
    }
    catch (...)
    {
        layers.appendHostDiagnosticsLog ("closePluginWindow: rearm preparePluginForRealtime failed");
    }
}

void PluginEditorWindows::deleteEditorWindow (std::unique_ptr<juce::DocumentWindow>& member, juce::AudioPluginInstance* instance)
{
    if (member == nullptr)
        return;
    // The member is empty before any teardown starts, so a nested call returns at the check above
    // instead of deleting the window twice.
    auto window = std::move (member);

    // The lock covers only the change of the flag. Processing stays suspended while the editor is
    // destroyed, but the lock is not held during that possibly slow step.
    if (instance != nullptr)
    {
        const juce::ScopedLock lock (layers.getPluginAudioLock());
        instance->suspendProcessing (true);
    }
    // The processor remembers its active editor and must be told before it is deleted; otherwise
    // createEditorIfNeeded could later hand out the dead one.
    if (instance != nullptr)
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent()))
            instance->editorBeingDeleted (editor);
    window.reset();
    // The editor's descriptors are unregistered now, but copies of their callbacks may still be
    // due in this round: its instance must outlive the round (see EventLoopRounds.h).
    EventLoopRounds::get().noteEditorClosed();
    if (instance != nullptr)
    {
        const juce::ScopedLock lock (layers.getPluginAudioLock());
        instance->suspendProcessing (false);
    }
    // An editor that disabled the program's windows must not leave them unusable.
    enableEveryDesktopWindow();
    repaintDesktopWindows();
}

void PluginEditorWindows::deletePluginWindow()
{
    // Covers both kinds of layer 1 window, so callers need not know which one is open.
    closeClapEditorWindow();
    deleteEditorWindow (pluginWindow, layers.getPluginInstance());
}

void PluginEditorWindows::deletePluginWindowLayer2()
{
    deleteEditorWindow (layer2PluginWindow, layers.getLayer2Instance());
}

void PluginEditorWindows::showPluginWindowLayer2()
{
    if (! layers.isPluginReady())
    {
        layers.setStatusText ("Plugin is still stabilizing. Please wait a moment.");
        return;
    }
    auto* instance = layers.getLayer2Instance();
    if (instance == nullptr)
    {
        layers.setStatusText ("Load layer 2 first.");
        return;
    }

    juce::PluginDescription d;
    instance->fillInPluginDescription (d);
    const auto policy = layers.computePluginLoadPolicy (d);

    // Unlike layer 1, an open window is deleted and built anew instead of being raised.
    deletePluginWindowLayer2();

    pluginWindowOpening = true;
    bool devicePaused = false;
    if (policy.pauseDeviceOnUiOpen)
    {
        layers.getDeviceManager().closeAudioDevice();
        devicePaused = true;
        layers.appendHostDiagnosticsLog ("showPluginWindowLayer2: pauseDeviceOnUiOpen (audio device closed)");
    }
    {
        // Processing is suspended while the editor is built. The resume below runs in both
        // outcomes, because the catch swallows the exception.
        const juce::ScopedLock lock (layers.getPluginAudioLock());
        instance->suspendProcessing (true);
    }

    try
    {
        layer2PluginWindow = std::make_unique<Layer2DocWindow> (*this, *instance, policy, d);
        layers.appendHostDiagnosticsLog ("showPluginWindowLayer2: opened");
        repaintDesktopWindows();
    }
    catch (...)
    {
        layers.appendHostDiagnosticsLog ("showPluginWindowLayer2: exception");
        layers.setStatusText ("Layer 2 plugin UI failed to open.");
    }

    {
        const juce::ScopedLock lock (layers.getPluginAudioLock());
        instance->suspendProcessing (false);
    }
    // The device starts again only after processing has been resumed.
    if (devicePaused)
    {
        layers.getDeviceManager().restartLastAudioDevice();
        layers.appendHostDiagnosticsLog ("showPluginWindowLayer2: restartLastAudioDevice after layer-2 UI open");
    }
    pluginWindowOpening = false;
    layers.refreshLayer2ToggleTooltip();
}

// ---- The CLAP path ------------------------------------------------------------------------------

void PluginEditorWindows::showClapPluginWindow (ph::IPlugin& plugin)
{
    if (! plugin.hasEditor())
    {
        layers.setStatusText ("CLAP: this plugin reports no editor (extension missing or not supported).");
        return;
    }
    if (clapEditorWindow != nullptr)
    {
        clapEditorWindow->setVisible (true);
        clapEditorWindow->toFront (true);
        return;
    }

    try
    {
        const auto userArea = primaryDisplayUserArea();
        const auto initial = initialClapContentSize (userArea);

        clapEditorWindow.reset();
        clapEditorWindow = std::make_unique<ClapPluginEditorWindow> (this);
        auto* window = clapEditorWindow.get();
        window->keyListener = std::make_unique<EscToClosePluginWindowKeyListener>();
        juce::WeakReference<PluginEditorWindows> weak (this);
        // Holds the owner weakly, so the key does nothing once the owner is gone.
        window->keyListener->onEscape = [weak] {
            if (auto* o = weak.get())
                o->closeClapEditorWindow();
        };
        window->addKeyListener (window->keyListener.get());

        // Set while the empty content gets its first size, which resized() would otherwise send to
        // a plugin whose editor is not attached yet.
        window->suppressResizeSync = true;
        window->setContentOwned (new ClapEditorContent(), true);
        window->setResizable (false, false);
        window->setContentComponentSize (initial.x, initial.y);
        window->suppressResizeSync = false;

        if (auto p = resolvePluginWindowPosition (window->getWidth(), window->getHeight()))
            window->setTopLeftPosition (*p);
        else
            window->setTopLeftPosition (centredWindowPosition (userArea.value_or (fallbackPrimaryUserArea()),
                                                               window->getWidth(), window->getHeight()));
        window->setVisible (true);
        repaintDesktopWindows();

        juce::Component::SafePointer<juce::Component> safeScreen (&screen);
        // The editor is not opened here: the window gets 100 ms on screen first, and
        // attachClapEditor then checks again that window and plugin are still there.
        postAfterDelay (100, [safeScreen, weak] {
            if (safeScreen != nullptr)
                if (auto* o = weak.get())
                    o->attachClapEditor();
        });
    }
    catch (...)
    {
        layers.appendHostDiagnosticsLog ("showPluginWindow: CLAP window/exception during setup");
        plugin.setResizeRequestCallback (nullptr);
        // A half-built window must not stay behind, or the next call would merely show it instead
        // of trying again.
        clapEditorWindow.reset();
        layers.setStatusText ("CLAP: could not open plugin window.");
    }
}

void PluginEditorWindows::applyClapResizability (ph::IPlugin& plugin)
{
    if (clapEditorWindow != nullptr)
    {
        // Asked on attaching and again at the later resync, so an answer that changes while the
        // editor starts up is picked up.
        clapEditorWindow->setEditorResizable (plugin.canResizeEditor());
        // What setResizable ends with on a native-title-bar window, less the new native window.
        clapEditorWindow->toFront (true);
    }
}

void PluginEditorWindows::attachClapEditor()
{
    auto* plugin = layers.currentClapPlugin();
    // The window may have been closed or the plugin replaced during the delay.
    if (clapEditorWindow == nullptr || plugin == nullptr)
        return;

    auto* content = clapEditorWindow->getContentComponent();
    auto* peer = content != nullptr ? content->getPeer() : nullptr;
    void* parent = peer != nullptr ? peer->getNativeHandle() : nullptr;
    if (parent == nullptr)
    {
        layers.appendHostDiagnosticsLog ("showPluginWindow: CLAP - no native handle (peer)");
        return;
    }

    juce::Component::SafePointer<juce::Component> safeScreen (&screen);
    juce::WeakReference<PluginEditorWindows> weak (this);
    // Set before openEditor so that a size request made during opening is not lost; both failure
    // paths below clear it again.
    plugin->setResizeRequestCallback ([safeScreen, weak] (int w, int h) {
        // May come from any thread of the plugin: only post.
        juce::MessageManager::callAsync ([safeScreen, weak, w, h] {
            if (safeScreen == nullptr)
                return;
            if (auto* o = weak.get())
                if (o->clapEditorWindow != nullptr)
                    o->clapEditorWindow->applyEditorSize (o, w, h, false);
        });
    });

    void* opened = nullptr;
    try
    {
        opened = plugin->openEditor (parent);
    }
    catch (...)
    {
        plugin->setResizeRequestCallback (nullptr);
        layers.appendHostDiagnosticsLog ("showPluginWindow: CLAP open_editor exception");
        return;
    }
    if (opened == nullptr)
    {
        plugin->setResizeRequestCallback (nullptr);
        layers.appendHostDiagnosticsLog ("showPluginWindow: CLAP open_editor returned null");
        return;
    }

    layers.appendHostDiagnosticsLog ("showPluginWindow: CLAP editor attached");
    // Tested again because openEditor ran plugin code in between. The window first takes the
    // editor's size, then gets or loses its grip, and only then is the resulting content size sent
    // back to the plugin.
    if (clapEditorWindow != nullptr)
    {
        syncClapWindowToEditorSize (*clapEditorWindow, this, *plugin);
        applyClapResizability (*plugin);
        clapEditorWindow->pushContentSizeToEditor (*plugin);
    }

    // Six idle calls within the first 200 ms give the editor time on the message thread to finish
    // starting up.
    for (int delay : { 0, 16, 33, 66, 120, 200 })
        postAfterDelay (delay, [safeScreen, weak] {
            if (safeScreen != nullptr)
                if (auto* o = weak.get())
                    o->clapIdle();
        });
    // Comes after the last idle call at 200 ms, so a size the editor settled on late still reaches
    // the window.
    postAfterDelay (220, [safeScreen, weak] {
        if (safeScreen != nullptr)
            if (auto* o = weak.get())
                o->clapResync();
    });
}

void PluginEditorWindows::clapIdle()
{
    if (auto* plugin = layers.currentClapPlugin())
    {
        // An exception from the plugin must not escape into the message loop; a later idle call
        // simply tries again.
        try
        {
            plugin->idle();
        }
        catch (...)
        {
        }
    }
}

void PluginEditorWindows::clapResync()
{
    auto* plugin = layers.currentClapPlugin();
    if (plugin == nullptr || clapEditorWindow == nullptr)
        return;
    // One more idle call lets the editor finish pending work before its size is read; then the
    // three steps of attaching are repeated.
    clapIdle();
    syncClapWindowToEditorSize (*clapEditorWindow, this, *plugin);
    applyClapResizability (*plugin);
    clapEditorWindow->pushContentSizeToEditor (*plugin);
}

void PluginEditorWindows::closeClapEditorWindow()
{
    auto* plugin = layers.currentClapPlugin();
    // Cleared first, and even when no window is open, so the plugin cannot ask for a resize during
    // the teardown. A request already posted finds the member empty and does nothing.
    if (plugin != nullptr)
        plugin->setResizeRequestCallback (nullptr);
    if (clapEditorWindow == nullptr)
        return;
    auto window = std::move (clapEditorWindow);
    if (plugin != nullptr)
    {
        try
        {
            // The editor is closed while its parent window still exists; the window is destroyed
            // only afterwards, even if this call throws.
            plugin->closeEditor();
        }
        catch (...)
        {
        }
    }
    try
    {
        window.reset();
    }
    catch (...)
    {
    }
    repaintDesktopWindows();
}
