#include "app/CorvantaApplication.h"

#include "base/CommandLine.h"
#include "base/CrashReporting.h"
#include "base/LegacyCleanup.h"
#include "base/MainMenuCommand.h"
#include "app/MainWindow.h"
#include "base/ProgramSignals.h"
#include "base/SaveFailureNotices.h"
#include "base/SentryConsentDialog.h"
#include "base/Settings.h"
#include "base/TemporaryFiles.h"
#include "base/WindowSizing.h"
#include "base/WorkerModes.h"
#include "mainwindow/MainComponent.h"
#include "playback/PlaybackEngine.h"
#include "session/LastFolderFiles.h"

#include <cstdio>

namespace
{
/** Temporaries that an earlier run left when it was killed or crashed mid-write: in the data
    folder, the system's temporary folder and the folders the user saves in. */
void removeStaleTemporariesAtStart()
{
    const auto data = getUserDataFolder();
    juce::Array<juce::File> saveFolders { documentsFolder() };
    for (const char* pathFile : { exportPathFileName, sessionBrowserPathFileName, profileBrowserPathFileName })
        saveFolders.add (loadRememberedFolder (data.getChildFile (pathFile), {}));
    corvanta::removeStaleTemporaries (corvanta::temporaryFolders (data, saveFolders), { data, data.getChildFile ("sentry-db") });
}

/** The last settings are written before the program ends; when that fails and the user has not
    been told yet, they are told before it does. */
void quitAfterLastSave()
{
    saveSettingsIfNeeded();
    const auto notices = corvanta::takeSaveFailureNotices();
    if (notices.isEmpty())
    {
        juce::JUCEApplicationBase::quit();
        return;
    }
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (corvanta::saveFailureNoticeTitle)
                                      .withMessage (notices.joinIntoString ("\n\n"))
                                      .withButton ("Quit"),
                                  [] (int) { juce::JUCEApplicationBase::quit(); });
}
} // namespace

CorvantaApplication::CorvantaApplication() = default;

CorvantaApplication::~CorvantaApplication()
{
    mainWindow.reset();
}

void CorvantaApplication::initialise (const juce::String&)
{
    using namespace corvanta;

    // Before anything is written: a file-size limit then fails the write instead of the process.
    makeFileSizeLimitFailWrites();
    cleanUpLegacyDesktopFiles();

    // One token per argv entry: JUCE's joined command line would split paths holding a tab, a
    // line feed or a double quote.
    const auto tokens = argumentTokens (getCommandLineParameterArray());
    const auto mode = chooseStartMode (tokens);

    // A logout or Ctrl+C ends the windowed program as Quit does, without a question: the main
    // window's teardown stops the job, joins the workers and unloads the plugins (clearing the
    // crash sentinel), and shutdown writes the settings. The worker modes keep the system's
    // default, so that they end with the program that started them.
    installProgramSignalHandling (mode == StartMode::windowed ? std::function<void()> ([] { juce::JUCEApplicationBase::quit(); })
                                                              : std::function<void()>());
    // A window stuck inside a plugin (one that never returns from its preparation) never takes
    // that quit: the process then ends by the signal a few seconds later, leaving the plugin's
    // crash sentinel for the next start, as a crash would. A slow shutdown gets longer.
    if (mode == StartMode::windowed)
        endProcessWhenQuitStalls (3000, 10000);

    switch (mode)
    {
        case StartMode::pluginScan:
        {
            // Worker modes report through their files and exit codes; the job runs on a worker
            // while the message loop creates plugin instances for it.
            endWithParentProcess();
            workerThread = startWorkerJob ([plugin = argumentAfter (tokens, "--scan-plugin"),
                                            output = argumentAfter (tokens, "--scan-output"),
                                            preflight = hasSwitch (tokens, "--load-preflight"),
                                            probe = hasSwitch (tokens, "--runtime-probe")] {
                return runPluginScanWorker (plugin, output, preflight, probe);
            });
            return;
        }

        case StartMode::runtimeHost:
            // Ended by SIGTERM as the helper program is, never inside its device's JACK calls.
            holdTerminationInSections();
            endWithParentProcess();
            workerThread = startWorkerJob ([plugin = argumentAfter (tokens, "--runtime-host-plugin"),
                                            state = argumentAfter (tokens, "--runtime-host-state")] {
                return runRuntimeHostWorker (plugin, state);
            });
            return;

        case StartMode::stressPlaybackEngine:
        {
            const int result = runPlaybackEngineStressTest();
            std::fprintf (stderr, "Corvanta --stress-playback-engine: exit %d\n", result);
            std::fflush (stderr);
            setApplicationReturnValue (result);
            quit();
            return;
        }

        case StartMode::windowed:
            break;
    }

    // High-resolution displays: work in logical pixels of scale 1 until the user's UI scale is
    // applied.
    if (const auto scale = globalScaleCorrection (juce::Desktop::getInstance().getDisplays().displays))
        juce::Desktop::getInstance().setGlobalScaleFactor (*scale);

    removeStaleTemporariesAtStart();
    initCrashReporting();

    mainWindow.reset();
    auto* editor = new MainComponent();
    editor->quitApplication = [] { quitAfterLastSave(); };
    mainWindow = std::make_unique<MainWindow> (editor);
    mainWindow->setMenuBar (this);

    if (! wasCrashReportConsentAsked())
        SentryConsentDialog::showAsyncOnce(); // posts; the dialog appears once the message loop runs

    if (hasSwitch (tokens, "--stress-editor-undo"))
    {
        mainWindow->setVisible (false);
        if (auto* content = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        {
            const int result = content->runEditorUndoRedoStressTest();
            setApplicationReturnValue (result);
            std::fprintf (stderr, "Corvanta --stress-editor-undo: %s (exit %d)\n", result == 0 ? "OK" : "FAIL", result);
            std::fflush (stderr);
        }
        quit();
    }
}

void CorvantaApplication::shutdown()
{
    // A worker mode's job has posted its exit code, or a quit from outside ends it mid-way.
    if (workerThread != nullptr && workerThread->joinable())
        workerThread->detach();
    SentryConsentDialog::closeIfOpen();
    if (mainWindow != nullptr)
        mainWindow->setMenuBar (nullptr);
    mainWindow.reset();
    closeCrashReporting();
    // Write pending settings now, while JUCE still runs, instead of in a static destructor.
    saveSettingsIfNeeded();
    closeSettingsFile();
}

void CorvantaApplication::systemRequestedQuit()
{
    // Work that no save or export has kept is not thrown away without a question.
    if (auto* content = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr)
    {
        content->quitAfterAsking();
        return;
    }
    quit();
}

juce::StringArray CorvantaApplication::getMenuBarNames()
{
    return { "File", "Profile", "Settings", "Help" };
}

juce::PopupMenu CorvantaApplication::getMenuForIndex (int menuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    switch (menuIndex)
    {
        case 0:
            menu.addItem (NewSession, "New Session");
            menu.addSeparator();
            menu.addItem (OpenSession, "Open Session...");
            menu.addItem (SaveSession, "Save Session");
            menu.addItem (SaveSessionAs, "Save Session As...");
            menu.addSeparator();
            menu.addItem (NewUpload, "New Upload...");
            menu.addItem (NewAutosample, "New Autosample");
            menu.addSeparator();
            menu.addItem (ExportZip, "Export ZIP...");
            menu.addSeparator();
            menu.addItem (Quit, "Quit");
            break;
        case 1:
            menu.addItem (LoadProfile, "Load Profile...");
            menu.addItem (SaveProfile, "Save Profile...");
            menu.addItem (ManageProfiles, "Manage Profiles...");
            break;
        case 2:
            menu.addItem (Preferences, "Preferences...");
            break;
        case 3:
            menu.addItem (About, "About Corvanta");
            menu.addItem (CheckForUpdates, "Check for updates...");
            menu.addItem (PluginLoadTest, "Plugin load test...");
            menu.addSeparator();
            menu.addItem (ContactSupport, "Contact & Support");
            break;
        default:
            break;
    }
    return menu;
}

void CorvantaApplication::menuItemSelected (int menuItemID, int)
{
    if (menuItemID == Quit)
    {
        systemRequestedQuit();
        return;
    }

    auto* content = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;
    if (content == nullptr || menuItemID < 1001 || menuItemID > 1018)
        return;

    content->handleMenuCommand (menuItemID);
}
