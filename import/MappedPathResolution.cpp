/*
 * Turns the sample path that an instrument mapping names into a regular file on this disk. The
 * search goes from cheap to costly: the path as given, the mapping's own folder, the sampler
 * library folders with a recursive name index of each, and last a CAF in the mapping's folder
 * picked by name score. The first hit wins, so the order of these steps decides which of several
 * equal names is used. Folder indexes sit in a mutex-guarded cache for the whole process, while a
 * caller's MappedPathLookups holds answers and listings for one run and is changed without a lock.
 * A set cancel token ends the search with an empty File that is not remembered.
 */
#include "import/MappedPathResolution.h"

#include "import/SfzReader.h"
#include "model/RegularFile.h"

#include <deque>
#include <map>
#include <optional>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>

namespace
{
// Uses stat, which follows links, so a library folder that is itself a link to a folder counts. An
// empty path is turned down before the system call.
bool isFolder (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
    struct stat info {};
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

/** The candidate when it names a regular file. */
bool found (const juce::File& candidate)
{
    return isRegularFile (candidate);
}

// Indexes by full folder path. Nothing here removes an entry, so an index can be older than the
// disk, and callers check a hit with found() before they return it. The const shared_ptr lets a
// caller read an index after the lock is released.
struct IndexCache
{
    std::mutex lock;
    std::map<juce::String, std::shared_ptr<const SampleFileIndex>> indexes;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads get here together.
IndexCache& sampleFileIndexCache()
{
    static IndexCache cache;
    return cache;
}

enum class EntryKind
{
    other,
    file,
    folder
};

/** What a folder entry is, without following a link to a folder (a link to a regular file is a
    file: libraries often link samples in from elsewhere). */
EntryKind entryKind (const std::string& path, unsigned char direntType)
{
    // The type readdir reports settles most entries without another system call. Links, and file
    // systems that report an unknown type, go on to lstat.
    if (direntType == DT_DIR)
        return EntryKind::folder;
    if (direntType == DT_REG)
        return EntryKind::file;
    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0)
        return EntryKind::other;
    if (S_ISDIR (info.st_mode))
        return EntryKind::folder;
    if (S_ISREG (info.st_mode))
        return EntryKind::file;
    // The link test has to come before stat, which overwrites info with the target's data. A link
    // to a folder ends up as other, so the walk can't run in circles through links.
    if (S_ISLNK (info.st_mode) && ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

bool stopped (const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

/** The index of the tree under `root`; none when `cancel` was set before the walk ended. */
std::optional<SampleFileIndex> buildSampleFileIndex (const juce::File& root, const std::atomic<bool>* cancel)
{
    // Walks breadth first, so files nearer the root enter the index first.
    SampleFileIndex index;
    index.reserve (4096);
    std::deque<std::pair<std::string, int>> queue;
    queue.emplace_back (root.getFullPathName().toStdString(), 0);
    while (! queue.empty())
    {
        // The token is looked at once per folder. Returning nullopt instead of the part built so
        // far keeps an incomplete index out of the cache.
        if (stopped (cancel))
            return std::nullopt;
        // Copies the pair, since pop_front destroys the element a reference would point to.
        const auto [folder, depth] = queue.front();
        queue.pop_front();
        // The root has depth 0, so files up to six folders below it are indexed; a folder at depth
        // 7 is queued but dropped here unread.
        if (depth > 6)
            continue;
        DIR* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
            continue;
        while (const auto* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const auto path = folder + "/" + name;
            switch (entryKind (path, entry->d_type))
            {
                case EntryKind::folder:
                    queue.emplace_back (path, depth + 1);
                    break;
                case EntryKind::file:
                    // emplace keeps the first path for a name: with Pianos/C3.wav and
                    // Pianos/Old/C3.wav, "c3.wav" leads to the shallower one. Within one folder,
                    // names that differ just in case are settled by readdir order.
                    index.emplace (juce::String::fromUTF8 (name.c_str()).toLowerCase(), juce::String::fromUTF8 (path.c_str()));
                    break;
                case EntryKind::other:
                    break;
            }
        }
        ::closedir (dir);
    }
    return index;
}

// The comparison is case-sensitive, so text must already be lower case. A text naming both
// families belongs to neither and draws no penalty.
bool mentionsOnlyViolinFamily (const juce::String& text)
{
    return (text.contains ("violin") || text.contains ("viola")) && ! text.contains ("cello") && ! text.contains ("bass");
}

bool mentionsOnlyCelloFamily (const juce::String& text)
{
    return (text.contains ("cello") || text.contains ("bass")) && ! text.contains ("violin") && ! text.contains ("viola");
}

// Cuts at the last dot only: "Piano/C3.v1.wav" becomes "c3.v1".
juce::String nameWithoutExtensionLower (const juce::String& path)
{
    auto name = path.fromLastOccurrenceOf ("/", false, false);
    if (const auto dot = name.lastIndexOfChar ('.'); dot >= 0)
        name = name.substring (0, dot);
    return name.toLowerCase();
}
} // namespace

// The value is large enough that name matches can't realistically outweigh it, since a matching
// token adds at most 44. An empty name says nothing about the family and costs nothing.
int instrumentFamilyPenalty (const juce::String& a, const juce::String& b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    if ((mentionsOnlyViolinFamily (a) && mentionsOnlyCelloFamily (b)) || (mentionsOnlyCelloFamily (a) && mentionsOnlyViolinFamily (b)))
        return -500000;
    return 0;
}

// Expects all three names in lower case. Example: instrument "grand piano", sample "grand piano
// c3" and candidate "grand piano" give 19 for each of the four long tokens, 76 in all, plus 70
// because the candidate contains the instrument name: 146.
int cafAlternativeScore (const juce::String& instrument, const juce::String& sample, const juce::String& candidate)
{
    int score = instrumentFamilyPenalty (instrument, candidate) + instrumentFamilyPenalty (sample, candidate);
    for (const auto* text : { &instrument, &sample })
    {
        juce::StringArray tokens;
        tokens.addTokens (*text, " _-.\t", "");
        for (const auto& token : tokens)
        {
            const auto t = token.trim();
            // Tokens of up to three characters, such as note names like "c3", are skipped because
            // they match too easily. The cap takes effect from 14 characters, where 3 * 14 + 4 =
            // 46 becomes 44.
            if (t.length() > 3 && candidate.contains (t))
                score += std::min (3 * t.length() + 4, 44);
        }
    }
    if (instrument.length() >= 4)
    {
        if (candidate.contains (instrument))
            score += 70;
        else if (candidate.length() >= 4 && instrument.contains (candidate))
            score += 50;
    }
    return score;
}

// Two empty paths don't count as the same path.
bool isSamePathIgnoringCase (const juce::String& a, const juce::String& b)
{
    return a.isNotEmpty() && b.isNotEmpty() && a.equalsIgnoreCase (b);
}

// The order is the search priority, starting with the mapping's own folder. Folders that don't
// exist are dropped, so the result may be empty.
juce::Array<juce::File> appendSamplerLibraryFolders (const juce::File& mappingFile)
{
    juce::Array<juce::File> candidates;
    const auto folder = mappingFile.getParentDirectory();
    candidates.add (folder);

    const auto parent = folder.getParentDirectory();
    // For X/Sampler Instruments/Pianos/Grand.exs this adds X/EXS Factory Samples and its subfolder
    // Pianos, the sample tree that mirrors the instrument tree.
    if (parent.getFileName().containsIgnoreCase ("Sampler Instruments"))
    {
        const auto factory = parent.getParentDirectory().getChildFile ("EXS Factory Samples");
        candidates.add (factory);
        candidates.add (factory.getChildFile (folder.getFileName()));
    }

    const auto audioMusicApps = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Audio Music Apps");
    candidates.add (audioMusicApps);
    candidates.add (audioMusicApps.getChildFile ("EXS Factory Samples"));
    candidates.add (audioMusicApps.getChildFile ("EXS Factory Samples").getChildFile (folder.getFileName()));

    for (const auto* fixed : { "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files",
                               "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Instruments",
                               "/Library/Application Support/Logic/EXS Factory Samples",
                               "/Library/Application Support/Logic/Sampler Instruments",
                               "/Library/Application Support/Logic/Apple Loops for Logic Pro" })
        candidates.add (juce::File (fixed));

    const auto support = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/Application Support");
    if (isFolder (support))
        for (const auto* sub : { "GarageBand/Instrument Library/Sampler/Sampler Files",
                                 "GarageBand/Instrument Library/Sampler/Sampler Instruments",
                                 "Logic/EXS Factory Samples",
                                 "Logic/Sampler Instruments" })
            candidates.add (support.getChildFile (sub));

    juce::Array<juce::File> folders;
    for (const auto& candidate : candidates)
    {
        if (candidate.getFullPathName().isEmpty() || ! isFolder (candidate))
            continue;
        // Compared without case, so a folder reached by two spellings is searched once, at its
        // earlier place in the list.
        bool duplicate = false;
        for (const auto& kept : folders)
            duplicate = duplicate || kept.getFullPathName().equalsIgnoreCase (candidate.getFullPathName());
        if (! duplicate)
            folders.add (candidate);
    }
    return folders;
}

// Returns null only when the token stopped the walk. A folder that can't be read gives an empty
// index, which is cached like any other.
std::shared_ptr<const SampleFileIndex> sampleFileIndexFor (const juce::File& folder, const std::atomic<bool>* cancel)
{
    auto& cache = sampleFileIndexCache();
    const auto key = folder.getFullPathName();
    {
        const std::lock_guard<std::mutex> guard (cache.lock);
        if (const auto it = cache.indexes.find (key); it != cache.indexes.end())
            return it->second;
    }

    // The walk runs without the lock; when two callers build the same index, the first stored wins.
    auto walked = buildSampleFileIndex (folder, cancel);
    if (! walked.has_value())
        return nullptr;
    auto built = std::make_shared<const SampleFileIndex> (std::move (*walked));
    const std::lock_guard<std::mutex> guard (cache.lock);
    // When another caller stored the same key meanwhile, emplace leaves that entry in place and
    // returns it, so both callers share one index.
    return cache.indexes.emplace (key, std::move (built)).first->second;
}

juce::File findInSampleFileIndex (const juce::File& folder, const juce::String& name)
{
    if (! isFolder (folder) || name.trim().isEmpty())
        return {};
    // Checked before the index, so a file added directly to the folder after the index was built
    // is still found.
    if (const auto direct = folder.getChildFile (name); found (direct))
        return direct;
    const auto index = sampleFileIndexFor (folder);
    if (index == nullptr)
        return {};
    // Index keys are bare file names, so a name with a folder in it can match only through the
    // direct check above.
    if (const auto it = index->find (name.toLowerCase()); it != index->end())
        if (const juce::File file (it->second); found (file))
            return file;
    return {};
}

juce::Array<juce::File> findCafAlternative (const juce::File& mappingFile)
{
    juce::Array<juce::File> cafs;
    const auto folder = mappingFile.getParentDirectory();
    if (! isFolder (folder))
        return cafs;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        // Files of 64 KiB or less are left out as candidates.
        if (file.getFileExtension().equalsIgnoreCase (".caf") && found (file) && file.getSize() > 65536)
            cafs.add (file);
    }
    struct ByName
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFileName().compare (b.getFileName());
        }
    } byName;
    // Directory order is unspecified. Sorting makes the pick repeatable, because on equal scores
    // the earlier candidate is kept.
    cafs.sort (byName);
    return cafs;
}

juce::File pickCafAlternative (const juce::File& mappingFile, const juce::String& samplePath, MappedPathLookups* lookups)
{
    juce::Array<juce::File> listed;
    if (lookups != nullptr)
    {
        const auto folder = mappingFile.getParentDirectory().getFullPathName();
        // The listing depends on the mapping's folder alone, so all mappings in that folder share
        // one entry.
        auto it = lookups->cafListings.find (folder);
        if (it == lookups->cafListings.end())
            it = lookups->cafListings.emplace (folder, findCafAlternative (mappingFile)).first;
        listed = it->second;
    }
    else
    {
        listed = findCafAlternative (mappingFile);
    }
    const auto& candidates = listed;
    if (candidates.isEmpty())
        return {};
    // A lone candidate is taken without scoring, so the family penalty counts only between
    // several.
    if (candidates.size() == 1)
        return candidates.getFirst();

    const auto instrument = mappingFile.getFileNameWithoutExtension().toLowerCase();
    const auto sample = nameWithoutExtensionLower (normalizeMappedPath (samplePath));
    int bestScore = 0;
    int best = -1;
    for (int i = 0; i < candidates.size(); ++i)
    {
        const auto score = cafAlternativeScore (instrument, sample, candidates[i].getFileNameWithoutExtension().toLowerCase());
        // The test on best accepts the first candidate whatever its score, as even the best one
        // may be negative.
        if (best < 0 || score > bestScore)
        {
            best = i;
            bestScore = score;
        }
    }
    // The limit rejects a best candidate from the wrong family. For instrument "violin solo" and
    // sample "violin c3", "cello solo" gets two penalties and 16 for "solo", which makes -999984.
    if (best >= 0 && bestScore >= -99999 && found (candidates[best]))
        return candidates[best];
    return {};
}

namespace
{
// Declared ahead because the public function below calls it, while its definition follows the
// helpers it needs.
juce::File resolveUncached (const juce::File& mappingFile, const juce::String& samplePath, MappedPathLookups* lookups);
} // namespace

// With lookups, a failed search is stored too, as an empty File, so a missing sample named by many
// regions is searched for once per mapping.
juce::File resolveMappedSamplePath (const juce::File& mappingFile, const juce::String& samplePath, MappedPathLookups* lookups)
{
    if (lookups == nullptr)
        return resolveUncached (mappingFile, samplePath, nullptr);
    // A control character no path holds separates the two parts of the key.
    const auto key = mappingFile.getFullPathName() + juce::String::charToString (0x1) + samplePath;
    if (const auto it = lookups->resolved.find (key); it != lookups->resolved.end())
        return it->second;
    const auto file = resolveUncached (mappingFile, samplePath, lookups);
    // A search the token stopped proved nothing: the sample may well be there.
    if (! stopped (lookups->cancel))
        lookups->resolved.emplace (key, file);
    return file;
}

namespace
{
/** Whether `relative` may name something directly in `folder`: without lookups always; with
    them, only when the folder's listing (taken once per run) holds the name in any case. A path
    with folders in it is not judged here. */
bool mayBeIn (MappedPathLookups* lookups, const juce::File& folder, const juce::String& relative)
{
    if (lookups == nullptr || relative.containsChar ('/'))
        return true;
    const auto key = folder.getFullPathName();
    auto it = lookups->folderNames.find (key);
    if (it == lookups->folderNames.end())
    {
        // A folder that can't be opened leaves an empty set, which then rules out every bare name
        // in it for the rest of the run.
        std::unordered_set<juce::String, corvanta::KeyedStringHash> names;
        if (DIR* dir = ::opendir (key.toRawUTF8()))
        {
            while (const auto* entry = ::readdir (dir))
                names.insert (juce::String::fromUTF8 (entry->d_name).toLowerCase());
            ::closedir (dir);
        }
        it = lookups->folderNames.emplace (key, std::move (names)).first;
    }
    // This is just a filter that saves a stat per sample and folder. The set also holds subfolders
    // and ignores case, so childIfFound still checks the real file.
    return it->second.count (relative.toLowerCase()) > 0;
}

/** The regular file `relative` inside `folder`, or an empty File. */
juce::File childIfFound (MappedPathLookups* lookups, const juce::File& folder, const juce::String& relative)
{
    if (! mayBeIn (lookups, folder, relative))
        return {};
    const auto file = folder.getChildFile (relative);
    return found (file) ? file : juce::File();
}

// The list depends on the mapping's folder alone, which makes that folder a sufficient key.
juce::Array<juce::File> libraryFoldersFor (const juce::File& mappingFile, MappedPathLookups* lookups)
{
    if (lookups == nullptr)
        return appendSamplerLibraryFolders (mappingFile);
    const auto key = mappingFile.getParentDirectory().getFullPathName();
    auto it = lookups->libraryFolders.find (key);
    if (it == lookups->libraryFolders.end())
        it = lookups->libraryFolders.emplace (key, appendSamplerLibraryFolders (mappingFile)).first;
    return it->second;
}

juce::File resolveUncached (const juce::File& mappingFile, const juce::String& samplePath, MappedPathLookups* lookups)
{
    const auto p = normalizeMappedPath (samplePath);

    // An absolute path that doesn't exist here isn't given up: its bare file name is still looked
    // for in the libraries below.
    if (p.isNotEmpty() && juce::File::isAbsolutePath (p))
        if (const juce::File absolute (p); found (absolute))
            return absolute;

    // Without a mapping file there is no folder to resolve a relative path against (an empty
    // File's folder would join it onto "/").
    if (mappingFile.getFullPathName().isEmpty())
        return {};

    if (p.isNotEmpty() && ! juce::File::isAbsolutePath (p))
        if (const auto beside = childIfFound (lookups, mappingFile.getParentDirectory(), p); beside != juce::File())
            return beside;

    const auto name = p.fromLastOccurrenceOf ("/", false, false);
    const auto* cancel = lookups != nullptr ? lookups->cancel : nullptr;
    if (p.isNotEmpty())
    {
        // Each library is finished before the next one starts: relative path, bare name, then the
        // index. A deep hit in an early library therefore beats a direct hit in a later one.
        for (const auto& library : libraryFoldersFor (mappingFile, lookups))
        {
            if (stopped (cancel))
                return {};
            if (! juce::File::isAbsolutePath (p))
                if (const auto direct = childIfFound (lookups, library, p); direct != juce::File())
                    return direct;
            // A path ending in "/" leaves no file name to search for.
            if (name.trim().isEmpty())
                continue;
            if (const auto direct = childIfFound (lookups, library, name); direct != juce::File())
                return direct;
            // A walk the cancel token stopped gives no index (and caches none).
            const auto index = sampleFileIndexFor (library, cancel);
            if (index == nullptr)
                continue;
            if (const auto it = index->find (name.toLowerCase()); it != index->end())
                if (const juce::File file (it->second); found (file))
                    return file;
        }
    }
    if (stopped (cancel))
        return {};

    const auto extension = name.containsChar ('.') ? name.fromLastOccurrenceOf (".", false, false) : name;
    if (extension.toLowerCase() != "caf")
        if (const auto caf = pickCafAlternative (mappingFile, p.isNotEmpty() ? p : samplePath, lookups); found (caf))
            return caf;

    return {};
}
} // namespace
