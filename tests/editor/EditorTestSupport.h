#pragma once

// Synthetic samples and mouse events for the editor tests; no window or display needed.

#include "model/SampleModel.h"
#include "tests/common/AudioTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace corvanta::test
{
/** A sample of `frames` frames filled by f(channel, frame), with a loop when loopEnd > loopStart. */
inline SampleModel makeSample (int frames, int channels, double rate, int64_t loopStart, int64_t loopEnd,
                               const std::function<float (int, int)>& f = {})
{
    SampleModel s;
    s.sampleRate = rate;
    s.numberOfChannels = channels;
    s.length = frames;
    juce::AudioBuffer<float> b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            b.setSample (ch, i, f ? f (ch, i) : 0.5f * std::sin (0.05f * (float) i));
    s.audio = std::move (b);
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.hasExistingLoop = loopEnd > loopStart;
    s.sourceFile = juce::File ("/tmp/Piano.wav");
    s.fileName = "Piano.wav";
    s.format = "wav";
    return s;
}

/** A Flux sample of a 3 s A1 vibrato tone (released at 2.6 s) whose loop the caller sets. */
inline SampleModel fluxVibratoSample (double rate)
{
    SampleModel s;
    s.audio = makeVibratoTone (rate, 3.0, 33, 2.6);
    s.sampleRate = rate;
    s.numberOfChannels = 1;
    s.length = s.audio.get().getNumSamples();
    s.rootNote = 33;
    s.fluxMode = true;
    s.hasExistingLoop = true;
    return s;
}

inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods = {})
{
    const auto t = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, t, { x, y }, t, 1, false);
}

inline juce::MouseWheelDetails wheelUp (float deltaY = 0.1f)
{
    juce::MouseWheelDetails w {};
    w.deltaX = 0.0f;
    w.deltaY = deltaY;
    w.isReversed = false;
    w.isSmooth = false;
    w.isInertial = false;
    return w;
}
} // namespace corvanta::test
