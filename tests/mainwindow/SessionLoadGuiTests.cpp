// Opening a session from the window: the read runs on a worker under the busy overlay, with its
// progress, while the window turns its message loop; the message thread only installs what was
// read. A failed read leaves the editor as it was, and a read that is dropped (a newer load, the
// window closing) lands nothing.

#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using corvanta::test::loadSessionAndWait;
using corvanta::test::loopedSineSample;
using corvanta::test::pumpMessages;
using corvanta::test::pumpUntilTrue;
using corvanta::test::sampleFileNames;
using corvanta::test::windowIsIdle;

/** Holds the window's session reads until opened (or until the read is cancelled) and says where
    and how they ran, and the last progress each reported. */
struct ReadGate
{
    std::atomic<bool> open { true };
    std::atomic<int> entered { 0 };
    std::atomic<int> returned { 0 };
    std::atomic<bool> ranOnMessageThread { false };
    std::atomic<bool> sawCancel { false };
    std::atomic<double> lastProgress { 0.0 };
};

void installGatedReader (MainComponent& mc, std::shared_ptr<ReadGate> gate)
{
    mc.sessionReader = [gate] (const juce::File& source, juce::String& error, const std::atomic<bool>& cancel,
                               const SessionProgress& progress) {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            gate->ranOnMessageThread = true;
        ++gate->entered;
        // Held at a share of its way, as a long read is while the window shows it.
        progress (0.25);
        while (! gate->open.load() && ! cancel.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        gate->sawCancel = cancel.load();
        auto read = readSessionArchive (source, error, sessionReadLimits(), &cancel, [&] (double done) {
            gate->lastProgress = done;
            progress (done);
        });
        ++gate->returned;
        return read;
    };
}

struct SessionLoadGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();
    std::unique_ptr<MainComponent> mc;

    void SetUp() override
    {
        writeSession ("keys", "Keys", { 48, 52 });
        writeSession ("strings", "Strings", { 36, 43, 48, 55 });
        mc = std::make_unique<MainComponent>();
        mc->setSize (1400, 900);
        installGatedReader (*mc, gate);
        // The editor holds a session already: the one a later failure must leave in place.
        ASSERT_EQ (loadSessionAndWait (*mc, temp.file ("keys.corvanta")), "");
        ASSERT_TRUE (pumpUntilTrue ([&] { return windowIsIdle (*mc) && mc->cards.size() == 2; }, 3000));
    }

    void TearDown() override
    {
        corvanta::test::cancelAllModals();
        mc.reset();
        pumpMessages (20);
    }

    void writeSession (const juce::String& fileName, const juce::String& prefix, std::initializer_list<int> roots)
    {
        MainComponent writer;
        for (const int root : roots)
            writer.samples.push_back (loopedSineSample (prefix + " " + juce::String (root), root, 24000, 48000.0, 4000, 16000));
        ASSERT_TRUE (corvanta::test::saveSessionAndWait (writer, temp.file (fileName))) << writer.headerHintLabel.getText();
    }
};
} // namespace

TEST_F (SessionLoadGui, TheReadRunsOnAWorkerUnderTheBusyOverlayAndTheSessionIsInstalledAsBefore)
{
    gate->open = false;
    const int before = gate->entered.load();

    mc->onSessionFileChosen (temp.file ("strings.corvanta"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() > before; }));
    EXPECT_FALSE (gate->ranOnMessageThread.load());

    // The read is held: the window turns its message loop, shows the overlay, and the editor
    // still shows the open session.
    bool turned = false;
    juce::MessageManager::callAsync ([&] { turned = true; });
    ASSERT_TRUE (pumpUntilTrue ([&] { return turned; }));
    EXPECT_TRUE (mc->isBusy());
    EXPECT_EQ (mc->getBusyMessage(), "Loading session...");
    // The overlay shows how far the read has come.
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->busyProgress.load() == 0.25; }));
    EXPECT_EQ (sampleFileNames (*mc).joinIntoString (","), "Keys 48.wav,Keys 52.wav");
    EXPECT_EQ (mc->cards.size(), 2u);
    corvanta::test::writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds()), "session_load_reading_1400x900");

    gate->open = true;
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->sessionReadRunning.load(); }, 3000));
    EXPECT_EQ (mc->headerHintLabel.getText(), "Session loaded: strings.corvanta");
    ASSERT_TRUE (pumpUntilTrue ([&] { return windowIsIdle (*mc); }, 3000));
    EXPECT_EQ (sampleFileNames (*mc).joinIntoString (","), "Strings 36.wav,Strings 43.wav,Strings 48.wav,Strings 55.wav");
    ASSERT_EQ (mc->cards.size(), 4u);
    for (size_t i = 0; i < mc->cards.size(); ++i)
        EXPECT_EQ (mc->cards[i]->sample().fileName, mc->samples[i].fileName);
    EXPECT_EQ (mc->samples[2].loopStart, 4000);
    EXPECT_EQ (mc->samples[2].loopEnd, 16000);
    EXPECT_EQ (mc->currentSessionFile, temp.file ("strings.corvanta"));
    EXPECT_EQ (mc->headerHintLabel.getText(), "Session loaded: strings.corvanta");
    EXPECT_EQ (gate->lastProgress.load(), 1.0) << "every WAV of the session was decoded";
    EXPECT_EQ (mc->samples[0].sourceFile, temp.file ("strings.corvanta"));
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (*mc), "session_load_done_1400x900");
}

TEST_F (SessionLoadGui, AFailedReadLeavesTheEditorAsItWas)
{
    temp.file ("garbage.corvanta").replaceWithText ("not a zip at all");
    struct Case
    {
        const char* file;
        const char* status;
    };
    const Case cases[] = {
        { "missing.corvanta", "Session load failed: Session file not found." },
        { "garbage.corvanta", "Session load failed: session.json missing." },
    };
    const auto sessionFile = mc->currentSessionFile;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        mc->onSessionFileChosen (temp.file (c.file));
        EXPECT_TRUE (mc->isBusy());
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->sessionReadRunning.load(); }, 3000));
        EXPECT_TRUE (mc->headerHintLabel.getText().startsWith (c.status)) << mc->headerHintLabel.getText();
        EXPECT_FALSE (mc->isBusy());
        EXPECT_EQ (sampleFileNames (*mc).joinIntoString (","), "Keys 48.wav,Keys 52.wav");
        ASSERT_EQ (mc->cards.size(), 2u);
        EXPECT_EQ (mc->cards[1]->sample().fileName, "Keys 52.wav");
        EXPECT_TRUE (mc->sampleList.isEnabled());
        EXPECT_TRUE (mc->cardsViewport.isEnabled());
        EXPECT_EQ (mc->currentSessionFile, sessionFile);
    }
}

TEST_F (SessionLoadGui, ADroppedReadLandsNothing)
{
    // A newer load takes over from a held one.
    gate->open = false;
    mc->loadSessionFromFile (temp.file ("strings.corvanta"), [] (const juce::String&) { FAIL() << "the dropped read landed"; });
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 2; }));
    auto second = std::make_shared<ReadGate>();
    installGatedReader (*mc, second);
    ASSERT_EQ (loadSessionAndWait (*mc, temp.file ("keys.corvanta")), "");
    EXPECT_TRUE (gate->sawCancel.load());
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->returned.load() == 2 && windowIsIdle (*mc); }, 3000));
    pumpMessages (30);
    EXPECT_EQ (sampleFileNames (*mc).joinIntoString (","), "Keys 48.wav,Keys 52.wav");
}

TEST_F (SessionLoadGui, ClosingTheWindowDuringARead)
{
    // Held at the gate, and read but not yet landed: the window goes and nothing lands.
    for (const bool heldAtGate : { true, false })
    {
        SCOPED_TRACE (heldAtGate ? "held" : "read, not landed");
        if (mc == nullptr)
        {
            mc = std::make_unique<MainComponent>();
            mc->setSize (1400, 900);
        }
        auto g = std::make_shared<ReadGate>();
        g->open = ! heldAtGate;
        installGatedReader (*mc, g);
        mc->loadSessionFromFile (temp.file ("strings.corvanta"));
        if (heldAtGate)
            ASSERT_TRUE (pumpUntilTrue ([&] { return g->entered.load() == 1; }));
        else
            while (g->returned.load() == 0) // no message turn: the landing stays queued
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        mc.reset();
        pumpMessages (30);
        EXPECT_EQ (g->returned.load(), 1);
        EXPECT_EQ (g->sawCancel.load(), heldAtGate);
    }
}
