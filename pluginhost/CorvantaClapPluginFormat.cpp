/*
 * Makes the plugins inside `.clap` files available to a JUCE host, from the scan to the rendered
 * audio. The scan probes each index of a file and stores a hash of index, plugin id and path in
 * the description; creation recomputes that hash to find the index again, then wraps the created
 * plugin in an audio instance. prepareToPlay must succeed before processBlock renders, since it
 * sizes the scratch channels and sets the block size that longer blocks are cut to. A timer
 * running beside the audio calls the plugin's idle(), and exceptions from the plugin are caught
 * here, mostly ending in silence or an error text.
 */
#include "pluginhost/CorvantaClapPluginFormat.h"

namespace
{
bool endsWithClap (const juce::String& text)
{
    // Looks at the text alone, ignoring case, so "Synth.CLAP" passes whether or not such a file
    // exists.
    return text.endsWithIgnoreCase (".clap");
}

// Relative paths are taken from the working folder, as the library loader would.
juce::File fileFor (const juce::String& fileOrIdentifier)
{
    // juce::File asserts in debug builds when constructed from a relative path, hence the two
    // branches.
    if (juce::File::isAbsolutePath (fileOrIdentifier))
        return juce::File (fileOrIdentifier);
    return juce::File::getCurrentWorkingDirectory().getChildFile (fileOrIdentifier);
}
} // namespace

// The scan and pluginIndexForDescription must both get the same number from here. A changed
// formula stops stored descriptions from matching by id and leaves them to the name match. The
// index term separates plugins of one file even if their ids are equal: index 0 contributes 0,
// index 1 contributes 7919, index 2 contributes 15838.
int corvantaClapUniqueId (int pluginIndex, const juce::String& pluginId, const juce::String& fileOrIdentifier)
{
    // Unsigned arithmetic wraps like the 32-bit signed arithmetic it stands for, without overflow.
    const auto indexTerm = static_cast<uint32_t> (pluginIndex) * 7919u;
    const auto idTerm = static_cast<uint32_t> (pluginId.hashCode());
    // Spaces around the path don't change the id, but its spelling does: a relative and an
    // absolute path to one file give different ids.
    const auto pathTerm = static_cast<uint32_t> (fileOrIdentifier.trim().hashCode());
    return static_cast<int> (indexTerm ^ idTerm ^ pathTerm);
}

std::unique_ptr<juce::AudioPluginFormat> createClapPluginFormat()
{
    return std::make_unique<CorvantaClapPluginFormat>();
}

void CorvantaClapPluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                                    const juce::String& fileOrIdentifier)
{
    if (! endsWithClap (fileOrIdentifier))
        return;

    const auto path = fileOrIdentifier.toStdString();
    ph::PluginHost host;
    const auto count = host.countPlugins (path);

    // A library that cannot be counted is still probed once, so its error is seen at index 0.
    for (uint32_t i = 0; i < std::max<uint32_t> (count, 1u); ++i)
    {
        ph::ClapProbeResult probe;
        // A failed probe drops that entry without renumbering the rest: if index 1 of three fails,
        // the results carry ids built from 0 and 2.
        if (! ph::probeClapPlugin (path, i, probe) || ! probe.ok)
            continue;

        auto d = std::make_unique<juce::PluginDescription>();
        d->name = juce::String::fromUTF8 (probe.name.c_str());
        d->descriptiveName = d->name;
        d->pluginFormatName = "CLAP";
        d->category = "CLAP";
        d->manufacturerName = juce::String::fromUTF8 (probe.vendor.c_str());
        d->version = juce::String::fromUTF8 (probe.version.c_str());
        d->fileOrIdentifier = fileOrIdentifier;
        d->isInstrument = probe.isInstrument;
        // Hashes the path as it was passed in, not the resolved file, because the lookup has just
        // the description's fileOrIdentifier to hash again.
        d->uniqueId = corvantaClapUniqueId (static_cast<int> (i), juce::String::fromUTF8 (probe.id.c_str()), fileOrIdentifier);
        d->deprecatedUid = 0;
        // Matches the instance's buses: no input and one stereo output.
        d->numInputChannels = 0;
        d->numOutputChannels = 2;
        d->lastFileModTime = fileFor (fileOrIdentifier).getLastModificationTime();
        d->lastInfoUpdateTime = juce::Time::getCurrentTime();
        results.add (d.release());
    }
}

bool CorvantaClapPluginFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    return endsWithClap (fileOrIdentifier);
}

juce::String CorvantaClapPluginFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    // Cutting at both separators handles either path style, and text without a separator stays
    // whole. Only the last extension goes: "C:\Plugins\My.Synth.clap" becomes "My.Synth".
    auto name = fileOrIdentifier.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    const auto dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (0, dot) : name;
}

bool CorvantaClapPluginFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    return description.fileOrIdentifier.isNotEmpty() && fileFor (description.fileOrIdentifier).existsAsFile();
}

uint32_t CorvantaClapPluginFormat::pluginIndexForDescription (const juce::PluginDescription& description)
{
    const auto path = description.fileOrIdentifier.toStdString();
    ph::PluginHost host;
    const auto count = host.countPlugins (path);
    // With one plugin there is nothing to choose. A count of 0 also gives index 0, so the attempt
    // to create it supplies the error text.
    if (count <= 1)
        return 0;

    // An id match returns at once, while a name match is just remembered, since a later index may
    // still match by id. The name helps when a plugin has moved within its file: going from index
    // 1 to 2 changes its hash although its plugin id is the same. With neither match, index 0 is
    // used.
    int firstWithName = -1;
    for (uint32_t i = 0; i < count; ++i)
    {
        ph::ClapProbeResult probe;
        if (! ph::probeClapPlugin (path, i, probe) || ! probe.ok)
            continue;

        const auto pluginId = juce::String::fromUTF8 (probe.id.c_str());
        if (corvantaClapUniqueId (static_cast<int> (i), pluginId, description.fileOrIdentifier) == description.uniqueId)
            return i;

        if (firstWithName < 0 && juce::String::fromUTF8 (probe.name.c_str()) == description.name)
            firstWithName = static_cast<int> (i);
    }
    return firstWithName >= 0 ? static_cast<uint32_t> (firstWithName) : 0u;
}

void CorvantaClapPluginFormat::createPluginInstance (const juce::PluginDescription& description, double, int,
                                                     PluginCreationCallback callback)
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    try
    {
        // A file holding several plugins creates the one the description names.
        const auto index = pluginIndexForDescription (description);

        ph::PluginHost host;
        auto plugin = host.createPlugin (description.fileOrIdentifier.toStdString(), index);
        if (plugin == nullptr)
            error = juce::String::fromUTF8 (host.lastError().c_str());
        else
            instance = std::make_unique<CorvantaPhClapAudioPluginInstance> (description, std::move (plugin));
    }
    catch (...)
    {
        instance.reset();
        error = "CLAP: exception during instance creation";
    }

    // Called once, before this function returns, with either an instance or a null pointer and the
    // error. It stays outside the try block so that an exception thrown by the callback isn't
    // taken for a failed creation.
    callback (std::move (instance), error);
}

//==============================================================================

CorvantaPhClapAudioPluginInstance::CorvantaPhClapAudioPluginInstance (const juce::PluginDescription& d,
                                                                      std::shared_ptr<ph::IPlugin> p)
    : juce::AudioPluginInstance (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      description (d),
      plugin (std::move (p))
{
    events.reserve (256);
    // JUCE timers fire on the message thread, which is where idle() has to run. It starts here
    // rather than in prepareToPlay, so the plugin's requests are served while it is inactive too.
    startTimer (16);
}

CorvantaPhClapAudioPluginInstance::~CorvantaPhClapAudioPluginInstance()
{
    // Comes first so that no timerCallback reaches the plugin during the teardown below.
    stopTimer();

    if (plugin != nullptr)
    {
        // Serves outstanding requests before the editor closes and the plugin is deactivated. Each
        // step has its own try block, so a throw in one doesn't skip the next.
        try { plugin->idle(); } catch (...) {}
        try { plugin->closeEditor(); } catch (...) {}
        try
        {
            if (plugin->isPrepared())
                plugin->release();
        }
        catch (...) {}
    }

    plugin.reset();
}

void CorvantaPhClapAudioPluginInstance::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    if (plugin == nullptr)
    {
        prepared = false;
        return;
    }

    try
    {
        // A repeated prepareToPlay deactivates the plugin first, so the new rate and block size
        // reach it while it is inactive.
        if (plugin->isPrepared())
            plugin->release();

        // Zero or negative sizes become 1, which keeps the scratch channels non-empty.
        const auto blockSize = std::max (1, maximumBlockSize);
        for (auto& channel : scratch)
            channel.assign (static_cast<size_t> (blockSize), 0.0f);
        chunkEvents.reserve (256);
        doubleConversion.setSize (2, blockSize, false, false, true);
        preparedBlockSize = blockSize;

        // Runs after the buffers are sized; a false result or an exception makes processBlock
        // output silence.
        prepared = plugin->prepare (sampleRate, static_cast<uint32_t> (blockSize));
    }
    catch (...)
    {
        prepared = false;
    }
}

void CorvantaPhClapAudioPluginInstance::releaseResources()
{
    if (plugin == nullptr)
        return;

    try
    {
        if (plugin->isPrepared())
            plugin->release();
    }
    catch (...) {}

    prepared = false;
}

void CorvantaPhClapAudioPluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    if (! prepared || plugin == nullptr)
    {
        buffer.clear();
        midi.clear();
        return;
    }

    try
    {
        events.clear();
        events.reserve (static_cast<size_t> (midi.getNumEvents()) + 4);

        for (const auto metadata : midi)
        {
            if (metadata.numBytes < 1)
                continue;

            ph::MidiEvent e;
            // The piece loop below needs offsets under numSamples: in a split block, an event past
            // the last piece's end would not be delivered.
            e.sampleOffset = ph::offsetInsideBlock (metadata.samplePosition, numSamples);
            e.status = metadata.data[0];
            // Data bytes a short message lacks are set to 0, and bytes after the third are not
            // passed on.
            e.data1 = metadata.numBytes > 1 ? metadata.data[1] : 0;
            e.data2 = metadata.numBytes > 2 ? metadata.data[2] : 0;
            events.push_back (e);
        }
        midi.clear(); // the instance produces no MIDI

        // The plugin was activated for blocks of at most the prepared size; a longer block is run as
        // several of that size, each with its own events, so no plugin sees more frames than it allows.
        const int chunkSize = std::max (1, preparedBlockSize);
        size_t nextEvent = 0;
        // With 512 prepared and 1200 samples to render, the pieces start at 0, 512 and 1024 and
        // hold 512, 512 and 176 samples.
        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const int n = std::min (chunkSize, numSamples - start);

            const std::vector<ph::MidiEvent>* blockEvents = &events;
            // True for every piece of a split block; an unsplit block uses the event list as it
            // is.
            if (n < numSamples)
            {
                // Positions are in time order, so each piece takes the next run of events.
                chunkEvents.clear();
                while (nextEvent < events.size() && events[nextEvent].sampleOffset < start + n)
                {
                    auto e = events[nextEvent++];
                    // Offsets count from the start of the piece: with pieces of 512, an event at
                    // 600 goes to the second one at offset 88.
                    e.sampleOffset -= start;
                    chunkEvents.push_back (e);
                }
                blockEvents = &chunkEvents;
            }

            // The plugin renders into silence: the buffer's own input is not given to it.
            float* channels[2];
            for (int c = 0; c < 2; ++c)
            {
                auto& channel = scratch[c];
                // Clears what the previous piece or block left behind. n can't exceed the prepared
                // size, so the fill stays inside the scratch channel.
                std::fill (channel.begin(), channel.begin() + n, 0.0f);
                channels[c] = channel.data();
            }

            ph::AudioBlock block;
            block.channels = channels;
            block.numChannels = 2;
            block.numSamples = n;
            block.sampleRate = getSampleRate();

            plugin->process (block, *blockEvents);

            // A mono buffer receives the plugin's first channel alone, with no mixdown of the
            // second.
            if (buffer.getNumChannels() >= 1)
                buffer.copyFrom (0, start, channels[0], n);
            if (buffer.getNumChannels() >= 2)
                buffer.copyFrom (1, start, channels[1], n);
        }
    }
    catch (...)
    {
        // Also wipes pieces already copied, so a failure partway gives a fully silent block.
        buffer.clear();
    }
}

void CorvantaPhClapAudioPluginInstance::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    // The last argument lets the buffer keep its memory when it is already large enough.
    doubleConversion.setSize (numChannels, numSamples, false, false, true);

    for (int c = 0; c < numChannels; ++c)
    {
        const double* src = buffer.getReadPointer (c);
        float* dst = doubleConversion.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            dst[i] = static_cast<float> (src[i]);
    }

    // Channels the float version doesn't write return with their input values, rounded to float
    // precision.
    processBlock (doubleConversion, midi);

    for (int c = 0; c < numChannels; ++c)
    {
        const float* src = doubleConversion.getReadPointer (c);
        double* dst = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            dst[i] = static_cast<double> (src[i]);
    }
}

bool CorvantaPhClapAudioPluginInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // The instance takes no audio input, so a single enabled input bus rejects the layout.
    for (const auto& input : layout.inputBuses)
        if (! input.isDisabled())
            return false;

    if (layout.outputBuses.isEmpty())
        return false;

    // The first output bus decides; further output buses are not examined.
    const auto& main = layout.outputBuses.getReference (0);
    if (main.isDisabled())
        return false;

    return main == juce::AudioChannelSet::mono() || main == juce::AudioChannelSet::stereo();
}

void CorvantaPhClapAudioPluginInstance::timerCallback()
{
    try
    {
        if (plugin != nullptr)
            plugin->idle();
    }
    catch (...) {}
}
