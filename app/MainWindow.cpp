#include "app/MainWindow.h"

namespace
{
int maximumWindowHeight (int defaultHeight)
{
    const auto primary = corvanta::primaryDisplayUserArea();
    return std::max (defaultHeight, primary ? primary->getHeight() : 2160);
}
} // namespace

CorvantaApplication::MainWindow::MainWindow (juce::Component* content)
    : juce::DocumentWindow ("Corvanta",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true)
{
    setLookAndFeel (&windowLookAndFeel);
    setUsingNativeTitleBar (false);
    setResizable (true, true);

    const int w = defaultMainWindowWidth();
    const int h = defaultMainWindowHeight();
    const int maxH = maximumWindowHeight (h);
    setResizeLimits (w, h, 3840, maxH);
    applyWindowSizeLimits (constrainer, w, h, maxH);
    setConstrainer (&constrainer);

    setContentOwned (content, true);

    if (const auto primary = corvanta::primaryDisplayUserArea())
    {
        setBounds (corvanta::initialMainWindowBounds (*primary, w, h));
    }
    else
    {
        centreWithSize (1400, 900);
        setBoundsConstrained (getBounds());
    }

    setVisible (true);
    placeMainWindow (this);
}

CorvantaApplication::MainWindow::~MainWindow()
{
    setConstrainer (nullptr);
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void CorvantaApplication::MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    if (! isShowing())
        return;

    const int maxH = maximumWindowHeight (defaultMainWindowHeight());
    // The window's own limits while shown: 1200 x 760 at least, whatever the default size.
    // (JUCE's built-in constrainer is not in use from here on, so its limits are left alone.)
    applyWindowSizeLimits (constrainer, 1200, 760, maxH);
    setBoundsConstrained (getBounds());
}

void CorvantaApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
