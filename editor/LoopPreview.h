#pragma once

// A card's loop preview as a value: the inputs it is rendered from (a stamp the card keeps with
// its last render), the render itself, and the test whether the sample still holds that render of
// its current inputs. Pure functions without components, callable on any thread on copies.

#include "model/SampleModel.h"

#include <memory>

/** What a loop preview was (or is to be) rendered from, and which buffer that render produced.
    The weak references tell buffers apart even after one is freed and another takes its address. */
struct RenderedLoopStamp
{
    std::weak_ptr<const juce::AudioBuffer<float>> audio, rendered;
    /** Where `rendered` starts in the audio (SampleModel::renderedLoopFrom), once stored. */
    int64_t renderedFrom = -1;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int crossfadeSamples = 0;
    juce::String crossfadeCurve;
    double sampleRate = 0.0;
    int rootNote = -1;
    juce::String loopModeTag;
    int helixAssistPercent = 0;
    int helixBlendPreset = 0;
    bool releaseTail = false;
};

namespace corvanta
{
/** The inputs of a loop preview of `s` as it is now; `releaseTail` is the owner's answer whether
    the sample plays a release tail after its loop. */
RenderedLoopStamp loopPreviewStampFor (const SampleModel& s, bool releaseTail);

/** True when both stamps name the same audio buffer and the same render inputs. */
bool sameLoopPreviewInputs (const RenderedLoopStamp& a, const RenderedLoopStamp& b);

/** True when `s.renderedLoopBuffer` is the render of `wanted`: `stored` (the stamp of the last
    render stored) still names the buffer the sample holds and has the same inputs. */
bool loopPreviewIsCurrent (const SampleModel& s, const RenderedLoopStamp& stored, const RenderedLoopStamp& wanted);

/** Whether `s` has a loop to preview (audio and a loop of at least one frame). */
bool hasLoopToPreview (const SampleModel& s);

/** Renders the preview of `inputs` from `audio` at the audio's full length: the crossfaded loop,
    then the release tail when the stamp asks for it. */
juce::AudioBuffer<float> renderLoopPreview (const juce::AudioBuffer<float>& audio, const RenderedLoopStamp& inputs);

/** The part of a preview that differs from its audio: `frames` replace the audio's frames from
    `from` on; every frame outside them is the audio's own (`from` -1: `frames` are the whole
    preview). The frames are made where the render runs, in the buffer the sample keeps them in,
    so storing them on the message thread copies nothing. */
struct LoopPreviewStretch
{
    SharedAudioBuffer frames;
    int64_t from = 0;
};

/** The smallest stretch of `rendered` (a whole-length render of `audio`) outside which every
    frame of every channel equals the audio bit for bit; at least one frame, so a stored preview
    is never empty. */
LoopPreviewStretch cutLoopPreviewStretch (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& rendered,
                                          int64_t loopEnd);

/** renderLoopPreview cut to the stretch that differs from the audio: what a card keeps. */
LoopPreviewStretch renderLoopPreviewStretch (const juce::AudioBuffer<float>& audio, const RenderedLoopStamp& inputs);

/** Stores a render in `s`; returns `inputs` naming the stored buffer, the stamp to keep. */
RenderedLoopStamp storeLoopPreview (SampleModel& s, LoopPreviewStretch&& rendered, RenderedLoopStamp inputs);
} // namespace corvanta
