#include "editor/WaveformPictures.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace corvanta
{
namespace
{
template <typename P>
bool sameOwner (const P& a, const P& b) noexcept
{
    return ! a.owner_before (b) && ! b.owner_before (a);
}

/** The kept columns of every view. A view asks for a handful of widths of a few hundred
    buffers at most; the bound only keeps a long session's churn from growing the table. */
struct KeptColumns
{
    struct Entry
    {
        WaveformBufferKey key;
        int width = 0;
        std::shared_ptr<const WaveformColumns> columns;
    };
    static constexpr size_t maxEntries = 1024;
    std::mutex lock;
    std::vector<Entry> previews, plain;

    static std::shared_ptr<const WaveformColumns> find (const std::vector<Entry>& table, const WaveformBufferKey& key, int width, bool plainOnly)
    {
        for (const auto& e : table)
            if (e.width == width && (plainOnly ? e.key.sameAudioAs (key) : e.key.sameAs (key)))
                return e.columns;
        return nullptr;
    }

    static void keep (std::vector<Entry>& table, const WaveformBufferKey& key, int width, std::shared_ptr<const WaveformColumns> columns)
    {
        table.erase (std::remove_if (table.begin(), table.end(), [] (const Entry& e) { return e.key.expired(); }), table.end());
        if (table.size() >= maxEntries)
            table.erase (table.begin(), table.begin() + (std::ptrdiff_t) (table.size() - maxEntries + 1));
        table.push_back ({ key, width, std::move (columns) });
    }
};

KeptColumns& keptColumns()
{
    static KeptColumns kept;
    return kept;
}

inline float channelMean (const LoopPreviewAudio& b, int i) noexcept
{
    const int channels = b.getNumChannels();
    float sum = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        sum += b.channel (ch)[i];
    return sum / (float) channels;
}
} // namespace

bool WaveformBufferKey::sameAs (const WaveformBufferKey& o) const noexcept
{
    return sameAudioAs (o) && fromPreview == o.fromPreview && renderedFrom == o.renderedFrom && sameOwner (rendered, o.rendered)
           && ! (fromPreview && rendered.expired());
}

bool WaveformBufferKey::sameAudioAs (const WaveformBufferKey& o) const noexcept
{
    return ! audio.expired() && sameOwner (audio, o.audio) && frames == o.frames && channels == o.channels;
}

std::shared_ptr<const WaveformColumns> findWaveformColumns (const WaveformBufferKey& key, int width)
{
    auto& kept = keptColumns();
    const std::lock_guard<std::mutex> guard (kept.lock);
    return KeptColumns::find (key.fromPreview ? kept.previews : kept.plain, key, width, false);
}

std::shared_ptr<const WaveformColumns> waveformColumns (const WaveformBufferKey& key, const LoopPreviewAudio& buffer, int W)
{
    if (auto found = findWaveformColumns (key, W))
        return found;
    auto& kept = keptColumns();
    auto columns = std::make_shared<WaveformColumns> ((size_t) W, std::pair<float, float> { 1.0f, -1.0f });
    bool read = false;
    // A loop preview differs from the audio only over its stretch (the crossfade before the loop
    // end, and the tail after it): every column outside the stretch is the audio's own, read once
    // per audio and width, so a loop that moves reads only the columns its stretch covers.
    const auto audio = key.audio.lock();
    if (audio != nullptr && (! key.fromPreview || buffer.isAudioWithStretch()))
    {
        const LoopPreviewAudio plain (*audio);
        if (plain.numFrames() == buffer.numFrames() && plain.getNumChannels() == buffer.getNumChannels())
        {
            std::shared_ptr<const WaveformColumns> plainColumns;
            {
                const std::lock_guard<std::mutex> guard (kept.lock);
                plainColumns = KeptColumns::find (kept.plain, key, W, true);
            }
            if (plainColumns == nullptr)
            {
                auto fresh = std::make_shared<WaveformColumns> ((size_t) W, std::pair<float, float> { 1.0f, -1.0f });
                readWaveformColumns (plain, W, 0, W, *fresh);
                WaveformBufferKey plainKey;
                plainKey.audio = key.audio;
                plainKey.frames = plain.numFrames();
                plainKey.channels = plain.getNumChannels();
                {
                    const std::lock_guard<std::mutex> guard (kept.lock);
                    KeptColumns::keep (kept.plain, plainKey, W, fresh);
                }
                plainColumns = std::move (fresh);
            }
            if (! key.fromPreview)
                return plainColumns;
            *columns = *plainColumns;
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
                readWaveformColumns (buffer, W, c0, c1, *columns);
            read = true;
        }
    }
    if (! read)
        readWaveformColumns (buffer, W, 0, W, *columns);
    if (! key.expired())
    {
        const std::lock_guard<std::mutex> guard (kept.lock);
        KeptColumns::keep (key.fromPreview ? kept.previews : kept.plain, key, W, columns);
    }
    return columns;
}

void forgetWaveformColumns()
{
    auto& kept = keptColumns();
    const std::lock_guard<std::mutex> guard (kept.lock);
    kept.previews.clear();
    kept.plain.clear();
}

void readWaveformColumns (const LoopPreviewAudio& buffer, int W, int c0, int c1, WaveformColumns& columns)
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

float waveformBarWidth (int64_t frames, int width) noexcept
{
    return (double) frames / std::max (1, width) < 6.0 ? 1.25f : 1.0f;
}

void fillWaveformBand (juce::Graphics& g, const WaveformColumns& columns, juce::Rectangle<int> wa, float bar, float x0, float y0)
{
    const int W = std::min ((int) columns.size(), std::max (1, wa.getWidth()));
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
        bars.addWithoutMerging ({ x0 + (float) c - (bar - 1.0f) * 0.5f, std::min (yTop, yBottom), bar, std::max (std::abs (yBottom - yTop), 0.5f) });
    }
    g.setColour (juce::Colour (0xff111111));
    g.fillRectList (bars);
}

namespace
{
void prepareImage (juce::Image& image, juce::Rectangle<int> picture)
{
    const int w = std::max (1, picture.getWidth()), h = std::max (1, picture.getHeight());
    if (image.isNull() || image.getWidth() != w || image.getHeight() != h)
        image = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    else
        image.clear (image.getBounds());
}
} // namespace

juce::Rectangle<int> drawWaveformBandPicture (juce::Image& image, const WaveformColumns& columns, juce::Rectangle<int> wa, float bar,
                                              juce::Rectangle<int> picture)
{
    prepareImage (image, picture);
    {
        // Drawn at the same fractions of a pixel as on the card (the picture's origin is a whole
        // pixel), each pixel holds the band's colour at the coverage the bars give it, which the
        // card then blends as it would have blended the bars.
        juce::Graphics pg (image);
        fillWaveformBand (pg, columns, wa, bar, (float) (wa.getX() - picture.getX()), (float) (wa.getY() - picture.getY()));
    }
    return inkedPartOf (image);
}

void strokeWaveformTraces (juce::Graphics& tg, const LoopPreviewAudio& buffer, const WaveformTraceSpan& span, int dx, int dy)
{
    const auto ta = span.strip;
    const int halfW = ta.getWidth() / 2;
    const int n = std::max (1, buffer.getNumSamples());
    const float midY = (float) (ta.getY() + ta.getHeight() / 2);
    const float amp = (float) ta.getHeight() * 0.45f;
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
    segment (span.leftEnd - span.halfSpan, span.leftEnd, ta.getX(), ta.getX() + halfW);
    segment (span.rightStart, span.rightStart + span.halfSpan, ta.getX() + halfW, ta.getRight());
}

juce::Rectangle<int> drawWaveformTracePicture (juce::Image& image, const LoopPreviewAudio& buffer, const WaveformTraceSpan& span,
                                               juce::Rectangle<int> picture)
{
    prepareImage (image, picture);
    {
        juce::Graphics tg (image);
        strokeWaveformTraces (tg, buffer, span, picture.getX(), picture.getY());
    }
    return inkedPartOf (image);
}

juce::Rectangle<int> inkedPartOf (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int top = pixels.height, bottom = 0, left = pixels.width, right = 0;
    for (int y = 0; y < pixels.height; ++y)
    {
        const auto* row = pixels.getLinePointer (y);
        int first = -1, last = -1;
        for (int x = 0; x < pixels.width; ++x)
            if (reinterpret_cast<const juce::PixelARGB*> (row + (size_t) x * (size_t) pixels.pixelStride)->getAlpha() != 0)
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        top = std::min (top, y);
        bottom = y + 1;
        left = std::min (left, first);
        right = std::max (right, last + 1);
    }
    return bottom > top ? juce::Rectangle<int> (left, top, right - left, bottom - top) : juce::Rectangle<int>();
}

void drawInkedPicture (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> inked, int x, int y)
{
    if (inked.isEmpty())
        return;
    // An image is blended at the opacity of the context's current colour: a picture drawn after a
    // translucent overlay (the trim shading) would come out as faint as the overlay.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    if (inked == image.getBounds())
        g.drawImageAt (image, x, y);
    else
        g.drawImageAt (image.getClippedImage (inked), x + inked.getX(), y + inked.getY());
}
} // namespace corvanta
