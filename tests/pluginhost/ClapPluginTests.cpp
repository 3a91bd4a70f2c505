// A hosted CLAP plugin: preparation, events, parameters, main-thread requests, editor order and sound.

#include "pluginhost/ClapPlugin.h"

#include "ClapFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using corvanta::test::ClapActivateFails;
using corvanta::test::ClapCallLog;
using corvanta::test::clapFixture;

namespace
{
// A failed creation is recorded with EXPECT because ASSERT needs a void function. The test then
// carries on with a null pointer, which is why some callers assert on the result before using it.
std::shared_ptr<ph::IPlugin> createSine()
{
    std::string error;
    auto plugin = ph::createClapPlugin (clapFixture ("CorvantaTestSine"), 0, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Reaches the members that the tests call only through ClapPlugin, such as pendingParameterCount.
// The cast is to a reference, so another plugin type would throw std::bad_cast instead of giving
// null. The result borrows from the shared pointer and must not outlive it.
ph::ClapPlugin& asClap (const std::shared_ptr<ph::IPlugin>& plugin)
{
    return dynamic_cast<ph::ClapPlugin&> (*plugin);
}

/** A stereo block owning its samples. */
struct StereoBlock
{
    // The block points at this object's own pointer array, which in turn points into its two
    // vectors. Use the object where it was built and don't resize the vectors: a copy's block
    // would still refer to the source object.
    explicit StereoBlock (int numSamples, float fill = 0.0f)
        : left (static_cast<size_t> (numSamples), fill), right (static_cast<size_t> (numSamples), fill)
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        block.channels = pointers;
        block.numChannels = 2;
        block.numSamples = numSamples;
        block.sampleRate = 48000.0;
    }

    std::vector<float> left, right;
    float* pointers[2];
    ph::AudioBlock block;
};

ph::MidiEvent midi (int offset, uint8_t status, uint8_t data1, uint8_t data2)
{
    ph::MidiEvent e;
    e.sampleOffset = offset;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

// Reduces the log to bare call names so that tests can compare order without arguments:
// "plugin.activate rate=44100 min=1 max=512" becomes "plugin.activate". A line without a space is
// kept whole, since substr accepts npos as its length. Process calls are dropped, so the number of
// blocks run doesn't matter.
std::vector<std::string> lifecycleCalls (const ClapCallLog& log)
{
    std::vector<std::string> calls;
    for (const auto& line : log.linesStartingWith ({ "plugin.", "gui.", "entry." }))
    {
        const auto name = line.substr (0, line.find (' '));
        if (name != "plugin.process")
            calls.push_back (name);
    }
    return calls;
}
} // namespace

TEST (ClapPlugin, ProcessBeforePrepareLeavesBuffersAndKeepsTheQueue)
{
    ClapCallLog log;
    auto plugin = createSine();
    ASSERT_NE (plugin, nullptr);

    // Set before prepare, so the value can only wait in the queue. The refused block below must
    // neither deliver it nor drop it.
    plugin->setParameter (1, 0.5);
    StereoBlock block (64, 0.25f);
    plugin->process (block.block, { midi (0, 0x90, 69, 100) });

    EXPECT_EQ (block.left, std::vector<float> (64, 0.25f));
    EXPECT_EQ (block.right, std::vector<float> (64, 0.25f));
    EXPECT_EQ (log.count ("plugin.process"), 0);
    EXPECT_EQ (asClap (plugin).pendingParameterCount(), 1u);

    ASSERT_TRUE (plugin->prepare (48000.0, 64));
    plugin->process (block.block, {});
    // Exactly one event arrives: the parameter survived the refused block, but the note passed
    // with that block did not. MIDI belongs to its own process call, while parameter values wait
    // for the next block that runs.
    EXPECT_EQ (log.linesStartingWith ({ "event." }),
               std::vector<std::string> { "event.param time=0 id=1 value=0.500 note=-1 port=-1 channel=-1 key=-1" });
    EXPECT_EQ (asClap (plugin).pendingParameterCount(), 0u);
}

TEST (ClapPlugin, ParametersComeBeforeMidiWithOffsetsKept)
{
    ClapCallLog log;
    auto plugin = createSine();
    ASSERT_TRUE (plugin->prepare (48000.0, 128));

    // Two values for the same id are both queued and delivered in order; the later one doesn't
    // replace the earlier one.
    plugin->setParameter (1, 0.25);
    plugin->setParameter (1, 0.75);
    StereoBlock block (128);
    plugin->process (block.block, { midi (10, 0x91, 60, 100), midi (100, 0x81, 60, 0) });

    // The four events are two parameters plus two MIDI messages. Parameters carry time 0, so
    // placing them first also keeps the list sorted by time, as CLAP requires. The status bytes
    // are logged in decimal: 0x91 is 145 and 0x81 is 129, so the channel bits pass through
    // unchanged.
    EXPECT_EQ (log.linesStartingWith ({ "event.", "plugin.process" }),
               (std::vector<std::string> {
                   "plugin.process frames=128 events=4 channels=2 steady=-1",
                   "event.param time=0 id=1 value=0.250 note=-1 port=-1 channel=-1 key=-1",
                   "event.param time=0 id=1 value=0.750 note=-1 port=-1 channel=-1 key=-1",
                   "event.midi time=10 port=0 bytes=145 60 100",
                   "event.midi time=100 port=0 bytes=129 60 0",
               }));
    EXPECT_EQ (log.count ("event.beyond_count_not_null"), 0) << "an index at the count yields no event";
    EXPECT_EQ (asClap (plugin).pendingParameterCount(), 0u);
    EXPECT_DOUBLE_EQ (plugin->getParameter (1), 0.75);
}

TEST (ClapPlugin, PrepareIsIdempotentUntilRelease)
{
    ClapCallLog log;
    auto plugin = createSine();
    EXPECT_FALSE (plugin->isPrepared());
    // Before the first prepare these getters report starting values of 44100 and 512, so they say
    // nothing about whether the plugin is active; isPrepared does.
    EXPECT_DOUBLE_EQ (asClap (plugin).preparedSampleRate(), 44100.0);
    EXPECT_EQ (asClap (plugin).preparedMaxBlockSize(), 512u);

    ASSERT_TRUE (plugin->prepare (44100.0, 512));
    // A second prepare returns true but ignores its arguments: the rate stays at 44100 and the log
    // holds a single activate. Changing the rate or the block size takes a release first.
    EXPECT_TRUE (plugin->prepare (48000.0, 256));
    EXPECT_TRUE (plugin->isPrepared());
    EXPECT_DOUBLE_EQ (asClap (plugin).preparedSampleRate(), 44100.0);
    EXPECT_EQ (log.linesStartingWith ({ "plugin.activate" }),
               std::vector<std::string> { "plugin.activate rate=44100 min=1 max=512" });

    plugin->release();
    // Releasing an unprepared plugin does nothing. The call list below would otherwise hold a
    // second stop and deactivate.
    plugin->release();
    EXPECT_FALSE (plugin->isPrepared());

    ASSERT_TRUE (plugin->prepare (48000.0, 256));
    EXPECT_DOUBLE_EQ (asClap (plugin).preparedSampleRate(), 48000.0);
    EXPECT_EQ (asClap (plugin).preparedMaxBlockSize(), 256u);

    // Stop comes before deactivate and activate before start, the order CLAP demands. The ignored
    // prepare and the extra release leave no trace here, and entry and plugin are initialised once
    // for both activations.
    EXPECT_EQ (lifecycleCalls (log),
               (std::vector<std::string> { "entry.init", "plugin.init", "plugin.activate", "plugin.start_processing",
                                           "plugin.stop_processing",
                                           "plugin.deactivate", "plugin.activate", "plugin.start_processing" }));
}

TEST (ClapPlugin, FailedActivateLeavesThePluginUsable)
{
    ClapCallLog log;
    auto plugin = createSine();
    {
        // The forced failure lasts as long as this object, so the inner scope must close before
        // the second prepare, which is expected to succeed.
        ClapActivateFails fails;
        EXPECT_FALSE (plugin->prepare (48000.0, 256));
    }
    EXPECT_FALSE (plugin->isPrepared());
    EXPECT_EQ (log.count ("plugin.start_processing"), 0);
    // The refused 48000 isn't stored: the rate still reads 44100, as it did before any prepare.
    EXPECT_DOUBLE_EQ (asClap (plugin).preparedSampleRate(), 44100.0);

    EXPECT_TRUE (plugin->prepare (48000.0, 256));
    EXPECT_TRUE (plugin->isPrepared());
}

TEST (ClapPlugin, ParametersArePlainValuesInThePluginsOrder)
{
    auto plugin = createSine();
    const auto params = plugin->parameters();
    ASSERT_EQ (params.size(), 1u);
    EXPECT_EQ (params[0].id, 1u);
    EXPECT_EQ (params[0].name, "level");
    EXPECT_DOUBLE_EQ (params[0].minValue, 0.0);
    EXPECT_DOUBLE_EQ (params[0].maxValue, 2.0);
    EXPECT_DOUBLE_EQ (params[0].defaultValue, 1.0);

    EXPECT_DOUBLE_EQ (plugin->getParameter (1), 1.0);
    EXPECT_DOUBLE_EQ (plugin->getParameter (99), 0.0) << "an unknown id reads as 0";

    // The range is 0 to 2, so 1.5 would be out of bounds if values were normalised to 0 to 1. It
    // comes back unchanged below, which shows that plain values travel both ways.
    plugin->setParameter (1, 1.5);
    EXPECT_DOUBLE_EQ (plugin->getParameter (1), 1.0) << "a queued value reaches the plugin only with a block";
    ASSERT_TRUE (plugin->prepare (48000.0, 32));
    StereoBlock block (32);
    plugin->process (block.block, {});
    EXPECT_DOUBLE_EQ (plugin->getParameter (1), 1.5);
}

TEST (ClapPlugin, MainThreadRequestsAreServedByIdleOnly)
{
    ClapCallLog log;
    auto plugin = createSine();
    ASSERT_TRUE (plugin->prepare (48000.0, 32));

    // Controller 102 makes the test plugin call request_callback that many times from process.
    StereoBlock block (32);
    plugin->process (block.block, { midi (0, 0xb0, 102, 3) });
    EXPECT_EQ (log.count ("plugin.on_main_thread"), 0) << "the host never calls back from the request";

    plugin->idle();
    // Requests are counted, not merged into one flag: three requests give three calls. Serving
    // them uses them up, so the second idle adds none.
    EXPECT_EQ (log.count ("plugin.on_main_thread"), 3);
    plugin->idle();
    EXPECT_EQ (log.count ("plugin.on_main_thread"), 3);
}

TEST (ClapPlugin, RequestsMadeFromOnMainThreadWaitForTheNextIdle)
{
    // A plugin that asks again from inside on_main_thread must not keep idle() from returning.
    ClapCallLog log;
    auto plugin = createSine();
    ASSERT_TRUE (plugin->prepare (48000.0, 32));

    // Controller 104 with value v: one request, and each on_main_thread asks again, v times over.
    StereoBlock block (32);
    plugin->process (block.block, { midi (0, 0xb0, 104, 100) });

    plugin->idle();
    EXPECT_EQ (log.count ("plugin.on_main_thread"), 1);

    // The total is the first request plus the 100 repeats, 101 calls. The first idle served one,
    // the next 100 serve the rest, and the last 50 find nothing to do, which shows that the chain
    // ends.
    for (int i = 0; i < 150; ++i)
        plugin->idle();
    EXPECT_EQ (log.count ("plugin.on_main_thread"), 101) << "every request is served, one idle after another";
}

TEST (ClapPlugin, ResizeRequestsReachTheCallback)
{
    ClapCallLog log;
    auto plugin = createSine();
    ASSERT_TRUE (plugin->prepare (48000.0, 32));
    StereoBlock block (32);

    // Controller 103 with value v asks the host to resize to (10 v, 5 v).
    plugin->process (block.block, { midi (0, 0xb0, 103, 8) });
    // No callback is set yet, but the plugin is still told that its request was accepted.
    EXPECT_EQ (log.linesStartingWith ({ "host.request_resize" }), std::vector<std::string> { "host.request_resize returned 1" });

    std::vector<std::pair<int, int>> requests;
    // The lambda holds a reference to a local declared after plugin, which is therefore destroyed
    // before it. The null callback set further down ends that use in time.
    plugin->setResizeRequestCallback ([&requests] (int w, int h) { requests.emplace_back (w, h); });
    plugin->process (block.block, { midi (0, 0xb0, 103, 40) });
    EXPECT_EQ (requests, (std::vector<std::pair<int, int>> { { 400, 200 } }));

    plugin->setResizeRequestCallback (nullptr);
    plugin->process (block.block, { midi (0, 0xb0, 103, 50) });
    // The request with value 50 would have added (500, 250). The count stays at 1 because a null
    // callback switches reporting off.
    EXPECT_EQ (requests.size(), 1u);
}

TEST (ClapPlugin, EditorOpensInOrderAndClosesWithoutADisplay)
{
    ClapCallLog log;
    auto plugin = createSine();
    ASSERT_TRUE (plugin->hasEditor());

    int w = 0, h = 0;
    EXPECT_FALSE (plugin->getEditorSize (w, h)) << "no editor open yet";
    EXPECT_FALSE (plugin->canResizeEditor());

    // A zero parent window: the test plugin accepts it without creating an X11 window.
    EXPECT_EQ (plugin->openEditor (nullptr), nullptr);

    // Scale, parent and size are all set before show, so the editor first appears in its place and
    // at its size. The 320 by 200 set here is what getEditorSize reports below.
    EXPECT_EQ (log.linesStartingWith ({ "gui." }),
               (std::vector<std::string> { "gui.is_api_supported api=x11 floating=0", "gui.create api=x11 floating=0",
                                           "gui.set_scale 1.00", "gui.set_parent api=x11", "gui.set_size 320 200",
                                           "gui.show" }));

    ASSERT_TRUE (plugin->getEditorSize (w, h));
    EXPECT_EQ (w, 320);
    EXPECT_EQ (h, 200);
    EXPECT_TRUE (plugin->canResizeEditor());

    // A second open while one is open would create the plugin's editor twice and lose the first.
    log.clear();
    // openEditor hands back the parent it was given, null in this test, so the return value can't
    // tell success from refusal. The log and getEditorSize decide instead.
    EXPECT_EQ (plugin->openEditor (nullptr), nullptr);
    EXPECT_EQ (log.count ("gui."), 0);
    EXPECT_TRUE (plugin->getEditorSize (w, h)) << "the first editor stays open";

    log.clear();
    // Width and height are checked one at a time with the other side valid, so a check on just one
    // of them would be caught.
    EXPECT_FALSE (plugin->setEditorSize (79, 600));
    EXPECT_FALSE (plugin->setEditorSize (600, 79));
    EXPECT_EQ (log.count ("gui."), 0) << "a size below 80 never reaches the plugin";

    // The request for 401 by 301 is adjusted to 400 by 300 before set_size, and the call still
    // counts as a success.
    EXPECT_TRUE (plugin->setEditorSize (401, 301));
    EXPECT_EQ (log.linesStartingWith ({ "gui.set_size" }), std::vector<std::string> { "gui.set_size 400 300" })
        << "the plugin's adjust_size has its say";

    // The test plugin registered a timer with the host: idle serves it.
    plugin->idle();
    EXPECT_EQ (log.count ("timer.on_timer"), 1);

    plugin->closeEditor();
    // The second close must find nothing to do: the log may hold one hide and one destroy, with
    // hide first.
    plugin->closeEditor();
    EXPECT_EQ (log.linesStartingWith ({ "gui.hide", "gui.destroy" }),
               (std::vector<std::string> { "gui.hide", "gui.destroy" }));
    EXPECT_FALSE (plugin->getEditorSize (w, h));
    // The size itself is valid, so the refusal comes from the closed editor.
    EXPECT_FALSE (plugin->setEditorSize (400, 300));
}

TEST (ClapPlugin, DestructionStopsThenClosesTheEditorThenDestroysThenUnloads)
{
    // Declared outside the inner scope so that it outlives the plugin and can record its
    // destruction.
    ClapCallLog log;
    {
        auto plugin = createSine();
        ASSERT_TRUE (plugin->prepare (48000.0, 64));
        ASSERT_EQ (plugin->openEditor (nullptr), nullptr) << "the parent comes back, null here";
        int w = 0, h = 0;
        ASSERT_TRUE (plugin->getEditorSize (w, h)) << "the editor is open";
        plugin->setResizeRequestCallback ([] (int, int) { FAIL() << "no callback during destruction"; });
        // Cleared as the last step, so the log holds only what the destructor causes when the
        // scope ends and the last shared pointer goes.
        log.clear();
    }

    // Processing stops before the editor goes, and the editor goes while the plugin instance still
    // exists. The entry is shut down last because the plugin's code must stay usable until destroy
    // has returned.
    EXPECT_EQ (lifecycleCalls (log),
               (std::vector<std::string> { "plugin.stop_processing", "plugin.deactivate", "gui.hide", "gui.destroy",
                                           "plugin.destroy", "entry.deinit" }));
}

TEST (ClapPlugin, RendersTheNoteAtItsPitchAndLevel)
{
    auto plugin = createSine();
    constexpr double rate = 48000.0;
    constexpr int numSamples = 4800;
    ASSERT_TRUE (plugin->prepare (rate, numSamples));

    plugin->setParameter (1, 0.5);
    StereoBlock block (numSamples);
    // Velocity 127 is full scale, so the level of 0.5 alone sets the amplitude. The block lasts
    // 4800 / 48000 = 0.1 s, which gives the 44 periods used below.
    plugin->process (block.block, { midi (0, 0x90, 69, 127) });

    // Level: the peak of a 440 Hz sine over 44 periods is the amplitude.
    float peak = 0.0f;
    for (auto v : block.left)
        peak = std::max (peak, std::abs (v));
    EXPECT_NEAR (peak, 0.5f, 0.002f);
    EXPECT_EQ (block.left, block.right);

    // Pitch: rising zero crossings over the block.
    int crossings = 0;
    // Accepting zero on the left side but not on the right counts a rise once even when a sample
    // is exactly zero. Starting at 1 keeps i - 1 inside the vector.
    for (size_t i = 1; i < block.left.size(); ++i)
        if (block.left[i - 1] <= 0.0f && block.left[i] > 0.0f)
            ++crossings;
    // Over 0.1 s one crossing is worth 10 Hz, so the tolerance allows a miscount of one at the
    // block's edges: 43 to 45 crossings pass.
    EXPECT_NEAR (crossings / (numSamples / rate), 440.0, 10.0);

    // A note one octave lower at half velocity: half the amplitude, half the crossings.
    StereoBlock second (numSamples);
    // Both events have offset 0 and rely on their order in the list: the old note ends, then the
    // new one starts. The level of 0.5 persists from the first block, so the expected peak is 0.5
    // * 64 / 127, about 0.252, with about 22 crossings.
    plugin->process (second.block, { midi (0, 0x80, 69, 0), midi (0, 0x90, 57, 64) });
    peak = 0.0f;
    crossings = 0;
    for (size_t i = 0; i < second.left.size(); ++i)
    {
        peak = std::max (peak, std::abs (second.left[i]));
        if (i > 0 && second.left[i - 1] <= 0.0f && second.left[i] > 0.0f)
            ++crossings;
    }
    EXPECT_NEAR (peak, 0.5f * 64.0f / 127.0f, 0.002f);
    EXPECT_NEAR (crossings / (numSamples / rate), 220.0, 10.0);

    // A note-off at offset 2400 silences the rest of the block.
    StereoBlock third (numSamples);
    // Note 57 is still held from the previous block, so this one carries only its end. Sample 2399
    // is the last that may sound and 2400 the first that must be zero, which pins the offset to
    // the exact sample.
    plugin->process (third.block, { midi (2400, 0x80, 57, 0) });
    EXPECT_NE (third.left[2399], 0.0f);
    for (int i = 2400; i < numSamples; ++i)
        ASSERT_EQ (third.left[static_cast<size_t> (i)], 0.0f) << i;
}


TEST (ClapPlugin, DeclaredAudioPortsGetExactlyTheirChannels)
{
    // The ports variant declares inputs {main stereo, mono side chain} and one mono main output.
    ClapCallLog log;
    std::string error;
    auto plugin = ph::createClapPlugin (clapFixture ("CorvantaTestPorts"), 0, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->prepare (48000.0, 256));
    EXPECT_EQ (asClap (plugin).declaredInputChannels(), (std::vector<uint32_t> { 2, 1 }));
    EXPECT_EQ (asClap (plugin).declaredOutputChannels(), (std::vector<uint32_t> { 1 }));

    // A stereo block: the mono output is the block's first channel, in place; the second channel is
    // left as it was, and the side chain arrives silent.
    StereoBlock stereo (256, 0.25f);
    plugin->process (stereo.block, { midi (0, 0x90, 69, 127) });
    float peak = 0.0f;
    for (auto v : stereo.left)
        peak = std::max (peak, std::abs (v));
    EXPECT_NEAR (peak, 1.0f, 0.01f);
    // The input value of 0.25 survives here because the plugin has just one output channel. The
    // left channel started with the same value and now holds the rendered note.
    EXPECT_EQ (stereo.right, std::vector<float> (256, 0.25f));

    // A mono block: the main input's second channel comes from the host's own scratch.
    std::vector<float> mono (128, 0.5f);
    float* monoChannels[] = { mono.data() };
    ph::AudioBlock monoBlock { monoChannels, 1, 128, 48000.0 };
    plugin->process (monoBlock, {});

    // The second line equals the first although its block had one channel: the plugin is handed
    // its declared layout, whatever the shape of the host's block.
    EXPECT_EQ (log.linesStartingWith ({ "ports.process" }),
               (std::vector<std::string> { "ports.process in=2,1 out=1 inplace=1 side_silent=1",
                                           "ports.process in=2,1 out=1 inplace=1 side_silent=1" }));
}

TEST (ClapPlugin, BlocksLongerThanPreparedAreNotProcessed)
{
    // The plugin was activated for at most the prepared frames; it never sees more.
    for (const char* fixture : { "CorvantaTestSine", "CorvantaTestPorts" })
    {
        SCOPED_TRACE (fixture);
        ClapCallLog log;
        std::string error;
        auto plugin = ph::createClapPlugin (clapFixture (fixture), 0, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->prepare (48000.0, 64));

        plugin->setParameter (1, 0.5);
        // One frame over the prepared 64. The whole block is refused, not cut down to the part
        // that would fit, so even its first 64 samples keep their value.
        StereoBlock tooLong (65, 0.25f);
        plugin->process (tooLong.block, { midi (0, 0x90, 69, 127) });
        EXPECT_EQ (tooLong.left, std::vector<float> (65, 0.25f));
        EXPECT_EQ (log.count ("plugin.process"), 0);
        EXPECT_EQ (asClap (plugin).pendingParameterCount(), 1u) << "the queue waits for a block that runs";

        // Exactly the prepared length is allowed. This block also delivers the waiting parameter,
        // hence the 0.5 read back below.
        StereoBlock fits (64);
        plugin->process (fits.block, {});
        EXPECT_EQ (log.count ("plugin.process"), 1);
        EXPECT_DOUBLE_EQ (plugin->getParameter (1), 0.5);
    }
}

TEST (ClapPlugin, MalformedBlocksAreNotProcessed)
{
    struct Case
    {
        const char* what;
        int32_t numChannels;
        int32_t numSamples;
        bool nullChannels;
    };
    // Each row breaks one field and leaves the others valid, and 32 samples is within the prepared
    // 64, so a refusal can't come from the length limit.
    const Case cases[] = {
        { "negative channel count", -1, 32, false },
        { "negative sample count", 2, -1, false },
        { "channels missing", 2, 32, true },
    };

    for (const char* fixture : { "CorvantaTestSine", "CorvantaTestPorts" })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (fixture) + ": " + c.what);
            ClapCallLog log;
            std::string error;
            auto plugin = ph::createClapPlugin (clapFixture (fixture), 0, error);
            ASSERT_NE (plugin, nullptr) << error;
            ASSERT_TRUE (plugin->prepare (48000.0, 64));

            StereoBlock block (32, 0.25f);
            // Only the description is altered. The vectors keep their 32 samples, so they can
            // still be compared after the call.
            block.block.numChannels = c.numChannels;
            block.block.numSamples = c.numSamples;
            if (c.nullChannels)
                block.block.channels = nullptr;
            plugin->process (block.block, { midi (0, 0x90, 69, 127) });

            EXPECT_EQ (log.count ("plugin.process"), 0);
            EXPECT_EQ (block.left, std::vector<float> (32, 0.25f));
        }
    }
}

TEST (ClapPlugin, MidiOffsetsOutsideTheBlockArriveAtItsEdges)
{
    // A plugin that renders up to each event's time would run past its buffers with a later time.
    ClapCallLog log;
    auto plugin = createSine();
    ASSERT_TRUE (plugin->prepare (48000.0, 128));

    StereoBlock block (64);
    // Offsets are clamped to 0 up to 63, the last sample of this block: -5 becomes 0, while 64 and
    // 1000 become 63. The limit follows the block's 64 samples, not the prepared 128. The two
    // events that end up at 63 keep their order, so the note-off still comes before the next
    // note-on.
    plugin->process (block.block, { midi (-5, 0x90, 60, 100), midi (64, 0x80, 60, 0), midi (1000, 0x90, 62, 90) });
    EXPECT_EQ (log.linesStartingWith ({ "event.midi" }),
               (std::vector<std::string> { "event.midi time=0 port=0 bytes=144 60 100",
                                           "event.midi time=63 port=0 bytes=128 60 0",
                                           "event.midi time=63 port=0 bytes=144 62 90" }));
}
