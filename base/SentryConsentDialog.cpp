/*
 * Asks the user once whether crash reports may be sent and stores the reply. showAsyncOnce posts a
 * message that calls showNow, which creates the dialog and makes it modal. The buttons reach
 * answer through Content's onAnswer, while the close button, Escape and a system close request
 * call it directly with 0. answer stores the consent and ends the modal state, after which the
 * modal callback deletes the window. The posted flag and the weak pointer to the open dialog
 * together tell others whether the question is still pending.
 */
#include "base/SentryConsentDialog.h"

#include "base/CrashReporting.h"
#include "base/WindowSizing.h"

namespace
{
// Turns null by itself when the dialog is deleted, whichever path deletes it, so nothing has to
// reset it.
juce::Component::SafePointer<SentryConsentDialog> openDialog;
bool posted = false; // showAsyncOnce's function has not run yet

const juce::String bodyText =
    "Corvanta can send anonymous crash reports and error diagnostics to help us find and fix bugs faster.\n\n"
    "  -  All data is anonymous: no personal information, file names, or audio is ever collected.\n"
    "  -  Reports include the Corvanta version, your operating system, and a technical snapshot of the program at the moment of a crash.\n"
    "  -  This helps us improve the product for everyone.\n\n"
    "You can change this choice anytime in Settings -> Preferences -> Privacy.";

// A build without a crash-report service must not promise a report that never leaves: it says
// what happens to the choice instead (kept, and honoured only by a build that can send).
const juce::String bodyTextWithoutService =
    "This copy of Corvanta has no crash-report service built in: it never sends a report, whatever you choose here.\n\n"
    "Your choice is kept. A build of Corvanta that has a crash-report service sends anonymous crash reports only "
    "when you said yes:\n"
    "  -  no personal information, file names, or audio;\n"
    "  -  the Corvanta version, your operating system, and a technical snapshot of the program at the moment of a crash.\n\n"
    "You can change this choice anytime in Settings -> Preferences -> Privacy.";

void setUpLabel (juce::Label& label, const juce::String& text, const juce::Font& font, juce::uint32 colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
    label.setJustificationType (juce::Justification::topLeft);
}
} // namespace

SentryConsentDialog::Content::Content()
{
    setUpLabel (heading, "Help improve Corvanta?", juce::Font (19.0f, juce::Font::bold), 0xfff0f0f2);
    // An empty endpoint means no report can leave, so both the text and the accept button's
    // wording change; the button still answers 1.
    const bool canSend = corvanta::crashReportEndpoint().isNotEmpty();
    setUpLabel (body, canSend ? bodyText : bodyTextWithoutService, juce::Font (13.5f, juce::Font::plain), 0xffd0d0d6);
    if (! canSend)
        acceptButton.setButtonText ("Yes, allow reports");
    // A scale of 1 keeps the label from squeezing the glyphs to fit the text.
    body.setMinimumHorizontalScale (1.0f);
    setUpLabel (note, "Tip: you can also turn this off later from the menu bar (Settings -> Preferences -> Privacy).",
                juce::Font (11.5f, juce::Font::italic), 0xff8b8d95);

    acceptButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2f7adf));
    acceptButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    acceptButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    // Without an onAnswer a press does nothing, so Content does not depend on a dialog around it.
    acceptButton.onClick = [this] { if (onAnswer) onAnswer (1); };
    declineButton.onClick = [this] { if (onAnswer) onAnswer (0); };

    for (auto* c : std::initializer_list<juce::Component*> { &heading, &body, &acceptButton, &declineButton, &note })
        addAndMakeVisible (c);
    setSize (540, 320);
}

void SentryConsentDialog::Content::resized()
{
    // Of 540 x 320, the margins leave 500 x 280. Heading and gap take 34 from the top, buttons,
    // note and their gaps 80 from the bottom, so the body gets the remaining 166 pixels of height.
    auto r = getLocalBounds().reduced (20);
    heading.setBounds (r.removeFromTop (28));
    r.removeFromTop (6);
    auto buttons = r.removeFromBottom (38);
    r.removeFromBottom (8);
    note.setBounds (r.removeFromBottom (24));
    r.removeFromBottom (10);
    body.setBounds (r);

    // With 500 pixels of width each button gets (500 - 12) / 2 = 244, and 244 + 12 + 244 fills the
    // row.
    const int w = (buttons.getWidth() - 12) / 2;
    declineButton.setBounds (buttons.removeFromLeft (w));
    buttons.removeFromLeft (12);
    acceptButton.setBounds (buttons.removeFromLeft (w));
}

SentryConsentDialog::SentryConsentDialog()
    : juce::DialogWindow ("Privacy", juce::Colour (0xff1b1b1f), true, true)
{
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    setUsingNativeTitleBar (true);
    setResizable (false, false);

    auto* content = new Content();
    // Capturing this is sound because the dialog owns the content, which therefore cannot outlive
    // it.
    content->onAnswer = [this] (int consent) { answer (consent); };
    // The true makes the window take its size from the content, so Content must have set its own
    // size by now.
    setContentOwned (content, true);

    // 270 and 160 are half of Content's 540 x 320 and must change with it. An area of 1920 x 1080
    // at the origin puts the corner at 690, 380.
    if (const auto area = corvanta::primaryDisplayUserArea())
        setTopLeftPosition (area->getX() + area->getWidth() / 2 - 270, area->getY() + area->getHeight() / 2 - 160);
    else
        centreWithSize (getWidth(), getHeight());
}

SentryConsentDialog::~SentryConsentDialog() = default;

void SentryConsentDialog::answer (int consent)
{
    // Guard against a second answer while the first one is still being handled.
    if (! isCurrentlyModal())
        return;
    setCrashReportConsent (consent);
    if (consent == 1 && isCrashReportingRunning())
        captureCrashReportMessage ("It works!");
    // JUCE runs the modal callback later from the message loop, not inside this call, so the
    // dialog is not deleted while its own button's click is still on the stack.
    exitModalState (consent);
}

void SentryConsentDialog::closeButtonPressed() { answer (0); }

bool SentryConsentDialog::escapeKeyPressed()
{
    answer (0);
    // True reports the key as handled.
    return true;
}

void SentryConsentDialog::userTriedToCloseWindow() { answer (0); }

SentryConsentDialog* SentryConsentDialog::showNow()
{
    // Owned by nobody until the modal callback deletes it, which is why enterModalState is told
    // below not to delete it as well.
    auto* dialog = new SentryConsentDialog();
    openDialog = dialog;
    dialog->setVisible (true);
    dialog->toFront (true);
    // A safe pointer: the dialog may already be gone (closeIfOpen) when the callback runs.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<SentryConsentDialog> (dialog)] (int) {
                                 if (auto* d = safe.getComponent())
                                 {
                                     d->setVisible (false);
                                     d->removeFromDesktop();
                                     delete d;
                                 }
                             }),
                             false);
    return dialog;
}

void SentryConsentDialog::closeIfOpen()
{
    // Bypasses answer, so no consent is stored; with no dialog open this deletes a null pointer,
    // which does nothing.
    delete openDialog.getComponent();
}

void SentryConsentDialog::showAsyncOnce()
{
    if (wasCrashReportConsentAsked())
        return;
    posted = true;
    juce::MessageManager::callAsync ([] {
        // Cleared in the same message that opens the dialog, so other code on the message thread
        // sees no gap between the two states that isQuestionPending joins.
        posted = false;
        if (! wasCrashReportConsentAsked())
            showNow();
    });
}

bool SentryConsentDialog::isQuestionPending()
{
    // Stays true after an answer until the modal callback has deleted the dialog.
    return posted || openDialog != nullptr;
}
