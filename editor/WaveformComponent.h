#pragma once

// The waveform of one sample with its loop markers, crossfade, preview trims, playhead and Helix
// overlays, and under it a close-up of the loop seam (the transition strip). The view never owns
// the sample: its owner hands it a pointer and keeps the record alive while it is shown. Marker
// drags write loopStart, loopEnd or crossfadeSamples straight into the record.

#include "model/SampleModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
    void setPlayheadPosition (double samplePosition);
    void clearPlayhead();
    bool isPlayheadVisible() const noexcept { return playheadVisible; }
    int getDragTarget() const noexcept { return dragTarget; }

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
    /** Lets the band's and the strip's kept pictures go (a card far from the view); the next
        paint draws them again. */
    void releaseKeptPictures();

    /** Public: a start or end drag slides the whole loop (the card copies its Move Both toggle). */
    bool moveBoth = false;

private:
    bool loopShown() const noexcept;
    bool insetLayout() const noexcept;
    bool helixPending() const noexcept;
    bool helixBlend() const noexcept;
    LoopPreviewAudio displayedBuffer() const noexcept;
    void applyDrag (int64_t a);
    /** The band's lowest and highest channel mean per pixel column of `buffer` over `width`
        columns (lowest above highest: an empty column), kept while neither changes. */
    const std::vector<std::pair<float, float>>& bandColumns (const LoopPreviewAudio& buffer, int width);

    /** Reads columns [c0, c1) of `buffer` over `width` columns into `columns`. */
    static void readBandColumns (const LoopPreviewAudio& buffer, int width, int c0, int c1, std::vector<std::pair<float, float>>& columns);
    /** The columns of the sample's audio alone, which a loop preview shares outside its stretch. */
    struct PlainBandColumns
    {
        std::weak_ptr<const juce::AudioBuffer<float>> audio;
        int64_t frames = 0;
        int width = 0, channels = 0;
        std::vector<std::pair<float, float>> columns;
    };
    PlainBandColumns plainBand;

    /** The band's columns as last computed and what they were computed from. */
    struct BandColumns
    {
        std::weak_ptr<const juce::AudioBuffer<float>> audio, rendered;
        bool fromPreview = false;
        int64_t renderedFrom = 0, frames = 0;
        int width = 0, channels = 0;
        std::vector<std::pair<float, float>> columns;
        /** Counts the recomputations, so a picture drawn from the columns knows when it is stale. */
        uint64_t version = 0;
    };
    BandColumns band;

    /** The band's bars as a picture, drawn from the columns once and kept while the columns, the
        area and the bar width stay: a repaint for a marker, a playhead or the card around it
        blends the picture instead of filling a thousand bars. */
    struct BandPicture
    {
        juce::Image image;
        juce::Rectangle<int> area;
        float bar = 0.0f;
        uint64_t version = 0;
    };
    BandPicture bandPicture;
    /** The transition strip's two traces, kept the same way. */
    struct TracePicture
    {
        juce::Image image;
        juce::Rectangle<int> area;
        uint64_t version = 0;
        int64_t leftEnd = 0, rightStart = 0;
        int halfSpan = 0;
    };
    TracePicture tracePicture;
    /** The Helix statistics as last measured and what they were measured from. */
    struct HelixStats
    {
        std::weak_ptr<const juce::AudioBuffer<float>> audio, rendered;
        bool fromPreview = false;
        int64_t renderedFrom = 0;
        int frames = 0, channels = 0;
        int64_t loopStart = 0, loopEnd = 0;
        int blend = 0, percent = 0;
        juce::String text;
    };
    mutable HelixStats helixStats;
    void paintBand (juce::Graphics&, const LoopPreviewAudio& buffer, juce::Rectangle<int> area);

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
