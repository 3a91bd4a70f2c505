#include "app/SmallLookAndFeels.h"

ExpertStripSectionLabelLookAndFeel& expertStripSectionLabelLookAndFeel()
{
    static ExpertStripSectionLabelLookAndFeel lf;
    return lf;
}

ExportFilenameLabelLookAndFeel& exportFilenameLabelLookAndFeel()
{
    static ExportFilenameLabelLookAndFeel lf;
    return lf;
}

CardSizedTextButtonLf& cardSizedTextButtonLf (int index)
{
    static CardSizedTextButtonLf lfs[] { CardSizedTextButtonLf (12.0f), CardSizedTextButtonLf (10.0f),
                                         CardSizedTextButtonLf (11.0f), CardSizedTextButtonLf (11.0f) };
    return lfs[juce::jlimit (0, 3, index)];
}

CardHelixOrangeCtaLf& cardHelixOrangeCtaLf()
{
    static CardHelixOrangeCtaLf lf (12.0f);
    return lf;
}

CardSliderLookAndFeel& cardSliderLookAndFeel()
{
    static CardSliderLookAndFeel lf;
    return lf;
}

const juce::Identifier& corvantaSecondaryGreyVisual()
{
    static const juce::Identifier id ("corvantaSecondaryGreyVisual");
    return id;
}
