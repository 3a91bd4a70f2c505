/*
 * Builds the card's info line, leaving out the loop and total parts when the sample has no usable
 * data for them, and maps the crossfade slider to frames and back. The two slider functions are
 * inverses of each other, so a change to one curve has to be made in both.
 */
#include "editor/CardText.h"

#include "base/Arithmetic.h"
#include "editor/RootNoteEntry.h"

#include <cmath>
#include <cstdio>

namespace corvanta
{
juce::String cardSeparator()
{
    return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
}

static juce::String oneDecimal (double x)
{
    return juce::String (formatOneDecimal (x));
}

juce::String formatSampleRateKhz (double sampleRate)
{
    const double k = sampleRate / 1000.0;
    if (std::abs (k - std::round (k)) >= 0.01)
        return oneDecimal (k) + "kHz";
    char text[32] = {};
    std::snprintf (text, sizeof (text), "%g", k);
    return juce::String (text).trimEnd() + "kHz";
}

juce::String buildCardInfoText (const SampleModel& s)
{
    const auto sep = cardSeparator();
    juce::String text;
    if (s.hasExistingLoop && s.loopStart < s.loopEnd && s.sampleRate > 1.0 && ! s.oneShot)
        text << "Loopstart " << juce::String (s.loopStart) << " samples/" << oneDecimal ((double) s.loopStart / s.sampleRate)
             << " sec" << "  |  Loopend " << juce::String (s.loopEnd) << " samples/"
             << oneDecimal ((double) s.loopEnd / s.sampleRate) << " sec" << sep;

    // The larger of the two counts, so the total still shows when one of them is 0.
    const int64_t n = std::max<int64_t> (s.length, s.audio.get().getNumSamples());
    if (s.sampleRate > 1.0 && n > 0)
        text << "Total " << oneDecimal ((double) n / s.sampleRate) << " s" << sep;

    if (s.rootNote < 0)
        text << "Root ?";
    else
        text << noteNameForEditor (s.rootNote, s.noteNameMiddleCIs3) << " (" << s.rootNote << ")";

    text << sep << (s.numberOfChannels == 1 ? "Mono" : "Stereo") << sep << formatSampleRateKhz (s.sampleRate);
    return text;
}

int crossfadeForSliderValue (double sliderValue, int64_t loopLength)
{
    const double v = juce::jlimit (0.0, 100.0, sliderValue);
    const int64_t L = std::max<int64_t> (1, loopLength);
    // Slider 50 on a loop of 10000 frames: 0.25 * 0.5 * 10000 = 1250 frames.
    const double x = (v / 100.0) * (v / 100.0) * 50.0 / 100.0 * (double) L;
    int64_t n = roundToInt64 (x);
    n = std::max<int64_t> (0, n);
    // Rounding could pass half of an odd loop: 2.5 of 5 frames is held to 2.
    n = std::min<int64_t> (n, L / 2);
    return (int) n;
}

double sliderValueForCrossfade (int crossfade, int64_t loopLength)
{
    // The way back: 1250 of 10000 frames is 12.5 %, over 50 is 0.25, and its root gives slider 50.
    const double c = juce::jlimit (0.0, 50.0, (double) crossfade / (double) std::max<int64_t> (1, loopLength) * 100.0) / 50.0;
    return juce::jlimit (0.0, 100.0, std::sqrt (c) * 100.0);
}
} // namespace corvanta
