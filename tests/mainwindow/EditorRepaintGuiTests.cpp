// Undo, redo and a click on a card's stored loop, in a window on the display. Each repaints what it
// changed rather than the whole window, and once what it asked for has landed, what the X server
// holds is what painting the whole window afresh gives: the undone loop on its card, the header's
// controls and the sample list as the restored state has them, nothing left from before.

#include "base/Settings.h"
#include "base/WindowEventsWatch.h"
#include "editor/SeamScore.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "session/SessionArchive.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

// Xlib after GoogleTest and JUCE: its macros (None, Bool, Status, KeyPress) rename their names.
#include "common/XServerPixels.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

#include <cmath>
#include <functional>
#include <map>
#include <typeinfo>

namespace
{
using corvanta::test::mouseAt;

/** Over the window's content, topmost and see-through: for every picture the window draws, which
    cells of a grid over the content lie in what it drew. */
struct PaintedCells : juce::Component
{
    static constexpr int cell = 10;

    PaintedCells() { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        auto& context = g.getInternalContext();
        std::vector<bool> drawn ((size_t) (columns() * rows()));
        for (int r = 0; r < rows(); ++r)
            for (int c = 0; c < columns(); ++c)
                drawn[(size_t) (r * columns() + c)] = context.clipRegionIntersects ({ c * cell, r * cell, cell, cell });
        // The window repaints its top-left pixel every second and a half to keep its paint buffer
        // warm, whatever the user does; on a busy machine that tick can land in an action's picture.
        // The first cell counts only where a picture drew more of it than that pixel.
        drawn[0] = context.clipRegionIntersects ({ 1, 0, cell - 1, cell }) || context.clipRegionIntersects ({ 0, 1, 1, cell - 1 });
        pictures.push_back (std::move (drawn));
    }

    int columns() const { return (getWidth() + cell - 1) / cell; }
    int rows() const { return (getHeight() + cell - 1) / cell; }

    /** Whether any picture since the log was last cleared drew within `area`. */
    bool drewWithin (juce::Rectangle<int> area) const
    {
        for (const auto& drawn : pictures)
            for (int r = std::max (0, area.getY() / cell); r < std::min (rows(), (area.getBottom() + cell - 1) / cell); ++r)
                for (int c = std::max (0, area.getX() / cell); c < std::min (columns(), (area.getRight() + cell - 1) / cell); ++c)
                    if (drawn[(size_t) (r * columns() + c)])
                        return true;
        return false;
    }

    /** How many pictures since the log was last cleared drew within `area`. */
    int picturesWithin (juce::Rectangle<int> area) const
    {
        int count = 0;
        for (const auto& drawn : pictures)
        {
            bool within = false;
            for (int r = std::max (0, area.getY() / cell); r < std::min (rows(), (area.getBottom() + cell - 1) / cell) && ! within; ++r)
                for (int c = std::max (0, area.getX() / cell); c < std::min (columns(), (area.getRight() + cell - 1) / cell) && ! within; ++c)
                    within = drawn[(size_t) (r * columns() + c)];
            count += within ? 1 : 0;
        }
        return count;
    }

    /** The share of the content's cells that the picture drew. */
    static double share (const std::vector<bool>& drawn)
    {
        return drawn.empty() ? 0.0 : (double) std::count (drawn.begin(), drawn.end(), true) / (double) drawn.size();
    }

    std::vector<std::vector<bool>> pictures;
};


/** Watches every control of the window: which were shown or hidden, moved or resized, or raised
    over their siblings. Each of those repaints the control's area, so a control that ends the
    action as it began and was touched anyway was painted again for nothing. */
struct ControlChanges : juce::ComponentListener
{
    struct Seen
    {
        bool visible = false;
        juce::Rectangle<int> bounds;
        juce::StringArray changes;
    };

    ControlChanges (juce::Component& window, const juce::Component& ignored) : window (window)
    {
        window.addComponentListener (this);
        order = childOrder();
        for (int i = 0; i < window.getNumChildComponents(); ++i)
            if (auto* c = window.getChildComponent (i); c != &ignored)
            {
                seen[c] = { c->isVisible(), c->getBounds(), {} };
                c->addComponentListener (this);
            }
    }

    ~ControlChanges() override
    {
        window.removeComponentListener (this);
        for (auto& [c, s] : seen)
            c->removeComponentListener (this);
    }

    /** The window's children, bottom to top. */
    std::vector<juce::Component*> childOrder() const
    {
        std::vector<juce::Component*> out;
        for (int i = 0; i < window.getNumChildComponents(); ++i)
            out.push_back (window.getChildComponent (i));
        return out;
    }

    /** Whether a child was raised over its siblings and the order came back to where it was: each
        such move repaints the raised child's area. */
    bool reorderedAndBack() const { return orderChanges > 0 && childOrder() == order; }

    void componentVisibilityChanged (juce::Component& c) override { note (c, c.isVisible() ? "shown" : "hidden"); }
    void componentMovedOrResized (juce::Component& c, bool, bool) override { note (c, "placed at " + c.getBounds().toString()); }
    void componentChildrenChanged (juce::Component&) override { ++orderChanges; }

    /** The controls that end shown or hidden where they began and were touched on the way. */
    juce::StringArray touchedThoughUnchanged() const
    {
        juce::StringArray out;
        for (const auto& [c, s] : seen)
            if (! s.changes.isEmpty() && c->isVisible() == s.visible && c->getBounds() == s.bounds)
                out.add ((c->getName().isNotEmpty() ? c->getName() : juce::String (typeid (*c).name())) + " at "
                         + s.bounds.toString() + (s.visible ? " shown" : " hidden") + ": " + s.changes.joinIntoString (", "));
        return out;
    }

private:
    void note (juce::Component& c, const juce::String& what)
    {
        if (auto it = seen.find (&c); it != seen.end())
            it->second.changes.add (what);
    }

    juce::Component& window;
    std::vector<juce::Component*> order;
    int orderChanges = 0;
    std::map<juce::Component*, Seen> seen;
};

/** Pixels that differ by more than the few units a region painted on its own rounds an
    anti-aliased edge differently from the same edge painted with the whole window. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    return corvanta::test::pixelsApart (a, b, 24, a.getBounds(), [] (int, int) { return true; });
}

struct EditorRepaint : ::testing::Test
{
    Display* display = XOpenDisplay (nullptr);
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting data { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<juce::DocumentWindow> window;
    PaintedCells cells;

    void SetUp() override
    {
        ASSERT_NE (display, nullptr);
        sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);
        mc = std::make_unique<MainComponent>();
        mc->setSize (1400, 900);
        window = std::make_unique<juce::DocumentWindow> ("Corvanta", juce::Colours::white, 0, true);
        corvanta::test::showAtTopLeft (*window, *mc);
        loadNotes();
        // Always on top: the window brings its own floating controls to the front on every
        // layout, which repaints them only when something else lies above them.
        cells.setAlwaysOnTop (true);
        mc->addAndMakeVisible (cells);
        cells.setBounds (mc->getLocalBounds());
        settle();
    }

    /** Twelve held notes on fresh cards, the first one focused. */
    void loadNotes()
    {
        std::vector<SampleModel> notes;
        for (int midi = 48; midi < 60; ++midi)
            notes.push_back (corvanta::test::heldSineNote (midi));
        mc->applyLoadedSession (std::move (notes), juce::var());
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return corvanta::test::windowIsIdle (*mc) && mc->cards.size() == 12u; }, 3000));
        mc->selectSample (0);
    }

    void TearDown() override
    {
        mc->removeChildComponent (&cells);
        window.reset();
        mc.reset();
        corvanta::test::dismissAllAlerts();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** Everything the action posted has run, every render and picture it asked for has landed, and
        what it left to repaint has been painted. */
    void settle()
    {
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
            corvanta::test::settleLoopPreviews (*mc);
            return corvanta::test::windowIsIdle (*mc) && ! corvanta::test::cardWorkPending (*mc);
        }, 3000));
        if (auto* peer = mc->getPeer())
            peer->performAnyPendingRepaintsNow();
        // A paint may have asked the workers for a card's pictures at a new size.
        corvanta::test::settleLoopPreviews (*mc);
        if (auto* peer = mc->getPeer())
            peer->performAnyPendingRepaintsNow();
        // A paint waits until the X server has taken the window's previous picture, and JUCE
        // reads that answer only at a frame: on a busy machine the repaints above may have found
        // it unread and done nothing. Once the server has taken everything, two frames later the
        // loop has read the answer and painted what was left, and that is sent on too.
        corvanta::showDrawnWindowsNow();
        int frames = 0;
        juce::VBlankAttachment frameCount (mc.get(), [&frames] { ++frames; });
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return frames >= 2; }, 3000));
        corvanta::showDrawnWindowsNow();
    }

    /** The screen against the whole window painted afresh. */
    void expectScreenIsTheWholeWindowAfresh (const juce::String& name)
    {
        const auto shown = corvanta::test::grabScreenArea (display, *mc, name);
        repaintImmediately (*mc);
        settle();
        const auto afresh = corvanta::test::grabScreenArea (display, *mc, {});
        ASSERT_TRUE (shown.isValid() && afresh.isValid());
        EXPECT_EQ (differingPixels (shown, afresh), 0) << name << ": something on screen was left from before the action";
    }

    /** Where `c` lies in the window, as far as the card column shows it. */
    juce::Rectangle<int> inView (juce::Component& c, juce::Rectangle<int> area) const
    {
        return mc->getLocalArea (&c, area).getIntersection (mc->cardsViewport.getBounds());
    }

    /** `action` changed card `changed` only. */
    void expectOnlyWhatChangedIsPainted (const char* action, size_t changed = 0)
    {
        ASSERT_FALSE (cells.pictures.empty()) << action << " changed nothing on screen";
        // The logo and the mode buttons at the header's left: the action changes nothing there.
        const auto unchanged = mc->getLocalArea (&mc->easyButton, mc->easyButton.getLocalBounds()).withX (0).withY (0).withBottom (40);
        EXPECT_FALSE (cells.drewWithin (unchanged)) << action << " painted the header's left, which it did not change";
        // The changed card's waveform shows what changed.
        auto& edited = *mc->cards[changed];
        EXPECT_TRUE (cells.drewWithin (inView (edited.waveform, edited.waveform.getLocalBounds()).reduced (PaintedCells::cell)))
            << action << " left the changed card's waveform as it was";
        // The other cards in view show samples the action did not change: nothing of them is
        // painted again, neither above their waveforms (texts, buttons, seam bar) nor the
        // waveforms themselves.
        int others = 0;
        for (size_t i = 0; i < mc->cards.size(); ++i)
        {
            if (i == changed)
                continue;
            auto& other = *mc->cards[i];
            const auto face = inView (other, other.getLocalBounds().withBottom (other.waveform.getY()));
            const auto wave = inView (other.waveform, other.waveform.getLocalBounds());
            if (face.getHeight() >= 4 * PaintedCells::cell)
            {
                ++others;
                EXPECT_FALSE (cells.drewWithin (face.reduced (PaintedCells::cell))) << action << " painted card " << i << ", which it did not change";
            }
            if (wave.getHeight() >= 4 * PaintedCells::cell)
            {
                ++others;
                EXPECT_FALSE (cells.drewWithin (wave.reduced (PaintedCells::cell)))
                    << action << " painted the waveform of card " << i << ", which it did not change";
            }
        }
        EXPECT_GT (others, 0) << "another card is in view";
        // Live play goes off and on again with the restored list; the MIDI input it lists stays.
        if (mc->midiInCombo.isShowing())
            EXPECT_FALSE (cells.drewWithin (mc->getLocalArea (&mc->midiInCombo, mc->midiInCombo.getLocalBounds()).reduced (PaintedCells::cell)))
                << action << " painted the MIDI input list, which it did not change";
    }

    /** `action` moved the loop of card `changed` and nothing else of it: its waveform, its loop
        texts and its seam bar show that, its other controls (name, buttons, zoom) stay as they are. */
    void expectCardControlsLeftAlone (const char* action, size_t changed = 0)
    {
        auto& card = *mc->cards[changed];
        std::vector<juce::Component*> still { &card.fileNameLabel, &card.findLoopButton, &card.applyToAllButton, &card.playButton,
                                              &card.startButton, &card.loopButton, &card.moveBothButton, &card.resetSnapshotsButton,
                                              &card.zoomSlider };
        for (auto& b : card.snapshotButtons)
            still.push_back (&b);
        int seen = 0;
        for (auto* c : still)
        {
            const auto area = inView (*c, c->getLocalBounds()).reduced (PaintedCells::cell);
            if (! c->isVisible() || area.getWidth() < PaintedCells::cell || area.getHeight() < 1)
                continue;
            ++seen;
            EXPECT_FALSE (cells.drewWithin (area)) << action << " painted the card's " << typeid (*c).name() << " \"" << c->getName()
                                                   << "\" at " << area.toString() << ", which it did not change";
        }
        EXPECT_GT (seen, 5) << "the card's controls are in view";
    }
};
} // namespace

TEST_F (EditorRepaint, UndoRedoAndAStoredLoopRepaintWhatChangedAndLeaveTheScreenAsTheRestoredStateShows)
{
    auto& card = *mc->cards[0];
    const auto loopBefore = std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd);

    // An edit as the card's nudge buttons make it.
    mc->onCardNudgeLoop (card, 4800, 4800);
    settle();
    ASSERT_NE (mc->samples[0].loopStart, loopBefore.first);
    const auto loopEdited = std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd);
    expectScreenIsTheWholeWindowAfresh ("editor-repaint-edited");

    cells.pictures.clear();
    mc->undo();
    settle();
    EXPECT_EQ (std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd), loopBefore);
    expectOnlyWhatChangedIsPainted ("undo");
    expectCardControlsLeftAlone ("undo");
    expectScreenIsTheWholeWindowAfresh ("editor-repaint-undone");

    cells.pictures.clear();
    mc->redo();
    settle();
    EXPECT_EQ (std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd), loopEdited);
    expectOnlyWhatChangedIsPainted ("redo");
    expectCardControlsLeftAlone ("redo");
    expectScreenIsTheWholeWindowAfresh ("editor-repaint-redone");

    // The first slot stores the loop as it stands, the second a loop nudged from it; a click on the
    // first brings its loop back. The buttons' own click action runs (a triggered click would
    // also flash the button, which a screen read at once catches half way).
    auto& cardNow = *mc->cards[0];
    cardNow.snapshotButtons[0].onClick();
    settle();
    mc->onCardNudgeLoop (cardNow, -2400, -2400);
    settle();
    cardNow.snapshotButtons[1].onClick();
    settle();
    cells.pictures.clear();
    cardNow.snapshotButtons[0].onClick();
    settle();
    EXPECT_EQ (std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd), loopEdited);
    expectOnlyWhatChangedIsPainted ("stored loop");
    expectScreenIsTheWholeWindowAfresh ("editor-repaint-stored-loop");
}

namespace
{
/** An edit of the first card as the window makes it, and what the user does after it before the
    undo. */
struct CardEditCase
{
    const char* name;
    std::function<void (MainComponent&, SampleCardComponent&)> edit;
    std::function<void (MainComponent&)> thenBeforeUndo;
};

void zoomCard (SampleCardComponent& card, double zoom)
{
    card.zoomSlider.setValue (zoom, juce::sendNotificationSync);
}
} // namespace

// Undo and redo of one card's edit with other cards in view: the other cards' waveforms (their
// samples unchanged, whatever their zoom) are not painted again, the changed one is, and the screen
// is what a fresh paint of the whole window shows.
TEST_F (EditorRepaint, UndoAndRedoOfOneCardsEditPaintThatCardsWaveformAndLeaveTheOthers)
{
    const CardEditCase cases[] = {
        { "loop nudge", [] (MainComponent& m, SampleCardComponent& c) { m.onCardNudgeLoop (c, 4800, -2400); }, nullptr },
        // The audio changes, the loop stays: a fade over the start, applied from the trim panel.
        { "start fade",
          [] (MainComponent&, SampleCardComponent& c) {
              c.startFadeButton.onClick();
              c.startTrimSlider.setValue (24000.0, juce::sendNotificationSync);
              c.startApplyButton.onClick();
          },
          nullptr },
        // The audio and the loop change: the start cut away.
        { "start cut",
          [] (MainComponent&, SampleCardComponent& c) {
              c.startCutButton.onClick();
              c.startTrimSlider.setValue (12000.0, juce::sendNotificationSync);
              c.startApplyButton.onClick();
          },
          nullptr },
        // The edited card and its neighbour zoomed in after the edit: the zoom stays through the
        // undo, the neighbour's strip is left as it is.
        { "zoomed", [] (MainComponent& m, SampleCardComponent& c) { m.onCardNudgeLoop (c, -2400, 2400); },
          [] (MainComponent& m) {
              zoomCard (*m.cards[0], 6.0);
              zoomCard (*m.cards[1], 12.0);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& card = *mc->cards[0];
        const auto audioBefore = mc->samples[0].audio.share();
        const auto loopBefore = std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd);
        c.edit (*mc, card);
        settle();
        ASSERT_TRUE (mc->undoHistory.canUndo()) << mc->headerHintLabel.getText();
        const auto audioEdited = mc->samples[0].audio.share();
        const auto loopEdited = std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd);
        ASSERT_TRUE (audioEdited != audioBefore || loopEdited != loopBefore) << "the edit changed the sample";
        if (c.thenBeforeUndo)
        {
            c.thenBeforeUndo (*mc);
            settle();
        }
        const juce::String name = juce::String ("editor-repaint-") + juce::String (c.name).replaceCharacter (' ', '-');

        cells.pictures.clear();
        mc->undo();
        settle();
        EXPECT_EQ (mc->samples[0].audio.share(), audioBefore);
        EXPECT_EQ (std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd), loopBefore);
        expectOnlyWhatChangedIsPainted ("undo");
        expectScreenIsTheWholeWindowAfresh (name + "-undone");

        cells.pictures.clear();
        mc->redo();
        settle();
        EXPECT_EQ (mc->samples[0].audio.share(), audioEdited);
        EXPECT_EQ (std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd), loopEdited);
        expectOnlyWhatChangedIsPainted ("redo");
        expectScreenIsTheWholeWindowAfresh (name + "-redone");

        // The next case starts from the sample as it was.
        mc->undo();
        settle();
        zoomCard (*mc->cards[0], 1.0);
        zoomCard (*mc->cards[1], 1.0);
        settle();
    }
}

TEST_F (EditorRepaint, UndoRedoAndAStoredLoopTouchNoControlOfTheWindowThatEndsAsItWas)
{
    // Easy and Expert lay the header out differently: each is checked, with the card's edit, its
    // undo, its redo and a click on a stored loop, each of which lays the window out again.
    for (const bool expert : { false, true })
    {
        SCOPED_TRACE (expert ? "Expert" : "Easy");
        expert ? mc->switchToExpertMode() : mc->switchToEasyMode();
        settle();
        auto& card = *mc->cards[0];
        card.snapshotButtons[0].onClick();
        settle();
        mc->onCardNudgeLoop (card, 4800, 4800);
        settle();

        const auto expectNothingTouchedForNothing = [&] (const char* action, const std::function<void()>& act) {
            ControlChanges changes (*mc, cells);
            act();
            settle();
            EXPECT_EQ (changes.touchedThoughUnchanged().joinIntoString ("\n"), juce::String())
                << action << " hid and showed again, or moved and moved back, these controls";
            EXPECT_FALSE (changes.reorderedAndBack()) << action << " raised controls over others and the order came back";
        };
        expectNothingTouchedForNothing ("undo", [&] { mc->undo(); });
        expectScreenIsTheWholeWindowAfresh (expert ? "editor-layout-net-undone-expert" : "editor-layout-net-undone-easy");
        expectNothingTouchedForNothing ("redo", [&] { mc->redo(); });
        expectScreenIsTheWholeWindowAfresh (expert ? "editor-layout-net-redone-expert" : "editor-layout-net-redone-easy");
        expectNothingTouchedForNothing ("stored loop", [&] { mc->cards[0]->snapshotButtons[0].onClick(); });
        expectScreenIsTheWholeWindowAfresh (expert ? "editor-layout-net-stored-loop-expert" : "editor-layout-net-stored-loop-easy");
    }
}

// An undo or a redo brings back a render and a loop the card showed a moment ago. Its waveform
// and its seam word show them in the first picture after the action, from what the card kept, and
// nothing the workers make later paints the card again: once per action, also for the state two
// edits back, and also when the judgements the cards share have been let go of meanwhile.
TEST_F (EditorRepaint, AnUndoneOrRedoneCardsWaveformIsPaintedOnceWithWhatItShowedBefore)
{
    struct Case
    {
        const char* name;
        /** The edits, each one undo step. */
        std::vector<std::function<void (MainComponent&, SampleCardComponent&)>> edits;
    };
    const auto nudge = [] (int start, int end) {
        return [start, end] (MainComponent& m, SampleCardComponent& c) { m.onCardNudgeLoop (c, start, end); };
    };
    const Case cases[] = {
        { "loop nudge", { nudge (4800, -2400) } },
        // The audio changes, the loop stays.
        { "start fade",
          { [] (MainComponent&, SampleCardComponent& c) {
              c.startFadeButton.onClick();
              c.startTrimSlider.setValue (24000.0, juce::sendNotificationSync);
              c.startApplyButton.onClick();
          } } },
        { "two nudges", { nudge (2400, 2400), nudge (-4800, 2400) } },
    };
    // Every seam word is measured on the workers, as on a busy machine whose turn has spent its
    // time for measuring already.
    struct Budget
    {
        double ms = SampleCardComponent::inlineSeamBudgetMs;
        Budget() { SampleCardComponent::inlineSeamBudgetMs = 0.0; }
        ~Budget() { SampleCardComponent::inlineSeamBudgetMs = ms; }
    } onTheWorkers;
    const auto waveformPictures = [this] {
        auto& wave = mc->cards[0]->waveform;
        return cells.picturesWithin (inView (wave, wave.getLocalBounds()).reduced (PaintedCells::cell));
    };
    const auto cardPictures = [this] {
        auto& card = *mc->cards[0];
        return cells.picturesWithin (inView (card, card.getLocalBounds()).reduced (PaintedCells::cell));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Fresh cards: each remembers only its last few renders, and the earlier cases' would
        // push this case's first one out.
        loadNotes();
        settle();
        for (const auto& edit : c.edits)
        {
            edit (*mc, *mc->cards[0]);
            settle();
        }
        const juce::String name = juce::String ("editor-repaint-once-") + juce::String (c.name).replaceCharacter (' ', '-');
        const auto step = [&] (const char* action, const std::function<void()>& act, int n) {
            corvanta::forgetPlayedSeamJudgements();
            cells.pictures.clear();
            act();
            EXPECT_FALSE (mc->cards[0]->waveform.isPicturePending()) << action << " " << n << " asked the worker for pictures it showed before";
            settle();
            EXPECT_EQ (waveformPictures(), 1) << action << " " << n << " painted the card's waveform that many times";
            EXPECT_EQ (cardPictures(), 1) << action << " " << n << " painted the card that many times";
            expectScreenIsTheWholeWindowAfresh (name + "-" + action + juce::String (n));
        };
        for (size_t i = 0; i < c.edits.size(); ++i)
            step ("undone", [&] { mc->undo(); }, (int) i + 1);
        for (size_t i = 0; i < c.edits.size(); ++i)
            step ("redone", [&] { mc->redo(); }, (int) i + 1);
    }
}


// Each step of a marker drag on a card moves its loop: the band around the marker's old and new
// place, the transition strip, the card's loop texts and seam bar and the header's Undo are
// painted again; the rest of the band, the card's other controls and the other cards stay as they
// are, and the screen is what painting the whole window afresh gives.
TEST_F (EditorRepaint, AMarkerDragStepPaintsWhereTheMarkersMovedAndTheStripOnly)
{
    struct Case
    {
        const char* name;
        bool endMarker;
        float step;
        bool moveBoth;
    };
    const Case cases[] = { { "end", true, -8.0f, false }, { "start", false, 9.0f, false }, { "move both", true, -7.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& card = *mc->cards[0];
        auto& wf = card.waveform;
        wf.moveBoth = c.moveBoth;
        const auto loopBefore = std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd);
        const float x0 = wf.sampleToX ((double) (c.endMarker ? mc->samples[0].loopEnd : mc->samples[0].loopStart));
        wf.mouseDown (mouseAt (wf, x0, 40.0f));
        for (int step = 1; step <= 3; ++step)
        {
            const juce::String name = juce::String ("editor-repaint-drag-") + juce::String (c.name).replaceCharacter (' ', '-') + "-" + juce::String (step);
            cells.pictures.clear();
            wf.mouseDrag (mouseAt (wf, x0 + c.step * (float) step, 40.0f));
            settle();
            ASSERT_NE (std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd), loopBefore) << "the drag moved the loop";
            const auto wa = wf.getWaveformArea(), ta = wf.getTransitionArea();
            EXPECT_TRUE (cells.drewWithin (inView (wf, ta).reduced (PaintedCells::cell))) << name << ": the strip shows the loop's ends";
            // Inside the loop, well away from both markers and from the crossfade band's end, the
            // band shows what it showed.
            const auto& s = mc->samples[0];
            const int xs = (int) wf.sampleToX ((double) s.loopStart), xe = (int) wf.sampleToX ((double) s.loopEnd);
            const int fadeEnd = xs + (int) (wf.sampleToX ((double) s.loopEnd) - wf.sampleToX ((double) (s.loopEnd - s.crossfadeSamples)));
            const juce::Rectangle<int> inside (fadeEnd + 40, wa.getY(), xe - fadeEnd - 80, wa.getHeight());
            ASSERT_GT (inside.getWidth(), 4 * PaintedCells::cell);
            EXPECT_FALSE (cells.drewWithin (inView (wf, inside).reduced (PaintedCells::cell))) << name << ": the band inside the loop was painted again";
            const juce::Rectangle<int> before (wa.getX(), wa.getY(), std::min (xs, (int) x0) - 40 - wa.getX(), wa.getHeight());
            if (before.getWidth() > 3 * PaintedCells::cell)
                EXPECT_FALSE (cells.drewWithin (inView (wf, before).reduced (PaintedCells::cell))) << name << ": the band before the loop was painted again";
            expectOnlyWhatChangedIsPainted (name.toRawUTF8());
            expectCardControlsLeftAlone (name.toRawUTF8());
            expectScreenIsTheWholeWindowAfresh (name);
        }
        wf.mouseUp (mouseAt (wf, x0 + c.step * 3.0f, 40.0f));
        settle();
        wf.moveBoth = false;
        // The next case starts from the loop as it was.
        mc->undo();
        settle();
        ASSERT_EQ (std::make_pair (mc->samples[0].loopStart, mc->samples[0].loopEnd), loopBefore);
    }
}

// While the busy overlay stays up, a new step text paints the card's text line, a new share its
// bar and percentage, and each beat its spinner; nothing else of the card or of the dimmed
// window is painted again, and the screen is what painting the whole window afresh gives.
TEST_F (EditorRepaint, TheBusyOverlayPaintsOnlyThePartOfItsCardThatChanged)
{
    const auto pump = [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); };
    mc->beginBusyOverlay ("Exporting 1/12...");
    pump (200);
    const auto card = mc->busyOverlayCardArea();
    const auto middleRow = [] (juce::Rectangle<int> r) { return juce::Rectangle<int> (r.getX() + PaintedCells::cell, r.getCentreY() - 1, r.getWidth() - 2 * PaintedCells::cell, 2); };
    const auto text = middleRow (mc->busyOverlayTextArea()), bar = middleRow (mc->busyOverlayBarArea()),
               percent = middleRow (mc->busyOverlayPercentArea()), spinner = mc->busyOverlaySpinnerArea();
    const juce::Rectangle<int> aside (0, card.getY(), card.getX() - 2 * PaintedCells::cell, card.getHeight());
    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool textPainted, barPainted;
    };
    const Step steps[] = {
        { "new text", [this] { mc->setBusyMessage ("Exporting 2/12..."); }, true, false },
        { "new share", [this] { mc->busyProgress = 0.5; }, false, true },
        { "nothing new", [] {}, false, false },
        { "share through the call", [this] { mc->setBusyProgress (0.75, "Exporting 9/12..."); }, true, true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        cells.pictures.clear();
        step.change();
        pump (150);
        EXPECT_TRUE (cells.drewWithin (spinner)) << "the spinner turns";
        EXPECT_EQ (cells.drewWithin (text), step.textPainted) << "the text line";
        EXPECT_EQ (cells.drewWithin (bar), step.barPainted) << "the bar";
        EXPECT_EQ (cells.drewWithin (percent), step.barPainted) << "the percentage";
        EXPECT_FALSE (cells.drewWithin (aside)) << "the dimmed window beside the card";
        EXPECT_FALSE (cells.drewWithin ({ card.getX(), card.getBottom() + 2 * PaintedCells::cell, card.getWidth(), 40 })) << "the dimmed window below the card";
    }

    const auto shown = corvanta::test::grabScreenArea (display, *mc, "editor-repaint-busy-overlay-steps");
    mc->repaint();
    pump (150);
    const auto afresh = corvanta::test::grabScreenArea (display, *mc, {});
    ASSERT_TRUE (shown.isValid() && afresh.isValid());
    const auto turning = spinner.expanded (4);
    EXPECT_EQ (corvanta::test::pixelsApart (shown, afresh, 24, shown.getBounds(), [&turning] (int x, int y) { return ! turning.contains (x, y); }), 0)
        << "something of the card was left from an earlier step";
    mc->endBusyOverlay();
    pump (200);
}

// A session opened through the window lands under the busy overlay: the old cards go and the new
// ones are built under it, and the window is painted whole once, when the overlay lifts. The card
// column is not painted in between, and the screen is then what painting the window afresh gives.
TEST_F (EditorRepaint, AnOpenedSessionLandsInOneWholePaintOfTheWindow)
{
    std::vector<SampleModel> notes;
    for (int midi = 60; midi < 66; ++midi)
        notes.push_back (corvanta::test::heldSineNote (midi));
    const auto archive = temp.file ("landing.corvanta");
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (archive, notes, juce::var(), error)) << error;
    // The first card's name, the view's first row: the new session changes it, and nothing after
    // the landing does.
    const auto nameArea = inView (mc->cards[0]->fileNameLabel, mc->cards[0]->fileNameLabel.getLocalBounds()).reduced (2);
    cells.pictures.clear();
    bool answered = false;
    juce::String failure;
    mc->loadSessionFromFile (archive, [&] (const juce::String& e) { answered = true; failure = e; });
    // The overlay comes over the old cards at once, in a picture of its own (the window had
    // settled, so nothing held that picture back); the landing is what follows.
    ASSERT_EQ (cells.pictures.size(), 1u);
    EXPECT_GT (PaintedCells::share (cells.pictures[0]), 0.99) << "the overlay dims the window whole";
    cells.pictures.clear();
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return answered; }, 5000));
    ASSERT_TRUE (failure.isEmpty()) << failure;
    settle();
    ASSERT_EQ (mc->cards.size(), notes.size());
    EXPECT_EQ (mc->cards[0]->fileNameLabel.getText(), notes[0].fileName);
    EXPECT_EQ (cells.picturesWithin (nameArea), 1) << "the card column was painted that many times";
    int whole = 0;
    for (const auto& drawn : cells.pictures)
        whole += PaintedCells::share (drawn) > 0.99 ? 1 : 0;
    EXPECT_EQ (whole, 1) << "pictures of the whole window";
    expectScreenIsTheWholeWindowAfresh ("editor-repaint-session-landed");
}
