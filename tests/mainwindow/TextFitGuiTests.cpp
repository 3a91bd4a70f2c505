// Texts the window shows must fit where it puts them: measured with the font they are drawn in
// against their bounds, at the smallest window (1200 x 760) and the common one (1400 x 900).

#include "app/CorvantaLookAndFeel.h"
#include "app/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace corvanta::test;

juce::String withoutSpaces (const juce::String& s) { return s.removeCharacters (" \t\r\n"); }

/** The characters the label's look-and-feel lays out, spaces left out; an ellipsis shows as "...". */
juce::String drawnText (juce::Label& label)
{
    auto* lnf = dynamic_cast<CorvantaLookAndFeel*> (&label.getLookAndFeel());
    if (lnf == nullptr)
        return "<not drawn by the program's look-and-feel>";
    auto glyphs = lnf->labelGlyphs (label);
    juce::String text;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        text += juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    return withoutSpaces (text);
}

struct TextFit : ::testing::Test
{
    TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    juce::DocumentWindow window { "fit", juce::Colours::black, 0 };
    std::unique_ptr<MainComponent> mc = std::make_unique<MainComponent>();

    void SetUp() override
    {
        window.setContentNonOwned (mc.get(), false);
        window.setVisible (true);
    }
    void TearDown() override
    {
        cancelAllModals();
        window.clearContentComponent();
        mc.reset();
        pumpMessages (20);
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
