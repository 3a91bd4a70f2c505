// Painting of the main window: the page, the dark header with its row panels and dividers, the
// start screen's page panel, cards and drop area, and over the children the busy overlay and the
// editor-job card. The header geometry follows the layout pass's rules, and the start-screen
// rectangles are the ones the pass stored, so paint and layout agree.

#include "mainwindow/MainComponent.h"

#include "base/Arithmetic.h"
#include "mainwindow/MainComponentLayoutSupport.h"
#include "base/LaterTurn.h"
#include "base/PaintedOver.h"
#include "base/WindowEventsWatch.h"

#include <algorithm>
#include <cmath>

namespace
{
void paintRowPanel (juce::Graphics& g, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff313138), 0.0f, (float) y, juce::Colour (0xff3a3a42), 0.0f,
                                             (float) (y + h), false));
    g.fillRoundedRectangle ((float) x, (float) y, (float) w, (float) h, 8.0f);
    g.setColour (juce::Colour (0xff17171a));
    g.drawRoundedRectangle ((float) x + 0.5f, (float) y + 0.5f, (float) std::max (0, w - 1), (float) std::max (0, h - 1), 8.0f, 1.0f);
}
} // namespace

void repaintImmediately (juce::Component& component)
{
    component.repaint();
    if (auto* peer = component.getPeer())
        peer->performAnyPendingRepaintsNow();
}

namespace
{
/** What the window's own paint and paint over the children read, besides its children's bounds. */
struct OwnPaintInputs
{
    juce::Rectangle<int> bounds, startDrop, newUpload, newAutosample;
    int headerHeight = 0, headerLayoutVersion = 0;
    bool collapsed = false, expert = false, livePlayPane = false, startScreen = false, dragOver = false, busy = false,
         jobRunning = false;
    std::vector<HeaderDivider> dividers;

    bool operator== (const OwnPaintInputs& o) const
    {
        const auto sameDividers = std::equal (dividers.begin(), dividers.end(), o.dividers.begin(), o.dividers.end(),
                                              [] (const HeaderDivider& a, const HeaderDivider& b) {
                                                  return a.x == b.x && a.top == b.top && a.bottom == b.bottom;
                                              });
        return bounds == o.bounds && startDrop == o.startDrop && newUpload == o.newUpload && newAutosample == o.newAutosample
               && headerHeight == o.headerHeight && headerLayoutVersion == o.headerLayoutVersion && collapsed == o.collapsed
               && expert == o.expert && livePlayPane == o.livePlayPane && startScreen == o.startScreen && dragOver == o.dragOver
               && busy == o.busy && jobRunning == o.jobRunning && sameDividers;
    }
    bool operator!= (const OwnPaintInputs& o) const { return ! (*this == o); }
};
} // namespace

void MainComponent::layOutAgainAndRepaintWhatChanged()
{
    const auto inputs = [this] {
        return OwnPaintInputs { getLocalBounds(), startDropArea, newUploadCardArea, newAutosampleCardArea, headerHeightForState(),
                                expertHeaderLayoutVersion, headerCollapsed, expertMode, livePlayPaneShown, isStartScreenCondition(),
                                fileDragOver, isBusy(), editorJobRunning.load(), headerDividers };
    };
    const auto before = inputs();
    resized();
    if (inputs() != before)
        repaint();
}

void MainComponent::paint (juce::Graphics& g)
{
    // The audio devices open right after the window's first picture: opening them (a JACK client
    // and a device scan for each) takes a few hundred ms that the first picture does not wait for.
    if (! audioDevicesStartPosted && isShowing())
    {
        audioDevicesStartPosted = true;
        corvanta::LaterTurn::call ([safe = juce::Component::SafePointer<MainComponent> (this)] {
            if (safe == nullptr)
                return;
            corvanta::showDrawnWindowsNow(); // the picture reaches the screen before this thread blocks
            safe->startAudioDevicesOnce();
        });
    }

    const int width = getWidth(), height = getHeight();
    const int e = std::min (width, 1900);
    const int d = (width - e) / 2;
    const int f = std::min (height, headerHeightForState());
    const int u = height - f;
    const int t = std::min (f, 44);
    const int rest = f - t;

    {
        // The page shows only where nothing opaque comes over it: the header's own fills below
        // cover its band whole, and each card in view its face.
        juce::Graphics::ScopedSaveState pageOnly (g);
        corvanta::excludePaintedOver (g, *this, *this, juce::RectangleList<int> ({ d, 0, e, f }));
        for (const auto& card : cards)
            if (card != nullptr)
                corvanta::excludePaintedOver (g, *this, *card, SampleCardComponent::faceCover (card->getWidth(), card->getHeight()));
        g.fillAll (juce::Colour (0xfff4f4f5));
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff222226), 0.0f, 0.0f, juce::Colour (0xff1c1c20), 0.0f, (float) t, false));
    g.fillRect (d, 0, e, t);
    g.setColour (juce::Colour (0x103a3a40));
    g.fillRect (d, 0, e, std::min (t, 1));

    const int line = std::min (rest, 1);
    g.setColour (juce::Colour (0xff34343a));
    g.fillRect (d, t, e, line);

    const auto drawDividers = [&] {
        g.setColour (juce::Colour (0xff4a4a58));
        for (const auto& divider : headerDividers)
            if (divider.bottom > divider.top)
                g.fillRect (divider.x, divider.top, 1, divider.bottom - divider.top);
    };

    if (headerCollapsed)
    {
        g.setColour (juce::Colour (0xff1c1c20));
        g.fillRect (d, t + line, e, rest - line);
    }
    else
    {
        const int y = t + line;
        const int r = rest - line;
        const int bottomRow = std::min (r, expertMode ? 28 : 24);
        const int body = r - bottomRow;
        g.setColour (juce::Colour (0xff151518));
        g.fillRect (d, y + body, e, bottomRow);
        g.setColour (juce::Colour (0xff1c1c20));
        g.fillRect (d, y, e, body);

        if (! expertMode)
        {
            if (e - 24 > 0 && body - 24 > 0)
                paintRowPanel (g, d + 12, y + 12, e - 24, body - 24);
            drawDividers();
        }
        else if (expertHeaderLayoutVersion == 2)
        {
            paintRowPanel (g, d + 12, y + 54, std::max (0, e - 24), std::max (0, std::max (0, body - 24) - 42));
            drawDividers();
        }
        else
        {
            const float sh = std::min (1.0f, (float) std::max (1, e) / 1400.0f);
            int cardW = std::max (220, juce::roundToInt (380.0f * sh));
            if (e < 2 * cardW + 222)
                cardW = std::max (160, (e - 222) / 2);
            const int m = std::max (6, juce::roundToInt (10.0f * sh));
            g.setColour (juce::Colour (0xff3e3e44));
            if (expertHeaderLayoutVersion == 0)
                g.fillRect (d + cardW, y + m, 1, std::max (0, body - 2 * m));
            g.fillRect (d + 2 * cardW + 1, y + m, 1, std::max (0, body - 2 * m));

            const int paneW = 2 * cardW - 23;
            if (expertHeaderLayoutVersion == 1 && livePlayPaneShown)
            {
                for (int top : { 46, 104, 162 })
                    paintRowPanel (g, d + 12, y + top, paneW, 48);
            }
            else if (expertHeaderLayoutVersion == 1)
            {
                paintRowPanel (g, d + 12, y + 46, paneW, 58);
                paintRowPanel (g, d + 12, y + 116, paneW, 94);
            }
            else
            {
                for (const auto row : corvanta::layout::expertLiveCardRows)
                    paintRowPanel (g, d + 12, y + row.top, cardW - 24, row.height);
                for (const auto row : corvanta::layout::expertLoopCardRows)
                    paintRowPanel (g, d + cardW + 13, y + row.top, cardW - 24, row.height);
            }
            const int third = std::max (180, e - 2 * cardW - 2);
            for (const auto row : corvanta::layout::expertExportCardRows)
                paintRowPanel (g, d + 2 * cardW + 14, y + row.top, third - 24, row.height);
        }
    }

    if (! isStartScreenCondition())
        return;

    // Start screen: the white page panel, the two cards and the dashed drop area.
    const int inset = std::min (8, u);
    const juce::Rectangle<float> page ((float) (d + 120), (float) (f + inset + 24), (float) std::max (0, e - 240),
                                       (float) std::max (0, u - inset - 48));
    // An empty panel is not stroked either: its outline would be a stray line.
    if (! page.isEmpty())
    {
        g.setColour (juce::Colours::white);
        g.fillRoundedRectangle (page, 14.0f);
        g.setColour (juce::Colour (0xffe2e2e5));
        g.drawRoundedRectangle (page.getX() + 0.5f, page.getY() + 0.5f, std::max (0.0f, page.getWidth() - 1.0f),
                                std::max (0.0f, page.getHeight() - 1.0f), 14.0f, 1.0f);
    }

    drawStartCard (g, newUploadCardArea, "New upload", "Import WAV, AIFF, FLAC, SFZ, or multisample folders and find loop points",
                   juce::Colour (0xff4b8ee6), true);
    drawStartCard (g, newAutosampleCardArea, "New autosample",
                   "Record, find loops and export samples from VST/AU/CLAP plugins or hardware", juce::Colour (0xff5eb8a4), false);

    if (startDropArea.getWidth() > 0 && startDropArea.getHeight() > 0)
    {
        const auto drop = startDropArea.toFloat();
        g.setColour (juce::Colour (fileDragOver ? 0xffeef2f8 : 0xfff5f5f6));
        g.fillRoundedRectangle (drop, 12.0f);
        juce::Path outline;
        outline.addRoundedRectangle (drop.getX() + 0.8f, drop.getY() + 0.8f, std::max (0.0f, drop.getWidth() - 1.6f),
                                     std::max (0.0f, drop.getHeight() - 1.6f), 12.0f);
        const float dashes[] = { 8.0f, 6.0f };
        juce::Path dashed;
        juce::PathStrokeType (fileDragOver ? 1.8f : 1.4f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (juce::Colour (fileDragOver ? 0xff8ca0c5 : 0xffcfd3da));
        g.fillPath (dashed);
    }
}

void MainComponent::drawStartCard (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                                   const juce::String& subtitle, juce::Colour accent, bool uploadGlyph) const
{
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return;
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();

    g.setColour (juce::Colour (0x12000000));
    g.fillRoundedRectangle (x - 2.0f, y - 1.0f, w + 4.0f, h + 6.0f, 14.0f);
    g.setColour (juce::Colour (0xfffcfcfd));
    g.fillRoundedRectangle (x, y, w, h, 14.0f);

    const float cx = x + w / 2.0f;
    g.setColour (accent.withAlpha ((juce::uint8) 51));
    g.fillRoundedRectangle (cx - 24.0f, y + 18.0f, 48.0f, 48.0f, 12.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 242));
    if (uploadGlyph)
    {
        juce::Path p;
        p.startNewSubPath (cx, y + 29.0f);
        p.lineTo (cx, y + 52.0f);
        p.startNewSubPath (cx - 7.0f, y + 36.0f);
        p.lineTo (cx, y + 29.0f);
        p.lineTo (cx + 7.0f, y + 36.0f);
        p.addRoundedRectangle (cx - 11.0f, y + 50.0f, 22.0f, 8.0f, 3.0f);
        g.strokePath (p, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else
    {
        juce::Path star;
        star.startNewSubPath (cx, y + 32.0f);
        star.lineTo (cx + 2.8f, y + 39.2f);
        star.lineTo (cx + 10.0f, y + 42.0f);
        star.lineTo (cx + 2.8f, y + 44.8f);
        star.lineTo (cx, y + 52.0f);
        star.lineTo (cx - 2.8f, y + 44.8f);
        star.lineTo (cx - 10.0f, y + 42.0f);
        star.lineTo (cx - 2.8f, y + 39.2f);
        star.closeSubPath();
        g.fillPath (star);
        g.fillEllipse (cx + 9.0f, y + 30.0f, 4.0f, 4.0f);
        g.fillEllipse (cx - 12.0f, y + 50.0f, 3.0f, 3.0f);
    }

    g.setColour (juce::Colour (0xff17181b));
    g.setFont (juce::Font (27.0f, juce::Font::bold));
    g.drawFittedText (title, juce::Rectangle<int> ((int) x + 14, (int) y + 84, std::max (0, (int) w - 28), 24), juce::Justification::centred, 1);
    g.setColour (juce::Colour (0xff6b7078));
    g.setFont (juce::Font (15.0f));
    g.drawFittedText (subtitle, juce::Rectangle<int> ((int) x + 20, (int) y + 116, std::max (0, (int) w - 40), 36), juce::Justification::centred, 2);
}

//==================================================================================================
// The busy overlay and the editor-job card.

void MainComponent::beginBusyOverlay (const juce::String& message)
{
    busyProgress = 0.0;
    busyMessage.set (message);
    busyOverlayShown = true;
    startTimer (33);
    updateUndoRedoButtons();
    // The window is painted whole with the overlay at once, and known to be.
    repaintBusyDisplay();
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void MainComponent::setBusyProgress (double fraction, const juce::String& message)
{
    busyProgress = fraction < 0.0 ? 0.0 : std::min (1.0, fraction); // NaN reads as 1 here and is clamped again when drawn
    if (message.isNotEmpty())
        busyMessage.set (message);
    // What changed of the overlay, shown at once.
    repaintBusyDisplay();
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void MainComponent::endBusyOverlay()
{
    // An export that runs on keeps the overlay whoever lets go of it, with its own text and share.
    busyOverlayShown = exportJob != nullptr;
    if (exportJob != nullptr)
    {
        showExportProgress();
    }
    // A session save that runs on (an export was made meanwhile) keeps the overlay: its own text
    // and share again, and the timer that follows its progress.
    else if (sessionSaveRunning.load())
    {
        busyMessage.set (sessionSavingText);
        busyProgress = sessionSaveJob != nullptr ? std::clamp (sessionSaveJob->progress.load(), 0.0, 1.0) : 0.0;
    }
    if (! importJobRunning.load() && ! sessionSaveRunning.load() && ! sessionReadRunning.load() && exportJob == nullptr)
    {
        busyProgress = 0.0;
        stopTimer();
    }
    updateUndoRedoButtons();
    // The window is painted whole when the overlay goes; while another job holds it, only what
    // changed of its card.
    repaintBusyDisplay();
}

void MainComponent::timerCallback()
{
    if (! isBusy() && ! editorJobRunning.load())
    {
        stopTimer();
        // The overlay or the job card goes with the job: off the window as a whole, once.
        repaintBusyDisplay();
        return;
    }
    // A job on the slot that reports through its own context shows that progress too.
    if (importJobRunning.load() && importJob != nullptr && importJob->progress.load() > 0.0)
        busyProgress = std::min (1.0, importJob->progress.load());
    // A session being saved or read reports through its own job's context too.
    for (const auto* job : { sessionSaveJob.get(), sessionReadJob.get() })
        if (job != nullptr && job->progress.load() > 0.0)
            busyProgress = std::min (1.0, job->progress.load());
    // An export shows its own step over whatever else runs.
    showExportProgress();
    repaintBusyDisplay();
}

void MainComponent::repaintBusyDisplay()
{
    if (busyDisplayRepaintDeferred)
        return;
    // While a job runs only its card moves (spinner, text, bar): painting the whole window again
    // at the overlay's rate would keep the message thread busy with pixels that do not change. The
    // busy overlay dims the whole window, so the window is painted whole when it comes or goes;
    // a loop job's card covers only its own area, coming and going too (a batch starts and ends
    // one job per sample).
    const auto shown = isBusy() ? BusyDisplay::overlay : editorJobRunning.load() ? BusyDisplay::jobCard : BusyDisplay::none;
    const auto jobCard = editorJobCardArea (headerHeightForState()).expanded (2);
    // Everything under the overlay's card is painted again with it (the card is not quite
    // opaque): at the timer's rate that is most of what a long export or import costs this thread,
    // so only the parts of the card that change are: the spinner at every beat, the text line
    // when the step's text changes, the bar when its width does and the percentage when its
    // number does.
    double p = busyProgress.load();
    p = std::isnan (p) ? 0.0 : juce::jlimit (0.0, 1.0, p);
    const auto text = busyMessage.get();
    const int bar = corvanta::roundToInt (busyOverlayBarArea().getWidth() * p);
    const int percent = corvanta::roundToInt (p * 100.0);
    const bool textChanges = text != std::exchange (busyCardTextAsked, text);
    const bool barChanges = bar != std::exchange (busyCardBarAsked, bar);
    const bool percentChanges = percent != std::exchange (busyCardPercentAsked, percent);
    if (shown != busyDisplayPainted)
    {
        const bool dimChanges = shown == BusyDisplay::overlay || busyDisplayPainted == BusyDisplay::overlay;
        busyDisplayPainted = shown;
        if (dimChanges)
            repaint();
        else
            repaint (jobCard);
        return;
    }
    if (shown == BusyDisplay::overlay)
    {
        repaint (busyOverlaySpinnerArea().expanded (1));
        if (textChanges)
            repaint (busyOverlayTextArea().expanded (2));
        if (barChanges)
            repaint (busyOverlayBarArea().expanded (1));
        if (percentChanges)
            repaint (busyOverlayPercentArea().expanded (1));
    }
    else if (shown == BusyDisplay::jobCard)
        repaint (jobCard);
}

juce::Rectangle<int> MainComponent::busyOverlaySpinnerArea() const
{
    const auto card = busyOverlayCardArea();
    const int inner = std::max (0, card.getWidth() - 32);
    return { card.getX() + 16, card.getY() + 6, std::min (inner, 16), 22 };
}

juce::Rectangle<int> MainComponent::busyOverlayTextArea() const
{
    const auto card = busyOverlayCardArea();
    const int inner = std::max (0, card.getWidth() - 32);
    const int spinW = std::min (inner, 16);
    const int gap = std::min (inner - spinW, 8);
    return { card.getX() + 16 + spinW + gap, card.getY() + 6, inner - spinW - gap, 22 };
}

juce::Rectangle<int> MainComponent::busyOverlayBarArea() const
{
    const auto card = busyOverlayCardArea();
    return { card.getX() + 16, card.getY() + 40, std::max (0, card.getWidth() - 32), 12 };
}

juce::Rectangle<int> MainComponent::busyOverlayPercentArea() const
{
    const auto card = busyOverlayCardArea();
    return { card.getX() + 16, card.getY() + 58, std::max (0, card.getWidth() - 32), 22 };
}

juce::Rectangle<int> MainComponent::busyOverlayCardArea() const
{
    const int W = getWidth(), H = getHeight();
    const int cw = std::min (std::max (0, W - 160), 620);
    const int cx = std::max (0, W - 160) / 2 - cw / 2 + 80;
    const int cy = std::max (0, H - 240) / 2 + 60;
    return { cx, cy, cw, 120 };
}

juce::Rectangle<int> MainComponent::editorJobCardArea (int hh) const
{
    const int W = getWidth(), H = getHeight();
    const int a = std::max (0, W - 240);
    const int b = std::max (0, std::max (0, H - hh - 10) - 96);
    int areaW, areaH, left, top;
    if (a >= 220 && b >= 120)
    {
        areaW = a, areaH = b, left = 120, top = hh + 58;
    }
    else
    {
        areaW = std::max (0, W - 48);
        areaH = std::max (0, std::max (0, H - hh - 6) - 48);
        left = 24, top = hh + 30;
    }
    const int cw = std::min (areaW, 460);
    const int cx = areaW / 2 - cw / 2 + left;
    const int cy = std::max (hh + 6, areaH / 2 - 53 + top);
    return { cx, cy, cw, 106 };
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    const int hh = headerHeightForState();
    if (isBusy())
        paintBusyOverlay (g, hh);
    else if (editorJobRunning.load())
        paintEditorJobCard (g, hh);
    else
        // Painted without a display: the next one to come is painted whole first.
        busyDisplayPainted = BusyDisplay::none;
}

void MainComponent::paintBusyOverlay (juce::Graphics& g, int hh)
{
    const int W = getWidth(), H = getHeight();
    g.setColour (juce::Colour (0x5a222226));
    if (hh + 2 < H)
        g.fillRect (0, hh, W, H - hh);
    else
        g.fillRect (0, 0, W, H);

    const auto card = busyOverlayCardArea();
    const int cw = card.getWidth(), cx = card.getX(), cy = card.getY();
    g.setColour (juce::Colour (0xf61b1b1d));
    g.fillRoundedRectangle ((float) cx, (float) cy, (float) cw, 120.0f, 10.0f);
    g.setColour (juce::Colour (0xff34343a));
    g.drawRoundedRectangle ((float) cx, (float) cy, (float) cw, 120.0f, 10.0f, 1.0f);

    const auto spinner = busyOverlaySpinnerArea();
    g.setColour (juce::Colour (0x20000000));
    g.fillEllipse (spinner.toFloat());
    getLookAndFeel().drawSpinningWaitAnimation (g, juce::Colour (0xff4d88ff), spinner.getX(), spinner.getY(), spinner.getWidth(),
                                                spinner.getHeight());

    auto message = busyMessage.get();
    if (message.isEmpty())
        message = "Import in progress...";
    g.setColour (juce::Colour (0xffececf0));
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawFittedText (message, busyOverlayTextArea(), juce::Justification::centredLeft, 1);

    double p = busyProgress.load();
    p = std::isnan (p) ? 0.0 : juce::jlimit (0.0, 1.0, p);
    const auto track = busyOverlayBarArea().toFloat();
    g.setColour (juce::Colour (0xff2d2d33));
    g.fillRoundedRectangle (track, 5.0f);
    g.setColour (juce::Colour (0xff2563eb));
    g.fillRoundedRectangle (track.withWidth ((float) corvanta::roundToInt (track.getWidth() * p)), 5.0f);

    g.setColour (juce::Colour (0xffb5b5bc));
    g.setFont (juce::Font (12.0f));
    g.drawFittedText (juce::String (corvanta::roundToInt (p * 100.0)) + "%", busyOverlayPercentArea(), juce::Justification::centredRight, 1);
}

void MainComponent::paintEditorJobCard (juce::Graphics& g, int hh)
{
    const auto card = editorJobCardArea (hh);
    const int cw = card.getWidth(), cx = card.getX(), cy = card.getY();

    g.setColour (juce::Colour (0xf61b1b1d));
    g.fillRoundedRectangle ((float) cx, (float) cy, (float) cw, 106.0f, 10.0f);
    g.setColour (juce::Colour (0xff34343a));
    g.drawRoundedRectangle ((float) cx, (float) cy, (float) cw, 106.0f, 10.0f, 1.0f);
    const int inner = std::max (0, cw - 28);
    const int tx = cx + 14, ty = cy + 14;

    const double progress = editorJobProgress.load();
    auto message = editorJobMessage.get();
    g.setColour (juce::Colour (0xffececf0));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    if (! (progress >= 0.0))
    {
        const int spin = std::min (inner, 20);
        const int gap = std::min (inner - spin, 10);
        const float angle = (float) std::fmod (juce::Time::getMillisecondCounterHiRes() * 0.0025, juce::MathConstants<double>::twoPi);
        juce::Path arc;
        arc.addCentredArc ((float) tx + (float) spin / 2.0f, (float) ty + 39.0f, 8.0f, 8.0f, 0.0f, angle, angle + 4.3982296f, true);
        g.drawFittedText (message.isEmpty() ? juce::String ("Find loop...") : message, tx + spin + gap, ty, inner - spin - gap, 78,
                          juce::Justification::centredLeft, 1);
        g.setColour (juce::Colour (0xff4d88ff));
        g.strokePath (arc, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    const double p = std::min (1.0, progress);
    g.drawFittedText (message.isEmpty() ? juce::String ("Helix apply...") : message, tx, ty, inner, 30, juce::Justification::centredLeft, 1);
    const int barW = std::max (0, inner - 4);
    g.setColour (juce::Colour (0xff2d2d33));
    g.fillRoundedRectangle ((float) (tx + 2), (float) (ty + 34), (float) barW, 16.0f, 5.0f);
    g.setColour (juce::Colour (0xff2563eb));
    g.fillRoundedRectangle ((float) (tx + 2), (float) (ty + 34), (float) corvanta::roundToInt (barW * p), 16.0f, 5.0f);
    g.setColour (juce::Colour (0xffb5b5bc));
    g.setFont (juce::Font (12.0f));
    g.drawFittedText (juce::String (corvanta::roundToInt (p * 100.0)) + "%", tx, ty + 56, inner, 20, juce::Justification::centredRight, 1);
}
