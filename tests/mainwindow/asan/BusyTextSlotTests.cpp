// The busy text slot under a writer thread: a reader always gets a whole text of one writer and
// never one that is being released.

#include "mainwindow/BusyTextSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (BusyTextSlot, ReaderCopiesWholeTextsWhileAWriterExchanges100000)
{
    BusyTextSlot slot;
    slot.set ("start");
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        for (int i = 0; i < 100000; ++i)
            slot.set ("Import " + juce::String (i) + "/100000 " + juce::String::repeatedString ("x", i % 64));
        done = true;
    });

    int reads = 0, malformed = 0;
    while (! done.load() || reads == 0)
    {
        const auto text = slot.get();
        ++reads;
        if (text == "start")
            continue;
        // A whole text: "Import n/100000 " followed by n % 64 x's.
        const int n = text.fromFirstOccurrenceOf ("Import ", false, false).upToFirstOccurrenceOf ("/", false, false).getIntValue();
        if (! text.startsWith ("Import ") || text.length() != ("Import " + juce::String (n) + "/100000 ").length() + n % 64)
            ++malformed;
    }
    writer.join();
    EXPECT_EQ (malformed, 0);
    EXPECT_GT (reads, 0);
    EXPECT_TRUE (slot.get().startsWith ("Import 99999/100000"));

    slot.set ({});
    EXPECT_TRUE (slot.isEmpty());
}
