// The peer of the start benchmark: the least a JUCE program does to show a window of the main
// window's size and style (JUCE's own title bar, resizable), painting a little text on a fill. It
// opens no audio device and reads no file. SIGTERM ends it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class Face : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff202024));
        g.setColour (juce::Colours::white);
        g.setFont (20.0f);
        g.drawText ("A bare JUCE window", getLocalBounds(), juce::Justification::centred);
    }
};

class BareWindow : public juce::DocumentWindow
{
public:
    BareWindow()
        : juce::DocumentWindow ("Bare JUCE window", juce::Colours::darkgrey, juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar (false);
        setResizable (true, true);
        setContentOwned (new Face(), false);
        centreWithSize (1400, 900);
        setVisible (true);
    }
    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
};

class BareApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "BareJuceWindow"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { window = std::make_unique<BareWindow>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<BareWindow> window;
};
} // namespace

START_JUCE_APPLICATION (BareApplication)
