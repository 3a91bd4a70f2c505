#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one-time question whether crash reports may be sent. Every way of leaving it records an
    answer: "Yes, send reports" stores 1; "No thanks", the close button, Escape and a close
    request of the system store 0. */
class SentryConsentDialog : public juce::DialogWindow
{
public:
    class Content : public juce::Component
    {
    public:
        Content();
        void resized() override;

        juce::Label heading, body;
        juce::TextButton acceptButton { "Yes, send reports" };
        juce::TextButton declineButton { "No thanks" };
        juce::Label note;

        /** Set by the dialog: ends the modal state with the given result. */
        std::function<void (int)> onAnswer;
    };

    SentryConsentDialog();
    ~SentryConsentDialog() override;

    void closeButtonPressed() override;
    bool escapeKeyPressed() override;
    void userTriedToCloseWindow() override;

    /** Posts the dialog when the question was never answered; the posted function checks again. */
    static void showAsyncOnce();

    /** Builds and shows the dialog modally at once (what the posted function does). */
    static SentryConsentDialog* showNow();

    /** The question is posted or on screen: whatever else wants the user's attention at start-up
        (the first-run tour) waits for its answer. */
    static bool isQuestionPending();

    /** Deletes a dialog still open at shutdown without recording an answer. */
    static void closeIfOpen();

private:
    void answer (int consent);
};
