// The layout plan against the same writes made on the controls one by one: random sequences of
// shows, hides, moves and raises over siblings of which some stay on top. The controls end as the
// direct writes leave them, in the same stacking order, and a control (or an order) that ends as
// it began is not touched at all.

#include "mainwindow/PlannedLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
using corvanta::layout::PlannedLayout;

/** Counts what a control went through: shown or hidden, moved or resized. */
struct Touches : juce::ComponentListener
{
    int count = 0;
    void componentVisibilityChanged (juce::Component&) override { ++count; }
    void componentMovedOrResized (juce::Component&, bool, bool) override { ++count; }
};

/** Counts reorders of a parent's children. */
struct Reorders : juce::ComponentListener
{
    int count = 0;
    void componentChildrenChanged (juce::Component&) override { ++count; }
};

/** A parent with `n` children, the ones flagged always on top. */
struct Family
{
    juce::Component parent;
    std::vector<std::unique_ptr<juce::Component>> children;

    Family (const std::vector<bool>& onTop)
    {
        parent.setBounds (0, 0, 400, 300);
        for (const bool top : onTop)
        {
            children.push_back (std::make_unique<juce::Component>());
            children.back()->setAlwaysOnTop (top);
            parent.addChildComponent (*children.back());
        }
    }

    std::vector<int> order() const
    {
        std::vector<int> out;
        for (int i = 0; i < parent.getNumChildComponents(); ++i)
            for (size_t k = 0; k < children.size(); ++k)
                if (parent.getChildComponent (i) == children[k].get())
                    out.push_back ((int) k);
        return out;
    }
};

/** One write of a pass: what it does to which child. */
struct Write
{
    enum Kind { show, hide, move, place, hideEmpty, raise } kind;
    int child;
    juce::Rectangle<int> bounds;
};

std::vector<Write> randomPass (std::mt19937& rng, int children, int writes)
{
    std::uniform_int_distribution<int> kind (0, 5), child (0, children - 1), coordinate (0, 3);
    std::vector<Write> out;
    for (int i = 0; i < writes; ++i)
    {
        // Few distinct places, so that a control often ends where it was.
        const int c = coordinate (rng);
        out.push_back ({ (Write::Kind) kind (rng), child (rng), { 10 * c, 5 * c, 20 + 10 * c, 12 } });
    }
    return out;
}

void writeDirectly (Family& f, const std::vector<Write>& pass)
{
    for (const auto& w : pass)
    {
        auto& c = *f.children[(size_t) w.child];
        switch (w.kind)
        {
            case Write::show: c.setVisible (true); break;
            case Write::hide: c.setVisible (false); break;
            case Write::move: c.setBounds (w.bounds); break;
            case Write::place: c.setBounds (w.bounds); c.setVisible (true); break;
            case Write::hideEmpty: c.setVisible (false); c.setBounds ({}); break;
            case Write::raise: c.toFront (false); break;
        }
    }
}

void writePlanned (PlannedLayout& plan, Family& f, const std::vector<Write>& pass)
{
    for (const auto& w : pass)
    {
        auto& c = *f.children[(size_t) w.child];
        switch (w.kind)
        {
            case Write::show: plan.setVisible (c, true); break;
            case Write::hide: plan.setVisible (c, false); break;
            case Write::move: plan.setBounds (c, w.bounds); break;
            case Write::place: plan.place (c, w.bounds); break;
            case Write::hideEmpty: plan.hideEmpty (c); break;
            case Write::raise: plan.toFront (c); break;
        }
    }
}
} // namespace

TEST (PlannedLayout, EndsAsTheDirectWritesEndAndTouchesOnlyWhatChanged)
{
    std::mt19937 rng (1217);
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::uniform_int_distribution<int> size (2, 7), writes (1, 24), coin (0, 2);
        std::vector<bool> onTop ((size_t) size (rng));
        for (size_t i = 0; i < onTop.size(); ++i)
            onTop[i] = coin (rng) == 0;
        Family direct (onTop), planned (onTop);
        PlannedLayout plan;

        // Two passes: the first sets a state, the second is checked against it, as a layout that
        // runs again over the controls the last one placed.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto writesOfPass = randomPass (rng, (int) onTop.size(), writes (rng));
            std::vector<bool> visibleBefore;
            std::vector<juce::Rectangle<int>> boundsBefore;
            for (auto& c : planned.children)
            {
                visibleBefore.push_back (c->isVisible());
                boundsBefore.push_back (c->getBounds());
            }
            const auto orderBefore = planned.order();
            std::vector<Touches> touches (onTop.size());
            for (size_t i = 0; i < onTop.size(); ++i)
                planned.children[i]->addComponentListener (&touches[i]);
            Reorders reorders;
            planned.parent.addComponentListener (&reorders);

            writeDirectly (direct, writesOfPass);
            {
                const PlannedLayout::Pass scope (plan);
                writePlanned (plan, planned, writesOfPass);
                EXPECT_TRUE (plan.isPlanning());
            }
            EXPECT_FALSE (plan.isPlanning());

            for (size_t i = 0; i < onTop.size(); ++i)
            {
                auto& p = *planned.children[i];
                auto& d = *direct.children[i];
                EXPECT_EQ (p.isVisible(), d.isVisible()) << "child " << i;
                EXPECT_EQ (p.getBounds(), d.getBounds()) << "child " << i;
                if (p.isVisible() == visibleBefore[i] && p.getBounds() == boundsBefore[i])
                    EXPECT_EQ (touches[i].count, 0) << "child " << i << " ends as it began but was touched";
                p.removeComponentListener (&touches[i]);
            }
            EXPECT_EQ (planned.order(), direct.order());
            if (planned.order() == orderBefore)
                EXPECT_EQ (reorders.count, 0) << "the stacking ends as it began but was changed on the way";
            planned.parent.removeComponentListener (&reorders);
        }
    }
}

TEST (PlannedLayout, ReadsWhatThePassPlannedAndWritesAtOnceOutsideAPass)
{
    juce::Component parent, a, b;
    parent.addChildComponent (a);
    parent.addChildComponent (b);
    PlannedLayout plan;

    // Outside a pass every write goes to the control at once.
    plan.place (a, { 1, 2, 30, 40 });
    EXPECT_TRUE (a.isVisible());
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (1, 2, 30, 40));

    {
        const PlannedLayout::Pass outer (plan);
        plan.hideEmpty (a);
        plan.setBounds (b, 5, 6, -3, 8); // a negative size counts as zero, as on the control itself
        EXPECT_FALSE (plan.isVisible (a));
        EXPECT_TRUE (plan.getBounds (a).isEmpty());
        EXPECT_EQ (plan.getBounds (b), juce::Rectangle<int> (5, 6, 0, 8));
        EXPECT_FALSE (plan.isVisible (b)); // unplanned: read from the control
        // The controls are untouched until the pass ends; a pass inside it joins it.
        {
            const PlannedLayout::Pass inner (plan);
            plan.setVisible (b, true);
        }
        EXPECT_TRUE (a.isVisible());
        EXPECT_FALSE (b.isVisible());
    }
    EXPECT_FALSE (a.isVisible());
    EXPECT_TRUE (a.getBounds().isEmpty());
    EXPECT_TRUE (b.isVisible());
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (5, 6, 0, 8));
}

TEST (PlannedLayout, AControlGoneBeforeThePassEndsIsLeftOut)
{
    juce::Component parent, kept;
    parent.addChildComponent (kept);
    auto gone = std::make_unique<juce::Component>();
    parent.addChildComponent (*gone);
    PlannedLayout plan;
    {
        const PlannedLayout::Pass pass (plan);
        plan.place (*gone, { 0, 0, 10, 10 });
        plan.toFront (*gone);
        plan.place (kept, { 5, 5, 10, 10 });
        plan.toFront (kept);
        gone.reset();
    }
    EXPECT_TRUE (kept.isVisible());
    EXPECT_EQ (kept.getBounds(), juce::Rectangle<int> (5, 5, 10, 10));
    EXPECT_EQ (parent.getChildComponent (parent.getNumChildComponents() - 1), &kept);
}
