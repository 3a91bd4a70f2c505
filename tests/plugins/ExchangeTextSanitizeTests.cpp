// The two texts the main program reads from the helper, the scan result and the runtime-host state
// file, over every truncation and single-byte flip of valid files: the readers must never read out
// of bounds or invent a state the text does not hold.

#include "plugins/IsolatedHostClient.h"
#include "plugins/SandboxScan.h"

#include <gtest/gtest.h>

namespace
{
template <typename Check>
void forEveryMutation (const juce::String& text, Check check)
{
    const std::string bytes = text.toStdString();
    for (size_t length = 0; length <= bytes.size(); ++length)
        check (juce::String::fromUTF8 (bytes.data(), (int) length));
    for (size_t i = 0; i < bytes.size(); ++i)
        for (const unsigned char flip : { 0x01, 0x20, 0x80, 0xff })
        {
            auto mutated = bytes;
            mutated[i] = (char) ((unsigned char) mutated[i] ^ flip);
            check (juce::String::fromUTF8 (mutated.data(), (int) mutated.size()));
        }
}

TEST (ExchangeTextFuzz, ScanResultReader)
{
    const juce::String valid = "status=ok\r\ninstrument=true\r\nname=Corvanta Test Sine\r\nformat=CLAP\r\nmanufacturer=Corvanta Tests\r\n"
                               "category=CLAP\r\nversion=1.2.3\r\nuniqueId=-1234567\r\ndeprecatedUid=0\r\nnumInputs=0\r\nnumOutputs=2\r\n"
                               "file=/p/x.clap\r\npreflight=warn\r\npreflightReason=activate-failed\r\nruntimeProbe=ok";
    const auto full = parseScanResultText (valid);
    EXPECT_EQ (full.status, "ok");
    EXPECT_TRUE (full.instrument);
    EXPECT_EQ (full.uniqueId, -1234567);
    EXPECT_EQ (full.preflightReason, "activate-failed");

    forEveryMutation (valid, [] (const juce::String& text) {
        const auto r = parseScanResultText (text);
        // "instrument" holds only for the exact value.
        if (r.instrument)
        {
            EXPECT_TRUE (text.contains ("instrument=true"));
        }
        EXPECT_FALSE (r.status.containsAnyOf ("\r\n"));
        normalizeScanFailureReason (r.reason);
        isKnownScanReason (r.reason + ";" + r.preflightReason);
    });
    forEveryMutation ("status=fail\nreason=no-types-found\ndetail=Kein clap_entry Symbol", [] (const juce::String& text) {
        const auto r = parseScanResultText (text);
        EXPECT_FALSE (r.instrument);
    });
}

TEST (ExchangeTextFuzz, RuntimeHostStateReader)
{
    const juce::String valid = "status=starting\r\nstatus=fail\r\nreason=runtime-host-audio-device-missing\r\nheartbeatMs=1700000000000";
    const auto full = parseRuntimeHostStateText (valid);
    EXPECT_EQ (full.status, "fail");
    EXPECT_EQ (full.reason, "runtime-host-audio-device-missing");

    forEveryMutation (valid, [] (const juce::String& text) {
        const auto state = parseRuntimeHostStateText (text);
        // "running" can only come from a line that says so.
        if (state.status == "running")
        {
            EXPECT_TRUE (text.contains ("status=running"));
        }
        EXPECT_FALSE (state.reason.containsAnyOf ("\r\n"));
    });
    EXPECT_EQ (parseRuntimeHostStateText ("status=running\r\nheartbeatMs=1").status, "running");
    EXPECT_EQ (parseRuntimeHostStateText ("xstatus=running").status, "");
}

TEST (ExchangeTextFuzz, ExpectedRenderFrames)
{
    EXPECT_EQ (expectedRenderFrames (1000, 500, 48000.0), 72000);
    EXPECT_EQ (expectedRenderFrames (0, 0, 48000.0), 1);
    EXPECT_EQ (expectedRenderFrames (10, -5, 44100.0), 441);
    // The helper raises a low rate to 44100 and caps a high one at 384000.
    EXPECT_EQ (expectedRenderFrames (1000, 0, 22050.0), 44100);
    EXPECT_EQ (expectedRenderFrames (1000, 0, 500000.0), 384000);
}
} // namespace
