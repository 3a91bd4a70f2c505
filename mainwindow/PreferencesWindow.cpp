/*
 * Builds the tabbed Preferences dialog: the window owns a content component, which owns four pages
 * and lends them to its tab bar. Choices of MIDI port, scale, text size and crash-report consent
 * are passed on as they are made, while a loop range stays in its page until Apply stores it. The
 * audio page can show its device selector only once the engine has finished initialising and the
 * device mutex is free, so it retries on a timer behind a wait label. Controls are filled from
 * stored values without notifications, so that filling them does not run their handlers.
 */
#include "mainwindow/PreferencesWindow.h"
#include "base/MidiDevices.h"

#include "base/CrashReporting.h"
#include "base/Settings.h"
#include "base/UiScale.h"
#include "loop/SoundRegions.h"
#include "mainwindow/MainComponent.h"

namespace
{
// Colours are ARGB with the alpha byte first, so a value without the leading ff would come out
// transparent. With `noSqueeze` the minimum horizontal scale is 1, which keeps JUCE from narrowing
// the glyphs to make long text fit.
void styleLabel (juce::Label& l, const juce::String& text, float height, int style, juce::uint32 colour,
                 juce::Justification just = juce::Justification::topLeft, bool noSqueeze = false)
{
    l.setText (text, juce::dontSendNotification);
    l.setFont (juce::Font (height, style));
    l.setColour (juce::Label::textColourId, juce::Colour (colour));
    l.setJustificationType (just);
    if (noSqueeze)
        l.setMinimumHorizontalScale (1.0f);
}

void styleTitle (juce::Label& l, const juce::String& text)
{
    styleLabel (l, text, 16.0f, juce::Font::bold, 0xfff0f0f2, juce::Justification::centredLeft);
}

/** Rows taken from the top of a tab's area; a row or gap never takes more than remains. */
struct Rows
{
    explicit Rows (juce::Rectangle<int> r) : area (r) {}
    // Cuts from `area` in place, so the order of the calls is the order of the rows. What remains
    // in `area` is free for the caller to divide further, as the audio page does for its selector
    // and footer.
    juce::Rectangle<int> take (int h) { return area.removeFromTop (std::min (h, area.getHeight())); }
    void gap (int h) { take (h); }
    juce::Rectangle<int> area;
};

// The margin is 14 on each side, or half the size where there is less than 28: a tab 20 wide gives
// up 10 and 10 and ends at width 0 rather than a negative one.
juce::Rectangle<int> tabArea (const juce::Component& c)
{
    auto r = c.getLocalBounds();
    return r.reduced (std::min (14, r.getWidth() / 2), std::min (14, r.getHeight() / 2));
}

// Takes the piece out of `row` itself, so calls in turn walk to the right, and a call whose result
// is dropped makes a gap. A row 100 wide asked for 220 gives its 100, and later calls get empty
// rectangles.
juce::Rectangle<int> fromLeft (juce::Rectangle<int>& row, int width)
{
    return row.removeFromLeft (std::min (width, row.getWidth()));
}
} // namespace

//==================================================================================================

AudioMidiPrefsTab::AudioMidiPrefsTab (AutosamplerComponent* a, PlaybackEngine& e)
    : autosampler (a),
      engine (e)
{
    styleTitle (title, "Audio output (editor + live preview)");
    styleLabel (audioNote,
                "Corvanta opens the device at 48 kHz when supported (same nominal rate as the autosampler path). The audio "
                "callback is 32-bit float (JUCE); hardware bit depth follows the driver and is not forced to 24-bit from here. "
                "Autosampler plugin preview uses this same output; it is reapplied when you close Preferences or open New "
                "Autosample. If headphones do not switch, use Reconnect or pick the device below.",
                13.0f, juce::Font::plain, 0xffc7c7cd);
    styleTitle (midiTitle, "MIDI output (hardware autosampler)");
    styleLabel (midiNote,
                "When you autosample a hardware synth, MIDI note events are sent to this port. The same port is shown in the "
                "Autosampler hardware strip; changes here apply immediately.",
                13.0f, juce::Font::plain, 0xffc7c7cd);
    styleLabel (footer, "More settings may appear here later (default sample folder, theme, updates).", 12.0f,
                juce::Font::plain, 0xff8b8d95);
    midiOutputChoice.setTooltip ("Choose the MIDI output device for hardware autosampling.");
    // Without an autosampler nothing can receive the choice. The list is filled all the same, so
    // `fillMidiOutputs` and `onMidiOutputChanged` each check for null themselves.
    midiOutputChoice.setEnabled (autosampler != nullptr);

    // Stops playback and reopens the current default output, also while a device is open (the
    // user switched to headphones); an attempt in flight is left alone.
    reconnectButton.onClick = [this] { reconnect(); };
    midiOutputChoice.onChange = [this] { onMidiOutputChanged(); };

    // `rowsHolder` is a member of this tab, so the viewport is told not to delete it.
    tabView.setViewedComponent (&rowsHolder, false);
    tabView.setScrollBarsShown (true, false);
    addAndMakeVisible (tabView);
    for (auto* c : std::initializer_list<juce::Component*> { &title, &audioNote, &reconnectButton, &midiTitle, &midiNote,
                                                             &midiOutputChoice, &footer })
        rowsHolder.addAndMakeVisible (c);
    styleLabel (deviceWaitLabel, "Opening the audio output...", 13.0f, juce::Font::plain, 0xff8b8d95);
    rowsHolder.addChildComponent (deviceWaitLabel);
    fillMidiOutputs();
    // Tried once straight away, so that an engine already running shows its selector without a
    // wait; otherwise the timer repeats the try every 100 ms.
    if (! tryBuildDeviceSelector())
    {
        deviceWaitLabel.setVisible (true);
        startTimer (100);
    }
}

// The order matters: the listener goes first, so a resize while the selector is being detached
// cannot call back into a tab half taken down. Each viewport then lets go of its content, which it
// does not own, before that content is destroyed.
AudioMidiPrefsTab::~AudioMidiPrefsTab()
{
    stopTimer();
    if (deviceSelector != nullptr)
        deviceSelector->removeComponentListener (this);
    deviceSelectorView.setViewedComponent (nullptr, false);
    deviceSelector.reset();
    tabView.setViewedComponent (nullptr, false);
}

// Returns true once a selector exists, which is the timer's signal to stop, and false when the
// caller should try again. The lock is held until return, so it covers the selector's
// construction, which queries the device manager.
bool AudioMidiPrefsTab::tryBuildDeviceSelector()
{
    if (deviceSelector != nullptr)
        return true;
    if (engine.getInitState() == AudioInitState::Initialising)
        return false;
    // A timed-out attempt may still sit in the driver with the lock: try, never wait.
    std::unique_lock<std::mutex> lock (engine.getDeviceMutex(), std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    // No inputs (0 to 0) and up to 2 outputs. The selector's own MIDI lists are switched off, as
    // this tab has its own MIDI choice. Channels show as stereo pairs, and the advanced options
    // stay behind a button.
    deviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent> (engine.getDeviceManager(), 0, 0, 0, 2, false, false,
                                                                            true, true);
    deviceSelectorView.setViewedComponent (deviceSelector.get(), false);
    deviceSelectorView.setScrollBarsShown (true, false);
    rowsHolder.addAndMakeVisible (deviceSelectorView);
    deviceWaitLabel.setVisible (false);
    // Laid out before the listener is attached: otherwise this first sizing would come back
    // through `componentMovedOrResized` and start another layout from inside this one.
    resized();
    deviceSelector->addComponentListener (this);
    return true;
}

// Drops the selector so that a later try builds a new one after the restart. With the old one
// kept, `tryBuildDeviceSelector` would return true at its first check and the timer would stop at
// once.
void AudioMidiPrefsTab::reconnect()
{
    if (engine.getInitState() == AudioInitState::Initialising)
        return; // the engine ignores it too
    if (deviceSelector != nullptr)
        deviceSelector->removeComponentListener (this);
    deviceSelectorView.setViewedComponent (nullptr, false);
    deviceSelectorView.setVisible (false);
    deviceSelector.reset();
    deviceWaitLabel.setVisible (true);
    // With the selector gone, `resized` counts the wait label's 24 in place of the selector's
    // height.
    resized();
    engine.restartAudio();
    startTimer (100);
}

void AudioMidiPrefsTab::timerCallback()
{
    if (tryBuildDeviceSelector())
        stopTimer();
}

// Item ids start at 1 because a ComboBox keeps 0 for "nothing selected". The identifiers are kept
// in a list of their own, since two ports can share a name and the autosampler is given an
// identifier, not the text shown.
void AudioMidiPrefsTab::fillMidiOutputs()
{
    midiOutputChoice.clear (juce::dontSendNotification);
    midiOutputIdentifiers.clear();
    int number = 0;
    for (const auto& device : corvanta::availableMidiOutputDevices())
    {
        ++number;
        midiOutputIdentifiers.add (device.identifier);
        const auto text = device.name.isNotEmpty() ? device.name : device.identifier;
        if (text.isNotEmpty())
            midiOutputChoice.addItem (text, number);
    }
    const juce::String wanted = autosampler != nullptr ? autosampler->openHardwareMidiOutputIdentifier : juce::String();
    if (midiOutputChoice.getNumItems() == 0)
    {
        midiOutputChoice.addItem ("(No MIDI outputs)", 1);
        return;
    }
    // Matched by identifier, not by name; where the wanted one is not listed, the box shows the
    // first item. No notification is sent, so filling the box does not itself run
    // `onMidiOutputChanged`.
    const int index = midiOutputIdentifiers.indexOf (wanted);
    midiOutputChoice.setSelectedItemIndex (index >= 0 ? index : 0, juce::dontSendNotification);
}

void AudioMidiPrefsTab::onMidiOutputChanged()
{
    if (autosampler == nullptr)
        return;
    const int index = midiOutputChoice.getSelectedItemIndex();
    // An index of -1 means nothing is selected. With no devices at all, the placeholder item sits
    // at index 0 beside an empty identifier list, so 0 >= 0 returns and the placeholder is not
    // passed on as a port.
    if (index < 0 || index >= midiOutputIdentifiers.size())
        return;
    const auto identifier = midiOutputIdentifiers[index];
    autosampler->selectHardwareMidiOutput (identifier);
}

// The selector can change its own height as its contents change, and the height of all the rows
// depends on it. The layout started here hands the selector its current height back, and `setSize`
// with an unchanged size reports nothing, so the calls end once the size has settled.
void AudioMidiPrefsTab::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        resized();
}

void AudioMidiPrefsTab::resized()
{
    // The rows above and below the selector, margins included: what is left of the tab is the
    // selector's room. A room too small to use makes the rows scroll as a whole, the selector
    // at its own height (or the wait label's), so nothing scrolls inside something scrolling.
    constexpr int margins = 2 * 14, fixedRows = 22 + 6 + 72 + 8 + 34 + 14 + 22 + 6 + 48 + 6 + 30 + 10, footerRows = 6 + 44;
    // The fixed rows add up to 278, the margins to 28 and the footer rows to 50, 356 in all: a tab
    // 600 high leaves the selector 244.
    const int room = getHeight() - margins - fixedRows - footerRows;
    int height = getHeight(), width = getWidth();
    if (room < minimumSelectorRoom)
    {
        const int selectorHeight = deviceSelector != nullptr ? deviceSelector->getHeight() : 24;
        height = std::max (height, margins + fixedRows + std::max (minimumSelectorRoom, selectorHeight) + footerRows);
        // In this branch the tab is lower than 356 plus the minimum, so the rows end up higher
        // than the tab and the vertical scroll bar shows. Its thickness comes off the width, or
        // the right edge of the rows would be cut off beside it.
        if (height > getHeight())
            width = std::max (0, width - tabView.getScrollBarThickness());
    }
    tabView.setBounds (getLocalBounds());
    layOutRows (width, height);
}

// The rows and gaps above the selector must add up to `fixedRows` in `resized`, and those below it
// to `footerRows`; changing a height in one place only would give the selector the wrong room. The
// holder is sized first because `tabArea` reads its bounds.
void AudioMidiPrefsTab::layOutRows (int width, int height)
{
    rowsHolder.setSize (width, height);
    Rows rows (tabArea (rowsHolder));
    title.setBounds (rows.take (22));
    rows.gap (6);
    audioNote.setBounds (rows.take (72));
    rows.gap (8);
    reconnectButton.setBounds (rows.take (34));
    rows.gap (14);
    midiTitle.setBounds (rows.take (22));
    rows.gap (6);
    midiNote.setBounds (rows.take (48));
    rows.gap (6);
    midiOutputChoice.setBounds (rows.take (30));
    rows.gap (10);
    // The footer is cut from the bottom first, so the selector's view gets whatever lies between
    // it and the MIDI choice.
    footer.setBounds (rows.area.removeFromBottom (std::min (44, rows.area.getHeight())));
    const auto selectorArea = rows.area.withTrimmedBottom (std::min (6, rows.area.getHeight()));
    deviceWaitLabel.setBounds (selectorArea.withHeight (std::min (24, selectorArea.getHeight())));
    deviceSelectorView.setBounds (selectorArea);
    // Only the width is imposed; the height is passed back as the selector has it. The view needs
    // its new bounds before this, since its visible width follows from them.
    if (deviceSelector != nullptr)
        deviceSelector->setSize (deviceSelectorView.getMaximumVisibleWidth(), deviceSelector->getHeight());
}

//==================================================================================================

UiScalePrefsTab::UiScalePrefsTab (float uiScale, float textScaleFactor, std::function<void (float)> onScale,
                                  std::function<void (float)> onTextSize)
    : scaleCallback (std::move (onScale)), textSizeCallback (std::move (onTextSize))
{
    styleTitle (title, "UI scale");
    styleLabel (secondary, {}, 12.0f, juce::Font::plain, 0xff8b8d95);
    // In both boxes an item's id is the percentage itself, so the handlers get the factor by
    // dividing by 100: 125 gives 1.25.
    scaleChoice.addItem ("75%", 75);
    scaleChoice.addItem ("100% (Default)", 100);
    scaleChoice.addItem ("125%", 125);
    styleLabel (textSizeLabel, "Text size", juce::Font().getHeight(), juce::Font::plain, 0xfff0f0f2, juce::Justification::centredLeft);
    textSizeChoice.addItem ("100%", 100);
    textSizeChoice.addItem ("125%", 125);
    textSizeChoice.setTooltip (juce::String::fromUTF8 ("Skaliert nur Schrift (100\xe2\x80\xaf% oder 125\xe2\x80\xaf%)."));

    // The scale is snapped first because an id that no item has would leave the box blank. Text
    // size has two choices, split at 1.125, midway between 1.0 and 1.25: 1.1 shows as 100%, 1.2 as
    // 125%.
    scaleChoice.setSelectedId (snapUiScalePercent (uiScale * 100.0f), juce::dontSendNotification);
    textSizeChoice.setSelectedId (textScaleFactor >= 1.125f ? 125 : 100, juce::dontSendNotification);

    scaleChoice.onChange = [this] { onScaleChosen(); };
    textSizeChoice.onChange = [this] { onTextSizeChosen(); };
    resetButton.onClick = [this] { onResetTo100(); };

    for (auto* c : std::initializer_list<juce::Component*> { &title, &secondary, &scaleChoice, &resetButton, &textSizeLabel, &textSizeChoice })
        addAndMakeVisible (c);
}

void UiScalePrefsTab::onScaleChosen()
{
    // The callback is optional, and calling an empty `std::function` would throw.
    if (scaleCallback)
        scaleCallback ((float) scaleChoice.getSelectedId() / 100.0f);
}

void UiScalePrefsTab::onTextSizeChosen()
{
    if (textSizeCallback)
        textSizeCallback ((float) textSizeChoice.getSelectedId() / 100.0f);
}

// The notifications send both changes through the same handlers as a choice made by hand. Being
// asynchronous, they arrive when both boxes already read 100; a box that stood at 100 before sends
// none, so its callback does not run.
void UiScalePrefsTab::onResetTo100()
{
    scaleChoice.setSelectedId (100, juce::sendNotificationAsync);
    textSizeChoice.setSelectedId (100, juce::sendNotificationAsync);
}

// The scale row needs 220 + 10 + 140 = 370, which fits the 392 that a tab 420 wide, the window's
// minimum width, has inside its margins.
void UiScalePrefsTab::resized()
{
    Rows rows (tabArea (*this));
    title.setBounds (rows.take (22));
    rows.gap (10);
    secondary.setBounds (rows.take (18));
    rows.gap (10);
    auto row = rows.take (32);
    scaleChoice.setBounds (fromLeft (row, 220));
    fromLeft (row, 10);
    resetButton.setBounds (fromLeft (row, 140));
    rows.gap (14);
    auto textRow = rows.take (30);
    textSizeLabel.setBounds (fromLeft (textRow, 90));
    textSizeChoice.setBounds (fromLeft (textRow, 160));
}

//==================================================================================================

LoopPrefsTab::LoopPrefsTab()
{
    styleTitle (title, "Helix - Easy mode loop range");
    styleLabel (intro,
                "Pick the rough loop window Corvanta seeds before refining the loop with Helix in Easy mode (import and "
                "autosampler -> editor transition). Move the left thumb to set the loop start and the right thumb to set the "
                "loop end, both expressed as a percentage of the sustain. Allowed range is 30 % to 95 %; the loop must span at "
                "least 30 % of the sustain so a clean seam can be found. Click 'Apply' to save your changes.",
                13.0f, juce::Font::plain, 0xffc7c7cd, juce::Justification::topLeft, true);
    styleLabel (rangeCaption, "Loop range (start - end)", 12.0f, juce::Font::bold, 0xffe2e2ea, juce::Justification::centredLeft);
    styleLabel (rangeReadout, {}, 13.0f, juce::Font::bold, 0xfff0f0f2, juce::Justification::centred);
    styleLabel (status, {}, 11.5f, juce::Font::italic, 0xffe1b86b, juce::Justification::centredLeft);
    styleLabel (notes,
                "Notes: changes apply to the next import and the next autosampler -> editor transition. Existing loops in "
                "your session are not retroactively moved.",
                12.0f, juce::Font::plain, 0xff8b8d95);

    rangeSlider.setTooltip ("Left thumb: loop start as % of sustain. Right thumb: loop end as % of sustain. Minimum span 30 percentage points.");
    rangeSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff232328));
    rangeSlider.setColour (juce::Slider::trackColourId, juce::Colour (0xff4a9aea));
    rangeSlider.setColour (juce::Slider::thumbColourId, juce::Colour (0xffececf0));
    applyButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2f7adf));
    applyButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    applyButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    // The range is set before the values, because the slider clips values to the range it has at
    // that moment.
    rangeSlider.setRange (30.0, 95.0, 1.0);
    double start = 40.0, end = 85.0;
    corvanta::readHelixEasyLoopRangePct (start, end);
    rangeSlider.setMinAndMaxValues (start, end, juce::dontSendNotification);
    // Two pairs are kept. The last pair is where the thumbs stood after the previous change and
    // tells `constrainRange` which one moved; the saved pair is what the settings gave, and
    // `updateStatus` compares the thumbs with it.
    lastStartPct = savedStartPct = start;
    lastEndPct = savedEndPct = end;

    rangeSlider.onValueChange = [this] { onRangeDragged(); };
    applyButton.onClick = [this] { onApply(); };
    resetButton.onClick = [this] { onResetDefaults(); };

    for (auto* c : std::initializer_list<juce::Component*> { &title, &intro, &rangeCaption, &rangeSlider, &rangeReadout,
                                                             &applyButton, &resetButton, &status, &notes })
        addAndMakeVisible (c);
    updateRangeLabel();
    updateStatus();
}

// Keeps the thumbs at least 30 apart by stopping the one that moved further from its last place.
// From 40 and 85, dragging the start to 70 compares 30 with 0, so the start stops at 85 - 30 = 55
// and the end stays at 85; dragging the end to 50 stops it at 70. A pair already 30 or more apart
// comes back unchanged.
std::pair<double, double> LoopPrefsTab::constrainRange (double a, double b, double lastStart, double lastEnd)
{
    if (b - a < 30.0)
    {
        if (std::abs (a - lastStart) >= std::abs (b - lastEnd))
        {
            // The other thumb gives way only when the limits leave no room: with a last end of 50,
            // the start cannot go below 30, so the end becomes 60.
            a = std::max (30.0, std::min (lastEnd - 30.0, a));
            b = std::min (95.0, std::max (a + 30.0, lastEnd));
        }
        else
        {
            b = std::min (95.0, std::max (lastStart + 30.0, b));
            a = std::max (30.0, std::min (b - 30.0, lastStart));
        }
    }
    return { a, b };
}

// Writes the pair back only when the rule changed it, and without a notification, which would run
// this handler again. The corrected pair is then the reference for the next step of the drag.
void LoopPrefsTab::onRangeDragged()
{
    const auto [a, b] = constrainRange (rangeSlider.getMinValue(), rangeSlider.getMaxValue(), lastStartPct, lastEndPct);
    if (a != rangeSlider.getMinValue() || b != rangeSlider.getMaxValue())
        rangeSlider.setMinAndMaxValues (a, b, juce::dontSendNotification);
    lastStartPct = a;
    lastEndPct = b;
    updateRangeLabel();
    updateStatus();
}

// The span is the difference of the two rounded ends, so the three numbers shown agree: 40 and 85
// give a 45 pp span.
void LoopPrefsTab::updateRangeLabel()
{
    const int s = juce::roundToIntAccurate (rangeSlider.getMinValue());
    const int e = juce::roundToIntAccurate (rangeSlider.getMaxValue());
    rangeReadout.setText (juce::String (s) + " % - " + juce::String (e) + " %  (" + juce::String (e - s) + " pp span)",
                          juce::dontSendNotification);
}

// Compares in whole percent, as the numbers are shown: a saved 40.3 counts as equal to a thumb at
// 40, and Apply stays disabled.
void LoopPrefsTab::updateStatus()
{
    const auto r = [] (double v) { return (int) std::round (v); };
    const bool same = r (rangeSlider.getMinValue()) == r (savedStartPct) && r (rangeSlider.getMaxValue()) == r (savedEndPct);
    applyButton.setEnabled (! same);
    applyButton.setAlpha (same ? 0.5f : 1.0f);
    status.setText (same ? "Saved: " + juce::String (r (savedStartPct)) + " % - " + juce::String (r (savedEndPct)) + " %."
                         : juce::String ("Unsaved changes - click Apply to use these values for the next import / autosample."),
                    juce::dontSendNotification);
}

void LoopPrefsTab::onApply()
{
    // 65 is 95 - 30, so the limits for the end cannot cross: the highest start leaves exactly 95.
    // A range of 40 to 50 would be stored as 40 to 70.
    const double start = juce::jlimit (30.0, 65.0, rangeSlider.getMinValue());
    const double end = juce::jlimit (start + 30.0, 95.0, rangeSlider.getMaxValue());
    if (auto* settings = sharedApplicationProperties().getUserSettings())
    {
        settings->setValue ("helixEasyLoopStartPct", start);
        settings->setValue ("helixEasyLoopEndPct", end);
        saveSettingsIfNeeded (*settings);
    }
    // Read back instead of taken from `start` and `end`, so the page shows what the settings
    // yield, also when there was no settings object to write to.
    corvanta::readHelixEasyLoopRangePct (savedStartPct, savedEndPct);
    rangeSlider.setMinAndMaxValues (savedStartPct, savedEndPct, juce::dontSendNotification);
    lastStartPct = savedStartPct;
    lastEndPct = savedEndPct;
    updateRangeLabel();
    updateStatus();
}

// Moves the thumbs only; the stored range stays as it is until Apply. Since no notification is
// sent, `onRangeDragged` does not run, and the last pair and both labels are brought up to date
// here.
void LoopPrefsTab::onResetDefaults()
{
    rangeSlider.setMinAndMaxValues (40.0, 85.0, juce::dontSendNotification);
    lastStartPct = 40.0;
    lastEndPct = 85.0;
    updateRangeLabel();
    updateStatus();
}

// Nothing scrolls here, so a low tab shortens the last rows: at a height of 372, 344 remain inside
// the margins, the rows above the notes use 304, and the notes get 40 of their 44. In the same way
// a tab 420 wide leaves the reset button 392 - 150 = 242 of its 280.
void LoopPrefsTab::resized()
{
    Rows rows (tabArea (*this));
    title.setBounds (rows.take (22));
    rows.gap (6);
    intro.setBounds (rows.take (96));
    rows.gap (14);
    rangeCaption.setBounds (rows.take (18));
    rows.gap (2);
    rangeSlider.setBounds (rows.take (36));
    rows.gap (2);
    rangeReadout.setBounds (rows.take (22));
    rows.gap (14);
    auto row = rows.take (34);
    applyButton.setBounds (fromLeft (row, 140));
    fromLeft (row, 10);
    resetButton.setBounds (fromLeft (row, 280));
    rows.gap (8);
    status.setBounds (rows.take (20));
    rows.gap (10);
    notes.setBounds (rows.take (44));
}

//==================================================================================================

PrivacyPrefsTab::PrivacyPrefsTab()
{
    styleTitle (title, "Privacy & crash reports");
    styleLabel (body,
                "Crash reports help us find and fix bugs faster. All data is anonymous: no personal information, file names, "
                "or audio is ever transmitted. You can turn this on or off any time.",
                13.0f, juce::Font::plain, 0xffc7c7cd, juce::Justification::topLeft, true);
    consentToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xfff0f0f2));
    consentToggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff7ec8ff));
    styleLabel (status, {}, 12.0f, juce::Font::italic, 0xffe1b86b, juce::Justification::centredLeft);
    styleLabel (contentsNote,
                "Reports include: Corvanta version, your operating system, and a technical snapshot (call stack, memory "
                "addresses) of the program at the moment of a crash or error. They never include personal data, project "
                "files, audio buffers, or plugin presets.",
                12.5f, juce::Font::plain, 0xffb8b8c0, juce::Justification::topLeft, true);
    styleLabel (processorNote,
                "Crash reports are processed by Sentry on our behalf. If you change your mind, switch the toggle off and any "
                "in-flight reports stop immediately.",
                11.5f, juce::Font::plain, 0xff8b8d95, juce::Justification::topLeft, true);

    // Only a stored consent of exactly 1 shows as on; any other value shows as off.
    consentToggle.setToggleState (readCrashReportConsent() == 1, juce::dontSendNotification);
    consentToggle.onClick = [this] { onConsentToggled(); };
    for (auto* c : std::initializer_list<juce::Component*> { &title, &body, &consentToggle, &status, &contentsNote, &processorNote })
        addAndMakeVisible (c);
    updateStatus();
    // Polls twice a second, so that a consent or a reporting state changed elsewhere shows up
    // while the page is open.
    startTimer (500);
}

PrivacyPrefsTab::~PrivacyPrefsTab()
{
    stopTimer();
}

// The toggle has already flipped when `onClick` runs, so its state is the new choice.
void PrivacyPrefsTab::onConsentToggled()
{
    setCrashReportConsent (consentToggle.getToggleState() ? 1 : 0);
    updateStatus();
}

// Without an endpoint the text says so whether or not the reporter runs; the colour follows
// `running` alone.
void PrivacyPrefsTab::updateStatus()
{
    const bool running = isCrashReportingRunning();
    if (corvanta::crashReportEndpoint().isEmpty())
        status.setText ("Status: this build has no crash-report service; nothing is sent.", juce::dontSendNotification);
    else
        status.setText (running ? "Status: reporting is active." : "Status: reporting is off.", juce::dontSendNotification);
    status.setColour (juce::Label::textColourId, juce::Colour (running ? 0xff7fcf8a : 0xffe1b86b));
    consentToggle.setEnabled (true);
    consentToggle.setAlpha (1.0f);
}

void PrivacyPrefsTab::timerCallback()
{
    const bool consent = readCrashReportConsent() == 1;
    // Set without a notification, which would run `onConsentToggled` and store the value that was
    // just read.
    if (consent != consentToggle.getToggleState())
        consentToggle.setToggleState (consent, juce::dontSendNotification);
    updateStatus();
}

// The rows and margins need 322 + 28 = 350; in a lower tab the last note is shortened first.
void PrivacyPrefsTab::resized()
{
    Rows rows (tabArea (*this));
    title.setBounds (rows.take (22));
    rows.gap (6);
    body.setBounds (rows.take (64));
    rows.gap (10);
    consentToggle.setBounds (rows.take (28));
    rows.gap (4);
    status.setBounds (rows.take (20));
    rows.gap (14);
    contentsNote.setBounds (rows.take (86));
    rows.gap (10);
    processorNote.setBounds (rows.take (58));
}

//==================================================================================================

PreferencesContent::PreferencesContent (AutosamplerComponent* autosampler, PlaybackEngine& engine, float uiScale,
                                        float textScaleFactor, std::function<void (float)> onScale,
                                        std::function<void (float)> onTextSize)
    : audioMidiTab (std::make_unique<AudioMidiPrefsTab> (autosampler, engine)),
      uiScaleTab (std::make_unique<UiScalePrefsTab> (uiScale, textScaleFactor, std::move (onScale), std::move (onTextSize))),
      loopTab (std::make_unique<LoopPrefsTab>()),
      privacyTab (std::make_unique<PrivacyPrefsTab>())
{
    tabs.setOutline (0);
    tabs.setIndent (0);
    tabs.setTabBarDepth (28);
    tabs.setColour (juce::TabbedComponent::backgroundColourId, juce::Colour (0xff1b1b1f));
    tabs.setColour (juce::TabbedButtonBar::tabTextColourId, juce::Colour (0xffc7c7cd));
    tabs.setColour (juce::TabbedButtonBar::frontTextColourId, juce::Colours::white);
    tabs.setColour (juce::TabbedButtonBar::tabOutlineColourId, juce::Colour (0xff3a3a40));
    tabs.setColour (juce::TabbedButtonBar::frontOutlineColourId, juce::Colour (0xff7ec8ff));
    const juce::Colour tabColour (0xff1b1b1f);
    // The `false` leaves each page to its `unique_ptr`; the tab component must not delete it as
    // well.
    tabs.addTab ("Audio & MIDI", tabColour, audioMidiTab.get(), false);
    tabs.addTab ("UI scale", tabColour, uiScaleTab.get(), false);
    tabs.addTab ("Loop", tabColour, loopTab.get(), false);
    tabs.addTab ("Privacy", tabColour, privacyTab.get(), false);
    tabs.setCurrentTabIndex (0, false);
    addAndMakeVisible (tabs);
}

PreferencesContent::~PreferencesContent()
{
    // The tab component lets go of the pages while they still exist, as the members are destroyed
    // only after this body.
    tabs.clearTabs();
}

void PreferencesContent::resized()
{
    tabs.setBounds (getLocalBounds());
}

//==================================================================================================

PreferencesWindow::PreferencesWindow (MainComponent& o, PreferencesContent* content)
    : juce::DialogWindow ("Preferences",
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true, 1.0f),
      owner (&o)
{
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    // At the minimum height of 400 the tab bar's 28 leaves a page at most 372, which is 16 more
    // than the audio page needs without its selector.
    setResizeLimits (420, 400, 900, 980);
    // The window takes ownership of the content and, with `true`, its own size from it, so the
    // content needs a size before it is passed in.
    setContentOwned (content, true);
}

// The window neither hides nor deletes itself but asks the main component to close it; once that
// component is gone, the pointer is null and nothing happens. The overrides below touch no member
// after this call, which leaves the main component free to delete the window during it.
void PreferencesWindow::close()
{
    if (auto* main = dynamic_cast<MainComponent*> (owner.getComponent()))
        main->closePreferencesDialog();
}

// JUCE reports its own drawn close button here and the native title bar's through
// `userTriedToCloseWindow`, so both lead to `close`.
void PreferencesWindow::closeButtonPressed() { close(); }
void PreferencesWindow::userTriedToCloseWindow() { close(); }

// The base class would only hide the window, without the main component hearing of it. Returning
// true marks the key as handled.
bool PreferencesWindow::escapeKeyPressed()
{
    close();
    return true;
}
