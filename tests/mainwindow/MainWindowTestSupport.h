#pragma once

// Shared pieces of the main window's GUI tests: the standalone-application claim that gives the
// tests JUCE's forgiving X error handlers, and the snapshot folder with its PNG writer.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace corvanta::test
{
// JUCE installs its forgiving X error handlers only for a standalone application; claiming to be
// one before the first window gives the tests the program's setup.
inline const bool claimedStandalone = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

inline juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

/** The visible alert box with `title`, or null. */
inline juce::AlertWindow* findVisibleAlert (const juce::String& title)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (alert->getName() == title && alert->isVisible())
                return alert;
    return nullptr;
}

/** Ends every open alert box without an answer and lets the dismissal run. */
inline void dismissAllAlerts()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            alert->exitModalState (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

/** Writes `image` as snapshots/<name>.png. */
inline void writeSnapshotImage (const juce::Image& image, const juce::String& name)
{
    const auto file = snapshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace corvanta::test
