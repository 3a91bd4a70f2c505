// Tab through the main window as a keyboard user does: every stop is a control on screen, in every
// header design, tab and window size; a control a design hides is never reached, so keys typed
// after a few Tabs never land in a field the user cannot see.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <typeinfo>

namespace
{
using namespace corvanta::test;

/** Whether any pixel of `c` lies inside its window: measured here from the bounds of every parent. */
bool visibleToTheUser (juce::Component& c)
{
    if (! c.isShowing())
        return false;
    auto* top = c.getTopLevelComponent();
    auto area = top->getLocalArea (&c, c.getLocalBounds());
    for (auto* p = c.getParentComponent(); p != nullptr && p != top; p = p->getParentComponent())
        area = area.getIntersection (top->getLocalArea (p, p->getLocalBounds()));
    return ! area.getIntersection (top->getLocalBounds()).isEmpty();
}

struct TabOrder : ContentWindowTest<MainComponent>
{
    void SetUp() override
    {
        showContent();
        std::vector<SampleModel> list;
        for (int i = 0; i < 6; ++i)
            list.push_back (loopedSineSample ("Pad " + juce::String (i), 48 + i, 48000, 48000.0, 6000, 30000));
        mc->applyLoadedSession (std::move (list), juce::var());
        // Every card built, however busy the machine: Tab walks them all.
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->importJobRunning && windowIsIdle (*mc); }));
        pumpMessages (50);
    }

    /** One stop of the focus: what it was and whether the user saw it when it got the focus (some
        stops, a slider's text box editor, live only while focused). */
    struct Stop
    {
        juce::Component* component;
        juce::String description;
        bool visible;
    };

    /** Every control Tab reaches from the main window, in order, once round. */
    std::vector<Stop> tabRound()
    {
        EXPECT_TRUE (pumpUntilTrue ([&] {
            mc->grabKeyboardFocus();
            return mc->hasKeyboardFocus (false);
        }));
        std::vector<Stop> stops;
        std::set<juce::Component*> seen;
        for (int i = 0; i < 400; ++i)
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (focused == nullptr)
                break;
            focused->moveKeyboardFocusToSibling (true); // what the Tab key does
            auto* next = juce::Component::getCurrentlyFocusedComponent();
            if (next == nullptr || next == focused || ! seen.insert (next).second)
                break;
            auto* parent = next->getParentComponent();
            stops.push_back ({ next,
                               juce::String (typeid (*next).name()) + " '" + next->getName() + "' in '"
                                   + (parent != nullptr ? parent->getName() : juce::String()) + "' at " + next->getBounds().toString(),
                               visibleToTheUser (*next) });
        }
        return stops;
    }

    static int timesReached (const std::vector<Stop>& stops, juce::Component* c)
    {
        return (int) std::count_if (stops.begin(), stops.end(), [c] (const Stop& s) { return s.component == c; });
    }
};
} // namespace

TEST_F (TabOrder, EveryStopIsOnScreenInEveryDesignAndSize)
{
    struct Design { const char* name; bool expert; int version; int tab; std::vector<juce::Component*> hidden; };
    const Design designs[] = {
        { "Easy", false, 2, 0, { &mc->exportTailCombo, &mc->loopOnlyToggle } },
        { "Expert tabs, Live Play", true, 2, 0, { &mc->nameEditor, &mc->exportTargetCombo, &mc->exportFormatCombo, &mc->exportTailCombo,
                                                  &mc->exportPeakSlider, &mc->exportZipButton } },
        { "Expert tabs, Loop Detection", true, 2, 1, { &mc->nameEditor, &mc->exportTargetCombo, &mc->exportZipButton } },
        { "Expert tabs, Export", true, 2, 2, { &mc->midiInCombo } },
        { "Expert cards", true, 1, 0, {} },
        { "Expert strip", true, 0, 0, {} },
    };
    for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
        for (const auto& d : designs)
        {
            SCOPED_TRACE (juce::String (d.name) + " at " + juce::String (size.x) + "x" + juce::String (size.y));
            window.setSize (size.x, size.y);
            if (d.expert)
                mc->switchToExpertMode();
            else
                mc->switchToEasyMode();
            mc->setExpertHeaderLayoutVersion (d.version);
            mc->expertHeaderTabs.setCurrentTabIndex (d.tab, true);
            mc->resized();
            pumpMessages (30);

            const auto stops = tabRound();
            EXPECT_GE (stops.size(), 3u) << "Tab reaches the header's controls";
            for (const auto& stop : stops)
                EXPECT_TRUE (stop.visible) << "Tab stopped on a control the user cannot see: " << stop.description;
            for (auto* c : d.hidden)
            {
                if (! visibleToTheUser (*c))
                    EXPECT_EQ (timesReached (stops, c), 0) << "hidden control reached";
            }
        }
}

TEST_F (TabOrder, KeysTypedAfterTabsNeverReachTheHiddenName)
{
    window.setSize (1400, 900);
    mc->switchToExpertMode();
    mc->setExpertHeaderLayoutVersion (2);
    mc->expertHeaderTabs.setCurrentTabIndex (0, true);
    pumpMessages (30);
    ASSERT_FALSE (visibleToTheUser (mc->nameEditor)) << "the Live Play tab hides the name";
    const auto before = mc->nameEditor.getText();

    // Four Tabs, then keys, from every starting stop: they go to a visible control or the piano,
    // never to the name that the export files are called after.
    for (int start = 0; start < 6; ++start)
    {
        mc->grabKeyboardFocus();
        for (int i = 0; i < start + 4; ++i)
            if (auto* f = juce::Component::getCurrentlyFocusedComponent())
                f->moveKeyboardFocusToSibling (true);
        EXPECT_FALSE (mc->nameEditor.hasKeyboardFocus (true));
        for (auto ch : juce::String ("asdf"))
            if (auto* f = juce::Component::getCurrentlyFocusedComponent())
                f->keyPressed (juce::KeyPress (ch, {}, ch));
    }
    EXPECT_EQ (mc->nameEditor.getText(), before);
    EXPECT_EQ (timesReached (tabRound(), &mc->nameEditor), 0);
}
