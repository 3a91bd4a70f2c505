#include "import/ImportEntry.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>

bool isSupportedImportFile (const juce::File& file)
{
    // getFileExtension takes the text from the last '.' only when it follows the last separator.
    const auto extension = file.getFileExtension().toLowerCase();
    for (const char* accepted : { ".wav", ".aif", ".aiff", ".flac", ".caf", ".sfz", ".exs", ".elmulti" })
        if (extension == accepted)
            return true;
    return false;
}

juce::Array<juce::File> collectImportFiles (const juce::Array<juce::File>& items)
{
    juce::Array<juce::File> result;
    for (const auto& item : items)
    {
        if (item.isDirectory())
        {
            for (const auto& entry : juce::RangedDirectoryIterator (item, true, "*", juce::File::findFiles,
                                                                    juce::File::FollowSymlinks::noCycles))
                if (isSupportedImportFile (entry.getFile()))
                    result.add (entry.getFile());
        }
        else if (isSupportedImportFile (item))
        {
            result.add (item);
        }
    }

    if (result.size() > 1)
    {
        std::vector<juce::File> sorted (result.begin(), result.end());
        std::stable_sort (sorted.begin(), sorted.end(), [] (const juce::File& a, const juce::File& b) {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
        });
        result.clearQuick();
        for (auto& f : sorted)
            result.add (f);
    }
    return result;
}

void normalizeImportedSample (SampleModel& sample)
{
    constexpr float target = 0.70794576f;
    const auto& audio = sample.audio.get();
    float peak = 0.0f;
    if (! audio.hasBeenCleared())
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));

    // One gain from the loudest channel: scaling each channel on its own would lift a near-silent
    // channel's noise to full level and re-centre every pan.
    if (peak > 1.0e-8f && std::isfinite (peak))
        sample.audio.edit().applyGain (target / peak);

    if (sample.renderedLoopBuffer.get().getNumChannels() > 0 || sample.renderedLoopBuffer.get().getNumSamples() > 0)
        sample.renderedLoopBuffer = juce::AudioBuffer<float>();
}

juce::String formatEtaText (double seconds)
{
    const auto s = corvanta::roundToInt64 (std::max (seconds, 0.0));
    const auto m = s / 60;
    const auto r = s % 60;
    if (m <= 0)
        return juce::String (r) + "s";
    return juce::String (m) + "m " + juce::String (r).paddedLeft ('0', 2) + "s";
}

juce::String formatProgressWithEta (const juce::String& label, int done, int count, double fraction, double elapsed)
{
    const double remaining = fraction > 0.0001 ? elapsed * (1.0 / fraction - 1.0) : 0.0;
    return label + " " + juce::String (done) + "/" + juce::String (count) + "  |  ETA " + formatEtaText (remaining);
}

void ImportJobContext::setMessage (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (messageLock);
    message = text;
}

juce::String ImportJobContext::getMessage() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    return message;
}

double importSteadySeconds()
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

double ImportAnalysisProgress::now() const
{
    return clock ? clock() : importSteadySeconds();
}

bool ImportAnalysisProgress::isCancelled() const noexcept
{
    return (context != nullptr && context->isCancelled()) || (cancel != nullptr && cancel->load());
}

void reportImportAnalysisProgress (ImportAnalysisProgress& progress, int done, int total, const juce::String& label)
{
    total = std::max (1, total);
    done = done < 0 ? 0 : std::min (done, total);
    const double fraction = double (done) / double (total);
    const double elapsed = std::max (0.0, progress.now() - progress.startSeconds);
    const auto message = formatProgressWithEta (label, done, total, fraction, elapsed);
    if (progress.context != nullptr)
    {
        progress.context->progress = fraction;
        progress.context->setMessage (message);
    }
    if (progress.publish)
        progress.publish (fraction, message);
}
