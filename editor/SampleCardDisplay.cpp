// The card's display state: preview buttons, playhead, seam word, info line, loop preview,
// trim limits, snapshot slots, text scale and the regions the guided tours spotlight.

#include "editor/SampleCardComponent.h"

#include "base/Arithmetic.h"
#include "base/LaterTurn.h"
#include "base/SmallLookAndFeels.h"
#include "editor/CardText.h"
#include "editor/LoopEdits.h"
#include "editor/LoopPreview.h"
#include "editor/LoopPreviewRenderer.h"
#include "editor/SeamScore.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include <algorithm>

namespace
{
/** Sets a button's face and text colours, off and on. Each colour set looks its name up in JUCE's
    global string pool, and a refresh of every card restyles a dozen buttons per card, nearly
    always to what they show already: the style last set is kept on the button and compared first. */
void setStyle (juce::TextButton& b, juce::uint32 face, juce::uint32 faceOn, juce::uint32 text, juce::uint32 textOn)
{
    static const juce::Identifier facesKey ("corvantaStyleFaces"), textsKey ("corvantaStyleTexts");
    const auto faces = (juce::int64) (((juce::uint64) face << 32) | faceOn);
    const auto texts = (juce::int64) (((juce::uint64) text << 32) | textOn);
    auto& kept = b.getProperties();
    const auto* keptFaces = kept.getVarPointer (facesKey);
    const auto* keptTexts = kept.getVarPointer (textsKey);
    if (keptFaces != nullptr && keptTexts != nullptr && (juce::int64) *keptFaces == faces && (juce::int64) *keptTexts == texts)
        return;
    kept.set (facesKey, faces);
    kept.set (textsKey, texts);
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (face));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (faceOn));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (text));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (textOn));
}

void neutral (juce::TextButton& b) { setStyle (b, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18); }
void selected (juce::TextButton& b) { setStyle (b, 0xff2872cc, 0xff1d5da6, 0xffffffff, 0xffffffff); }

juce::String loopModeTag (const SampleModel& s)
{
    return s.fluxMode ? "flux" : (s.helixMode ? "helix" : "algo1");
}
} // namespace

void SampleCardComponent::updatePreviewButtonsEnabled()
{
    const bool hasLoop = sample().hasExistingLoop && sample().loopStart < sample().loopEnd;
    playButton.setEnabled (sample().includeInExport);
    startButton.setEnabled (sample().includeInExport && ! sample().oneShot);
    loopButton.setEnabled (sample().includeInExport && hasLoop && ! sample().oneShot);
}

void SampleCardComponent::updatePreviewButtons()
{
    const std::pair<juce::TextButton*, int> buttons[] = { { &playButton, 1 }, { &startButton, 2 }, { &loopButton, 3 } };
    for (const auto& [button, mode] : buttons)
    {
        if (! button->isEnabled())
            setStyle (*button, 0xff3d3d44, 0xff3d3d44, 0xfff2f2f5, 0xfff2f2f5);
        else if (thisCardPlaying && playbackMode == mode)
            setStyle (*button, 0xff4a95e5, 0xff2872cc, 0xffffffff, 0xffffffff);
        else
            setStyle (*button, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18);
    }
}

void SampleCardComponent::setPlaybackState (int mode, bool playing)
{
    playbackMode = mode;
    thisCardPlaying = playing;
    updatePreviewButtons();
    if (playing && mode != 0)
    {
        startTimer (25);
        if (playbackEngine.currentSample() == &sample())
            waveform.setPlayheadPosition ((double) playbackEngine.playPosition());
    }
    else
    {
        stopTimer();
        waveform.clearPlayhead();
    }
}

void SampleCardComponent::timerCallback()
{
    if (! thisCardPlaying || playbackMode == 0)
    {
        stopTimer();
        waveform.clearPlayhead();
        return;
    }
    if (playbackEngine.isPlaying() && playbackEngine.currentSample() == &sample())
    {
        waveform.setPlayheadPosition ((double) playbackEngine.playPosition());
        return;
    }
    // Nothing of this card plays right now (a live voice shows no playhead, and a preview paused
    // for a marker drag is silent), but the card still shows as playing: keep looking, so the
    // playhead comes back when its preview plays again, until the card is told it stopped.
    waveform.clearPlayhead();
}

double SampleCardComponent::inlineSeamBudgetMs = 4.0;

void SampleCardComponent::updateSeamQualityLabel (float score01)
{
    shownSeamKey.reset();
    // A word set now is the newest: one still being measured would land over it.
    ++seamGeneration;
    pendingSeamKey.reset();
    const double before = seamQualityScore;
    seamQualityScore = juce::jlimit (0.0, 1.0, (double) score01);
    const auto word = corvanta::seamWordForScore ((float) seamQualityScore);
    // The label repaints itself when its word or colour changes; the card paints the bar, which
    // only a new score moves (a refresh of an unchanged loop shows the same score again). Only the
    // bar changes: the card around it is left as it is.
    seamQualityLabel.setText (word.text, juce::dontSendNotification);
    seamQualityLabel.setColour (juce::Label::textColourId, juce::Colour (word.colour));
    if (seamQualityScore != before)
        repaint (seamBarBounds (getWidth(), getHeight()).expanded (1));
}

bool SampleCardComponent::showsSeamWord() const
{
    const auto& s = sample();
    const bool hasLoop = s.hasExistingLoop && s.loopStart < s.loopEnd && ! s.oneShot;
    const bool helixAmountMode = hasLoop && ! s.fluxMode && (s.helixMode || s.helixManualPending) && s.crossfadeSamples <= 0;
    return hasLoop && ! helixAmountMode;
}

void SampleCardComponent::showSeamQuality()
{
    auto key = corvanta::seamScoreKeyOf (sample(), storedPreview);
    if (shownSeamKey.has_value() && *shownSeamKey == key)
    {
        seamDeferred = false;
        // Back to the word shown: one measured for a state since left is not wanted.
        ++seamGeneration;
        pendingSeamKey.reset();
        return;
    }
    // A state this card showed a moment ago (an undo, a redo): its word as it was then.
    const auto recent = std::find_if (recentSeamWords.begin(), recentSeamWords.end(), [&key] (const auto& w) { return w.first == key; });
    if (recent != recentSeamWords.end())
    {
        seamDeferred = false;
        showSeamWordOf (std::move (key), recent->second);
        return;
    }
    // Measuring a loop as it plays reads tens of thousands of frames: a card far from the view
    // measures nothing until scrolling or a layout brings it near, as its preview waits too.
    if (! isNearView())
    {
        seamDeferred = true;
        return;
    }
    seamDeferred = false;
    // A render of this very loop is on its way, judged on its worker: the word it lands with is
    // the loop as it plays. Until then the card shows what it showed, as it shows the old preview.
    if (pendingPreview.has_value() && corvanta::sameLoopPreviewInputs (*pendingPreview, corvanta::loopPreviewStampFor (sample(), releaseTailWanted())))
        return;
    // Measuring the loop as played reads tens of thousands of frames. The cards measure here up to
    // a small time per turn (a nudge or a drag shows its word at once); past it, with preview
    // workers at hand, the measure runs there (a column of cards built or coming near at once
    // would otherwise spend a whole turn on it), and the card shows what it showed until the
    // word lands. A judgement already kept costs nothing and is shown at once.
    if (previewRenderer != nullptr && ! corvanta::isSeamCapAsPlayedKept (sample(), storedPreview))
    {
        struct Spent
        {
            double since = 0.0, ms = 0.0;
        };
        static Spent spent; // message thread only
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now - spent.since > seamTurnWindowMs)
            spent = { now, 0.0 };
        if (spent.ms >= inlineSeamBudgetMs)
        {
            requestSeamJudgement (std::move (key));
            return;
        }
        showSeamWordOf (std::move (key), computeSeamQuality() / 100.0f);
        spent.ms += juce::Time::getMillisecondCounterHiRes() - now;
        return;
    }
    showSeamWordOf (std::move (key), computeSeamQuality() / 100.0f);
}

void SampleCardComponent::showSeamWordOf (corvanta::SeamScoreKey key, float score01)
{
    // The same score under the same word draws the same: nothing to paint again.
    const double clamped = juce::jlimit (0.0, 1.0, (double) score01);
    if (seamQualityScore != clamped || seamQualityLabel.getText() != corvanta::seamWordForScore ((float) clamped).text)
        updateSeamQualityLabel (score01);
    else
    {
        // What updateSeamQualityLabel does besides the word: a measure on its way is not wanted.
        ++seamGeneration;
        pendingSeamKey.reset();
    }
    recentSeamWords.erase (std::remove_if (recentSeamWords.begin(), recentSeamWords.end(),
                                           [&key] (const auto& w) { return w.first.audio.expired() || w.first == key; }),
                           recentSeamWords.end());
    if (recentSeamWords.size() >= 4)
        recentSeamWords.erase (recentSeamWords.begin());
    recentSeamWords.emplace_back (key, score01);
    shownSeamKey = std::move (key);
}

void SampleCardComponent::requestSeamJudgement (corvanta::SeamScoreKey key)
{
    // One measurement per change: asking again for what is on its way queues nothing.
    if (pendingSeamKey.has_value() && *pendingSeamKey == key)
        return;
    pendingSeamKey = key;
    const auto generation = ++seamGeneration;
    // The worker reads only its own copy: it shares the audio and the render, which are immutable.
    auto copy = std::make_shared<const SampleModel> (sample());
    const auto render = storedPreview;
    // Its own target, so it neither replaces nor is replaced by this card's preview render.
    previewRenderer->post (&seamQualityLabel, isShowingOnScreen(),
                           [safe = juce::Component::SafePointer<SampleCardComponent> (this), generation, key, copy, render] {
                               const float score = corvanta::computeSeamQuality (*copy, render);
                               corvanta::LaterTurn::post ([safe, generation, key, score] {
                                   if (auto* card = safe.getComponent())
                                       card->landSeamJudgement (generation, key, score);
                               });
                           });
}

void SampleCardComponent::landSeamJudgement (uint64_t generation, const corvanta::SeamScoreKey& key, float score)
{
    // A newer request, a word shown another way since, or a retired card: not this one.
    if (generation != seamGeneration || ! pendingSeamKey.has_value())
        return;
    pendingSeamKey.reset();
    // The loop changed while it was measured without asking again: the word of the loop as it is
    // now is asked for (shown at once when that one is kept).
    if (corvanta::seamScoreKeyOf (sample(), storedPreview) != key)
    {
        shownSeamKey.reset();
        showSeamQuality();
        return;
    }
    showSeamWordOf (key, score / 100.0f);
}

juce::String SampleCardComponent::buildInfoText() const
{
    return corvanta::buildCardInfoText (sample());
}

void SampleCardComponent::handleAsyncUpdate()
{
    if (previewRebuildPending)
    {
        previewRebuildPending = false;
        rebuildLoopPreview();
    }
}

bool SampleCardComponent::releaseTailWanted() const
{
    return isReleaseTailActive && isReleaseTailActive (sample());
}

void SampleCardComponent::rebuildLoopPreview()
{
    if (! corvanta::hasLoopToPreview (sample()))
    {
        pendingPreview.reset();
        return;
    }
    const auto stamp = corvanta::loopPreviewStampFor (sample(), releaseTailWanted());
    // The same inputs give the same buffer: refreshing an unchanged loop (a focus change, a batch
    // step on another card, a card rebound to a restored record that shares its render, or one
    // that brings back a render this card made before) costs no render.
    if (corvanta::loopPreviewIsCurrent (sample(), storedPreview, stamp) || recallHeldPreview (stamp) || takeSpareRender (stamp))
    {
        pendingPreview.reset();
        previewDeferred = false;
        return;
    }
    if (previewRenderer == nullptr)
    {
        storeRenderedPreview (corvanta::renderLoopPreviewStretch (sample().audio.get(), stamp), stamp);
        return;
    }
    // A card far from the view renders nothing: scrolling near renders it, and playing it
    // renders it on the spot. What it holds meanwhile is never played without that check.
    if (! isNearView())
    {
        previewDeferred = true;
        return;
    }
    previewDeferred = false;
    // One render per change: asking again for what is already on its way queues nothing.
    if (pendingPreview.has_value() && corvanta::sameLoopPreviewInputs (*pendingPreview, stamp))
        return;
    // The render of this state is still on its way, asked before the card left the state a
    // moment ago (an undo right after the edit, then its redo): it lands for this wait.
    if (requestedPreview.has_value() && requestedPreview->second == previewGeneration
        && corvanta::sameLoopPreviewInputs (requestedPreview->first, stamp))
    {
        pendingPreview = stamp;
        return;
    }
    pendingPreview = stamp;
    const auto generation = ++previewGeneration;
    requestedPreview = std::make_pair (stamp, generation);

    bool onScreen = isShowingOnScreen();
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>(); viewport != nullptr && getParentComponent() != nullptr)
        onScreen = onScreen && viewport->getViewArea().intersects (getBoundsInParent());
    // The worker that renders the loop also judges its seam as played, when the card shows one:
    // the card finds the judgement kept when the render lands. A card the waveform pictures are
    // made for has them drawn there too: the render, the word and the band land in one turn and
    // show in one paint, instead of a second worker job and paint for the pictures.
    auto judgedAudio = showsSeamWord() ? sample().audio.share() : nullptr;
    auto pictures = liesNearView() ? waveform.orderPreviewPictures() : nullptr;
    previewRenderer->request (this, sample().audio.share(), stamp, onScreen,
                              [safe = juce::Component::SafePointer<SampleCardComponent> (this), generation, stamp, judgedAudio,
                               pictures] (corvanta::LoopPreviewRenderer::Rendered rendered) {
                                  if (judgedAudio != nullptr && rendered != nullptr)
                                      corvanta::judgeLoopPreview (judgedAudio, *rendered, stamp);
                                  if (pictures != nullptr && rendered != nullptr)
                                      WaveformComponent::makePreviewPictures (*pictures, *rendered);
                                  // In the message loop's next pass: renders of a column of
                                  // cards landing while the window paints would otherwise keep
                                  // that pass going, paint after paint.
                                  corvanta::LaterTurn::post ([safe, generation, stamp, rendered, pictures] {
                                      if (auto* card = safe.getComponent())
                                          card->landLoopPreview (generation, stamp, *rendered, pictures);
                                  });
                              });
}

void SampleCardComponent::ensureLoopPreviewCurrent()
{
    if (! corvanta::hasLoopToPreview (sample()))
        return;
    const auto stamp = corvanta::loopPreviewStampFor (sample(), releaseTailWanted());
    if (corvanta::loopPreviewIsCurrent (sample(), storedPreview, stamp) || recallHeldPreview (stamp) || takeSpareRender (stamp))
        return;
    // A render still on its way lands as stale.
    ++previewGeneration;
    pendingPreview.reset();
    requestedPreview.reset();
    previewDeferred = false;
    storeRenderedPreview (corvanta::renderLoopPreviewStretch (sample().audio.get(), stamp), stamp);
}

namespace
{
/** The view area an open PlacementScope names (message thread only). */
std::optional<juce::Rectangle<int>>& viewAreaAfterPlacement()
{
    static std::optional<juce::Rectangle<int>> area;
    return area;
}
} // namespace

SampleCardComponent::PlacementScope::PlacementScope (juce::Rectangle<int> viewAfter) : previous (viewAreaAfterPlacement())
{
    viewAreaAfterPlacement() = viewAfter;
}

SampleCardComponent::PlacementScope::~PlacementScope()
{
    viewAreaAfterPlacement() = previous;
}

bool SampleCardComponent::isNearView() const
{
    return liesNearView() || (isPreviewWantedOffView && isPreviewWantedOffView (*this));
}

bool SampleCardComponent::liesNearView() const
{
    auto* viewport = findParentComponentOfClass<juce::Viewport>();
    if (viewport == nullptr || getParentComponent() == nullptr)
        return true;
    // A viewport without an area yet (the editor not laid out or not shown) shows nothing: its
    // cards render once it gets one, which reports a change of the visible area.
    const auto area = viewAreaAfterPlacement().value_or (viewport->getViewArea());
    return ! area.isEmpty() && area.expanded (0, area.getHeight()).intersects (getBoundsInParent());
}

void SampleCardComponent::renderDeferredPreviewIfNear()
{
    const bool near = liesNearView();
    // Far from the view the waveform's kept pictures only hold memory; they are drawn again when
    // the card comes back. The focused sample's card far away shows nothing either.
    if (! near)
    {
        waveform.releaseKeptPictures();
        spareRender.reset();
    }
    if (! near && ! isNearView())
    {
        letGoOfPreviewHeldForFocus();
        return;
    }
    if (near)
        previewHeldForFocus = false; // the user sees it now: kept as any card's near the view
    if (previewDeferred)
        rebuildLoopPreview();
    if (seamDeferred)
        showSeamQuality();
    if (near)
        waveform.preparePictures();
}

void SampleCardComponent::letGoOfPreviewHeldForFocus()
{
    if (! previewHeldForFocus)
        return;
    previewHeldForFocus = false;
    // A render still on its way for the focus lands as stale.
    ++previewGeneration;
    pendingPreview.reset();
    requestedPreview.reset();
    if (previewRenderer != nullptr)
        previewRenderer->cancel (this);
    if (storedPreview.rendered.expired() || sample().renderedLoopBuffer.share() != storedPreview.rendered.lock())
        return;
    sample().renderedLoopBuffer = SharedAudioBuffer();
    sample().renderedLoopFrom = -1;
    storedPreview = {};
    previewDeferred = corvanta::hasLoopToPreview (sample());
    notifyPlayback();
}

void SampleCardComponent::moved()
{
    renderDeferredPreviewIfNear();
}

void SampleCardComponent::landLoopPreview (uint64_t generation, const RenderedLoopStamp& inputs, corvanta::LoopPreviewStretch& rendered,
                                           std::shared_ptr<WaveformComponent::PreviewPictures> pictures)
{
    if (requestedPreview.has_value() && requestedPreview->second == generation)
        requestedPreview.reset();
    const bool awaited = generation == previewGeneration && pendingPreview.has_value();
    if (awaited)
        pendingPreview.reset();
    // The loop moved on without asking for a render (or back to a rendered state): not this one
    // now, but the state may come back.
    if (! awaited || ! corvanta::hasLoopToPreview (sample())
        || ! corvanta::sameLoopPreviewInputs (corvanta::loopPreviewStampFor (sample(), releaseTailWanted()), inputs))
    {
        keepSpareRender (inputs, rendered, std::move (pictures));
        return;
    }
    // Asked for while near or focused; far away and no longer focused, nobody waits for it.
    if (! isNearView())
    {
        previewDeferred = true;
        return;
    }
    storeRenderedPreview (std::move (rendered), inputs, pictures.get());
    previewHeldForFocus = ! liesNearView();
    if (onLoopPreviewRendered)
        onLoopPreviewRendered (*this);
}

void SampleCardComponent::keepSpareRender (const RenderedLoopStamp& inputs, corvanta::LoopPreviewStretch& rendered,
                                           std::shared_ptr<WaveformComponent::PreviewPictures> pictures)
{
    // Only a render of the audio the card shows now, near the view (it is the user's last
    // edit there), and not the one it holds already.
    if (previewRenderer == nullptr || rendered.frames.share() == nullptr || ! liesNearView()
        || inputs.audio.lock() != sample().audio.share() || corvanta::sameLoopPreviewInputs (inputs, storedPreview))
        return;
    spareRender = SpareRender { inputs, std::move (rendered), std::move (pictures) };
}

bool SampleCardComponent::takeSpareRender (const RenderedLoopStamp& wanted)
{
    if (! spareRender.has_value() || ! corvanta::sameLoopPreviewInputs (spareRender->inputs, wanted))
        return false;
    auto spare = std::move (*spareRender);
    spareRender.reset();
    storeRenderedPreview (std::move (spare.rendered), spare.inputs, spare.pictures.get());
    if (onLoopPreviewRendered)
        onLoopPreviewRendered (*this);
    return true;
}

bool SampleCardComponent::recallHeldPreview (const RenderedLoopStamp& wanted)
{
    const auto held = sample().renderedLoopBuffer.share();
    const auto rendersWanted = [&wanted] (const RenderedLoopStamp& recent) {
        return ! recent.rendered.expired() && corvanta::sameLoopPreviewInputs (recent, wanted);
    };
    auto recalled = std::find_if (recentPreviews.rbegin(), recentPreviews.rend(), [&] (const RenderedLoopStamp& recent) {
        return held != nullptr && held->getNumSamples() > 0 && recent.rendered.lock() == held && rendersWanted (recent);
    });
    if (recalled == recentPreviews.rend())
    {
        // The record holds another render or none: it was copied into the undo history before
        // this card rendered its state (the card came into view after the edit). A render of
        // the same inputs this card made is still held elsewhere (by the record the undo just
        // replaced): the same frames, which the record takes instead of a new render.
        recalled = std::find_if (recentPreviews.rbegin(), recentPreviews.rend(), rendersWanted);
        if (recalled == recentPreviews.rend())
            return false;
        const auto frames = recalled->rendered.lock();
        if (frames == nullptr)
            return false;
        sample().renderedLoopBuffer = SharedAudioBuffer::sharing (frames);
        sample().renderedLoopFrom = recalled->renderedFrom;
    }
    // What a store of that render does, but the render: it is the one the sample holds.
    storedPreview = *recalled;
    // The render shown again is the newest: edits undone in turn (an edit, its undo, another
    // edit) come back to it each time, and the renders of those edits must not push it out.
    const auto at = std::prev (recalled.base());
    std::rotate (at, std::next (at), recentPreviews.end());
    waveform.refresh();
    if (liesNearView())
        waveform.preparePictures();
    if (showsSeamWord())
        showSeamQuality();
    notifyPlayback();
    return true;
}

void SampleCardComponent::storeRenderedPreview (corvanta::LoopPreviewStretch&& rendered, const RenderedLoopStamp& inputs,
                                                const WaveformComponent::PreviewPictures* pictures)
{
    storedPreview = corvanta::storeLoopPreview (sample(), std::move (rendered), inputs);
    std::rotate (recentPreviews.begin(), recentPreviews.begin() + 1, recentPreviews.end());
    recentPreviews.back() = storedPreview;
    previewHeldForFocus = false;
    waveform.refresh();
    if (pictures != nullptr)
        waveform.takePreviewPictures (*pictures);
    if (liesNearView())
        waveform.preparePictures();
    if (showsSeamWord())
        showSeamQuality();
    notifyPlayback();
}

void SampleCardComponent::updateTrimLimits()
{
    const int64_t n = std::max (0, sample().audio.get().getNumSamples());
    int64_t startMax = std::max<int64_t> (n - sample().trimEndPreview - 1, 0);
    int64_t endMax = std::max<int64_t> (n - sample().trimStartPreview - 1, 0);
    if (sample().hasExistingLoop && sample().loopStart < sample().loopEnd && ! sample().oneShot)
    {
        const int xf = corvanta::LoopEngine::effectiveCrossfadeLength ((int) sample().loopStart, (int) sample().loopEnd,
                                                                      sample().crossfadeSamples, (int) n, sample().sampleRate,
                                                                      sample().rootNote, loopModeTag (sample()),
                                                                      sample().helixAssistPercent);
        startMax = std::max<int64_t> (sample().loopStart - xf, 0);
        endMax = std::max<int64_t> (n - sample().loopEnd - 32, 0);
    }
    startTrimSlider.setRange (0.0, (double) std::max<int64_t> (startMax, 1), 1.0);
    endTrimSlider.setRange (0.0, (double) std::max<int64_t> (endMax, 1), 1.0);
    sample().trimStartPreview = sample().trimStartPreview < 0 ? 0 : (int) std::min<int64_t> (sample().trimStartPreview, startMax);
    sample().trimEndPreview = sample().trimEndPreview < 0 ? 0 : (int) std::min<int64_t> (sample().trimEndPreview, endMax);
    startTrimSlider.setValue (sample().trimStartPreview, juce::dontSendNotification);
    endTrimSlider.setValue (sample().trimEndPreview, juce::dontSendNotification);
    startTrimValueLabel.setText (juce::String (sample().trimStartPreview), juce::dontSendNotification);
    endTrimValueLabel.setText (juce::String (sample().trimEndPreview), juce::dontSendNotification);
    updateTrimTrackColour();
}

void SampleCardComponent::updateTrimTrackColour()
{
    const juce::Colour track (sample().trimStartPreview > 0 || sample().trimEndPreview > 0 ? 0xff2872cc : 0xff2f3c44);
    startTrimSlider.setColour (juce::Slider::trackColourId, track);
    endTrimSlider.setColour (juce::Slider::trackColourId, track);
}

void SampleCardComponent::updateTrimModeButtons()
{
    sample().trimStartUseFade ? (neutral (startCutButton), selected (startFadeButton)) : (selected (startCutButton), neutral (startFadeButton));
    sample().trimEndUseFade ? (neutral (endCutButton), selected (endFadeButton)) : (selected (endCutButton), neutral (endFadeButton));
}

void SampleCardComponent::updateSnapshotButtons()
{
    for (size_t i = 0; i < snapshotButtons.size(); ++i)
        sample().loopSnapshots[i].valid ? selected (snapshotButtons[i]) : neutral (snapshotButtons[i]);
    neutral (resetSnapshotsButton);
}

void SampleCardComponent::onSnapshotSlotClicked (int slot)
{
    if (! (sample().hasExistingLoop && sample().loopStart < sample().loopEnd) || slot < 0 || slot > 3)
        return;
    auto& snap = sample().loopSnapshots[(size_t) slot];
    if (snap.valid)
    {
        restoreLoopSnapshot (sample(), snap);
        updateTrimLimits();
        rebuildLoopPreview();
        refreshFromModel();
        if (onLoopSettingsRecalled)
            onLoopSettingsRecalled (*this);
    }
    else
    {
        snap = loopSnapshotOf (sample());
    }
    updateSnapshotButtons();
    refreshInfoLabel();
}

void SampleCardComponent::clearSnapshots()
{
    for (auto& snap : sample().loopSnapshots)
        snap = LoopSnapshot {};
    updateSnapshotButtons();
}

void SampleCardComponent::setTrimPanelExpanded (bool open)
{
    trimPanelExpanded = open;
    const juce::String text (juce::CharPointer_UTF8 (open ? "\xe2\x96\xb4 Trim" : "\xe2\x96\xbe Trim"));
    if (trimToggleButton.getButtonText() != text)
    {
        trimToggleButton.setButtonText (text);
        trimToggleButton.repaint();
    }
}

void SampleCardComponent::setBatchAllToggles (bool startAll, bool endAll)
{
    startBatchAllButton.setToggleState (startAll, juce::dontSendNotification);
    endBatchAllButton.setToggleState (endAll, juce::dontSendNotification);
    startBatchAllButton.repaint();
    endBatchAllButton.repaint();
}

void SampleCardComponent::setTextScale (float scale)
{
    textScale = scale < 1.0f ? 1.0f : std::min (scale, 1.25f);
    const auto apply = [this] (juce::Label& label, float size, bool bold)
    {
        const juce::Font font (size * textScale, bold ? juce::Font::bold : juce::Font::plain);
        if (label.getFont() != font)
            label.setFont (font);
    };
    apply (fileNameLabel, 13.0f, true);
    apply (infoLabel, 12.0f, false);
    apply (rootLabel, 10.0f, false);
    apply (snapshotLabel, 11.0f, true);
    apply (seamlessMatchLabel, 11.0f, false);
    apply (seamQualityLabel, 12.0f, true);
    for (auto* label : { &crossfadeLabel, &crossfadeValueLabel, &helixAmountLabel, &helixAmountValueLabel, &zoomLabel,
                         &startTrimLabel, &endTrimLabel, &startTrimValueLabel, &endTrimValueLabel })
        apply (*label, 11.0f, false);
    rootNoteEditor.setFont (juce::Font (11.0f * textScale));
    for (int i = 0; i < 4; ++i)
        cardSizedTextButtonLf (i).setTextScale (textScale);
    cardHelixOrangeCtaLf().setTextScale (textScale);
    repaint();
}

//==================================================================================================
// Tour regions.

juce::Rectangle<int> SampleCardComponent::unite (juce::Component& relativeTo, std::initializer_list<const juce::Component*> parts) const
{
    juce::Rectangle<int> result;
    for (const auto* c : parts)
    {
        if (! c->isVisible() || c->getWidth() <= 0 || c->getHeight() <= 0)
            continue;
        const auto r = relativeTo.getLocalArea (c->getParentComponent(), c->getBounds());
        result = result.isEmpty() ? r : result.getUnion (r);
    }
    return result;
}

juce::Rectangle<int> SampleCardComponent::getHelixZoomTrimBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    return unite (relativeTo, { &helixAmountLabel, &helixAmountSlider, &helixAmountValueLabel, &zoomLabel, &zoomSlider, &trimToggleButton });
}

juce::Rectangle<int> SampleCardComponent::getLoopActionButtonsBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    return unite (relativeTo, { &findLoopButton, &applyHelixButton, &applyToAllButton });
}

juce::Rectangle<int> SampleCardComponent::getRootNoteBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    const auto a = relativeTo.getLocalArea (this, rootLabel.getBounds());
    const auto b = relativeTo.getLocalArea (this, rootNoteEditor.getBounds());
    return a.isEmpty() ? b : (b.isEmpty() ? a : a.getUnion (b));
}

juce::Rectangle<int> SampleCardComponent::getExportAndSnapshotRowBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    return unite (relativeTo, { &exportToggle, &fileNameLabel, &moveBothButton, &snapshotLabel, &snapshotButtons[0], &snapshotButtons[1],
                                &snapshotButtons[2], &snapshotButtons[3], &resetSnapshotsButton });
}

juce::Rectangle<int> SampleCardComponent::getLoopHandleBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    const auto* s = waveform.getSample();
    if (s == nullptr || s->length <= 0 || ! (s->hasExistingLoop && s->loopStart < s->loopEnd) || s->oneShot)
        return {};
    const auto plot = waveform.getWaveformArea();
    const auto band = [&] (int64_t position)
    {
        const int x = corvanta::roundToInt (waveform.sampleToX ((double) position));
        const int left = std::max (0, x - 14), right = std::min (waveform.getWidth(), x + 15);
        const int top = std::max (0, plot.getY()), bottom = std::min (waveform.getHeight(), plot.getBottom());
        return juce::Rectangle<int> (left, top, std::max (0, right - left), std::max (0, bottom - top));
    };
    juce::Rectangle<int> result;
    const auto add = [&] (juce::Rectangle<int> r)
    {
        if (! r.isEmpty())
            result = result.isEmpty() ? r : result.getUnion (r);
    };
    add (band (s->loopStart));
    add (band (s->loopEnd));
    if (s->crossfadeSamples > 0 && ! s->helixManualPending)
        add (band (s->loopEnd - s->crossfadeSamples));
    return result.isEmpty() ? result : relativeTo.getLocalArea (&waveform, result);
}

juce::Rectangle<int> SampleCardComponent::getLoopRegionToolsBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    auto result = getLoopHandleBounds (relativeTo);
    const auto buttons = unite (relativeTo, { &findLoopButton, &applyHelixButton });
    if (! buttons.isEmpty())
        result = result.isEmpty() ? buttons : result.getUnion (buttons);
    return result.isEmpty() ? getWaveformBounds (relativeTo) : result;
}

juce::Rectangle<int> SampleCardComponent::getTrimNudgePanelBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    juce::Rectangle<int> result;
    for (const auto& r : { trimPanelBounds, nudgePanelBounds })
        if (! r.isEmpty())
        {
            const auto local = relativeTo.getLocalArea (this, r);
            result = result.isEmpty() ? local : result.getUnion (local);
        }
    return result;
}

juce::Rectangle<int> SampleCardComponent::getPreviewButtonsBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    return unite (relativeTo, { &playButton, &startButton, &loopButton });
}

juce::Rectangle<int> SampleCardComponent::getWaveformBounds (juce::Component& relativeTo) const
{
    if (! isVisible()) return {};
    return relativeTo.getLocalArea (this, waveform.getBounds());
}
