#include "editor/WaveformComponent.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::AudioBuffer<float>& emptyBuffer()
{
    static const juce::AudioBuffer<float> empty;
    return empty;
}

template <typename Frames>
bool drawable (const Frames& b) noexcept
{
    return b.getNumChannels() >= 1 && b.getNumSamples() > 1;
}

/** The mean of all channels at frame i (the caller keeps i inside the buffer). */
inline float channelMean (const LoopPreviewAudio& b, int i) noexcept
{
    const int channels = b.getNumChannels();
    float sum = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        sum += b.channel (ch)[i];
    return sum / (float) channels;
}
} // namespace

WaveformComponent::WaveformComponent() = default;
WaveformComponent::~WaveformComponent() = default;

void WaveformComponent::setSample (SampleModel* s)
{
    fixedSample = s;
    sampleSource = nullptr;
    playheadVisible = false;
    repaint();
}

void WaveformComponent::setSampleSource (std::function<SampleModel*()> source)
{
    fixedSample = nullptr;
    sampleSource = std::move (source);
    playheadVisible = false;
    repaint();
}

SampleModel* WaveformComponent::getSample() const
{
    return sampleSource ? sampleSource() : fixedSample;
}

void WaveformComponent::setZoom (float z)
{
    zoom = juce::jlimit (1.0f, 40.0f, z);
    repaint();
}

void WaveformComponent::setPlayheadPosition (double samplePosition)
{
    playheadPosition = samplePosition;
    playheadVisible = true;
    repaint();
}

void WaveformComponent::clearPlayhead()
{
    playheadVisible = false;
    repaint();
}

bool WaveformComponent::loopShown() const noexcept
{
    return getSample() != nullptr && getSample()->hasExistingLoop && getSample()->loopStart < getSample()->loopEnd && ! getSample()->oneShot;
}

bool WaveformComponent::insetLayout() const noexcept
{
    return getSample() != nullptr && getSample()->hasExistingLoop && getSample()->loopStart < getSample()->loopEnd && getSample()->oneShot;
}

bool WaveformComponent::helixPending() const noexcept
{
    return loopShown() && getSample()->helixManualPending;
}

bool WaveformComponent::helixBlend() const noexcept
{
    return loopShown() && getSample()->helixMode && getSample()->crossfadeSamples == 0;
}

LoopPreviewAudio WaveformComponent::displayedBuffer() const noexcept
{
    if (getSample() == nullptr)
        return LoopPreviewAudio (emptyBuffer());
    if (getSample()->oneShot)
        return LoopPreviewAudio (getSample()->audio.get());
    const auto preview = getSample()->loopPreviewAudio();
    if (preview.hasStretch() && drawable (preview))
        return preview;
    return LoopPreviewAudio (getSample()->audio.get());
}

juce::Rectangle<int> WaveformComponent::getWaveformArea() const
{
    const int w = getWidth(), h = getHeight();
    if (insetLayout())
        return { 6, 6, std::max (0, w - 12), std::max (0, h - 12) };
    return { 0, 0, std::max (0, w), std::max (0, std::min (h, 100)) };
}

juce::Rectangle<int> WaveformComponent::getTransitionArea() const
{
    if (insetLayout())
        return {};
    const int h = getHeight();
    const int top = std::min (h, 100);
    const int rest = h - top;
    const int gap = std::min (rest, 3);
    return { 0, top + gap, getWidth(), std::max (0, std::min (rest - gap, 52)) };
}

float WaveformComponent::sampleToX (double position) const
{
    if (getSample() == nullptr || getSample()->length <= 0)
        return 0.0f;
    const auto area = getWaveformArea();
    const double t = juce::jlimit (0.0, 1.0, position / (double) std::max<int64_t> (getSample()->length, 1));
    return (float) (area.getX() + t * area.getWidth());
}

double WaveformComponent::xToSample (float x) const
{
    if (getSample() == nullptr || getSample()->length <= 0)
        return 0.0;
    const auto area = getWaveformArea();
    const double t = juce::jlimit (0.0, 1.0, (double) (x - (float) area.getX()) / (double) std::max (area.getWidth(), 1));
    return t * (double) getSample()->length;
}

int WaveformComponent::getHelixBlendLength() const
{
    if (! helixBlend())
        return 0;
    const int assist = juce::jlimit (0, 100, getSample()->helixAssistPercent);
    const double k = assist / 100.0 * 0.7;
    const int loopStart = (int) getSample()->loopStart;
    const int span = std::max (1, (int) (getSample()->loopEnd - getSample()->loopStart));
    if (k > 0.0 && loopStart >= 1)
    {
        const int F = (int) std::lround (span * k);
        if (F >= 9)
            return std::min (std::max (F, 16), std::min (loopStart, span / 2));
    }
    return 0;
}

juce::Font WaveformComponent::helixStatsFont() { return juce::Font (9.0f, juce::Font::bold); }

juce::String WaveformComponent::getHelixStatsText() const
{
    const int blend = getHelixBlendLength();
    const auto* current = getSample();
    if (current == nullptr || blend <= 8 || helixPending())
        return {};
    const auto& s = *current;
    const auto buffer = displayedBuffer();
    const int size = buffer.getNumSamples();
    // Read on every paint (the text and its bounds), measured once per change of what it reads:
    // the buffer shown, the loop, the blend length and the amount.
    const bool fromPreview = buffer.hasStretch();
    std::weak_ptr<const juce::AudioBuffer<float>> audio = s.audio.share(), rendered;
    if (fromPreview)
        rendered = s.renderedLoopBuffer.share();
    const auto same = [] (const auto& a, const auto& b) { return ! a.owner_before (b) && ! b.owner_before (a); };
    const int64_t renderedFrom = fromPreview ? s.renderedLoopFrom : 0;
    auto& kept = helixStats;
    if (! kept.audio.expired() && same (kept.audio, audio) && same (kept.rendered, rendered) && kept.fromPreview == fromPreview
        && kept.renderedFrom == renderedFrom && kept.frames == size && kept.channels == buffer.getNumChannels()
        && kept.loopStart == s.loopStart && kept.loopEnd == s.loopEnd && kept.blend == blend && kept.percent == s.helixAssistPercent)
        return kept.text;

    float maxDiff = 0.0f;
    double meanDiff = 0.0;
    const int ls = (int) s.loopStart, le = (int) s.loopEnd;
    if (ls - blend >= 0 && le - blend >= 0 && ls <= size && le <= size)
    {
        double sum = 0.0;
        int64_t terms = 0;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto d = buffer.channel (ch);
            for (int k = 0; k < blend; ++k)
            {
                const float diff = std::abs (d[ls - blend + k] - d[le - blend + k]);
                maxDiff = std::max (maxDiff, diff);
                sum += diff;
                ++terms;
            }
        }
        meanDiff = terms > 0 ? sum / (double) terms : 0.0;
    }
    kept = { audio, rendered, fromPreview, renderedFrom, size, buffer.getNumChannels(), s.loopStart, s.loopEnd, blend, s.helixAssistPercent,
             "Helix " + juce::String (juce::jlimit (0, 100, s.helixAssistPercent)) + "%  maxDiff=" + juce::String (maxDiff, 6)
                 + "  meanDiff=" + juce::String (meanDiff, 6) };
    return kept.text;
}

juce::Rectangle<float> WaveformComponent::getHelixStatsBounds() const
{
    const auto text = getHelixStatsText();
    const auto* current = getSample();
    if (text.isEmpty() || current == nullptr)
        return {};
    // The statistics sit on the top line between the loop's markers, right up to the End marker's
    // flag; where the loop is too narrow, left of the Start marker; failing both, along the bottom,
    // which no marker flag reaches. They never cover a marker's flag.
    const auto wa = getWaveformArea().toFloat();
    const float w = std::ceil (helixStatsFont().getStringWidthFloat (text)) + 2.0f, h = 12.0f;
    const float xs = sampleToX ((double) current->loopStart), xe = sampleToX ((double) current->loopEnd);
    const float flag = 9.0f;
    const float right = std::min (xe - flag, wa.getRight() - 6.0f);
    if (right - w >= std::max (xs + flag, wa.getX() + 6.0f))
        return { right - w, wa.getY() + 2.0f, w, h };
    if (xs - flag - w >= wa.getX() + 6.0f)
        return { xs - flag - w, wa.getY() + 2.0f, w, h };
    return { std::max (wa.getX() + 6.0f, wa.getRight() - 6.0f - w), wa.getBottom() - h - 2.0f, std::min (w, wa.getWidth() - 12.0f), h };
}

juce::String WaveformComponent::getTransitionLabel() const
{
    return juce::String (helixBlend() ? "Helix blend preview" : "Transition view")
           + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")) + "Zoom "
           + juce::String (corvanta::roundToInt (zoom)) + "x";
}

void WaveformComponent::mouseDown (const juce::MouseEvent& e)
{
    if (getSample() == nullptr)
        return;
    dragTarget = 0;
    dragStartReported = false;
    const int x = (int) e.position.x, y = (int) e.position.y;
    if (! loopShown() || ! getWaveformArea().contains (x, y))
        return;

    const float xs = sampleToX ((double) getSample()->loopStart);
    const float xe = sampleToX ((double) getSample()->loopEnd);
    const float xc = sampleToX ((double) (getSample()->loopEnd - getSample()->crossfadeSamples));
    if (std::abs ((float) x - xs) <= 10.0f)
        dragTarget = 1;
    else if (std::abs ((float) x - xe) <= 10.0f)
        dragTarget = 2;
    else if (getSample()->crossfadeSamples > 0 && std::abs ((float) x - xc) <= 10.0f)
        dragTarget = 3;
    else
        return;

    dragStartLoopStart = getSample()->loopStart;
    dragStartLoopEnd = getSample()->loopEnd;
    dragStartSample = std::llround (xToSample ((float) x));
    dragLoopLength = std::max<int64_t> (1, dragStartLoopEnd - dragStartLoopStart);
}

void WaveformComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (getSample() == nullptr || dragTarget == 0 || ! loopShown())
        return;
    if (! dragStartReported)
    {
        dragStartReported = true;
        if (onLoopDragStarted)
            onLoopDragStarted();
        // The callback may have replaced or hidden the loop.
        if (getSample() == nullptr || dragTarget == 0 || ! loopShown())
            return;
    }
    applyDrag (std::llround (xToSample (e.position.x)));
    if (onLoopPointsDragged)
        onLoopPointsDragged();
    repaint();
}

void WaveformComponent::applyDrag (int64_t a)
{
    auto& s = *getSample();
    const int64_t len = s.length;
    const int64_t gap = std::max<int64_t> (1, (int64_t) s.crossfadeSamples + 1);
    const bool clamps = len > 8;

    if (dragTarget == 3)
    {
        const int64_t limit = std::max<int64_t> (0, std::min ((s.loopEnd - s.loopStart) / 2, s.loopStart));
        s.crossfadeSamples = (int) std::max<int64_t> (0, std::min (s.loopEnd - a, limit));
        return;
    }

    if (! moveBoth)
    {
        if (dragTarget == 1)
        {
            s.loopStart = clamps ? std::max<int64_t> (0, std::min (a, std::max<int64_t> (0, s.loopEnd - gap))) : a;
        }
        else
        {
            const int64_t minEnd = s.loopStart + gap;
            s.loopEnd = clamps ? std::max (minEnd, std::min (a, std::max (minEnd, len - 1))) : a;
        }
        return;
    }

    const int64_t S0 = dragStartLoopStart, E0 = dragStartLoopEnd, L0 = dragLoopLength;
    const int64_t delta = a - dragStartSample;
    int64_t st = std::max<int64_t> (0, S0 + delta);
    int64_t en = (S0 + delta >= 0) ? E0 + delta : E0 - S0;
    if (en > len - 1)
    {
        st += (len - 1 - en);
        en = len - 1;
    }
    int64_t m = juce::jlimit<int64_t> (0, std::max<int64_t> (0, len - 2), st);
    int64_t u = corvanta::clampLowWins (en, m + 1, std::max (m + 1, len - 1));
    if (u - m != L0)
    {
        u = std::max (m + 1, std::min (m + L0, std::max (m + 1, len - 1)));
        m = std::max<int64_t> (0, std::min (u - L0, std::max<int64_t> (0, u - 1)));
    }
    if (dragTarget == 1)
    {
        if (clamps)
            m = std::max<int64_t> (0, std::min (m, std::max<int64_t> (0, s.loopEnd - gap)));
        u = std::max (m + 1, std::min (m + L0, std::max (m + 1, len - 1)));
    }
    else
    {
        if (clamps)
        {
            const int64_t w = s.loopStart + gap;
            u = std::max (w, std::min (u, std::max (w, len - 1)));
        }
        m = std::max<int64_t> (0, std::min (u - L0, std::max<int64_t> (0, u - 1)));
    }
    s.loopStart = m;
    s.loopEnd = u;
}

void WaveformComponent::mouseUp (const juce::MouseEvent&)
{
    const int target = dragTarget;
    dragTarget = 0;
    dragStartReported = false;
    if (target != 0 && onLoopDragEnded)
        onLoopDragEnded();
}

void WaveformComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (getSample() == nullptr || std::abs (wheel.deltaY) < 0.001f)
        return;
    const auto ta = getTransitionArea();
    const auto zoomArea = ta.isEmpty() ? getWaveformArea() : ta;
    const auto p = e.getPosition();
    if (e.mods.isCommandDown() && zoomArea.contains (p))
    {
        setZoom (wheel.deltaY > 0.0f ? zoom * 1.15f : zoom * 0.86956525f);
        repaint();
        return;
    }
    if (auto* parent = getParentComponent())
        parent->mouseWheelMove (e.getEventRelativeTo (parent), wheel);
}

const std::vector<std::pair<float, float>>& WaveformComponent::bandColumns (const LoopPreviewAudio& buffer, int W)
{
    // What the band shows changes with the buffer shown (the audio, or the audio with its loop
    // preview over it) and the width, not with a playhead move, a marker drag or a repaint of the
    // card around it: the columns are read from the frames once per change and kept.
    const auto* s = getSample();
    const bool fromPreview = buffer.hasStretch();
    std::weak_ptr<const juce::AudioBuffer<float>> audio, rendered;
    if (s != nullptr)
    {
        audio = s->audio.share();
        if (fromPreview)
            rendered = s->renderedLoopBuffer.share();
    }
    const auto same = [] (const auto& a, const auto& b) { return ! a.owner_before (b) && ! b.owner_before (a); };
    const int64_t renderedFrom = fromPreview && s != nullptr ? s->renderedLoopFrom : 0;
    if (! band.audio.expired() && same (band.audio, audio) && same (band.rendered, rendered) && band.fromPreview == fromPreview
        && band.renderedFrom == renderedFrom && band.frames == buffer.numFrames() && band.width == W
        && band.channels == buffer.getNumChannels())
        return band.columns;

    band.audio = audio;
    band.rendered = rendered;
    band.fromPreview = fromPreview;
    band.renderedFrom = renderedFrom;
    band.frames = buffer.numFrames();
    band.width = W;
    band.channels = buffer.getNumChannels();
    ++band.version;

    // A loop preview differs from the audio only over its stretch (the crossfade before the loop
    // end, and the tail after it): every column outside the stretch is the audio's own, read once
    // per audio and width, so a loop that moves reads only the columns its stretch covers.
    const auto plainFits = [&] (const LoopPreviewAudio& plain) {
        return plain.numFrames() == buffer.numFrames() && plain.getNumChannels() == buffer.getNumChannels();
    };
    if (s != nullptr && ! audio.expired() && (! fromPreview || buffer.isAudioWithStretch()))
    {
        const LoopPreviewAudio plain (s->audio.get());
        if (plainFits (plain))
        {
            if (plainBand.audio.expired() || ! same (plainBand.audio, audio) || plainBand.frames != plain.numFrames()
                || plainBand.width != W || plainBand.channels != plain.getNumChannels())
            {
                plainBand.audio = audio;
                plainBand.frames = plain.numFrames();
                plainBand.width = W;
                plainBand.channels = plain.getNumChannels();
                plainBand.columns.assign ((size_t) W, { 1.0f, -1.0f });
                readBandColumns (plain, W, 0, W, plainBand.columns);
            }
            band.columns = plainBand.columns;
            if (buffer.isAudioWithStretch())
            {
                const int64_t size = buffer.numFrames(), from = buffer.stretchStart(), to = buffer.stretchEnd();
                // Columns are ordered by their frames: the stretch covers one run of them.
                int c0 = W, c1 = 0;
                for (int c = 0; c < W; ++c)
                {
                    const int64_t i0 = (int64_t) c * size / W;
                    const int64_t i1 = std::min<int64_t> (size, std::max<int64_t> (i0 + 1, (int64_t) (c + 1) * size / W));
                    if (i0 < to && i1 > from)
                    {
                        c0 = std::min (c0, c);
                        c1 = c + 1;
                    }
                }
                if (c0 < c1)
                    readBandColumns (buffer, W, c0, c1, band.columns);
            }
            return band.columns;
        }
    }
    band.columns.assign ((size_t) W, { 1.0f, -1.0f });
    readBandColumns (buffer, W, 0, W, band.columns);
    return band.columns;
}

void WaveformComponent::readBandColumns (const LoopPreviewAudio& buffer, int W, int c0, int c1, std::vector<std::pair<float, float>>& columns)
{
    const int64_t size = buffer.numFrames();
    const int channels = buffer.getNumChannels();
    const float invChannels = 1.0f / (float) channels;
    for (int c = c0; c < c1; ++c)
    {
        const int64_t i0 = (int64_t) c * size / W;
        const int64_t i1 = std::min<int64_t> (size, std::max<int64_t> (i0 + 1, (int64_t) (c + 1) * size / W));
        float hi = -1.0f, lo = 1.0f;
        if (channels == 1)
        {
            const auto d = buffer.channel (0);
            for (int64_t i = i0; i < i1; ++i)
            {
                hi = std::max (hi, d[i]);
                lo = std::min (lo, d[i]);
            }
        }
        else if (channels == 2)
        {
            const auto l = buffer.channel (0);
            const auto r = buffer.channel (1);
            for (int64_t i = i0; i < i1; ++i)
            {
                const float v = (l[i] + r[i]) / 2.0f;
                hi = std::max (hi, v);
                lo = std::min (lo, v);
            }
        }
        else
        {
            for (int64_t i = i0; i < i1; ++i)
            {
                float sum = 0.0f;
                for (int ch = 0; ch < channels; ++ch)
                    sum += buffer.channel (ch)[i];
                const float v = sum * invChannels;
                hi = std::max (hi, v);
                lo = std::min (lo, v);
            }
        }
        columns[(size_t) c] = { lo, hi };
    }
}

void WaveformComponent::releaseKeptPictures()
{
    bandPicture = {};
    tracePicture = {};
}

void WaveformComponent::paintBand (juce::Graphics& g, const LoopPreviewAudio& buffer, juce::Rectangle<int> wa)
{
    const int size = buffer.getNumSamples();
    const int W = std::max (1, wa.getWidth());
    const float bar = (double) size / W < 6.0 ? 1.25f : 1.0f;
    const auto& columns = bandColumns (buffer, W);
    // The bars with the area's top left at (x0, y0).
    const auto barsAt = [&] (float x0, float y0) {
        const float waH = (float) wa.getHeight();
        const float cy = y0 + (float) (wa.getHeight() / 2);
        const float amp = waH * 0.46f;
        juce::RectangleList<float> bars;
        bars.ensureStorageAllocated (W);
        for (int c = 0; c < W; ++c)
        {
            const auto [lo, hi] = columns[(size_t) c];
            if (lo > hi)
                continue;
            float yTop = cy - hi * amp, yBottom = cy - lo * amp;
            if (yBottom - yTop < 1.25f)
            {
                const float mid = (yTop + yBottom) * 0.5f;
                yTop = mid - 0.625f;
                yBottom = mid + 0.625f;
            }
            bars.addWithoutMerging ({ x0 + (float) c - (bar - 1.0f) * 0.5f, std::min (yTop, yBottom), bar,
                                      std::max (std::abs (yBottom - yTop), 0.5f) });
        }
        return bars;
    };
    g.setColour (juce::Colour (0xff111111));
    // Scaled (a high-resolution display), the picture would be resampled: the bars are drawn.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        g.fillRectList (barsAt ((float) wa.getX(), (float) wa.getY()));
        return;
    }
    // A 1.25 wide bar reaches an eighth of a pixel past the area on either side.
    const auto picture = wa.expanded (1);
    if (bandPicture.image.isNull() || bandPicture.version != band.version || bandPicture.area != picture || bandPicture.bar != bar)
    {
        if (bandPicture.image.getWidth() != picture.getWidth() || bandPicture.image.getHeight() != picture.getHeight())
            bandPicture.image = juce::Image (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true, juce::SoftwareImageType());
        else
            bandPicture.image.clear (bandPicture.image.getBounds());
        // Drawn at the same fractions of a pixel as on the card (the picture's origin is a whole
        // pixel), each pixel holds the band's colour at the coverage the bars give it, which the
        // card then blends as it would have blended the bars.
        juce::Graphics pg (bandPicture.image);
        pg.setColour (juce::Colour (0xff111111));
        pg.fillRectList (barsAt ((float) (wa.getX() - picture.getX()), (float) (wa.getY() - picture.getY())));
        bandPicture.area = picture;
        bandPicture.bar = bar;
        bandPicture.version = band.version;
    }
    g.drawImageAt (bandPicture.image, picture.getX(), picture.getY());
}

void WaveformComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0xfffafafa));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    g.setColour (juce::Colour (0xffe8e8eb));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 6.0f, 1.0f);

    if (getSample() == nullptr || getSample()->length <= 0)
    {
        g.setColour (juce::Colour (0xff9a9aa0));
        g.drawFittedText ("No waveform loaded", getLocalBounds(), juce::Justification::centred, 1);
        return;
    }

    const auto& s = *getSample();
    const auto wa = getWaveformArea();
    const auto ta = getTransitionArea();
    const auto waX = (float) wa.getX(), waY = (float) wa.getY(), waW = (float) wa.getWidth(), waH = (float) wa.getHeight();
    const bool shown = loopShown();
    const bool pending = helixPending();
    const bool blendMode = helixBlend();
    const int blend = getHelixBlendLength();
    const float xs = sampleToX ((double) s.loopStart);
    const float xe = sampleToX ((double) s.loopEnd);
    const float xcs = sampleToX ((double) (s.loopStart - s.crossfadeSamples));
    const float xce = sampleToX ((double) (s.loopEnd - s.crossfadeSamples));
    const auto buffer = displayedBuffer();
    const int size = buffer.getNumSamples();

    // Helix hint box geometry.
    const int boxW = std::max (0, (int) std::round (xe - xs) - 12);
    const int boxH = std::max (0, wa.getHeight() - 8);
    const int boxX = (int) std::round (xs) + 6;
    const int boxY = wa.getY() + 4;
    const bool drawHint = pending && boxW > 24 && boxH > 14;
    const bool compactHint = boxW < 170;

    // Loop region and the crossfade band at the loop start.
    if (shown)
    {
        g.setColour (juce::Colour (pending ? 0x2a2563ebu : 0x0d2563ebu));
        g.fillRect (xs, waY, std::max (0.0f, xe - xs), waH);
        if (s.crossfadeSamples > 0)
        {
            g.setColour (juce::Colour (0x14d97706));
            g.fillRect (xs, waY, std::max (0.0f, xe - xce), waH);
        }
    }

    // Helix blend windows and how far apart they are.
    if (blendMode && ! pending && blend > 8)
    {
        const int ls = (int) s.loopStart, le = (int) s.loopEnd;
        const float a0 = sampleToX (ls - blend), a1 = sampleToX (ls);
        const float b0 = sampleToX (le - blend), b1 = sampleToX (le);
        g.setColour (juce::Colour (0x283b82f6));
        g.fillRect (a0, waY, std::max (0.0f, a1 - a0), waH);
        g.setColour (juce::Colour (0x28f59e0b));
        g.fillRect (b0, waY, std::max (0.0f, b1 - b0), waH);
        g.setColour (juce::Colour (0xff3b82f6));
        g.drawRect (juce::Rectangle<float> (a0, waY, std::max (1.0f, a1 - a0), waH), 1.0f);
        g.setColour (juce::Colour (0xfff59e0b));
        g.drawRect (juce::Rectangle<float> (b0, waY, std::max (1.0f, b1 - b0), waH), 1.0f);

        g.setColour (juce::Colour (0xff111827));
        g.setFont (helixStatsFont());
        g.drawText (getHelixStatsText(), getHelixStatsBounds(), juce::Justification::centredRight, false);
    }

    // Preview trims.
    g.setColour (juce::Colour (0x24dc2626));
    if (s.trimStartPreview > 0)
        g.fillRect (waX, waY, std::max (0.0f, sampleToX (s.trimStartPreview) - waX), waH);
    if (s.trimEndPreview > 0)
    {
        const int64_t n = s.audio.get().getNumSamples() > 0 ? (int64_t) s.audio.get().getNumSamples() : s.length;
        const float x = sampleToX ((double) (std::max<int64_t> (1, n) - s.trimEndPreview));
        g.fillRect (x, waY, std::max (0.0f, waX + waW - x), waH);
    }

    // The band: one min/max bar per pixel column over the whole buffer.
    if (drawable (buffer))
        paintBand (g, buffer, wa);

    // Markers.
    if (shown)
    {
        if (pending)
        {
            g.setColour (juce::Colour (0xff2563eb));
            g.drawLine (xs, waY, xs, waY + waH, 1.25f);
            g.drawLine (xe, waY, xe, waY + waH, 1.25f);
        }
        else
        {
            const auto marker = [&] (float x, juce::uint32 colour, const char* letter)
            {
                g.setColour (juce::Colour (colour));
                g.drawLine (x, waY, x, waY + waH, 1.5f);
                g.fillRoundedRectangle (x - 7.0f, waY, 14.0f, 14.0f, 2.0f);
                g.setColour (juce::Colours::white);
                g.setFont (juce::Font (9.0f, juce::Font::bold));
                g.drawText (letter, juce::Rectangle<float> (x - 7.0f, waY, 14.0f, 14.0f), juce::Justification::centred, false);
            };
            marker (xs, 0xff16a34a, "S");
            marker (xe, 0xffdc2626, "E");
            if (s.crossfadeSamples > 0)
            {
                g.setColour (juce::Colour (0xffd97706));
                const float dashes[] = { 4.0f, 3.0f };
                g.drawDashedLine (juce::Line<float> (xcs, waY, xcs, waY + waH), dashes, 2, 1.0f);
                g.drawLine (xce, waY, xce, waY + waH, 1.0f);
                g.setColour (juce::Colour (0xbfd97706));
                g.fillRoundedRectangle (xce - 7.0f, waY, 14.0f, 14.0f, 2.0f);
                g.setColour (juce::Colours::white);
                g.setFont (juce::Font (9.0f, juce::Font::bold));
                g.drawText ("X", juce::Rectangle<float> (xce - 7.0f, waY, 14.0f, 14.0f), juce::Justification::centred, false);
            }
        }
    }

    // Transition strip: the frames before the loop end beside the frames after the loop start.
    if (ta.getWidth() > 0 && ta.getHeight() > 0)
    {
        const auto taf = ta.toFloat();
        g.setColour (juce::Colour (0xfff0fdf4));
        g.fillRoundedRectangle (taf, 6.0f);
        g.setColour (juce::Colour (0xffdcfce7));
        g.drawRoundedRectangle (taf.getX() + 0.5f, taf.getY() + 0.5f, std::max (0.0f, taf.getWidth() - 1.0f),
                                std::max (0.0f, taf.getHeight() - 1.0f), 6.0f, 1.0f);

        const int halfW = ta.getWidth() / 2;
        const float midX = (float) (ta.getX() + halfW);
        const float z = std::max (zoom, 1.0f);
        const double plainBase = std::max ({ 512.0, 2.0 * s.crossfadeSamples, std::round (s.sampleRate * 0.08) });
        const int plainHs = std::max (32, (int) std::round ((float) plainBase / z));

        if (drawable (buffer))
        {
            const int n = std::max (1, size);
            const float midY = (float) (ta.getY() + ta.getHeight() / 2);
            const float amp = (float) ta.getHeight() * 0.45f;
            const int hs = (blendMode && blend > 8) ? std::max (32, (int) std::round (blend / z)) : plainHs;
            const int64_t leftEnd = shown ? s.loopEnd : n / 2;
            const int64_t rightStart = shown ? s.loopStart : n / 2;

            // Both traces with the picture's top left at (dx, dy) of the component.
            const auto traces = [&] (juce::Graphics& tg, int dx, int dy)
            {
                const auto segment = [&] (int64_t p0, int64_t p1, int x0, int x1)
                {
                    const int64_t frames = std::max<int64_t> (1, p1 - p0);
                    const int pixels = std::max (1, x1 - x0);
                    const float thickness = (double) frames / pixels < 6.0 ? 2.0f : 1.25f;
                    juce::Path path;
                    path.preallocateSpace (3 * pixels + 3);
                    for (int i = x0; i < x1; ++i)
                    {
                        const int64_t frame = juce::jlimit<int64_t> (0, n - 1, p0 + (int64_t) std::floor ((double) (i - x0) / pixels * (double) frames));
                        const juce::Point<float> pt ((float) (i - dx), midY - (float) dy + channelMean (buffer, (int) frame) * amp);
                        if (i == x0)
                            path.startNewSubPath (pt);
                        else
                            path.lineTo (pt);
                    }
                    tg.setColour (juce::Colour (0xff111111));
                    tg.strokePath (path, juce::PathStrokeType (thickness));
                };
                segment (leftEnd - hs, leftEnd, ta.getX(), ta.getX() + halfW);
                segment (rightStart, rightStart + hs, ta.getX() + halfW, ta.getRight());
            };
            // The traces follow the buffer (the band's columns were read from the same buffer just
            // above, so their version names it), the loop points and the zoom: kept as a picture
            // while those stay, drawn afresh when scaled.
            const auto picture = ta.expanded (2);
            auto& kept = tracePicture;
            if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
            {
                traces (g, 0, 0);
            }
            else
            {
                if (kept.image.isNull() || kept.version != band.version || kept.area != picture || kept.leftEnd != leftEnd
                    || kept.rightStart != rightStart || kept.halfSpan != hs)
                {
                    if (kept.image.getWidth() != picture.getWidth() || kept.image.getHeight() != picture.getHeight())
                        kept.image = juce::Image (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true, juce::SoftwareImageType());
                    else
                        kept.image.clear (kept.image.getBounds());
                    juce::Graphics tg (kept.image);
                    traces (tg, picture.getX(), picture.getY());
                    kept.area = picture;
                    kept.version = band.version;
                    kept.leftEnd = leftEnd;
                    kept.rightStart = rightStart;
                    kept.halfSpan = hs;
                }
                g.drawImageAt (kept.image, picture.getX(), picture.getY());
            }
        }

        g.setColour (juce::Colour (0xffd1d1d5));
        g.drawLine (midX, taf.getY(), midX, taf.getBottom(), 0.5f);

        if (shown && s.crossfadeSamples > 0)
        {
            const double hs = plainHs;
            const auto leftX = [&] (double p) { return (float) (ta.getX() + juce::jlimit (0.0, 1.0, (hs + p - (double) s.loopEnd) / hs) * halfW); };
            const auto rightX = [&] (double p) { return (float) (midX + juce::jlimit (0.0, 1.0, (p - (double) s.loopStart) / hs) * (ta.getWidth() - halfW)); };
            g.setColour (juce::Colour (0x2200b450));
            const float l0 = leftX ((double) (s.loopEnd - s.crossfadeSamples));
            g.fillRect (l0, taf.getY(), std::max (0.0f, midX - l0), taf.getHeight());
            const float r1 = rightX ((double) (s.loopStart + s.crossfadeSamples));
            g.fillRect (midX, taf.getY(), std::max (0.0f, r1 - midX), taf.getHeight());
        }

        g.setColour (juce::Colour (0xff6b6b72));
        g.setFont (juce::Font (10.0f, juce::Font::plain));
        g.drawFittedText (getTransitionLabel(),
                          juce::Rectangle<int> (ta.getX() + 6, ta.getY() + 2, std::max (0, ta.getWidth() - 12), std::max (0, ta.getHeight() - 4)),
                          juce::Justification::bottomLeft, 1);
    }

    // Playhead.
    if (playheadVisible && s.length > 0)
    {
        const int64_t p = juce::jlimit<int64_t> (0, s.length - 1, std::llround (playheadPosition));
        float x = sampleToX ((double) p);
        if (wa.getWidth() > 0 && wa.getHeight() > 0)
            x = juce::jlimit (waX + 1.0f, waX + waW - 1.0f, x);
        g.setColour (juce::Colour (0x55000000));
        g.drawLine (x + 1.0f, waY, x + 1.0f, waY + waH, 3.0f);
        g.setColour (juce::Colour (0xfff43f5e));
        g.drawLine (x, waY, x, waY + waH, 2.0f);
    }

    // Helix hint box over the pending loop.
    if (drawHint)
    {
        g.setColour (juce::Colour (0x86000000));
        g.fillRoundedRectangle ((float) boxX, (float) boxY, (float) boxW, (float) boxH, 4.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (compactHint ? 12.0f : 13.0f, juce::Font::bold));
        g.drawFittedText (compactHint ? "Apply Helix" : "Drag both edges to set your loop range,\nthen click Apply Helix.",
                          juce::Rectangle<int> (boxX, boxY, boxW, boxH), juce::Justification::centred, compactHint ? 1 : 2);
    }
}
