#pragma once

// What the waveform view draws from the frames, as values: the band's columns (per pixel column
// the lowest and highest channel mean), the band's bars and the transition strip's two traces as
// pictures. Pure functions over immutable shared buffers, callable on any thread, so a view can
// have them made on a worker and only blit them when they land; the view and the worker draw
// with the same functions, so a picture made on either side is the same pixels.
//
// The columns are kept in one table shared by every view and thread (under a lock), per buffer
// and width: a card rebuilt over the same audio, or a second view of it, reads no frame again.
// An entry goes when its audio is freed.

#include "model/LoopPreviewAudio.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvanta
{
/** Per pixel column the lowest and the highest channel mean (lowest above highest: empty). */
using WaveformColumns = std::vector<std::pair<float, float>>;

/** Which buffer a waveform shows: the sample's audio, or the audio with its loop preview over it.
    The weak references tell buffers apart even after one is freed and another takes its address. */
struct WaveformBufferKey
{
    std::weak_ptr<const juce::AudioBuffer<float>> audio, rendered;
    bool fromPreview = false;
    int64_t renderedFrom = 0, frames = 0;
    int channels = 0;

    /** The same buffers, both still alive. */
    bool sameAs (const WaveformBufferKey& other) const noexcept;
    /** The same audio of the same shape; the preview over it may differ. */
    bool sameAudioAs (const WaveformBufferKey& other) const noexcept;
    bool expired() const noexcept { return audio.expired() || (fromPreview && rendered.expired()); }
};

/** The columns kept for `key` over `width`, or null. */
std::shared_ptr<const WaveformColumns> findWaveformColumns (const WaveformBufferKey& key, int width);

/** The columns of `buffer` (named by `key`) over `width`: the kept ones, else read and kept. A
    preview reads only the columns its stretch covers; the rest are its audio's own, kept apart. */
std::shared_ptr<const WaveformColumns> waveformColumns (const WaveformBufferKey& key, const LoopPreviewAudio& buffer, int width);

/** Lets every kept column go (benchmarks measure a first paint). */
void forgetWaveformColumns();

/** Reads columns [c0, c1) of `buffer` over `width` columns into `columns`. */
void readWaveformColumns (const LoopPreviewAudio& buffer, int width, int c0, int c1, WaveformColumns& columns);

/** The band's bar width for `frames` over `width` columns. */
float waveformBarWidth (int64_t frames, int width) noexcept;

/** Fills the band's bars of `columns` into `area`, drawn with the area's top left at (x0, y0). */
void fillWaveformBand (juce::Graphics&, const WaveformColumns& columns, juce::Rectangle<int> area, float bar, float x0, float y0);

/** Draws the band of `columns` in `area` into `image` as a picture covering `picture` (the area
    widened by a pixel: a 1.25 wide bar reaches past it), blended by the view as it would have
    blended the bars. `image` is cleared and reused when it has the picture's size, else made.
    Returns the part of the picture that holds ink. */
juce::Rectangle<int> drawWaveformBandPicture (juce::Image& image, const WaveformColumns& columns, juce::Rectangle<int> area, float bar,
                              juce::Rectangle<int> picture);

/** What the transition strip's traces are drawn from besides the buffer. */
struct WaveformTraceSpan
{
    juce::Rectangle<int> strip;
    int64_t leftEnd = 0, rightStart = 0;
    int halfSpan = 0;
    bool operator== (const WaveformTraceSpan& o) const noexcept
    {
        return strip == o.strip && leftEnd == o.leftEnd && rightStart == o.rightStart && halfSpan == o.halfSpan;
    }
    bool operator!= (const WaveformTraceSpan& o) const noexcept { return ! (*this == o); }
};

/** Strokes both traces of `buffer` in the strip, with the picture's top left at (dx, dy). */
void strokeWaveformTraces (juce::Graphics&, const LoopPreviewAudio& buffer, const WaveformTraceSpan& span, int dx, int dy);

/** Draws the traces into `image` as a picture covering `picture` (the strip widened by two
    pixels), reusing `image` as drawWaveformBandPicture does. */
juce::Rectangle<int> drawWaveformTracePicture (juce::Image& image, const LoopPreviewAudio& buffer, const WaveformTraceSpan& span,
                                               juce::Rectangle<int> picture);

/** The part of `image` that holds ink (pixels not fully transparent), in the image's coordinates;
    the two picture makers above return it. */
juce::Rectangle<int> inkedPartOf (const juce::Image& image);

/** Blends `image` with its top left at (x, y), only its `inked` part: blending a fully
    transparent pixel leaves the pixel under it exactly as it was, so the result is the whole
    picture's, for the work of the part that holds the band's or the traces' ink. */
void drawInkedPicture (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> inked, int x, int y);
} // namespace corvanta
