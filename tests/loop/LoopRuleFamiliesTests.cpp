// Families of inputs with random parameters (fixed seeds), far wider than the worked examples, for
// the loop engine's placement, window and length rules: the program answers each case and an
// independent judge written from the rules alone (tools/loop_rules.py) works every answer out by
// itself. Each family also covers its edges on purpose: empty and inverted loops, regions at and
// just above their size limits, negative positions, rates outside the usual range.

#include "loop/FluxSearch.h"
#include "loop/HelixSearch.h"
#include "loop/LoopEngine.h"
#include "loop/LoopPlacement.h"
#include "loop/LoopRender.h"
#include "loop/SampleConditioning.h"
#include "loop/SampleLoopFinding.h"
#include "loop/SearchPrimitives.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/XraySearch.h"
#include "loop/ZoneSmoothing.h"

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "model/IndependentReader.h"
#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace corvanta;

namespace rulefamilies
{
/** One JSON line for the judge: {"rule": ..., "in": {...}, "out": {...}}. */
class Row
{
public:
    // The name goes into the JSON text as it is, with no escaping, so it must hold no quote or
    // backslash.
    explicit Row (const char* rule) : rule (rule) {}

    // The overload follows the argument's type. A float is promoted to double and takes this one.
    // A string literal would turn into bool, because that conversion ranks above the one to
    // juce::String, so callers keep text in a juce::String first. A 64-bit integer fits several
    // overloads equally well and needs a cast to int.
    Row& in (const char* key, double v) { return add (inputs, key, number (v)); }
    Row& in (const char* key, int v) { return add (inputs, key, std::to_string (v)); }
    Row& in (const char* key, bool v) { return add (inputs, key, v ? "true" : "false"); }
    Row& in (const char* key, const juce::String& v) { return add (inputs, key, quoted (v)); }
    // An empty optional becomes null, which keeps "not given" apart from a given 0 or -1.
    Row& in (const char* key, std::optional<int> v) { return add (inputs, key, v ? std::to_string (*v) : "null"); }
    Row& in (const char* key, const std::vector<int>& v) { return add (inputs, key, list (v)); }
    Row& in (const char* key, const std::vector<float>& v) { return add (inputs, key, list (v)); }
    // Goes through number(), so a NaN inside the optional and an empty optional both read as null.
    Row& in (const char* key, std::optional<float> v) { return add (inputs, key, v ? number (*v) : "null"); }
    Row& in (const char* key, const juce::AudioBuffer<float>& b) { return add (inputs, key, list (b)); }
    Row& out (const char* key, const juce::AudioBuffer<float>& b) { return add (outputs, key, list (b)); }
    Row& out (const char* key, double v) { return add (outputs, key, number (v)); }
    Row& out (const char* key, int v) { return add (outputs, key, std::to_string (v)); }
    Row& out (const char* key, bool v) { return add (outputs, key, v ? "true" : "false"); }
    Row& out (const char* key, const juce::String& v) { return add (outputs, key, quoted (v)); }
    Row& out (const char* key, const std::vector<int>& v) { return add (outputs, key, list (v)); }
    // The unnamed bool only selects this overload: the value is spliced in without quotes or
    // escapes. The caller must pass complete JSON, such as a nested list built by hand.
    Row& out (const char* key, const juce::String& raw, bool) { return add (outputs, key, raw); }
    Row& in (const char* key, const juce::String& raw, bool) { return add (inputs, key, raw); }

    /** A buffer as the judge reads it: a list of channels. */
    static juce::String channelsOf (const juce::AudioBuffer<float>& b) { return list (b); }

    // Braces are added only here, so text() can be called at any point of the building. A row that
    // only supplies data, such as a "signal" or "buffer" row, comes out with an empty "out"
    // object.
    juce::String text() const
    {
        return "{\"rule\": \"" + rule + "\", \"in\": {" + inputs + "}, \"out\": {" + outputs + "}}";
    }

private:
    // Writes a double so that reading it back gives the same bits; a widened float survives too,
    // being exactly representable as a double.
    static juce::String number (double v)
    {
        // JSON has no NaN, so null stands for it, both for a NaN input and for a NaN answer.
        if (std::isnan (v))
            return "null";
        // 17 significant digits are enough to restore any double exactly; with the stream's
        // default of 6 the judge would work from a slightly different input than the program did.
        std::ostringstream s;
        s << std::setprecision (17) << v;
        return s.str();
    }
    // Backslashes are doubled before quotes are escaped. In the other order the backslash put
    // before a quote would be doubled as well, and the quote would end the string early: a"b must
    // become a\"b, not a\\"b.
    static juce::String quoted (const juce::String& v)
    {
        return "\"" + v.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }
    // 9 significant digits restore any float exactly and keep rows of thousands of samples shorter
    // than 17 would.
    static juce::String list (const std::vector<float>& v)
    {
        std::ostringstream s;
        s << std::setprecision (9) << "[";
        for (size_t i = 0; i < v.size(); ++i)
            s << (i > 0 ? ", " : "") << v[i];
        s << "]";
        return s.str();
    }
    // One inner list per channel, in channel order. A buffer with two channels and no samples
    // gives [[], []], so the channel count survives even without audio.
    static juce::String list (const juce::AudioBuffer<float>& b)
    {
        juce::StringArray channels;
        for (int c = 0; c < b.getNumChannels(); ++c)
            channels.add (list (std::vector<float> (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples())));
        return "[" + channels.joinIntoString (", ") + "]";
    }
    static juce::String list (const std::vector<int>& v)
    {
        juce::StringArray items;
        for (const int i : v)
            items.add (juce::String (i));
        return "[" + items.joinIntoString (", ") + "]";
    }
    // Appends one "key": value pair to the inputs or the outputs. The comma is written before a
    // pair and only when the part already holds one, so neither a first nor a last pair leaves a
    // stray comma. Keys are not checked for repeats.
    static Row& addTo (Row& row, juce::String& part, const char* key, const juce::String& value)
    {
        if (part.isNotEmpty())
            part << ", ";
        part << "\"" << key << "\": " << value;
        return row;
    }
    // Returns the row itself for chaining. A chain may start on a temporary Row because text()
    // returns its own string; a reference to such a row must not be kept past the statement.
    Row& add (juce::String& part, const char* key, const juce::String& value) { return addTo (*this, part, key, value); }

    // inputs and outputs hold comma-separated pairs without their enclosing braces, in the order
    // the calls were made.
    juce::String rule, inputs, outputs;
};

/** Integers and reals drawn from a fixed seed; `edgy` mixes in the limits a rule turns on. */
class Draw
{
public:
    // The same seed gives the same cases on every run with one standard library. The distributions
    // are not fixed by the C++ standard, so another library may draw other cases; that does no
    // harm, as each row carries its inputs and no expected value is stored here.
    explicit Draw (unsigned seed) : random (seed) {}
    // Both limits are included and lo must not exceed hi, which is why callers wrap shrinking
    // limits in std::max. The distribution is built anew for each call, so the generator is the
    // only state.
    int between (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }
    // Includes lo and leaves out hi.
    double real (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); }
    // Compares a whole number from 1 to 100: chance (10) holds for 1 to 10, one case in ten, and
    // chance (0) never holds. It uses up a draw whatever the outcome.
    bool chance (int percent) { return between (1, 100) <= percent; }
    // Each value is equally likely, and a value listed twice would count double. The list must not
    // be empty, since the index range would then be 0 to -1, and its values must share one type
    // for T to be deduced.
    template <typename T>
    T pick (std::initializer_list<T> values) { return *(values.begin() + between (0, (int) values.size() - 1)); }

private:
    // One generator feeds every draw of a test, so adding, removing or moving a draw changes all
    // the cases after it.
    std::mt19937 random;
};

/** A test signal of n samples: one to three partials with noise and an envelope, sometimes coarsely
    quantised (exact zeros and flat stretches) or with a stretch of silence. */
std::vector<float> randomSignal (Draw& d, int n, double rate)
{
    // n may be 0: the silence draws below then have the valid range 0 to 0, and the decay divided
    // by n is never used because no sample is computed.
    std::vector<float> x ((size_t) n, 0.0f);
    const int partials = d.between (1, 3);
    double frequency[3], amplitude[3], phase[3];
    for (int p = 0; p < partials; ++p)
    {
        // 0.45 of the rate keeps each partial below half the rate, where it would alias. At 8000
        // Hz the limit is the 3000, at 900 Hz it is 405. The range stays valid only while rate *
        // 0.45 is at least 30, so a caller must not pass a rate of 0.
        frequency[p] = d.real (30.0, std::min (3000.0, rate * 0.45));
        amplitude[p] = d.real (0.0, 0.6);
        phase[p] = d.real (0.0, 6.28);
    }
    const double noise = d.chance (30) ? d.real (0.0, 0.2) : 0.0;
    // Dividing by n makes the total fall independent of the length: over the whole signal the
    // level drops by a factor between 1 and e to the power -3, about 0.05.
    const double decay = d.chance (50) ? d.real (0.0, 3.0) / n : 0.0;
    const bool quantise = d.chance (25);
    // Without a silent stretch silenceFrom is n, which no index reaches. silenceTo may lie past n,
    // as the loop ends first. The length is drawn in both cases.
    const int silenceFrom = d.chance (25) ? d.between (0, n) : n, silenceTo = silenceFrom + d.between (0, n / 3);
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (int p = 0; p < partials; ++p)
            v += amplitude[p] * std::sin (2.0 * 3.141592653589793 * frequency[p] * i / rate + phase[p]);
        // The envelope acts on the partials only, so noise stays at its level while the tone
        // fades. The noise value is drawn even when its gain is 0, so every sample uses up one
        // draw.
        v = v * std::exp (-decay * i) + noise * d.real (-1.0, 1.0);
        // Rounds to steps of 1/16: 0.03 becomes 0.48 steps and so exactly 0, while 0.04 becomes
        // 0.64 steps and so 0.0625. Exact zeros and runs of equal neighbours are the cases where
        // sign and slope rules have to choose.
        if (quantise)
            v = std::round (v * 16.0) / 16.0;
        if (i >= silenceFrom && i < silenceTo)
            v = 0.0;
        x[(size_t) i] = static_cast<float> (v);
    }
    return x;
}

/** A note as recordings hold it: leading silence, an attack, a sustain that may decay, a release
    to silence and trailing zeros; one or two channels of random partials (randomSignal). */
juce::AudioBuffer<float> randomNote (Draw& d, int channels, int n, double rate)
{
    // The buffer's memory starts undefined; the loops below write every sample of every channel.
    juce::AudioBuffer<float> b (channels, n);
    // The shares are chosen so that the parts fit: at most a quarter each for lead and tail, an
    // eighth for the attack and a sixth for the release. With n = 240 that is 60 + 60 + 30 + 40 =
    // 190, leaving at least 50 samples of sustain.
    const int lead = d.chance (60) ? d.between (0, n / 4) : 0;
    // At least 1, because the attack length is a divisor below and n / 8 is 0 for very short
    // notes; the same holds for the release.
    const int attack = d.between (1, std::max (1, n / 8));
    const int tail = d.chance (60) ? d.between (0, n / 4) : 0;
    const int releaseEnd = n - tail;
    const int release = d.between (1, std::max (1, n / 6));
    // About one note in seven is extremely quiet, to reach the level thresholds that a normal gain
    // would always pass.
    const float gain = static_cast<float> (d.chance (15) ? d.real (1e-6, 1e-3) : d.real (0.05, 1.0));
    for (int c = 0; c < channels; ++c)
    {
        // Each channel gets its own signal, so the two channels share nothing but the envelope and
        // the gain.
        const auto x = randomSignal (d, n, rate);
        for (int i = 0; i < n; ++i)
        {
            // The order of the tests matters: silence outside the note wins, then the attack, then
            // the release, which decides notes so short that the ramps overlap. The attack never
            // starts at 0: with a length of 4 it runs 0.25, 0.5, 0.75, 1. The release mirrors it,
            // from 1 down to 1 / release on the last sounding sample.
            float e = 1.0f;
            if (i < lead || i >= releaseEnd)
                e = 0.0f;
            else if (i < lead + attack)
                e = static_cast<float> (i - lead + 1) / static_cast<float> (attack);
            else if (i >= releaseEnd - release)
                e = static_cast<float> (releaseEnd - i) / static_cast<float> (release);
            b.setSample (c, i, gain * e * x[(size_t) i]);
        }
    }
    return b;
}

// Sends all rows of a test to the Python judge in one go and fails with its report if any answer
// differs. Call it last: GTEST_SKIP returns from this function only, not from the test that called
// it, and works only in a function returning void.
void expectJudgeAgrees (const juce::StringArray& rows)
{
    // The program has already answered every case by now, so without Python a crash would still
    // show, but no answer is compared and the test counts as skipped.
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // The path is fixed at compile time, so the test program needs the source tree in place when
    // it runs.
    const auto judge = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/loop/tools/loop_rules.py");
    // To look at a disagreement by hand: CORVANTA_LOOP_RULE_ROWS names a file that keeps the rows.
    if (const auto keep = juce::SystemStats::getEnvironmentVariable ("CORVANTA_LOOP_RULE_ROWS", {}); keep.isNotEmpty())
        juce::File (keep).replaceWithText (rows.joinIntoString ("\n") + "\n", false, false, "\n");
    // Rows go over in the order they were added. The tests rely on this by adding each signal or
    // buffer row before the rows that name its id.
    const auto verdict = corvanta::test::askIndependentReaderAt (judge, rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

// Sets only the three fields that the placement rules are asked about; quality and the other
// measures keep their defaults.
LoopSearchResult ruleLoop (int start, int end, int crossfade)
{
    LoopSearchResult r;
    r.loopStart = start;
    r.loopEnd = end;
    r.crossfadeSamples = crossfade;
    return r;
}

/** The rules read the Easy range from the settings: keep them away from the user's real file. */
class LoopRuleFamilies : public ::testing::Test
{
protected:
    // Must be declared before useTemp: members are built in this order and destroyed in reverse,
    // so the folder exists when the redirection starts and goes only after the redirection has
    // ended. GoogleTest builds a new fixture for each test, so a range stored by one test does not
    // reach the next.
    test::TempFolder folder;
    ScopedUserDataFolderForTesting useTemp { folder.folder };
};
} // namespace rulefamilies

using rulefamilies::Draw;
using rulefamilies::randomNote;
using rulefamilies::randomSignal;
using rulefamilies::expectJudgeAgrees;
using rulefamilies::LoopRuleFamilies;
using rulefamilies::Row;
using rulefamilies::ruleLoop;

// Asks the clamp, both sustain rules, the region resolver and the hint check about the same kind
// of random case. The rules change a loop in place, so each one starts from a fresh loop made of
// the drawn s, e and xf, and the row reports those originals as inputs.
TEST_F (LoopRuleFamilies, RegionClampAndSustainFit)
{
    // Every test has its own seed, so running one alone or in another order gives the same cases.
    Draw d (101);
    juce::StringArray rows;
    for (int i = 0; i < 3000; ++i)
    {
        // Regions from empty to long, around the 32-sample limit of the sustain rules; loops
        // anywhere near and across them, inverted ones included.
        const int a = d.between (-50, 20000);
        // A negative length puts b before a, an inverted region. One case in five stays at 40 or
        // below; a single wide range would hardly ever produce such lengths.
        const int length = d.chance (20) ? d.between (-3, 40) : d.between (33, 60000);
        const int b = a + length;
        const int s = a + d.between (-2000, std::max (10, length + 2000));
        // One loop in ten ends at or before its start. The others reach up to 500 samples past the
        // region's length, so together with the spread of s a loop can miss the region on either
        // side or cover it completely.
        const int e = d.chance (10) ? s - d.between (0, 50) : s + d.between (0, std::max (10, length + 500));
        const int xf = d.between (-10, 40000);
        const bool preferLong = d.chance (50);

        auto clamped = ruleLoop (s, e, xf);
        // The clamp is asked only about regions of at least two samples, b - a >= 2. The sustain
        // rules below get the narrower and inverted ones as well.
        if (b > a + 1)
        {
            clampLoopToRegion (clamped, a, b);
            rows.add (Row ("clampLoopToRegion").in ("start", s).in ("end", e).in ("xf", xf).in ("lo", a).in ("hi", b)
                          .out ("start", clamped.loopStart).out ("end", clamped.loopEnd).out ("xf", clamped.crossfadeSamples)
                          .text());
        }
        // Runs both rules on identical inputs, so cases where the fit may keep a loop that the
        // forced placement moves are covered by a pair of rows.
        for (const bool fit : { false, true })
        {
            auto r = ruleLoop (s, e, xf);
            if (fit)
                fitLoopToSustainRegion (r, a, b, preferLong);
            else
                forceLoopToSustainRegion (r, a, b, preferLong);
            rows.add (Row (fit ? "fitLoopToSustainRegion" : "forceLoopToSustainRegion")
                          .in ("start", s).in ("end", e).in ("xf", xf).in ("a", a).in ("b", b).in ("long", preferLong)
                          .out ("start", r.loopStart).out ("end", r.loopEnd).out ("xf", r.crossfadeSamples)
                          .text());
        }

        // Made anew in each round, so a bound or hint that is skipped below keeps its default and
        // is not left over from the previous case.
        FindLoopOptions options;
        if (! d.chance (10))
            options.regionStart = d.between (-100, 5000);
        if (! d.chance (10))
            options.regionEnd = d.between (-100, 5000);
        // Bounds are drawn up to 5000 but n only up to 4000, so some regions lie partly or wholly
        // past the end; n = 0 is included.
        const int n = d.between (0, 4000);
        // Without a usable region both limits are reported as 0. As 0 is also a valid lower limit,
        // only the "usable" flag tells the two apart.
        const auto region = resolveUsableRegion (options, n);
        rows.add (Row ("resolveUsableRegion").in ("rs", options.regionStart).in ("re", options.regionEnd).in ("n", n)
                      .out ("usable", region.has_value()).out ("lo", region ? region->first : 0)
                      .out ("hi", region ? region->second : 0).text());

        // The range is kept small so that negative, equal, inverted and very short hint pairs all
        // come up often in 3000 rounds.
        if (! d.chance (10))
            options.loopStartHint = d.between (-10, 100);
        if (! d.chance (10))
            options.loopEndHint = d.between (-10, 100);
        rows.add (Row ("hasValidLoopHint").in ("hs", options.loopStartHint).in ("he", options.loopEndHint)
                      .out ("valid", hasValidLoopHint (options)).text());
    }
    expectJudgeAgrees (rows);
}

// Checks the crossfade length, the Helix length and the gain curves on 4000 random cases, then the
// note frequencies one by one. These functions get numbers and names only, so the inputs can be as
// large as a long recording without any audio being made.
TEST_F (LoopRuleFamilies, CrossfadeLengthsAndCurves)
{
    Draw d (202);
    juce::StringArray rows;
    // Besides the plain names there are capitals, surrounding spaces, an empty tag and a near
    // miss, so the way a tag is matched is tested too. The index below is drawn from 0 to 7, so a
    // change in the number of entries must be made there as well.
    const char* tags[] = { "algo1", "flux", " FLUX ", "helix", "Helix ", "xray", "", "fluxx" };
    const char* curves[] = { "linear", "smooth", "late", "equal", " Smooth ", "LATE", "", "cubic" };
    for (int i = 0; i < 4000; ++i)
    {
        // The loop end below is not tied to frames and may lie far past it; a start drawn near 0
        // may do so too when frames is tiny.
        const int frames = d.between (0, 200000);
        const int start = d.chance (10) ? d.between (-20, 20) : d.between (0, frames);
        const int end = d.chance (10) ? start - d.between (0, 100) : start + (d.chance (30) ? d.between (0, 80) : d.between (0, 100000));
        const int requested = d.chance (10) ? d.between (-20, 20) : d.between (0, 20000);
        const double rate = d.pick ({ 0.0, 500.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 });
        // MIDI notes run from 0 to 127; -1, 128, -5 and 200 lie just outside or well outside on
        // both sides.
        const int root = d.chance (15) ? d.pick ({ -1, 128, -5, 200 }) : d.between (0, 127);
        const int assist = d.between (-20, 130);
        const juce::String tag = tags[d.between (0, 7)];
        rows.add (Row ("effectiveCrossfadeLength").in ("start", start).in ("end", end).in ("requested", requested)
                      .in ("frames", frames).in ("rate", rate).in ("root", root).in ("tag", tag).in ("assist", assist)
                      .out ("length", LoopEngine::effectiveCrossfadeLength (start, end, requested, frames, rate, root,
                                                                            tag, assist))
                      .text());

        // The fraction is rounded to float before use and that float is written to the row, so the
        // judge works from the value the program received: 0.1 goes over as 0.10000000149, not as
        // 0.1.
        const int loopLength = d.chance (20) ? d.between (-5, 60) : d.between (0, 100000);
        const float fraction = d.chance (10) ? static_cast<float> (d.real (-0.2, 0.0)) : static_cast<float> (d.real (0.0, 0.8));
        rows.add (Row ("helixCrossfadeLength").in ("length", loopLength).in ("start", start).in ("fraction", (double) fraction)
                      .out ("length", helixCrossfadeLength (loopLength, start, fraction)).text());

        // The cast of NAN to double gives the list a single type. In the row the NaN appears as
        // null.
        const float t = d.chance (10) ? static_cast<float> (d.pick ({ -3.0, 0.0, 1.0, 7.0, (double) NAN }))
                                      : static_cast<float> (d.real (-0.1, 1.1));
        const juce::String curve = curves[d.between (0, 7)];
        // The pair holds the fade-out gain first and the fade-in gain second; swapping them would
        // go unnoticed only where both are equal.
        const auto gains = LoopEngine::crossfadeGains (t, curve);
        rows.add (Row ("crossfadeGains").in ("t", (double) t).in ("curve", curve)
                      .out ("fadeOut", (double) gains.first).out ("fadeIn", (double) gains.second).text());
    }
    // Few enough to check in full: every MIDI note and three beyond each end, with no random draw.
    for (int note = -3; note <= 130; ++note)
        rows.add (Row ("noteFrequency").in ("note", note).out ("hz", noteFrequency (note)).text());
    expectJudgeAgrees (rows);
}

// Feeds one random rate per round to the size rules of the three searches. Only the numbers that
// size a search are computed, never a search, so spans of hundreds of thousands of samples cost
// nothing.
TEST_F (LoopRuleFamilies, SearchSizesOfFluxXrayAndHelix)
{
    Draw d (303);
    juce::StringArray rows;
    for (int i = 0; i < 3000; ++i)
    {
        const double rate = d.chance (30) ? d.pick ({ 1001.0, 2000.0, 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
                                          : d.real (1000.0, 400000.0);

        // The grid window of Flux inside a sustain region, with and without a hint.
        const int rs = d.between (0, 100000);
        // At least 2 samples long, so the region is never empty or inverted here; the odd cases
        // come from the hints.
        const int re = rs + d.between (2, 300000);
        FindLoopOptions options;
        options.algorithm = FindLoopOptions::Algorithm::Flux;
        if (d.chance (80))
        {
            // Both hints are set or neither. The start may lie up to 5000 samples before the
            // region or just past its end, and the end is drawn from the hinted start, so -10 to 0
            // gives empty and inverted hints.
            options.loopStartHint = rs + d.between (-5000, re - rs + 100);
            options.loopEndHint = *options.loopStartHint + d.between (-10, 200000);
        }
        options.searchFraction = static_cast<float> (d.chance (10) ? d.pick ({ -1.0, 0.0, 0.005, 0.5, 0.9 }) : d.real (0.0, 0.6));
        options.refineNearHint = d.chance (50);
        const auto w = fluxSearchWindow (rs, re, rate, options);
        rows.add (Row ("fluxSearchWindow").in ("rs", rs).in ("re", re).in ("rate", rate).in ("hs", options.loopStartHint)
                      .in ("he", options.loopEndHint).in ("fraction", (double) options.searchFraction)
                      .in ("refine", options.refineNearHint)
                      .out ("lo", w.lo).out ("hi", w.hi).out ("minLength", w.minLength).text());

        // The radii that follow from a root period, an estimated period or none.
        std::optional<float> period;
        // Three states are needed: no period, a very short one below 9 samples and an ordinary
        // one.
        if (! d.chance (15))
            period = static_cast<float> (d.chance (15) ? d.real (0.5, 9.0) : d.real (9.0, 3000.0));
        const bool root = period.has_value() && d.chance (50); // a root note always gives a period
        const auto radii = fluxRadii (period, root, rate);
        // Built step by step because the period is conditional: without one the key is left out of
        // the row altogether, not written as null.
        Row radiiRow ("fluxRadii");
        radiiRow.in ("root", root).in ("rate", rate);
        if (period)
            radiiRow.in ("period", (double) *period);
        rows.add (radiiRow.out ("polishStart", radii.polishStart).out ("polishEnd", radii.polishEnd)
                      .out ("crossing", radii.crossing).out ("pairing", radii.pairing).out ("phase", radii.phase)
                      .out ("finalStart", radii.finalStart).out ("finalEnd", radii.finalEnd).text());

        // Whole-period loop ends below a limit.
        const int start = d.between (0, 100000);
        // start, end, minLength and maxEnd are drawn with little regard for each other, so some
        // requests cannot be met: with start 1000, minLength 500 and maxEnd 1200 no end is both
        // long enough and below the limit.
        const int end = start + d.between (-100, 200000);
        // Periods of 0, 1e-7 and 0.5 test what happens where dividing by the period would fail or
        // give a huge count. The value stays a double, so the row holds it unrounded.
        const double p = d.chance (10) ? d.pick ({ 0.0, 1e-7, 0.5 }) : d.real (8.0, 4000.0);
        const int minLength = d.between (2, 60000);
        const int maxEnd = start + d.between (-100, 250000);
        rows.add (Row ("periodAlignedLoopEnd").in ("start", start).in ("end", end).in ("period", p)
                      .in ("minLength", minLength).in ("maxEnd", maxEnd)
                      .out ("end", periodAlignedLoopEnd (start, end, p, minLength, maxEnd)).text());

        const auto sizes = xrayAnalysisSizes (rate);
        rows.add (Row ("xrayAnalysisSizes").in ("rate", rate)
                      .out ("endRadius", sizes.endRadius).out ("correlationLength", sizes.correlationLength)
                      .out ("correlationStep", sizes.correlationStep).out ("periodWindow", sizes.periodWindow)
                      .out ("lagMin", sizes.lagMin).out ("lagMax", sizes.lagMax).text());

        const float confidence = static_cast<float> (d.real (0.5, 1.0));
        const float step = static_cast<float> (d.real (0.0, 0.3));
        // Shared by the X-ray proposal, the Helix assist radius and the X-ray loop crossfade
        // below, which therefore see the same loop in each round.
        const int loopLength = d.chance (20) ? d.between (0, 100) : d.between (0, 300000);
        rows.add (Row ("proposeXrayCrossfade").in ("confidence", (double) confidence).in ("step", (double) step)
                      .in ("rate", rate).in ("loopLength", loopLength)
                      .out ("xf", proposeXrayCrossfade (confidence, step, rate, loopLength)).text());

        // Only a sample count: the layout is worked out from it, so two million samples need no
        // buffer.
        const int n = d.between (0, 2000000);
        const auto layout = helixBlockLayout (rate, n);
        rows.add (Row ("helixBlockLayout").in ("rate", rate).in ("n", n)
                      .out ("blockLength", layout.blockLength).out ("hop", layout.hop).out ("blockCount", layout.blockCount)
                      .out ("onsetSkipBlocks", layout.onsetSkipBlocks).out ("minimumSustainBlocks", layout.minimumSustainBlocks)
                      .text());

        const int assist = d.between (-20, 130);
        rows.add (Row ("helixAssistRadius").in ("assist", assist).in ("loopLength", loopLength)
                      .out ("radius", helixAssistRadius (assist, loopLength)).text());

        const int searchXf = d.between (-50, 20000);
        rows.add (Row ("xrayCrossfadeForLoop").in ("searchXf", searchXf).in ("loopLength", loopLength)
                      .out ("xf", xrayCrossfadeForLoop (searchXf, loopLength)).text());
    }
    expectJudgeAgrees (rows);
}

// Stores a percentage range in the settings, checks how it reads back, and then tests the window
// rules while that range is in force. The range is shared state that the Easy rules read on their
// own, so it must be set before the inner loop and must not change within it.
TEST_F (LoopRuleFamilies, WindowsAndTheEasyRange)
{
    Draw d (404);
    juce::StringArray rows;
    for (int round = 0; round < 12; ++round)
    {
        // A stored range, as the Preferences window or a hand-edited file leaves it.
        const double storedStart = d.chance (20) ? d.pick ({ 20.0, 30.0, 65.0, 70.0 }) : (double) d.between (25, 70);
        // The start goes up to 70 and the end down to 40, so the stored end is often at or below
        // the start. All values are whole numbers, so the casts to int below lose nothing.
        const double storedEnd = d.chance (20) ? d.pick ({ 50.0, 95.0, 99.0 }) : (double) d.between (40, 100);
        setHelixEasyLoopRangePct (storedStart, storedEnd);
        double readStart = 0, readEnd = 0;
        readHelixEasyLoopRangePct (readStart, readEnd);
        // Holds the range as it was stored, not as it was read back. The judge has to apply any
        // correction itself, here and in each Easy row that carries "set".
        const std::vector<int> stored { (int) storedStart, (int) storedEnd };
        rows.add (Row ("easyRange").in ("set", stored).out ("start", (int) readStart).out ("end", (int) readEnd).text());

        for (int i = 0; i < 250; ++i)
        {
            // One case in ten has at most 12 frames, where windows computed as shares of the
            // length shrink to nothing or meet.
            const int frames = d.chance (10) ? d.between (0, 12) : d.between (2, 400000);
            // The active region may begin before 0 and end past the last frame: with activeStart
            // near frames the end can reach almost twice that.
            const int activeStart = d.between (-10, frames);
            const int activeEnd = d.chance (10) ? activeStart - d.between (0, 10) : activeStart + d.between (0, frames);
            const int maxLength = d.chance (50) ? d.pick ({ -1, 0 }) : d.between (1, 400000);
            // Left unset on purpose: the call below takes them by reference and has to fill all
            // four before they are read into the row.
            int sl, sh, el, eh;
            computeDefaultLoopSearchRanges (frames, { activeStart, activeEnd }, sl, sh, el, eh, maxLength);
            rows.add (Row ("defaultWindows").in ("frames", frames).in ("activeStart", activeStart)
                          .in ("activeEnd", activeEnd).in ("maxLength", maxLength).out ("w", std::vector<int> { sl, sh, el, eh })
                          .text());

            // The Easy band of a sample whose span is its autosampled sustain, or the whole sample.
            const int length = d.chance (10) ? d.between (0, 900) : d.between (800, 400000);
            // 0 stands for no sustain. Other values may be as small as 1 or up to 1000 samples
            // longer than the sample itself, so a sustain that has to be cut to the length also
            // comes up.
            const int sustain = d.chance (30) ? 0 : (d.chance (10) ? d.between (1, 80) : d.between (1, length + 1000));
            SampleModel sample;
            sample.length = length;
            sample.autosampleSustainSamples = sustain;
            // Four limits, each drawn from the one before with a step from -10 up to about half
            // the length. Neighbours may thus be slightly out of order, and the last may lie well
            // past the end of the sample.
            std::vector<int> windows { d.between (0, length), 0, 0, 0 };
            windows[1] = windows[0] + d.between (-10, length / 2 + 1);
            windows[2] = windows[1] + d.between (-10, length / 2 + 1);
            windows[3] = windows[2] + d.between (-10, length / 2 + 1);
            // The rule changes its arguments in place; the copies let windows keep the inputs for
            // the row.
            int w0 = windows[0], w1 = windows[1], w2 = windows[2], w3 = windows[3];
            // The sample is passed only when it has a sustain; otherwise the length argument alone
            // gives the span. The rate is the same in all cases and so is not part of the row.
            computeEasyLoopSearchRanges (sustain > 0 ? &sample : nullptr, nullptr, 48000.0, length, w0, w1, w2, w3);
            rows.add (Row ("computeEasyLoopSearchRanges").in ("set", stored).in ("length", length).in ("sustain", sustain)
                          .in ("w", windows).out ("w", std::vector<int> { w0, w1, w2, w3 }).text());

            // Reuses the sample with new values, which is possible only because the Easy row above
            // has already been written as text.
            sample.autosampleLockedOutputSamples = d.chance (30) ? 0 : d.between (1, 100000);
            sample.autosampleSustainSamples = d.chance (20) ? 0 : d.between (1, length + 100);
            // Drawn apart from sample.length, so the rule is also asked with an argument shorter
            // or longer than the sample it belongs to.
            const int lengthArgument = d.between (0, length + 100);
            rows.add (Row ("effectiveSustainLength").in ("locked", sample.autosampleLockedOutputSamples)
                          .in ("sustain", sample.autosampleSustainSamples).in ("length", lengthArgument)
                          .out ("length", effectiveSustainLength (sample, lengthArgument)).text());
        }
    }
    expectJudgeAgrees (rows);
}

// Runs five placement rules on one random sample description per round. Each rule edits its own
// copy while the original stays untouched, because describe reads the original again for every
// row. As in the window test, the stored Easy range is fixed for an inner loop and goes into each
// row.
TEST_F (LoopRuleFamilies, PlacementRulesOnAutosampledSustains)
{
    Draw d (505);
    juce::StringArray rows;
    for (int round = 0; round < 10; ++round)
    {
        const double storedStart = (double) d.between (25, 70);
        const double storedEnd = (double) d.between (40, 100);
        setHelixEasyLoopRangePct (storedStart, storedEnd);
        const std::vector<int> stored { (int) storedStart, (int) storedEnd };

        for (int i = 0; i < 200; ++i)
        {
            // The sustain span is [0, min(length - 1, sustain)]: no audio is read.
            const int length = d.chance (10) ? d.between (0, 900) : d.between (800, 300000);
            const int sustain = d.chance (10) ? d.between (1, 80) : d.between (1, length + 1000);
            const int start = d.between (-5, length);
            const int end = d.chance (10) ? start - d.between (0, 5) : start + d.between (0, length);
            SampleModel sample;
            sample.sampleRate = d.pick ({ 44100.0, 48000.0, 96000.0 });
            sample.length = length;
            sample.autosampleSustainSamples = sustain;
            sample.loopStart = start;
            sample.loopEnd = end;
            sample.hasExistingLoop = ! d.chance (10);
            sample.loopBoundsAuthority = d.chance (10) ? 1 : 0;
            sample.crossfadeSamples = d.between (-5, 30000);
            // The two modes never hold together: Helix is drawn only when Flux is off.
            sample.fluxMode = d.chance (20);
            sample.helixMode = ! sample.fluxMode && d.chance (25);

            // Captures sample by reference, so it reports the values at the moment of the call. It
            // is called after a rule has run, and gives the inputs only because the rule worked on
            // a copy; changing sample between the rules would falsify the later rows. It returns
            // the row by value, so callers can append inputs of their own.
            const auto describe = [&] (const char* rule)
            {
                Row row (rule);
                row.in ("set", stored).in ("length", length).in ("sustain", sustain).in ("start", start).in ("end", end)
                    .in ("xf", sample.crossfadeSamples).in ("has", sample.hasExistingLoop)
                    .in ("authority", sample.loopBoundsAuthority).in ("flux", sample.fluxMode).in ("helix", sample.helixMode);
                return row;
            };
            // Takes the row by value and adds the outputs to that copy. The casts to int pick the
            // int overload of out() whatever integer type the model uses.
            const auto answer = [] (Row row, const SampleModel& s)
            {
                return row.out ("start", (int) s.loopStart).out ("end", (int) s.loopEnd).out ("xf", s.crossfadeSamples)
                    .out ("has", s.hasExistingLoop).text();
            };

            auto late = sample;
            limitLateLoopStart (late, length);
            rows.add (answer (describe ("limitLateLoopStart"), late));

            auto seeded = sample;
            seedHelixEasyLoop (seeded, length);
            rows.add (answer (describe ("seedHelixEasyLoop"), seeded));

            // Same scheme as in the window test: the limits may be slightly out of order or lie
            // past the end. All three window rules below start from these values, not from the
            // result w0 to w3 of the first.
            std::vector<int> windows { d.between (0, length), 0, 0, 0 };
            windows[1] = windows[0] + d.between (-10, length / 2 + 1);
            windows[2] = windows[1] + d.between (-10, length / 2 + 1);
            windows[3] = windows[2] + d.between (-10, length / 2 + 1);
            int w0 = windows[0], w1 = windows[1], w2 = windows[2], w3 = windows[3];
            // The null sample is tried too. The row still lists a sustain then, and the "sample"
            // flag says whether it was passed.
            const bool withSample = ! d.chance (5);
            constrainLoopToEasyWindows (withSample ? &sample : nullptr, length, w0, w1, w2, w3);
            rows.add (Row ("constrainLoopToEasyWindows").in ("set", stored).in ("length", length).in ("sustain", sustain)
                          .in ("sample", withSample).in ("w", windows).out ("w", std::vector<int> { w0, w1, w2, w3 }).text());

            // Appends the windows and the rate to the common inputs, as this rule depends on both.
            auto widened = sample;
            ensureMinimumLoopSpan (widened, windows[0], windows[1], windows[2], windows[3], sample.sampleRate);
            rows.add (answer (describe ("ensureMinimumLoopSpan").in ("w", windows).in ("rate", sample.sampleRate), widened));

            // The import's final placement, with a locked output or a given analysed length (so
            // the span is the autosampled sustain and no audio is read).
            auto placed = sample;
            placed.autosampleLockedOutputSamples = d.chance (50) ? d.between (1, length + 10) : 0;
            // 0 is allowed only when the locked output is positive, so in every case at least one
            // of the two is above 0.
            const int analysisLength = placed.autosampleLockedOutputSamples > 0 && d.chance (50) ? 0 : d.between (1, length + 10);
            constrainLoopToSustainRegion (placed, length, windows[0], windows[1], windows[2], windows[3], analysisLength);
            rows.add (answer (describe ("constrainLoopToSustainRegion").in ("w", windows).in ("analysisLength", analysisLength)
                                  .in ("locked", placed.autosampleLockedOutputSamples),
                              placed));
        }
    }
    expectJudgeAgrees (rows);
}

// Covers small helpers that need no audio: note frequencies, a filter coefficient and the wording
// of the smoothing status.
TEST_F (LoopRuleFamilies, SeamPitchAndSmoothingHelpers)
{
    Draw d (606);
    juce::StringArray rows;
    for (int note = -3; note <= 130; ++note)
        rows.add (Row ("midiNoteToFrequency").in ("note", note).out ("hz", (double) midiNoteToFrequency (note)).text());
    for (int i = 0; i < 300; ++i)
    {
        // Rates and cutoffs of 0 and below are included. The two are drawn apart, so the cutoff is
        // often above half the rate, for example 50000 at a rate of 1000.
        const double rate = d.chance (10) ? d.pick ({ 0.0, -1.0 }) : d.real (1.0, 200000.0);
        const double cutoff = d.chance (10) ? d.pick ({ 0.0, -5.0 }) : d.real (1.0, 100000.0);
        rows.add (Row ("onePoleCoefficient").in ("rate", rate).in ("cutoff", cutoff)
                      .out ("a", (double) onePoleCoefficient (rate, cutoff)).text());

        // Filled by hand with no smoothing run behind it, so the combinations need not make sense
        // together: no corrections beside a large change, or counts beside applied = false. The
        // text has to follow its rules for those as well.
        ZoneSmoothingReport report;
        report.applied = ! d.chance (10);
        report.zoneCount = d.between (0, 200);
        report.loudnessCorrections = d.chance (40) ? 0 : d.between (1, 50);
        report.brightnessCorrections = d.chance (40) ? 0 : d.between (1, 50);
        report.widthCorrections = d.chance (40) ? 0 : d.between (1, 50);
        report.largestLoudnessChangeDb = static_cast<float> (d.real (0.0, 2.5));
        report.largestTiltChangeDb = static_cast<float> (d.real (0.0, 2.0));
        report.largestWidthChange = static_cast<float> (d.real (0.0, 0.15));
        // The changes are written as the exact floats the text was made from, so a figure on the
        // edge of rounding is rounded from the same value on both sides.
        rows.add (Row ("zoneSmoothingStatusText").in ("applied", report.applied).in ("zoneCount", report.zoneCount)
                      .in ("loudnessCorrections", report.loudnessCorrections)
                      .in ("brightnessCorrections", report.brightnessCorrections)
                      .in ("widthCorrections", report.widthCorrections)
                      .in ("largestLoudnessChangeDb", (double) report.largestLoudnessChangeDb)
                      .in ("largestTiltChangeDb", (double) report.largestTiltChangeDb)
                      .in ("largestWidthChange", (double) report.largestWidthChange)
                      .out ("text", zoneSmoothingStatusText (report)).text());
    }
    expectJudgeAgrees (rows);
}

// Checks percentiles on short lists, then puts 60 random questions to each of 40 signals. A signal
// is sent once and then named by its id, as repeating up to 9000 samples in each row would swamp
// the text.
TEST_F (LoopRuleFamilies, SearchPrimitivesOnRandomSignals)
{
    Draw d (707);
    juce::StringArray rows;
    for (int i = 0; i < 300; ++i)
    {
        // The list may be empty, a case the percentile has to answer too.
        std::vector<float> values ((size_t) d.between (0, 40));
        // One value in five is a whole number from -3 to 3, so a list often holds duplicates.
        for (auto& v : values)
            v = static_cast<float> (d.chance (20) ? d.between (-3, 3) : d.real (-10.0, 10.0));
        // Fractions below 0 and above 1 are asked as well, next to the exact ends.
        const float fraction = static_cast<float> (d.chance (20) ? d.pick ({ 0.0, 0.5, 0.95, 0.99, 1.0 }) : d.real (-0.5, 1.5));
        rows.add (Row ("percentileOf").in ("values", values).in ("fraction", (double) fraction)
                      .out ("v", (double) percentileOf (values, fraction)).text());
    }
    for (int id = 0; id < 40; ++id)
    {
        const double rate = d.pick ({ 8000.0, 22050.0, 44100.0, 48000.0 });
        // Signals below 80 samples, down to none at all, are too short for many of the spans asked
        // about below.
        const int n = d.chance (15) ? d.between (0, 80) : d.between (80, 9000);
        const auto x = randomSignal (d, n, rate);
        rows.add (Row ("signal").in ("id", id).in ("x", x).text());
        for (int q = 0; q < 60; ++q)
        {
            // The segments may start up to 100 samples before the signal or past its end, and
            // their length may exceed what is left.
            const int a = d.between (-100, n + 100), b = d.between (-100, n + 100);
            const int length = d.between (0, 2000), step = d.pick ({ 1, 2, 4 });
            rows.add (Row ("correlateSegments").in ("sig", id).in ("a", a).in ("b", b).in ("length", length).in ("step", step)
                          .out ("v", (double) correlateSegments (x, a, b, length, step)).text());
            // Asked only when the signal has a sample; positions outside it are still tried, up to
            // 5 on each side.
            if (n > 0)
            {
                const int position = d.between (-5, n + 5);
                rows.add (Row ("slopeSign").in ("sig", id).in ("position", position)
                              .out ("v", slopeSign (x, position)).text());
            }

            // Seams anywhere, at the edges the measures refuse included.
            const int start = d.chance (10) ? d.between (-2, 3) : d.between (0, n);
            // One seam in ten is nearly empty or inverted, about one in eleven ends within the
            // last 4 samples or exactly at n, and the rest may run past the end.
            const int end = d.chance (10) ? start + d.between (-3, 4) : (d.chance (10) ? n - d.between (0, 4) : start + d.between (0, n));
            // Four seams in ten have no period, and some periods are only a few samples long, so
            // the choice of a comparison length is tested with and without a usable period.
            std::optional<float> period;
            if (d.chance (60))
                period = static_cast<float> (d.chance (15) ? d.real (1.0, 8.5) : d.real (8.0, 600.0));
            // All the seam measures are taken at the same place with the same period, so one row
            // shows how the parts relate to the evaluation built on them.
            const auto shape = seamShape (x, start, end, period);
            const auto evaluation = evaluateSeam (x, start, end, period);
            const float cost = seamCost (x, start, end, period);
            const float neighbourhood = seamNeighbourhoodCost (x, start, end, period);
            // Named because the combined cost is added conditionally. The period goes in as an
            // optional, so here a missing one is written as null.
            Row measures ("seamMeasures");
            measures.in ("sig", id).in ("start", start).in ("end", end).in ("period", period)
                .out ("seamCost", (double) cost).out ("neighbourhoodCost", (double) neighbourhood)
                .out ("shape.shapeCorrelationCost", (double) shape.shapeCorrelationCost)
                .out ("shape.valueJump", (double) shape.valueJump).out ("shape.slopeJump", (double) shape.slopeJump)
                .out ("shape.curvatureJump", (double) shape.curvatureJump)
                .out ("shape.derivativeCorrelationCost", (double) shape.derivativeCorrelationCost)
                .out ("evaluation.acceptable", evaluation.acceptable)
                .out ("evaluation.shapePenalty", (double) evaluation.shapePenalty)
                .out ("evaluation.neighbourhoodCost", (double) evaluation.neighbourhoodCost)
                .out ("evaluation.levelJump", (double) evaluation.levelJump)
                .out ("evaluation.seamCost", (double) evaluation.seamCost);
            // The combined cost is asked for only when both of its parts are below kLargestFloat;
            // in the other cases the row has no "combined" key.
            if (cost < kLargestFloat && neighbourhood < kLargestFloat)
                measures.out ("combined", (double) combinedSeamCost (x, start, end, period));
            rows.add (measures.text());

            if (n > 0)
            {
                // Counts of 0 to 9 leave almost nothing to compare, while counts up to 30000
                // exceed the longest signal, which has 9000 samples.
                const int count = d.chance (10) ? d.between (0, 9) : d.between (0, 30000);
                rows.add (Row ("fluxMeasures").in ("sig", id).in ("start", start).in ("end", end).in ("count", count)
                              .in ("period", period)
                              .out ("stride", (double) strideCorrelation (x, start, end, count))
                              .out ("context", (double) seamContextMismatch (x, start, end))
                              .out ("sampleRatioDb", (double) sampleLevelRatioDb (x, start, end))
                              .out ("localJumpDb", (double) localLevelJumpDb (x, start, end))
                              .out ("rmsStepDb", (double) seamRmsStepDb (x, start, end))
                              .out ("periodDeviation", (double) periodDeviation (period, start, end))
                              .text());
            }

            const int position = d.between (-10, n + 10), radius = d.between (0, 300);
            // hi may lie up to 20 below lo, giving an empty search range.
            const int lo = d.between (-10, n), hi = lo + d.between (-20, n);
            // Starts at 0, so a search that finds nothing and leaves it alone reports no direction
            // and not a stray value.
            int direction = 0;
            // Kept as a statement of its own: it also fills direction, which must be settled
            // before the row reads it.
            const int nearest = nearestZeroCrossing (x, position, radius, direction);
            // Builds the crossings as [index, direction] pairs in the order found, which makes
            // their order part of the answer. No crossing gives an empty list.
            juce::StringArray around;
            for (const auto& c : collectZeroCrossings (x, position, radius))
                around.add ("[" + juce::String (c.index) + ", " + juce::String (c.direction) + "]");
            rows.add (Row ("zeroCrossings").in ("sig", id).in ("position", position).in ("radius", radius).in ("lo", lo)
                          .in ("hi", hi).out ("nearest", nearest).out ("direction", direction)
                          .out ("around", "[" + around.joinIntoString (", ") + "]", true)
                          .out ("rising", nearestRisingZeroCrossing (x, position, radius, lo, hi)).text());
        }
        // Asked once per signal and only for the first 16 with at least 1000 samples, which limits
        // the number of period searches the judge has to repeat.
        if (id < 16 && n >= 1000)
        {
            // The span may be inverted or reach outside the signal on either side.
            const int from = d.between (-100, n), to = from + d.between (-100, n);
            const auto period = estimatePitchPeriod (x, from, to, rate);
            // "present" tells a missing period from a number; the 0 written in its place is only a
            // filler.
            rows.add (Row ("estimatePitchPeriod").in ("sig", id).in ("from", from).in ("to", to).in ("rate", rate)
                          .out ("present", period.has_value()).out ("v", (double) period.value_or (0.0f)).text());
        }
    }
    expectJudgeAgrees (rows);
}

// Uses whole notes with silence, attack and release where the primitives test uses bare signals.
// Each note is sent once and named by id; then come questions about regions and seams, the
// conditioning of a sample that holds it, and at the end a separate set on leading silence.
TEST_F (LoopRuleFamilies, RegionsSeamsAndConditioningOfRandomNotes)
{
    Draw d (808);
    juce::StringArray rows;
    for (int id = 0; id < 60; ++id)
    {
        const double rate = d.pick ({ 900.0, 1001.0, 2000.0, 4000.0, 8000.0, 16000.0, 44100.0 });
        const int channels = d.between (1, 2);
        const int n = d.chance (10) ? d.between (0, 40) : d.between (40, 7000);
        const auto buffer = randomNote (d, channels, n, rate);
        rows.add (Row ("buffer").in ("id", id).in ("ch", buffer).text());

        for (int q = 0; q < 4; ++q)
        {
            // Half the cases pass -1 or 0 in place of a length; the others may exceed the note by
            // up to 100 samples.
            const int maxLength = d.chance (50) ? d.pick ({ -1, 0 }) : d.between (1, n + 100);
            const auto region = findActiveRegion (buffer, rate, maxLength);
            rows.add (Row ("findActiveRegion").in ("buf", id).in ("rate", rate).in ("maxLength", maxLength)
                          .out ("region", std::vector<int> { region.first, region.second }).text());
            // Spans may be empty, inverted or partly outside the note.
            const int a = d.between (-10, n + 10), b = a + d.between (-5, n);
            rows.add (Row ("monoRms").in ("buf", id).in ("start", a).in ("end", b).out ("v", (double) monoRms (buffer, a, b)).text());
        }

        for (int q = 0; q < 20; ++q)
        {
            const int start = d.between (-5, n + 5), end = start + d.between (-5, n);
            // The reference loop stays within 50 samples of the candidate while the radius ranges
            // from 1 to 500, so the distance matters much in some cases and hardly at all in
            // others.
            const int refStart = start + d.between (-50, 50), refEnd = end + d.between (-50, 50);
            const float floor = static_cast<float> (d.real (0.0035, 0.05));
            const float radius = static_cast<float> (d.between (1, 500));
            const SeamScoreContext context { buffer, floor, radius };
            const auto score = seamScore (start, end, refStart, refEnd, context);
            // The score is reported for refused seams too, so the value that goes with a refusal
            // is part of the rule.
            rows.add (Row ("seamScore").in ("buf", id).in ("start", start).in ("end", end).in ("refStart", refStart)
                          .in ("refEnd", refEnd).in ("floor", (double) floor).in ("radius", (double) radius)
                          .out ("accepted", score.accepted).out ("score", (double) score.score).text());

            const int root = d.chance (20) ? d.pick ({ -1, 128, 200 }) : d.between (0, 127);
            const int crossfade = d.between (0, 4000);
            const bool hard = d.chance (50);
            rows.add (Row ("measureSeamQuality").in ("buf", id).in ("start", start).in ("end", end).in ("rate", rate)
                          .in ("root", root).in ("xf", crossfade).in ("hard", hard)
                          .out ("q", (double) measureSeamQuality (buffer, start, end, rate, root, crossfade, hard)).text());
        }

        // The window draws need n / 4 to be at least 2, the smallest step from w[1] to w[2]; 40
        // samples leave plenty of room for that.
        if (n >= 40)
            for (int q = 0; q < 6; ++q)
            {
                // Here the limits are in order, unlike in the placement tests, with at least 2
                // samples between the start window and the end window.
                std::vector<int> w { d.between (0, n / 2), 0, 0, 0 };
                w[1] = w[0] + d.between (0, n / 4);
                w[2] = w[1] + d.between (2, n / 4);
                w[3] = std::min (n - 1, w[2] + d.between (0, n / 4));
                // w[2] can reach n itself while w[3] is held at n - 1. With n = 40, limits of 20,
                // 30 and 40 give w[3] = 39, an inverted window, and the case is dropped.
                if (w[3] < w[2])
                    continue;
                // Snapping moves ls and le in place, so the inputs are saved first. The loop is
                // drawn without regard to the windows and may start outside them or be inverted.
                int ls = d.between (0, n), le = ls + d.between (-5, n);
                const int inStart = ls, inEnd = le;
                snapLoopToBestSeam (buffer, ls, le, w[0], w[1], w[2], w[3]);
                rows.add (Row ("snapLoopToBestSeam").in ("buf", id).in ("start", inStart).in ("end", inEnd).in ("w", w)
                              .out ("loop", std::vector<int> { ls, le }).text());
            }

        // Conditioning of a sample that holds the note.
        const int maxFrames = d.chance (20) ? d.between (-5, 50) : d.between (0, n + 10);
        rows.add (Row ("measureLeadingSilence").in ("buf", id).in ("rate", rate).in ("maxFrames", maxFrames)
                      .out ("cut", measureLeadingSilence (buffer, rate, maxFrames)).text());
        // Each of the two conditioning steps gets its own freshly drawn sample, so neither sees
        // the effect of the other.
        for (const bool leading : { false, true })
        {
            SampleModel sample;
            // One sample in ten has a rate of 0 although its audio was made at a real one; the row
            // reports the rate the sample holds.
            sample.sampleRate = d.chance (10) ? 0.0 : rate;
            sample.numberOfChannels = channels;
            sample.length = n;
            sample.audio = buffer;
            sample.loopStart = d.between (0, n);
            sample.loopEnd = sample.loopStart + d.between (-3, n);
            sample.hasExistingLoop = ! d.chance (15);
            sample.preserveExistingLoop = d.chance (30);
            sample.crossfadeSamples = d.between (0, 2000);
            sample.fluxMode = d.chance (30);
            sample.helixMode = ! sample.fluxMode && d.chance (30);
            sample.helixManualPending = d.chance (20);
            sample.autosampleSustainSamples = d.chance (50) ? 0 : d.between (1, n + 10);
            sample.autosampleLockedOutputSamples = d.chance (50) ? 0 : d.between (1, n + 10);
            sample.trimStartPreview = d.between (0, n);
            sample.trimEndPreview = d.between (0, n + 10);
            // -1 is mixed in as a position no frame has, for each end separately, so a pair may
            // have only one real end.
            sample.helixLastActionLoopStart = d.chance (30) ? -1 : d.between (0, n);
            sample.helixLastActionLoopEnd = d.chance (30) ? -1 : d.between (0, n);
            // All inputs are written before the step runs, because it changes the sample in place
            // and the old values are gone afterwards.
            Row row (leading ? "removeLeadingSilence" : "trimTrailingSilence");
            row.in ("buf", id).in ("rate", sample.sampleRate).in ("length", n).in ("loopStart", (int) sample.loopStart)
                .in ("loopEnd", (int) sample.loopEnd).in ("has", sample.hasExistingLoop)
                .in ("preserve", sample.preserveExistingLoop).in ("xf", sample.crossfadeSamples).in ("flux", sample.fluxMode)
                .in ("helix", sample.helixMode).in ("pending", sample.helixManualPending)
                .in ("sustain", sample.autosampleSustainSamples).in ("locked", sample.autosampleLockedOutputSamples)
                .in ("trimStart", sample.trimStartPreview).in ("trimEnd", sample.trimEndPreview)
                .in ("helixStart", (int) sample.helixLastActionLoopStart).in ("helixEnd", (int) sample.helixLastActionLoopEnd);
            if (leading)
                removeLeadingSilence (sample);
            else
                trimTrailingSilence (sample);
            // Reports every field that was an input apart from the rate, so a field changed by
            // mistake shows up as well. Of the audio only the new frame count is compared.
            rows.add (row.out ("frames", sample.audio.getNumSamples()).out ("length", (int) sample.length)
                          .out ("loopStart", (int) sample.loopStart).out ("loopEnd", (int) sample.loopEnd)
                          .out ("has", sample.hasExistingLoop).out ("preserve", sample.preserveExistingLoop)
                          .out ("xf", sample.crossfadeSamples).out ("flux", sample.fluxMode).out ("helix", sample.helixMode)
                          .out ("pending", sample.helixManualPending).out ("sustain", sample.autosampleSustainSamples)
                          .out ("locked", sample.autosampleLockedOutputSamples).out ("trimStart", sample.trimStartPreview)
                          .out ("trimEnd", sample.trimEndPreview).out ("helixStart", (int) sample.helixLastActionLoopStart)
                          .out ("helixEnd", (int) sample.helixLastActionLoopEnd).text());
        }
    }

    // Leading silence around its smallest cut: sounds that start a few dozen frames in.
    for (int id = 1000; id < 1150; ++id)
    {
        // The smallest cut at these rates: 0.0005 * 150000 = 75 and 0.0005 * 250000 = 125 frames.
        // At 48000 it would be 24 and is raised to 48, as it is for 0 and 1001 Hz, and 96000 gives
        // exactly 48.
        const double rate = d.pick ({ 0.0, 1001.0, 48000.0, 96000.0, 150000.0, 250000.0 });
        // Most sounds start within two frames of the smallest cut (half a millisecond, at least 48).
        const int smallest = std::max (48, (int) std::lround (0.0005 * (rate > 1000.0 ? rate : 48000.0)));
        // At 48000 Hz this is 46 to 50 frames, so a cut that is off by a single frame at the limit
        // gives a wrong answer.
        const int lead = d.chance (70) ? smallest + d.between (-2, 2) : d.between (30, 140);
        // With 0 added the buffer is silent throughout, unless the click below is put into it.
        const int n = lead + d.between (0, 300);
        juce::AudioBuffer<float> buffer (d.between (1, 2), n);
        // A new buffer's memory is undefined, and the frames before lead must be exactly silent.
        buffer.clear();
        // Some samples are 0 or very small, even the first ones, so the audible start may come a
        // little later than lead.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = lead; i < n; ++i)
                buffer.setSample (c, i, static_cast<float> (d.chance (3) ? 0.0 : d.real (-0.5, 0.5)));
        // Goes into the first channel only, so a stereo note has a click that the other channel
        // lacks. lead is at least 30 here, so the position is always valid.
        if (d.chance (30)) // a quiet click before the sound: one or two frames above the threshold
            buffer.setSample (0, d.between (0, lead - 1), 0.01f);
        rows.add (Row ("buffer").in ("id", id).in ("ch", buffer).text());
        // Most cases allow the whole buffer; the others set a limit near the smallest cut, or one
        // of 0 and below.
        const int maxFrames = d.chance (20) ? d.between (-2, 60) : n;
        rows.add (Row ("measureLeadingSilence").in ("buf", id).in ("rate", rate).in ("maxFrames", maxFrames)
                      .out ("cut", measureLeadingSilence (buffer, rate, maxFrames)).text());
    }
    expectJudgeAgrees (rows);
}

// Compares whole rendered buffers, sample by sample, for X-ray crossfades and release tails.
// Source buffers get even ids and targets odd ones, so a tail row can name both without repeating
// their audio.
TEST_F (LoopRuleFamilies, XrayCrossfadesAndReleaseTailsOfRandomNotes)
{
    Draw d (909);
    juce::StringArray rows;
    const char* curves[] = { "linear", "smooth", "late", "equal", " Late", "" };
    for (int id = 0; id < 40; ++id)
    {
        // 0 and 400 are tried to see how rendering deals with a rate it can hardly use.
        const double rate = d.pick ({ 0.0, 400.0, 2000.0, 8000.0, 16000.0, 44100.0 });
        const int channels = d.between (1, 2);
        const int n = d.chance (10) ? d.between (1, 40) : d.between (40, 3000);
        // The note itself needs a real rate, because randomSignal divides by it and draws
        // frequencies from 30 Hz upwards; 8000 stands in when the rate is 0. Rendering and the
        // rows still get the 0.
        auto source = randomNote (d, channels, n, rate > 0.0 ? rate : 8000.0);
        if (d.chance (30)) // loud enough for the crossfade to pass full scale and the ceiling
            source.applyGain (static_cast<float> (d.real (1.0, 1.6)));
        rows.add (Row ("buffer").in ("id", 2 * id).in ("ch", source).text());

        // X-ray crossfades: the request clamped, snapped to whole periods, blended by the curve.
        for (int q = 0; q < 6; ++q)
        {
            // The loop may start before the audio, be inverted or end far past the last sample.
            const int start = d.between (-2, n), end = d.chance (10) ? start - d.between (0, 5) : start + d.between (0, n);
            const int requested = d.chance (20) ? d.between (-5, 10) : d.between (0, n / 2 + 1);
            const int root = d.chance (40) ? -1 : d.between (0, 130);
            const juce::String curve = curves[d.between (0, 5)];
            // The tag and the last two arguments are the same for all cases, so the rows leave
            // them out. The result is a new buffer, and source stays as it was sent for the tails
            // below.
            const auto out = LoopEngine::renderCrossfadedLoop (source, start, end, requested, rate, root, "algo1", curve, 40, 1);
            rows.add (Row ("renderXray").in ("buf", 2 * id).in ("start", start).in ("end", end).in ("requested", requested)
                          .in ("rate", rate).in ("root", root).in ("curve", curve).out ("out", out).text());
        }

        // Release tails after a loop, the source being the recording and the target its render.
        auto target = source;
        // Otherwise the target equals the source, so tails are tested both with and without a
        // level difference between the two.
        if (d.chance (50))
            target.applyGain (static_cast<float> (d.real (0.3, 1.2)));
        rows.add (Row ("buffer").in ("id", 2 * id + 1).in ("ch", target).text());
        for (int q = 0; q < 2; ++q)
        {
            // One loop in ten ends at the last sample or at n, which leaves next to no room for a
            // tail. The others are held to 1500 samples.
            const int start = d.between (-2, n), end = d.chance (10) ? n - d.between (0, 1) : start + d.between (0, std::min (n, 1500));
            const int root = d.chance (50) ? -1 : d.between (0, 130);
            // The tail is rendered into out in place; a fresh copy keeps the second case from
            // starting on the first one's tail.
            auto out = target;
            LoopEngine::renderReleaseTail (out, source, start, end, rate, root);
            rows.add (Row ("renderReleaseTail").in ("target", 2 * id + 1).in ("source", 2 * id).in ("start", start)
                          .in ("end", end).in ("rate", rate).in ("root", root).out ("out", out).text());
        }
    }
    expectJudgeAgrees (rows);
}

// Builds random layers of zones, checks measuring, tilt and width on each zone alone, then smooths
// the whole layer and compares both the report and the resulting audio.
TEST_F (LoopRuleFamilies, ZoneSmoothingOfRandomLayers)
{
    Draw d (1010);
    juce::StringArray rows;
    for (int set = 0; set < 24; ++set)
    {
        // One layer of zones: notes near each other or far apart, some without a root note, mono
        // and stereo, louder and quieter, brighter and duller, wider and narrower, a few silent or
        // too short to measure.
        const int count = d.chance (20) ? d.between (1, 2) : d.between (3, 8);
        // described runs parallel to zones: entry z is the JSON of zone z as it was before
        // smoothing.
        std::vector<SampleModel> zones;
        juce::StringArray described;
        const double rate = d.pick ({ 2000.0, 4000.0, 8000.0 });
        const int baseNote = d.between (20, 100);
        for (int z = 0; z < count; ++z)
        {
            const int channels = d.chance (60) ? 2 : 1;
            // One zone in ten has no more than 80 samples.
            const int n = d.chance (10) ? d.between (10, 80) : d.between (400, 4000);
            juce::AudioBuffer<float> audio (channels, n);
            const double low = d.real (50.0, 400.0), high = d.real (1200.0, rate * 0.45);
            const double lowGain = d.real (0.0, 0.5), highGain = d.real (0.0, 0.5), spread = d.real (0.0, 0.6);
            const bool silent = d.chance (8);
            for (int i = 0; i < n; ++i)
            {
                const double t = i / rate;
                const double mid = lowGain * std::sin (2.0 * 3.141592653589793 * low * t)
                                   + highGain * std::sin (2.0 * 3.141592653589793 * high * t);
                // The side signal is the mid signal modulated at 3 Hz, with z as phase offset so
                // that neighbouring zones differ. Left is mid + side and right is mid - side, so
                // spread sets the width: at 0 both channels are equal.
                const double side = spread * mid * std::sin (2.0 * 3.141592653589793 * 3.0 * t + z);
                audio.setSample (0, i, silent ? 0.0f : static_cast<float> (mid + side));
                if (channels > 1)
                    audio.setSample (1, i, silent ? 0.0f : static_cast<float> (mid - side));
            }
            SampleModel zone;
            zone.rootNote = d.chance (10) ? d.pick ({ -1, 128 }) : baseNote + d.between (-12, 12);
            zone.sampleRate = rate;
            // Now and then a zone claims one channel while its audio has two. The row carries both
            // the claimed number and the real channels.
            zone.numberOfChannels = d.chance (5) ? 1 : channels;
            zone.length = n;
            zone.audio = audio;
            zones.push_back (zone);
            // Written now, while the audio is still the original; the smoothing further down
            // changes the zones themselves.
            described.add ("{\"root\": " + juce::String (zone.rootNote) + ", \"rate\": " + juce::String (rate)
                           + ", \"channels\": " + juce::String (zone.numberOfChannels) + ", \"ch\": " + Row::channelsOf (audio) + "}");

            // Default settings, the same as for the whole layer below, so these measurements match
            // what the smoothing starts from.
            const auto m = measureZone (zone, ZoneSmoothingSettings());
            rows.add (Row ("measureZone").in ("zone", described[z], true)
                          .out ("rootNote", m.rootNote).out ("loudnessDb", (double) m.loudnessDb).out ("tiltDb", (double) m.tiltDb)
                          .out ("width", (double) m.width).out ("valid", m.valid).out ("stereo", m.stereo).text());

            // 0.00005 is a tilt so close to 0 that it tests where a change counts as none; 1.00005
            // does the same for the width factor around 1.
            const float tilt = static_cast<float> (d.chance (10) ? 0.00005 : d.real (-2.0, 2.0));
            // Works on a copy, so neither the tilt nor the width change reaches the zone that is
            // smoothed later.
            auto tilted = audio;
            applyTilt (tilted, rate, tilt);
            rows.add (Row ("applyTilt").in ("ch", audio).in ("rate", rate).in ("tilt", (double) tilt).out ("out", tilted).text());
            const float factor = static_cast<float> (d.chance (10) ? 1.00005 : d.real (0.85, 1.15));
            auto widened = audio;
            applyStereoWidth (widened, factor);
            rows.add (Row ("applyStereoWidth").in ("ch", audio).in ("factor", (double) factor).out ("out", widened).text());
        }
        // Changes the audio of the zones in place. It has to come after the loop, since the
        // corrections of a layer depend on all its zones and described must be complete.
        const auto report = computeZoneSmoothing (zones, ZoneSmoothingSettings());
        // The audio of all zones is reported, in zone order, including those that should come out
        // unchanged, so a correction applied to the wrong zone is found.
        juce::StringArray after;
        for (const auto& z : zones)
            after.add (Row::channelsOf (z.audio.get()));
        rows.add (Row ("computeZoneSmoothing").in ("zones", "[" + described.joinIntoString (", ") + "]", true)
                      .out ("applied", report.applied).out ("zoneCount", report.zoneCount)
                      .out ("loudnessCorrections", report.loudnessCorrections)
                      .out ("brightnessCorrections", report.brightnessCorrections)
                      .out ("widthCorrections", report.widthCorrections)
                      .out ("largestLoudnessChangeDb", (double) report.largestLoudnessChangeDb)
                      .out ("largestTiltChangeDb", (double) report.largestTiltChangeDb)
                      .out ("largestWidthChange", (double) report.largestWidthChange)
                      .out ("audio", "[" + after.joinIntoString (", ") + "]", true).text());
    }
    expectJudgeAgrees (rows);
}
