// Wide families of random inputs (fixed seeds) through the note mapping, the voice slots and the
// preview render. These programs only record what the engine did; tools/playback_judge.py runs
// them, works out what each step should have done from the rules alone, and compares. Run
// directly, without the judge's output file, they skip.

#include "PlaybackFixtures.h"
#include "playback/LiveNoteMapping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

using corvanta::test::makeSample;
using corvanta::test::render;
using corvanta::test::setLoop;
using Source = PlaybackEngine::BufferPlaybackSource;

namespace
{
/** The judge's output file for this family, or empty when the test runs without the judge. */
std::string dumpPath (const char* family)
{
    // Unset, the variable gives an empty path, which each test takes as its cue to skip. With
    // "/tmp/j" and the family "voices" the path is "/tmp/j/voices.jsonl". The folder must already
    // exist, since opening an ofstream creates no folders.
    const char* dir = std::getenv ("CORVANTA_PLAYBACK_JUDGE_DIR");
    return dir == nullptr ? std::string() : std::string (dir) + "/" + family + ".jsonl";
}

// Seventeen significant digits bring any double back bit for bit when the text is parsed, and a
// float widens to double without loss: 0.01f is written as 0.0099999997764825821. The longest
// finite output has 24 characters, so 40 leave room.
std::string num (double v)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%.17g", v);
    return text;
}

// Joins the items into the text of a JSON array, and an empty vector gives "[]". Nothing is quoted
// or escaped here, so the callback must return text that is already valid JSON.
template <typename T, typename F>
std::string list (const std::vector<T>& items, F&& each)
{
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i)
        s += (i > 0 ? "," : "") + each (items[i]);
    return s + "]";
}

// Both ends are included, and lo must not exceed hi. The standard leaves the distribution's
// algorithm to the library, so one seed may give other cases elsewhere; that is why the dumps
// record the drawn inputs and not just the seed.
int uniform (std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
// The draw lies in [0, 1), so p = 0 is never true and p = 1 always is. Each call uses up random
// state, so adding or moving one changes every later draw of that seed.
bool chance (std::mt19937& rng, double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; }

// ---------------------------------------------------------------------------------------------
// Note to sample

std::string sampleFields (const SampleModel& s)
{
    // A stream prints a bool as 1 or 0 by default, so the flags are spelled out to become JSON
    // booleans.
    std::ostringstream o;
    o << "{\"root\":" << s.rootNote << ",\"included\":" << (s.includeInExport ? "true" : "false")
      << ",\"layered\":" << (s.autosampleUsedVelocityLayers ? "true" : "false") << ",\"velocity\":" << s.autosampleVelocity
      << ",\"importRR\":" << s.importRoundRobinIndex << ",\"autoRR\":" << s.autosampleRoundRobinIndex << "}";
    return o.str();
}

// Draws one to nine samples whose fields vary independently, so odd combinations occur too, such
// as a velocity layer flag without a velocity. The result is never empty, which the caller needs
// when it picks an index up to size - 1.
std::vector<SampleModel> randomInstrument (std::mt19937& rng)
{
    // A few roots shared by several samples, so that ranges, layers and round robins meet.
    std::vector<int> roots;
    // One to four roots, which may repeat. One in ten lies at 0 to 2, so that a note just below it
    // can fall under 0.
    for (int i = uniform (rng, 1, 4); i > 0; --i)
        roots.push_back (chance (rng, 0.1) ? uniform (rng, 0, 2) : uniform (rng, 20, 110));
    // 64 stands twice, which makes equal velocities within an instrument likelier. 0, 140 and -1
    // lie outside the 1 to 127 of a MIDI note-on.
    const std::vector<int> velocities { 0, 1, 30, 64, 64, 100, 127, 140, -1 };

    // Round-robin numbers are distinct over the whole set: the order of equal numbers is open.
    std::vector<int> numbers;
    // Forty numbers are enough: nine samples take at most two each, 18 in all, so the index below
    // never runs past the end.
    for (int n = 1; n <= 40; ++n)
        numbers.push_back (n);
    std::shuffle (numbers.begin(), numbers.end(), rng);

    std::vector<SampleModel> samples ((size_t) uniform (rng, 1, 9));
    size_t next = 0;
    for (auto& s : samples)
    {
        s.rootNote = chance (rng, 0.12) ? -1 : roots[(size_t) uniform (rng, 0, (int) roots.size() - 1)];
        s.includeInExport = ! chance (rng, 0.15);
        s.autosampleUsedVelocityLayers = chance (rng, 0.4);
        s.autosampleVelocity = chance (rng, 0.5) ? velocities[(size_t) uniform (rng, 0, (int) velocities.size() - 1)] : -1;
        // Imported and autosampled numbers come from the same shuffled list through one index, so
        // no number is handed out twice, not even across the two fields. 0 and -1 may repeat.
        s.importRoundRobinIndex = chance (rng, 0.3) ? numbers[next++] : (chance (rng, 0.5) ? 0 : -1);
        s.autosampleRoundRobinIndex = chance (rng, 0.4) ? numbers[next++] : 0;
    }
    return samples;
}
} // namespace

// Writes one JSON line per seed with the instrument, the focused index and 16 plays with the
// sample picked for each. The picks themselves are not checked here.
TEST (JudgedPlaybackDump, NoteToSampleOverRandomInstruments)
{
    const auto path = dumpPath ("mapping");
    if (path.empty())
        GTEST_SKIP() << "run through tools/playback_judge.py";
    std::ofstream out (path);

    for (unsigned seed = 1; seed <= 400; ++seed)
    {
        // A new generator per seed makes each case independent of the ones before it, so a single
        // seed can be replayed alone.
        std::mt19937 rng (seed);
        const auto samples = randomInstrument (rng);
        // The range includes -1 and the size itself, one step outside the valid indices at either
        // end.
        const int focused = uniform (rng, -1, (int) samples.size());
        // The same counters serve all 16 plays of a seed, and the next seed starts afresh. The
        // plays are recorded in order, so a pick that depends on earlier ones can be followed.
        RoundRobinPlayCounters counters;
        std::vector<std::string> plays;
        // Half the notes are a sample's root shifted by -1, 0 or 1. A sample whose root is -1
        // therefore yields notes from -2 to 0.
        for (int k = 0; k < 16; ++k)
        {
            // Notes near the roots more often than not, and now and then outside 0..127.
            const int note = chance (rng, 0.5) ? samples[(size_t) uniform (rng, 0, (int) samples.size() - 1)].rootNote + uniform (rng, -1, 1)
                                               : uniform (rng, -4, 131);
            const int velocity = uniform (rng, -3, 135);
            const bool rr = chance (rng, 0.7);
            const int picked = findSampleForNote (samples, focused, note, velocity, rr, counters);
            // A play is [note, velocity, round robin, picked index], for example [60,100,true,2].
            plays.push_back ("[" + std::to_string (note) + "," + std::to_string (velocity) + "," + (rr ? "true" : "false")
                             + "," + std::to_string (picked) + "]");
        }
        out << "{\"seed\":" << seed << ",\"focused\":" << focused << ",\"samples\":" << list (samples, sampleFields)
            << ",\"plays\":" << list (plays, [] (const std::string& p) { return p; }) << "}\n";
    }
    // A file that could not be opened or a write that failed leaves the stream in a failed state.
    // This is the only expectation in the test, so a pass says nothing about the mapping.
    EXPECT_TRUE (out.good());
}

// ---------------------------------------------------------------------------------------------
// Voice slots

namespace
{
// The fields carry no names, so their order is the format: a reader must change together with it.
// The levels and positions go through num, which keeps them exact.
std::string voiceFields (const PlaybackEngine::LiveVoice& v)
{
    return "[" + std::string (v.active ? "1" : "0") + "," + (v.releasing ? "1" : "0") + "," + std::to_string (v.note) + ","
           + std::to_string (v.sampleIndex) + "," + num (v.envelope) + "," + num (v.attackStep) + "," + num (v.releaseStep)
           + "," + num (v.position) + "," + num (v.increment) + "]";
}
} // namespace

// Drives one source per seed through 500 random steps and records all voice slots before and after
// each, so every step can be judged on its own from the state it started in.
TEST (JudgedPlaybackDump, VoiceSlotsAtAndBeyondTheVoiceLimit)
{
    const auto path = dumpPath ("voices");
    if (path.empty())
        GTEST_SKIP() << "run through tools/playback_judge.py";
    std::ofstream out (path);

    // Sample 0 loops for as long as it is held, sample 1 ends by itself after a few blocks, sample
    // 2 is left out of the export and sample 3 is too short to play.
    auto held = corvanta::test::makeConstantSample (48000, 0.01f);
    setLoop (held, 1000, 40000);
    auto brief = corvanta::test::makeConstantSample (900, 0.01f);
    // Copied after the loop was set, so it differs from sample 0 in the export flag alone.
    auto excluded = held;
    excluded.includeInExport = false;
    auto tooShort = corvanta::test::makeConstantSample (1, 0.01f);
    std::vector<SampleModel> samples { held, brief, excluded, tooShort };
    for (auto& s : samples)
        s.rootNote = 60;

    for (unsigned seed = 1; seed <= 12; ++seed)
    {
        std::mt19937 rng (seed);
        Source source;
        source.prepareToPlay (256, 48000.0);
        // The source gets the vector's address. The vector is declared outside the seed loop, so
        // it outlives every source.
        source.setLiveSamples (&samples);
        source.setLivePlayEnabled (true);
        int liveMode = 0;
        bool fadeIn = true, fadeOut = true;
        float attackMs = 8.0f, releaseMs = 320.0f;
        source.setLivePlaySettings (liveMode, fadeIn, fadeOut, 0, attackMs, releaseMs);

        out << "{\"seed\":" << seed << ",\"samples\":"
            << list (samples, [] (const SampleModel& s) {
                   return "[" + std::string (s.includeInExport ? "1" : "0") + "," + std::to_string (s.length) + "]";
               })
            << ",\"steps\":[";
        // About 55% of the steps are note-ons, 25% note-offs, 15% renders and 5% settings changes.
        // Note-ons outnumber note-offs two to one, which pushes the slots towards the limit.
        for (int step = 0; step < 500; ++step)
        {
            // The auto makes a copy, so this snapshot stays as it is while the event below changes
            // the voices.
            const auto before = source.getVoices();
            std::string event;
            const int what = uniform (rng, 0, 99);
            if (what < 55)
            {
                // Few notes, so that the same note meets the same sample while it is held.
                const int note = uniform (rng, 30, 110);
                // Sample 0 dominates because its loop keeps voices alive. The rest runs from -1 to
                // 5 over four samples, so -1, 4 and 5 name no sample.
                const int index = chance (rng, 0.85) ? 0 : uniform (rng, -1, 5);
                source.noteOn (note, index, 100);
                event = "[\"on\"," + std::to_string (note) + "," + std::to_string (index) + "]";
            }
            else if (what < 80)
            {
                // Drawn without regard to what is sounding, so many note-offs meet no held note;
                // those steps are recorded like the others.
                const int note = uniform (rng, 30, 110);
                source.noteOff (note);
                event = "[\"off\"," + std::to_string (note) + "]";
            }
            else if (what < 95)
            {
                // Up to 700 frames exceed the prepared block of 256. Only the slots are recorded
                // afterwards, not the sound.
                const int frames = uniform (rng, 1, 700);
                render (source, frames, 256);
                event = "[\"render\"," + std::to_string (frames) + "]";
            }
            else
            {
                fadeIn = chance (rng, 0.5);
                fadeOut = chance (rng, 0.5);
                // Zero and negative times occur too, and the change arrives while voices may be
                // sounding.
                attackMs = (float) uniform (rng, -5, 1500);
                releaseMs = (float) uniform (rng, -5, 7000);
                source.setLivePlaySettings (liveMode, fadeIn, fadeOut, 0, attackMs, releaseMs);
                event = "[\"settings\"," + std::string (fadeIn ? "true" : "false") + "," + (fadeOut ? "true" : "false") + ","
                        + num (attackMs) + "," + num (releaseMs) + "]";
            }
            const auto after = source.getVoices();
            out << (step > 0 ? "," : "") << "{\"event\":" << event << ",\"before\":" << list (before, voiceFields)
                << ",\"after\":" << list (after, voiceFields) << "}";
        }
        out << "]}\n";
    }
    EXPECT_TRUE (out.good());
}

// ---------------------------------------------------------------------------------------------
// Preview render

TEST (JudgedPlaybackDump, PreviewOfRandomLoopsRatesAndModes)
{
    // Each seed renders 6000 frames of one sample and records its inputs with every output value.
    // Stops and loop moves must fall on exact frames, which decides how the render loop cuts its
    // blocks.
    const auto path = dumpPath ("preview");
    if (path.empty())
        GTEST_SKIP() << "run through tools/playback_judge.py";
    std::ofstream out (path);

    // Rates of 0 and 1 here, and 0 among the device rates, reach the cases where a ratio of the
    // two has no sensible value.
    const std::vector<double> sampleRates { 0.0, 1.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 31337.0 };
    const std::vector<double> deviceRates { 0.0, 4000.0, 44100.0, 48000.0, 96000.0 };
    const std::vector<const char*> curves { "linear", "Smooth", "late", "equal", "EQUAL", "cosine" };

    for (unsigned seed = 1; seed <= 300; ++seed)
    {
        std::mt19937 rng (seed);
        // One in ten is only 1 to 12 frames long. The others fall on both sides of the 6000
        // rendered frames, so some previews reach the sample's end and some do not.
        const int length = chance (rng, 0.1) ? uniform (rng, 1, 12) : uniform (rng, 40, 9000);
        const double sampleRate = sampleRates[(size_t) uniform (rng, 0, (int) sampleRates.size() - 1)];
        const double deviceRate = deviceRates[(size_t) uniform (rng, 0, (int) deviceRates.size() - 1)];
        const int channels = uniform (rng, 1, 2);
        // Channel 0 is a ramp, so each value names its read position; channel 1 mirrors it.
        auto s = makeSample (length, sampleRate, channels, [] (int c, int i) { return c == 0 ? (float) i : -0.5f * (float) i; });

        // Kind 0 leaves the sample as makeSample built it; the record takes its loop fields from
        // the sample in every case.
        const int loopKind = uniform (rng, 0, 4);
        if (loopKind == 1)
        {
            const int a = uniform (rng, 0, length), b = uniform (rng, 0, length);
            setLoop (s, std::min (a, b), std::max (a, b));
        }
        else if (loopKind == 2)
        {
            // Start may lie after end, and either may be up to 50 frames outside the sample.
            setLoop (s, uniform (rng, -50, length + 50), uniform (rng, -50, length + 50)); // anything at all
        }
        else if (loopKind == 3)
        {
            const int a = uniform (rng, 0, length);
            setLoop (s, a, a + 1); // too short to be a loop
        }
        else if (loopKind == 4)
        {
            // The max keeps the range valid for a sample of one frame, where length - 2 is -1: a
            // is then 0 and the loop is 0 to 1.
            const int a = uniform (rng, 0, std::max (length - 2, 0));
            setLoop (s, a, length); // ends at the sample's end
        }
        if (chance (rng, 0.5))
        {
            s.crossfadeSamples = uniform (rng, 1, 300);
            s.crossfadeCurve = curves[(size_t) uniform (rng, 0, (int) curves.size() - 1)];
        }

        const int mode = uniform (rng, 1, 4);
        const int blockSize = uniform (rng, 1, 700);
        const int outChannels = uniform (rng, 1, 3);
        const int frames = 6000;
        // -1 never equals a frame position, so it means no stop. At 0 the stop comes before any
        // audio; at 6000 the loop has already ended and stop is not called.
        const int stopAt = chance (rng, 0.3) ? uniform (rng, 0, frames) : -1;
        // Now and then the user moves the loop while it plays.
        const int moveAt = chance (rng, 0.4) ? uniform (rng, 1, frames - 1) : -1;
        int64_t movedStart = 0, movedEnd = 0;
        if (moveAt > 0)
        {
            const int a = uniform (rng, 0, length), b = uniform (rng, 0, length);
            movedStart = std::min (a, b);
            movedEnd = std::max (a, b);
        }

        // Taken before rendering, because a loop move overwrites these fields in s and the record
        // needs the values playback began with.
        const bool hasLoop = s.hasExistingLoop;
        const int64_t loopStart = s.loopStart, loopEnd = s.loopEnd;

        Source source;
        source.prepareToPlay (blockSize, deviceRate);
        source.setSample (&s);
        source.startPlayback ((PlaybackMode) mode);
        juce::AudioBuffer<float> rendered (outChannels, frames);
        // JUCE does not initialise a new buffer's samples, so frames the source leaves untouched
        // would otherwise hold random memory.
        rendered.clear();
        for (int done = 0; done < frames;)
        {
            if (done == stopAt)
                source.stop();
            if (done == moveAt)
            {
                setLoop (s, movedStart, movedEnd);
                source.refreshSample (s);
            }
            // The block is cut so that a pending stop or move falls on the start of the next one,
            // since both are tested by equality. With done = 512, a block of 256 and stopAt = 600,
            // n becomes 88. If both lie inside the block, the nearer one wins.
            int n = std::min (blockSize, frames - done);
            for (const int at : { stopAt, moveAt })
                if (at > done && at < done + n)
                    n = at - done;
            source.getNextAudioBlock (juce::AudioSourceChannelInfo (&rendered, done, n));
            done += n;
        }

        // One channel after another, not interleaved: frame 10 of channel 1 is at index 6010.
        std::vector<float> values;
        for (int c = 0; c < outChannels; ++c)
            for (int n = 0; n < frames; ++n)
                values.push_back (rendered.getSample (c, n));
        // The block size is not part of the record, so a judgement made from it cannot depend on
        // how the frames were divided.
        out << "{\"seed\":" << seed << ",\"length\":" << length << ",\"sampleRate\":" << num (sampleRate)
            << ",\"deviceRate\":" << num (deviceRate) << ",\"channels\":" << channels
            << ",\"hasLoop\":" << (hasLoop ? "true" : "false") << ",\"loopStart\":" << loopStart
            << ",\"loopEnd\":" << loopEnd << ",\"crossfade\":" << s.crossfadeSamples << ",\"curve\":\""
            << s.crossfadeCurve.toStdString() << "\",\"mode\":" << mode << ",\"outChannels\":" << outChannels << ",\"frames\":" << frames
            << ",\"stopAt\":" << stopAt << ",\"moveAt\":" << moveAt << ",\"movedStart\":" << movedStart
            << ",\"movedEnd\":" << movedEnd << ",\"playingAfter\":" << (source.isPlaying() ? "true" : "false")
            << ",\"modeAfter\":" << source.playbackMode() << ",\"values\":" << list (values, [] (float v) { return num (v); })
            << "}\n";
    }
    EXPECT_TRUE (out.good());
}

// ---------------------------------------------------------------------------------------------
// Live voices render

TEST (JudgedPlaybackDump, LiveVoicesOverRandomSamplesNotesAndEnvelopes)
{
    // Plays a single sample through note events at exact frames and records the mixed output.
    // Notes name sample 0 directly, so the note mapping takes no part.
    const auto path = dumpPath ("live");
    if (path.empty())
        GTEST_SKIP() << "run through tools/playback_judge.py";
    std::ofstream out (path);

    for (unsigned seed = 1; seed <= 200; ++seed)
    {
        std::mt19937 rng (seed);
        // A sawtooth in 1/64 steps: every value exact in a float, and the judge can rebuild it.
        const int length = chance (rng, 0.1) ? uniform (rng, 2, 6) : uniform (rng, 50, 5000);
        // With period 100, offset 30 and half 50, frame 75 gives (105 % 100) - 50 = -45, and -45 /
        // 64 = -0.703125. Values may pass 1.0 by far, since the numerator can reach 1199. These
        // three numbers go into the record in place of the waveform.
        const int period = uniform (rng, 8, 1200), offset = uniform (rng, 0, 1199), half = uniform (rng, 0, period);
        const int channels = uniform (rng, 1, 2);
        const double sampleRate = chance (rng, 0.5) ? 48000.0 : (chance (rng, 0.5) ? 44100.0 : 22050.0);
        auto s = makeSample (length, sampleRate, channels, [=] (int c, int i) {
            const float v = (float) (((i + offset) % period) - half) / 64.0f;
            return c == 0 ? v : -0.5f * v;
        });
        // One in ten roots is -1 and one in ten is 140, both outside the MIDI range. The others
        // surround the played notes, 50 to 70.
        s.rootNote = chance (rng, 0.2) ? (chance (rng, 0.5) ? -1 : 140) : uniform (rng, 40, 80);
        s.importSfzTransposeSemitones = chance (rng, 0.2) ? uniform (rng, -12, 12) : 0;
        s.importSfzTuneCents = chance (rng, 0.2) ? uniform (rng, -50, 50) : 0;
        s.oneShot = chance (rng, 0.1);
        if (chance (rng, 0.2))
        {
            s.autosampleUsedVelocityLayers = true;
            s.autosampleVelocity = 90;
        }
        // Kinds 0 and 3 both set no loop, so about half the samples keep what makeSample gave
        // them.
        const int loopKind = uniform (rng, 0, 3);
        if (loopKind == 1)
        {
            const int a = uniform (rng, 0, length), b = uniform (rng, 0, length);
            setLoop (s, std::min (a, b), std::max (a, b));
        }
        else if (loopKind == 2)
        {
            setLoop (s, uniform (rng, -20, length + 20), uniform (rng, -20, length + 20));
        }

        const double deviceRate = chance (rng, 0.5) ? 48000.0 : 44100.0;
        const int blockSize = uniform (rng, 1, 600);
        const int liveMode = uniform (rng, 0, 2);
        const bool fadeIn = chance (rng, 0.5), fadeOut = chance (rng, 0.5);
        // 60 ms at 48000 Hz are 2880 frames, so even the longest fade can fit within the 5000
        // rendered.
        const float attackMs = (float) uniform (rng, 0, 60), releaseMs = (float) uniform (rng, 0, 60);
        const int outChannels = uniform (rng, 1, 3);
        constexpr int frames = 5000;

        // Note-ons and note-offs at random frames, in frame order.
        struct Event
        {
            int frame, note, velocity; // velocity 0: a note-off
        };
        std::vector<Event> events;
        for (int k = uniform (rng, 1, 4); k > 0; --k)
        {
            const int note = uniform (rng, 50, 70), at = uniform (rng, 0, frames - 1);
            events.push_back ({ at, note, uniform (rng, 1, 127) });
            // Three in ten notes get no note-off and stay held to the end. A late note-off is
            // moved to the last frame, 4999, so that it is still delivered.
            if (chance (rng, 0.7))
                events.push_back ({ std::min (at + uniform (rng, 0, 3000), frames - 1), note, 0 });
        }
        // The sort must be stable: a note-off may share its note-on's frame and was pushed after
        // it. Swapped, the release would come before the note began.
        std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.frame < b.frame; });

        std::vector<SampleModel> liveList { s };
        Source source;
        source.prepareToPlay (blockSize, deviceRate);
        source.setLiveSamples (&liveList);
        source.setLivePlayEnabled (true);
        source.setLivePlaySettings (liveMode, fadeIn, fadeOut, 0, attackMs, releaseMs);

        juce::AudioBuffer<float> rendered (outChannels, frames);
        rendered.clear();
        size_t next = 0;
        for (int done = 0; done < frames;)
        {
            // Takes every event of this frame before its audio is rendered, in the sorted order.
            while (next < events.size() && events[next].frame == done)
            {
                const auto& e = events[next++];
                if (e.velocity > 0)
                    source.noteOn (e.note, 0, e.velocity);
                else
                    source.noteOff (e.note);
            }
            // Ends the block at the next event: with done = 800, a block of 400 and an event at
            // 950, n is 150. Events at done have already been taken, so n is at least 1 and the
            // loop moves on.
            int n = std::min (blockSize, frames - done);
            if (next < events.size())
                n = std::min (n, events[next].frame - done);
            source.getNextAudioBlock (juce::AudioSourceChannelInfo (&rendered, done, n));
            done += n;
        }

        std::vector<float> values;
        for (int c = 0; c < outChannels; ++c)
            for (int n = 0; n < frames; ++n)
                values.push_back (rendered.getSample (c, n));
        out << "{\"seed\":" << seed << ",\"length\":" << length << ",\"period\":" << period << ",\"offset\":" << offset
            << ",\"half\":" << half << ",\"channels\":" << channels << ",\"sampleRate\":" << num (sampleRate)
            << ",\"root\":" << s.rootNote << ",\"transpose\":" << s.importSfzTransposeSemitones
            << ",\"cents\":" << s.importSfzTuneCents << ",\"oneShot\":" << (s.oneShot ? "true" : "false")
            << ",\"velocityLayer\":" << (s.autosampleUsedVelocityLayers ? "true" : "false")
            << ",\"hasLoop\":" << (s.hasExistingLoop ? "true" : "false") << ",\"loopStart\":" << s.loopStart
            << ",\"loopEnd\":" << s.loopEnd << ",\"deviceRate\":" << num (deviceRate) << ",\"liveMode\":" << liveMode
            << ",\"fadeIn\":" << (fadeIn ? "true" : "false") << ",\"fadeOut\":" << (fadeOut ? "true" : "false")
            << ",\"attackMs\":" << num (attackMs) << ",\"releaseMs\":" << num (releaseMs) << ",\"outChannels\":" << outChannels
            << ",\"frames\":" << frames << ",\"events\":"
            << list (events, [] (const Event& e) {
                   return "[" + std::to_string (e.frame) + "," + std::to_string (e.note) + "," + std::to_string (e.velocity) + "]";
               })
            << ",\"values\":" << list (values, [] (float v) { return num (v); }) << "}\n";
    }
    EXPECT_TRUE (out.good());
}
