#pragma once

// What the Autosampler screen shows while the isolated host starts: which plugin, how long it has
// waited of the start's limit, and a Cancel. It lies over the status line and follows its bounds;
// the screen makes it when a start begins and drops it when the start ends.
//
// Thread: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class IsolatedHostStartPanel : public juce::Component, private juce::ComponentListener, private juce::Timer
{
public:
    /** The component ID the screen gives the panel (tests find it by it). */
    static constexpr const char* componentId = "isolatedHostStartPanel";

    /** What the panel shows, asked again on every repaint tick. */
    struct Progress
    {
        juce::String text;
        double fraction = 0.0;
        juce::int64 elapsedMs = 0;
    };

    /** Lies over `statusLine`, a sibling of the panel, and follows its bounds. */
    IsolatedHostStartPanel (juce::Component& statusLine, std::function<Progress()> progress, std::function<void()> onCancel);
    ~IsolatedHostStartPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Takes the progress once more and repaints (its own timer does so four times a second). */
    void refresh();

    juce::TextButton cancelButton { "Cancel" };
    const Progress& shown() const { return current; }

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void timerCallback() override { refresh(); }

    juce::Component::SafePointer<juce::Component> statusLine;
    std::function<Progress()> progress;
    Progress current;
};
