/*
 * Turns screen values and job settings into the velocities and notes to sample, the names of the
 * samples and the summary text, and holds the gain steps for rendered audio. Text and slider
 * values become plain lists first; the summary then multiplies the number of velocities by its own
 * count of notes and by the round-robin variations. The gain functions change the caller's buffer
 * in place, with one factor for all channels, so the stereo balance stays as it was. Nothing is
 * kept between calls, so results depend on the arguments alone.
 */
#include "autosampler/engine/JobHelpers.h"

#include "autosampler/engine/NoteRenderHelpers.h"

#include "base/Arithmetic.h"

#include <cmath>

juce::String buildAutosampleFileName (const juce::String& baseName, const juce::String& separator, bool midiNumberSuffix,
                                      int note, bool velocityLayersEnabled, int velocity, bool middleCIsC3,
                                      int roundRobinIndex)
{
    auto base = baseName.trim();
    // A base name of only white space would otherwise leave names that start with the separator.
    if (base.isEmpty())
        base = "autosample";
    const auto noteText = midiNumberSuffix ? juce::String (note) : midiNoteName (note, middleCIsC3);
    auto result = base;
    // Padding to three digits makes names sort by velocity: v064 comes before v110.
    if (velocityLayersEnabled)
        result << separator << "v" << juce::String (velocity).paddedLeft ('0', 3);
    result << separator << noteText;
    // Index 0 means no round robin and adds no suffix; numbered variations start at rr01.
    if (roundRobinIndex > 0)
        result << separator << "rr" << juce::String (roundRobinIndex).paddedLeft ('0', 2);
    return result;
}

// The lower limit is 1 because MIDI treats a note-on with velocity 0 as a note-off.
static int clampVelocity (int v) { return v <= 0 ? 1 : (v > 127 ? 127 : v); }

/** The token's leading decimal integer after white space and a sign, 0 without digits. Digits
    beyond any velocity saturate instead of overflowing, so "999999999999" stays far above 127. */
static int leadingVelocityValue (const juce::String& token)
{
    auto p = token.getCharPointer();
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    int value = 0;
    while (*p >= '0' && *p <= '9')
        value = juce::jmin (100000, value * 10 + (int) (p.getAndAdvance() - '0'));
    return negative ? -value : value;
}

std::vector<int> parseVelocityLayerValues (bool velocityLayersOn, const juce::String& layersText, double sliderValue)
{
    std::vector<int> values;
    if (velocityLayersOn)
    {
        juce::StringArray tokens;
        tokens.addTokens (layersText, ",; \n\r\t", "\"'");
        for (auto token : tokens)
        {
            token = token.trim();
            if (token.isEmpty())
                continue;
            // Clamping comes before the duplicate check, so "200, 64, 127" gives 127, 64. A token
            // without leading digits counts as 0 and becomes 1.
            const int v = clampVelocity (leadingVelocityValue (token));
            if (std::find (values.begin(), values.end(), v) == values.end())
                values.push_back (v);
        }
    }
    if (values.empty())
        values.push_back ((int) sliderValue);
    return values;
}

// Clamps here because the slider fallback of parseVelocityLayerValues enters the list without a
// range check.
int firstVelocityLayerValue (const std::vector<int>& velocities, double sliderValue)
{
    return clampVelocity (velocities.empty() ? (int) sliderValue : velocities.front());
}

std::vector<int> autosampleNoteList (int rangeStart, int rangeEnd, int noteStep)
{
    // A step of 0 or less would keep the loop below from ending.
    noteStep = juce::jmax (1, noteStep);
    std::vector<int> notes;
    for (int n = rangeStart; n <= rangeEnd; n += noteStep)
        notes.push_back (n);
    // Keeps the top note when the step misses it: 36 to 96 by 7 stops at 92, then 96 is added.
    if (std::find (notes.begin(), notes.end(), rangeEnd) == notes.end())
        notes.push_back (rangeEnd);
    return notes;
}

AutosampleSummary buildAutosampleSummary (const AutosampleSummaryInputs& in)
{
    AutosampleSummary s;
    s.start = corvanta::roundToInt (in.rangeLow);
    s.end = corvanta::roundToInt (in.rangeHigh);
    s.step = in.stepId > 1 ? in.stepId : 1;
    int notes = 0;
    for (int n = s.start; n <= s.end; n += s.step)
        ++notes;
    // Counts the extra top note autosampleNoteList adds to an ascending range: 36 to 96 by 7 gives
    // 9 + 1 = 10 notes, by 6 exactly 11.
    if (s.end >= s.start && (s.end - s.start) % s.step != 0)
        ++notes;
    s.notes = notes;
    s.rangeText = midiNoteName (s.start, in.middleCIsC3) + " - " + midiNoteName (s.end, in.middleCIsC3)
                  + "  (MIDI " + juce::String (s.start) + " - " + juce::String (s.end) + ")";
    const int rr = juce::jmax (1, in.roundRobinVariations);
    const int vel = juce::jmax (1, (int) in.velocities.size());
    s.total = vel * rr * notes;

    auto algo = in.algorithmText.trim();
    if (algo.isEmpty())
        algo = "X-ray";
    juce::String text;
    text << notes << " notes x " << vel << " vel";
    if (rr > 1)
        text << " x " << rr << " rr";
    text << "  =  " << s.total << " samples  |  " << juce::String (corvanta::formatOneDecimal (in.sustainSeconds))
         << "s sustain  |  Algo " << algo << "  |  " << (in.loopMode ? "Loop" : "One Shot") << "  |  "
         << (in.shortTail ? "Short Tail " + juce::String (in.fadeSeconds, 2) + "s" : juce::String ("True Zero"));
    if (in.expertWorkflow)
    {
        if (in.zoneSmoothing)
            text << "  |  Zone smoothing";
        text << "  |  Offline MIDI " << (in.legacyMidi ? "(legacy " + juce::String (0.95, 2) + ")" : juce::String ("(v1.0)"));
        if (in.pluginSource && in.extendedGap)
            text << "  |  Slow player spacing";
    }
    s.statusText = text;
    return s;
}

int scaleUiLength (const float& scale, int length)
{
    const double scaled = std::nearbyint ((double) length * (double) scale); // default rounding: halves to even
    // A scale below 1 never shrinks the length. At scale 1.5, 3 gives 4.5 and becomes 4, while 5
    // gives 7.5 and becomes 8.
    return juce::jmax (length, (int) scaled);
}

void normalizeBufferPeak (juce::AudioBuffer<float>& buffer, int numSamples, float targetDb)
{
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());
    if (numSamples < 1 || buffer.getNumChannels() <= 0)
        return;
    float peak = 0.0f;
    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, numSamples));
    // A target of -100 dB or lower becomes gain 0, which silences the range.
    const float target = targetDb > -100.0f ? std::pow (10.0f, targetDb * 0.05f) : 0.0f;
    // Skips near silence, and caps the gain at 512 so a very faint signal isn't raised without
    // limit. With a peak of 0.25 and a target of 0 dB the gain is 4.
    if (peak > 1.0e-12f)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.applyGain (ch, 0, numSamples, juce::jmin (512.0f, target / peak));
}

// Works from the layer gains, not the signal: 1 + 1 halves the buffer, while a sum of 1 or less
// leaves it unchanged, so it never boosts.
void applyTwoLayerHeadroom (juce::AudioBuffer<float>& buffer, float layer1Gain, float layer2Gain)
{
    const float factor = 1.0f / juce::jmax (1.0f, juce::jmax (layer1Gain + layer2Gain, 1.0e-6f));
    if (factor < 0.999999f)
        buffer.applyGain (factor);
}

void limitBufferPeak (juce::AudioBuffer<float>& buffer, float ceiling)
{
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0)
        return;
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    // Scales the whole buffer instead of clipping peaks: peak 1.6 with ceiling 0.8 halves every
    // sample. Quieter buffers stay untouched.
    if (peak > 0.0f && ceiling < peak)
        buffer.applyGain (ceiling / peak);
}
