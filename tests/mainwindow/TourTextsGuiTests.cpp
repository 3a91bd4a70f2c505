// Every step of the start screen's, the inline Autosampler's, the editor's and the post-hand-off
// tours, title and body, in order and by variant (looped material or one-shots, the find-loop
// step, the tabbed or the classic Expert header), as the real main window presents them.

#include "TourTestSupport.h"

#include <string>

namespace
{
/** One row of a tour's step table. `label` is the step number, or "N, looped", "N, not looped",
    "N (only with the find-loop step)", "next" and "last" for the rows of the variants; the texts
    are given for looped material first and one-shots second (the same where they agree). */
struct TourRow
{
    // Only expectedSteps() reads the label, and it looks for three marks in it: ", looped", "not
    // looped" and "find-loop". A label without a mark, such as "3", "next" or "last", keeps its
    // row in every variant. The number is for the reader: it is compared with nothing, and the
    // place of the row in its array decides which step it describes.
    const char* label;
    // Each row must fill both pairs, since expectedSteps() takes one pair or the other by its
    // looped flag and has no fallback when one is left out. The pairs differ only in rows 3 to 6
    // of postHandoffRows; the other tables repeat the same text twice and tell their variants
    // apart by marked rows instead. The pointers refer to string literals, which live as long as
    // the program, so nothing here owns memory.
    const char *loopTitle, *loopBody, *oneShotTitle, *oneShotBody;
};

// Six rows without marks and with equal pairs, so expectedSteps() gives the same six steps
// whatever flags it gets. The texts are compared character by character, so a changed hyphen,
// space or \n in the program's wording has to be changed in both pairs here as well.
const TourRow landingRows[] = {
    { "0", "Welcome to Corvanta", "A quick tour of the start screen - each card is the next main action, top to bottom.\nSkip anytime. Next we highlight New upload, New autosample, and drag and drop.",
      "Welcome to Corvanta", "A quick tour of the start screen - each card is the next main action, top to bottom.\nSkip anytime. Next we highlight New upload, New autosample, and drag and drop." },
    { "1", "New upload (existing files)", "Use New upload when you already have WAV, AIFF, FLAC, or SFZ files (or a multisample folder) and want loops, one-shots, or export for a specific device.\nThis card opens the file picker. Any order is fine - upload, autosample, or drop files below.",
      "New upload (existing files)", "Use New upload when you already have WAV, AIFF, FLAC, or SFZ files (or a multisample folder) and want loops, one-shots, or export for a specific device.\nThis card opens the file picker. Any order is fine - upload, autosample, or drop files below." },
    { "2", "Or: record a new multisample", "Choose New autosample to capture a VST3, AU, or CLAP plugin - or an external hardware synth - into new samples.\nAfter capture, Corvanta can find loops, and you export from the editor.",
      "Or: record a new multisample", "Choose New autosample to capture a VST3, AU, or CLAP plugin - or an external hardware synth - into new samples.\nAfter capture, Corvanta can find loops, and you export from the editor." },
    { "3", "Or: drag files here", "Drop files or folders here - same as New upload (WAV, AIFF, FLAC, SFZ, or folders).\nInclude the .elmulti file when importing a Tonverk autosample pool.",
      "Or: drag files here", "Drop files or folders here - same as New upload (WAV, AIFF, FLAC, SFZ, or folders).\nInclude the .elmulti file when importing a Tonverk autosample pool." },
    { "4", "Need help later?", "Stuck? Click the ? button in the top bar (same spot here and in the editor).\nIt picks the right tour for the current screen.",
      "Need help later?", "Stuck? Click the ? button in the top bar (same spot here and in the editor).\nIt picks the right tour for the current screen." },
    { "5", "Pick your path", "When you are ready, click New upload, New autosample, or drop files into the highlighted area.\nThe guided tour continues after you start one of these actions. Done simply closes this intro.",
      "Pick your path", "When you are ready, click New upload, New autosample, or drop files into the highlighted area.\nThe guided tour continues after you start one of these actions. Done simply closes this intro." },
};

// Thirteen unmarked rows with equal pairs, so the flags passed to expectedSteps() do not matter
// here either. The tour must have exactly 13 steps, indexes 0 to 12, because expectOnScreen()
// compares the number of steps before it compares a text.
const TourRow inlineRows[] = {
    { "0", "Autosampler", "Welcome to the inline Autosampler - capture notes from a plugin or hardware, and Corvanta builds the samples.\nThis tour follows the panel like a page: each step is the next control strip, left to right and then down, ending at Start Autosampling.\nPlugin-specific steps (scan, list, Load) apply when Plugin is selected. Switch to Hardware first if you only use external gear.",
      "Autosampler", "Welcome to the inline Autosampler - capture notes from a plugin or hardware, and Corvanta builds the samples.\nThis tour follows the panel like a page: each step is the next control strip, left to right and then down, ending at Start Autosampling.\nPlugin-specific steps (scan, list, Load) apply when Plugin is selected. Switch to Hardware first if you only use external gear." },
    { "1", "Easy mode", "Keep Easy selected (highlighted).\nEasy shows only what you need: pick a source, set the note range, and start capture.\nSwitch to Expert later for loop algorithms, velocity layers, tails, and more.",
      "Easy mode", "Keep Easy selected (highlighted).\nEasy shows only what you need: pick a source, set the note range, and start capture.\nSwitch to Expert later for loop algorithms, velocity layers, tails, and more." },
    { "2", "Plugin source", "Choose Plugin (VST3, AU, or CLAP) to sample a software instrument.\nWe switch to the plugin source automatically if the tour needs it.\nPick Hardware instead if you record an external synth.",
      "Plugin source", "Choose Plugin (VST3, AU, or CLAP) to sample a software instrument.\nWe switch to the plugin source automatically if the tour needs it.\nPick Hardware instead if you record an external synth." },
    { "3", "Scan plugins", "We open the scan panel and start the plugin scan.\nThe first full scan can take a while if you have many plugins.\nKeep pressing Next while it runs - the tour explains the rest of the Autosampler. You can read ahead while the scan is still busy.",
      "Scan plugins", "We open the scan panel and start the plugin scan.\nThe first full scan can take a while if you have many plugins.\nKeep pressing Next while it runs - the tour explains the rest of the Autosampler. You can read ahead while the scan is still busy." },
    { "4", "Pick an instrument", "The plugin list. The scan may still be filling it in.\nWhen the list is ready, pick your instrument (use the search field if it gets long).\nIf nothing is selectable yet, finish the tour and come back when the scan completes.",
      "Pick an instrument", "The plugin list. The scan may still be filling it in.\nWhen the list is ready, pick your instrument (use the search field if it gets long).\nIf nothing is selectable yet, finish the tour and come back when the scan completes." },
    { "5", "Load the plugin", "Press Load Plugin to open the instrument in the host.\nUse Show UI to open the plugin window.\nWait until the instrument has finished loading before continuing.",
      "Load the plugin", "Press Load Plugin to open the instrument in the host.\nUse Show UI to open the plugin window.\nWait until the instrument has finished loading before continuing." },
    { "6", "Name your sample", "Set the base name for the rendered files and the session.\nCorvanta appends the note name (and velocity, when used) automatically.",
      "Name your sample", "Set the base name for the rendered files and the session.\nCorvanta appends the note name (and velocity, when used) automatically." },
    { "7", "Every N semitones", "Every sets the spacing between captured notes in semitones.\nDefault is 6 - about two notes per octave.\n1 = every chromatic key. Larger strides keep multisamples lighter and faster to render.",
      "Every N semitones", "Every sets the spacing between captured notes in semitones.\nDefault is 6 - about two notes per octave.\n1 = every chromatic key. Larger strides keep multisamples lighter and faster to render." },
    { "8", "Middle C (C3 vs C4)", "Choose whether MIDI 60 (Middle C) is labeled C3 or C4.\nMatches your DAW or instrument naming - it does not change the audio.",
      "Middle C (C3 vs C4)", "Choose whether MIDI 60 (Middle C) is labeled C3 or C4.\nMatches your DAW or instrument naming - it does not change the audio." },
    { "9", "Sustain", "Sustain is how long each note is held before the tail is captured.\nLonger for pads, shorter for tight sounds.\nYou can change it later for another pass.",
      "Sustain", "Sustain is how long each note is held before the tail is captured.\nLonger for pads, shorter for tight sounds.\nYou can change it later for another pass." },
    { "10", "Loop vs One Shot (capture)", "These buttons set what happens after each note is rendered.\nLoop - Corvanta searches for a seamless loop (pads, strings, held tones).\nOne Shot - one natural decay per key, no loop search (drums, plucks, short hits).\nPick the mode that matches how you will use the instrument later.",
      "Loop vs One Shot (capture)", "These buttons set what happens after each note is rendered.\nLoop - Corvanta searches for a seamless loop (pads, strings, held tones).\nOne Shot - one natural decay per key, no loop search (drums, plucks, short hits).\nPick the mode that matches how you will use the instrument later." },
    { "11", "Note range and keyboard", "The strip above the keyboard sets which MIDI notes are captured.\nDrag the range control; use the small keyboard to preview notes before rendering.\nMatch the span to the register you need on the instrument.",
      "Note range and keyboard", "The strip above the keyboard sets which MIDI notes are captured.\nDrag the range control; use the small keyboard to preview notes before rendering.\nMatch the span to the register you need on the instrument." },
    { "12", "Start autosampling", "When the range looks right, press Start Autosampling.\nCorvanta renders offline, then opens the editor.\nAfter the first run, once import and loop search are done, a short editor tour starts automatically.",
      "Start autosampling", "When the range looks right, press Start Autosampling.\nCorvanta renders offline, then opens the editor.\nAfter the first run, once import and loop search are done, a short editor tour starts automatically." },
};

// Twelve rows, of which no variant shows all. With looped material and the find-loop step, only
// "7, not looped" drops out, which leaves 11 steps with "next" at index 9 and "last" at index 10.
// With one-shots and no find-loop step, "7, looped" and row 8 drop out, which leaves 10 steps, and
// the same two rows move to indexes 8 and 9. That is why they carry words instead of numbers.
const TourRow easyEditorRows[] = {
    { "0", "Header - top row", "Easy editor with samples loaded. Top row, left to right: brand, Easy vs Expert, undo and redo, ? help, header collapse, New Upload, New Autosample.",
      "Header - top row", "Easy editor with samples loaded. Top row, left to right: brand, Easy vs Expert, undo and redo, ? help, header collapse, New Upload, New Autosample." },
    { "1", "Header - MIDI, name, export", "Second header row: MIDI input and Rescan, patch name and Apply, then export device, format, peak, loop-on-release, and ZIP.\nStatus text sits under this row. These settings apply to every export from this session.",
      "Header - MIDI, name, export", "Second header row: MIDI input and Rescan, patch name and Apply, then export device, format, peak, loop-on-release, and ZIP.\nStatus text sits under this row. These settings apply to every export from this session." },
    { "2", "Easy vs Expert", "Easy focuses on trim, levels, naming, and export. Switch to Expert when you need per-card loop search (Flux, X-ray, Helix), Helix tools, and the Live Play tab.",
      "Easy vs Expert", "Easy focuses on trim, levels, naming, and export. Switch to Expert when you need per-card loop search (Flux, X-ray, Helix), Helix tools, and the Live Play tab." },
    { "3", "Samples row (scroll)", "Easy stacks every layer as a full-width card in one scroll area - there is no side list.\nThe stats line above shows how many samples are loaded and the approximate size of the uncompressed audio in the export bundle (what your sampler will hold - not the smaller ZIP on disk).\nScroll to another card to switch layers; click a card to focus it.",
      "Samples row (scroll)", "Easy stacks every layer as a full-width card in one scroll area - there is no side list.\nThe stats line above shows how many samples are loaded and the approximate size of the uncompressed audio in the export bundle (what your sampler will hold - not the smaller ZIP on disk).\nScroll to another card to switch layers; click a card to focus it." },
    { "4", "Sample cards column", "Each focused card runs top to bottom: export filename row, include-in-export, Move both, Snapshots, root note, and waveform tools.",
      "Sample cards column", "Each focused card runs top to bottom: export filename row, include-in-export, Move both, Snapshots, root note, and waveform tools." },
    { "5", "Filename, export, Move both, snapshots", "Each card starts here: file naming and include-in-export.\nMove both links loop start (S) and loop end (E) - drag either handle and the whole loop region slides without changing length.\nSnapshots capture loop states for quick A/B. Use this row before fine waveform edits.",
      "Filename, export, Move both, snapshots", "Each card starts here: file naming and include-in-export.\nMove both links loop start (S) and loop end (E) - drag either handle and the whole loop region slides without changing length.\nSnapshots capture loop states for quick A/B. Use this row before fine waveform edits." },
    { "6", "Root note", "Root note anchors each WAV to the keyboard map. Confirm it before judging trim or loop length.",
      "Root note", "Root note anchors each WAV to the keyboard map. Confirm it before judging trim or loop length." },
    { "7, looped", "Loop handles on the card", "Drag S and E on the overview strip when loop points exist.\nUse the crossfade handle when crossfade is enabled. Undo and redo stay in the top header row.",
      "Loop handles on the card", "Drag S and E on the overview strip when loop points exist.\nUse the crossfade handle when crossfade is enabled. Undo and redo stay in the top header row." },
    { "7, not looped", "Trim on the card", "Start and end trim, cut, and fades shape one-shot decays. Batch toggles mirror one trim side across every card.\nFind loop and Helix live in Expert when your material supports looping.",
      "Trim on the card", "Start and end trim, cut, and fades shape one-shot decays. Batch toggles mirror one trim side across every card.\nFind loop and Helix live in Expert when your material supports looping." },
    { "8 (only with the find-loop step)", "Find loop & Apply toolbar", "Find loop and Apply shortcuts appear when loop playback makes sense. Skip this row when every layer is auditioned as a one-shot.",
      "Find loop & Apply toolbar", "Find loop and Apply shortcuts appear when loop playback makes sense. Skip this row when every layer is auditioned as a one-shot." },
    { "next", "Playback on the card", "Use the card transport to audition. Check levels before exporting.",
      "Playback on the card", "Use the card transport to audition. Check levels before exporting." },
    { "last", "Mini keyboard", "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools.\nHardware MIDI works too.",
      "Mini keyboard", "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools.\nHardware MIDI works too." },
};

// Both variants have the same eight steps, so no row is marked and the difference lies in the
// pairs. Rows 3, 4 and 6 keep their title and change only the body, while row 5 changes both. Rows
// 0, 1, 2 and 7 read the same for loops and one-shots, so an edit to one of them must be made in
// both pairs.
const TourRow postHandoffRows[] = {
    { "0", "Header - top row", "This is the editor shell. Left to right: brand, Easy vs Expert, undo and redo, the ? tour button, collapse to tidy the header, then New Upload and New Autosample. We stay in the header for the next step.",
      "Header - top row", "This is the editor shell. Left to right: brand, Easy vs Expert, undo and redo, the ? tour button, collapse to tidy the header, then New Upload and New Autosample. We stay in the header for the next step." },
    { "1", "Header - MIDI, name, export", "Second row, still left to right: MIDI input and Rescan, patch name plus Apply, then export device, format, peak, loop-on-release, and ZIP.\nStatus text sits under this row. These settings apply to every export from this session.",
      "Header - MIDI, name, export", "Second row, still left to right: MIDI input and Rescan, patch name plus Apply, then export device, format, peak, loop-on-release, and ZIP.\nStatus text sits under this row. These settings apply to every export from this session." },
    { "2", "Easy vs Expert", "One-shots suit natural decay (piano, plucks, drums). Loop-friendly material suits pads and held tones you want to cycle.\nStay in Easy for trim and export. Switch to Expert for per-card loop search (Flux, X-ray, Helix), Helix tools, and the Live Play tab - including Loop vs One Shot preview.",
      "Easy vs Expert", "One-shots suit natural decay (piano, plucks, drums). Loop-friendly material suits pads and held tones you want to cycle.\nStay in Easy for trim and export. Switch to Expert for per-card loop search (Flux, X-ray, Helix), Helix tools, and the Live Play tab - including Loop vs One Shot preview." },
    { "3", "Cards stack (scroll)", "Below the header, layers are stacked as full-width cards in one scroll - no side list. Scroll to pick the active layer.",
      "Cards stack (scroll)", "Below the header, scroll the full-width card stack to pick the active layer - no side list." },
    { "4", "Sample cards", "Each card shows the waveform, loop tools, and playback. Click a card to focus it before Find loop or trim.",
      "Sample cards", "Each card shows the waveform, trim row, and playback. Click a card to focus it for editing." },
    { "5", "Loop search on the card", "Find loop and Helix controls live on the focused card. Browse candidates with the arrows, then pick the loop that stays smooth.",
      "Trim and batch on the card", "Use start and end trim, cut, and fades to clean the attack and tail.\nBatch mirrors one trim side across every card when you want a uniform edit." },
    { "6", "Playback on the card", "Use the card transport to hear the loop in context. Adjust trim and loop until it feels stable, then export.",
      "Playback on the card", "Use Full and From start on the card to preview the one-shot. Check attack and release before exporting." },
    { "7", "Mini keyboard", "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools.\nFor one-shots, try a short pattern and Play on the sequencer strip. For loops, Chord Play helps you hear sustain.\nHardware MIDI works too.",
      "Mini keyboard", "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools.\nFor one-shots, try a short pattern and Play on the sequencer strip. For loops, Chord Play helps you hear sustain.\nHardware MIDI works too." },
};

// Nineteen rows, filtered like the Easy table. The looped variant with the find-loop step drops
// only "14, not looped" and has 18 steps. The one-shot variant drops "14, looped" and row 15 and
// has 17. A new row that belongs to one variant needs one of the marks in its label, otherwise it
// is expected in both.
const TourRow expertTabbedRows[] = {
    { "0", "Header - top row", "Expert editor - top to bottom like a page. Top chrome first, left to right: brand, Easy vs Expert, undo and redo, ? help, collapse, New Upload, New Autosample.",
      "Header - top row", "Expert editor - top to bottom like a page. Top chrome first, left to right: brand, Easy vs Expert, undo and redo, ? help, collapse, New Upload, New Autosample." },
    { "1", "Header tabs", "Next row: three tabs left to right - Live Play, Loop Find, Export.\nEach tab is one band of controls. We finish the tabs before moving to the sample cards.",
      "Header tabs", "Next row: three tabs left to right - Live Play, Loop Find, Export.\nEach tab is one band of controls. We finish the tabs before moving to the sample cards." },
    { "2", "Live Play - audition MODE", "On Live Play, the MODE dropdown sets audition behavior: Start + Loop, Loop only, or One shot once.\nThis affects preview only. The Loop / One Shot control on the Loop Find tab sets capture and card layout for the next Autosampler render.",
      "Live Play - audition MODE", "On Live Play, the MODE dropdown sets audition behavior: Start + Loop, Loop only, or One shot once.\nThis affects preview only. The Loop / One Shot control on the Loop Find tab sets capture and card layout for the next Autosampler render." },
    { "3", "Live Play - MIDI input", "MIDI input and Rescan pick the port. Enable Round Robin when your filenames suggest RR variants.\nThe active tab is highlighted separately so you always see which band you are in.",
      "Live Play - MIDI input", "MIDI input and Rescan pick the port. Enable Round Robin when your filenames suggest RR variants.\nThe active tab is highlighted separately so you always see which band you are in." },
    { "4", "Live Play - Attack, release, audition reverb", "Attack and release shape the preview envelope on the card. The small reverb strip is audition only - export targets and levels live on the Export tab.",
      "Live Play - Attack, release, audition reverb", "Attack and release shape the preview envelope on the card. The small reverb strip is audition only - export targets and levels live on the Export tab." },
    { "5", "Loop Find tab - MODE and Loop creator", "On Loop Find, MODE Loop / One Shot chooses capture for the next Autosampler render (loop search vs one decay per key) and switches the card between loop editing and compact one-shot trim.\nThen pick Flux, X-ray, or Helix, plus release tail when shown. These defaults feed Find loop on each card.",
      "Loop Find tab - MODE and Loop creator", "On Loop Find, MODE Loop / One Shot chooses capture for the next Autosampler render (loop search vs one decay per key) and switches the card between loop editing and compact one-shot trim.\nThen pick Flux, X-ray, or Helix, plus release tail when shown. These defaults feed Find loop on each card." },
    { "6", "Loop Find tab - batch snapshots", "Batch Snapshots (1-4) act like the snapshot buttons on each card, but they store or recall loop positions, crossfade, curve, and Helix settings for every layer at once.\nFirst click stores, second click restores. Reset clears all four header slots; card snapshots are not affected.\nUse them to A/B Loop Find algorithms without losing per-card loop positions.",
      "Loop Find tab - batch snapshots", "Batch Snapshots (1-4) act like the snapshot buttons on each card, but they store or recall loop positions, crossfade, curve, and Helix settings for every layer at once.\nFirst click stores, second click restores. Reset clears all four header slots; card snapshots are not affected.\nUse them to A/B Loop Find algorithms without losing per-card loop positions." },
    { "7", "Loop Find tab - amounts", "Same tab: Helix assist amount and blend preset, or crossfade length and curve buttons for Flux and X-ray.\nSet these before long batch searches.",
      "Loop Find tab - amounts", "Same tab: Helix assist amount and blend preset, or crossfade length and curve buttons for Flux and X-ray.\nSet these before long batch searches." },
    { "8", "Export tab", "Export tab, left to right: patch name and Apply, then device, format, tail, peak, loop-on-release, loop-only export, and ZIP.\nConfirm the targets here before exporting many files.",
      "Export tab", "Export tab, left to right: patch name and Apply, then device, format, tail, peak, loop-on-release, loop-only export, and ZIP.\nConfirm the targets here before exporting many files." },
    { "9", "Cards stack (scroll)", "Below the header, layers are full-width cards in one vertical scroll - no side list.\nScroll to pick the active layer. Card-level actions like Apply to all run from the focused card.",
      "Cards stack (scroll)", "Below the header, layers are full-width cards in one vertical scroll - no side list.\nScroll to pick the active layer. Card-level actions like Apply to all run from the focused card." },
    { "10", "Sample cards column", "Each card runs top to bottom: export filename row, include-in-export, Move both, Snapshots, root note, and the waveform tools.",
      "Sample cards column", "Each card runs top to bottom: export filename row, include-in-export, Move both, Snapshots, root note, and the waveform tools." },
    { "11", "Filename, export, Move both, snapshots", "Each card starts with file naming and include-in-export.\nMove both links loop start (S) and loop end (E) so you can slide the whole region without changing length.\nSnapshots store A/B loop captures. Set these before fine loop edits when you need them.",
      "Filename, export, Move both, snapshots", "Each card starts with file naming and include-in-export.\nMove both links loop start (S) and loop end (E) so you can slide the whole region without changing length.\nSnapshots store A/B loop captures. Set these before fine loop edits when you need them." },
    { "12", "Root note", "Root note ties each zone to the keyboard map. Fix mismatches before loop search so playback lines up with your mapping.",
      "Root note", "Root note ties each zone to the keyboard map. Fix mismatches before loop search so playback lines up with your mapping." },
    { "13", "Helix assist, Zoom, Trim", "On the focused card under the waveform: Helix assist value (when Helix is active), Zoom for the overview strip, then Trim for start/end trim, Cut, Fade, Apply, and optional Batch.",
      "Helix assist, Zoom, Trim", "On the focused card under the waveform: Helix assist value (when Helix is active), Zoom for the overview strip, then Trim for start/end trim, Cut, Fade, Apply, and optional Batch." },
    { "14, looped", "Loop region on the card", "Drag S and E on the overview strip; use the crossfade handle when crossfade is enabled.\nWith Trim expanded on the card, Nudge shifts S and E by +/-1 or +/-5 samples for fine tuning. Undo and redo stay in the top header row.",
      "Loop region on the card", "Drag S and E on the overview strip; use the crossfade handle when crossfade is enabled.\nWith Trim expanded on the card, Nudge shifts S and E by +/-1 or +/-5 samples for fine tuning. Undo and redo stay in the top header row." },
    { "14, not looped", "Trim and nudge on the card", "Open Trim on the card to reach start and end trim sliders, plus Cut, Fade, Apply, and an optional Batch toggle.\nBelow that, Nudge moves loop start (S) and loop end (E) by +/-1 or +/-5 samples for fine alignment without dragging the handles.",
      "Trim and nudge on the card", "Open Trim on the card to reach start and end trim sliders, plus Cut, Fade, Apply, and an optional Batch toggle.\nBelow that, Nudge moves loop start (S) and loop end (E) by +/-1 or +/-5 samples for fine alignment without dragging the handles." },
    { "15 (only with the find-loop step)", "Find loop & Apply toolbar", "Find loop searches using the defaults from the Loop Find tab.\nApply Helix and Apply to all propagate compatible edits from this card while you are previewing loop playback - not when every layer is auditioned as a one-shot.",
      "Find loop & Apply toolbar", "Find loop searches using the defaults from the Loop Find tab.\nApply Helix and Apply to all propagate compatible edits from this card while you are previewing loop playback - not when every layer is auditioned as a one-shot." },
    { "next", "Playback on the card", "Use the card transport to audition the focused layer. Check levels before exporting.",
      "Playback on the card", "Use the card transport to audition the focused layer. Check levels before exporting." },
    { "last", "Mini keyboard", "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools.",
      "Mini keyboard", "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools." },
};

// Eight unmarked rows with equal pairs: the classic header's tour is expected to be the same for
// looped material and one-shots, so a single case in the test below covers the table. The array
// has to stay separate from the tabbed one because the test chooses between them by header
// version.
const TourRow expertClassicRows[] = {
    { "0", "Header - top row", "Expert editor - classic layout. Top row only, left to right: brand, Easy vs Expert, undo, redo, help, collapse, upload, autosample.",
      "Header - top row", "Expert editor - classic layout. Top row only, left to right: brand, Easy vs Expert, undo, redo, help, collapse, upload, autosample." },
    { "1", "Easy vs Expert", "Easy hides most of the header. Expert shows three columns. Use the two mode buttons to switch.",
      "Easy vs Expert", "Easy hides most of the header. Expert shows three columns. Use the two mode buttons to switch." },
    { "2", "Three header columns", "Second row, three columns left to right: Live Play (MIDI, preview, envelopes), Loop Find (algorithms and amounts), Export (device, format, levels, name).",
      "Three header columns", "Second row, three columns left to right: Live Play (MIDI, preview, envelopes), Loop Find (algorithms and amounts), Export (device, format, levels, name)." },
    { "3", "Live Play column", "Left column: MIDI input, MODE (Start + Loop, Loop only, or One shot once - for audition), attack, release, reverb, and Round Robin when the batch supports it.",
      "Live Play column", "Left column: MIDI input, MODE (Start + Loop, Loop only, or One shot once - for audition), attack, release, reverb, and Round Robin when the batch supports it." },
    { "4", "Loop Find column", "Middle column: Batch Snapshots for all layers, Loop vs One Shot capture for autosampling, Flux / X-ray / Helix, release tail, then Helix assist and blend or crossfade and curves depending on the algorithm.",
      "Loop Find column", "Middle column: Batch Snapshots for all layers, Loop vs One Shot capture for autosampling, Flux / X-ray / Helix, release tail, then Helix assist and blend or crossfade and curves depending on the algorithm." },
    { "5", "Export column", "Right column: device, format, tail, peak, loop export options, ZIP, patch name, Apply.",
      "Export column", "Right column: device, format, tail, peak, loop export options, ZIP, patch name, Apply." },
    { "6", "Cards stack (scroll)", "Below the header, scroll the full-width cards to pick a layer - no side list. Edit loop handles or trim on the focused card, use Find loop, then transport.\nApply to all on the focused card copies compatible settings across layers - watch the status line.\nSustained material: focus on S, E, and crossfade. Short hits: trim and playback. Use Loop Find when you need seamless repeats.",
      "Cards stack (scroll)", "Below the header, scroll the full-width cards to pick a layer - no side list. Edit loop handles or trim on the focused card, use Find loop, then transport.\nApply to all on the focused card copies compatible settings across layers - watch the status line.\nSustained material: focus on S, E, and crossfade. Short hits: trim and playback. Use Loop Find when you need seamless repeats." },
    { "7", "Mini keyboard", "Last, the floating Keyboard button for on-screen keys and quick auditions.",
      "Mini keyboard", "Last, the floating Keyboard button for on-screen keys and quick auditions." },
};

/** The steps a tour's table gives for one variant, in order. */
template <size_t n>
std::vector<OnboardingOverlayComponent::Step> expectedSteps (const TourRow (&rows)[n], bool looped, bool findLoopStep)
{
    // The array comes in by reference, so the template deduces its length n and the loop below
    // sees every row. A table can therefore grow or shrink without a count to keep in step. A
    // plain pointer would lose the length, and the range-based loop would not compile.
    std::vector<OnboardingOverlayComponent::Step> steps;
    // Rows are taken in array order, and that order is the expected order of the steps on screen.
    // Moving a row moves its expected step even when the number in its label stays as it was.
    for (const auto& r : rows)
    {
        // A std::string gives the literal a find() that reports a missing mark as npos, which the
        // three tests below rely on.
        const std::string label (r.label);
        // A row is dropped when its mark contradicts a flag. The comma in ", looped" matters: in
        // "7, not looped" the comma is followed by " not", so the first test does not match it.
        // Searching for plain "looped" would match both labels and drop both rows for one-shots.
        // For example, with looped false and findLoopStep false, "7, looped" goes by the first
        // test, "7, not looped" stays, and "8 (only with the find-loop step)" goes by the third.
        if ((label.find (", looped") != std::string::npos && ! looped) || (label.find ("not looped") != std::string::npos && looped)
            || (label.find ("find-loop") != std::string::npos && ! findLoopStep))
            continue;
        // Title first, body second, both from the same pair. The looped flag thus does two jobs:
        // it filters the marked rows above and selects the texts here, which is how
        // postHandoffRows gets its two variants without any mark.
        steps.push_back ({ looped ? r.loopTitle : r.oneShotTitle, looped ? r.loopBody : r.oneShotBody });
    }
    // The result has at least one step for each table here, because each has unmarked rows that no
    // flag can drop. expectOnScreen() depends on that when it calls back() and goes to index size
    // - 1.
    return steps;
}

// Adds the text comparison to the Tours fixture. GoogleTest builds a new fixture for each test, so
// every test starts with its own window and temporary data folder. Within one test the window is
// shared by all its tours, and so each of them has to be closed before the next is started.
struct TourTexts : Tours
{
    // Checks a tour that is already on screen: first all its steps as data, then the labels of the
    // card on the last step, and finally leaves it through Skip. The caller starts the tour and
    // confirms that it is the right one, since overlay() dereferences a pointer and the messages
    // here do not say which tour is showing. The function returns void because the ASSERT_ macros
    // need that.
    void expectOnScreen (const std::vector<OnboardingOverlayComponent::Step>& expected, const juce::String& name)
    {
        // Adds the variant's name to each failure reported until the function returns. The
        // messages below give only a step number, which would not tell the looped tour from the
        // one-shot tour of the same editor.
        SCOPED_TRACE (name.toStdString());
        // Fatal on purpose: the steps of an overlay that is not showing could be left from an
        // earlier tour in the same window, and comparing them would say nothing about this one.
        ASSERT_TRUE (overlay().isVisible());
        // Must hold before the loop runs, because the loop indexes the overlay's steps with
        // positions taken from the expected list, and a shorter tour would be read past its end.
        // It also catches a step that is wrongly present or absent: the Easy tour must have 11
        // steps for looped material and 10 for one-shots.
        ASSERT_EQ (overlay().steps.size(), expected.size());
        // The index is the position after filtering, counted from 0, and not the number in the
        // row's label. A failure at step 9 of the looped Easy tour means the row "next", while in
        // the one-shot tour step 9 is the row "last".
        for (size_t i = 0; i < expected.size(); ++i)
        {
            // EXPECT_ instead of ASSERT_ lets the loop go on, so one run lists every title and
            // body that differs.
            EXPECT_EQ (overlay().steps[i].title, expected[i].title) << "step " << i;
            // The comparison covers the whole string, line breaks included, so a body split at
            // another place fails even if its words are the same.
            EXPECT_EQ (overlay().steps[i].body, expected[i].body) << "step " << i;
        }
        // The card shows the texts of the step it is on.
        overlay().goToStep ((int) expected.size() - 1);
        // Runs the message loop for 30 ms, the default of pump(), so that work queued by the step
        // change is done before the labels and the picture are taken.
        pump();
        // The loop above compared the data of the steps; this compares what the card has put into
        // its label. back() matches the step just selected, because goToStep() was given the last
        // index, for example 5 for the six landing steps.
        EXPECT_EQ (overlay().stepTitleLabel.getText(), expected.back().title);
        // The last row is a useful one to look at, since its index depends on the filtering: for
        // the tabbed Expert tour it is 17 with looped material and 16 with one-shots.
        EXPECT_EQ (overlay().stepBodyLabel.getText(), expected.back().body);
        // Taken while the card still stands on the last step, so it has to come before Skip. The
        // variant's name goes into the picture's name, and each call in these tests passes a
        // different one. The 1400x900 is written by hand and matches the bounds set in the
        // TourWindow constructor, so a new window size there needs a new name here.
        corvanta::test::writeSnapshotImage (mc().createComponentSnapshot (mc().getLocalBounds()), "tour-texts-" + name + "-last-1400x900");
        // Calls the button's handler directly, which runs at once and needs no mouse event. The
        // tour has to be left here because the callers go on to load other samples or start
        // another tour in the same window.
        overlay().skipButton.onClick();
        // Gives anything the handler queued time to run before the caller changes the editor or
        // starts the next tour.
        pump();
    }
};
} // namespace

// Both tours share one window and their order matters: the landing tour needs the start screen,
// which is gone from view once the Autosampler has been opened over it.
TEST_F (TourTexts, TheStartScreenAndTheInlineAutosamplerToursSayWhatTheirTablesSay)
{
    // No samples have been loaded, so the screen is the start screen and its tour is the one to
    // expect. SetUp() has turned automatic tours off, which means that this call, and not a tour
    // started by the window itself, brings up the overlay.
    mc().showTourForCurrentScreen();
    // Confirms the tour before its texts are compared. Otherwise a wrong choice of tour would show
    // up as a list of text differences that hides the real cause.
    ASSERT_EQ (tours().currentOnboardingTour, OnboardingTour::Landing);
    // The two flags have no effect on this table: no label has a mark and both pairs are equal.
    expectOnScreen (expectedSteps (landingRows, true, true), "landing");

    // Over the open Autosampler, as from its "?" button.
    mc().openAutosampler();
    // Lets the panel finish opening before a tour is laid over it, with a little more time than
    // the 30 ms default.
    pump (50);
    // Started directly and not through showTourForCurrentScreen(), so the check of the texts does
    // not depend on which tour that function would pick while the panel is open.
    tours().showEasyOnboardingTour (true, false);
    // Also shows that the landing tour was replaced: the same member held Landing a few lines
    // above.
    ASSERT_EQ (tours().currentOnboardingTour, OnboardingTour::EasyAutosampler);
    // As with the landing table, both flags are without effect, and all 13 rows are expected.
    expectOnScreen (expectedSteps (inlineRows, true, true), "inline-autosampler");
}

// Each case loads the editor anew, starts the tour for that screen and compares it with the
// filtered table. The cases run in one window, so they rely on loadEditor() to reset what the last
// case set and on expectOnScreen() to close its tour.
TEST_F (TourTexts, TheEditorToursSayWhatTheirTablesSayForEachVariant)
{
    // A case holds two kinds of values. The sample counts, the mode and the header version go into
    // loadEditor(); the variant flags and the tour are what must come out. The expected values are
    // written by hand and not worked out from the counts, so a changed rule in the program fails
    // here instead of being followed silently.
    struct Case
    {
        // Serves as failure message, trace and part of a picture's name, so it should be unique
        // and hold only characters that a file name can have.
        const char* name;
        // The first `looped` of `count` samples get a loop, so 5 and 3 means that samples 0 to 2
        // are looped and samples 3 and 4 are not.
        int count, looped;
        bool expert;
        // Passed to loadEditor() in every case, but it affects the choice of table only for the
        // Expert tour, where 1 stands for the classic rows and any other value for the tabbed
        // ones.
        int headerVersion;
        // The flags handed to expectedSteps(). They are equal in every case below, so the
        // find-loop step is expected exactly where the looped texts are.
        bool loopVariant, findLoopStep;
        // Checked before any text, so that a case with the wrong editor mode fails with a clear
        // message.
        OnboardingTour tour;
    };
    // The two Easy cases stand on either side of the switch between variants: 3 looped samples of
    // 5 must give the looped tour, 2 of 5 the one-shot tour. A mixed set is therefore judged as a
    // whole, and one looped sample more or less can change the steps. The expected numbers of
    // steps are, in order, 11, 10, 18, 17 and 8.
    const Case cases[] = {
        { "easy-editor-looped", 5, 3, false, 2, true, true, OnboardingTour::EasyEditor },
        { "easy-editor-one-shots", 5, 2, false, 2, false, false, OnboardingTour::EasyEditor },
        { "expert-editor-tabbed-looped", 5, 3, true, 2, true, true, OnboardingTour::ExpertEditor },
        { "expert-editor-tabbed-one-shots", 5, 0, true, 2, false, false, OnboardingTour::ExpertEditor },
        { "expert-editor-classic", 3, 3, true, 1, true, true, OnboardingTour::ExpertEditor },
    };
    // An ASSERT_ that fails directly in this body ends the whole test, so the cases after it do
    // not run.
    for (const auto& c : cases)
    {
        // Has to come before the tour is started, because the samples, the mode and the header
        // version decide which tour and which steps appear. loadEditor() clears the old samples
        // and sets the mode and header version each time, so the last case really gets version 1
        // after four cases with version 2.
        loadEditor (c.count, c.looped, c.expert, c.headerVersion);
        // Takes the same way for all cases, so the choice between the Easy and the Expert tour is
        // part of what is tested.
        mc().showTourForCurrentScreen();
        // The name is streamed in because the trace with the variant's name begins only inside
        // expectOnScreen().
        ASSERT_EQ (tours().currentOnboardingTour, c.tour) << c.name;
        // The tour is looked at first, so the header version 2 of the Easy cases plays no part.
        // The choice is made between finished vectors and not between tables: the arrays have 12,
        // 8 and 19 rows and so are of different types, and putting them into one conditional would
        // turn them into pointers without the length that expectedSteps() needs.
        const auto expected = c.tour == OnboardingTour::EasyEditor ? expectedSteps (easyEditorRows, c.loopVariant, c.findLoopStep)
                              : c.headerVersion == 1             ? expectedSteps (expertClassicRows, c.loopVariant, c.findLoopStep)
                                                                 : expectedSteps (expertTabbedRows, c.loopVariant, c.findLoopStep);
        // Also leaves the tour, which the next round of the loop depends on.
        expectOnScreen (expected, c.name);
    }
}

// The tour is triggered through its pending flag, without running a capture first. Both variants
// are checked in the same window, so whatever the first pass leaves behind must not keep the
// second from starting.
TEST_F (TourTexts, ThePostHandOffTourSaysWhatItsTableSaysForLoopsAndOneShots)
{
    // Each pass repeats the complete preparation, from the stored setting to the two flags, so
    // neither depends on the state the other left.
    for (bool loopVariant : { true, false })
    {
        // Cleared in each pass, because leaving the tour in the first pass may store a value under
        // this key, and the second pass needs the tour to come up again.
        settings().removeValue ("easyPostHandoffEditorGuidanceDismissedVersion");
        // All three samples are looped or none is, in the Easy editor with the default header
        // version. The material thus agrees with the flag set next, and no mixed set comes into
        // play.
        loadEditor (3, loopVariant ? 3 : 0, false);
        // Both flags must be set before the call below, which takes no arguments and so has to
        // find the variant and the request in the object's own state.
        tours().easyPostHandoffTourLooped = loopVariant;
        // Set again in each pass, so the second tour does not rely on the flag still being set
        // after the first one was shown.
        tours().easyPostHandoffTourPending = true;
        // The call returns nothing that is used here, so whether a tour came up is known only from
        // the check that follows.
        tours().maybeShowEasyPostHandoffEditorOnboarding();
        // The tour must appear even though SetUp() stored firstRunGuidedToursNeverAutoShow as
        // true. Stopping here also keeps expectOnScreen() from using an overlay that was never
        // made or that shows another tour.
        ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyPostHandoffEditor));
        // The third argument is true in both passes and changes nothing, since no row of this
        // table has the find-loop mark. Only the looped flag counts: it selects the other texts
        // for steps 3 to 6, while the number of steps stays at 8.
        expectOnScreen (expectedSteps (postHandoffRows, loopVariant, true), loopVariant ? "post-handoff-loop" : "post-handoff-one-shot");
    }
}
