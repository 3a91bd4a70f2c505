// The export strip's tables and the header's size estimate.

#include "export/ExportSettings.h"
#include "ZipExportTestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

// Checks the export strip's lookups and the header's size arithmetic against literal values,
// without writing a file. The lookup tests feed ids that are valid, out of range or not allowed
// for the target, and pin the fallback as well as the hit. The estimate tests build samples of
// known length and work out frames and bytes by hand, then follow an estimate into the header text
// and tooltip. A card's trims reach an estimate only through activeTrimOverride, whose result the
// caller passes on. The last tests cover release tails and the question asked about pending Helix
// ranges.
TEST (ExportSettings, TargetTableAndListOrder)
{
    juce::StringArray texts;
    for (const auto& c : exportTargetChoices())
        texts.add (c.text + "=" + juce::String (c.id));
    // One string pins both order and ids: the entries are sorted by text, so the ids come out of
    // sequence, and renaming a target can move it without changing its id.
    EXPECT_EQ (texts.joinIntoString (","), "Bento=3,Decent Sampler=7,Logic EXS=5,OP-XY=1,SFZ=4,Tonverk=2,"
                                           "Tonverk+ (1 elmulti & 1 wav file)=8,WAV=6");
    // The index is the target id. Ids 0 and 9 lie outside the table and give "other", but so does
    // SFZ (4), so "other" does not prove that an id is invalid.
    const char* ids[] = { "other", "op-xy", "tonverk", "bento", "other", "exs", "wav", "decent", "tonverk_cv", "other" };
    for (int id = 0; id <= 9; ++id)
        EXPECT_EQ (exportTargetIdString (id), ids[id]) << id;
}

TEST (ExportSettings, FormatListFollowsTargetAndOriginalRule)
{
    auto ids = [] (bool original, bool opXy)
    {
        juce::StringArray list;
        for (const auto& c : exportFormatChoices (original, opXy))
            list.add (juce::String (c.id));
        return list.joinIntoString (",");
    };
    // 5 stands between 1 and 2, so the order is a chosen one, not numeric. Formats 7 and 8 appear
    // only for OP-XY and 4 only when the original format is allowed.
    EXPECT_EQ (ids (false, false), "1,5,2,3");
    EXPECT_EQ (ids (false, true), "1,5,2,3,7,8");
    EXPECT_EQ (ids (true, false), "1,5,2,3,4");

    struct Row { int in; bool original; bool opXy; int out; };
    // A format the target lacks is replaced, not refused. 7 without OP-XY becomes 1, while 4
    // without the original rule and the unknown ids 0, 6 and 9 become 2. Formats the list offers,
    // such as 8 for OP-XY, come back unchanged.
    for (const auto& r : { Row { 7, false, false, 1 }, Row { 8, false, true, 8 }, Row { 4, false, false, 2 },
                           Row { 4, true, false, 4 }, Row { 6, false, false, 2 }, Row { 0, false, false, 2 },
                           Row { 9, false, true, 2 }, Row { 5, false, false, 5 } })
        EXPECT_EQ (validExportFormatForTarget (r.in, r.original, r.opXy), r.out) << r.in;
    EXPECT_EQ (exportFormatComboKey (true, true), 2051);

    SampleModel flac;
    flac.importDirectFromLosslessUpload = true;
    SampleModel autosampled;
    autosampled.autosampleLockedOutputSamples = 100;
    // The answer holds for the whole list: a lossless upload alone qualifies, but adding one
    // sample that is not such an upload withdraws the format from both.
    EXPECT_TRUE (isOriginalExportFormatAllowed ({ flac }));
    EXPECT_FALSE (isOriginalExportFormatAllowed ({ flac, autosampled }));
    EXPECT_FALSE (isOriginalExportFormatAllowed ({ SampleModel() }));
}

TEST (ExportSettings, DepthOfTheOriginalFormat)
{
    struct Row { int bits; int expected; };
    // Depths are held to 8 through 32, so 3 gives 8 and 40 gives 32. An unknown depth of 0 has to
    // be caught before that limit, or it would give 8 instead of 24.
    for (const auto& r : { Row { 32, 32 }, Row { 8, 8 }, Row { 0, 24 }, Row { 3, 8 }, Row { 40, 32 }, Row { 16, 16 } })
    {
        SampleModel s;
        s.importDirectFromLosslessUpload = true;
        s.importSourceFileBitsPerSample = r.bits;
        EXPECT_EQ (exportFormatBitDepth (exportFormatOriginal, s), r.expected) << r.bits;
    }
    // Without the lossless upload flag the source depth is ignored, so 16 source bits still give
    // 24 under the original format. The fixed formats 1 and 5 don't depend on the sample.
    SampleModel recorded;
    recorded.importSourceFileBitsPerSample = 16;
    EXPECT_EQ (exportFormatBitDepth (exportFormatOriginal, recorded), 24);
    EXPECT_EQ (exportFormatBitDepth (1, recorded), 16);
    EXPECT_EQ (exportFormatBitDepth (5, recorded), 24);
    EXPECT_EQ (exportFormatSampleRate (8), 11025.0);
}

TEST (ExportSettings, TargetDefaults)
{
    EXPECT_EQ (exportTargetDefaults (1)->formatId, 1);
    EXPECT_EQ (exportTargetDefaults (1)->tailModeId, 1);
    // loopOnRelease is optional inside an optional result. value_or (false) makes an unset value
    // fail here, and target 4 shows that unset is a state of its own, distinct from false.
    EXPECT_TRUE (exportTargetDefaults (8)->loopOnRelease.value_or (false));
    EXPECT_FALSE (exportTargetDefaults (4)->loopOnRelease.has_value());
    // An unknown target gives no defaults at all, so a caller must test the result before using
    // the arrow on it.
    EXPECT_FALSE (exportTargetDefaults (0).has_value());
}

TEST (ExportSizeEstimate, TableRows)
{
    const auto stereo = toneSample ("Pad", 2, 48000, 48000.0, 60);
    ExportEstimateSettings wav;
    wav.targetId = exportTargetWav;
    wav.formatId = 2;
    const auto estimate = estimateExportSize ({ stereo }, wav, std::nullopt);
    // 2 channels x 3 bytes x 48000 frames is 288000, plus 2560 for the file and 256 x (3 x 1 +
    // 384) for the rest: 389632 bytes, shown as 0.4 MB.
    EXPECT_EQ (estimate.bytes, 6 * 48000 + 2560 + 256 * 387);
    EXPECT_EQ (exportSizeEstimateText (1, estimate), "1 Sample | ~0.4 MB");

    auto plus = wav;
    plus.targetId = exportTargetTonverkPlus;
    EXPECT_EQ (estimateExportSize ({ stereo }, plus, std::nullopt).bytes, 48000 * 2 * 3 + 100864);

    // Upsampling does not grow the estimate past the source frame count.
    const auto cd = toneSample ("Pad", 1, 44100, 44100.0, 60);
    EXPECT_EQ (exportFrameEstimate (cd, true, 2, false, false, "wav", std::nullopt).frames, 44100);

    // The written depth: a 32-bit source under "Original" is written (and estimated) at 24 bits.
    auto source32 = cd;
    source32.importDirectFromLosslessUpload = true;
    source32.importSourceFileBitsPerSample = 32;
    // exportFormatBitDepth still answers 32 for such a sample, so the estimate must not take its
    // depth from there unchanged.
    EXPECT_EQ (exportFrameEstimate (source32, true, exportFormatOriginal, false, false, "wav", std::nullopt).bitDepth, 24);
    // Mono counts as stereo where the export makes it stereo.
    EXPECT_EQ (exportFrameEstimate (cd, true, 2, false, false, "exs", std::nullopt).channels, 2);
    EXPECT_EQ (exportFrameEstimate (cd, true, 2, false, false, "tonverk", std::nullopt).channels, 1);
}

TEST (ExportSizeEstimate, LoopedSamplesTailsTrimsAndLoopOnly)
{
    // In the calls below, the first flag is the header's Loop mode; the two after the format id
    // are cut tail and loop only.
    const auto looped = toneSample ("Pad", 1, 48000, 48000.0, 60, 10000, 20000);
    // Cut tail: loop end + 32.
    EXPECT_EQ (exportFrameEstimate (looped, true, 2, true, false, "wav", std::nullopt).frames, 20032);
    EXPECT_EQ (exportFrameEstimate (looped, true, 2, false, false, "wav", std::nullopt).frames, 48000);
    // Loop only drops the part before the loop too: 20000 - 10000 + 32 = 10032.
    EXPECT_EQ (exportFrameEstimate (looped, true, 2, false, true, "wav", std::nullopt).frames, 10032);
    // In One Shot mode the sample is exported whole.
    EXPECT_EQ (exportFrameEstimate (looped, false, 2, true, false, "wav", std::nullopt).frames, 48000);

    // A cut end trim on an unlooped sample shortens it; a fade trim does not.
    auto trimmed = toneSample ("Hit", 1, 48000, 48000.0, 60);
    trimmed.trimEndPreview = 8000;
    EXPECT_EQ (exportFrameEstimate (trimmed, true, 2, false, false, "wav", std::nullopt).frames, 40000);
    trimmed.trimEndUseFade = true;
    EXPECT_EQ (exportFrameEstimate (trimmed, true, 2, false, false, "wav", std::nullopt).frames, 48000);

    // The focused card's Batch start trim applies to every sample.
    ExportTrimOverride card;
    card.startBatch = true;
    card.trimStart = 1000;
    const auto over = activeTrimOverride (card);
    ASSERT_TRUE (over.has_value());
    EXPECT_EQ (exportFrameEstimate (toneSample ("Hit", 1, 48000, 48000.0, 60), true, 2, false, false, "wav", over).frames, 47000);
    ExportEstimateSettings settings;
    settings.targetId = exportTargetWav;
    const auto estimate = estimateExportSize ({ toneSample ("Hit", 1, 48000, 48000.0, 60) }, settings, over);
    // The sample has no trim of its own, so the pending mark comes from the override alone, and
    // the text shows it as a suffix.
    EXPECT_TRUE (estimate.cutTrimPending);
    EXPECT_TRUE (exportSizeEstimateText (1, estimate).endsWith (" | cut preview"));
    EXPECT_TRUE (exportSizeEstimateTooltip (nullptr, estimate, over).contains (" Start \"Batch\" uses the focused card's cut value"));
    EXPECT_FALSE (activeTrimOverride (ExportTrimOverride {}).has_value());
}

TEST (ExportSizeEstimate, SelectionLoopOnlyAndOpXy)
{
    // A and B share note 60 and only C has a loop, so the same list gives different counts by note
    // and by loop.
    std::vector<SampleModel> list { toneSample ("A", 1, 1000, 48000.0, 60), toneSample ("B", 1, 1000, 48000.0, 60),
                                    toneSample ("C", 1, 1000, 48000.0, 62, 100, 500) };
    ExportEstimateSettings s;
    s.targetId = exportTargetOpXy;
    s.formatId = 2;
    // OP-XY: notes 60 and 62 count, each 3 bytes x 1000 frames (+32 guard is beyond the loop; none here).
    EXPECT_EQ (estimateExportSize (list, s, std::nullopt).bytes, 2 * (3 * 1000 + 2560) + 256 * (3 * 2 + 384));
    s.targetId = exportTargetWav;
    s.loopOnly = true;
    // Only C has a loop to write: 500 - 100 + 32 = 432 frames. The last term still counts all
    // three included samples.
    EXPECT_EQ (estimateExportSize (list, s, std::nullopt).bytes, (3 * 432 + 2560) + 256 * (3 * 3 + 384));
    for (auto& x : list)
        x.includeInExport = false;
    // With nothing included even the fixed part of the sum falls away.
    EXPECT_EQ (estimateExportSize (list, s, std::nullopt).bytes, 0);

    SampleModel focused;
    focused.importDirectFromLosslessUpload = true;
    focused.sampleRate = 44100.0;
    focused.importSourceFileBitsPerSample = 24;
    // The rate is shown in kHz with a decimal only where it has one: 44.1, but 48 and not 48.0.
    EXPECT_TRUE (exportSizeEstimateTooltip (&focused, {}, std::nullopt).startsWith ("44.1 kHz / 24 bit (focused layer)\n"));
    focused.sampleRate = 48000.0;
    EXPECT_TRUE (exportSizeEstimateTooltip (&focused, {}, std::nullopt).startsWith ("48 kHz / 24 bit (focused layer)\n"));
}

TEST (ExportSettings, ReleaseTailRule)
{
    auto s = toneSample ("Pad", 1, 4000, 48000.0, 60, 100, 2000);
    EXPECT_TRUE (isReleaseTailActiveForSample (s, true, 2));
    EXPECT_FALSE (isReleaseTailActiveForSample (s, false, 2));
    EXPECT_FALSE (isReleaseTailActiveForSample (s, true, 0));
    s.fluxMode = true;
    // Flux mode rules the tail out even with the flag on and a mode other than 0.
    EXPECT_FALSE (isReleaseTailActiveForSample (s, true, 1));
}

TEST (ExportSettings, PendingHelixRangesCountOnlyWhatTheExportLoops)
{
    // A pending range counts when the export writes it as a loop: the sample is included, keeps a
    // loop, is no one-shot, and the header is in Loop mode.
    struct Case
    {
        const char* what;
        bool include, pending, oneShot, loop, loopMode;
        int counted;
    };
    // The first case meets every condition and each later one breaks exactly one, so a failure
    // names the condition that was lost.
    const Case cases[] = {
        { "pending and exported looped", true, true, false, true, true, 1 },
        { "applied", true, false, false, true, true, 0 },
        { "left out of the export", false, true, false, true, true, 0 },
        { "a one-shot", true, true, true, true, true, 0 },
        { "no loop", true, true, false, false, true, 0 },
        { "the header in One Shot mode", true, true, false, true, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = toneSample ("Synth 48", 2, 4800, 48000.0, 48, 1000, 4000);
        s.includeInExport = c.include;
        s.helixManualPending = c.pending;
        s.oneShot = c.oneShot;
        // Only the flag is cleared; the loop points given to toneSample are not touched, so points
        // alone must not make a range count.
        s.hasExistingLoop = c.loop;
        // The second sample is looped but not pending, so it must never add to the count.
        std::vector<SampleModel> samples { s, toneSample ("Synth 52", 2, 4800, 48000.0, 52, 1000, 4000) };
        EXPECT_EQ (pendingHelixRangeCount (samples, c.loopMode), c.counted);
    }

    // The texts are compared whole because the noun, verbs and pronouns all change between one
    // sample and several.
    EXPECT_EQ (pendingHelixExportQuestion (3), "3 samples have a pending Helix range: exported now, their loops are the range "
                                               "as drawn and can jump at the wrap.\n\nApply Helix makes them loop cleanly.");
    EXPECT_EQ (pendingHelixExportQuestion (1), "1 sample has a pending Helix range: exported now, its loop is the range "
                                               "as drawn and can jump at the wrap.\n\nApply Helix makes it loop cleanly.");
    EXPECT_EQ (pendingHelixExportSkippedText (2),
               "Export skipped: 2 samples have a pending Helix range (click Apply Helix to make them loop cleanly).");
}
