#include "mainwindow/PlannedLayout.h"

#include <algorithm>

namespace corvanta::layout
{
namespace
{
/** `order` after `c.toFront (false)`: to the top, or for a control that is not always on top, just
    under the siblings that are. */
void raiseInOrder (std::vector<juce::Component*>& order, juce::Component* c)
{
    const auto it = std::find (order.begin(), order.end(), c);
    if (it == order.end() || order.back() == c)
        return;
    const int from = (int) (it - order.begin());
    int to = (int) order.size() - 1;
    if (! c->isAlwaysOnTop())
        while (to > 0 && order[(size_t) to]->isAlwaysOnTop())
            --to;
    if (from < to)
        std::rotate (order.begin() + from, order.begin() + from + 1, order.begin() + to + 1);
    else if (to < from)
        std::rotate (order.begin() + to, order.begin() + from, order.begin() + from + 1);
}

std::vector<juce::Component*> childrenOf (const juce::Component& parent)
{
    std::vector<juce::Component*> out;
    out.reserve ((size_t) parent.getNumChildComponents());
    for (int i = 0; i < parent.getNumChildComponents(); ++i)
        out.push_back (parent.getChildComponent (i));
    return out;
}
} // namespace

PlannedLayout::Wanted& PlannedLayout::wantedFor (juce::Component& c)
{
    for (auto& w : wanted)
        if (w.control == &c)
            return w;
    wanted.push_back ({ &c, std::nullopt, std::nullopt });
    return wanted.back();
}

const PlannedLayout::Wanted* PlannedLayout::find (const juce::Component& c) const
{
    for (const auto& w : wanted)
        if (w.control == &c)
            return &w;
    return nullptr;
}

void PlannedLayout::setVisible (juce::Component& c, bool visible)
{
    if (planning)
        wantedFor (c).visible = visible;
    else
        c.setVisible (visible);
}

void PlannedLayout::setBounds (juce::Component& c, juce::Rectangle<int> bounds)
{
    bounds.setSize (std::max (0, bounds.getWidth()), std::max (0, bounds.getHeight()));
    if (planning)
        wantedFor (c).bounds = bounds;
    else
        c.setBounds (bounds);
}

void PlannedLayout::allowMovingHidden (const std::vector<juce::Component*>& controls)
{
    for (auto* c : controls)
        if (c != nullptr && ! movesHidden (*c))
            movableHidden.push_back (c);
}

bool PlannedLayout::movesHidden (const juce::Component& c) const
{
    return std::find (movableHidden.begin(), movableHidden.end(), &c) != movableHidden.end();
}

void PlannedLayout::toFront (juce::Component& c)
{
    if (planning)
        raised.emplace_back (&c);
    else
        c.toFront (false);
}

bool PlannedLayout::isVisible (const juce::Component& c) const
{
    const auto* w = find (c);
    return w != nullptr && w->visible.has_value() ? *w->visible : c.isVisible();
}

juce::Rectangle<int> PlannedLayout::getBounds (const juce::Component& c) const
{
    const auto* w = find (c);
    return w != nullptr && w->bounds.has_value() ? *w->bounds : c.getBounds();
}

void PlannedLayout::apply()
{
    // Touching a control may lay the window out again (focus moves, listeners): that pass plans
    // and applies on its own, so this one works through lists of its own.
    planning = false;
    std::vector<Wanted> now;
    now.swap (wanted);
    std::vector<juce::Component::SafePointer<juce::Component>> raisesNow;
    raisesNow.swap (raised);

    for (const auto& w : now)
    {
        auto* c = w.control.getComponent();
        if (c == nullptr)
            continue;
        const bool show = w.visible.value_or (c->isVisible());
        const bool moves = w.bounds.has_value() && c->getBounds() != *w.bounds;
        // A control that shows before and after and moves asks, as it moves, whether the window
        // is minimised (so do its parts as they follow): hidden for that moment it asks nothing,
        // and its old and new areas are repainted all the same. Not one that holds the keyboard
        // focus, which hiding would take away, nor a button drawn pressed or hovered, which
        // showing again would draw plain at once (a button clicked from the keyboard shows its
        // press for a moment, wherever the layout puts it).
        const auto* button = dynamic_cast<const juce::Button*> (c);
        const bool keepsState = c->hasKeyboardFocus (true) || (button != nullptr && button->getState() != juce::Button::buttonNormal);
        const bool moveHidden = moves && show && c->isVisible() && movesHidden (*c) && ! keepsState;
        if ((! show || moveHidden) && c->isVisible())
            c->setVisible (false);
        if (moves)
            c->setBounds (*w.bounds);
        if (show && ! c->isVisible())
            c->setVisible (true);
    }

    // The raises run as asked only where they change the stacking: each raise repaints the raised
    // control's area, so raising the same few controls in turn on every layout would repaint them
    // all though the order ends as it began.
    std::vector<juce::Component*> parents;
    for (auto& c : raisesNow)
        if (c != nullptr)
            if (auto* p = c->getParentComponent(); p != nullptr && std::find (parents.begin(), parents.end(), p) == parents.end())
                parents.push_back (p);
    for (auto* parent : parents)
    {
        const auto before = childrenOf (*parent);
        auto after = before;
        for (auto& c : raisesNow)
            if (c != nullptr && c->getParentComponent() == parent)
                raiseInOrder (after, c.getComponent());
        if (after == before)
            continue;
        for (auto& c : raisesNow)
            if (c != nullptr && c->getParentComponent() == parent)
                c->toFront (false);
    }

    // The next pass reuses the room, unless one laid out meanwhile left a larger list.
    now.clear();
    raisesNow.clear();
    if (wanted.capacity() < now.capacity())
        wanted.swap (now);
    if (raised.capacity() < raisesNow.capacity())
        raised.swap (raisesNow);
}
} // namespace corvanta::layout
