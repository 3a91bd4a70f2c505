// Texts the window shows must fit where it puts them: measured with the font they are drawn in
// against their bounds, at the smallest window (1200 x 760) and the common one (1400 x 900).

#include "base/CorvantaLookAndFeel.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/HeaderLookAndFeels.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/PreferencesWindow.h"
#include "base/TwoLineText.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "plugins/PluginChooserLists.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace corvanta::test;

juce::String withoutSpaces (const juce::String& s) { return s.removeCharacters (" \t\r\n"); }

/** The characters laid out, in order. */
juce::String glyphText (juce::GlyphArrangement& glyphs)
{
    juce::String text;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        text += juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    return text;
}

/** The characters the label's look-and-feel lays out, spaces left out; an ellipsis shows as "...". */
juce::String drawnText (juce::Label& label)
{
    auto* lnf = dynamic_cast<CorvantaLookAndFeel*> (&label.getLookAndFeel());
    if (lnf == nullptr)
        return "<not drawn by the program's look-and-feel>";
    auto glyphs = lnf->labelGlyphs (label);
    return withoutSpaces (glyphText (glyphs));
}

struct TextFit : ContentWindowTest<MainComponent>
{
    void SetUp() override
    {
        showContent();
    }

    /** Two looped notes named `name` C3 and C4 in the editor, its header open with the status line. */
    void editTwoNotes (const juce::String& name)
    {
        std::vector<SampleModel> list;
        for (int i = 0; i < 2; ++i)
            list.push_back (loopedSineSample (name + " C" + juce::String (i + 3), 48 + 12 * i, 48000, 48000.0, 6000, 30000));
        mc->applyLoadedSession (std::move (list), juce::var());
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->importJobRunning && mc->cards.size() == 2; }));
        if (mc->headerCollapsed)
            mc->toggleHeaderCollapsed(); // the chevron opens the header
    }

    /** The Autosampler opened over two notes in the editor. */
    AutosamplerComponent& openAutosampler()
    {
        editTwoNotes ("Strings Warm Legato");
        mc->openAutosampler();
        EXPECT_TRUE (pumpUntilTrue ([&] { return mc->autosamplerShown.load() && mc->autosampler->isShowing(); }));
        return *mc->autosampler;
    }

    /** Runs `check` on the Autosampler in Easy and Expert, with the plugin and the hardware source,
        in the smallest window and the common one; `at` names the layout ("easy-plugin-1200x760"). */
    void forEachAutosamplerLayout (AutosamplerComponent& a, const std::function<void (bool easy, bool hardware, const juce::String& at)>& check)
    {
        for (const bool easy : { true, false })
            for (const bool hardware : { false, true })
                for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
                {
                    a.setEasyWorkflowMode (easy);
                    (hardware ? a.hardwareSourceButton : a.pluginSourceButton).triggerClick();
                    window.setSize (size.x, size.y);
                    mc->resized();
                    pumpMessages (30);
                    const auto at = juce::String (easy ? "easy-" : "expert-") + (hardware ? "hardware-" : "plugin-") + juce::String (size.x)
                                    + "x" + juce::String (size.y);
                    ASSERT_EQ (a.hardwareSource, hardware) << at;
                    check (easy, hardware, at);
                }
    }
};
} // namespace

TEST_F (TextFit, StartScreenTaglineAndDropTextShowWhole)
{
    for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
    {
        window.setSize (size.x, size.y);
        mc->resized();
        pumpMessages (30);
        const auto at = juce::String (size.x) + "x" + juce::String (size.y);
        for (auto* label : { &mc->startSubtitleLabel, &mc->startDropHintLabel })
        {
            ASSERT_TRUE (label->isShowing()) << at;
            EXPECT_EQ (drawnText (*label), withoutSpaces (label->getText().toUpperCase()))
                << at << ": the text is cut short in " << label->getBounds().toString();
        }
        writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f), "start-screen-text-" + at);
    }
}

TEST_F (TextFit, OneLineLabelsStayOneLineAndEndInAnEllipsisWhenTooLong)
{
    juce::Label label;
    CorvantaLookAndFeel lnf;
    label.setLookAndFeel (&lnf);
    label.setText ("Loop detection algorithm", juce::dontSendNotification);
    label.setBounds (0, 0, 400, 18);
    EXPECT_EQ (drawnText (label), "LOOPDETECTIONALGORITHM");
    label.setBounds (0, 0, 60, 18);
    const auto cut = drawnText (label);
    EXPECT_TRUE (cut.endsWith ("...") || cut.endsWithChar (0x2026)) << cut;
    float top = 1.0e9f, bottom = -1.0e9f;
    auto glyphs = lnf.labelGlyphs (label);
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        top = std::min (top, glyphs.getGlyph (i).getBaselineY());
        bottom = std::max (bottom, glyphs.getGlyph (i).getBaselineY());
    }
    EXPECT_EQ (top, bottom) << "one line";
    label.setLookAndFeel (nullptr);
}

namespace
{
/** Width the label needs for its whole text on one line, its border included. */
int neededWidth (const juce::Label& label)
{
    return (int) std::ceil (label.getFont().getStringWidthFloat (label.getText())) + label.getBorderSize().getLeftAndRight();
}

juce::Label* comboText (juce::ComboBox& combo)
{
    for (auto* child : combo.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}
} // namespace

TEST_F (TextFit, CardInfoLineShowsWholeInTheEasyEditor)
{
    std::vector<SampleModel> list;
    for (int i = 0; i < 3; ++i)
        list.push_back (loopedSineSample ("Strings Long Sustain C" + juce::String (i + 2), 36 + 12 * i, 96000, 48000.0, 12000, 48000));
    mc->applyLoadedSession (std::move (list), juce::var());
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->importJobRunning; })); // cards are built a few per turn
    ASSERT_FALSE (mc->expertMode);
    ASSERT_EQ (mc->cards.size(), 3u);

    for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
    {
        window.setSize (size.x, size.y);
        mc->resized();
        pumpMessages (30);
        const auto at = juce::String (size.x) + "x" + juce::String (size.y);

        auto& card = *mc->cards[0];
        ASSERT_TRUE (card.infoLabel.getText().startsWith ("Loopstart 12000 samples/0.3 sec  |  Loopend 48000")) << card.infoLabel.getText();
        ASSERT_TRUE (card.infoLabel.isShowing()) << at;
        EXPECT_LE (neededWidth (card.infoLabel), card.infoLabel.getWidth()) << at << ": " << card.infoLabel.getText();
        for (auto* other : card.getChildren())
            if (other != &card.infoLabel && other->isVisible() && ! other->getBounds().isEmpty())
                EXPECT_FALSE (other->getBounds().intersects (card.infoLabel.getBounds()))
                    << at << ": the info line lies under " << other->getName() << " " << other->getBounds().toString();

        // A loop dragged to longer figures keeps the line whole (its text changes without a resize).
        card.sample().loopEnd = 95999;
        card.waveform.onLoopPointsDragged();
        EXPECT_LE (neededWidth (card.infoLabel), card.infoLabel.getWidth()) << at << ": " << card.infoLabel.getText();
        card.sample().loopEnd = 48000;
        card.waveform.onLoopPointsDragged();

        // The MIDI input box on the collapsed header's single row.
        mc->headerCollapsed = true;
        mc->resized();
        pumpMessages (30);
        ASSERT_TRUE (mc->midiInCombo.isShowing()) << at;
        auto* shown = comboText (mc->midiInCombo);
        ASSERT_NE (shown, nullptr);
        ASSERT_TRUE (shown->getText().isNotEmpty());
        EXPECT_LE (neededWidth (*shown), shown->getWidth()) << at << ": \"" << shown->getText() << "\" in " << shown->getWidth();
        writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f), "easy-editor-text-" + at);
    }
}

TEST_F (TextFit, MidiInputBoxShowsEveryInputWholeOnTheEasyStripAndTheExpertLivePlayTab)
{
    std::vector<SampleModel> list;
    for (int i = 0; i < 2; ++i)
        list.push_back (loopedSineSample ("Pad C" + juce::String (i + 3), 48 + 12 * i, 48000, 48000.0, 6000, 30000));
    mc->applyLoadedSession (std::move (list), juce::var());
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->importJobRunning; })); // cards are built a few per turn
    ASSERT_FALSE (mc->expertMode);
    if (mc->headerCollapsed)
        mc->toggleHeaderCollapsed(); // the chevron opens the strip
    // The box lists this machine's inputs; without any it offers the screen keyboard.
    mc->refreshMidiInputList();

    // The Easy strip's neighbours, then the Expert Live Play tab's row: nothing of a row overlaps.
    const std::vector<juce::Component*> easyStrip { &mc->midiInCombo, &mc->rescanMidiButton, &mc->nameEditor, &mc->applyNameButton,
                                                    &mc->exportTargetCombo, &mc->exportFormatCombo, &mc->exportPeakSlider,
                                                    &mc->loopOnReleaseToggle, &mc->exportZipButton };
    const std::vector<juce::Component*> livePlayRow { &mc->midiInCombo, &mc->rescanMidiButton, &mc->liveModeCombo, &mc->attackSlider,
                                                      &mc->releaseSlider, &mc->reverbOffButton, &mc->reverbHighButton };
    for (const bool expert : { false, true })
    {
        if (expert)
        {
            mc->switchToExpertMode();
            mc->setExpertHeaderLayoutVersion (2);
            mc->expertHeaderTabs.setCurrentTabIndex (0); // the Live Play tab, as a click picks it
            ASSERT_TRUE (pumpUntilTrue ([&] { return mc->expertHeaderTabIndex == 0; }));
        }
        for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
        {
            window.setSize (size.x, size.y);
            mc->resized();
            pumpMessages (30);
            const auto sizeText = juce::String (size.x) + "x" + juce::String (size.y);
            const auto at = juce::String (expert ? "Expert Live Play tab " : "Easy strip ") + sizeText;
            ASSERT_TRUE (mc->midiInCombo.isShowing()) << at;
            auto* shown = comboText (mc->midiInCombo);
            ASSERT_NE (shown, nullptr);
            ASSERT_TRUE (shown->getText().isNotEmpty());
            EXPECT_LE (neededWidth (*shown), shown->getWidth()) << at << ": \"" << shown->getText() << "\" in " << shown->getWidth();
            // The text a machine without MIDI hardware shows fits too, whatever this machine has.
            EXPECT_LE ((int) std::ceil (shown->getFont().getStringWidthFloat ("Screen keyboard (no hardware)"))
                           + shown->getBorderSize().getLeftAndRight(),
                       shown->getWidth())
                << at;

            if (! expert)
            {
                // What gave way still works: the name field and the peak slider keep usable widths.
                EXPECT_GE (mc->nameEditor.getWidth(), 72) << at;
                EXPECT_GE (mc->exportPeakSlider.getWidth(), 112) << at;
            }
            const auto& row = expert ? livePlayRow : easyStrip;
            for (size_t i = 0; i < row.size(); ++i)
            {
                EXPECT_GE (row[i]->getX(), 0) << at;
                for (size_t j = i + 1; j < row.size(); ++j)
                    EXPECT_FALSE (row[i]->getBounds().intersects (row[j]->getBounds()))
                        << at << ": " << row[i]->getBounds().toString() << " and " << row[j]->getBounds().toString();
            }
            writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f), juce::String (expert ? "expert-live-play-midi-box-" : "easy-strip-midi-box-") + sizeText);
        }
    }
}

TEST_F (TextFit, HelixStatisticsNeverCoverTheLoopMarkers)
{
    struct Case { const char* name; int64_t start, end; };
    const Case cases[] = { { "loop to near the end", 12000, 95000 },
                           { "short loop at the end", 88000, 95500 },
                           { "loop over almost everything", 200, 95900 },
                           { "short loop at the start", 3000, 9000 } };
    for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
    {
        for (const auto& c : cases)
        {
            auto s = loopedSineSample ("Helix Pad C3", 48, 96000, 48000.0, c.start, c.end);
            s.helixMode = true;
            s.helixAssistPercent = 60;
            s.crossfadeSamples = 0;
            mc->applyLoadedSession ({ s }, juce::var());
            window.setSize (size.x, size.y);
            mc->resized();
            const auto at = juce::String (size.x) + "x" + juce::String (size.y) + " " + c.name;
            // The card is built over later passes of the loop, a first paint of the resized window
            // among them: its column is shown once no build step waits.
            ASSERT_TRUE (pumpUntilTrue ([&] { return mc->cards.size() == 1u && ! mc->cardBuildSteps.isStepPending(); })) << at;
            auto& wave = mc->cards[0]->waveform;
            const auto text = wave.getHelixStatsText();
            ASSERT_TRUE (text.startsWith ("Helix 60%  maxDiff=")) << at << ": " << text;
            const auto bounds = wave.getHelixStatsBounds();
            EXPECT_GE (bounds.getWidth(), WaveformComponent::helixStatsFont().getStringWidthFloat (text)) << at;
            EXPECT_TRUE (wave.getWaveformArea().toFloat().contains (bounds)) << at << ": " << bounds.toString();
            const float top = (float) wave.getWaveformArea().getY();
            for (const auto marker : { wave.sampleToX ((double) c.start), wave.sampleToX ((double) c.end) })
                EXPECT_FALSE (bounds.intersects (juce::Rectangle<float> (marker - 7.0f, top, 14.0f, 14.0f)))
                    << at << ": the text " << bounds.toString() << " covers the marker at " << marker;
            settledSnapshot (*mc); // the card's pictures and its Helix line land before the picture
            writeSnapshotImage (wave.createComponentSnapshot (wave.getLocalBounds(), true, 1.0f),
                                "helix-stats-" + juce::String (size.x) + "-" + juce::String (c.start) + "-" + juce::String (c.end));
        }
    }
}

TEST_F (TextFit, StatusLineTakesASecondLineThenATooltipButNeverLosesItsText)
{
    CorvantaLookAndFeel lnf;
    StatusLine line;
    line.setLookAndFeel (&lnf);
    line.setBounds (0, 0, 420, 22);
    struct Case
    {
        const char* name;
        juce::String text;
        int lines;
        bool whole;
    };
    const Case cases[] = {
        { "short", "Session saved: Pads.corvanta", 1, true },
        { "a path in mixed case", "Session saved: /home/Anna/Samples/Strings Warm/Legato Ensemble (Close Mics) Take 2.corvanta", 2, true },
        { "a word longer than the line", "Loaded /home/anna/" + juce::String::repeatedString ("VeryLongFolderName", 6) + ".corvanta", 2, false },
        { "three lines of text", juce::String::repeatedString ("Export done: 48 files in /home/Anna/Mixed Case Library  |  ", 3), 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        line.setText (c.text, juce::dontSendNotification);
        auto glyphs = line.glyphs();
        std::set<float> baselines;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            baselines.insert (glyphs.getGlyph (i).getBaselineY());
        EXPECT_EQ ((int) baselines.size(), c.lines);
        EXPECT_EQ (line.showsWholeText(), c.whole);
        EXPECT_TRUE (line.getLocalBounds().toFloat().contains (glyphs.getBoundingBox (0, -1, true)));
        EXPECT_EQ (glyphs.getGlyph (0).getCharacter(), c.text[0]) << "the text starts where it starts";
        // Whatever does not show on one line is in the tooltip, whole and as spelled.
        EXPECT_EQ (line.getTooltip(), c.lines == 1 ? juce::String() : c.text);
    }
    line.setLookAndFeel (nullptr);
}

TEST_F (TextFit, StatusLineShowsALongPathWholeAsItIsSpelled)
{
    // A user's library: deep, named in mixed case. On Linux "Strings" and "STRINGS" are two folders.
    const auto library = temp.file ("Samples/Anna Muller/Orchestral Library (Close Mics)/Strings Warm Legato/Exports For Tonverk");
    ASSERT_TRUE (library.createDirectory());
    const auto blocked = temp.file ("Samples/Anna Muller/Not A Folder.txt");
    ASSERT_TRUE (blocked.replaceWithText ("a file where the export's folder would be"));
    editTwoNotes ("Strings Warm Legato");
    ASSERT_FALSE (HasFatalFailure());

    struct Case
    {
        const char* name;
        juce::File zip;
        const char* starts;
    };
    const Case cases[] = {
        { "export done", library.getChildFile ("Strings Warm Legato Ensemble.zip"), "Export done: " },
        { "export failed", blocked.getChildFile ("Strings Warm Legato Ensemble.zip"), "Export failed: " },
    };
    for (const bool expert : { false, true })
    {
        if (expert)
            mc->switchToExpertMode();
        for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
        {
            window.setSize (size.x, size.y);
            mc->resized();
            pumpMessages (30);
            for (const auto& c : cases)
            {
                const auto at = juce::String (expert ? "Expert " : "Easy ") + juce::String (size.x) + "x" + juce::String (size.y) + " " + c.name;
                SCOPED_TRACE (at);
                ASSERT_TRUE (exportZipAndWait (*mc, c.zip));
                ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->isBusy(); }));
                auto& line = mc->headerHintLabel;
                const auto text = line.getText();
                ASSERT_TRUE (text.startsWith (c.starts)) << text;
                ASSERT_TRUE (text.contains (c.zip.getFullPathName())) << text;
                ASSERT_TRUE (line.isShowing());
                // A failure never shows beside the success toast of the export before it.
                EXPECT_EQ (mc->exportResultToast.isVisible(), c.zip != blocked.getChildFile ("Strings Warm Legato Ensemble.zip"));

                auto arranged = line.glyphs();
                const auto drawn = glyphText (arranged);
                EXPECT_TRUE (withoutSpaces (drawn).contains (withoutSpaces (c.zip.getFullPathName())))
                    << "the path is not shown as it is spelled: " << drawn;
                EXPECT_TRUE (line.showsWholeText()) << "cut: " << drawn;
                EXPECT_TRUE (line.getLocalBounds().toFloat().contains (arranged.getBoundingBox (0, -1, true)))
                    << arranged.getBoundingBox (0, -1, true).toString() << " in " << line.getLocalBounds().toString();
                // Taking two lines, the line offers the whole text as its tooltip too.
                EXPECT_TRUE (line.getTooltip().isEmpty() || line.getTooltip() == text);
                for (auto* other : mc->getChildren())
                    if (other != &line && other->isVisible() && ! other->getBounds().isEmpty() && other->getBounds().intersects (line.getBounds()))
                        ADD_FAILURE() << "the status line lies under " << other->getName() << " " << other->getBounds().toString();

                writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f),
                                    "status-line-" + at.replaceCharacter (' ', '-'));
            }
        }
    }
}

TEST_F (TextFit, HeaderCombosShowEveryItemWhole)
{
    editTwoNotes ("Pad");
    ASSERT_FALSE (HasFatalFailure());

    struct Screen
    {
        const char* name;
        std::function<void()> show;
    };
    const Screen screens[] = {
        { "Easy strip", [&] { mc->switchToEasyMode(); } },
        { "Expert Export tab", [&] {
              mc->switchToExpertMode();
              mc->setExpertHeaderLayoutVersion (2);
              mc->expertHeaderTabs.setCurrentTabIndex (2);
          } },
        { "Expert Live Play tab", [&] {
              mc->switchToExpertMode();
              mc->setExpertHeaderLayoutVersion (2);
              mc->expertHeaderTabs.setCurrentTabIndex (0);
          } },
        { "Expert cards", [&] {
              mc->switchToExpertMode();
              mc->setExpertHeaderLayoutVersion (1);
          } },
    };
    for (const auto& screen : screens)
        for (const auto size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900) })
        {
            screen.show();
            window.setSize (size.x, size.y);
            mc->resized();
            pumpMessages (30);
            const auto at = juce::String (screen.name) + " " + juce::String (size.x) + "x" + juce::String (size.y);
            for (auto* combo : { &mc->exportTargetCombo, &mc->exportFormatCombo, &mc->exportTailCombo, &mc->liveModeCombo, &mc->reverbCombo })
            {
                if (! combo->isShowing() || combo->getWidth() <= 0)
                    continue;
                const int kept = combo->getSelectedId();
                for (int i = 0; i < combo->getNumItems(); ++i)
                {
                    // Chosen as the user chooses it; the box keeps its place and size.
                    const auto before = combo->getBounds();
                    combo->setSelectedItemIndex (i, juce::sendNotificationSync);
                    mc->resized();
                    EXPECT_EQ (combo->getBounds(), before) << at;
                    auto* shown = comboText (*combo);
                    ASSERT_NE (shown, nullptr);
                    auto glyphs = corvanta::comboTextGlyphs (*shown);
                    EXPECT_TRUE (corvanta::showsWholeText (glyphs, shown->getText()))
                        << at << ": \"" << shown->getText() << "\" in " << shown->getWidth();
                    EXPECT_TRUE (shown->getLocalBounds().toFloat().contains (glyphs.getBoundingBox (0, -1, true)))
                        << at << ": \"" << shown->getText() << "\" " << glyphs.getBoundingBox (0, -1, true).toString();
                    if (combo == &mc->exportTargetCombo && combo->getSelectedId() == 8)
                        writeSnapshotImage (mc->createComponentSnapshot (combo->getBounds().expanded (320, 30).getIntersection (mc->getLocalBounds()), true, 1.0f),
                                            "export-target-tonverk-plus-" + at.replaceCharacter (' ', '-'));
                }
                combo->setSelectedId (kept, juce::sendNotificationSync);
            }
            // Nothing of the header's body (under its top row, over the status line) lies over another control.
            std::vector<juce::Component*> shownControls;
            for (auto* c : mc->getChildren())
                if (c->isVisible() && ! c->getBounds().isEmpty() && c->getY() >= 44 && c->getBounds().getY() < mc->headerHintLabel.getY()
                    && dynamic_cast<juce::Label*> (c) == nullptr && c != &mc->expertHeaderTabs)
                    shownControls.push_back (c);
            for (size_t i = 0; i < shownControls.size(); ++i)
                for (size_t j = i + 1; j < shownControls.size(); ++j)
                    EXPECT_FALSE (shownControls[i]->getBounds().intersects (shownControls[j]->getBounds()))
                        << at << ": " << shownControls[i]->getName() << " " << shownControls[i]->getBounds().toString() << " and "
                        << shownControls[j]->getName() << " " << shownControls[j]->getBounds().toString();
        }
}

namespace
{
/** The program's own renderer, keeping every glyph it is asked to draw and whether the glyph's
    outline lay wholly inside the clip it was drawn under (a glyph outside it is cut on screen). */
struct GlyphRecorder : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    struct Drawn
    {
        int glyph;
        juce::Font font;
        bool insideClip;
        float baseline;
    };
    std::vector<Drawn> drawn;

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        const auto font = getFont();
        juce::Path outline;
        font.getTypefacePtr()->getOutlineForGlyph (glyph, outline);
        const auto box = outline.getBoundsTransformed (
            juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight()).followedBy (t));
        drawn.push_back ({ glyph, font, box.isEmpty() || getClipBounds().toFloat().expanded (0.5f).contains (box), t.getTranslationY() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }
};

/** "" when painting `c` draws every character of `text` (spaces aside) in order, as spelled, and
    nothing of it outside what shows; else what is wrong. `lines` is set to the number of lines
    drawn. */
juce::String drawnWholeProblem (juce::Component& c, const juce::String& text, int* lines = nullptr)
{
    juce::Image image (juce::Image::ARGB, std::max (1, c.getWidth()), std::max (1, c.getHeight()), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        c.paintEntireComponent (g, false);
    }
    if (recorder.drawn.empty())
        return "nothing drawn of \"" + text + "\"";
    juce::Array<int> expected;
    juce::Array<float> offsets;
    recorder.drawn.front().font.getGlyphPositions (withoutSpaces (text), expected, offsets);
    if (lines != nullptr)
    {
        std::set<float> baselines;
        for (const auto& d : recorder.drawn)
            baselines.insert (d.baseline);
        *lines = (int) baselines.size();
    }
    juce::Array<int> got;
    for (const auto& d : recorder.drawn)
    {
        got.add (d.glyph);
        if (! d.insideClip)
            return "\"" + text + "\" is drawn past the edge of what shows";
    }
    if (got != expected)
        return "\"" + text + "\" is drawn as " + juce::String (got.size()) + " glyphs, not its " + juce::String (expected.size());
    return {};
}

/** "" when all of `c` shows inside each component it is placed in, up to `top`; else where it is cut. */
juce::String placedWithinProblem (juce::Component& c, juce::Component& top)
{
    for (auto* parent = c.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        // Inside a scrolling view the user scrolls a part into sight: it has to lie within what
        // the view scrolls over, and the view within its own parents.
        if (auto* view = dynamic_cast<juce::Viewport*> (parent->getParentComponent());
            view != nullptr && parent != &top && view->getViewedComponent() != nullptr && view->getViewedComponent()->getParentComponent() == parent)
            return view == &top ? juce::String() : placedWithinProblem (*view, top);
        const auto area = parent->getLocalArea (&c, c.getLocalBounds());
        if (! parent->getLocalBounds().contains (area))
            return area.toString() + " reaches past " + parent->getName() + " " + parent->getLocalBounds().toString();
        if (parent == &top)
            break;
    }
    return {};
}

/** Every combo box showing under `root`. */
std::vector<juce::ComboBox*> showingCombos (juce::Component& root)
{
    std::vector<juce::ComboBox*> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->isShowing() && ! box->getBounds().isEmpty())
                found.push_back (box);
            walk (*child);
        }
    };
    walk (root);
    return found;
}

/** Chooses each item of each combo box showing under `root` as the program chooses it (without
    notification, so no device opens) and checks each is drawn whole and the box lies inside what
    shows; the choice is put back after. Returns the number of items walked. */
int expectEveryComboItemWhole (juce::Component& root, const juce::String& at)
{
    int walked = 0;
    for (auto* box : showingCombos (root))
    {
        const auto where = at + " " + box->getName() + " " + box->getBounds().toString();
        EXPECT_EQ (placedWithinProblem (*box, root), juce::String()) << where;
        const int kept = box->getSelectedId();
        for (int i = 0; i < box->getNumItems(); ++i)
        {
            box->setSelectedItemIndex (i, juce::dontSendNotification);
            EXPECT_EQ (drawnWholeProblem (*box, box->getItemText (i)), juce::String()) << where;
            ++walked;
        }
        box->setSelectedId (kept, juce::dontSendNotification);
    }
    return walked;
}
} // namespace

TEST_F (TextFit, EveryComboOfTheAutosamplerAndTheEditorsPanelsShowsEachItemWhole)
{
    auto& a = openAutosampler();
    ASSERT_FALSE (HasFatalFailure());

    forEachAutosamplerLayout (a, [&] (bool easy, bool hardware, const juce::String& at) {
        // Device names as a studio's interfaces have them: long, with the driver in
        // brackets (the lists are filled again on each switch to the hardware source).
        if (hardware && a.midiOutCombo.indexOfItemId (901) < 0)
        {
            a.midiOutCombo.addItem ("Roland INTEGRA-7 MIDI 1 (USB MIDI Interface)", 901);
            a.audioInputCombo.addItem ("Focusrite Scarlett 18i20 USB Multichannel In 3+4 [ALSA]", 901);
        }
        // A plugin with a long name that once crashed, as the chooser words it; in Expert
        // the second layer's chooser too, beside the "Layer 1" label that narrows the first.
        if (! hardware)
        {
            // On as a loaded first layer lets the user turn it on (no plugin loads here).
            if (a.secondLayerToggle.getToggleState() == easy)
            {
                a.secondLayerToggle.setToggleState (! easy, juce::dontSendNotification);
                a.secondLayerToggle.onClick();
            }
            juce::PluginDescription plugin;
            plugin.name = "Orchestral Strings Ensemble Legato Professional";
            plugin.pluginFormatName = "VST3";
            for (auto* chooser : { &a.pluginChooser, &a.layer2Chooser })
                if (chooser->indexOfItemId (901) < 0)
                    chooser->addItem (pluginChooserItemText (plugin, "unstable", {}), 901);
            pumpMessages (5);
        }
        EXPECT_GT (expectEveryComboItemWhole (a, "autosampler " + at), 0) << at;
        if (! hardware)
            EXPECT_EQ (a.layer2Chooser.isShowing(), ! easy) << at;
        for (auto* box : { &a.midiOutCombo, &a.audioInputCombo, &a.pluginChooser, &a.layer2Chooser })
            box->setSelectedId (901, juce::dontSendNotification);
        writeSnapshotImage (a.createComponentSnapshot (a.getLocalBounds(), true, 1.0f), "combos-autosampler-" + at);
        for (auto* box : { &a.pluginChooser, &a.layer2Chooser })
            box->setSelectedId (0, juce::dontSendNotification);
    });

    // The Round Robin popup's rows, a window of their own.
    a.setEasyWorkflowMode (false);
    a.roundRobinToggle.setToggleState (true, juce::sendNotificationSync);
    a.showRoundRobinPopup();
    ASSERT_NE (a.roundRobinPopup, nullptr);
    pumpMessages (30);
    EXPECT_GT (expectEveryComboItemWhole (a.roundRobinPopupContent, "round robin popup"), 0);
    a.roundRobinPopup.reset();

    // The editor's screen keyboard panel, opened from a card.
    mc->closeAutosampler();
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->autosamplerShown.load() && mc->cards.size() == 2; }));
    mc->showEditorScreenKeyboardForCard (*mc->cards[0], std::nullopt, editorKeyboardNoPlayHint);
    auto* box = mc->screenKeyboardCallOut.getComponent();
    ASSERT_NE (box, nullptr);
    pumpMessages (30);
    EXPECT_GT (expectEveryComboItemWhole (*box, "screen keyboard panel"), 0);
    writeSnapshotImage (box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f), "combos-screen-keyboard-panel");
    mc->closeEditorScreenKeyboard();

    // Preferences: a window of its own at its first size and its smallest.
    mc->showPreferencesDialog();
    ASSERT_NE (mc->preferencesWindow, nullptr);
    auto& prefs = *mc->preferencesWindow;
    for (const auto size : { juce::Point<int> (560, 600), juce::Point<int> (420, 400) })
    {
        prefs.getContentComponent()->setSize (size.x, size.y);
        auto* tabs = dynamic_cast<juce::TabbedComponent*> (prefs.getContentComponent()->getChildComponent (0));
        ASSERT_NE (tabs, nullptr);
        for (int t = 0; t < tabs->getNumTabs(); ++t)
        {
            tabs->setCurrentTabIndex (t);
            pumpMessages (10);
            expectEveryComboItemWhole (*prefs.getContentComponent(), "preferences " + tabs->getTabNames()[t] + " " + juce::String (size.x) + "x" + juce::String (size.y));
        }
    }
}

TEST_F (TextFit, AutosamplerStatusLineShowsItsLongestMessagesWholeOnTwoLinesWithATooltip)
{
    auto& a = openAutosampler();
    ASSERT_FALSE (HasFatalFailure());
    auto& line = a.statusLabel;

    // The screen's longest messages as it words them, with the names a user's plugins and
    // devices have.
    const juce::StringArray messages {
        "Cleared previous mapping (Filter Cutoff Frequency Envelope Amount). Click Learn and move a knob on Layer 2.",
        "Using input: Focusrite Scarlett 18i20 USB Multichannel In 3+4 [ALSA] (2 ch). Live monitor goes to your editor output.",
        "Second layer: layer 1 must use the normal in-process VST3/AU path (not CLAP, isolated host, or AVAudioEngine).",
        "Skipped scan for this plugin - it stays in the list; use Hide Plugins if you want it removed from the list.",
        "Scan timeout - Orchestral Strings Ensemble Legato Professional.vst3 still listed; try Load or rescan.",
    };
    forEachAutosamplerLayout (a, [&] (bool easy, bool, const juce::String& at) {
        ASSERT_TRUE (line.isShowing()) << at;
        EXPECT_EQ (placedWithinProblem (line, a), juce::String()) << at;

        // The job summary as the screen writes it when a release tail is chosen, at its longest
        // with velocity layers in Expert ("... | Short T..." was seen cut).
        if (! easy)
            a.velocityLayersToggle.setToggleState (true, juce::sendNotificationSync);
        a.trueZeroButton.triggerClick();
        a.shortTailButton.triggerClick();
        pumpMessages (5);
        juce::StringArray texts (messages);
        texts.insert (0, line.getText());
        ASSERT_TRUE (texts[0].contains ("Short Tail")) << texts[0];
        for (const auto& text : texts)
        {
            line.setText (text, juce::dontSendNotification);
            int lines = 0;
            EXPECT_EQ (drawnWholeProblem (line, text, &lines), juce::String()) << at;
            EXPECT_LE (lines, 2) << at;
            // Whatever does not show on one line is in the tooltip, whole.
            EXPECT_EQ (line.getTooltip(), lines > 1 ? text : juce::String()) << at << ": " << text;
        }
        a.velocityLayersToggle.setToggleState (false, juce::sendNotificationSync);
        line.setText (messages[0], juce::dontSendNotification);
        const auto shot = line.getBounds().expanded (8, 40).getIntersection (a.getLocalBounds());
        writeSnapshotImage (a.createComponentSnapshot (shot, true, 1.0f), "autosampler-status-line-" + at);
    });
}
