#include "base/Settings.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
struct SettingsTest : ::testing::Test
{
    corvanta::test::TempFolder temp;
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
    EXPECT_TRUE (sharedApplicationProperties().saveIfNeeded());
    EXPECT_FALSE (getUserDataFolder().getChildFile ("Corvanta.settings").exists());
}

TEST_F (SettingsTest, FileLandsInTheDataFolderAsXmlAndKeepsEveryKey)
{
    auto* s = settings();
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getFile(), getUserDataFolder().getChildFile ("Corvanta.settings"));

    s->setValue ("sentryConsent", 1);
    s->setValue ("easyOnboardingDismissedFlowVersion", 3);
    ASSERT_TRUE (sharedApplicationProperties().saveIfNeeded());

    auto xml = juce::parseXML (getUserDataFolder().getChildFile ("Corvanta.settings"));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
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
    ASSERT_TRUE (sharedApplicationProperties().saveIfNeeded());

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
    for (auto& r : readers)
        r.join();
    EXPECT_FALSE (sawBadValue.load());
}
