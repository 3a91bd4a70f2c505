/*
 * Checks the program's settings from the first start to reopening them from disk: where the file
 * lies, its format, its defaults, and that values survive a restart and reads from other threads.
 * Every test runs on a fixture that points the shared settings at a fresh temporary folder, so
 * nothing reaches the real user's file. A test changes values in memory, saves them, and then
 * either reads the file on its own or sets the same data folder again, which closes the settings
 * and loads them anew. Pointers to the settings are therefore fetched again after such a
 * reopening.
 */
#include "base/BoundedText.h"
#include "base/Settings.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using corvanta::test::findProgram;

struct SettingsTest : ::testing::Test
{
    corvanta::test::TempFolder temp;
    // Declared after temp because it is built from temp's folder; members are destroyed in reverse
    // order, so the override ends before that folder goes. Neither "config" nor "Corvanta" is
    // created here, which the missing-folder test relies on.
    ScopedUserDataFolderForTesting dataFolder { temp.folder.getChildFile ("config").getChildFile ("Corvanta") };

    juce::PropertiesFile* settings() { return sharedApplicationProperties().getUserSettings(); }
};
} // namespace

TEST_F (SettingsTest, DataFolderIsCreatedWhenMissing)
{
    const auto folder = getUserDataFolder();
    EXPECT_EQ (folder, temp.folder.getChildFile ("config/Corvanta"));
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (SettingsTest, FirstStartReadsDefaultsAndWritesNothing)
{
    auto* s = settings();
    ASSERT_NE (s, nullptr);
    EXPECT_FALSE (s->getBoolValue ("sentryConsentAsked", false));
    EXPECT_EQ (s->getIntValue ("sentryConsent", -1), -1);
    EXPECT_EQ (s->getDoubleValue ("uiScalePct", 100.0), 100.0);
    EXPECT_EQ (uiTextScaleFactor (s), 1.0f);
    // With nothing changed the save counts as a success and still creates no file: reading a key
    // with a default does not store that default.
    EXPECT_TRUE (saveSettingsIfNeeded());
    EXPECT_FALSE (getUserDataFolder().getChildFile ("Corvanta.settings").exists());
}

TEST_F (SettingsTest, FileLandsInTheDataFolderAsXmlAndKeepsEveryKey)
{
    auto* s = settings();
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getFile(), getUserDataFolder().getChildFile ("Corvanta.settings"));

    s->setValue ("sentryConsent", 1);
    s->setValue ("easyOnboardingDismissedFlowVersion", 3);
    ASSERT_TRUE (saveSettingsIfNeeded());

    auto xml = juce::parseXML (getUserDataFolder().getChildFile ("Corvanta.settings"));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    // Counts only keys whose text is also right, so 2 needs both; a missing key or a wrong value
    // leaves it lower.
    int found = 0;
    for (auto* v : xml->getChildWithTagNameIterator ("VALUE"))
    {
        if (v->getStringAttribute ("name") == "sentryConsent")
            found += v->getStringAttribute ("val") == "1" ? 1 : 0;
        if (v->getStringAttribute ("name") == "easyOnboardingDismissedFlowVersion")
            found += v->getStringAttribute ("val") == "3" ? 1 : 0;
    }
    EXPECT_EQ (found, 2);
}

TEST_F (SettingsTest, ReopenedSettingsSeeSavedValuesAndRemovedKeysStayRemoved)
{
    settings()->setValue ("uiScalePct", 125);
    settings()->setValue ("uiTextScalePct", 125);
    ASSERT_TRUE (saveSettingsIfNeeded());

    setUserDataFolderForTesting (getUserDataFolder()); // close and reopen from disk
    EXPECT_EQ (settings()->getIntValue ("uiScalePct", 100), 125);
    EXPECT_EQ (uiTextScaleFactor (settings()), 1.25f);

    settings()->removeValue ("uiScalePct");
    EXPECT_EQ (settings()->getIntValue ("uiScalePct", 100), 100);
}

TEST_F (SettingsTest, KeyNamesAreCaseSensitive)
{
    settings()->setValue ("uiScalePct", 75);
    EXPECT_FALSE (settings()->containsKey ("uiscalepct"));
    EXPECT_EQ (settings()->getIntValue ("UIScalePct", 100), 100);
}

TEST_F (SettingsTest, TextScaleFactorSwitchesAtOneHundredTwelvePointFive)
{
    EXPECT_EQ (uiTextScaleFactor (nullptr), 1.0f);
    // The switch includes its limit: 112.4 stays at 1.0 and 112.5 gives 1.25. Above it the factor
    // does not grow, so 200 also gives 1.25, and text that is no number falls back to 1.0.
    const std::pair<const char*, float> cases[] = { { "112.4", 1.0f }, { "112.5", 1.25f }, { "125", 1.25f }, { "abc", 1.0f }, { "200", 1.25f } };
    for (const auto& [text, expected] : cases)
    {
        settings()->setValue ("uiTextScalePct", juce::String (text));
        EXPECT_EQ (uiTextScaleFactor (settings()), expected) << text;
    }
}

TEST_F (SettingsTest, WorkerThreadsReadWhileTheMessageThreadWrites)
{
    auto* s = settings();
    std::vector<std::thread> readers;
    // The readers only raise this flag and the test's own thread judges it after the join. The
    // writer alternates between 50 and 40 and the readers' default is 40, so any other number is a
    // torn or misread value.
    std::atomic<bool> sawBadValue { false };
    for (int t = 0; t < 4; ++t)
        readers.emplace_back ([s, &sawBadValue] {
            for (int i = 0; i < 2000; ++i)
            {
                const auto v = s->getDoubleValue ("helixEasyLoopStartPct", 40.0);
                if (v != 40.0 && v != 50.0)
                    sawBadValue = true;
            }
        });
    for (int i = 0; i < 2000; ++i)
        s->setValue ("helixEasyLoopStartPct", (i % 2) == 0 ? 50.0 : 40.0);
    // All readers must be joined before the vector and the flag go out of scope: destroying a
    // thread that is still joinable ends the program.
    for (auto& r : readers)
        r.join();
    EXPECT_FALSE (sawBadValue.load());
}

TEST_F (SettingsTest, EveryTextAUserCanTypeReadsBackAfterARestart)
{
    // Texts the settings keep from the user (device names, MIDI port ids) as JUCE stores them: a
    // value that the program's own reader refused would set the whole file aside at the next start.
    (void) corvanta::takeDamagedFileNotices();
    juce::StringArray texts;
    // Covers the control characters 1 to 31, many of which XML 1.0 forbids. Zero is left out
    // because it ends a juce::String. The number after each one shows in a failure which character
    // was lost.
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        texts.add ("Device " + juce::String::charToString (c) + " " + juce::String ((int) c));
    texts.add ("quote \" amp & lt < gt > apostrophe ' " + juce::String::charToString (0x7f)
               + juce::String::fromUTF8 (" \xf0\x9f\x8e\xb9 \xe2\x80\xa8 <VALUE name=\"x\"/> ]]> <!--"));
    for (int i = 0; i < texts.size(); ++i)
        settings()->setValue ("autosamplerHardwareAudioInputDevice" + juce::String (i), texts[i]);
    ASSERT_TRUE (saveSettingsIfNeeded());

    setUserDataFolderForTesting (getUserDataFolder()); // close and reopen from disk
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ (settings()->getValue ("autosamplerHardwareAudioInputDevice" + juce::String (i)), texts[i]) << i;
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
    EXPECT_TRUE (getUserDataFolder().findChildFiles (juce::File::findFiles, false, "*.damaged-*").isEmpty());
}

TEST_F (SettingsTest, OneCaseSensitiveXmlFileOfThisUser)
{
    settings(); // opened on first use
    const auto& options = sharedApplicationProperties().getStorageParameters();
    EXPECT_EQ (options.applicationName, "Corvanta");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
    EXPECT_EQ (options.getDefaultFile(), getUserDataFolder().getChildFile ("Corvanta.settings"));
}

TEST_F (SettingsTest, AnotherXmlReaderSeesEveryValueAsItsText)
{
    // The file as any XML reader sees it: PROPERTIES holding one VALUE per key, the key in "name",
    // the value's text in "val", booleans as 1 and 0; a value that is XML is the VALUE's child.
    const auto python = findProgram ("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "needs python3";
    auto* s = settings();
    ASSERT_NE (s, nullptr);
    const auto typed = juce::String (juce::CharPointer_UTF8 ("Focusrite <2i2> & \"USB\" \xc3\xa4"));
    s->setValue ("sentryConsent", 1);
    s->setValue ("uiScalePct", 87.5);
    s->setValue ("sentryConsentAsked", true);
    s->setValue ("firstRunGuidedToursNeverAutoShow", false);
    s->setValue ("autosamplerHardwareAudioInputDevice", typed);
    juce::XmlElement nested ("LAYOUT");
    nested.setAttribute ("width", 1200);
    s->setValue ("nestedLayout", &nested);
    ASSERT_TRUE (saveSettingsIfNeeded());

    juce::ChildProcess process;
    // Prints each VALUE as name=value and a nested one as its child's tag and width, so the layout
    // becomes nestedLayout=LAYOUT:1200. The lines are written as UTF-8 bytes, which keeps the
    // typed text independent of the console's encoding.
    const auto script = "import sys, xml.etree.ElementTree as ET\n"
                        "root = ET.parse(sys.argv[1]).getroot()\n"
                        "print(root.tag)\n"
                        "for v in root.findall('VALUE'):\n"
                        "    child = list(v)\n"
                        "    val = child[0].tag + ':' + child[0].get('width') if child else v.get('val')\n"
                        "    sys.stdout.buffer.write((v.get('name') + '=' + val + '\\n').encode('utf-8'))\n";
    ASSERT_TRUE (process.start (juce::StringArray { python, "-c", script,
                                                    getUserDataFolder().getChildFile ("Corvanta.settings").getFullPathName() }));
    // Reads the output to its end before waiting, so the script cannot block on a full pipe.
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (output.toRawUTF8()).trimEnd());
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[0], "PROPERTIES");
    lines.remove (0);
    // The order of keys in the file is not part of the check, so the lines are sorted, minding
    // case, to match the expected list. There "sentryConsent=1" precedes "sentryConsentAsked=1"
    // because "=" sorts before "A".
    lines.sort (false);
    juce::StringArray expected;
    expected.add ("autosamplerHardwareAudioInputDevice=" + typed);
    expected.addArray (juce::StringArray { "firstRunGuidedToursNeverAutoShow=0", "nestedLayout=LAYOUT:1200", "sentryConsent=1",
                                           "sentryConsentAsked=1", "uiScalePct=87.5" });
    EXPECT_EQ (lines.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}
