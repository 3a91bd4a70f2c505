// One input is a JSON document as a session, a profile or a preset file holds it: the bounded
// parser, then every reader of the program's documents on what it gives (the session's `ui` and
// loop snapshots, a profile's editor object), and the profile reader on the same bytes as a file.

#include "FuzzSupport.h"

#include "base/BoundedText.h"
#include "session/ProfileDocument.h"
#include "session/SessionArchive.h"
#include "session/SessionUiState.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();

    const auto parsed = corvanta::parseBoundedJson (reinterpret_cast<const char*> (data), size);
    if (parsed.has_value())
    {
        for (const auto& value : { *parsed, (*parsed)["ui"], (*parsed)["editor"] })
        {
            if (const auto ui = sessionUiRestoreFromVar (value, 3, false))
                if ((ui->liveAttack && ! std::isfinite (*ui->liveAttack)) || (ui->waveformZoom && ! std::isfinite (*ui->waveformZoom)))
                    std::abort();
            (void) loopSnapshotFromVar (value);
            if (const auto editor = profileEditorApplyFromVar (value))
                if (! std::isfinite (editor->liveAttack) || ! std::isfinite (editor->exportPeak))
                    std::abort();
        }
        if (const auto* samples = (*parsed)["samples"].getArray())
            for (const auto& s : *samples)
                (void) loopSnapshotFromVar (s);
    }

    const auto file = folder.getChildFile ("fuzz.profile");
    corvanta::fuzz::writeInput (file, data, size);
    juce::String error;
    (void) readProfileDocument (file, error);
    return 0;
}
