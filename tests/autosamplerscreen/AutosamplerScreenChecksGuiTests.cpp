// The screen's control dumps checked with jq against the visibility table by source and workflow,
// the constructed state of the controls and the layout's edge cases; and the layout faults the
// pictures showed, probed by pixel: the open scan panel against the Sampling strip, the Calibration
// row under its header, the Easy "Sampling" title and the busy spinner at the right edge.

#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using screentest::jq;
using screentest::pump;

// Puts one screen into the asked size, scale, workflow and source. Workflow and source are set by
// direct calls rather than button clicks, so the checks that build on this do not depend on the
// mode buttons reacting.
struct ChecksScreen
{
    ChecksScreen (int w, int h, float scale, bool easy, bool hardware)
    {
        // The scale goes in before the bounds, so the layout that the new size triggers already
        // works with it.
        screen.setUiScale (scale);
        screen.setBounds (0, 0, w, h);
        pump();
        screen.setEasyWorkflowMode (easy);
        // A new screen starts on the plugin source, so just the hardware case needs a switch. The
        // pump that follows lets posted work finish before a dump or picture is taken.
        if (hardware)
            screen.selectSource (true);
        pump();
    }
    // Declared before the screen and so built before it and destroyed after it: the folders are in
    // place for the whole life of the component.
    screentest::HermeticUserFolders folders;
    AutosamplerComponent screen;
};

// Gives each combination its own file name, for example "checks-expert-hardware-1000x620-125" for
// Expert, hardware, 1000 x 620 at 1.25. At scale 1.0 the suffix is left out.
juce::String checksStateName (bool easy, bool hardware, int w, int h, float scale)
{
    return juce::String ("checks-") + (easy ? "easy" : "expert") + "-" + (hardware ? "hardware" : "plugin") + "-" + juce::String (w) + "x"
           + juce::String (h) + (scale > 1.0f ? "-125" : "");
}

// Which controls show, by source ($hw) and workflow ($expert); the scan panel is open as after a
// first start with nothing scanned.
const char* const visibilityTable = R"JQ(
def want($hw; $expert):
  ($hw | not) as $plugin |
  { pluginChooser: $plugin, pluginChooserButton: $plugin, loadPluginButton: $plugin, showPluginUiButton: $plugin,
    scanPanelToggleButton: $plugin, sourceTabs: $plugin, scanPanelCloseButton: $plugin, scanVst3Toggle: $plugin, scanClapToggle: $plugin,
    quarantineSelectedButton: ($plugin and $expert), filterVst3Toggle: ($plugin and $expert), filterAuToggle: ($plugin and $expert),
    filterClapToggle: ($plugin and $expert), showQuarantineButton: ($plugin and $expert), clearQuarantineButton: ($plugin and $expert),
    retryQuarantinedButton: ($plugin and $expert), secondLayerToggle: ($plugin and $expert), layer1MixSlider: ($plugin and $expert),
    extendedGapToggle: ($plugin and $expert),
    midiOutCombo: $hw, audioInputCombo: $hw, midiChannelCombo: $hw, monitorToggle: $hw, monoToggle: $hw, refreshDevicesButton: $hw,
    monitorLabel: $hw, monitorVolumeSlider: $hw, testMidiAudioButton: $hw, noiseFloorButton: $hw,
    inputGainLabel: ($expert or $hw), calibrateButton: ($expert or $hw),
    velocityLayersToggle: $expert, velocityLabel: $expert, velocitySlider: $expert, releaseTailLabel: $expert, shortTailButton: $expert,
    trueZeroButton: $expert, fadeLabel: $expert, fadeSlider: $expert, zoneSmoothingToggle: $expert, loopDetectionLabel: $expert,
    fluxButton: $expert, xrayButton: $expert, helixButton: $expert,
    hardwareSourceButton: true, pluginSourceButton: true, pathStatusLabel: true, middleCButtonsLabel: true, middleCC3Button: true,
    middleCC4Button: true, noteRangeSlider: true, keyboard: true, summaryLabel: true, noteSpacingLabel: true, noteSpacingCombo: true,
    semitonesLabel: true, sustainLabel: true, sustainSlider: true, nameLabel: true, nameEditor: true, loopModeButton: true,
    oneShotButton: true, statusLabel: true, startButton: true,
    pluginSearchButton: false, filterVst2Toggle: false, clapUiHalfScaleToggle: false, minimalAuToggle: false, scanAuToggle: false,
    scanVst2Toggle: false, tailStrictnessSlider: false, tailLabel: false, velocityListLabel: false, velocityListEditor: false,
    middleCLabel: false, middleCCombo: false, separatorLabel: false, separatorCombo: false, suffixLabel: false, suffixCombo: false,
    legacyMidiToggle: false, helixBlendLabel: false, rangeStartLabel: false, startNoteCombo: false, startOctaveCombo: false,
    rangeEndLabel: false, endNoteCombo: false, endOctaveCombo: false, easyWorkflowButton: false, expertWorkflowButton: false,
    backToEditorButton: false, titleLabel: false, layer1Label: false, layer2Label: false, layer2Chooser: false,
    layer2ChooserButton: false, loadLayer2Button: false, showLayer2UiButton: false, layer2MixSlider: false, pluginSearchEditor: false,
    pluginSearchCloseButton: false, roundRobinSetupButton: false };
want($hw; $expert) as $want
| (["pluginChooser", "startButton", "keyboard", "nameEditor"] - map(.name)) as $missing
| [.[] | select(.name as $n | $want | has($n)) | select(.visible != $want[.name]) | "\(.name) visible=\(.visible)"]
| (. + ($missing | map("missing \(.)"))) | join("; ")
)JQ";

// Layout edge cases: shown controls other than the keyboard lie inside the window and never under
// the keyboard; the keyboard keeps its least height even where that runs past a short window;
// hidden controls of another mode have no size.
const char* const layoutEdges = R"JQ(
def box($n): (map(select(.name == $n))[0].bounds);
box("keyboard") as $k
| [ (.[] | select(.showing and .bounds[2] > 0 and .bounds[3] > 0 and .name != "keyboard")
         | select(.bounds[0] < 0 or .bounds[1] < 0 or .bounds[0] + .bounds[2] > $w or .bounds[1] + .bounds[3] > $h
                  or (.bounds[1] + .bounds[3] > $k[1] and .bounds[1] < $k[1] + $k[3] and .bounds[0] + .bounds[2] > $k[0]
                      and .bounds[0] < $k[0] + $k[2]))
         | "\(.name) at \(.bounds)"),
    (if $k[3] < (if $expert then 56 else 86 end) then "keyboard \($k[3]) high" else empty end),
    (.[] | select(.visible | not) | select(.bounds[2] > 0 and .bounds[3] > 0) | select(.name != "sourceTabs")
         | select(.name | test("^(velocityList|separator|suffix|middleCCombo|middleCLabel|helixBlend|range|startNote|startOctave|endNote|endOctave|tail)"))
         | "\(.name) hidden with bounds \(.bounds)")
  ] | join("; ")
)JQ";

// Values the two filters read as $hw, $expert, $w and $h. They are written as JSON text and have
// to arrive as JSON: the filters apply "not" to $hw and compare $w and $h with numbers, and in jq
// even the string "false" counts as true.
juce::StringPairArray flags (bool hardware, bool expert, int w, int h)
{
    juce::StringPairArray args;
    args.set ("hw", hardware ? "true" : "false");
    args.set ("expert", expert ? "true" : "false");
    args.set ("w", juce::String (w));
    args.set ("h", juce::String (h));
    return args;
}

// Draws the component at scale factor 1, so a pixel in the image has the same coordinates as the
// point in the component. The pixel probes below rely on that when they take positions from
// control bounds.
juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Integer mean of the three channels, 0 to 255, with alpha ignored. The colour 0xe9e8e4 gives (233
// + 232 + 228) / 3 = 231.
int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }
} // namespace

// Runs both jq filters over sixteen states: four size and scale pairs, two workflows, two sources.
// Each filter collects its mismatches and joins them into one string, so an empty answer means
// agreement and any other answer names the controls that differ.
TEST (AutosamplerScreenChecks, DumpsFollowTheVisibilityTableAndTheLayoutEdgeCases)
{
    struct Size { int w, h; float scale; };
    for (auto size : { Size { 1280, 800, 1.0f }, Size { 1000, 620, 1.0f }, Size { 1280, 800, 1.25f }, Size { 1000, 620, 1.25f } })
        for (bool easy : { true, false })
            for (bool hardware : { false, true })
            {
                const auto name = checksStateName (easy, hardware, size.w, size.h, size.scale);
                SCOPED_TRACE (name.toStdString());
                // A new screen for every state, so nothing carries over from the one before.
                ChecksScreen s (size.w, size.h, size.scale, easy, hardware);
                const auto dump = screentest::writeControlDump (s.screen, name);
                // The filters think in terms of Expert while the loop counts in Easy, hence the
                // negation.
                const auto args = flags (hardware, ! easy, size.w, size.h);
                // Dump rows whose name the table does not list are passed over. A wrong one comes
                // back as text such as "startButton visible=false", and four key controls are also
                // reported when the dump lacks them.
                EXPECT_EQ (jq (dump, visibilityTable, args), "");
                // At 1.25 in a 620 px window the Expert hardware plan needs more height than there is.
                EXPECT_EQ (jq (dump, layoutEdges, args), "");
                // Pins how lengths round at 1.25: 44 gives exactly 55, while 67.5, 92.5 and 62.5
                // go to the even neighbours 68, 92 and 62. The filter walks its own list of names,
                // so the widths come out in that order whatever the order of the dump.
                if (! easy && size.scale > 1.0f)
                    EXPECT_EQ (jq (dump, "[\"nameLabel\", \"middleCButtonsLabel\", \"semitonesLabel\", \"sustainLabel\"] as $n"
                                         " | [$n[] as $x | .[] | select(.name == $x) | .bounds[2]] | map(tostring) | join(\",\")"),
                               "55,68,92,62")
                        << "S(44), S(54), S(74) and S(50) at 1.25";
            }
}

// Compares a screen in its starting state, Easy with the plugin source, with a table of expected
// properties. Each dump row is looked up by name and just the properties listed for it are
// compared, so a control can be added to the screen without touching the table.
TEST (AutosamplerScreenChecks, ConstructedControlsMatchTheControlTable)
{
    ChecksScreen s (1280, 800, 1.0f, true, false);
    const auto dump = screentest::writeControlDump (s.screen, "checks-constructed");
    // The status text follows from the other defaults: notes 36 to 96 in steps of 6 are 60 / 6 + 1
    // = 11 notes, and with one velocity that makes 11 samples. A changed default range or spacing
    // has to change this line too.
    const char* const table = R"JQ(
{ startButton: {text: "Start Autosampling", tooltip: "Renders the current note range with your settings. Click again while running to stop."},
  calibrateButton: {text: "Calibrate v127"}, noiseFloorButton: {text: "Noise floor"}, refreshDevicesButton: {text: "Refresh devices"},
  testMidiAudioButton: {text: "Test MIDI + Audio"}, monitorToggle: {text: "Monitor", toggled: true}, monoToggle: {text: "Mono", toggled: false},
  midiChannelCombo: {text: "1"},
  pluginChooser: {text: "Choose Plugin"}, layer2Chooser: {text: "Choose Layer 2 Plugin"},
  filterVst3Toggle: {toggled: true}, filterClapToggle: {toggled: true}, filterAuToggle: {toggled: false},
  filterVst2Toggle: {enabled: false}, scanVst2Toggle: {enabled: false}, clapUiHalfScaleToggle: {enabled: false},
  scanVst3Toggle: {toggled: true}, scanClapToggle: {toggled: true},
  showPluginUiButton: {text: "Show UI", enabled: false}, showLayer2UiButton: {enabled: false}, loadPluginButton: {text: "Load Plugin", enabled: false},
  secondLayerToggle: {text: "Second Layer", toggled: false}, quarantineSelectedButton: {text: "Hide Plugins"},
  velocityListEditor: {text: "30,60,90,110"}, velocityLayersToggle: {text: "Velocity Layers", toggled: false},
  shortTailButton: {text: "Short tail", toggled: true}, trueZeroButton: {text: "True zero", toggled: false},
  noteSpacingCombo: {text: "6"}, middleCCombo: {text: "C3 = 60"}, separatorCombo: {text: "Space"}, suffixCombo: {text: "Note (C3)"},
  inputGainLabel: {text: "Input gain: 0.0 dB (x1.00)"}, pathStatusLabel: {text: "Path: No Plugin"},
  summaryLabel: {text: "c1 - c6  (MIDI 36 - 96)"},
  statusLabel: {text: "11 notes x 1 vel  =  11 samples  |  4.0s sustain  |  Algo Helix  |  Loop  |  Short Tail 0.25s"},
  monitorLabel: {text: "Monitor"}, tailStrictnessSlider: {enabled: false}, roundRobinToggle: {text: "Round Robin", toggled: false},
  zoneSmoothingToggle: {text: "Zone Smoothing", toggled: false}, extendedGapToggle: {text: "Extended Gap", toggled: false},
  legacyMidiToggle: {text: "Legacy MIDI (v0.95)", toggled: false}, loopModeButton: {text: "Loop"}, oneShotButton: {text: "One Shot"},
  fluxButton: {text: "Flux"}, xrayButton: {text: "X-ray"}, helixButton: {text: "Helix"}, middleCC3Button: {text: "C3=60"},
  middleCC4Button: {text: "C4=60"}, hardwareSourceButton: {text: "Hardware Synth"}, pluginSourceButton: {text: "VST/AU/CLAP"},
  backToEditorButton: {text: "Back to Editor"}, easyWorkflowButton: {text: "Easy"}, expertWorkflowButton: {text: "Expert"},
  scanPluginsButton: {text: "Scan for Plugins"}, retryQuarantinedButton: {text: "Retry Quarantined"}, skipScanButton: {text: "Skip"},
  addFolderButton: {text: "Add Folder..."}, useDefaultFoldersButton: {text: "Use Defaults"}, showQuarantineButton: {text: "Show Quarantine"},
  clearQuarantineButton: {text: "Clear Quarantine"}, pluginScanHeaderLabel: {text: "Plugin Scan"}, scanFormatsLabel: {text: "VST3/CLAP scan."},
  sustainLabel: {text: "Sustain"}, nameLabel: {text: "Name"}, noteSpacingLabel: {text: "Every"}, semitonesLabel: {text: "semitones"},
  fadeLabel: {text: "Fade"}, releaseTailLabel: {text: "Release tail"}, velocityLabel: {text: "Vel"}, middleCButtonsLabel: {text: "Middle C"},
  tailLabel: {text: "Tail"}, nameEditor: {text: ""} }
as $want
| [.[] | . as $row | ($want[$row.name] // {}) | to_entries[] | select($row[.key] != .value) | "\($row.name).\(.key)=\($row[.key])"]
| join("; ")
)JQ";
    EXPECT_EQ (jq (dump, table), "");
    // Just the end of the text is compared, which leaves room for something in front of the words.
    // The panel is open at the start, so the button offers to hide it.
    EXPECT_EQ (jq (dump, "map(select(.name == \"scanPanelToggleButton\"))[0].text | endswith(\"Hide plugin scan\")"), "true");
    EXPECT_EQ (jq (dump, "[.[] | select(.name == \"fadeSlider\" or .name == \"fadeLabel\") | .alpha] | map(. == 1) | all"), "true")
        << "Short tail is on, so the fade controls are not dimmed";
}

// Covers both outcomes of opening the panel in Expert with the plugin source. At 1280 x 800 the
// strip moves below the panel and the keyboard still fits; in the two lower windows the panel
// overlaps the strip and has to cover it completely.
TEST (AutosamplerScreenChecks, TheOpenScanPanelMovesTheSamplingStripBelowItWhereThereIsRoom)
{
    {
        ChecksScreen s (1280, 800, 1.0f, false, false);
        auto& a = s.screen;
        // The comparisons below say something just while the panel is open, so the test stops here
        // if it is not.
        ASSERT_TRUE (a.sourceTabs.isVisible());
        EXPECT_GT (a.samplingCardBounds.getY(), a.scanPanelBounds.getBottom()) << "the Sampling title stays clear of the panel";
        EXPECT_GE (a.keyboard.getHeight(), 56);
        EXPECT_LE (a.keyboard.getBottom(), 800);
        // Closing the panel has to undo the shift: the bottom area starts 228 px above the
        // window's lower edge again, at y = 572.
        a.setScanPanelExpanded (false);
        EXPECT_EQ (a.bottomAreaBounds.getY(), 800 - 228) << "a closed panel leaves the plan as it was";
    }
    // Without the room the panel lies over the strip and the middle row; nothing below shows
    // through its margin: down the panel's left edge the gradient only darkens.
    for (auto size : { std::pair<int, int> { 1000, 620 }, std::pair<int, int> { 1280, 720 } })
    {
        ChecksScreen s (size.first, size.second, 1.0f, false, false);
        auto& a = s.screen;
        // Confirms that this size really gives an overlap. Without it the pixel probe would pass
        // with nothing lying under the panel.
        ASSERT_LT (a.samplingCardBounds.getY(), a.scanPanelBounds.getBottom());
        const auto image = render (a);
        // Six pixels inside the left edge is the panel's own margin, where an edge or text of the
        // strip beneath would show up as a jump in brightness.
        const int x = a.scanPanelBounds.getX() + 6;
        int bumps = 0;
        // Twelve pixels are left out at the top and bottom to stay away from the panel's border. A
        // row counts as a bump when it is more than 1 brighter than the row above: 200 to 201
        // passes as rounding in the gradient, 200 to 202 does not.
        for (int y = a.scanPanelBounds.getY() + 12; y < a.scanPanelBounds.getBottom() - 12; ++y)
            if (brightness (image.getPixelAt (x, y + 1)) > brightness (image.getPixelAt (x, y)) + 1)
                ++bumps;
        EXPECT_EQ (bumps, 0) << size.first << "x" << size.second;
        // The width alone keeps the two file names apart, since the sizes in this loop are 1000
        // and 1280 wide.
        screentest::writeImage (image, "checks-expert-plugin-panel-over-strip-" + juce::String (size.first));
    }
}

// Checks in Expert, where the calibration row shows for both sources, that the row starts exactly
// at the lower edge of its header and ends at least 4 px above the lower edge of the Source card.
TEST (AutosamplerScreenChecks, TheCalibrationRowSitsUnderItsHeader)
{
    for (bool hardware : { false, true })
        for (float scale : { 1.0f, 1.25f })
        {
            ChecksScreen s (1280, 800, scale, false, hardware);
            auto& a = s.screen;
            EXPECT_EQ (a.inputGainLabel.getY(), a.calibrationHeaderBounds.getBottom()) << hardware << " " << scale;
            EXPECT_LE (a.inputGainLabel.getBottom(), a.sourceCardBounds.getBottom() - 4) << "inside the Source card";
        }
}

// Looks for the drawn word itself, because the title is painted by the screen and is not a control
// that a dump could list.
TEST (AutosamplerScreenChecks, EasyShowsTheSamplingTitleAboveTheNameField)
{
    for (float scale : { 1.0f, 1.25f })
    {
        ChecksScreen s (1280, 800, scale, true, false);
        auto& a = s.screen;
        const auto image = render (a);
        // Header height: the scaled 16 px line plus 4, which is 20 at scale 1.0 and 24 at 1.25. It
        // has to follow the layout's own figure or the probe below looks in the wrong place.
        const int hdr = scaleUiLength (scale, 16) + 4;
        // The area ends 8 px above the name field at either scale. At 1.0 it starts 24 px above
        // the field and is 16 high; at 1.25 it starts 28 px above and is 20 high.
        const juce::Rectangle<int> titleArea (a.nameEditor.getX() + 4, a.nameEditor.getY() - 8 - hdr + 4, 120, hdr - 4);
        // Counts pixels darker than 0x90 (144) as parts of letters. More than 20 are asked for, so
        // a few stray dark pixels do not pass for a word.
        int dark = 0;
        for (int y = titleArea.getY(); y < titleArea.getBottom(); ++y)
            for (int x = titleArea.getX(); x < titleArea.getRight(); ++x)
                if (brightness (image.getPixelAt (x, y)) < 0x90)
                    ++dark;
        EXPECT_GT (dark, 20) << "the word is drawn where it can be seen, at " << scale;
    }
}

// Finds the spinner by comparing an idle and a busy picture of the same screen, so its colour and
// shape do not matter, just where pixels changed.
TEST (AutosamplerScreenChecks, BusySpinnerKeepsTwentyPixelsFromTheRightEdge)
{
    ChecksScreen s (1000, 620, 1.0f, false, false);
    auto& a = s.screen;
    // The case needs Start so far to the right that a spinner 8 px beside it would pass the limit
    // of 20 px from the edge. With another window width the limit might not come into play.
    ASSERT_GT (a.startButton.getRight() + 8, a.getWidth() - 20) << "Start sits at the right edge";
    const auto idle = render (a);
    // Sets the flag alone, with no click and no pump between the two pictures, so the difference
    // is limited to what painting makes of the flag.
    a.offlineJobRunning = true;
    const auto busy = render (a);
    a.offlineJobRunning = false;
    const int cy = a.startButton.getBounds().getCentreY();
    // In the 1000 px window the scan covers columns 976 to 999. Changes in 980 to 995 fall in the
    // spinner's box; 976 to 979 and 996 to 999 are the strips on either side that must stay as
    // they were.
    int changedInBox = 0, changedAtEdge = 0;
    for (int y = cy - 10; y <= cy + 10; ++y)
        for (int x = a.getWidth() - 24; x < a.getWidth(); ++x)
            if (idle.getPixelAt (x, y) != busy.getPixelAt (x, y))
                ++(x >= a.getWidth() - 20 && x < a.getWidth() - 4 ? changedInBox : changedAtEdge);
    EXPECT_GT (changedInBox, 10) << "the spinner is drawn";
    EXPECT_EQ (changedAtEdge, 0) << "nothing closer than 4 px to the edge or left of the 16 px box";
}

// Renders the bar alone at 0 % and 100 % and checks two things in each picture: text pixels around
// the middle and the colour near the left end.
TEST (AutosamplerScreenChecks, ProgressBarDrawsItsPercentOverTheFill)
{
    ChecksScreen s (1280, 800, 1.0f, false, false);
    auto& bar = s.screen.progressBar;
    // A lower bar would have no room for the text, and the counts below would then fail for a
    // reason that is hard to read.
    ASSERT_GE (bar.getHeight(), 12);
    // Text pixels in the bar's middle: dark on the track at 0 %, near white on the green fill at 100 %.
    auto textPixels = [&bar, &s] (double progress, bool whiteText)
    {
        s.screen.progressFraction = progress;
        bar.showValue(); // the idle bar takes a value when handed one, as the screen's reset does
        const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f);
        int count = 0;
        // The percent text is centred, so a band of 60 columns around the middle is enough to find
        // it.
        const int cx = bar.getWidth() / 2;
        for (int y = 0; y < bar.getHeight(); ++y)
            for (int x = cx - 30; x < cx + 30; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // The two cases need different tests: white text asks for each channel above 0xe0
                // (224), dark text for a mean below 0xa0 (160).
                if (whiteText ? (c.getRed() > 0xe0 && c.getGreen() > 0xe0 && c.getBlue() > 0xe0) : brightness (c) < 0xa0)
                    ++count;
            }
        // Four pixels in from the left at mid height is clear of the text and is among the first
        // places the fill reaches.
        const auto left = image.getPixelAt (4, bar.getHeight() / 2);
        return std::pair<int, juce::Colour> { count, left };
    };
    const auto [zeroText, zeroLeft] = textPixels (0.0, false);
    EXPECT_GT (zeroText, 5) << "\"0%\" in the secondary text colour";
    // Green minus red tells the fill from the neutral track: a difference under 20 counts as
    // unfilled, and one over 60, as asked for at 100 %, counts as filled.
    EXPECT_LT (zeroLeft.getGreen() - zeroLeft.getRed(), 20) << "no fill at 0 %";
    const auto [fullText, fullLeft] = textPixels (1.0, true);
    EXPECT_GT (fullText, 5) << "\"100%\" in white over the fill";
    EXPECT_GT (fullLeft.getGreen() - fullLeft.getRed(), 60) << "the green fill runs from the left edge";
}
