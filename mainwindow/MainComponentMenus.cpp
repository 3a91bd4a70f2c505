// Menu commands and the application shell's dialogs: Preferences, Check for updates, About, the
// profiles folder, the support box and the plugin load test.

#include "mainwindow/MainComponent.h"

#include "base/MainMenuCommand.h"
#include "base/Settings.h"
#include "mainwindow/HelpTools.h"
#include "mainwindow/MainWindowResources.h"
#include "mainwindow/PreferencesWindow.h"

void MainComponent::handleMenuCommand (int commandId)
{
    switch (commandId)
    {
        case ManageProfiles: revealProfilesFolder(); break;
        case Preferences: showPreferencesDialog(); break;
        case About: showAboutBox(); break;
        case ContactSupport: corvanta_contact_ui::showSupportContactChooserAsync (this); break;
        case PluginLoadTest: showPluginLoadDiagnoseFromHelpMenu(); break;
        case CheckForUpdates: showCheckForUpdatesDialog(); break;
        case NewSession:
            askBeforeReplacingWork ("New Session?", "A new session starts empty.", {}, {}, [] (MainComponent& mc) {
                mc.startNewSession();
                mc.currentSessionFile = juce::File();
                mc.headerHintLabel.setText ("New session created.", juce::dontSendNotification);
            });
            break;
        case OpenSession:
            askBeforeReplacingWork ("Open Session?", "The opened session replaces the loaded samples.", {}, {},
                                    [] (MainComponent& mc) { mc.openSessionFromDialog(); });
            break;
        case SaveSession: saveSession (false); break;
        case SaveSessionAs: saveSession (true); break;
        case NewUpload: openFiles(); break;
        case NewAutosample: openAutosamplerFromMenu(); break;
        case ExportZip: exportAllWav(); break;
        case LoadProfile: loadProfileFromDialog(); break;
        case SaveProfile: saveProfileFromDialog(); break;
        default: break; // Quit is the application's; unknown ids do nothing
    }
}

void MainComponent::revealProfilesFolder()
{
    const auto folder = getUserDataFolder().getChildFile ("profiles");
    if (! folder.isDirectory())
        folder.createDirectory();
    folder.revealToUser();
}

void MainComponent::showAboutBox()
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "About Corvanta",
                                            "Corvanta\nVersion " + programVersionString(), "OK", this);
}

//==================================================================================================

void MainComponent::showPreferencesDialog()
{
    startAudioDevicesOnce(); // its audio tab shows the editor's device
    if (preferencesWindow != nullptr)
    {
        preferencesWindow->toFront (true);
        return;
    }

    const float textScale = uiTextScaleFactor (sharedApplicationProperties().getUserSettings());
    juce::Component::SafePointer<MainComponent> safe (this);
    auto* content = new PreferencesContent (
        autosampler.get(), playbackEngine, uiScale, textScale,
        [safe] (float scale) {
            if (safe != nullptr)
                safe->onPreferencesScaleChosen (scale);
        },
        [safe] (float factor) {
            if (safe != nullptr)
                safe->applyTextScale (factor);
        });
    content->setSize (560, 600);

    preferencesWindow = std::make_unique<PreferencesWindow> (*this, content);

    juce::Point<int> centre;
    if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        centre = main->userArea.getCentre();
    else
        centre = getTopLevelComponent()->getScreenBounds().getCentre();
    preferencesWindow->setBounds (centre.x - 280, centre.y - 300, 560, 600);
    preferencesWindow->setVisible (true);
}

void MainComponent::closePreferencesDialog()
{
    if (preferencesWindow == nullptr)
        return;
    if (autosampler != nullptr)
        autosampler->resyncPreviewOutput();

    // The close request arrives from inside the window's own handler: take the window out of
    // reach now, so the next command opens a new one, and delete it once that handler returned.
    std::shared_ptr<PreferencesWindow> closing (preferencesWindow.release());
    closing->setVisible (false);
    juce::MessageManager::callAsync ([closing] {});
}

//==================================================================================================

void MainComponent::showCheckForUpdatesDialog()
{
    if (auto* open = updatesDialog.getComponent())
    {
        open->toFront (true);
        return;
    }

    auto content = std::make_unique<UpdatesDialogContent>();
    content->setSize (460, 160);
    auto* closeButton = &content->closeButton;

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Check for updates";
    options.dialogBackgroundColour = juce::Colour (0xff2a2a2e);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.content.setOwned (content.release());
    options.componentToCentreAround = nullptr;

    // The launched dialog deletes itself when dismissed; the safe pointer only observes it.
    updatesDialog = options.launchAsync();
    closeButton->onClick = [safe = juce::Component::SafePointer<MainComponent> (this)] {
        if (safe == nullptr)
            return;
        if (auto* dialog = safe->updatesDialog.getComponent())
        {
            safe->updatesDialog = nullptr;
            dialog->setVisible (false);
            dialog->exitModalState (0); // a launched dialog is deleted once its modal state ends
        }
    };
    if (auto* dialog = updatesDialog.getComponent())
    {
        // The framework sizes a launched window for its own title bar and only then switches to
        // the native one, which left the content 28 pixels taller and 2 wider than asked: the
        // content gets its size again under the native title bar, centred as before.
        dialog->setContentComponentSize (460, 160);
        dialog->centreWithSize (dialog->getWidth(), dialog->getHeight());
        dialog->setVisible (true);
        dialog->toFront (true);
    }
}

//==================================================================================================

void MainComponent::showPluginLoadDiagnoseFromHelpMenu()
{
    activeFileChooser = makePluginLoadTestChooser (pluginLoadTestStartFolder(), true);
    // A VST3 plugin on Linux is a bundle folder: folders can be picked as well as files.
    activeFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                        | juce::FileBrowserComponent::canSelectDirectories,
                              [safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser) {
                                  if (safe != nullptr)
                                      safe->showPluginLoadTestResult (chooser);
                              });
}

void MainComponent::showPluginLoadTestResult (const juce::FileChooser& chooser)
{
    const auto result = chooser.getResult();
    // The chooser is deleted after its callback, not inside it.
    juce::MessageManager::callAsync ([doomed = std::shared_ptr<juce::FileChooser> (std::move (activeFileChooser))] {});

    const auto path = result.getFullPathName();
    if (path.isEmpty() || ! result.exists())
        return;
    const auto log = runPluginLoadProbe (path, 44100.0);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Plugin load test",
                                            "Result (same path as Autosampler Load):\n\n" + log, "OK", this);
}
