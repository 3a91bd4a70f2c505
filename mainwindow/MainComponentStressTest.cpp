// The editor's undo stress run (--stress-editor-undo): two synthetic samples, 120 rounds of loop
// nudges, undos and redos through the operations the editor's buttons use. Message thread only.

#include "mainwindow/MainComponent.h"

#include <stdexcept>

// Returns 0 after the last round and 1 when an exception ends the run; both outcomes are logged.
// The run empties the loaded sample list and the undo history and does not restore them.
int MainComponent::runEditorUndoRedoStressTest()
{
    try
    {
        playbackEngine.stop();
        stopLiveVoices();
        setLivePlayActive (false);

        // The waveform view and the engine are handed null before the list is cleared, so neither
        // keeps a pointer to a sample that clear() destroys.
        focusedWaveform.setSample (nullptr);
        playbackEngine.setSample (nullptr);
        playbackEngine.setLiveSamples (nullptr);

        clearUndoHistory();

        releaseCardsBeforeListChange();
        samples.clear();
        selectedSampleIndex = -1;

        for (int n = 0; n < 2; ++n)
            samples.push_back (makeStressTestSample (n));

        selectedSampleIndex = 0;
        autosamplerShown = false;
        loopModeEnabled = true;
        expertMode = false;

        setBounds (getX(), getY(), 1600, 900);
        resized();
        rebuildSampleCards();
        selectSample (0);
        playbackEngine.setLiveSamples (&samples);

        for (int i = 0; i < 120; ++i)
        {
            selectSample (i % 2);
            pushUndoSnapshot();
            nudgeSelectedLoop (13, 0);
            pushUndoSnapshot();
            nudgeSelectedLoop (0, -17);
            pushUndoSnapshot();
            nudgeSelectedLoop (-5, 0);

            // The divisors overlap on purpose-built rounds: round 0 takes all three branches,
            // round 2 only this undo, round 3 only the block of three, and round 1 none, so its
            // snapshots stay on the stack.
            if (i % 2 == 0 && undoHistory.canUndo())
                undo();
            if (i % 4 == 0 && undoHistory.canRedo())
                redo();
            if (i % 3 == 0)
            {
                // The guard is tested before each step, so a short history ends the loop early.
                // Three undos and two redos leave the editor one step back when the next round
                // pushes.
                for (int k = 0; k < 3 && undoHistory.canUndo(); ++k)
                    undo();
                for (int k = 0; k < 2 && undoHistory.canRedo(); ++k)
                    redo();
            }
        }

        playbackEngine.stop();
        stopLiveVoices();
        setLivePlayActive (false);

        juce::Logger::writeToLog ("runEditorUndoRedoStressTest: finished OK (120 rounds, 2 samples).");
        return 0;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("runEditorUndoRedoStressTest std::exception: " + juce::String (e.what()));
        return 1;
    }
    catch (...)
    {
        juce::Logger::writeToLog ("runEditorUndoRedoStressTest: unknown exception");
        return 1;
    }
}
