/*
 * Puts the root-note check's title and text into a JUCE warning box, without testing any batch
 * itself.
 */
#include "model/RootNoteCheckDialog.h"

#include "model/RootNoteCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

void showCheckRootNotesDialog()
{
    // The two null arguments are the associated component and the callback, in that order.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                            checkRootNotesTitle(),
                                            checkRootNotesMessage(),
                                            "OK",
                                            nullptr,
                                            nullptr);
}
