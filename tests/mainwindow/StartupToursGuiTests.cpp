// The first minutes of the program: the consent question before any tour, the start screen's tour
// by itself only on the first run, and no start-screen tour over an editor a session just filled.

#include "base/CrashReporting.h"
#include "base/SentryConsentDialog.h"
#include "mainwindow/MainWindowStartup.h"
#include "mainwindow/TourTestSupport.h"

namespace
{
struct StartupTours : Tours
{
    void autoToursOn()
    {
        settings().removeValue ("firstRunGuidedToursNeverAutoShow");
        settings().saveIfNeeded();
        tours().initialisePendingFlags();
    }

    /** The program quits and starts again with the same settings. */
    void relaunch()
    {
        window.reset();
        pump (20);
        window = std::make_unique<TourWindow>();
        pump (50);
    }
};
} // namespace

TEST_F (StartupTours, TheConsentQuestionComesFirstThenTheTour)
{
    autoToursOn();
    ASSERT_FALSE (wasCrashReportConsentAsked());
    SentryConsentDialog::showAsyncOnce(); // as the program's start posts it
    auto& t = tours();
    t.maybeAutoStartEasyOnboarding();
    pump (50);
    EXPECT_FALSE (t.isTourOnScreen (OnboardingTour::Landing)) << "no tour while the question is posted or open";
    EXPECT_TRUE (t.landingOnboardingPending);

    // The question is up and modal; the tour keeps waiting.
    SentryConsentDialog* dialog = nullptr;
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* d = dynamic_cast<SentryConsentDialog*> (juce::TopLevelWindow::getTopLevelWindow (i)); d != nullptr && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    }));
    pump (400);
    EXPECT_FALSE (t.isTourOnScreen (OnboardingTour::Landing));

    auto* content = dynamic_cast<SentryConsentDialog::Content*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);
    content->declineButton.triggerClick();
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return t.isTourOnScreen (OnboardingTour::Landing); }))
        << "the tour follows the answer";
    EXPECT_FALSE (SentryConsentDialog::isQuestionPending());
}

TEST_F (StartupTours, TheStartScreenTourStartsByItselfOnlyOnTheFirstRun)
{
    autoToursOn();
    tours().maybeAutoStartEasyOnboarding();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));
    overlay().skipButton.onClick(); // skipped, "Don't show again" left unticked
    pump();

    relaunch();
    tours().maybeAutoStartEasyOnboarding();
    pump (300);
    EXPECT_FALSE (tours().onboardingOverlay != nullptr && tours().onboardingOverlay->isVisible())
        << "the second start opens on the start screen without a tour";

    // Asked for with "?", it comes.
    mc().showTourForCurrentScreen();
    EXPECT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));
}

TEST_F (StartupTours, ResetLandingOnboardingBringsTheStartScreenTourBackOnTheNextStart)
{
    // Shown once and ended with "Don't start the next tours automatically" ticked; the program
    // then starts with --reset-landing-onboarding (the switches run before the window reads its
    // tour settings) and the start screen's tour comes by itself again.
    autoToursOn();
    tours().maybeAutoStartEasyOnboarding();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));
    overlay().dontShowAgainToggle.setToggleState (true, juce::dontSendNotification);
    overlay().skipButton.onClick();
    pump();

    window.reset();
    pump (20);
    corvanta::applyOnboardingResetSwitches (settings(), { "Corvanta", "--reset-landing-onboarding" });
    window = std::make_unique<TourWindow>();
    pump (50);
    tours().maybeAutoStartEasyOnboarding();
    EXPECT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));
}

TEST_F (StartupTours, OpeningASessionEndsTheStartScreenTour)
{
    loadEditor (2, 2, false);
    const auto file = temp.file ("two.corvanta");
    corvanta::test::saveSessionAndWait (mc(), file);
    ASSERT_TRUE (file.exists()) << mc().headerHintLabel.getText();
    mc().startNewSession();
    mc().resized();
    pump();

    autoToursOn();
    tours().maybeAutoStartEasyOnboarding();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));

    ASSERT_EQ (corvanta::test::loadSessionAndWait (mc(), file), "");
    pump (300);
    EXPECT_FALSE (overlay().isVisible()) << "no start-screen tour over the editor";
    EXPECT_EQ (tours().currentOnboardingTour, OnboardingTour::None);
    tours().maybeAutoStartEasyOnboarding();
    EXPECT_FALSE (overlay().isVisible());
}
