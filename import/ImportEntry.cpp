#include "import/ImportEntry.h"

#include "base/Arithmetic.h"
#include "base/BoundedText.h"
#include "import/SfzReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

bool isSupportedImportFile (const juce::File& file)
{
    // getFileExtension takes the text from the last '.' only when it follows the last separator.
    const auto extension = file.getFileExtension().toLowerCase();
    for (const char* accepted : { ".wav", ".aif", ".aiff", ".flac", ".caf", ".sfz", ".exs", ".elmulti" })
        if (extension == accepted)
            return true;
    return false;
}

namespace
{
/** How a file or folder whose name is not UTF-8 is named among those left out: its name read as
    Latin-1, a folder's with a trailing "/"; empty for a file the import would not take anyway. */
juce::String leftOutName (const std::string& name, bool directory)
{
    const auto shown = textFromUtf8OrLatin1 (name.data(), name.size());
    if (directory)
        return shown + "/";
    return isSupportedImportFile (juce::File ("/" + shown)) ? shown : juce::String();
}

/** One folder on the walk's current path, so that a link back to it does not make it endless. */
struct WalkedFolder
{
    dev_t device;
    ino_t inode;
    bool operator== (const WalkedFolder& other) const { return device == other.device && inode == other.inode; }
};

/** Walks a dropped folder with the names as the file system stores them. A name that is not
    UTF-8 cannot be carried in a juce::File (which re-encodes it and then names another file, or
    none): such a file is left out and named in `leftOut`, read as Latin-1, as the mapping readers
    read such bytes. Links are followed, as long as they do not lead back up the path. */
void collectFromFolder (const std::string& folder, std::vector<WalkedFolder>& path, juce::Array<juce::File>& result,
                        juce::StringArray* leftOut)
{
    struct stat info {};
    if (::stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return;
    const WalkedFolder id { info.st_dev, info.st_ino };
    if (std::find (path.begin(), path.end(), id) != path.end())
        return;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
        ::closedir (dir);
    }
    path.push_back (id);
    for (const auto& name : names)
    {
        const auto child = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + name;
        struct stat childInfo {};
        if (::stat (child.c_str(), &childInfo) != 0)
            continue;
        const bool directory = S_ISDIR (childInfo.st_mode);
        if (! corvanta::isWellFormedUtf8 (name.data(), name.size()))
        {
            if (const auto shown = leftOutName (name, directory); leftOut != nullptr && shown.isNotEmpty())
                leftOut->add (shown);
            continue;
        }
        if (directory)
            collectFromFolder (child, path, result, leftOut);
        else if (const juce::File file (juce::String::fromUTF8 (child.data(), (int) child.size())); isSupportedImportFile (file))
            result.add (file);
    }
    path.pop_back();
}
} // namespace

juce::String unreadableItemName (const juce::File& item)
{
    // A dropped or chosen path reaches the program as the bytes the system holds, in a string
    // that every text operation then misreads when they are not UTF-8.
    const std::string path (item.getFullPathName().toRawUTF8());
    if (corvanta::isWellFormedUtf8 (path.data(), path.size()))
        return {};
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return {};
    const auto name = path.substr (path.find_last_of ('/') + 1);
    return leftOutName (name, S_ISDIR (info.st_mode));
}

juce::Array<juce::File> collectImportFiles (const juce::Array<juce::File>& items, juce::StringArray* leftOut)
{
    juce::Array<juce::File> result;
    for (const auto& item : items)
    {
        if (const auto unreadable = unreadableItemName (item); unreadable.isNotEmpty())
        {
            if (leftOut != nullptr)
                leftOut->add (unreadable);
        }
        else if (item.isDirectory())
        {
            std::vector<WalkedFolder> path;
            collectFromFolder (item.getFullPathName().toStdString(), path, result, leftOut);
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

juce::String leftOutImportFilesText (const juce::StringArray& leftOut)
{
    if (leftOut.isEmpty())
        return {};
    constexpr int shownAtMost = 8;
    juce::StringArray shown;
    for (int i = 0; i < std::min (leftOut.size(), shownAtMost); ++i)
        shown.add (leftOut[i]);
    if (leftOut.size() > shownAtMost)
        shown.add ("and " + juce::String (leftOut.size() - shownAtMost) + " more");
    return juce::String (leftOut.size() == 1 ? "This file was" : "These files were")
           + " not imported: " + (leftOut.size() == 1 ? "its name is" : "their names are")
           + " not UTF-8 text, which Corvanta cannot open. Rename "
           + (leftOut.size() == 1 ? "it" : "them") + " (for example in a file manager) and import again.\n\n"
           + shown.joinIntoString ("\n");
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
    {
        sample.audio.edit().applyGain (target / peak);
        sample.importLevelGain *= (double) target / (double) peak;
    }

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
