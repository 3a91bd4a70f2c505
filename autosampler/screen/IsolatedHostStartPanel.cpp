/*
 * The progress callback is polled rather than pushed: refresh() copies its answer into `current`,
 * and paint() draws only from that copy. The constructor takes the first answer and then starts
 * the timer that repeats it. Position comes from the status line through the component listener,
 * while Cancel merely runs the callback handed in and leaves the panel itself in place.
 */
#include "autosampler/screen/IsolatedHostStartPanel.h"

namespace
{
const juce::Colour hostStartPanelFill (0xfffafafa);
const juce::Colour hostStartPanelBorder (0xffd4d4d8);
const juce::Colour hostStartPanelText (0xff1a1a18);
const juce::Colour hostStartPanelSecondaryText (0xff6b6b73);
const juce::Colour hostStartBarTrack (0xffdbdbe0);
const juce::Colour hostStartBarFill (0xff22c55e);
constexpr int hostStartCancelWidth = 84;
constexpr int hostStartPadding = 6;
} // namespace

IsolatedHostStartPanel::IsolatedHostStartPanel (juce::Component& statusLineToFollow, std::function<Progress()> progressSource,
                                                std::function<void()> onCancel)
    : statusLine (&statusLineToFollow), progress (std::move (progressSource))
{
    setComponentID (componentId);
    cancelButton.setTooltip ("Stop starting the isolated host. The plugin is not started again by itself.");
    cancelButton.onClick = std::move (onCancel);
    addAndMakeVisible (cancelButton);
    statusLineToFollow.addComponentListener (this);
    // The listener reports only later changes, so the first bounds are copied by hand. The refresh
    // that follows fills `current` without waiting 250 ms for the first tick.
    setBounds (statusLineToFollow.getBounds());
    refresh();
    startTimer (250);
}

IsolatedHostStartPanel::~IsolatedHostStartPanel()
{
    // The safe pointer is null if the status line was destroyed first, and then there is nothing
    // to unregister from.
    if (statusLine != nullptr)
        statusLine->removeComponentListener (this);
}

void IsolatedHostStartPanel::componentMovedOrResized (juce::Component& component, bool, bool)
{
    setBounds (component.getBounds());
}

void IsolatedHostStartPanel::refresh()
{
    if (progress)
        current = progress();
    repaint();
}

void IsolatedHostStartPanel::resized()
{
    // Centres a 26 px button: a 40 px panel gets 7 px above and below. Lower panels keep a 2 px
    // inset, so at 28 px the button is 24 high.
    auto area = getLocalBounds().reduced (hostStartPadding, juce::jmax (2, (getHeight() - 26) / 2));
    cancelButton.setBounds (area.removeFromRight (hostStartCancelWidth));
}

void IsolatedHostStartPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (hostStartPanelFill);
    g.fillRoundedRectangle (bounds.reduced (0.5f), 6.0f);
    g.setColour (hostStartPanelBorder);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    auto area = getLocalBounds().reduced (hostStartPadding + 4, 3);
    // Text and bar stop 10 + 84 + 6 = 100 px from the right edge, 10 px short of the Cancel
    // button.
    area.removeFromRight (hostStartCancelWidth + hostStartPadding);
    const int seconds = (int) (current.elapsedMs / 1000);
    const juce::String elapsed = juce::String (seconds) + " s";

    const int barHeight = 5;
    auto textArea = area.withTrimmedBottom (barHeight + 3);
    g.setFont (juce::Font (13.0f));
    // The minimum width keeps the message from shifting as the seconds gain digits.
    const int elapsedWidth = juce::jmax (36, g.getCurrentFont().getStringWidth (elapsed) + 8);
    g.setColour (hostStartPanelSecondaryText);
    g.drawText (elapsed, textArea.removeFromRight (elapsedWidth), juce::Justification::centredRight, false);
    g.setColour (hostStartPanelText);
    g.drawFittedText (current.text, textArea, juce::Justification::centredLeft, 1, 0.8f);

    const auto bar = area.removeFromBottom (barHeight).toFloat();
    g.setColour (hostStartBarTrack);
    g.fillRoundedRectangle (bar, barHeight / 2.0f);
    // The fraction is clamped so the fill cannot leave its track. On a 200 px bar 0.01 gives 2 px,
    // which is drawn 5 px wide to keep the ends round; 0.5 px or less draws nothing.
    const float fill = (float) juce::jlimit (0.0, 1.0, current.fraction) * bar.getWidth();
    if (fill > 0.5f)
    {
        g.setColour (hostStartBarFill);
        g.fillRoundedRectangle (bar.withWidth (juce::jmax (fill, (float) barHeight)), barHeight / 2.0f);
    }
}
