// Apply Helix after an Expert-Helix autosample hand-over runs at once only for the hand-over's own
// notes: a plain import that follows takes that shortcut away, so the next Apply Helix asks which
// regions to use instead of overwriting every loop, the imported ones included. Driven as the user
// does it: the hand-over, two looped WAVs dropped and kept, Apply Helix on a card.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "export/WavExport.h"
#include "import/AutosampleTestNotes.h"
#include "import/ImportDialogs.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace corvanta::test;

struct HelixPromptGui : ContentWindowTest<MainComponent>
{
    int batches = 0;

    void SetUp() override
    {
        showForExpertHandOver();
        // The hand-over's follow-up Find loop is counted, not run: the prompt is what is tested.
        mc->autosampleSeam.startBatchFindLoop = [this] (std::vector<int>, int) { ++batches; };
    }

    std::vector<std::pair<int64_t, int64_t>> loops() const
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const auto& s : mc->samples)
            out.emplace_back (s.loopStart, s.loopEnd);
        return out;
    }
};

} // namespace

TEST_F (HelixPromptGui, APlainImportAfterAnExpertHelixHandOverMakesApplyHelixAskAgain)
{
    mc->expertMode = true;
    mc->handleAutosamplerSamplesReady (autosampledNotes ({ 48, 52 }), true, "helix");
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->isBusy() && mc->headerHintLabel.getText().startsWith ("Autosampling import complete"); }, 3000));
    ASSERT_TRUE (mc->awaitingFirstHelixApply) << "the hand-over's own notes take Apply Helix at once";

    // Two WAVs with smpl loops dropped on the window and imported with their loops kept.
    auto folder = temp.folder.getChildFile ("looped");
    folder.createDirectory();
    for (int root : { 60, 64 })
    {
        juce::AudioBuffer<float> audio (1, 24000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 44100.0));
        const auto wav = writeWavWithSmplChunk (audio, 44100, 16, 4000, 20000, root, true);
        ASSERT_TRUE (folder.getChildFile ("Keys_" + juce::String (root) + ".wav").replaceWithData (wav.getData(), wav.getSize()));
    }
    mc->filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] {
        auto* w = mc->importDialog.getComponent();
        return w != nullptr && dynamic_cast<ImportModeDialogComponent*> (w->getContentComponent()) != nullptr;
    }, 1500));
    auto* dialog = dynamic_cast<ImportModeDialogComponent*> (mc->importDialog->getContentComponent());
    ASSERT_TRUE (dialog->keepExistingButton.isVisible()) << "the WAVs carry smpl loops";
    dialog->keepExistingButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] {
        return ! mc->importJobRunning && ! mc->isBusy() && mc->samples.size() == 4 && mc->cards.size() == 4;
    }, 3000));
    EXPECT_FALSE (mc->awaitingFirstHelixApply) << "the hand-over's shortcut belongs to its own notes";

    // Apply Helix on a card now asks which regions to use; Cancel leaves every loop as it was.
    const auto before = loops();
    auto& card = *mc->cards.back();
    card.onApplyHelixToAll (card);
    pumpMessages (30);
    auto* prompt = findVisibleAlert ("Apply Helix - Regions");
    ASSERT_NE (prompt, nullptr);
    EXPECT_FALSE (mc->editorJobRunning.load()) << "nothing runs before the answer";
    prompt->triggerButtonClick ("Cancel");
    pumpMessages (30);
    EXPECT_FALSE (mc->editorJobRunning.load());
    EXPECT_EQ (loops(), before);

    // Asked again and answered, the run ends with the window whole.
    card.onApplyHelixToAll (card);
    pumpMessages (30);
    prompt = findVisibleAlert ("Apply Helix - Regions");
    ASSERT_NE (prompt, nullptr);
    prompt->triggerButtonClick ("Keep per-sample");
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->headerHintLabel.getText().startsWith ("Helix applied to all"); }, 6000))
        << mc->headerHintLabel.getText();
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->editorJobRunning.load(); }, 6000));
    ASSERT_EQ (mc->cards.size(), mc->samples.size());
    for (const auto& s : mc->samples)
    {
        EXPECT_TRUE (s.hasExistingLoop || s.loopEnd > s.loopStart) << s.fileName;
        EXPECT_LE (s.loopEnd, s.length) << s.fileName;
    }
}
