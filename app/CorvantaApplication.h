#pragma once

// The application object of the main program: decides from the command line whether this
// process becomes the windowed editor or a non-interactive mode, builds and tears down the main
// window, and serves as the main window's menu-bar model. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <thread>

class CorvantaApplication : public juce::JUCEApplication, public juce::MenuBarModel
{
public:
    class MainWindow;

    CorvantaApplication();
    ~CorvantaApplication() override;

    const juce::String getApplicationName() override { return "Corvanta"; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<std::thread> workerThread; // the plugin scan or runtime host of a worker mode
};
