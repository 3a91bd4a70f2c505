/*
 * Gives the small card and label looks one shared home, built at the first request and deleted
 * when JUCE shuts down. The accessor functions return references into that one object, so
 * components must let go of them before shutdown.
 */
#include "app/SmallLookAndFeels.h"

namespace
{
struct SharedLookAndFeels : juce::DeletedAtShutdown
{
    // Clearing the pointer keeps get() from handing out the deleted object.
    ~SharedLookAndFeels() override { instance = nullptr; }

    static SharedLookAndFeels& get()
    {
        if (instance == nullptr)
            instance = new SharedLookAndFeels();
        return *instance;
    }

    ExpertStripSectionLabelLookAndFeel expertStripSectionLabel;
    ExportFilenameLabelLookAndFeel exportFilenameLabel;
    CardSizedTextButtonLf cardSizedTextButtons[4] { CardSizedTextButtonLf (12.0f), CardSizedTextButtonLf (10.0f),
                                                    CardSizedTextButtonLf (11.0f), CardSizedTextButtonLf (11.0f) };
    CardHelixOrangeCtaLf cardHelixOrangeCta { 12.0f };
    CardSliderLookAndFeel cardSlider;

    static inline SharedLookAndFeels* instance = nullptr;
};
} // namespace

// Insets the text by one pixel on each side and ends it with an ellipsis when it doesn't fit.
void ExpertStripSectionLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (label.getFont());
    g.drawText (label.getText(), label.getLocalBounds().reduced (1, 0), label.getJustificationType(), true);
}

ExpertStripSectionLabelLookAndFeel& expertStripSectionLabelLookAndFeel() { return SharedLookAndFeels::get().expertStripSectionLabel; }
ExportFilenameLabelLookAndFeel& exportFilenameLabelLookAndFeel() { return SharedLookAndFeels::get().exportFilenameLabel; }
// An index out of range is limited instead of refused: -1 gives entry 0 and 7 gives entry 3.
CardSizedTextButtonLf& cardSizedTextButtonLf (int index) { return SharedLookAndFeels::get().cardSizedTextButtons[juce::jlimit (0, 3, index)]; }
CardHelixOrangeCtaLf& cardHelixOrangeCtaLf() { return SharedLookAndFeels::get().cardHelixOrangeCta; }
CardSliderLookAndFeel& cardSliderLookAndFeel() { return SharedLookAndFeels::get().cardSlider; }

const juce::Identifier& corvantaSecondaryGreyVisual()
{
    static const juce::Identifier id ("corvantaSecondaryGreyVisual");
    return id;
}
