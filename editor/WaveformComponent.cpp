#include "editor/WaveformComponent.h"

#include "base/Arithmetic.h"
#include "base/LaterTurn.h"
#include "base/PaintedOver.h"
#include "base/ShowingInWindow.h"
#include "editor/LoopPreview.h"
#include "editor/LoopPreviewRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace
{
const juce::AudioBuffer<float>& emptyBuffer()
{
    static const juce::AudioBuffer<float> empty;
    return empty;
}

/** Pictures of views that went, for the next view of the same buffer at the same size. A card
    column rebuilt over the same samples (undo, a session of the same audio) shows its bands at
    once instead of drawing them again. Message thread only; the few most recent are kept, and
    any whose audio was freed go at the next hand-down. */
struct HandedDownPictures
{
    corvanta::WaveformBufferKey key;
    int width = 0;
    std::shared_ptr<const corvanta::WaveformColumns> columns;
    juce::Image band;
    juce::Rectangle<int> bandArea, bandInked;
    float bar = 0.0f;
    juce::Image traces;
    juce::Rectangle<int> traceArea, tracesInked;
    corvanta::WaveformTraceSpan span;
};
constexpr size_t maxHandedDown = 12;

std::vector<HandedDownPictures>& handedDown()
{
    static std::vector<HandedDownPictures> pictures;
    return pictures;
}

template <typename Frames>
bool drawable (const Frames& b) noexcept
{
    return b.getNumChannels() >= 1 && b.getNumSamples() > 1;
}

/** Which buffer a view shows: `audio`, or `audio` with the loop preview `rendered` over it. */
corvanta::WaveformBufferKey bufferKeyOf (std::shared_ptr<const juce::AudioBuffer<float>> audio,
                                         std::shared_ptr<const juce::AudioBuffer<float>> rendered, int64_t renderedFrom,
                                         const LoopPreviewAudio& buffer)
{
    corvanta::WaveformBufferKey key;
    key.audio = audio;
    key.fromPreview = buffer.hasStretch();
    if (key.fromPreview)
    {
        key.rendered = rendered;
        key.renderedFrom = renderedFrom;
    }
    key.frames = buffer.numFrames();
    key.channels = buffer.getNumChannels();
    return key;
}

corvanta::WaveformBufferKey bufferKeyOf (const SampleModel& s, const LoopPreviewAudio& buffer)
{
    return bufferKeyOf (s.audio.share(), s.renderedLoopBuffer.share(), s.renderedLoopFrom, buffer);
}
} // namespace

WaveformComponent::WaveformComponent() = default;

WaveformComponent::~WaveformComponent()
{
    cancelPendingPictures();
    handDownPictures();
}

void WaveformComponent::setSample (SampleModel* s)
{
    fixedSample = s;
    sampleSource = nullptr;
    playheadVisible = false;
    refresh();
}

void WaveformComponent::setSampleSource (std::function<SampleModel*()> source)
{
    fixedSample = nullptr;
    sampleSource = std::move (source);
    playheadVisible = false;
    // Another record with the same audio, loop and settings paints the same pixels.
    refresh();
}

SampleModel* WaveformComponent::getSample() const
{
    return sampleSource ? sampleSource() : fixedSample;
}

void WaveformComponent::setZoom (float z)
{
    const float next = juce::jlimit (1.0f, 40.0f, z);
    if (next != zoom)
        nextEditAtOnce = true; // the strip follows the slider or the wheel at once
    zoom = next;
    repaintWhole();
}

bool WaveformComponent::PaintInputs::sameAs (const PaintInputs& o) const noexcept
{
    const auto values = [] (const PaintInputs& p) {
        return std::tie (p.hasSample, p.length, p.loopStart, p.loopEnd, p.crossfade, p.trimStart, p.trimEnd, p.helixPercent,
                         p.sampleRate, p.hasLoop, p.oneShot, p.helixPending, p.helixMode, p.width, p.height, p.zoom, p.playhead,
                         p.playheadAt);
    };
    // A sample's buffers are never written while shared, so the same buffers hold the same frames.
    return values (*this) == values (o) && (! hasSample || buffer.sameAs (o.buffer));
}

WaveformComponent::PaintInputs WaveformComponent::paintInputs() const
{
    PaintInputs in;
    in.width = getWidth();
    in.height = getHeight();
    in.zoom = zoom;
    in.playhead = playheadVisible;
    in.playheadAt = playheadVisible ? playheadPosition : 0.0;
    const auto* s = getSample();
    in.hasSample = s != nullptr;
    if (s == nullptr)
        return in;
    in.buffer = bufferKeyOf (*s, displayedBuffer());
    in.length = s->length;
    in.loopStart = s->loopStart;
    in.loopEnd = s->loopEnd;
    in.crossfade = s->crossfadeSamples;
    in.trimStart = s->trimStartPreview;
    in.trimEnd = s->trimEndPreview;
    in.helixPercent = s->helixAssistPercent;
    in.sampleRate = s->sampleRate;
    in.hasLoop = s->hasExistingLoop;
    in.oneShot = s->oneShot;
    in.helixPending = s->helixManualPending;
    in.helixMode = s->helixMode;
    return in;
}

void WaveformComponent::repaintWhole()
{
    wholePaintAsked = true;
    repaint();
}

void WaveformComponent::refresh()
{
    // The parts already asked for may bring the screen to what the view shows now.
    const auto& shows = changeCoveredAsked.has_value() ? changeCoveredAsked : paintedWhole;
    if (! (shows.has_value() && shows->sameAs (paintInputs())))
        repaintWhole();
}

void WaveformComponent::setPlayheadPosition (double samplePosition)
{
    playheadPosition = samplePosition;
    playheadVisible = true;
    repaintWhole();
}

void WaveformComponent::clearPlayhead()
{
    // Stopping every card's playback clears every playhead: only one that shows needs a paint.
    if (! playheadVisible)
        return;
    playheadVisible = false;
    repaintWhole();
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
    return waveformAreaAt (getHeight());
}

juce::Rectangle<int> WaveformComponent::waveformAreaAt (int h) const
{
    const int w = getWidth();
    if (insetLayout())
        return { 6, 6, std::max (0, w - 12), std::max (0, h - 12) };
    return { 0, 0, std::max (0, w), std::max (0, std::min (h, 100)) };
}

juce::Rectangle<int> WaveformComponent::getTransitionArea() const
{
    return transitionAreaAt (getHeight());
}

juce::Rectangle<int> WaveformComponent::transitionAreaAt (int h) const
{
    if (insetLayout())
        return {};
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

std::optional<WaveformComponent::HelixStatsInputs> WaveformComponent::helixStatsInputs() const
{
    const int blend = getHelixBlendLength();
    const auto* s = getSample();
    if (s == nullptr || blend <= 8 || helixPending())
        return std::nullopt;
    HelixStatsInputs in;
    in.key = bufferKeyOf (*s, displayedBuffer());
    in.loopStart = s->loopStart;
    in.loopEnd = s->loopEnd;
    in.blend = blend;
    in.percent = s->helixAssistPercent;
    return in;
}

namespace
{
/** How far apart the two blend windows before the loop start and before the loop end are, frame
    by frame over every channel, as the line over a Helix loop says it. */
juce::String measureHelixStats (const LoopPreviewAudio& buffer, int64_t loopStart, int64_t loopEnd, int blend, int percent)
{
    float maxDiff = 0.0f;
    double meanDiff = 0.0;
    const int size = buffer.getNumSamples();
    const int ls = (int) loopStart, le = (int) loopEnd;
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
    return "Helix " + juce::String (juce::jlimit (0, 100, percent)) + "%  maxDiff=" + juce::String (maxDiff, 6)
           + "  meanDiff=" + juce::String (meanDiff, 6);
}

float helixStatsWidth (const juce::String& text)
{
    return std::ceil (WaveformComponent::helixStatsFont().getStringWidthFloat (text)) + 2.0f;
}
} // namespace

juce::String WaveformComponent::getHelixStatsText() const
{
    const auto in = helixStatsInputs();
    if (! in.has_value())
        return {};
    // Read on every paint (the text and its bounds), measured once per change of what it reads.
    auto& kept = helixStats;
    if ((kept.measured && kept.inputs.sameAs (*in)) || takeEarlierHelixStats (*in))
        return kept.text;
    setHelixStatsAside();
    kept.inputs = *in;
    kept.measured = true;
    kept.text = measureHelixStats (displayedBuffer(), in->loopStart, in->loopEnd, in->blend, in->percent);
    kept.width = helixStatsWidth (kept.text);
    return kept.text;
}

juce::Rectangle<float> WaveformComponent::getHelixStatsBounds() const
{
    if (getHelixStatsText().isEmpty())
        return {};
    return helixStatsBoundsFor (helixStats.width);
}

juce::Rectangle<float> WaveformComponent::helixStatsBoundsFor (float w) const
{
    const auto* current = getSample();
    if (current == nullptr)
        return {};
    // The statistics sit on the top line between the loop's markers, right up to the End marker's
    // flag; where the loop is too narrow, left of the Start marker; failing both, along the bottom,
    // which no marker flag reaches. They never cover a marker's flag.
    const auto wa = getWaveformArea().toFloat();
    const float h = 12.0f;
    const float xs = sampleToX ((double) current->loopStart), xe = sampleToX ((double) current->loopEnd);
    const float flag = 9.0f;
    const float right = std::min (xe - flag, wa.getRight() - 6.0f);
    if (right - w >= std::max (xs + flag, wa.getX() + 6.0f))
        return { right - w, wa.getY() + 2.0f, w, h };
    if (xs - flag - w >= wa.getX() + 6.0f)
        return { xs - flag - w, wa.getY() + 2.0f, w, h };
    return { std::max (wa.getX() + 6.0f, wa.getRight() - 6.0f - w), wa.getBottom() - h - 2.0f, std::min (w, wa.getWidth() - 12.0f), h };
}

const WaveformComponent::HelixStats* WaveformComponent::helixStatsToPaint (const HelixStatsInputs& in)
{
    if ((helixStats.measured && helixStats.inputs.sameAs (in)) || takeEarlierHelixStats (in))
    {
        // A measure still on its way for another state would only land and paint again.
        if (pendingHelixStats.has_value() && pictureWorker != nullptr)
            pictureWorker->cancel (&helixStats);
        pendingHelixStats.reset();
        return &helixStats;
    }
    // Reading both blend windows of a long loop takes a millisecond or more: a view with a worker
    // has them read there (a mode switch or a new preview over many cards would otherwise spend
    // the turn on it), unless the user's hand moves the loop, which the line follows at once.
    if (pictureWorker == nullptr || followsHand() || in.key.expired())
    {
        pendingHelixStats.reset();
        getHelixStatsText();
        return &helixStats;
    }
    if (! (pendingHelixStats.has_value() && pendingHelixStats->first.sameAs (in)))
        askForHelixStats (in);
    // Until they land the line drawn before over the same audio stays, as the card's seam word
    // does; a view that drew none draws none yet.
    if (helixStatsDrawn.has_value() && helixStatsDrawn->inputs.key.sameAudioAs (in.key))
        return &*helixStatsDrawn;
    return nullptr;
}

void WaveformComponent::askForHelixStats (const HelixStatsInputs& in)
{
    auto audio = in.key.audio.lock();
    auto rendered = in.key.rendered.lock();
    if (audio == nullptr || (in.key.fromPreview && rendered == nullptr))
        return;
    const auto generation = ++pictureGeneration;
    pendingHelixStats = std::make_pair (in, generation);
    // Its own target, so it neither replaces nor is replaced by this view's pictures. The worker
    // holds the buffers it reads; a result for another request or a view that went is dropped.
    pictureWorker->post (&helixStats, corvanta::showsInWindow (*this),
                         [safe = juce::Component::SafePointer<WaveformComponent> (this), generation, in, audio, rendered] {
                             juce::String text;
                             try
                             {
                                 const auto buffer = in.key.fromPreview ? LoopPreviewAudio::of (*audio, *rendered, in.key.renderedFrom)
                                                                        : LoopPreviewAudio (*audio);
                                 text = measureHelixStats (buffer, in.loopStart, in.loopEnd, in.blend, in.percent);
                             }
                             catch (...)
                             {
                                 text = {}; // the view measures them itself
                             }
                             corvanta::LaterTurn::post ([safe, generation, text] {
                                 if (auto* view = safe.getComponent())
                                     view->landHelixStats (generation, text);
                             });
                         });
}

void WaveformComponent::landHelixStats (uint64_t generation, juce::String text)
{
    if (! pendingHelixStats.has_value() || pendingHelixStats->second != generation)
        return;
    const auto asked = pendingHelixStats->first;
    pendingHelixStats.reset();
    // The view moved on meanwhile, or the worker failed: the paint decides afresh.
    repaintWhole();
    const auto now = helixStatsInputs();
    if (text.isEmpty() || ! now.has_value() || ! now->sameAs (asked))
        return;
    setHelixStatsAside();
    helixStats = { asked, true, text, helixStatsWidth (text) };
}

void WaveformComponent::setHelixStatsAside() const
{
    if (! helixStats.measured || helixStats.inputs.key.expired())
        return;
    auto& earlier = earlierHelixStats;
    earlier.erase (std::remove_if (earlier.begin(), earlier.end(),
                                   [this] (const HelixStats& e) { return e.inputs.key.expired() || e.inputs.sameAs (helixStats.inputs); }),
                   earlier.end());
    // A line is a few words: more of them are kept than of the pictures.
    if (earlier.size() >= 2 * earlierKept)
        earlier.erase (earlier.begin());
    earlier.push_back (helixStats);
    helixStats.measured = false;
}

bool WaveformComponent::takeEarlierHelixStats (const HelixStatsInputs& in) const
{
    const auto it = std::find_if (earlierHelixStats.begin(), earlierHelixStats.end(),
                                  [&in] (const HelixStats& e) { return e.inputs.sameAs (in); });
    if (it == earlierHelixStats.end())
        return false;
    auto taken = std::move (*it);
    earlierHelixStats.erase (it);
    setHelixStatsAside();
    helixStats = std::move (taken);
    return true;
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
    const auto before = paintInputs();
    applyDrag (std::llround (xToSample (e.position.x)));
    if (onLoopPointsDragged)
        onLoopPointsDragged();
    repaintLoopMove (before);
}

void WaveformComponent::repaintLoopMove (const PaintInputs& before)
{
    const auto after = paintInputs();
    if (after.sameAs (before))
        return;
    // The screen shows `before` once what is asked has been painted; otherwise only a whole
    // paint makes it known again.
    const bool screenKnown = ! wholePaintAsked
                             && (changeCoveredAsked.has_value() ? changeCoveredAsked->sameAs (before)
                                                                : paintedWhole.has_value() && paintedWhole->sameAs (before));
    // Only the loop moved (a drag writes nothing else of the record); Helix draws its hint box
    // and blend windows across the loop, and the inset layout shows no markers.
    const auto onlyLoopMoved = [&] {
        auto moved = before;
        moved.loopStart = after.loopStart;
        moved.loopEnd = after.loopEnd;
        moved.crossfade = after.crossfade;
        return moved.sameAs (after);
    };
    if (! screenKnown || ! onlyLoopMoved() || helixPending() || helixBlend() || insetLayout() || ! loopShown())
        return repaintWhole();

    const auto wa = getWaveformArea();
    // Each marker's line and its 14 px badge, and the edges of the loop region and of the
    // crossfade band, as far as their anti-aliased edges reach.
    constexpr float reach = 9.0f;
    const auto places = [this] (const PaintInputs& in) {
        const float xs = sampleToX ((double) in.loopStart), xe = sampleToX ((double) in.loopEnd);
        const float xce = sampleToX ((double) (in.loopEnd - in.crossfade));
        return std::array<float, 5> { xs, xe, sampleToX ((double) (in.loopStart - in.crossfade)), xce, xs + std::max (0.0f, xe - xce) };
    };
    const auto from = places (before), to = places (after);
    for (size_t i = 0; i < from.size(); ++i)
    {
        if (from[i] == to[i])
            continue;
        const int left = (int) std::floor (std::min (from[i], to[i]) - reach);
        const int right = (int) std::ceil (std::max (from[i], to[i]) + reach);
        repaint (juce::Rectangle<int> (left, wa.getY(), right - left, wa.getHeight()).getIntersection (wa));
    }
    // The strip shows the frames at the loop's ends.
    repaint (getTransitionArea().expanded (1).getIntersection (getLocalBounds()));
    changeCoveredAsked = after;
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
        repaintWhole();
        return;
    }
    if (auto* parent = getParentComponent())
        parent->mouseWheelMove (e.getEventRelativeTo (parent), wheel);
}

WaveformComponent::PictureLayout WaveformComponent::pictureLayout (int height) const
{
    PictureLayout layout;
    const auto* s = getSample();
    if (s == nullptr)
        return layout;
    layout.bandArea = waveformAreaAt (height);
    layout.traceArea = transitionAreaAt (height);
    const float z = std::max (zoom, 1.0f);
    const double plainBase = std::max ({ 512.0, 2.0 * s->crossfadeSamples, std::round (s->sampleRate * 0.08) });
    const int plainHs = std::max (32, (int) std::round ((float) plainBase / z));
    const int blend = getHelixBlendLength();
    layout.halfSpan = (helixBlend() && blend > 8) ? std::max (32, (int) std::round (blend / z)) : plainHs;
    layout.loopShown = loopShown();
    layout.loopStart = s->loopStart;
    layout.loopEnd = s->loopEnd;
    return layout;
}

WaveformComponent::PictureInputs WaveformComponent::pictureInputsOf (const PictureLayout& layout, const corvanta::WaveformBufferKey& key,
                                                                     const LoopPreviewAudio& buffer)
{
    PictureInputs in;
    // What the band shows changes with the buffer shown (the audio, or the audio with its loop
    // preview over it) and the width, not with a playhead move, a marker drag or a repaint of the
    // card around it.
    in.key = key;
    in.bandArea = layout.bandArea;
    in.width = std::max (1, in.bandArea.getWidth());
    in.bar = corvanta::waveformBarWidth (buffer.numFrames(), in.width);
    // A 1.25 wide bar reaches an eighth of a pixel past the area on either side.
    in.bandPicture = in.bandArea.expanded (1);

    const auto& ta = layout.traceArea;
    in.traces = ta.getWidth() > 0 && ta.getHeight() > 0;
    if (in.traces)
    {
        const int n = std::max (1, buffer.getNumSamples());
        in.span.strip = ta;
        in.span.halfSpan = layout.halfSpan;
        in.span.leftEnd = layout.loopShown ? layout.loopEnd : n / 2;
        in.span.rightStart = layout.loopShown ? layout.loopStart : n / 2;
        in.tracePicture = ta.expanded (2);
    }
    return in;
}

WaveformComponent::PictureInputs WaveformComponent::pictureInputs (const LoopPreviewAudio& buffer) const
{
    const auto* s = getSample();
    if (s == nullptr)
        return {};
    return pictureInputsOf (pictureLayout(), bufferKeyOf (*s, buffer), buffer);
}

bool WaveformComponent::bandColumnsFit (const PictureInputs& in) const noexcept
{
    return band.columns != nullptr && band.key.sameAs (in.key) && band.width == in.width;
}

bool WaveformComponent::bandPictureFits (const PictureInputs& in) const noexcept
{
    return bandColumnsFit (in) && bandPicture.image.isValid() && bandPicture.version == band.version
           && bandPicture.area == in.bandPicture && bandPicture.bar == in.bar;
}

bool WaveformComponent::tracePictureFits (const PictureInputs& in) const noexcept
{
    return ! in.traces
           || (tracePicture.image.isValid() && tracePicture.key.sameAs (in.key) && tracePicture.span == in.span
               && tracePicture.area == in.tracePicture);
}

bool WaveformComponent::picturesOnTheirWay (const PictureInputs& in)
{
    if (pictureWorker == nullptr || in.key.expired())
        return false;
    if (pendingPictures.has_value())
    {
        const auto& asked = pendingPictures->inputs;
        if (asked.key.sameAs (in.key) && asked.width == in.width && asked.bandPicture == in.bandPicture && asked.bar == in.bar
            && asked.traces == in.traces && asked.span == in.span && asked.tracePicture == in.tracePicture)
            return true;
    }
    if (bandPictureFits (in) && tracePictureFits (in))
        return false;
    // What the view showed a moment ago (an undo, a redo, a mode switched back) shows at once, and
    // pictures still asked for what it showed meanwhile would only land and paint again.
    if (! bandPictureFits (in))
        takeEarlierBand (in);
    if (! tracePictureFits (in) && ! takeEarlierTraces (in))
        takeOtherModeTraces (in);
    if (bandPictureFits (in) && tracePictureFits (in))
    {
        if (pendingPictures.has_value())
        {
            if (pictureWorker != nullptr)
                pictureWorker->cancel (this);
            pendingPictures.reset();
        }
        return false;
    }
    // A first sight of the sample, a new preview over the audio already shown at this width, or
    // new traces over the band it shows (a loop found, a mode switched) wait; a marker drag, a
    // nudge, a zoom, a resize or a scroll back draws at once, as the user expects the view to
    // follow the hand.
    if (band.columns == nullptr)
    {
        takeHandedDownPictures (in);
        if (bandPictureFits (in) && tracePictureFits (in))
            return false;
    }
    const bool fresh = band.columns == nullptr;
    const bool newPreview = ! fresh && band.key.sameAudioAs (in.key) && ! band.key.sameAs (in.key) && band.width == in.width
                            && bandPicture.image.isValid() && bandPicture.area == in.bandPicture;
    const bool newTraces = ! fresh && ! followsHand() && in.traces && bandPictureFits (in) && tracePicture.image.isValid()
                           && tracePicture.area == in.tracePicture;
    if (! fresh && ! newPreview && ! newTraces)
        return false;
    askForPictures (in, fresh, ! fresh && bandPictureFits (in));
    return true;
}

void WaveformComponent::askForPictures (const PictureInputs& in, bool fresh, bool tracesOnly)
{
    auto audio = in.key.audio.lock();
    auto rendered = in.key.rendered.lock();
    if (audio == nullptr || (in.key.fromPreview && rendered == nullptr))
        return;
    const auto generation = ++pictureGeneration;
    pendingPictures = PendingPictures { in, generation, fresh, tracesOnly };
    // The worker holds the buffers it reads; the view hears back through a safe pointer, and a
    // result for another request (or for a view that went) is dropped.
    pictureWorker->post (this, corvanta::showsInWindow (*this),
                         [safe = juce::Component::SafePointer<WaveformComponent> (this), generation, in, tracesOnly, audio, rendered] {
                             const auto buffer = in.key.fromPreview ? LoopPreviewAudio::of (*audio, *rendered, in.key.renderedFrom)
                                                                    : LoopPreviewAudio (*audio);
                             auto made = makePictures (in, buffer, tracesOnly);
                             corvanta::LaterTurn::post ([safe, generation, made] {
                                 if (auto* view = safe.getComponent())
                                     view->landPictures (generation, made);
                             });
                         });
}

std::shared_ptr<WaveformComponent::MadePictures> WaveformComponent::makePictures (const PictureInputs& in, const LoopPreviewAudio& buffer,
                                                                                  bool tracesOnly)
{
    try
    {
        auto made = std::make_shared<MadePictures>();
        if (! tracesOnly)
        {
            made->columns = corvanta::waveformColumns (in.key, buffer, in.width);
            made->bandInked = corvanta::drawWaveformBandPicture (made->band, *made->columns, in.bandArea, in.bar, in.bandPicture);
        }
        if (in.traces)
            made->tracesInked = corvanta::drawWaveformTracePicture (made->traces, buffer, in.span, in.tracePicture);
        return made;
    }
    catch (...)
    {
        return nullptr; // the view draws them itself
    }
}

void WaveformComponent::landPictures (uint64_t generation, std::shared_ptr<MadePictures> made)
{
    if (! pendingPictures.has_value() || pendingPictures->generation != generation)
        return;
    const auto asked = pendingPictures->inputs;
    pendingPictures.reset();
    repaintWhole();
    // The view moved on meanwhile (another loop, another width): the paint decides afresh.
    if (made != nullptr)
        keepMadePictures (asked, *made);
}

bool WaveformComponent::keepMadePictures (const PictureInputs& asked, const MadePictures& made)
{
    const auto now = pictureInputs (displayedBuffer());
    if (! now.key.sameAs (asked.key) || now.width != asked.width)
        return false;
    if (made.columns != nullptr)
    {
        if (! (band.key.sameAs (asked.key) && band.width == asked.width && bandPicture.area == asked.bandPicture))
            setBandAside();
        band.key = asked.key;
        band.width = asked.width;
        band.columns = made.columns;
        ++band.version;
        if (now.bandPicture == asked.bandPicture && now.bar == asked.bar && made.band.isValid())
            bandPicture = { made.band, asked.bandPicture, asked.bar, band.version, made.bandInked };
    }
    if (now.traces && asked.traces && now.span == asked.span && now.tracePicture == asked.tracePicture && made.traces.isValid())
    {
        setTracesAside (asked.key, asked.span, asked.tracePicture);
        tracePicture = { made.traces, asked.tracePicture, asked.key, asked.span, made.tracesInked };
    }
    return true;
}

struct WaveformComponent::PreviewPictures
{
    PictureLayout layout;
    /** Held by the render job while it runs; the order itself rides on to the card's landing
        turn, which may come after the list has been replaced, so it must not keep the audio. */
    std::weak_ptr<const juce::AudioBuffer<float>> audio;
    /** Filled on the worker. */
    PictureInputs inputs;
    std::shared_ptr<MadePictures> made;
};

std::shared_ptr<WaveformComponent::PreviewPictures> WaveformComponent::orderPreviewPictures() const
{
    const auto* s = getSample();
    if (pictureWorker == nullptr || s == nullptr || s->oneShot || getWidth() <= 0 || getHeight() <= 0)
        return nullptr;
    auto order = std::make_shared<PreviewPictures>();
    order->layout = pictureLayout();
    order->audio = s->audio.share();
    return order;
}

void WaveformComponent::makePreviewPictures (PreviewPictures& order, const corvanta::LoopPreviewStretch& rendered)
{
    const auto frames = rendered.frames.share();
    const auto audio = order.audio.lock();
    if (audio == nullptr || frames == nullptr)
        return;
    // The buffer the view will show once the sample holds this render (displayedBuffer).
    const auto buffer = LoopPreviewAudio::of (*audio, *frames, rendered.from);
    if (! buffer.hasStretch() || ! drawable (buffer))
        return;
    order.inputs = pictureInputsOf (order.layout, bufferKeyOf (audio, frames, rendered.from, buffer), buffer);
    order.made = makePictures (order.inputs, buffer, false);
}

void WaveformComponent::takePreviewPictures (const PreviewPictures& made)
{
    if (made.made == nullptr || ! keepMadePictures (made.inputs, *made.made))
        return;
    repaintWhole();
    // Pictures still asked of the worker for what the view showed before would only land and
    // paint again.
    const auto now = pictureInputs (displayedBuffer());
    if (pendingPictures.has_value() && bandPictureFits (now) && tracePictureFits (now))
    {
        // One still being drawn lands as stale.
        if (pictureWorker != nullptr)
            pictureWorker->cancel (this);
        pendingPictures.reset();
    }
}

void WaveformComponent::cancelPendingPictures()
{
    dropTracesAhead();
    dropOtherModeTraces();
    // A job already running lands as stale.
    if (pendingHelixStats.has_value())
    {
        if (pictureWorker != nullptr)
            pictureWorker->cancel (&helixStats);
        pendingHelixStats.reset();
    }
    if (! pendingPictures.has_value())
        return;
    if (pictureWorker != nullptr)
        pictureWorker->cancel (this);
    pendingPictures.reset();
}

void WaveformComponent::handDownPictures()
{
    auto& kept = handedDown();
    kept.erase (std::remove_if (kept.begin(), kept.end(), [] (const HandedDownPictures& p) { return p.key.expired(); }), kept.end());
    if (band.columns == nullptr || ! bandPicture.image.isValid() || bandPicture.version != band.version || band.key.expired())
        return;
    HandedDownPictures p;
    p.key = band.key;
    p.width = band.width;
    p.columns = band.columns;
    p.band = bandPicture.image;
    p.bandArea = bandPicture.area;
    p.bandInked = bandPicture.inked;
    p.bar = bandPicture.bar;
    if (tracePicture.image.isValid() && tracePicture.key.sameAs (band.key))
    {
        p.traces = tracePicture.image;
        p.traceArea = tracePicture.area;
        p.tracesInked = tracePicture.inked;
        p.span = tracePicture.span;
    }
    kept.erase (std::remove_if (kept.begin(), kept.end(),
                                [&p] (const HandedDownPictures& o) { return o.key.sameAs (p.key) && o.width == p.width && o.bandArea == p.bandArea; }),
                kept.end());
    if (kept.size() >= maxHandedDown)
        kept.erase (kept.begin());
    kept.push_back (std::move (p));
    bandPicture = {};
    tracePicture = {};
}

void WaveformComponent::forgetHandedDownPictures()
{
    handedDown().clear();
}

void WaveformComponent::takeHandedDownPictures (const PictureInputs& in)
{
    auto& kept = handedDown();
    kept.erase (std::remove_if (kept.begin(), kept.end(), [] (const HandedDownPictures& p) { return p.key.expired(); }), kept.end());
    for (auto it = kept.begin(); it != kept.end(); ++it)
    {
        if (! (it->key.sameAs (in.key) && it->width == in.width && it->bandArea == in.bandPicture && it->bar == in.bar))
            continue;
        band.key = it->key;
        band.width = it->width;
        band.columns = it->columns;
        ++band.version;
        bandPicture = { it->band, it->bandArea, it->bar, band.version, it->bandInked };
        if (in.traces && it->traces.isValid() && it->traceArea == in.tracePicture && it->span == in.span)
            tracePicture = { it->traces, it->traceArea, it->key, it->span, it->tracesInked };
        kept.erase (it);
        return;
    }
}

void WaveformComponent::resized()
{
    // A view that changes size is painted whole.
    repaintWhole();
    // A view gets its size when its card is laid out, before its first paint: the pictures are
    // asked for now, so they may have landed by the time the window paints.
    if (! wantsPicturesSoon || wantsPicturesSoon())
    {
        preparePictures();
        askForTracesAhead();
    }
}

void WaveformComponent::askForTracesAhead()
{
    if (pictureWorker == nullptr || getSample() == nullptr || getWidth() <= 0 || getHeight() <= 0 || pendingPictures.has_value())
        return;
    const auto buffer = displayedBuffer();
    if (! drawable (buffer))
        return;
    const auto in = pictureInputs (buffer);
    // Only traces the view showed at another size: those its next paint would draw itself, unless
    // it showed them at this size a moment ago.
    if (! in.traces || ! tracePicture.image.isValid() || tracePicture.area == in.tracePicture || tracePictureFits (in))
        return;
    if (takeEarlierTraces (in) || takeOtherModeTraces (in))
    {
        dropTracesAhead();
        return;
    }
    if (tracesAhead != nullptr && tracesAhead->inputs.key.sameAs (in.key) && tracesAhead->inputs.span == in.span
        && tracesAhead->inputs.tracePicture == in.tracePicture)
        return;
    auto audio = in.key.audio.lock();
    auto rendered = in.key.rendered.lock();
    if (audio == nullptr || (in.key.fromPreview && rendered == nullptr))
        return;
    dropTracesAhead();
    tracesAhead = drawTracesOnWorker (&tracesAhead, corvanta::showsInWindow (*this), in, std::move (audio), std::move (rendered));
}

std::shared_ptr<WaveformComponent::TracesAhead> WaveformComponent::drawTracesOnWorker (const void* target, bool onScreen, const PictureInputs& in,
                                                                                       std::shared_ptr<const juce::AudioBuffer<float>> audio,
                                                                                       std::shared_ptr<const juce::AudioBuffer<float>> rendered)
{
    auto ahead = std::make_shared<TracesAhead>();
    ahead->inputs = in;
    // The job holds what it reads and writes; only a paint looks at the result, so nothing is
    // posted back.
    pictureWorker->post (target, onScreen, [ahead, audio = std::move (audio), rendered = std::move (rendered)] {
        const auto& asked = ahead->inputs;
        const auto frames = asked.key.fromPreview ? LoopPreviewAudio::of (*audio, *rendered, asked.key.renderedFrom) : LoopPreviewAudio (*audio);
        try
        {
            ahead->inked = corvanta::drawWaveformTracePicture (ahead->image, frames, asked.span, asked.tracePicture);
            ahead->made.store (true, std::memory_order_release);
        }
        catch (...)
        {
            // The paint at that size draws them itself.
        }
    });
    return ahead;
}

bool WaveformComponent::takeTracesAhead (const PictureInputs& in)
{
    if (tracesAhead == nullptr)
        return false;
    const auto ahead = tracesAhead;
    dropTracesAhead();
    if (! ahead->made.load (std::memory_order_acquire) || ! ahead->inputs.key.sameAs (in.key) || ! (ahead->inputs.span == in.span)
        || ahead->inputs.tracePicture != in.tracePicture)
        return false;
    setTracesAside (in.key, in.span, in.tracePicture);
    tracePicture = { ahead->image, in.tracePicture, in.key, in.span, ahead->inked };
    return true;
}

void WaveformComponent::dropTracesAhead()
{
    if (tracesAhead == nullptr)
        return;
    // Still queued, it is not drawn; being drawn, it ends in the job's own hands.
    if (pictureWorker != nullptr && ! tracesAhead->made.load (std::memory_order_acquire))
        pictureWorker->cancel (&tracesAhead);
    tracesAhead.reset();
}

void WaveformComponent::askForOtherModeTraces (const PictureInputs& shown)
{
    // While the hand moves the loop each step would only replace the last; the traces it ends on
    // are drawn ahead after the next paint.
    if (pictureWorker == nullptr || otherModeHeight <= 0 || otherModeHeight == getHeight() || ! shown.traces || followsHand()
        || pendingPictures.has_value() || shown.key.expired())
        return;
    const auto buffer = displayedBuffer();
    if (! drawable (buffer))
        return;
    const auto in = pictureInputsOf (pictureLayout (otherModeHeight), shown.key, buffer);
    if (! in.traces)
        return;
    const auto sameTraces = [&in] (const PictureInputs& other) {
        return other.key.sameAs (in.key) && other.span == in.span && other.tracePicture == in.tracePicture;
    };
    if (otherModeTraces != nullptr && sameTraces (otherModeTraces->inputs))
        return;
    // Kept from the last time the view had that height (a switch and back).
    if (std::any_of (earlierTraces.begin(), earlierTraces.end(), [&in] (const TracePicture& t) {
            return t.key.sameAs (in.key) && t.span == in.span && t.area == in.tracePicture && t.image.isValid();
        }))
        return;
    auto audio = in.key.audio.lock();
    auto rendered = in.key.rendered.lock();
    if (audio == nullptr || (in.key.fromPreview && rendered == nullptr))
        return;
    dropOtherModeTraces();
    // Behind everything the window waits for.
    otherModeTraces = drawTracesOnWorker (&otherModeTraces, false, in, std::move (audio), std::move (rendered));
}

bool WaveformComponent::takeOtherModeTraces (const PictureInputs& in)
{
    if (otherModeTraces == nullptr || ! in.traces || ! otherModeTraces->made.load (std::memory_order_acquire))
        return false;
    const auto& made = *otherModeTraces;
    if (! made.inputs.key.sameAs (in.key) || made.inputs.span != in.span || made.inputs.tracePicture != in.tracePicture)
        return false;
    setTracesAside (in.key, in.span, in.tracePicture);
    tracePicture = { made.image, in.tracePicture, in.key, in.span, made.inked };
    otherModeTraces.reset();
    return true;
}

void WaveformComponent::dropOtherModeTraces()
{
    if (otherModeTraces == nullptr)
        return;
    if (pictureWorker != nullptr && ! otherModeTraces->made.load (std::memory_order_acquire))
        pictureWorker->cancel (&otherModeTraces);
    otherModeTraces.reset();
}

void WaveformComponent::preparePictures()
{
    if (pictureWorker == nullptr || getSample() == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto buffer = displayedBuffer();
    if (drawable (buffer))
        picturesOnTheirWay (pictureInputs (buffer));
}

void WaveformComponent::releaseKeptPictures()
{
    cancelPendingPictures();
    bandPicture = {};
    tracePicture = {};
    earlierBands.clear();
    earlierTraces.clear();
}

void WaveformComponent::dropExpiredEarlierPictures()
{
    earlierBands.erase (std::remove_if (earlierBands.begin(), earlierBands.end(), [] (const EarlierBand& b) { return b.key.expired(); }),
                        earlierBands.end());
    earlierTraces.erase (std::remove_if (earlierTraces.begin(), earlierTraces.end(), [] (const TracePicture& t) { return t.key.expired(); }),
                         earlierTraces.end());
}

void WaveformComponent::setBandAside()
{
    if (band.columns == nullptr || ! bandPicture.image.isValid() || bandPicture.version != band.version || band.key.expired())
        return;
    dropExpiredEarlierPictures();
    const auto same = [this] (const EarlierBand& b) {
        return b.key.sameAs (band.key) && b.width == band.width && b.picture.area == bandPicture.area && b.picture.bar == bandPicture.bar;
    };
    earlierBands.erase (std::remove_if (earlierBands.begin(), earlierBands.end(), same), earlierBands.end());
    // The oldest one's image, no longer shown anywhere, is the canvas of the next picture.
    juce::Image canvas;
    if (earlierBands.size() >= earlierKept)
    {
        canvas = std::move (earlierBands.front().picture.image);
        earlierBands.erase (earlierBands.begin());
    }
    earlierBands.push_back ({ band.key, band.width, band.columns, std::move (bandPicture) });
    bandPicture = {};
    bandPicture.image = std::move (canvas);
}

void WaveformComponent::setTracesAside (const corvanta::WaveformBufferKey& nextKey, const corvanta::WaveformTraceSpan& next,
                                        juce::Rectangle<int> nextArea)
{
    // Traces of the loop and size that come next over the same audio, but another render of it,
    // showed the new loop over the old loop's render until the new render came: nothing comes
    // back to that.
    if (! tracePicture.image.isValid() || tracePicture.followedHand || tracePicture.key.expired()
        || (tracePicture.span == next && tracePicture.area == nextArea && tracePicture.key.sameAudioAs (nextKey)))
        return;
    dropExpiredEarlierPictures();
    const auto same = [this] (const TracePicture& t) {
        return t.key.sameAs (tracePicture.key) && t.span == tracePicture.span && t.area == tracePicture.area;
    };
    earlierTraces.erase (std::remove_if (earlierTraces.begin(), earlierTraces.end(), same), earlierTraces.end());
    juce::Image canvas;
    if (earlierTraces.size() >= earlierKept)
    {
        canvas = std::move (earlierTraces.front().image);
        earlierTraces.erase (earlierTraces.begin());
    }
    earlierTraces.push_back (std::move (tracePicture));
    tracePicture = {};
    tracePicture.image = std::move (canvas);
}

bool WaveformComponent::takeEarlierBand (const PictureInputs& in)
{
    const auto it = std::find_if (earlierBands.begin(), earlierBands.end(), [&in] (const EarlierBand& b) {
        return b.key.sameAs (in.key) && b.width == in.width && b.picture.area == in.bandPicture && b.picture.bar == in.bar
               && b.picture.image.isValid();
    });
    if (it == earlierBands.end())
        return false;
    auto taken = std::move (*it);
    earlierBands.erase (it);
    setBandAside();
    band.key = taken.key;
    band.width = taken.width;
    band.columns = std::move (taken.columns);
    ++band.version;
    bandPicture = std::move (taken.picture);
    bandPicture.version = band.version;
    return true;
}

bool WaveformComponent::takeEarlierTraces (const PictureInputs& in)
{
    if (! in.traces)
        return false;
    const auto it = std::find_if (earlierTraces.begin(), earlierTraces.end(), [&in] (const TracePicture& t) {
        return t.key.sameAs (in.key) && t.span == in.span && t.area == in.tracePicture && t.image.isValid();
    });
    if (it == earlierTraces.end())
        return false;
    auto taken = std::move (*it);
    earlierTraces.erase (it);
    setTracesAside (taken.key, taken.span, taken.area);
    tracePicture = std::move (taken);
    return true;
}

void WaveformComponent::paintBand (juce::Graphics& g, const LoopPreviewAudio& buffer, const PictureInputs& in, bool waiting)
{
    if (waiting)
    {
        // The pictures are on their way: a view new to its sample shows no band yet, one whose
        // preview changed keeps the band it showed.
        if (! pendingPictures->fresh && bandPicture.image.isValid() && bandPicture.area == in.bandPicture)
            corvanta::drawInkedPicture (g, bandPicture.image, bandPicture.inked, bandPicture.area.getX(), bandPicture.area.getY());
        return;
    }
    if (! bandPictureFits (in) && ! takeEarlierBand (in))
        setBandAside();
    if (! bandColumnsFit (in))
    {
        band.key = in.key;
        band.width = in.width;
        band.columns = corvanta::waveformColumns (in.key, buffer, in.width);
        ++band.version;
    }
    // Scaled (a high-resolution display), the picture would be resampled: the bars are drawn.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        corvanta::fillWaveformBand (g, *band.columns, in.bandArea, in.bar, (float) in.bandArea.getX(), (float) in.bandArea.getY());
        return;
    }
    if (! bandPictureFits (in))
    {
        bandPicture.inked = corvanta::drawWaveformBandPicture (bandPicture.image, *band.columns, in.bandArea, in.bar, in.bandPicture);
        bandPicture.area = in.bandPicture;
        bandPicture.bar = in.bar;
        bandPicture.version = band.version;
    }
    corvanta::drawInkedPicture (g, bandPicture.image, bandPicture.inked, in.bandPicture.getX(), in.bandPicture.getY());
}

void WaveformComponent::paintTraces (juce::Graphics& g, const LoopPreviewAudio& buffer, const PictureInputs& in, bool waiting)
{
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        corvanta::strokeWaveformTraces (g, buffer, in.span, 0, 0);
        return;
    }
    // On their way: nothing yet for a view new to its sample, else the traces it showed, unless
    // the user's hand moved them (a drag or a nudge during a new preview): those follow at once.
    const bool lastTracesShown = tracePicture.image.isValid() && tracePicture.area == in.tracePicture
                                 && (tracePicture.span == in.span || ! followsHand());
    if (waiting && (pendingPictures->fresh || lastTracesShown))
    {
        if (! pendingPictures->fresh)
            corvanta::drawInkedPicture (g, tracePicture.image, tracePicture.inked, tracePicture.area.getX(), tracePicture.area.getY());
        return;
    }
    // The traces follow the buffer, the loop points and the zoom: kept as a picture while those
    // stay, drawn afresh when scaled.
    if (! tracePictureFits (in) && ! takeEarlierTraces (in) && ! takeTracesAhead (in) && ! takeOtherModeTraces (in))
    {
        setTracesAside (in.key, in.span, in.tracePicture);
        tracePicture.inked = corvanta::drawWaveformTracePicture (tracePicture.image, buffer, in.span, in.tracePicture);
        tracePicture.area = in.tracePicture;
        tracePicture.key = in.key;
        tracePicture.span = in.span;
        tracePicture.followedHand = followsHand();
        ++tracesDrawnInPaint;
    }
    corvanta::drawInkedPicture (g, tracePicture.image, tracePicture.inked, in.tracePicture.getX(), in.tracePicture.getY());
    askForOtherModeTraces (in);
}

namespace
{
constexpr float backgroundCorner = 6.0f;
} // namespace

juce::RectangleList<int> WaveformComponent::backgroundCover() const
{
    return corvanta::roundedRectangleCover (getLocalBounds(), backgroundCorner);
}

void WaveformComponent::paint (juce::Graphics& g)
{
    // Taken first: a repaint asked for during this paint is the next one's.
    const bool whole = std::exchange (wholePaintAsked, false);
    const auto covered = std::exchange (changeCoveredAsked, std::nullopt);
    paintView (g);
    // What is on screen is known only after a whole paint with nothing still to land, or a paint
    // of the parts a change moved; a paint of a part from other inputs leaves the rest as it was,
    // so nothing is known then.
    const auto drawn = paintInputs();
    if (isPicturePending())
        paintedWhole.reset();
    else if (whole || (covered.has_value() && covered->sameAs (drawn)))
        paintedWhole = drawn;
    else if (paintedWhole.has_value() && ! paintedWhole->sameAs (drawn))
        paintedWhole.reset();
}

void WaveformComponent::paintView (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0xfffafafa));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), backgroundCorner);
    g.setColour (juce::Colour (0xffe8e8eb));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), backgroundCorner, 1.0f);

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
    bool statsDrawn = false;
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

        const auto in = helixStatsInputs();
        if (const auto* stats = in.has_value() ? helixStatsToPaint (*in) : nullptr; stats != nullptr && stats->text.isNotEmpty())
        {
            g.setColour (juce::Colour (0xff111827));
            g.setFont (helixStatsFont());
            g.drawText (stats->text, helixStatsBoundsFor (stats->width), juce::Justification::centredRight, false);
            if (! helixStatsDrawn.has_value() || stats != &*helixStatsDrawn)
                helixStatsDrawn = *stats;
            statsDrawn = true;
        }
    }
    if (! statsDrawn)
        helixStatsDrawn.reset();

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
    const auto pictures = pictureInputs (buffer);
    const bool waiting = drawable (buffer) && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f && picturesOnTheirWay (pictures);
    if (drawable (buffer))
        paintBand (g, buffer, pictures, waiting);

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
            paintTraces (g, buffer, pictures, waiting);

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

    // The change the user's hand made is shown: later changes wait for the worker again.
    nextEditAtOnce = false;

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
