#pragma once

// What one layout pass of the main window wants of the controls it places, applied as the net
// change. The pass is written as a sequence of defaults and refinements: every header control is
// shown, then the design at hand hides most of them again, and a control is often emptied before
// it is placed. Done on the controls themselves, each such step repaints the control's area (and
// a control shown in a shown window that moves asks the window system whether the window is
// minimised), so every layout repainted header controls that ended where they were. The pass
// writes here instead; when it ends, only the controls whose visibility, bounds or stacking order
// differ from the window's are touched.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace corvanta::layout
{
class PlannedLayout
{
public:
    /** While one lives, writes are planned; the outermost one applies the plan when it ends. A
        write made while no pass runs goes to the control at once. */
    class Pass
    {
    public:
        explicit Pass (PlannedLayout& plan) : plan (plan), outermost (! plan.planning) { plan.planning = true; }
        ~Pass()
        {
            if (outermost)
                plan.apply();
        }
        Pass (const Pass&) = delete;
        Pass& operator= (const Pass&) = delete;

    private:
        PlannedLayout& plan;
        const bool outermost;
    };

    bool isPlanning() const noexcept { return planning; }

    void setVisible (juce::Component& c, bool visible);
    /** A negative size counts as zero, as the component itself has it. */
    void setBounds (juce::Component& c, juce::Rectangle<int> bounds);
    void setBounds (juce::Component& c, int x, int y, int w, int h) { setBounds (c, { x, y, w, h }); }

    /** Shown at `bounds`. Applied, a hidden control takes its bounds before it shows: one that moves
        while it shows in a shown window asks the window system whether the window is minimised (a
        round trip to the X server), one that moves hidden does not. */
    void place (juce::Component& c, juce::Rectangle<int> bounds)
    {
        setBounds (c, bounds);
        setVisible (c, true);
    }
    void place (juce::Component& c, int x, int y, int w, int h) { place (c, { x, y, std::max (0, w), std::max (0, h) }); }

    /** Hidden with empty bounds. */
    void hideEmpty (juce::Component& c)
    {
        setVisible (c, false);
        setBounds (c, {});
    }

    /** Plain controls that may be taken off screen for the moment they move (see `apply`):
        controls whose visibility nothing follows. Kept for the plan's life; only compared. */
    void allowMovingHidden (const std::vector<juce::Component*>& controls);

    /** Raised over its siblings as `toFront (false)` raises it; the order of the raises is kept. */
    void toFront (juce::Component& c);

    /** What the pass has planned so far, or the control as it is where nothing is planned. */
    bool isVisible (const juce::Component& c) const;
    juce::Rectangle<int> getBounds (const juce::Component& c) const;

private:
    struct Wanted
    {
        // Safe: touching one control may end another's life (a tour closed as its target hides).
        juce::Component::SafePointer<juce::Component> control;
        std::optional<bool> visible;
        std::optional<juce::Rectangle<int>> bounds;
    };

    Wanted& wantedFor (juce::Component& c);
    const Wanted* find (const juce::Component& c) const;
    void apply();

    bool movesHidden (const juce::Component& c) const;

    bool planning = false;
    std::vector<const juce::Component*> movableHidden;
    // A pass plans a hundred controls at most: a search through them costs less than a map's nodes
    // allocated on every layout, and the vectors keep their room from pass to pass.
    std::vector<Wanted> wanted;
    std::vector<juce::Component::SafePointer<juce::Component>> raised;
};
} // namespace corvanta::layout
