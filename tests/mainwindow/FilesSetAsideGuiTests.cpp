// A file of the program's own that does not read at start-up is set aside, and the user is told
// once, on the screen they see first: the start screen, where the header hint is hidden.

#include "MainWindowTestSupport.h"
#include "base/BoundedText.h"
#include "mainwindow/MainComponent.h"

using namespace corvanta::test;

TEST (FilesSetAsideGui, ADamagedPresetLibraryIsToldOnTheStartScreenAndKeptAside)
{
    TempFolder temp;
    const auto data = temp.file ("Corvanta");
    ASSERT_TRUE (data.createDirectory());
    const juce::String damaged = R"({"formatVersion": 2, "items": [{"name": "My chords"}, )";
    ASSERT_TRUE (data.getChildFile ("keyboard-presets.json").replaceWithText (damaged));
    ScopedUserDataFolderForTesting scoped (data);
    (void) corvanta::takeDamagedFileNotices();

    // A window that goes before its first turn (the file is set aside while it starts) must not
    // swallow the notice: the next window still tells it.
    std::make_unique<MainComponent>().reset();
    auto mc = std::make_unique<MainComponent>();
    mc->setSize (1200, 760);
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->exportHintOverlay.isVisible(); }));
    EXPECT_TRUE (mc->samples.empty()); // the start screen

    const auto aside = data.findChildFiles (juce::File::findFiles, false, "keyboard-presets.json.damaged-*");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (aside[0].loadFileAsString(), damaged);
    EXPECT_EQ (mc->exportHintOverlay.title, "Files set aside");
    EXPECT_TRUE (mc->exportHintOverlay.body.contains (aside[0].getFileName()) && mc->exportHintOverlay.body.contains (aside[0].getParentDirectory().getFullPathName())) << mc->exportHintOverlay.body;
    // The factory presets went into a new library file beside it.
    EXPECT_TRUE (data.getChildFile ("keyboard-presets.json").existsAsFile());

    // The overlay lies over the start screen, inside the window.
    mc->resized();
    EXPECT_TRUE (mc->getLocalBounds().contains (mc->exportHintOverlay.getBounds()));
    writeComponentSnapshot (*mc, "main_start_files_set_aside_1200x760");
    mc->setSize (2200, 1100);
    mc->resized();
    EXPECT_TRUE (mc->getLocalBounds().contains (mc->exportHintOverlay.getBounds()));
    writeComponentSnapshot (*mc, "main_start_files_set_aside_2200x1100");

    // Told once: the notice is not queued again.
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
    mc.reset();
    pumpMessages (20);
}
