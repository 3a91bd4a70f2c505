/*
 * Builds the alert through the look-and-feel, shows it modally without blocking, and passes the
 * pressed button's result on once the box is hidden.
 */
#include "base/QuestionBox.h"

namespace corvanta
{
void showQuestionBox (const juce::MessageBoxOptions& options, std::function<void (int)> answered)
{
    auto* owner = options.getAssociatedComponent();
    auto& lf = owner != nullptr ? owner->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    auto* box = lf.createAlertWindow (options.getTitle(), options.getMessage(), options.getButtonText (0), options.getButtonText (1),
                                      options.getButtonText (2), options.getIconType(), options.getNumButtons(), owner);
    if (box == nullptr)
        return;
    box->setBroughtToFrontOnMouseClick (false);
    // Held weakly: if the box is gone when the callback runs, hiding is skipped and the answer
    // still goes out.
    const juce::Component::SafePointer<juce::Component> shown (box);
    // The closing true leaves deleting the box to JUCE after dismissal.
    box->enterModalState (true,
                          juce::ModalCallbackFunction::create ([shown, answered = std::move (answered)] (int result) {
                              if (auto* b = shown.getComponent())
                                  b->setVisible (false);
                              if (answered)
                                  answered (result);
                          }),
                          true);
}
} // namespace corvanta
