#pragma once

// Crossfade curves and the small rules that the renderer, the searches and the release tail share.
// The renderers themselves are LoopEngine methods (declared in LoopEngine.h):
//   LoopEngine::crossfadeGains, LoopEngine::effectiveCrossfadeLength, LoopEngine::renderCrossfadedLoop.
// All of them are pure functions of their arguments and may run on any thread.

#include "loop/LoopEngine.h"

#include <juce_core/juce_core.h>

#include <limits>

namespace corvanta
{
/** The export ceiling (-0.1 dBFS) that the X-ray render scales down to. */
inline constexpr float kLoopRenderCeiling = 0.9885531f;

/** MIDI note to Hz: 440 x 2^((note - 69) / 12); 0 outside 0..127. */
double noteFrequency (int midiNote) noexcept;

/** "linear", "smooth" or "late" (trimmed, lower-cased); any other text, the empty one included, is "equal". */
juce::String normalizeCrossfadeCurveName (const juce::String& curveName);

/** The Helix blend length for a loop: round(loopLength x fraction), at least 16, at most the loop
    start and half the loop; 0 when that rounds below 9 or the inputs are degenerate. */
int helixCrossfadeLength (int loopLength, int loopStart, float fraction) noexcept;

/** How the renderer reads an algorithm tag: "flux" and "helix" (trimmed, any case); everything else is X-ray. */
enum class LoopRenderMode
{
    Flux,
    Xray,
    Helix
};

LoopRenderMode loopRenderModeForTag (const juce::String& algorithmTag);

/** LoopEngine::renderCrossfadedLoop into `out`, whose storage is kept when it is large enough: a
    caller that renders many loops of one sound (a judge comparing them) takes no fresh memory for
    each. `out` must not be `source`. */
void renderCrossfadedLoopInto (juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& source, int loopStart,
                               int loopEnd, int requestedCrossfade, double sampleRate, int rootNote,
                               const juce::String& algorithmTag, const juce::String& curveName, int helixAssistPercent,
                               int helixBlendPreset);

/** What an X-ray render (renderCrossfadedLoopInto with "algo1") of the loop changes, for a caller
    that reads a render only around its crossfade: returns x > 0 when the render equals `source`
    everywhere but [loopEnd - x, loopEnd), whose frames it writes into `crossfade` (channels by x,
    its storage kept when large enough); 0 when the render renders no crossfade (it equals
    `source`); -1 when the render's peak limit scales every frame (render it whole).
    `sourcePeakAtMost` bounds the largest |sample| of `source` when the caller knows one (the peak
    of the whole sound `source` is a stretch of): at or below the ceiling, the frames outside the
    crossfade are not read for the peak limit, as they cannot reach it. */
int renderXrayCrossfadeOnly (juce::AudioBuffer<float>& crossfade, const juce::AudioBuffer<float>& source, int loopStart,
                             int loopEnd, int requestedCrossfade, double sampleRate, int rootNote,
                             const juce::String& curveName,
                             float sourcePeakAtMost = std::numeric_limits<float>::infinity());
} // namespace corvanta
