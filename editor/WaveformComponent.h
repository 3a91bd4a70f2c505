#pragma once

// The waveform of one sample with its loop markers, crossfade, preview trims, playhead and Helix
// overlays, and under it a close-up of the loop seam (the transition strip). The view never owns
// the sample: its owner hands it a pointer and keeps the record alive while it is shown. Marker
// drags write loopStart, loopEnd or crossfadeSamples straight into the record.

#include "editor/WaveformPictures.h"
#include "model/SampleModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta
{
class LoopPreviewRenderer;
struct LoopPreviewStretch;
} // namespace corvanta

class WaveformComponent : public juce::Component
{
public:
    /** Called after every drag step. */
    std::function<void()> onLoopPointsDragged;
    /** Called once when a marker drag ends. */
    std::function<void()> onLoopDragEnded;
    /** Called in the first drag step of a marker drag, before the loop is written, so an owner can
        keep the loop from before the drag for undo. */
    std::function<void()> onLoopDragStarted;

    WaveformComponent();
    ~WaveformComponent() override;

    void setSample (SampleModel* s);
    /** Shows whatever record `source` returns at each use (null for none), for owners whose
        record may move: the view then never holds a pointer of its own that could dangle. */
    void setSampleSource (std::function<SampleModel*()> source);
    SampleModel* getSample() const;
    void setZoom (float z);
    float getZoom() const noexcept { return zoom; }
    /** Repaints when anything the paint reads (the sample's audio and the preview over it, its
        loop, crossfade, trims and Helix state, the zoom, the size, the playhead) differs from what
        the view last painted whole. An owner refreshing many views at once (an undo, a rebind)
        calls it: a view whose sample came back as it was is not painted again. */
    void refresh();
    void setPlayheadPosition (double samplePosition);
    void clearPlayhead();
    bool isPlayheadVisible() const noexcept { return playheadVisible; }
    int getDragTarget() const noexcept { return dragTarget; }
    /** The next change of the loop is the user's own hand (a nudge): the view draws it at once,
        as it follows a marker drag or a zoom, instead of showing its last traces until the
        worker's land. */
    void showNextEditAtOnce() noexcept { nextEditAtOnce = true; }

    juce::Rectangle<int> getWaveformArea() const;
    juce::Rectangle<int> getTransitionArea() const;
    float sampleToX (double position) const;
    double xToSample (float x) const;

    /** Frames of the Helix blend windows shown for the current loop (0 when none are shown). */
    int getHelixBlendLength() const;
    /** The Helix statistics line drawn over a Helix loop's blend windows, and where it goes (empty
        when none is drawn). */
    juce::String getHelixStatsText() const;
    juce::Rectangle<float> getHelixStatsBounds() const;
    static juce::Font helixStatsFont();
    /** Text of the strip label ("Transition view  ·  Zoom 1x"). */
    juce::String getTransitionLabel() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    /** What the view's background paints over with opaque colour, whatever lies under it. */
    juce::RectangleList<int> backgroundCover() const;
    /** Lets the band's and the strip's kept pictures go (a card far from the view); the next
        paint draws them again. */
    void releaseKeptPictures();

    void resized() override;

    /** Public: a start or end drag slides the whole loop (the card copies its Move Both toggle). */
    bool moveBoth = false;

    /** Where the band and the traces of a first paint are drawn (null: on the message thread, in
        the paint). It must outlive the view. With a worker, a view that has shown nothing of its
        sample yet, or whose sample's loop preview changed, has its pictures made there: until they
        land the view paints its frame, markers and strip without band and traces (a view new to
        its sample) or the pictures it showed before (a new preview over the same audio), never a
        band of other frames; a loop edit, a resize or a scroll still draws at once. */
    corvanta::LoopPreviewRenderer* pictureWorker = nullptr;
    /** Asked when the view gets its size whether to have its pictures made already (the card
        answers whether it is near the view); unset means yes. */
    std::function<bool()> wantsPicturesSoon;
    /** The height the view takes in the editor's other mode (Easy or Expert), 0 when it keeps its
        height there; the card sets it. Once a view with a worker has painted its traces, the
        worker draws them at that height too, so a switch of mode finds them made. */
    int otherModeHeight = 0;
    /** Trace pictures the paint drew itself, on the message thread (tests count them). */
    int tracesDrawnInPaint = 0;
    /** Asks the worker for the pictures of a view that has shown nothing of its sample yet, or
        of a new loop preview, ahead of the paint (the card calls it when it comes near the view
        and when a preview is stored). */
    void preparePictures();
    /** The band's picture is kept (the view drew it or had it made, and was not sent far away). */
    bool holdsPictures() const noexcept { return bandPicture.image.isValid(); }
    /** Pictures (or the Helix statistics line) asked of the worker have not landed yet. */
    bool isPicturePending() const noexcept { return pendingPictures.has_value() || pendingHelixStats.has_value(); }
    /** Drops the pictures on their way (the card goes away or far from the view). */
    void cancelPendingPictures();
    /** Leaves the view's pictures to the next view that shows the same buffer at the same size (a
        card rebuilt over the same sample), which then draws nothing anew. Message thread only;
        the views going away call it, and only the last few pictures are kept. */
    void handDownPictures();
    /** Lets every handed-down picture go (benchmarks measure a first paint). */
    static void forgetHandedDownPictures();

    /** The pictures of a loop preview made by the worker that renders it, in the same job, so the
        view shows the new preview in the paint that shows its render instead of a paint later. */
    struct PreviewPictures;
    /** Message thread, as a render of the view's sample's preview is asked for: what the worker
        needs to draw the band and the traces of that render at the view's size (null when the
        view makes no pictures on a worker or shows the audio alone). */
    std::shared_ptr<PreviewPictures> orderPreviewPictures() const;
    /** On the worker, with the finished render of the sample the order was taken from. */
    static void makePreviewPictures (PreviewPictures& order, const corvanta::LoopPreviewStretch& rendered);
    /** Message thread, once the sample holds that render: keeps the pictures when they are what
        the view shows now (the loop, the zoom or the size may have moved on meanwhile). */
    void takePreviewPictures (const PreviewPictures& made);

private:
    /** What the paint reads, as values. Two equal ones paint the same pixels. */
    struct PaintInputs
    {
        bool hasSample = false;
        corvanta::WaveformBufferKey buffer;
        int64_t length = 0, loopStart = 0, loopEnd = 0;
        int crossfade = 0, trimStart = 0, trimEnd = 0, helixPercent = 0;
        double sampleRate = 0.0;
        bool hasLoop = false, oneShot = false, helixPending = false, helixMode = false;
        int width = 0, height = 0;
        float zoom = 1.0f;
        bool playhead = false;
        double playheadAt = 0.0;
        bool sameAs (const PaintInputs& other) const noexcept;
    };
    PaintInputs paintInputs() const;
    /** The inputs of the last paint that drew the whole view with nothing left to land; none when
        a later paint drew part of it from other inputs, or drew pictures still on their way. */
    std::optional<PaintInputs> paintedWhole;
    /** The view asked for a paint of all of itself since its last paint. */
    bool wholePaintAsked = false;
    /** The parts asked for since the last paint cover everything that differs between what is on
        screen and these inputs: once painted, the screen shows them as a whole paint would. */
    std::optional<PaintInputs> changeCoveredAsked;
    /** Every repaint the view asks of itself covers all of it: the paint it brings is a whole one. */
    void repaintWhole();
    /** A marker drag step moved the loop from `before` to what the sample holds now: the band
        around each marker's old and new place and the transition strip are painted again; the
        whole view where the loop's drawing spans it (Helix) or nothing of the screen is known. */
    void repaintLoopMove (const PaintInputs& before);
    void paintView (juce::Graphics&);

    bool loopShown() const noexcept;
    bool insetLayout() const noexcept;
    bool helixPending() const noexcept;
    bool helixBlend() const noexcept;
    LoopPreviewAudio displayedBuffer() const noexcept;
    void applyDrag (int64_t a);
    /** Everything the band and the traces are drawn from, as the paint sees it now. */
    struct PictureInputs
    {
        corvanta::WaveformBufferKey key;
        int width = 0;
        juce::Rectangle<int> bandArea, bandPicture;
        float bar = 0.0f;
        bool traces = false;
        corvanta::WaveformTraceSpan span;
        juce::Rectangle<int> tracePicture;
    };
    PictureInputs pictureInputs (const LoopPreviewAudio& buffer) const;
    /** What of the inputs the view decides, whatever buffer it shows: its areas and the loop's
        span in the strip. Message thread. */
    struct PictureLayout
    {
        juce::Rectangle<int> bandArea, traceArea;
        int halfSpan = 0;
        bool loopShown = false;
        int64_t loopStart = 0, loopEnd = 0;
    };
    PictureLayout pictureLayout() const { return pictureLayout (getHeight()); }
    /** The layout the view would have at `height` and its width now. */
    PictureLayout pictureLayout (int height) const;
    juce::Rectangle<int> waveformAreaAt (int height) const;
    juce::Rectangle<int> transitionAreaAt (int height) const;
    /** The inputs of `buffer` (named by `key`) laid out as `layout` says; any thread. */
    static PictureInputs pictureInputsOf (const PictureLayout& layout, const corvanta::WaveformBufferKey& key, const LoopPreviewAudio& buffer);

    /** The band's columns as last taken and what they were taken for. */
    struct BandColumns
    {
        corvanta::WaveformBufferKey key;
        int width = 0;
        std::shared_ptr<const corvanta::WaveformColumns> columns;
        /** Counts the changes, so a picture drawn from the columns knows when it is stale. */
        uint64_t version = 0;
    };
    BandColumns band;
    bool bandColumnsFit (const PictureInputs&) const noexcept;

    /** The band's bars as a picture, drawn from the columns once and kept while the columns, the
        area and the bar width stay: a repaint for a marker, a playhead or the card around it
        blends the picture instead of filling a thousand bars. */
    struct BandPicture
    {
        juce::Image image;
        juce::Rectangle<int> area;
        float bar = 0.0f;
        uint64_t version = 0;
        /** The part of the picture that holds ink: the rest is not blended. */
        juce::Rectangle<int> inked;
    };
    BandPicture bandPicture;
    bool bandPictureFits (const PictureInputs&) const noexcept;
    /** The transition strip's two traces, kept the same way: per buffer, loop ends and span. */
    struct TracePicture
    {
        juce::Image image;
        juce::Rectangle<int> area;
        corvanta::WaveformBufferKey key;
        corvanta::WaveformTraceSpan span;
        juce::Rectangle<int> inked;
        /** Drawn while the user's hand moved the loop: a step of a drag, not worth keeping. */
        bool followedHand = false;
    };
    TracePicture tracePicture;
    bool tracePictureFits (const PictureInputs&) const noexcept;

    /** A band the view showed before, with the columns it was drawn from. */
    struct EarlierBand
    {
        corvanta::WaveformBufferKey key;
        int width = 0;
        std::shared_ptr<const corvanta::WaveformColumns> columns;
        BandPicture picture;
    };
    /** The last few bands and traces the view showed of other buffers, sizes or loops, newest
        last. An undo or a redo brings back a render and a loop the view showed a moment ago, and
        Easy and Expert give the strip two heights in turn: the paint that shows them again takes
        them from here instead of waiting for the worker or drawing them itself. They go with the
        view's kept pictures (a card far from the view) and once their buffer is freed. */
    std::vector<EarlierBand> earlierBands;
    std::vector<TracePicture> earlierTraces;
    static constexpr size_t earlierKept = 2;
    /** Moves the band's picture among the earlier ones before it is replaced. What it leaves in
        `bandPicture.image` is only a canvas to draw the next picture into. */
    void setBandAside();
    /** The same for the traces, before those of `nextKey` and `next` in `nextArea` replace them. */
    void setTracesAside (const corvanta::WaveformBufferKey& nextKey, const corvanta::WaveformTraceSpan& next, juce::Rectangle<int> nextArea);
    /** Brings back an earlier picture that is exactly what `in` shows; false when none is. */
    bool takeEarlierBand (const PictureInputs& in);
    bool takeEarlierTraces (const PictureInputs& in);
    void dropExpiredEarlierPictures();
    /** The traces at a new size, drawn on the worker from the moment the view gets that size (a
        mode switch lays every card out again): the paint that follows takes them when they are
        done by then, and draws them itself, as before, when they are not. */
    struct TracesAhead
    {
        PictureInputs inputs;
        juce::Image image;
        juce::Rectangle<int> inked;
        /** Set by the worker once `image` and `inked` are written. */
        std::atomic<bool> made { false };
    };
    std::shared_ptr<TracesAhead> tracesAhead;
    void askForTracesAhead();
    /** Posts the drawing of `in`'s traces from `audio` (and `rendered` for a preview) to the
        worker as `target`'s job; the result is made once its `made` flag is set. */
    std::shared_ptr<TracesAhead> drawTracesOnWorker (const void* target, bool onScreen, const PictureInputs& in,
                                                     std::shared_ptr<const juce::AudioBuffer<float>> audio,
                                                     std::shared_ptr<const juce::AudioBuffer<float>> rendered);
    /** The traces of what the view shows at otherModeHeight, drawn ahead on the worker (at the
        lowest priority) after a paint that showed them at the view's own height. */
    std::shared_ptr<TracesAhead> otherModeTraces;
    void askForOtherModeTraces (const PictureInputs& shown);
    /** Takes the other mode's traces when they are made and are those of `in`. */
    bool takeOtherModeTraces (const PictureInputs& in);
    void dropOtherModeTraces();
    /** Takes the traces drawn ahead when they are made and are those of `in`; either way they
        are let go of. */
    bool takeTracesAhead (const PictureInputs& in);
    void dropTracesAhead();

    /** The pictures asked of the worker: what for, and which request. */
    struct PendingPictures
    {
        PictureInputs inputs;
        uint64_t generation = 0;
        /** The view had shown nothing of its sample: it shows no band until they land. */
        bool fresh = false;
        /** The band it shows fits: only the traces are made. */
        bool tracesOnly = false;
    };
    std::optional<PendingPictures> pendingPictures;
    uint64_t pictureGeneration = 0;
    /** What the worker made. */
    struct MadePictures
    {
        std::shared_ptr<const corvanta::WaveformColumns> columns;
        juce::Image band, traces;
        juce::Rectangle<int> bandInked, tracesInked;
    };
    /** Whether the paint of `in` waits for the worker (asking it when it has not been asked): a
        view new to its sample, or a new preview over the audio it shows. */
    bool picturesOnTheirWay (const PictureInputs& in);
    /** Takes over the pictures a view that went left for exactly what `in` shows. */
    void takeHandedDownPictures (const PictureInputs& in);
    void askForPictures (const PictureInputs& in, bool fresh, bool tracesOnly);
    /** The user's hand moves the loop or the zoom now: what it changes is drawn at once. */
    bool followsHand() const noexcept { return dragTarget != 0 || nextEditAtOnce; }
    bool nextEditAtOnce = false;
    void landPictures (uint64_t generation, std::shared_ptr<MadePictures> made);
    /** Draws the pictures of `in` (columns and band unless `tracesOnly`); null when they could
        not be made. Any thread. */
    static std::shared_ptr<MadePictures> makePictures (const PictureInputs& in, const LoopPreviewAudio& buffer, bool tracesOnly);
    /** Keeps what was made for `asked` where it fits what the view shows now; false when the view
        shows another buffer or width. */
    bool keepMadePictures (const PictureInputs& asked, const MadePictures& made);
    /** What the Helix statistics are measured from: the buffer shown, the loop, the blend
        length and the amount. */
    struct HelixStatsInputs
    {
        corvanta::WaveformBufferKey key;
        int64_t loopStart = 0, loopEnd = 0;
        int blend = 0, percent = 0;
        bool sameAs (const HelixStatsInputs& other) const noexcept
        {
            return key.sameAs (other.key) && loopStart == other.loopStart && loopEnd == other.loopEnd && blend == other.blend
                   && percent == other.percent;
        }
    };
    /** The inputs of the line as the view shows its sample now (none when no line is drawn). */
    std::optional<HelixStatsInputs> helixStatsInputs() const;
    /** The statistics as last measured, what they were measured from, and the text's width in
        helixStatsFont plus its margin (laying the text out is the dear part of placing it: done
        once per text, not per paint). */
    struct HelixStats
    {
        HelixStatsInputs inputs;
        bool measured = false;
        juce::String text;
        float width = 0.0f;
    };
    mutable HelixStats helixStats;
    /** Lines measured before of other loops or buffers, newest last: an undo or a redo brings
        one back, shown at once as the pictures are. */
    mutable std::vector<HelixStats> earlierHelixStats;
    /** Makes `in`'s line the kept one when it was measured before; the kept one goes among the
        earlier ones. */
    bool takeEarlierHelixStats (const HelixStatsInputs& in) const;
    void setHelixStatsAside() const;
    /** The statistics of `in` as the paint shows them: kept, measured here (no worker, or the
        user's hand moves the loop), or asked of the worker, in which case the line the last
        paint drew over the same audio stays until they land. */
    const HelixStats* helixStatsToPaint (const HelixStatsInputs& in);
    void askForHelixStats (const HelixStatsInputs& in);
    void landHelixStats (uint64_t generation, juce::String text);
    std::optional<std::pair<HelixStatsInputs, uint64_t>> pendingHelixStats;
    /** The line the last paint drew (none when it drew none). */
    std::optional<HelixStats> helixStatsDrawn;
    juce::Rectangle<float> helixStatsBoundsFor (float width) const;
    void paintBand (juce::Graphics&, const LoopPreviewAudio& buffer, const PictureInputs& in, bool waiting);
    void paintTraces (juce::Graphics&, const LoopPreviewAudio& buffer, const PictureInputs& in, bool waiting);

    SampleModel* fixedSample = nullptr;
    std::function<SampleModel*()> sampleSource;
    float zoom = 1.0f;
    int dragTarget = 0; // 0 none, 1 loop start, 2 loop end, 3 crossfade start
    bool dragStartReported = false;
    int64_t dragStartLoopStart = 0;
    int64_t dragStartLoopEnd = 0;
    int64_t dragStartSample = 0;
    int64_t dragLoopLength = 0;
    bool playheadVisible = false;
    double playheadPosition = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComponent)
};
