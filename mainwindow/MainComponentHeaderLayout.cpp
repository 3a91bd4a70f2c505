// The expanded editor header: the Easy strip, the Expert cards (design 0), the merged pane (design
// 1) and the tab bar with one right-aligned row per tab (design 2).

#include "mainwindow/MainComponent.h"

#include "base/CorvantaLookAndFeel.h"
#include "mainwindow/HeaderLookAndFeels.h"
#include "mainwindow/MainComponentLayoutSupport.h"
#include "base/TwoLineText.h"

#include <array>
#include <cmath>

using namespace corvanta::layout;

namespace
{
// Works out where the controls of the open header go and records each position in layoutPlan.
// layoutExpandedHeader takes the hint and statistics row off the bottom, then hands the remaining
// area to one layout, chosen by expertMode and expertHeaderLayoutVersion. Widths start from a
// scale derived from the header width, are held between limits, and are then raised or cut so that
// measured texts fit. The layouts share the same member controls, so each hides those it has no
// place for. Divider lines are appended to headerDividers, so that list has to be empty when a
// pass starts.
const juce::String rescanGlyph = juce::String (juce::CharPointer_UTF8 ("\xe2\x86\xbb"));
/** The MIDI box's item on every machine without MIDI hardware: the box is sized to show it whole. */
const juce::String noHardwareMidiItem = "Screen keyboard (no hardware)";

/** A titled row: the title over the top, the body below it. */
juce::Rectangle<int> titledRow (PlannedLayout& plan, juce::Rectangle<int> r, juce::Label& title)
{
    // The title covers y + 4 to y + 18, ending just where the returned body begins. A row of 300
    // by 80 gives a title and body 284 wide and a body 58 high (80 - 18 - 4). In a row narrower
    // than 56 the title keeps 40 pixels and reaches past the row's inset.
    plan.place (title, r.getX() + 8, r.getY() + 4, std::max (40, r.getWidth() - 16), 14);
    return r.withTrimmedTop (18).withTrimmedLeft (8).withTrimmedRight (8).withTrimmedBottom (4);
}

/** A label over a control: label at labelY (14 high), control at ctrlY (32 high). */
void placeLabelled (PlannedLayout& plan, juce::Label* label, juce::Component& control, int x, int w, int labelY, int ctrlY,
                    bool leftAligned = true)
{
    // Null is accepted for a control without a title; the control is placed either way.
    if (label != nullptr)
    {
        plan.place (*label, x, labelY, w, 14);
        // With leftAligned false the label keeps the justification it already has, since nothing
        // here resets it.
        if (leftAligned)
            label->setJustificationType (juce::Justification::centredLeft);
    }
    // Callers pass labelY = y0 + 4 and ctrlY = y0 + 22, so the title ends at y0 + 18 and the
    // control at y0 + 54, the foot of the band that the dividers span.
    plan.place (control, x, ctrlY, w, 32);
}

using corvanta::comboWidthForText;
using corvanta::comboWidthShowingEveryItem;
} // namespace

// Measures the label's current text in its own font, rounds up, adds 4 and returns at least 44: a
// text of 60.2 pixels gives 65, one of 30 gives 44. Text and font must be set before the call,
// because later changes don't reach a width already used.
int labelFitWidth (juce::Label& label)
{
    return std::max (44, (int) std::ceil (label.getFont().getStringWidthFloat (label.getText())) + 4);
}

// Returns the width of the caption rounded up plus 12 for both sides, so a caption of 40.3 pixels
// gives 53. Unlike labelFitWidth it has no lower limit, so callers apply their own.
int textButtonFitWidth (juce::TextButton& button, int height)
{
    // The button may be drawn by another look and feel, in which case the cast gives null and the
    // font is asked for by button height. When the cast succeeds, height plays no part in the
    // result.
    auto* own = dynamic_cast<CorvantaLookAndFeel*> (&button.getLookAndFeel());
    const auto font = own != nullptr ? own->buttonTextFont() : button.getLookAndFeel().getTextButtonFont (button, height);
    return (int) std::ceil (font.getStringWidthFloat (button.getButtonText())) + 12;
}

// Tells whether a sample takes part in a round robin beyond the first position. Samples that all
// carry index 1 have no alternates, so the result is false, as it is with no samples loaded.
bool MainComponent::hasRoundRobinSamples() const
{
    for (const auto& s : samples)
    {
        // An import index of 1 or more wins over the autosample index. Import 1 with autosample 3
        // therefore counts as 1, while import 0 with autosample 3 counts as 3.
        const int rr = s.importRoundRobinIndex >= 1 ? s.importRoundRobinIndex : s.autosampleRoundRobinIndex;
        if (rr > 1)
            return true;
    }
    return false;
}

// Places the switch and sets its enabled state from the loaded samples in one step, so a layout
// that shows it can't forget the second part.
void MainComponent::placeRoundRobinToggle (juce::Rectangle<int> bounds)
{
    layoutPlan.place (roundRobinToggle, bounds);
    setSwitchEnabled (roundRobinToggle, hasRoundRobinSamples());
}

// Cuts the three titles from the labels strip using the widths of the controls below, so they line
// up only if the strip starts at the mode box's left edge and labelGap equals the space between
// the controls. With mode 120, attack 80 and a gap of 8, the titles start at 0, 128 and 216. The
// round-robin switch gets no title.
void MainComponent::placeLiveControls (juce::Rectangle<int> labels, juce::Rectangle<int> mode, juce::Rectangle<int> attack,
                                       juce::Rectangle<int> release, juce::Rectangle<int> rr, int labelGap)
{
    layoutPlan.place (liveModeLabel, labels.removeFromLeft (mode.getWidth()));
    labels.removeFromLeft (labelGap);
    layoutPlan.place (attackLabel, labels.removeFromLeft (attack.getWidth()));
    labels.removeFromLeft (labelGap);
    layoutPlan.place (releaseLabel, labels.removeFromLeft (release.getWidth()));
    layoutPlan.place (liveModeCombo, mode);
    layoutPlan.place (attackSlider, attack);
    layoutPlan.place (releaseSlider, release);
    placeRoundRobinToggle (rr);
}

void MainComponent::layoutExpandedHeader (juce::Rectangle<int> h)
{
    h.removeFromTop (1);
    // Cut off before a layout is chosen, so the designs receive a height already reduced by 1 + 28
    // pixels in Expert mode or 1 + 24 on the Easy strip.
    const auto bottomRow = h.removeFromBottom (expertMode ? 28 : 24);
    layoutPlan.setVisible (headerHintLabel, true);
    headerHintLabel.setJustificationType (juce::Justification::centredLeft);
    layoutHeaderBatchStats (bottomRow, ! samples.empty());
    // One button serves both modes, so its text and tooltip are written again on each pass. The
    // Easy strip gives it a 32 pixel square, room for a glyph but not the word, and the tooltip
    // explains the glyph; Expert mode clears the tooltip.
    rescanMidiButton.setButtonText (expertMode ? juce::String ("Rescan") : rescanGlyph);
    rescanMidiButton.setTooltip (expertMode ? juce::String() : juce::String ("Rescan MIDI devices"));

    if (! expertMode)
    {
        layoutEasyHeaderStrip (h);
        return;
    }
    const float sh = topRowScale (h.getWidth());
    // Any number other than 2 goes to the cards, and the merged pane there is built for exactly 1.
    // An unknown number therefore shows design 0.
    if (expertHeaderLayoutVersion == 2)
    {
        layoutPlan.setVisible (expertHeaderTabs, true);
        layoutExpertHeaderTabs (h, sh);
        return;
    }
    layoutExpertHeaderCards (h);
}

//==================================================================================================
void MainComponent::layoutEasyHeaderStrip (juce::Rectangle<int> body)
{
    layoutPlan.hideEmpty (expertHeaderTabs);
    for (auto* c : std::initializer_list<juce::Component*> { &exportLabel, &exportTargetCombo, &exportFormatCombo, &exportZipButton,
                                                             &peakLabel, &exportPeakSlider, &loopOnReleaseToggle, &loopOnReleaseLabel,
                                                             &midiInLabel, &midiInCombo, &rescanMidiButton, &nameLabel, &nameEditor,
                                                             &applyNameButton })
        layoutPlan.setVisible (*c, true);
    // This toggle gets a visibility change alone. The loop below skips it so that hideEmpty isn't
    // applied to it as well.
    layoutPlan.setVisible (loopOnlyToggle, false);
    for (auto* c : easyHiddenExpertControls())
        if (c != &loopOnlyToggle)
            layoutPlan.hideEmpty (*c);
    for (auto* c : std::initializer_list<juce::Component*> { &exportTailCombo, &tailLabel, &roundRobinToggle, &livePlayToggle })
        layoutPlan.hideEmpty (*c);

    const float sh = topRowScale (body.getWidth());
    const auto rh = [sh] (int n) { return scaled (n, sh); };

    const auto a = body.reduced (12, 10);
    const auto block = a.withTrimmedBottom (8);
    // Centres the 54 pixel band of title and control in the block: a block 70 high puts it 8
    // pixels down. In a block lower than 54 the band starts at the block's top instead of moving
    // up out of it.
    const int y0 = block.getY() + std::max (0, (block.getHeight() - 54) / 2);
    const int labelY = y0 + 4, ctrlY = y0 + 22;
    const int xL = a.getX() + 10, xR = a.getRight() - 10;
    const int available = std::max (0, xR - xL);

    // The MIDI box is wide enough for "Screen keyboard (no hardware)", what every machine without
    // MIDI hardware shows; a longer device name ends in an ellipsis rather than take the strip.
    // The name field and the peak slider give way for it below.
    const int midiW = std::max (clampLoFirst (rh (178), 142, 218), comboWidthForText (midiInCombo, noHardwareMidiItem));
    const int applyW = clampLoFirst (rh (108), 96, 124);
    // The name field's upper limit is 0.78 of a scaled width, held between 110 and 200: 220 gives
    // 172, and 260 gives 203, cut to 200.
    const int nameMax = clampLoFirst (juce::roundToInt ((float) clampLoFirst (rh (220), 160, 260) * 0.78f), 110, 200);
    const int zipW = clampLoFirst (rh (108), 96, 124);
    int lorW = clampLoFirst (rh (172), 156, 220);
    int peakW = clampLoFirst (rh (188), 140, 320);
    const int formatW = clampLoFirst (rh (170), 140, 200);
    // The target box shows each target whole ("Tonverk+ (1 elmulti & 1 wav file)" on two lines);
    // the gaps between the groups and the LOOP ON RELEASE group give way for it after the peak
    // slider.
    const int targetW = std::max (clampLoFirst (rh (108), 96, 124), comboWidthShowingEveryItem (exportTargetCombo));
    // The smallest width the LOOP ON RELEASE group may shrink to, which still shows its title
    // whole.
    const int lorFit = std::max (labelFitWidth (loopOnReleaseLabel), 48);
    int g = 10; // each side of a divider

    int nameW = 72;
    // Gives the name field what the other groups leave, from 72 up to nameMax. The 40 is the 8
    // pixel gap plus the 32 pixel rescan button, 12 * g covers both sides of six dividers, and 6
    // is the gap before the apply button. These sums must match the placement steps below, or the
    // left and right groups won't meet correctly.
    const auto fitName = [&] {
        nameW = clampLoFirst (available - (peakW + midiW + 40 + lorW + applyW + targetW + formatW + zipW + 12 * g + 6), 72, nameMax);
    };
    const auto total = [&] { return (midiW + 40) + nameW + 6 + applyW + zipW + lorW + peakW + formatW + targetW + 12 * g; };
    // The name field is refitted in each round, so it gives way first, down to 72. Then the peak
    // slider shrinks, then the gaps, then the LOOP ON RELEASE group. The longest run is 25 + 6 +
    // 43 = 74 steps, from 320, 10 and 220, so 96 rounds are enough to reach the limits.
    for (int round = 0; round < 96; ++round)
    {
        fitName();
        if (total() <= available)
            break;
        // The test comes before the step, so the slider can end a little below 120: from 188 it
        // passes 124 and stops at 116.
        if (peakW > 120)
            peakW -= 8;
        else if (g > 4)
            --g;
        else if (lorW > lorFit)
            lorW = std::max (lorFit, lorW - 4);
        else
            break;
    }
    fitName();
    // Space is left over only once the name field has reached nameMax, since until then it absorbs
    // the difference. The peak slider takes it up to 400; anything beyond that stays open between
    // the left and right groups.
    const int leftover = available - total();
    if (leftover > 0)
        peakW = std::min (400, peakW + leftover);

    // Lines on or outside the strip's inner edges are dropped, so a strip that is too narrow
    // doesn't draw dividers over its border.
    const auto divider = [&] (int x) {
        if (xL < x && x < xR)
            headerDividers.push_back ({ x, y0, y0 + 54 });
    };

    int x = xL;
    placeLabelled (layoutPlan, &midiInLabel, midiInCombo, x, midiW, labelY, ctrlY, false);
    x += midiW + 8;
    layoutPlan.place (rescanMidiButton, x, ctrlY, 32, 32);
    x += 32;
    // The divider stands g pixels from the group on either side: with g = 10 and a group ending at
    // 300, the line is at 310 and the next group starts at 320.
    x += g, divider (x), x += g;
    placeLabelled (layoutPlan, &nameLabel, nameEditor, x, nameW, labelY, ctrlY, false);
    x += nameW + 6;
    layoutPlan.place (applyNameButton, x, ctrlY, applyW, 32);
    x += applyW;
    x += g, divider (x), x += g;

    // The export groups are placed from the right edge towards the left, so the button stays at
    // the edge whatever width the left side uses. Each x is therefore reduced by a width before
    // the control is placed.
    x = xR - zipW;
    layoutPlan.place (exportZipButton, x, ctrlY, zipW, 32);
    x -= g, divider (x), x -= g;
    x -= lorW;
    placeLabelled (layoutPlan, &loopOnReleaseLabel, loopOnReleaseToggle, x, lorW, labelY, ctrlY);
    x -= g, divider (x), x -= g;
    x -= peakW;
    placeLabelled (layoutPlan, &peakLabel, exportPeakSlider, x, peakW, labelY, ctrlY);
    x -= g, divider (x), x -= g;
    x -= formatW;
    layoutPlan.place (exportFormatCombo, x, ctrlY, formatW, 32);
    x -= g, divider (x), x -= g;
    x -= targetW;
    placeLabelled (layoutPlan, &exportLabel, exportTargetCombo, x, targetW, labelY, ctrlY);
}

//==================================================================================================
void MainComponent::layoutExpertLoopCreatorRow (juce::Rectangle<int> b1, int bottomTrim, float sh, bool algorithmsBelow)
{
    const auto rh = [sh] (int n) { return scaled (n, sh); };
    auto c = b1.withTrimmedTop (18).withTrimmedLeft (8).withTrimmedRight (8).withTrimmedBottom (bottomTrim);
    // The snapshot group and the Loop / One Shot pair take the width their titles and whole
    // button texts need ("Reset" beside the four slots, "One Shot"), out of what the row leaves
    // over.
    const int resetW = textButtonFitWidth (batchSnapshotResetButton, 32);
    const int oneShotW = textButtonFitWidth (oneShotModeButton, 32);
    int wSnap = clampLoFirst (rh (124), 100, 148);
    int wMode = clampLoFirst (rh (112), 100, 126);
    // What the row has left after both groups at their scaled widths and the 10 pixel gap. wSnap
    // and wMode include 8 pixels that the groups don't use, hence the subtractions. With the
    // algorithm buttons in the same line, three times their smallest width of 56 is held back
    // first.
    int spare = c.getWidth() - (wSnap - 8) - 10 - (wMode - 8) - (algorithmsBelow ? 0 : 3 * 56);
    // Raises w towards need but takes no more than is spare, and reduces spare for the next call.
    // With w = 124, need = 150 and spare = 20, w becomes 144 and the next group gets nothing. The
    // order of the two calls thus gives the snapshots priority.
    const auto widen = [&spare] (int& w, int need) {
        const int more = clampLoFirst (need - w, 0, std::max (0, spare));
        w += more;
        spare -= more;
    };
    widen (wSnap, std::max (labelFitWidth (batchSnapshotsLabel) + 8, 4 * 22 + resetW + 8));
    widen (wMode, textButtonFitWidth (loopModeButton, 32) + oneShotW + 8);

    const int top = b1.getY() + 4;
    layoutPlan.place (batchSnapshotsLabel, b1.getX() + 8, top, std::max (40, wSnap - 8), 14);
    batchSnapshotsLabel.setJustificationType (juce::Justification::centredLeft);
    layoutPlan.place (captureModeLabel, b1.getX() + 18 + wSnap, top, std::max (40, wMode - 8), 14);
    captureModeLabel.setJustificationType (juce::Justification::centredLeft);

    auto snap = c.removeFromLeft (std::min (wSnap - 8, c.getWidth()));
    // Reset gets its full text width if four slots of 22 still fit beside it, and the slots share
    // the remainder. A group of 140 with a Reset text of 46 gives slots of (140 - 46) / 4 = 23.
    const int resetPlaced = std::min (resetW, std::max (22, snap.getWidth() - 4 * 22));
    const int sw = std::max (22, (snap.getWidth() - resetPlaced) / 4);
    auto row = snap.withHeight (32);
    for (auto* b : { &batchSnapshotButton1, &batchSnapshotButton2, &batchSnapshotButton3, &batchSnapshotButton4 })
        layoutPlan.place (*b, row.removeFromLeft (sw));
    // Reset takes the whole rest of the row, including pixels lost when dividing by four: in the
    // example of 140 it gets 48 rather than 46. removeFromLeft limits the request to the width
    // that remains.
    layoutPlan.place (batchSnapshotResetButton, row.removeFromLeft (std::max (resetPlaced, row.getWidth())));
    if (! c.isEmpty())
        c.removeFromLeft (std::min (10, c.getWidth()));
    const auto pair = c.removeFromLeft (std::min (wMode - 8, c.getWidth()));
    // One Shot has the longer text, so it gets its fitted width and Loop gets the rest, but at
    // most half of the pair. A pair of 110 with a text width of 66 splits into 44 and 66; a pair
    // of 160 splits evenly into 80 and 80.
    const int loopW = clampLoFirst (pair.getWidth() - oneShotW, 36, std::max (36, pair.getWidth() / 2));
    layoutPlan.place (loopModeButton, pair.getX(), pair.getY(), loopW, 32);
    layoutPlan.place (oneShotModeButton, pair.getX() + loopW, pair.getY(), std::max (36, pair.getWidth() - loopW), 32);

    if (algorithmsBelow)
    {
        // A card too narrow for three groups side by side: the algorithm title and its three
        // buttons take a line of their own across the row.
        const int lineY = b1.getY() + 18 + 32 + 4;
        // This second line ends 54 + 14 + 32 = 100 pixels below the top of b1, so the row passed
        // in has to be at least that high.
        layoutPlan.place (loopAlgorithmLabel, b1.getX() + 8, lineY, std::max (40, b1.getWidth() - 16), 14);
        auto algRow = juce::Rectangle<int> (b1.getX() + 8, lineY + 14, std::max (0, b1.getWidth() - 16), 32);
        const int algW = algRow.getWidth() / 3;
        layoutPlan.place (fluxButton, algRow.removeFromLeft (algW));
        layoutPlan.place (xrayButton, algRow.removeFromLeft (algW));
        // The last button takes the remainder, so a line of 284 is filled by 94, 94 and 96.
        layoutPlan.place (helixButton, algRow);
    }
    else
    {
        const int algX = b1.getX() + 18 + wSnap + wMode;
        layoutPlan.place (loopAlgorithmLabel, algX, top, std::max (40, b1.getRight() - algX - 8), 14);
        // The lower limit of 56 is the same width that spare held back above; the two have to
        // change together.
        const int algW = std::max (56, c.getWidth() / 3);
        auto algRow = c.removeFromTop (32);
        for (auto* b : { &fluxButton, &xrayButton, &helixButton })
            layoutPlan.place (*b, algRow.removeFromLeft (algW));
    }
    updateLoopOneShotButtons();
}

void MainComponent::layoutExpertHeaderCards (juce::Rectangle<int> e)
{
    const float sh = topRowScale (e.getWidth());
    const auto rh = [sh] (int n) { return scaled (n, sh); };
    layoutPlan.hideEmpty (expertHeaderTabs);
    layoutPlan.hideEmpty (tailLabel);
    layoutPlan.hideEmpty (releaseTailToggle); // no card of these designs places it

    int cardW = std::max (220, rh (380));
    // 222 stands for the two 1 pixel separators and 220 pixels for the third card. With a width of
    // 900 and cards of 380, 982 would be needed, so the cards shrink to (900 - 222) / 2 = 339 and
    // the third gets exactly 220.
    if (e.getWidth() < 2 * cardW + 222)
        cardW = std::max (160, (e.getWidth() - 222) / 2);
    const int thirdW = std::max (180, e.getWidth() - 2 * cardW - 2);
    const juce::Rectangle<int> card1 (e.getX(), e.getY(), cardW, e.getHeight());
    const juce::Rectangle<int> card2 (card1.getRight() + 1, e.getY(), cardW, e.getHeight());
    const juce::Rectangle<int> card3 (card2.getRight() + 1, e.getY(), thirdW, e.getHeight());
    // Turns a table entry into a rectangle 12 pixels in from both sides of the card, so a 380
    // pixel card has rows 356 wide. Top and height come from the table and don't follow the card's
    // height.
    const auto rowIn = [] (juce::Rectangle<int> card, ExpertCardRow row) {
        return juce::Rectangle<int> (card.getX() + 12, card.getY() + row.top, card.getWidth() - 24, row.height);
    };
    const auto a1 = rowIn (card1, expertLiveCardRows[0]), a2 = rowIn (card1, expertLiveCardRows[1]),
               a3 = rowIn (card1, expertLiveCardRows[2]);
    const auto b1 = rowIn (card2, expertLoopCardRows[0]), b2 = rowIn (card2, expertLoopCardRows[1]);
    const auto c1 = rowIn (card3, expertExportCardRows[0]), c2 = rowIn (card3, expertExportCardRows[1]);

    // a1: MIDI.
    {
        auto m = a1.reduced (8, 4);
        layoutPlan.place (midiInLabel, m.removeFromTop (14));
        m.removeFromTop (4);
        auto row = m.removeFromTop (32);
        // The rescan button grows in proportion to the row, 64 pixels per 360, and is at least 64:
        // a row of 450 gives 80.
        const int rescanW = std::max (64, std::max (48, juce::roundToInt ((float) a1.getWidth() / 360.0f * 64.0f)));
        layoutPlan.place (midiInCombo, row.removeFromLeft (clampLoFirst (std::max (120, row.getWidth() - rescanW - 8), 120, 360)));
        row.removeFromLeft (8);
        layoutPlan.place (rescanMidiButton, row.removeFromLeft (rescanW).withHeight (32));
        layoutPlan.hideEmpty (livePlayToggle);
    }
    // a3's title and row, which a2 may share.
    auto reverbArea = a3.reduced (8, 4);
    // The reverb row is cut before live play is laid out, because live play may take the
    // round-robin switch's place from its right end. The reverb buttons must then divide what is
    // left.
    const auto reverbTitle = reverbArea.removeFromTop (14);
    reverbArea.removeFromTop (4);
    auto reverbRow = reverbArea.removeFromTop (32);
    bool rrWithReverb = false;
    // a2: live play.
    {
        auto l = a2.reduced (8, 4);
        auto labels = l.removeFromTop (14);
        l.removeFromTop (4);
        auto ctl = l.removeFromTop (32);
        const int modeW = clampLoFirst (ctl.getWidth() / 3, 120, 180);
        // Attack and release share what the mode box and the round-robin switch leave, each at
        // least as wide as its title. A card too narrow for that hands the switch to the reverb
        // row, which has room to spare.
        const int sliderNeed = std::max (labelFitWidth (attackLabel), labelFitWidth (releaseLabel));
        // 68 is the 60 pixel switch with its gap, 16 the two gaps around the attack slider. With a
        // row of 300, modeW is 120 and 96 pixels remain; if the wider title needs 52, both sliders
        // need 104, so the switch moves to the reverb row.
        rrWithReverb = ctl.getWidth() - 68 - modeW - 16 < 2 * sliderNeed;
        juce::Rectangle<int> rr;
        if (rrWithReverb)
            rr = reverbRow.removeFromRight (60).withHeight (32);
        else
        {
            rr = ctl.removeFromRight (60).withHeight (32);
            ctl.removeFromRight (8);
        }
        const int attackW = std::max (0, (ctl.getWidth() - modeW - 16) / 2);
        const auto mode = ctl.removeFromLeft (modeW).withHeight (32);
        ctl.removeFromLeft (8);
        const auto attack = ctl.removeFromLeft (attackW).withHeight (24);
        ctl.removeFromLeft (8);
        // Release takes everything that remains, so an odd pixel from halving the width ends up
        // here.
        const auto release = ctl.withHeight (24);
        placeLiveControls (labels, mode, attack, release, rr, 8);
        layoutPlan.hideEmpty (fadeInToggle);
        layoutPlan.hideEmpty (fadeOutToggle);
    }
    // a3: reverb.
    {
        layoutPlan.place (reverbLabel, reverbTitle);
        auto row = reverbRow;
        // Keeps 8 pixels between the last reverb button and the switch that was cut from this row.
        if (rrWithReverb)
            row.removeFromRight (8);
        const int bw = std::max (44, row.getWidth() / 4);
        for (auto* b : { &reverbOffButton, &reverbLowButton, &reverbMidButton, &reverbHighButton })
            layoutPlan.place (*b, row.removeFromLeft (bw));
        layoutPlan.hideEmpty (reverbCombo);
    }
    // b1: loop creator, its algorithm buttons on a line of their own.
    layoutExpertLoopCreatorRow (b1, 0, sh, true);
    // b2: Helix amount and blend, or the crossfade and its curves.
    {
        if (loopCreatorAlgorithm == 2)
        {
            // The controls of the other algorithm have to be hidden here, because both sets use
            // this same row and may have been shown in the previous pass.
            for (auto* c : std::initializer_list<juce::Component*> { &globalCrossfadeLabel, &globalCrossfadeSlider, &curveEqualButton,
                                                                     &curveSmoothButton, &curveLateButton, &curveLinearButton })
                layoutPlan.hideEmpty (*c);
            auto body = titledRow (layoutPlan, b2, helixAmountLabel);
            layoutPlan.place (helixAssistSlider, body.removeFromTop (24));
            body.removeFromTop (expertLoopCardSliderGap);
            const int bw = std::max (28, body.getWidth() / 4);
            auto row = body.removeFromTop (32);
            for (auto* b : { &helixBlendButton1, &helixBlendButton2, &helixBlendButton3, &helixBlendButton4 })
                layoutPlan.place (*b, row.removeFromLeft (bw));
            layoutPlan.hideEmpty (helixBlendLabel);
        }
        else
        {
            for (auto* c : std::initializer_list<juce::Component*> { &helixAmountLabel, &helixAssistSlider, &helixBlendLabel,
                                                                     &helixBlendButton1, &helixBlendButton2, &helixBlendButton3,
                                                                     &helixBlendButton4 })
                layoutPlan.hideEmpty (*c);
            auto body = titledRow (layoutPlan, b2, globalCrossfadeLabel);
            layoutPlan.place (globalCrossfadeSlider, body.removeFromTop (24));
            body.removeFromTop (expertLoopCardSliderGap);
            const int bw = std::max (44, body.getWidth() / 4);
            auto row = body.removeFromTop (32);
            for (auto* b : { &curveEqualButton, &curveSmoothButton, &curveLateButton, &curveLinearButton })
                layoutPlan.place (*b, row.removeFromLeft (bw).withHeight (32));
        }
    }
    // c1: export.
    {
        auto body = titledRow (layoutPlan, c1, exportLabel);
        auto row1 = body.removeFromTop (32);
        // The measured width wins over the scaled one when the target names are longer. The format
        // and tail boxes follow in the same row, so the tail box is the one that gets narrower.
        const int targetW = std::max ({ 92, rh (100), comboWidthShowingEveryItem (exportTargetCombo) });
        layoutPlan.place (exportTargetCombo, row1.removeFromLeft (targetW).withHeight (32));
        row1.removeFromLeft (8);
        layoutPlan.place (exportFormatCombo, row1.removeFromLeft (std::max (132, rh (152))).withHeight (32));
        row1.removeFromLeft (8);
        layoutPlan.place (exportTailCombo, row1.withHeight (32));
        body.removeFromTop (expertExportCardRowGap);
        auto row2 = body.removeFromTop (32);
        // The row is cut from the right for the button and the switch, then from the left for the
        // peak title. The slider comes last and takes whatever lies between.
        layoutPlan.place (exportZipButton, row2.removeFromRight (std::max (104, rh (114))).withHeight (32));
        row2.removeFromRight (8);
        // Each switch carries its title on its right, over the room its own width leaves beside
        // the track; the switch lies over the title, so a click on the words flips it too.
        const auto placeTitledSwitch = [this] (juce::ToggleButton& toggle, juce::Label& title, juce::Rectangle<int> area) {
            layoutPlan.place (toggle, area);
            layoutPlan.place (title, area.withTrimmedLeft (HeaderSwitchLookAndFeel::textInset));
            title.setJustificationType (juce::Justification::centredLeft);
        };
        // The switch area must hold the track as well as the words, hence textInset plus the
        // measured title. The scaled width applies when it is larger.
        placeTitledSwitch (loopOnReleaseToggle, loopOnReleaseLabel,
                           row2.removeFromRight (std::max ({ 148, rh (168), HeaderSwitchLookAndFeel::textInset + labelFitWidth (loopOnReleaseLabel) }))
                               .withHeight (32));
        row2.removeFromRight (8);
        layoutPlan.place (peakLabel, row2.removeFromLeft (std::max (48, rh (54))).withTrimmedTop (2));
        row2.removeFromLeft (8);
        layoutPlan.place (exportPeakSlider, row2.withHeight (32));
        body.removeFromTop (expertExportCardRowGap);
        auto row3 = body.removeFromTop (32);
        placeTitledSwitch (loopOnlyToggle, loopOnlyLabel,
                           row3.removeFromLeft (std::max ({ 100, rh (112), HeaderSwitchLookAndFeel::textInset + labelFitWidth (loopOnlyLabel) }))
                               .withHeight (32));
    }
    // c2: name.
    {
        auto body = titledRow (layoutPlan, c2, nameLabel);
        // The apply button takes 48 percent of the row: with 300 pixels it gets 144, and after the
        // 8 pixel gap the name field gets 148. The limit of width - 72 can turn negative in a tiny
        // card, which the max on the next line catches.
        const int applyW = clampLoFirst (std::max (96, body.getWidth() * 48 / 100), 96, body.getWidth() - 72);
        layoutPlan.place (applyNameButton, body.removeFromRight (std::max (0, applyW)).withHeight (32));
        body.removeFromRight (std::min (8, body.getWidth()));
        layoutPlan.place (nameEditor, body.withHeight (32));
    }
    layoutPlan.hideEmpty (loopDetectionPaneButton);
    layoutPlan.hideEmpty (livePlayTabButton);

    // Everything below rearranges the first two cards for design 1; the export and name card
    // placed above stays as it is.
    if (expertHeaderLayoutVersion != 1)
        return;

    // Design 1: cards 1 and 2 become one pane that shows Loop Detection or Live Play.
    auto pane = juce::Rectangle<int> (card1.getX(), card1.getY(), 2 * cardW + 1, card1.getHeight()).reduced (12, 12);
    auto tabs = pane.removeFromTop (28).withTrimmedLeft (8).withTrimmedRight (8);
    const int tabW = std::max (120, rh (138));
    auto pair = tabs.removeFromRight (std::min (2 * tabW + 8, tabs.getWidth()));
    layoutPlan.place (loopDetectionPaneButton, pair.removeFromLeft (tabW).withHeight (28));
    layoutPlan.place (livePlayTabButton, pair.removeFromLeft (tabW).withHeight (28));
    // The states follow livePlayPaneShown and are set without notification, so a layout pass
    // doesn't act like a click on the tab.
    loopDetectionPaneButton.setToggleState (! livePlayPaneShown, juce::dontSendNotification);
    livePlayTabButton.setToggleState (livePlayPaneShown, juce::dontSendNotification);
    updateExpertHeaderPaneButtons();
    pane.removeFromTop (6);
    auto body = pane.withTrimmedLeft (8).withTrimmedRight (8);

    // The card code above has already placed these controls, so both sets are hidden here and the
    // pane shown adds its own again. The round-robin switch isn't in the list: Live Play places it
    // anew and Loop Detection hides it separately.
    for (auto* c : std::initializer_list<juce::Component*> {
             &midiInLabel, &midiInCombo, &rescanMidiButton, &livePlayToggle, &liveModeLabel, &liveModeCombo, &fadeInToggle,
             &fadeOutToggle, &attackLabel, &attackSlider, &releaseLabel, &releaseSlider, &reverbLabel, &reverbOffButton,
             &reverbLowButton, &reverbMidButton, &reverbHighButton, &loopAlgorithmLabel, &fluxButton, &xrayButton, &helixButton,
             &captureModeLabel, &loopModeButton, &oneShotModeButton, &batchSnapshotsLabel, &batchSnapshotButton1,
             &batchSnapshotButton2, &batchSnapshotButton3, &batchSnapshotButton4, &batchSnapshotResetButton, &helixAmountLabel,
             &helixAssistSlider, &helixBlendLabel, &helixBlendButton1, &helixBlendButton2, &helixBlendButton3,
             &helixBlendButton4, &globalCrossfadeLabel, &globalCrossfadeSlider, &curveEqualButton, &curveSmoothButton,
             &curveLateButton, &curveLinearButton })
        layoutPlan.hideEmpty (*c);

    if (livePlayPaneShown)
    {
        // Three rows of 48 with gaps of 10 need 164 pixels. Inside a row, 2 pixels of inset, a
        // title of 12, a gap of 3 and a control of 24 use 41 of the 48.
        const auto r1 = body.removeFromTop (48);
        body.removeFromTop (10);
        const auto r2 = body.removeFromTop (48);
        body.removeFromTop (10);
        const auto r3 = body.removeFromTop (48);
        const int rescanW = std::max (74, rh (84));
        const int gapLeft = std::max (48, rh (56));
        const int valueGap = std::max (44, rh (52));
        const int minSliderW = std::max (84, rh (92));
        const int reverbLabelW = std::max (58, rh (66));
        const int reverbButtonMin = std::max (54, rh (58));

        auto m = r1.reduced (8, 2);
        layoutPlan.place (midiInLabel, m.removeFromTop (12).removeFromLeft (std::max (84, rh (96))));
        m.removeFromTop (3);
        auto row = m.removeFromTop (24);
        // comboW is also the width of the mode box in the second row, so the limit must leave room
        // there for two sliders and their value gaps, and it considers the reverb row too. With r2
        // at 620, valueGap 52, minSliderW 92 and gapLeft 56, the second row allows 620 - 312 - 56
        // = 252.
        const int comboMax = std::min (row.getWidth() - rescanW - 8,
                                       std::min (r2.getWidth() - 2 * (valueGap + minSliderW + 12) - gapLeft,
                                                 r3.getWidth() - 3 * reverbButtonMin - reverbLabelW - 32));
        // As on the Easy strip, the MIDI box shows "Screen keyboard (no hardware)" on one line where
        // the pane has the room.
        const int comboW = clampLoFirst (std::max ({ 136, rh (170), comboWidthForText (midiInCombo, noHardwareMidiItem, 24) }),
                                         96, std::max (96, comboMax));
        layoutPlan.place (midiInCombo, row.removeFromLeft (std::min (comboW, row.getWidth())).withHeight (24));
        row.removeFromLeft (8);
        layoutPlan.place (rescanMidiButton, row.removeFromLeft (rescanW).withHeight (24));

        auto l = r2.reduced (8, 2);
        auto labels = l.removeFromTop (12);
        l.removeFromTop (3);
        auto ctl = l.removeFromTop (24);
        const auto rr = ctl.removeFromRight (60).withHeight (24);
        ctl.removeFromRight (8);
        // Uses the MIDI box's width, so the two boxes line up one above the other.
        const auto mode = ctl.removeFromLeft (std::min (comboW, ctl.getWidth())).withHeight (24);
        ctl.removeFromLeft (8);
        const int sliderW = std::max (minSliderW, (ctl.getWidth() - 2 * valueGap - 8) / 2);
        ctl.removeFromLeft (valueGap);
        const auto attack = ctl.removeFromLeft (sliderW).withHeight (24);
        ctl.removeFromLeft (8);
        ctl.removeFromLeft (valueGap);
        const auto release = ctl.withHeight (24);
        // Between two controls lie 8 pixels plus valueGap, and the titles need the same step to
        // stay above their sliders.
        placeLiveControls (labels, mode, attack, release, rr, valueGap + 8);

        auto v = r3.reduced (8, 2);
        layoutPlan.place (reverbLabel, v.removeFromTop (12).removeFromLeft (reverbLabelW));
        v.removeFromTop (3);
        auto reverbRow = v.removeFromTop (24);
        const int q = reverbRow.getWidth() / 4;
        for (auto* b : { &reverbOffButton, &reverbLowButton, &reverbMidButton })
            layoutPlan.place (*b, reverbRow.removeFromLeft (q).withHeight (24));
        // The last button gets the rest of the row: 330 pixels give 82, 82, 82 and 84.
        layoutPlan.place (reverbHighButton, reverbRow.withHeight (24));
        return;
    }

    // Loop Detection pane.
    layoutPlan.hideEmpty (roundRobinToggle);
    auto top = body.removeFromTop (58);
    body.removeFromTop (12);
    // Here the algorithm buttons stand in the same line as the other groups, so 58 pixels are
    // enough: 18 for the titles, 4 trimmed at the bottom and 36 for controls 32 high.
    layoutExpertLoopCreatorRow (top, 4, sh, false);
    const auto rest = body.withTrimmedLeft (8).withTrimmedRight (8).withTrimmedBottom (4);
    const int half = std::max (180, (rest.getWidth() - 8) / 2);
    // The strip starts 22 pixels down so that the titles, placed 18 above it, lie 4 pixels below
    // the top of the area.
    juce::Rectangle<int> strip (rest.getX(), rest.getY() + 22, rest.getWidth(), 32);
    const auto left = strip.removeFromLeft (half);
    strip.removeFromLeft (8);
    const auto right = strip;
    const bool helix = loopCreatorAlgorithm == 2;
    layoutPlan.place (helix ? helixAmountLabel : globalCrossfadeLabel, left.getX(), left.getY() - 18, left.getWidth(), 14);
    // The cast gives both arms of the conditional the common type Component&, which place accepts.
    layoutPlan.place (helix ? static_cast<juce::Component&> (helixAssistSlider) : globalCrossfadeSlider, left.withHeight (24));
    // One label titles both button groups, so its text is set on each pass; otherwise the word for
    // the other algorithm would remain after a switch.
    helixBlendLabel.setText (helix ? "BLEND" : "CURVE", juce::dontSendNotification);
    layoutPlan.place (helixBlendLabel, right.getX(), right.getY() - 18, right.getWidth(), 14);
    const int w4 = std::max (40, right.getWidth() / 4);
    auto buttons = right.withHeight (32);
    if (helix)
        for (auto* b : { &helixBlendButton1, &helixBlendButton2, &helixBlendButton3, &helixBlendButton4 })
            layoutPlan.place (*b, buttons.removeFromLeft (w4));
    else
        for (auto* b : { &curveEqualButton, &curveSmoothButton, &curveLateButton, &curveLinearButton })
            layoutPlan.place (*b, buttons.removeFromLeft (w4));
}

//==================================================================================================
void MainComponent::layoutExpertHeaderTabs (juce::Rectangle<int> e, float s)
{
    const auto r = [s] (int n) { return scaled (n, s); };

    // Frame.
    const auto a = e.reduced (12);
    const int tabH = std::min (40, a.getHeight());
    layoutPlan.place (expertHeaderTabs, a.getX(), a.getY(), a.getWidth(), tabH);
    // The space under the tab bar loses 8 pixels as a gap and 10 at the top and bottom. With 130
    // pixels inside the frame, 90 remain under the bar and 62 after the trims, so the 54 pixel
    // band starts 4 pixels further down. A shorter header ends with an empty band instead of a
    // negative height.
    auto band = a.withTrimmedTop (tabH);
    band.removeFromTop (std::min (8, band.getHeight()));
    band.removeFromTop (std::min (10, band.getHeight()));
    band.removeFromBottom (std::min (10, band.getHeight()));
    const int y0 = band.getY() + std::max (0, (band.getHeight() - 54) / 2);
    const int labelY = y0 + 4, ctrlY = y0 + 22;
    const int xR = a.getX() + a.getWidth() - 10;
    const auto divider = [&] (int x) {
        if (a.getX() + 10 < x && x < a.getX() + a.getWidth() - 10)
            headerDividers.push_back ({ x, y0, y0 + 54 });
    };
    // The cursor for all three tabs: the left edge of what has been placed so far. A control first
    // subtracts its width and is then placed at x, and dividerStep moves the same variable.
    int x = xR;
    const auto dividerStep = [&] (int g) {
        x -= g;
        divider (x);
        x -= g;
    };

    // All controls are hidden first, then the selected tab places its own. The order matters,
    // because hiding afterwards would remove controls just placed.
    for (auto* c : std::initializer_list<juce::Component*> {
             &midiInLabel, &midiInCombo, &rescanMidiButton, &liveModeLabel, &liveModeCombo, &attackLabel, &attackSlider,
             &releaseLabel, &releaseSlider, &reverbLabel, &reverbOffButton, &reverbLowButton, &reverbMidButton, &reverbHighButton,
             &loopAlgorithmLabel, &fluxButton, &xrayButton, &helixButton, &captureModeLabel, &loopModeButton, &oneShotModeButton,
             &batchSnapshotsLabel, &batchSnapshotButton1, &batchSnapshotButton2, &batchSnapshotButton3, &batchSnapshotButton4,
             &batchSnapshotResetButton, &helixAmountLabel, &helixAssistSlider, &helixBlendLabel, &helixBlendButton1,
             &helixBlendButton2, &helixBlendButton3, &helixBlendButton4, &globalCrossfadeLabel, &globalCrossfadeSlider,
             &curveEqualButton, &curveSmoothButton, &curveLateButton, &curveLinearButton, &exportLabel, &exportTargetCombo,
             &exportFormatCombo, &exportTailCombo, &tailLabel, &peakLabel, &exportPeakSlider, &loopOnReleaseToggle,
             &releaseTailToggle, &loopOnlyToggle, &loopOnlyLabel, &loopOnReleaseLabel, &exportZipButton, &nameLabel,
             &nameEditor, &applyNameButton, &livePlayToggle, &fadeInToggle, &fadeOutToggle, &reverbCombo })
        layoutPlan.hideEmpty (*c);
    loopAlgorithmLabel.setJustificationType (juce::Justification::centredLeft);
    reverbLabel.setJustificationType (juce::Justification::centredLeft);
    layoutPlan.setBounds (loopDetectionPaneButton, {});
    layoutPlan.setBounds (livePlayTabButton, {});

    // A tab index outside the range falls back to the nearest tab: -1 becomes 0 and 5 becomes 2.
    const int t = std::max (0, std::min (2, expertHeaderTabIndex));
    // This switch isn't in the list above because the first tab places it; the other two tabs hide
    // it here.
    if (t != 0)
        layoutPlan.hideEmpty (roundRobinToggle);

    if (t == 0)
    {
        // The MIDI box keeps room for "Screen keyboard (no hardware)", what every machine without
        // MIDI hardware shows, where the row has it; a longer device name ends in an ellipsis.
        const int midiMin = clampLoFirst (r (178), 142, 218);
        const int midiWanted = std::max (midiMin, comboWidthForText (midiInCombo, noHardwareMidiItem));
        const int rescanW = clampLoFirst (r (72), 64, 84);
        const int modeW = clampLoFirst (r (140), 120, 176);
        const int envW = clampLoFirst (r (100), 88, 116);
        const int reverbW = clampLoFirst (r (50), 44, 56);

        // Listed in reverse because the cursor runs leftwards, so the row reads Off, Low, Mid,
        // High.
        for (auto* b : { &reverbHighButton, &reverbMidButton, &reverbLowButton, &reverbOffButton })
        {
            x -= reverbW;
            layoutPlan.place (*b, x, ctrlY, reverbW, 32);
        }
        // After the loop x is at the leftmost button, so the title spans all four. With x starting
        // at 1000 and buttons of 50, the title covers 800 to 1000, the divider is at 790 and the
        // next group ends at 780.
        layoutPlan.place (reverbLabel, x, labelY, 4 * reverbW, 14);
        dividerStep (10);
        x -= envW;
        placeLabelled (layoutPlan, &releaseLabel, releaseSlider, x, envW, labelY, ctrlY);
        dividerStep (10);
        x -= envW;
        placeLabelled (layoutPlan, &attackLabel, attackSlider, x, envW, labelY, ctrlY);
        dividerStep (10);
        x -= 48;
        placeRoundRobinToggle ({ x, ctrlY, 48, 32 });
        x -= 8;
        x -= modeW;
        placeLabelled (layoutPlan, &liveModeLabel, liveModeCombo, x, modeW, labelY, ctrlY);
        dividerStep (10);
        x -= rescanW;
        layoutPlan.place (rescanMidiButton, x, ctrlY, rescanW, 32);
        x -= 8;
        // Worked out last, when x shows how much room is left. With midiMin 178 and 230 wanted,
        // 205 free pixels give 205, 300 give 230, and 150 still give 178.
        const int midiW = std::max (midiMin, std::min (midiWanted, x - (a.getX() + 10)));
        x -= midiW;
        placeLabelled (layoutPlan, &midiInLabel, midiInCombo, x, midiW, labelY, ctrlY);
    }
    else if (t == 1)
    {
        const int algoW = clampLoFirst (r (82), 72, 94);
        const int blendW = clampLoFirst (r (44), 40, 52);
        const int curveW = clampLoFirst (r (78), 68, 92);
        const int tailW = clampLoFirst (r (116), 100, 132);
        // The common width of buttons, gap and slider for both algorithms, taken from the larger
        // one. For curve buttons of 78 and a slider of 212 it is 312 + 212 + 8 = 532. Blend
        // buttons of 44 then leave the assist slider 532 - 176 - 8 = 348, so groups further left
        // don't move when the algorithm changes.
        const int total = std::max (4 * curveW + clampLoFirst (r (212), 176, 248), 4 * blendW + clampLoFirst (r (176), 152, 208)) + 8;
        const int crossfadeW = std::max (120, total - 4 * curveW - 8);
        const int assistW = std::max (120, total - 4 * blendW - 8);

        // Helix: blend buttons under "BLEND" and the assist slider; otherwise the curve buttons
        // under "FADE CURVE" and the crossfade slider. Both rows end at the same x.
        const bool helix = loopCreatorAlgorithm == 2;
        const std::array<juce::TextButton*, 4> rightToLeft = helix
            ? std::array<juce::TextButton*, 4> { &helixBlendButton4, &helixBlendButton3, &helixBlendButton2, &helixBlendButton1 }
            : std::array<juce::TextButton*, 4> { &curveLinearButton, &curveLateButton, &curveSmoothButton, &curveEqualButton };
        const int buttonW = helix ? blendW : curveW;
        for (auto* b : rightToLeft)
        {
            x -= buttonW;
            layoutPlan.place (*b, x, ctrlY, buttonW, 32);
        }
        // The merged pane writes its own, shorter word into this same label, so the text has to be
        // set here on each pass.
        helixBlendLabel.setText (helix ? "BLEND" : "FADE CURVE", juce::dontSendNotification);
        layoutPlan.place (helixBlendLabel, x, labelY, 4 * buttonW, 14);
        helixBlendLabel.setJustificationType (juce::Justification::centredLeft);
        x -= 8;
        const int sliderW = helix ? assistW : crossfadeW;
        x -= sliderW;
        if (helix)
            placeLabelled (layoutPlan, &helixAmountLabel, helixAssistSlider, x, sliderW, labelY, ctrlY, false);
        else
            placeLabelled (layoutPlan, &globalCrossfadeLabel, globalCrossfadeSlider, x, sliderW, labelY, ctrlY);
        x -= tailW;
        layoutPlan.place (releaseTailToggle, x, ctrlY, tailW, 32);
        dividerStep (10);
        for (auto* b : { &helixButton, &xrayButton, &fluxButton })
        {
            x -= algoW;
            layoutPlan.place (*b, x, ctrlY, algoW, 32);
        }
        layoutPlan.place (loopAlgorithmLabel, x, labelY, 3 * algoW, 14);
        // With the autosampler shown, the Loop / One Shot group and its divider are left out. Its
        // controls stay hidden from the list above, and the snapshots move right into the free
        // space.
        if (! autosamplerShown)
        {
            dividerStep (10);
            const int oneShotW = clampLoFirst (r (72), 64, 80);
            const int loopW = clampLoFirst (r (50), 44, 56);
            x -= oneShotW;
            layoutPlan.place (oneShotModeButton, x, ctrlY, oneShotW, 32);
            x -= loopW;
            layoutPlan.place (loopModeButton, x, ctrlY, loopW, 32);
            layoutPlan.place (captureModeLabel, x, labelY, loopW + oneShotW, 14);
            captureModeLabel.setJustificationType (juce::Justification::centredLeft);
        }
        dividerStep (10);
        const int resetW = clampLoFirst (r (64), 52, 76);
        const int snapW = clampLoFirst (r (32), 28, 38);
        const int gap = std::max (3, r (4));
        // Remembers the group's right edge so that the title can span Reset and the four slots.
        // With 64 for Reset, 32 per slot and gaps of 4, that is 64 + 4 * 36 = 208 pixels.
        const int groupRight = x;
        x -= resetW;
        layoutPlan.place (batchSnapshotResetButton, x, ctrlY, resetW, 32);
        for (auto* b : { &batchSnapshotButton4, &batchSnapshotButton3, &batchSnapshotButton2, &batchSnapshotButton1 })
        {
            x -= gap + snapW;
            layoutPlan.place (*b, x, ctrlY, snapW, 32);
        }
        layoutPlan.place (batchSnapshotsLabel, x, labelY, groupRight - x, 14);
        batchSnapshotsLabel.setJustificationType (juce::Justification::centredLeft);
    }
    else
    {
        const int available = std::max (0, xR - a.getX() - 10);
        int g = 10;
        int lorW = clampLoFirst (r (172), 156, 220);
        int loopOnlyW = clampLoFirst (r (114), 102, 132);
        int nameW = clampLoFirst (juce::roundToInt (0.68f * (float) clampLoFirst (r (240), 170, 280)), 100, 220);
        int formatW = clampLoFirst (r (170), 140, 200);
        int tailW = clampLoFirst (r (168), 140, 200);
        const int targetWhole = comboWidthShowingEveryItem (exportTargetCombo);
        int targetW = std::max (clampLoFirst (r (108), 96, 124), targetWhole);
        int zipW = clampLoFirst (r (108), 96, 124);
        int applyW = clampLoFirst (r (92), 80, 104);
        const int lorFit = labelFitWidth (loopOnReleaseLabel);
        const int loopOnlyFit = labelFitWidth (loopOnlyLabel);
        // 146 is the fixed share of the row at the starting gap: 14 * 10 for both sides of seven
        // dividers plus 6 before the apply button. total() counts the same parts with the current
        // g.
        int peakW = clampLoFirst (available - (lorW + loopOnlyW + nameW + formatW + tailW + targetW + zipW + applyW) - 146, 96, 300);

        const auto total = [&] {
            return 14 * g + 6 + lorW + loopOnlyW + nameW + formatW + tailW + targetW + zipW + applyW + peakW;
        };
        /** One entry of the shrink table: its value, floor and step for the pass. */
        struct Shrink
        {
            // Points at one of the local widths above, so a step is seen by the next call of
            // total(), which reads them by reference.
            int* value;
            // A step stops here even if it would go further: 120 with floor 118 and step 4 becomes
            // 118, not 116.
            int floor;
            int step;
        };
        // The order is the priority: an entry gives way only after those before it have reached
        // their floors. The gap comes first because one pixel of it frees 14, so going from 10 to
        // 4 yields 84. The peak slider appears twice, first down to 96 in steps of 4, then to 78
        // in steps of 2.
        const Shrink firstPass[] = { { &g, 4, 1 },           { &lorW, lorFit, 2 },   { &loopOnlyW, loopOnlyFit, 2 },
                                     { &nameW, 72, 4 },      { &formatW, 118, 4 },   { &tailW, 118, 4 },
                                     { &targetW, targetWhole, 4 }, { &zipW, 88, 4 }, { &applyW, 72, 2 },
                                     { &peakW, 96, 4 },      { &peakW, 78, 2 } };
        // Runs if the row is still too wide and lowers most floors further, one pixel at a time.
        // Both switch titles and the target box keep their measured floors, so their texts aren't
        // cut to gain room.
        const Shrink secondPass[] = { { &g, 2, 1 },          { &lorW, lorFit, 1 },   { &loopOnlyW, loopOnlyFit, 1 },
                                      { &nameW, 56, 1 },     { &formatW, 100, 1 },   { &tailW, 100, 1 },
                                      { &targetW, targetWhole, 1 }, { &zipW, 80, 1 }, { &applyW, 64, 1 },
                                      { &peakW, 78, 1 } };
        // Each round shrinks the first entry still above its floor, then measures the row again. A
        // pass ends when the row fits, when no entry can shrink, or after the given number of
        // rounds.
        const auto runPass = [&] (const Shrink* table, int count, int rounds) {
            for (int round = 0; round < rounds && total() > available; ++round)
            {
                bool shrunk = false;
                for (int i = 0; i < count && ! shrunk; ++i)
                {
                    auto& entry = table[i];
                    if (*entry.value > entry.floor)
                    {
                        *entry.value = std::max (entry.floor, *entry.value - entry.step);
                        shrunk = true;
                    }
                }
                if (! shrunk)
                    break;
            }
        };
        // The counts 11 and 10 must match the tables: a larger number would read past the array, a
        // smaller one would ignore the last entries.
        runPass (firstPass, 11, 160);
        runPass (secondPass, 10, 400);
        // A step can free more than was needed. If 3 pixels were missing and the gap shrank by
        // one, 14 are freed and the slider gets the other 11 back, up to its limit of 300.
        if (available > 0 && total() < available)
            peakW = std::min (300, peakW + (available - total()));

        x -= zipW;
        layoutPlan.place (exportZipButton, x, ctrlY, zipW, 32);
        dividerStep (g);
        x -= lorW;
        placeLabelled (layoutPlan, &loopOnReleaseLabel, loopOnReleaseToggle, x, lorW, labelY, ctrlY);
        dividerStep (g);
        x -= loopOnlyW;
        placeLabelled (layoutPlan, &loopOnlyLabel, loopOnlyToggle, x, loopOnlyW, labelY, ctrlY);
        dividerStep (g);
        x -= peakW;
        placeLabelled (layoutPlan, &peakLabel, exportPeakSlider, x, peakW, labelY, ctrlY);
        dividerStep (g);
        x -= tailW;
        placeLabelled (layoutPlan, &tailLabel, exportTailCombo, x, tailW, labelY, ctrlY);
        dividerStep (g);
        x -= formatW;
        layoutPlan.place (exportFormatCombo, x, ctrlY, formatW, 32);
        dividerStep (g);
        x -= targetW;
        placeLabelled (layoutPlan, &exportLabel, exportTargetCombo, x, targetW, labelY, ctrlY);
        dividerStep (g);
        x -= applyW;
        layoutPlan.place (applyNameButton, x, ctrlY, applyW, 32);
        // This gap is the 6 that total() adds; changing one without the other would shift the name
        // field from its intended left edge.
        x -= 6;
        x -= nameW;
        placeLabelled (layoutPlan, &nameLabel, nameEditor, x, nameW, labelY, ctrlY);
    }

    updateLoopOneShotButtons();
}
