// The CLAP plugin format for JUCE and its plugin instance, over the in-tree test plugins.

#include "pluginhost/ClapPlugin.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include "ClapFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using corvanta::test::ClapCallLog;
using corvanta::test::clapFixture;

namespace
{
// The hash the description's uniqueId is made of, written out: hash = hash * 31 + code point, from 0.
uint32_t textHash (const std::string& ascii)
{
    uint32_t hash = 0;
    // For ASCII text each byte is its code point, so "ab" gives 97 * 31 + 98 = 3105. Unsigned
    // arithmetic wraps modulo 2^32, so long paths overflow in a defined way.
    for (unsigned char c : ascii)
        hash = hash * 31u + c;
    return hash;
}

// The caller owns the descriptions through the returned array, which stays empty when the file
// yields none.
juce::OwnedArray<juce::PluginDescription> listTypes (const juce::String& path)
{
    CorvantaClapPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> results;
    format.findAllTypesForFile (results, path);
    return results;
}

// The format is a local that is gone on return, so the tests built on this also show that an
// instance outlives the format that made it.
std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description, juce::String& error)
{
    CorvantaClapPluginFormat format;
    return format.createInstanceFromDescription (description, 48000.0, 512, error);
}

std::unique_ptr<CorvantaPhClapAudioPluginInstance> createSineInstance()
{
    auto types = listTypes (clapFixture ("CorvantaTestSine"));
    EXPECT_EQ (types.size(), 1);
    // The expectation above does not end the function, so an empty list has to be caught before
    // types[0] is read.
    if (types.isEmpty())
        return {};

    juce::String error;
    auto instance = createInstance (*types[0], error);
    EXPECT_TRUE (error.isEmpty()) << error;
    // The tests need the concrete class for getPlugin, so ownership moves from the base pointer to
    // one of the derived type.
    return std::unique_ptr<CorvantaPhClapAudioPluginInstance> (
        dynamic_cast<CorvantaPhClapAudioPluginInstance*> (instance.release()));
}

// A cast of a reference throws std::bad_cast when the plugin is of another kind, which GoogleTest
// reports as a failure. The result is valid only while the instance keeps its plugin.
ph::ClapPlugin& clapOf (const CorvantaPhClapAudioPluginInstance& instance)
{
    return dynamic_cast<ph::ClapPlugin&> (*instance.getPlugin());
}
} // namespace

TEST (ClapPluginFormat, FixedAnswers)
{
    CorvantaClapPluginFormat format;
    EXPECT_EQ (format.getName(), "CLAP");
    EXPECT_TRUE (format.fileMightContainThisPluginType ("/usr/lib/clap/ZamComp.clap"));
    // The ending is compared without regard to case, but it has to be the last one: ".clap.bak"
    // does not count.
    EXPECT_TRUE (format.fileMightContainThisPluginType ("/usr/lib/clap/ZamComp.CLAP"));
    EXPECT_FALSE (format.fileMightContainThisPluginType ("/usr/lib/vst3/ZamComp.vst3"));
    EXPECT_FALSE (format.fileMightContainThisPluginType ("/usr/lib/clap/ZamComp.clap.bak"));

    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("/usr/lib/clap/ZamComp.clap"), "ZamComp");
    // The name starts after the last slash or backslash and loses only its last extension, so
    // "Synth.v2.clap" gives "Synth.v2".
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("C:\\Plugins\\Synth.v2.clap"), "Synth.v2");
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("Plain"), "Plain");

    EXPECT_TRUE (format.canScanForPlugins());
    EXPECT_FALSE (format.isTrivialToScan());
    // The format proposes no files or folders of its own, even when handed a search path, so a
    // scan has to be told which files to look at.
    EXPECT_TRUE (format.searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/clap"), true, false).isEmpty());
    EXPECT_EQ (format.getDefaultLocationsToSearch().getNumPaths(), 0);

    juce::PluginDescription d;
    EXPECT_FALSE (format.pluginNeedsRescanning (d));
    EXPECT_FALSE (format.doesPluginStillExist (d));
    d.fileOrIdentifier = clapFixture ("CorvantaTestSine");
    EXPECT_TRUE (format.doesPluginStillExist (d));
    d.fileOrIdentifier = CORVANTA_CLAP_FIXTURE_DIR;
    EXPECT_FALSE (format.doesPluginStillExist (d)) << "a folder is no plugin file";

    EXPECT_NE (createClapPluginFormat(), nullptr);
}

TEST (ClapPluginFormat, ListsEveryPluginOfAFileWithIndexedUniqueIds)
{
    const juce::String path = clapFixture ("CorvantaTestTwoPlugins");
    // The listing stamps its own time, so the test can only check that the stamp is not earlier
    // than this moment.
    const auto before = juce::Time::getCurrentTime();
    auto types = listTypes (path);
    ASSERT_EQ (types.size(), 2);

    const auto& sine = *types[0];
    EXPECT_EQ (sine.name, "Corvanta Test Sine");
    EXPECT_EQ (sine.descriptiveName, "Corvanta Test Sine");
    EXPECT_EQ (sine.pluginFormatName, "CLAP");
    EXPECT_EQ (sine.category, "CLAP");
    EXPECT_EQ (sine.manufacturerName, "Corvanta Tests");
    EXPECT_EQ (sine.version, "1.2.3");
    EXPECT_EQ (sine.fileOrIdentifier, path);
    EXPECT_TRUE (sine.isInstrument);
    EXPECT_EQ (sine.deprecatedUid, 0);
    EXPECT_EQ (sine.numInputChannels, 0);
    EXPECT_EQ (sine.numOutputChannels, 2);
    EXPECT_EQ (sine.lastFileModTime, juce::File (path).getLastModificationTime());
    EXPECT_GE (sine.lastInfoUpdateTime.toMilliseconds(), before.toMilliseconds());

    const auto& gain = *types[1];
    EXPECT_EQ (gain.name, "Corvanta Test Gain");
    EXPECT_FALSE (gain.isInstrument);

    // The unique id XORs an index part, the hash of the plugin's CLAP id and the hash of the path.
    // The index part is 0 for the first plugin and 7919 for the second. JUCE stores the id as a
    // signed int, hence the casts before comparing.
    const auto pathHash = textHash (path.toStdString());
    EXPECT_EQ (static_cast<uint32_t> (sine.uniqueId), textHash ("org.corvanta.test.sine") ^ pathHash);
    EXPECT_EQ (static_cast<uint32_t> (gain.uniqueId), 7919u ^ textHash ("org.corvanta.test.gain") ^ pathHash);
    EXPECT_EQ (corvantaClapUniqueId (0, "org.corvanta.test.sine", "  " + path + "\n"), sine.uniqueId)
        << "the path is trimmed before hashing";
}

// Goes full circle: from a listed description to an instance, and from the instance back to a
// description that matches the listed one.
TEST (ClapPluginFormat, CreatesThePluginTheDescriptionNames)
{
    auto types = listTypes (clapFixture ("CorvantaTestTwoPlugins"));
    ASSERT_EQ (types.size(), 2);

    // Runs over both indexes, since a lookup that always took the first plugin would pass for 0
    // and fail for 1.
    for (int i = 0; i < 2; ++i)
    {
        juce::String error;
        auto instance = createInstance (*types[i], error);
        ASSERT_NE (instance, nullptr) << error;
        auto* clap = dynamic_cast<CorvantaPhClapAudioPluginInstance*> (instance.get());
        ASSERT_NE (clap, nullptr);
        EXPECT_EQ (juce::String (clap->getPlugin()->name()), types[i]->name);
        EXPECT_EQ (instance->getName(), types[i]->name);

        juce::PluginDescription filled;
        instance->fillInPluginDescription (filled);
        // isDuplicateOf compares the file and the ids, so a JUCE plugin list would take both
        // descriptions for the same plugin.
        EXPECT_TRUE (filled.isDuplicateOf (*types[i]));
    }

    // A description whose uniqueId matches no index still finds its plugin by name.
    auto renamed = *types[1];
    // Only the id of this copy changes. The name is still "Corvanta Test Gain", which leads back
    // to index 1.
    renamed.uniqueId = 12345;
    EXPECT_EQ (CorvantaClapPluginFormat::pluginIndexForDescription (renamed), 1u);
}

// Listing ignores the case of the extension, while creation takes it literally and refuses
// ".CLAP".
TEST (ClapPluginFormat, UpperCaseExtensionIsListedButNotCreated)
{
    corvanta::test::TempFolder temp;
    const auto link = temp.file ("Upper.CLAP");
    // A link gives the same library a second name, so the spelling of the extension is the only
    // thing that differs from a working plugin.
    ASSERT_TRUE (juce::File (clapFixture ("CorvantaTestSine")).createSymbolicLink (link, true));

    auto types = listTypes (link.getFullPathName());
    ASSERT_EQ (types.size(), 1);

    juce::String error;
    EXPECT_EQ (createInstance (*types[0], error), nullptr);
    EXPECT_EQ (error, "Unbekanntes Plugin-Format: .CLAP");
}

// Listing reports a failure only through an empty array. Creating an instance also hands back the
// reason as text.
TEST (ClapPluginFormat, LibrariesThatCannotBeLoadedGiveNoDescription)
{
    EXPECT_TRUE (listTypes ("/nonexistent/Missing.clap").isEmpty());
    EXPECT_TRUE (listTypes (clapFixture ("CorvantaNoEntry")).isEmpty());
    EXPECT_TRUE (listTypes (clapFixture ("CorvantaZeroPlugins")).isEmpty());
    EXPECT_TRUE (listTypes (juce::String (clapFixture ("CorvantaTestSine")).replace (".clap", ".vst3")).isEmpty());

    // Filled in by hand with just the path and the format name. Creation still gets as far as the
    // plugin's init, and the host's message arrives unchanged.
    juce::PluginDescription d;
    d.fileOrIdentifier = clapFixture ("CorvantaPluginInitFails");
    d.pluginFormatName = "CLAP";
    juce::String error;
    EXPECT_EQ (createInstance (d, error), nullptr);
    EXPECT_EQ (error, "plugin->init() fehlgeschlagen");
}

TEST (ClapPluginInstance, FixedAnswersAndNoState)
{
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    // The test sine has a GUI of its own, yet the instance offers no JUCE editor for it.
    EXPECT_FALSE (instance->hasEditor());
    EXPECT_EQ (instance->createEditor(), nullptr);
    EXPECT_EQ (instance->getNumPrograms(), 0);
    // Parameter 1 can be read through getPlugin, as the last check does, but the instance
    // publishes no JUCE parameters.
    EXPECT_EQ (instance->getParameters().size(), 0);
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (instance->supportsDoublePrecisionProcessing());

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);
    const char junk[] = "anything";
    // The saved state is empty and any bytes handed back are ignored: parameter 1 still has its
    // value of 1.0 afterwards.
    instance->setStateInformation (junk, sizeof (junk));
    EXPECT_DOUBLE_EQ (instance->getPlugin()->getParameter (1), 1.0);
}

TEST (ClapPluginInstance, BusLayouts)
{
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);

    // Builds a layout from the channel sets of its input and output buses, in the order given.
    auto layout = [] (std::initializer_list<juce::AudioChannelSet> ins, std::initializer_list<juce::AudioChannelSet> outs)
    {
        juce::AudioProcessor::BusesLayout l;
        for (const auto& s : ins)
            l.inputBuses.add (s);
        for (const auto& s : outs)
            l.outputBuses.add (s);
        return l;
    };

    using S = juce::AudioChannelSet;
    // The rule these cases trace: no input bus at all, and a first output bus that is mono or
    // stereo. Later output buses are not looked at, so stereo followed by 5.1 passes while 5.1
    // alone does not. A missing or disabled first output is refused.
    EXPECT_TRUE (instance->isBusesLayoutSupported (layout ({}, { S::stereo() })));
    EXPECT_TRUE (instance->isBusesLayoutSupported (layout ({}, { S::mono() })));
    EXPECT_TRUE (instance->isBusesLayoutSupported (layout ({}, { S::stereo(), S::create5point1() })));
    EXPECT_FALSE (instance->isBusesLayoutSupported (layout ({}, { S::create5point1() })));
    EXPECT_FALSE (instance->isBusesLayoutSupported (layout ({ S::stereo() }, { S::stereo() })));
    EXPECT_FALSE (instance->isBusesLayoutSupported (layout ({}, {})));
    EXPECT_FALSE (instance->isBusesLayoutSupported (layout ({}, { S::disabled() })));
}

TEST (ClapPluginInstance, SilentAndMidiEmptiedBeforePrepare)
{
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // A nonzero sample shows that an unprepared instance silences the buffer instead of passing it
    // through.
    buffer.setSample (0, 10, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
    instance->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (midi.isEmpty());

    // An empty block leaves everything as it is.
    juce::AudioBuffer<float> empty (2, 0);
    // With zero samples the note stays in the buffer, whereas the unprepared block above removed
    // it.
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
    instance->processBlock (empty, midi);
    EXPECT_FALSE (midi.isEmpty());
}

TEST (ClapPluginInstance, RendersTheNoteIgnoringTheBuffersInput)
{
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);
    instance->setRateAndBufferSizeDetails (48000.0, 4800);
    instance->prepareToPlay (48000.0, 4800);
    ASSERT_TRUE (instance->getPlugin()->isPrepared());

    juce::AudioBuffer<float> buffer (2, 4800);
    // Input of 0.9 on both channels would show up if it were kept or mixed in: the first sample
    // would not be 0, and the peak would rise well above 1.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.9f, 4800);

    juce::MidiBuffer midi;
    // Note 69 is the A at 440 Hz, and velocity 127 is the loudest, which the sine plays with a
    // peak of about 1.
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
    instance->processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty()) << "the instance produces no MIDI";

    EXPECT_NEAR (buffer.getMagnitude (0, 0, 4800), 1.0f, 0.002f);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f) << "the sine starts at zero phase, not on the old input";
    int crossings = 0;
    // Counts upward zero crossings, one per period. The 4800 samples last 0.1 s, so 440 Hz gives
    // about 44 of them, and multiplying by 10 turns the count into Hz. One crossing more or less
    // makes 10 Hz, which is just the tolerance.
    for (int i = 1; i < 4800; ++i)
        if (buffer.getSample (1, i - 1) <= 0.0f && buffer.getSample (1, i) > 0.0f)
            ++crossings;
    EXPECT_NEAR (crossings * 10.0, 440.0, 10.0);
}

TEST (ClapPluginInstance, MidiPositionsAreClampedIntoTheBlock)
{
    ClapCallLog log;
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Both positions lie outside the 512 samples: 600 is moved to 511, the last one, and -5 to 0.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 600);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), -5);
    instance->processBlock (buffer, midi);

    const auto events = log.linesStartingWith ({ "event.midi" });
    ASSERT_EQ (events.size(), 2u);
    // MidiBuffer sorts by position, so the controller at -5 comes first although it was added
    // second. Its status byte 177 is 0xb0 plus 1 for channel 2; 144 is a note on for channel 1.
    EXPECT_EQ (events[0], "event.midi time=0 port=0 bytes=177 7 64");
    EXPECT_EQ (events[1], "event.midi time=511 port=0 bytes=144 60 100");
}

TEST (ClapPluginInstance, PrepareForBlocksOfAtLeastOneAndReprepares)
{
    ClapCallLog log;
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);

    // A block size of 0 is raised to 1, and the plugin's activation gets that same maximum, as the
    // log shows at the end.
    instance->prepareToPlay (44100.0, 0);
    EXPECT_EQ (clapOf (*instance).preparedMaxBlockSize(), 1u);

    // A new prepare releases first, so the new settings take hold.
    instance->prepareToPlay (48000.0, 256);
    EXPECT_EQ (clapOf (*instance).preparedMaxBlockSize(), 256u);
    EXPECT_DOUBLE_EQ (clapOf (*instance).preparedSampleRate(), 48000.0);

    instance->releaseResources();
    EXPECT_FALSE (instance->getPlugin()->isPrepared());

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
    // After the release the instance behaves as it did before any prepare: the note is not played
    // and the buffer stays silent.
    instance->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);

    // Exactly two activations, one for each prepare, so the block processed after the release did
    // not activate the plugin again.
    EXPECT_EQ (log.linesStartingWith ({ "plugin.activate" }),
               (std::vector<std::string> { "plugin.activate rate=44100 min=1 max=1", "plugin.activate rate=48000 min=1 max=256" }));
}

// Goes through one, three and no channels while the plugin itself renders in stereo.
TEST (ClapPluginInstance, OneChannelBufferGetsTheFirstChannel)
{
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (1, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
    instance->processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.5f);

    juce::AudioBuffer<float> wide (3, 512);
    wide.clear();
    wide.setSample (2, 5, 0.25f);
    // The previous call emptied the MIDI buffer, so no event is sent here. The note started in the
    // mono block is still held and sounds on.
    instance->processBlock (wide, midi);
    EXPECT_GT (wide.getMagnitude (1, 0, 512), 0.5f);
    EXPECT_EQ (wide.getSample (2, 5), 0.25f) << "channels past the second stay untouched";

    // A buffer without channels still plays the events and writes nowhere.
    ClapCallLog log;
    juce::AudioBuffer<float> none (0, 512);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    instance->processBlock (none, midi);
    EXPECT_TRUE (midi.isEmpty());
    // The log began after the first two blocks, so the single process call belongs to the block
    // without channels.
    EXPECT_EQ (log.count ("plugin.process"), 1);
}

// The double overload has to give the same result as the float one: the note is audible and the
// MIDI buffer is empty afterwards.
TEST (ClapPluginInstance, DoublePrecisionProcessingConverts)
{
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 480);

    juce::AudioBuffer<double> buffer (2, 480);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
    instance->processBlock (buffer, midi);
    // 480 samples are 10 ms, about 4.4 periods at 440 Hz, which is enough to meet the full peak.
    EXPECT_NEAR (buffer.getMagnitude (0, 0, 480), 1.0, 0.01);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (ClapPluginInstance, IdleTimerServesMainThreadRequests)
{
    ClapCallLog log;
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // Controller 102 makes the test plugin ask for main-thread callbacks; with the value 2, two of
    // them are expected below.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 102, 2), 0);
    instance->processBlock (buffer, midi);
    // The request comes from inside processBlock but must not be served there. It waits for the
    // message thread.
    EXPECT_EQ (log.count ("plugin.on_main_thread"), 0);

    // The 16 ms idle timer runs on the message loop.
    for (int i = 0; i < 500 && log.count ("plugin.on_main_thread") < 2; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (log.count ("plugin.on_main_thread"), 2);
}

TEST (ClapPluginInstance, DestructionReleasesAndUnloads)
{
    ClapCallLog log;
    {
        auto instance = createSineInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 64);
        // Drops the lines from creation and prepare, so what follows is the destruction alone.
        log.clear();
    }

    std::vector<std::string> calls;
    // The GUI prefix is included although no editor was opened, so a stray GUI call would make the
    // comparison fail.
    for (const auto& line : log.linesStartingWith ({ "plugin.", "gui.", "entry." }))
        calls.push_back (line.substr (0, line.find (' ')));
    EXPECT_EQ (calls, (std::vector<std::string> { "plugin.stop_processing", "plugin.deactivate", "plugin.destroy",
                                                  "entry.deinit" }));
}

// The 300 samples exceed the prepared 128, so they run as pieces of 128, 128 and 44. Each event
// goes to the piece that contains it, with its time counted from the start of that piece.
TEST (ClapPluginInstance, LongerBlockThanPreparedRunsInPiecesWithTheirEvents)
{
    ClapCallLog log;
    auto instance = createSineInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 128);

    juce::AudioBuffer<float> buffer (2, 300);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 69), 200);
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127), 299);
    instance->processBlock (buffer, midi);

    // The second piece starts at 128, so the note off at 200 arrives at time 72. The third starts
    // at 256, so the note on at 299 arrives at 43, its last frame. In CLAP a steady time of -1
    // means that none is available.
    EXPECT_EQ (log.linesStartingWith ({ "plugin.process", "event.midi" }),
               (std::vector<std::string> { "plugin.process frames=128 events=1 channels=2 steady=-1",
                                           "event.midi time=0 port=0 bytes=144 69 127",
                                           "plugin.process frames=128 events=1 channels=2 steady=-1",
                                           "event.midi time=72 port=0 bytes=128 69 0",
                                           "plugin.process frames=44 events=1 channels=2 steady=-1",
                                           "event.midi time=43 port=0 bytes=144 57 127" }));

    // The note sounds across the first piece boundary and stops at 200.
    EXPECT_GT (buffer.getMagnitude (0, 100, 100), 0.9f);
    // 99 samples from 200 end at 298, just before the next note on at 299. The exact zero also
    // shows that the sine stops at its note off without fading out.
    EXPECT_EQ (buffer.getMagnitude (0, 200, 99), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 200, 99), 0.0f);
}
