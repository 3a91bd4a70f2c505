// The one line the status bar shows after an export, whole: the success line with its counts and
// notes, and each text by which an export ends without an archive.

#include "export/ExportSettings.h"
#include "export/ZipExport.h"
#include "ZipExportTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvanta::test;

namespace
{
// Runs a real export for each row of a table and compares the entire status line, the reported
// result and the file on disk. A row's takes become tone samples, its target id becomes settings
// that the row may adjust, and runZipExport gets both along with a path in a temporary folder.
// Rows that end without an archive go through the same steps as those that succeed.
struct StatusTake
{
    const char* name;
    int root;
    int frames;
    int loopStart = -1;
    int loopEnd = -1;
    int channels = 2;
    int roundRobin = -1;
};

// Rows are filled by position, so a new field belongs at the end with a default; one put in the
// middle would shift the values after it.
struct StatusRow
{
    const char* what;
    int targetId;
    std::vector<StatusTake> takes;
    /** The whole status text; "$ZIP" stands for the archive's full path. */
    const char* status;
    bool zipWritten;
    // Runs after exportSettingsFor, so its change has the last word; null leaves the settings as
    // they were made.
    void (*adjust) (ZipExportSettings&) = nullptr;
};

void loopOnly (ZipExportSettings& s) { s.loopOnly = true; }
} // namespace

TEST (ExportStatusText, EachOutcomeSaysWhatWasWrittenOrWhyNothingWas)
{
    // The one-shot count treats skipped samples differently. Loop only still counts the one-shot
    // it leaves out, while Bento counts only the take it keeps, not the skipped variant.
    const StatusRow rows[] = {
        { "two files, one a one-shot", exportTargetWav, { { "Pad C3", 60, 4800, 1000, 3000 }, { "Hit E3", 64, 4800 } },
          "Export done: 2 files in $ZIP  |  One-Shots: 1  |  Peak: -0.1 dBFS", true },
        { "the pool of three one-shots", exportTargetTonverkPlus,
          { { "Pad C3", 60, 1000, -1, -1, 1 }, { "Pad D3", 62, 2000, -1, -1, 1 }, { "Pad E3", 64, 3000, -1, -1, 1 } },
          "Export done: 1 pooled WAV + .elmulti (3 region(s), gap 4800 samples) in $ZIP  |  One-Shots: 3  |  Peak: -0.1 dBFS", true },
        { "loop only leaves out the one-shot", exportTargetSfz, { { "Pad C3", 60, 4800, 1000, 3000 }, { "Hit E3", 64, 4800 } },
          "Export done: 1 files in $ZIP  |  One-Shots: 1  |  Loop-only: 1 sample(s) skipped (no loop).  |  Peak: -0.1 dBFS", true,
          loopOnly },
        { "bento keeps one take of a layer", exportTargetBento,
          { { "Pad C3 rr1", 60, 4800, -1, -1, 2, 1 }, { "Pad C3 rr2", 60, 4800, -1, -1, 2, 2 } },
          "Export done: 1 files in $ZIP  |  One-Shots: 1  |  Bento: 1 round robin variants skipped (not supported).  |  Export Peak "
          "disabled (multi-layer batch).",
          true },
        { "nothing with audio", exportTargetWav, { { "Empty", 60, 0 } }, "Export produced no WAV files.", false },
        { "loop only without a loop", exportTargetWav, { { "Hit E3", 64, 4800 } },
          "Export produced no WAV files. Loop-only mode skips samples without a valid loop.", false, loopOnly },
        { "a pool of nothing", exportTargetTonverkPlus, { { "Empty", 60, 0 } }, "Export produced no pooled regions.", false },
        { "a pool under loop only without a loop", exportTargetTonverkPlus, { { "Hit E3", 64, 4800 } },
          "Export produced no pooled regions. Loop-only mode skips samples without a valid loop.", false, loopOnly },
        { "a pool with four channels", exportTargetTonverkPlus, { { "Pad C3", 60, 4800 }, { "Surround D3", 62, 4800, -1, -1, 4 } },
          "Tonverk+ pool export: a sample has more than 2 channels (not supported).", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A new folder for each row keeps an earlier row's Kit.zip from satisfying the file check
        // below.
        TempFolder temp;
        std::vector<SampleModel> samples;
        for (const auto& t : row.takes)
        {
            auto s = toneSample (t.name, t.channels, t.frames, 48000.0, t.root, t.loopStart, t.loopEnd);
            // Below 0 both import fields keep their defaults; a take number also marks the sample
            // as coming from round robin layers.
            if (t.roundRobin >= 0)
            {
                s.importRoundRobinIndex = t.roundRobin;
                s.importUsedRoundRobinLayers = true;
            }
            samples.push_back (std::move (s));
        }
        auto settings = exportSettingsFor (row.targetId, 2);
        if (row.adjust != nullptr)
            row.adjust (settings);
        const auto zip = temp.file ("Kit.zip");
        const auto outcome = runZipExport (zip, samples, settings);
        // The path differs from run to run, so it is filled in here, which keeps the rest of the
        // line an exact match.
        EXPECT_EQ (outcome.status, juce::String (row.status).replace ("$ZIP", zip.getFullPathName()));
        EXPECT_EQ (outcome.zipWritten, row.zipWritten);
        // Checks the disk separately from the reported flag, so a leftover file fails the row even
        // when the outcome says that none was written.
        EXPECT_EQ (zip.existsAsFile(), row.zipWritten) << "an export that ends without an archive leaves none";
    }
}
