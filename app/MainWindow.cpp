#include "app/MainWindow.h"

#include "mainwindow/MainComponent.h"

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
    // The window reaches the screen in the base call (it comes to the front): everything that
    // sizes it and lays it out happens before, so a shown window is never laid out again for it.
    if (isShowing())
    {
        // The stored UI scale, at the first showing: it resizes the window, restyles its content
        // and lays it out, which on a shown window costs a round of requests to the X server.
        if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
            content->restoreUiScaleOnce();
        const int maxH = maximumWindowHeight (defaultMainWindowHeight());
        // The window's own limits while shown: 1200 x 760 at least, whatever the default size.
        // (JUCE's built-in constrainer is not in use from here on, so its limits are left alone.)
        applyWindowSizeLimits (constrainer, 1200, 760, maxH);
        setBoundsConstrained (getBounds());
    }
    juce::DocumentWindow::visibilityChanged();
}

void CorvantaApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
