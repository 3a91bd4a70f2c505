// The runtime host's command file, render and live player through their own functions, without a
// device. These also run under AddressSanitizer and UBSan.

#include "InstrumentStub.h"
#include "base/BoundedText.h"
#include "common/TestSupport.h"
#include "pluginscan/RuntimeHost.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace
{
using namespace corvanta;
using corvanta::test::TempFolder;

// ---- command file ----------------------------------------------------------------------------

TEST (RuntimeHostCommandFile, ParsesEveryKeyWithItsDefaultsAndReadingRules)
{
    // Each row holds a command text and the value expected in every parsed field. The row with
    // empty text gives the defaults: seq and note -1, velocity 100, numbers 0 and texts empty.
    struct Row
    {
        const char* text;
        juce::int64 seq;
        const char* cmd;
        int note, velocity, durationMs, tailMs;
        const char* outputPath;
        const char* statePath;
        double sampleRate;
    };
    // The CRLF row shows that values are trimmed and that a line splits at its first '=':
    // "outputPath= /d/a=b.wav " gives "/d/a=b.wav". Numbers are read up to the first character
    // that does not fit, so "12abc" gives 12 and "x" gives 0, which differs from the default of -1
    // that a missing note keeps.
    const Row rows[] = {
        { "", -1, "", -1, 100, 0, 0, "", "", 0.0 },
        { "seq=7\ncmd=noteOn\nnote=60\nvelocity=90", 7, "noteOn", 60, 90, 0, 0, "", "", 0.0 },
        { "seq=7\r\ncmd= render \r\nnote=61\r\ndurationMs=1000\r\ntailMs=500\r\noutputPath= /d/a=b.wav \r\nstatePath=/d/s.bin\r\nsampleRate=48000.5",
          7, "render", 61, 100, 1000, 500, "/d/a=b.wav", "/d/s.bin", 48000.5 },
        { "seq=1\nseq=3\nnote=1\nnote=2", 3, "", 2, 100, 0, 0, "", "", 0.0 },            // last value wins
        { "seq=12abc\nnote=  64x\nvelocity=-5\ntailMs=x", 12, "", 64, -5, 0, 0, "", "", 0.0 }, // leading digits
        { "seq=9223372036854775807", std::numeric_limits<juce::int64>::max(), "", -1, 100, 0, 0, "", "", 0.0 },
        { "Seq=5\n seq=5\nseqx=5\ntimeMs=123\ncmd", -1, "", -1, 100, 0, 0, "", "", 0.0 }, // case and line start count
        { "sampleRate=abc", -1, "", -1, 100, 0, 0, "", "", 0.0 },
        { "note=60\r\n\r\nnote=61\r\n", -1, "", 61, 100, 0, 0, "", "", 0.0 },
    };
    for (const auto& r : rows)
    {
        const auto c = parseRuntimeHostCommand (r.text);
        // Line ends are written out as \r and \n, so a failure message shows on one line which
        // kind of line end the row used.
        const auto where = juce::String (r.text).replace ("\r", "\\r").replace ("\n", "\\n");
        EXPECT_EQ (c.seq, r.seq) << where;
        EXPECT_EQ (c.cmd, r.cmd) << where;
        EXPECT_EQ (c.note, r.note) << where;
        EXPECT_EQ (c.velocity, r.velocity) << where;
        EXPECT_EQ (c.durationMs, r.durationMs) << where;
        EXPECT_EQ (c.tailMs, r.tailMs) << where;
        EXPECT_EQ (c.outputPath, r.outputPath) << where;
        EXPECT_EQ (c.statePath, r.statePath) << where;
        EXPECT_DOUBLE_EQ (c.sampleRate, r.sampleRate) << where;
    }
}

TEST (RuntimeHostCommandFile, ArbitraryTextNeverBreaksTheParser)
{
    // Lines made of key prefixes, '=' signs, line ends and random bytes, as a torn or hostile file
    // could hold them.
    const char* pieces[] = { "seq=", "cmd=", "note=", "velocity=", "sampleRate=", "outputPath=", "=", "\r", "\n",
                             "-", "9999999999999999999999", "1e308", "nan", " ", "\xff\xfe", "\xc3" };
    // The fixed seed gives the same 2000 texts on each run, so a failing round can be repeated.
    juce::Random random (4242);
    for (int round = 0; round < 2000; ++round)
    {
        // The text is collected as raw bytes because it may hold zero bytes and broken UTF-8.
        // toString() then picks the encoding from the bytes: a text that begins with \xff\xfe is
        // read as UTF-16.
        juce::MemoryOutputStream text;
        // nextInt (40) gives 0 to 39 pieces, so the empty text is among the possible inputs.
        for (int i = random.nextInt (40); --i >= 0;)
        {
            // About one piece in four is a single random byte; the others come from the table,
            // which keeps enough real keys in the text to reach the value parsing.
            if (random.nextInt (4) == 0)
                text.writeByte ((char) random.nextInt (256));
            else
                text << pieces[random.nextInt ((int) std::size (pieces))];
        }
        const auto c = parseRuntimeHostCommand (text.toString());
        // This holds for any int64, so it merely uses the result. What the round checks is that
        // the parser returns, with the sanitizers watching when the test runs under them.
        EXPECT_GE (c.seq, std::numeric_limits<juce::int64>::min());
    }
}

TEST (RuntimeHostCommandFile, CommandRunsOnceWhenItsSeqIsGreater)
{
    // takeRuntimeHostCommand receives this by reference and raises it when it accepts a command,
    // so the checks below depend on their order. Starting from 0 makes 1 the lowest seq that can
    // run.
    juce::int64 lastSeq = 0;
    auto command = [] (const char* text) { return parseRuntimeHostCommand (text); };

    // A missing seq parses as -1, which is not greater than 0.
    EXPECT_FALSE (takeRuntimeHostCommand (command ("cmd=noteOn\nnote=60"), lastSeq)) << "no seq: never runs";
    EXPECT_FALSE (takeRuntimeHostCommand (command ("seq=0\ncmd=noteOn\nnote=60"), lastSeq));
    EXPECT_TRUE (takeRuntimeHostCommand (command ("seq=1\ncmd=noteOn\nnote=60"), lastSeq));
    EXPECT_FALSE (takeRuntimeHostCommand (command ("seq=1\ncmd=noteOff\nnote=60"), lastSeq)) << "same seq, new cmd";
    EXPECT_FALSE (takeRuntimeHostCommand (command ("seq=2"), lastSeq)) << "no cmd";
    // The refused "seq=2" without a cmd did not move lastSeq, so a complete command with seq 2
    // could still run.
    EXPECT_EQ (lastSeq, 1);
    // A render that cannot run still uses up its seq.
    EXPECT_TRUE (takeRuntimeHostCommand (command ("seq=5\ncmd=render\nnote=60\ndurationMs=0"), lastSeq));
    EXPECT_EQ (lastSeq, 5);
    // Seq 4 has not been seen before, but it is below 5. The rule compares with the last accepted
    // seq and keeps no list of those already run.
    EXPECT_FALSE (takeRuntimeHostCommand (command ("seq=4\ncmd=noteOn\nnote=60"), lastSeq));
}

TEST (RuntimeHostCommandFile, LiveCommandsBecomeChannelOneMessages)
{
    struct Row
    {
        const char* text;
        const char* expected; // juce::MidiMessage::getDescription, or "" for nothing
    };
    // Note-on velocity is held within 1 to 127: 0 becomes 1, because MIDI treats a note-on with
    // velocity 0 as a note-off, and 300 becomes 127. A negative note gives no message; masking it
    // like 188 would turn -1 into the valid note 127. Command names are case-sensitive, and
    // "render" is no live command.
    const Row rows[] = {
        { "cmd=noteOn\nnote=60\nvelocity=0", "Note on C3 Velocity 1 Channel 1" },
        { "cmd=noteOn\nnote=60\nvelocity=300", "Note on C3 Velocity 127 Channel 1" },
        { "cmd=noteOn\nnote=60", "Note on C3 Velocity 100 Channel 1" },
        { "cmd=noteOn\nnote=188\nvelocity=64", "Note on C3 Velocity 64 Channel 1" }, // 188 & 127 = 60
        { "cmd=noteOff\nnote=61\nvelocity=90", "Note off C#3 Velocity 0 Channel 1" },
        { "cmd=allNotesOff", "All notes off Channel 1" },
        { "cmd=noteOn", "" },
        { "cmd=noteOff\nnote=-1", "" },
        { "cmd=NoteOn\nnote=60", "" },
        { "cmd=render\nnote=60", "" },
    };
    for (const auto& r : rows)
    {
        const auto message = liveMessageFor (parseRuntimeHostCommand (r.text));
        // An absent message is compared as the empty string, which no real message description
        // equals, so "" in a row means that nothing is to be sent.
        EXPECT_EQ (message.has_value() ? message->getDescription() : juce::String(), r.expected) << r.text;
    }
}

// ---- render ----------------------------------------------------------------------------------

/** An instrument that notes where each MIDI message lands in the stream it renders, and sounds
    at full scale in the first block after a note-on and at half scale for the rest of the note. */
class RecordingInstrument final : public corvanta::test::InstrumentStub
{
public:
    explicit RecordingInstrument (int outputs = 2)
        : InstrumentStub (outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo())
    {
    }

    // The position counts frames from the first block this instance rendered, not from the start
    // of the block the message came in. That lets a test compare it directly with a frame of the
    // WAV.
    struct Event
    {
        juce::int64 position;
        juce::MidiMessage message;
    };

    // Only records the call. The render tests read prepareCount to tell whether a render prepared
    // the instrument again or used it as it was.
    void prepareToPlay (double rate, int block) override
    {
        ++prepareCount;
        preparedRate = rate;
        preparedBlock = block;
    }
    // All messages are handled before any sample is written, so the last one decides the sound of
    // the whole block. A note-off at any offset silences its block from the first frame, and a
    // note-on sounds from the block's start, which is why noteStart takes the block position.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++processCount;
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            events.push_back ({ position + metadata.samplePosition, message });
            if (message.isNoteOn())
                noteStart = position, sounding = true;
            else if (message.isNoteOff() || message.isAllNotesOff() || message.isAllSoundOff())
                sounding = false;
        }
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The loud part is counted in frames, not blocks: 512 frames from noteStart. That is
            // one block at the render's size of 512 and two at the 256 used by the live test.
            const float v = ! sounding ? 0.0f : (position + i - noteStart < 512 ? 1.0f : 0.5f);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, v);
        }
        // Moved on only after the block is filled, since both the event positions and the level
        // above are worked out from the block's first frame.
        position += buffer.getNumSamples();
    }
    // The bytes are copied, so a test can still look at them after the render has returned and the
    // state file is gone.
    void setStateInformation (const void* data, int size) override { receivedState = juce::MemoryBlock (data, (size_t) size); }

    std::vector<Event> events;
    juce::MemoryBlock receivedState;
    juce::int64 position = 0;
    juce::int64 noteStart = 0;
    bool sounding = false;
    int processCount = 0;
    int prepareCount = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0;
};

struct RenderFixture
{
    // Sets up a host whose instrument is already prepared as the device runs, 48000 Hz and 512
    // frames, so a render at the device rate has no reason to prepare it again.
    RenderFixture()
    {
        // Only the path is set and no file is created. Its folder is what decides which output and
        // state files a command may name, and the tests that count files rely on it not existing.
        commandFile = temp.file ("plugin-runtime-host-command.txt");
        config.numInputs = 0;
        config.numOutputs = 2;
        config.deviceRate = config.preparedRate = 48000.0;
        config.deviceBlock = config.preparedBlock = 512;
    }

    // Fills the command directly, without the parser. Velocity 0 is there to show that it plays as
    // 1, and sampleRate keeps its default so that the device rate applies.
    RuntimeHostCommand command (int durationMs, int tailMs, const juce::String& wavName = "autosample-render-0123.wav")
    {
        RuntimeHostCommand c;
        c.seq = 1;
        c.cmd = "render";
        c.note = 60;
        c.velocity = 0;
        c.durationMs = durationMs;
        c.tailMs = tailMs;
        c.outputPath = temp.file (wavName).getFullPathName();
        return c;
    }

    TempFolder temp;
    juce::File commandFile;
    RuntimePlayConfig config;
};

// release() hands the stream over to the format: the reader owns it on success, and the last
// argument makes the format delete it on failure. Callers check for null before reading.
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

TEST (RuntimeHostRender, NoteAndTailLandAtTheirFramesAndTheWholeRenderSharesOneGain)
{
    RenderFixture f;
    RecordingInstrument instrument;
    const auto c = f.command (1000, 500);
    ASSERT_TRUE (renderNoteToWav (instrument, c, f.commandFile, f.config));

    // 1000 + 500 ms at 48 kHz; the note-off comes on the first 512-frame boundary after 48000.
    ASSERT_GE (instrument.events.size(), 4u);
    EXPECT_TRUE (instrument.events[0].message.isNoteOn());
    EXPECT_EQ (instrument.events[0].position, 0);
    EXPECT_EQ (instrument.events[0].message.getVelocity(), 1); // velocity 0 plays as 1
    EXPECT_TRUE (instrument.events[1].message.isNoteOff());
    // 48000 / 512 = 93.75, so the note-off waits for the start of block 94, at 94 x 512 = 48128.
    // The note therefore sounds up to 127.99 ms / 48 longer than asked, here 128 frames.
    EXPECT_EQ (instrument.events[1].position, 48128);
    // Then one thrown-away block silences everything.
    EXPECT_TRUE (instrument.events[2].message.isAllNotesOff());
    EXPECT_TRUE (instrument.events[3].message.isAllSoundOff());
    EXPECT_EQ (instrument.prepareCount, 0) << "rate and block were already prepared";
    // The same instance goes on to live play after a render, so it must not be left in offline
    // mode.
    EXPECT_FALSE (instrument.isNonRealtime());

    auto reader = openWav (juce::File (c.outputPath));
    ASSERT_NE (reader, nullptr);
    // 48000 frames of note plus 24000 of tail. 72000 is not a multiple of 512, so the file length
    // follows the requested time and is not rounded up to whole blocks.
    EXPECT_EQ (reader->lengthInSamples, 72000);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 48000.0);

    juce::AudioBuffer<float> audio (2, 72000);
    ASSERT_TRUE (reader->read (&audio, 0, 72000, 0, true, true));
    // Full scale comes out at -1 dBFS, and the half-scale part under the same gain (a gain per
    // block would have left it at 0.5).
    const float lsb = 1.0f / 32768.0f;
    // The tolerance is one 16-bit step, for the rounding when the samples are written. With a peak
    // of 1.0 the shared gain equals outputPeakCeiling, about 0.891, so the half-scale part comes
    // out near 0.446.
    EXPECT_NEAR (audio.getMagnitude (0, 72000), outputPeakCeiling, lsb);
    EXPECT_NEAR (audio.getSample (1, 1000), 0.5f * outputPeakCeiling, lsb);
    // Frame 48127 is the last one before the note-off takes effect and 48128 the first after it,
    // so these two checks pin the end of the note to the exact frame.
    EXPECT_NEAR (audio.getSample (0, 48127), 0.5f * outputPeakCeiling, lsb);
    EXPECT_EQ (audio.getSample (0, 48128), 0.0f);
    EXPECT_EQ (audio.getMagnitude (48128, 72000 - 48128), 0.0f);

    // An independent reader agrees on the format.
    juce::ChildProcess info;
    // Needs the sndfile-info program on the machine; the test fails here if it cannot be started.
    // The checks below match its output including the spacing.
    ASSERT_TRUE (info.start (juce::StringArray { "sndfile-info", c.outputPath }));
    const auto text = info.readAllProcessOutput();
    EXPECT_TRUE (text.contains ("Channels      : 2")) << text;
    EXPECT_TRUE (text.contains ("Bit Width     : 16")) << text;
    EXPECT_TRUE (text.contains ("Frames      : 72000")) << text;

    // Only the WAV itself is left: no temporary file beside it.
    EXPECT_EQ (f.temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (RuntimeHostRender, RateComesFromTheCommandWithinLimitsElseFromTheDevice)
{
    // Pairs of requested and expected rate. 22050 is the lowest request that counts, and it is
    // raised to 44100; 22049 is ignored and gives the device's 48000. Requests above 384000 are
    // cut to it, and NaN and infinity fall back to the device rate.
    const std::pair<double, double> rows[] = { { 22050.0, 44100.0 }, { 500000.0, 384000.0 }, { 96000.0, 96000.0 },
                                               { 0.0, 48000.0 },     { 22049.0, 48000.0 },   { std::nan (""), 48000.0 },
                                               { std::numeric_limits<double>::infinity(), 48000.0 } };
    for (const auto& [requested, expected] : rows)
    {
        // Each row needs a new fixture, because a render writes its rate into config.preparedRate
        // and would change whether the next row has to prepare the instrument.
        RenderFixture f;
        RecordingInstrument instrument;
        auto c = f.command (10, 0);
        c.sampleRate = requested;
        ASSERT_TRUE (renderNoteToWav (instrument, c, f.commandFile, f.config)) << requested;
        auto reader = openWav (juce::File (c.outputPath));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, expected) << requested;
        // 10 ms give 441 frames at 44100 Hz, 480 at 48000, 960 at 96000 and 3840 at 384000.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) std::round (0.01 * expected)) << requested;
        // A changed rate re-prepares the instrument and stays for live play.
        EXPECT_EQ (instrument.prepareCount, expected == 48000.0 ? 0 : 1) << requested;
        EXPECT_EQ (f.config.preparedRate, expected);
    }
}

TEST (RuntimeHostRender, MonoInstrumentFillsBothChannels)
{
    RenderFixture f;
    RecordingInstrument instrument (1);
    const auto c = f.command (20, 0);
    ASSERT_TRUE (renderNoteToWav (instrument, c, f.commandFile, f.config));
    auto reader = openWav (juce::File (c.outputPath));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
    EXPECT_GT (audio.getMagnitude (1, 0, audio.getNumSamples()), 0.8f);
    // The two channels must match exactly, with no tolerance, as both carry the one channel the
    // instrument rendered.
    EXPECT_EQ (audio.getMagnitude (0, 0, audio.getNumSamples()), audio.getMagnitude (1, 0, audio.getNumSamples()));
}

TEST (RuntimeHostRender, PluginStateIsLoadedAndItsFileDeleted)
{
    RenderFixture f;
    RecordingInstrument instrument;
    auto c = f.command (10, 0);
    const auto stateFile = f.temp.file ("autosample-render-state-abcd.bin");
    ASSERT_TRUE (stateFile.replaceWithText ("state bytes"));
    c.statePath = stateFile.getFullPathName();
    ASSERT_TRUE (renderNoteToWav (instrument, c, f.commandFile, f.config));
    EXPECT_EQ (instrument.receivedState.toString(), "state bytes");
    EXPECT_FALSE (stateFile.exists());
}

TEST (RuntimeHostRender, FilesOutsideTheExchangeNamesAreLeftAlone)
{
    RenderFixture f;
    // The command file gets a folder of its own inside the temporary one, so that the parent is a
    // real, writable folder outside the exchange folder.
    const auto commandFolder = f.temp.folder.getChildFile ("data");
    ASSERT_TRUE (commandFolder.createDirectory());
    f.commandFile = commandFolder.getChildFile ("plugin-runtime-host-command.txt");

    const auto outside = f.temp.file ("autosample-render-outside.wav");
    const auto unprefixed = commandFolder.getChildFile ("settings.xml");
    // This path begins with the exchange folder's text but leads out of it through "..", so
    // comparing the beginning of the path would not be enough to refuse it.
    const auto dotted = commandFolder.getFullPathName() + "/../autosample-render-outside.wav";
    const auto stateOutside = f.temp.file ("autosample-render-state-outside.bin");
    for (const auto& file : { outside, unprefixed, stateOutside })
        ASSERT_TRUE (file.replaceWithText ("keep me"));

    struct Case
    {
        juce::String output, state;
    };
    // The first four cases have an output path that must be refused. The last two have an
    // acceptable output but a state file in the wrong folder or with the wrong name, which must
    // stop the whole render, not just the loading of the state.
    const Case cases[] = {
        { outside.getFullPathName(), {} },
        { unprefixed.getFullPathName(), {} },
        { dotted, {} },
        { "autosample-render-relative.wav", {} },
        { commandFolder.getChildFile ("autosample-render-1.wav").getFullPathName(), stateOutside.getFullPathName() },
        { commandFolder.getChildFile ("autosample-render-2.wav").getFullPathName(),
          commandFolder.getChildFile ("settings.xml").getFullPathName() },
    };
    for (const auto& c : cases)
    {
        RecordingInstrument instrument;
        auto command = f.command (10, 0);
        command.outputPath = c.output;
        command.statePath = c.state;
        EXPECT_FALSE (renderNoteToWav (instrument, command, f.commandFile, f.config)) << c.output << " " << c.state;
        // The paths are checked before the plugin is run at all.
        EXPECT_EQ (instrument.processCount, 0);
    }
    for (const auto& file : { outside, unprefixed, stateOutside })
        EXPECT_EQ (file.loadFileAsString(), "keep me") << file.getFullPathName();
    // The one file left is settings.xml, so the cases with an acceptable output path left neither
    // a WAV nor a temporary file.
    EXPECT_EQ (commandFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (RuntimeHostState, TheStateOfAPluginThatRunsOnlyHereGoesInAndComesOutOnlyThroughExchangeFiles)
{
    // A plugin with a state of its own, as one that has no instance in the main program keeps it.
    struct StatefulInstrument final : corvanta::test::InstrumentStub
    {
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.clear(); }
        void getStateInformation (juce::MemoryBlock& data) override { data = state; }
        void setStateInformation (const void* data, int size) override { state = juce::MemoryBlock (data, (size_t) size); }
        juce::MemoryBlock state;
    };
    RenderFixture f;
    StatefulInstrument instrument;
    const auto in = f.temp.file ("autosample-render-state-in.bin");
    const auto out = f.temp.file ("autosample-render-state-out.bin");

    // "setState" loads the file and removes it; "getState" writes the plugin's state whole.
    RuntimeHostCommand set;
    // seq keeps its default, since exchangePluginState is called directly here and the check for
    // new commands is not part of the path.
    set.cmd = "setState";
    set.statePath = in.getFullPathName();
    ASSERT_TRUE (in.replaceWithText ("profile patch"));
    ASSERT_TRUE (exchangePluginState (instrument, set, f.commandFile));
    EXPECT_EQ (instrument.state.toString(), "profile patch");
    EXPECT_FALSE (in.exists());
    RuntimeHostCommand get;
    get.cmd = "getState";
    get.outputPath = out.getFullPathName();
    ASSERT_TRUE (exchangePluginState (instrument, get, f.commandFile));
    EXPECT_EQ (out.loadFileAsString(), "profile patch");
    EXPECT_EQ (f.temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";

    // A plugin that gives no state: an empty file, so the main program knows it answered.
    instrument.state.reset();
    // The earlier output is removed first, so that finding the file afterwards proves that this
    // call wrote it.
    ASSERT_TRUE (out.deleteFile());
    ASSERT_TRUE (exchangePluginState (instrument, get, f.commandFile));
    EXPECT_TRUE (out.existsAsFile());
    EXPECT_EQ (out.getSize(), 0);

    // Nothing but the state exchange files of the command file's folder is read or written.
    const auto keep = f.temp.file ("settings.xml");
    // This name would do for a render's output but lacks the "state-" part, so the state exchange
    // must refuse it although it lies in the right folder.
    const auto render = f.temp.file ("autosample-render-1.wav");
    for (const auto& file : { keep, render })
        ASSERT_TRUE (file.replaceWithText ("keep me"));
    for (const auto& path : { keep.getFullPathName(), render.getFullPathName(), juce::String ("autosample-render-state-relative.bin"),
                              f.temp.folder.getFullPathName() + "/../autosample-render-state-up.bin" })
    {
        SCOPED_TRACE (path);
        auto setOther = set;
        setOther.statePath = path;
        auto getOther = get;
        getOther.outputPath = path;
        EXPECT_FALSE (exchangePluginState (instrument, setOther, f.commandFile));
        EXPECT_FALSE (exchangePluginState (instrument, getOther, f.commandFile));
    }
    for (const auto& file : { keep, render })
        EXPECT_EQ (file.loadFileAsString(), "keep me");
    // The state was emptied above, so any of the refused files that had been loaded would show
    // here.
    EXPECT_TRUE (instrument.state.isEmpty());

    // Parsed from the command file as the main program writes it.
    const auto parsed = parseRuntimeHostCommand ("seq=3\r\ncmd=getState\r\noutputPath=" + out.getFullPathName() + "\r\ntimeMs=1");
    EXPECT_EQ (parsed.cmd, "getState");
    EXPECT_EQ (parsed.outputPath, out.getFullPathName());
    // A data folder whose path is in Latin-1: the line is stored whole and read back whole.
    const std::string latin = "/home/J\xf6rg/.config/Corvanta/autosample-render-state-x.bin";
    // \xf6 is Latin-1 and not valid UTF-8 at this place. The string is built from the byte range
    // as it stands, and the result is compared as raw bytes below, so no decoding can hide a
    // changed byte.
    const juce::String path (juce::CharPointer_UTF8 (latin.data()), juce::CharPointer_UTF8 (latin.data() + latin.size()));
    const auto stored = parseRuntimeHostCommand ("seq=4\r\ncmd=setState\r\n" + corvanta::storedText ("statePath=" + path));
    EXPECT_EQ (std::string (stored.statePath.toRawUTF8()), latin);
}

TEST (RuntimeHostRender, CommandsThatCannotRenderDoNothing)
{
    RenderFixture f;
    RecordingInstrument instrument;
    // A tail of 500 ms does not make up for a missing note length: a duration of 0 is refused
    // whatever the tail is.
    auto noDuration = f.command (0, 500);
    auto noNote = f.command (100, 0);
    noNote.note = -1;
    auto noOutput = f.command (100, 0);
    noOutput.outputPath = {};
    for (const auto& c : { noDuration, noNote, noOutput })
        EXPECT_FALSE (renderNoteToWav (instrument, c, f.commandFile, f.config));
    EXPECT_EQ (instrument.processCount, 0);
    EXPECT_EQ (f.temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// ---- live play -------------------------------------------------------------------------------

struct DeviceBuffers
{
    explicit DeviceBuffers (int samples) : buffer (2, samples) {}
    // Plays the part of the audio device asking for one block, without inputs. The buffer is
    // cleared first, so any sound measured afterwards was written by this call.
    void run (RuntimeAudioCallback& callback)
    {
        buffer.clear();
        callback.audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2, buffer.getNumSamples(), {});
    }
    juce::AudioBuffer<float> buffer;
};

TEST (RuntimeHostLivePlay, PluginRunsUntilTwentyFourBlocksAfterTheLastMessage)
{
    RecordingInstrument instrument;
    instrument.setPlayConfigDetails (0, 2, 48000.0, 256);
    RuntimeAudioCallback callback (instrument, 256);
    DeviceBuffers device (100); // device blocks differ from the internal block

    device.run (callback);
    EXPECT_EQ (instrument.processCount, 0) << "an idle host costs no plugin time";

    callback.injectMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    // The count changes as soon as the message is injected, before any device block has run.
    EXPECT_EQ (callback.getHeldNotes(), 1);
    device.run (callback);
    // One internal block of 256 frames covers this device block of 100, and the frames left over
    // serve the next ones.
    EXPECT_EQ (instrument.processCount, 1);
    EXPECT_GT (device.buffer.getMagnitude (0, 100), 0.8f);
    EXPECT_LE (device.buffer.getMagnitude (0, 100), outputPeakCeiling);
    EXPECT_EQ (device.buffer.getMagnitude (0, 100), device.buffer.getMagnitude (1, 0, 100));

    // A held note keeps the plugin running.
    for (int i = 0; i < 100; ++i)
        device.run (callback);
    // Together with the first block the device has asked for 101 x 100 = 10100 frames, which takes
    // 40 internal blocks of 256. The check below asks for at least 10000 / 256 = 39.
    const int whileHeld = instrument.processCount;
    EXPECT_GE (whileHeld, 100 * 100 / 256);

    callback.injectMidi (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
    callback.injectMidi (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
    EXPECT_EQ (callback.getHeldNotes(), 0) << "never below zero";
    // 200 device blocks are 20000 frames, well beyond the 24 x 256 = 6144 that the plugin may
    // still run, so it must have stopped by the end of the loop.
    for (int i = 0; i < 200; ++i)
        device.run (callback);
    // The count is exact: the block that delivers the note-offs is itself one of the blocks
    // counted after the last message.
    EXPECT_EQ (instrument.processCount, whileHeld + RuntimeAudioCallback::tailBlocksAfterMessage);
    EXPECT_EQ (device.buffer.getMagnitude (0, 100), 0.0f);

    // All notes off clears the count of held notes.
    callback.injectMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    callback.injectMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    // Controller 123 is MIDI's all notes off. It must clear both held notes at once, where a
    // note-off takes away one.
    callback.injectMidi (juce::MidiMessage::controllerEvent (1, 123, 0));
    EXPECT_EQ (callback.getHeldNotes(), 0);
}
} // namespace
