#include "base/TemporaryFiles.h"

#include "base/BoundedText.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta
{
namespace
{
constexpr const char* temporaryPrefix = ".corvanta-";
constexpr const char* temporarySuffix = ".tmp";
constexpr int temporaryNameLength = 39; // prefix 10 + 16 hex + '-' + 8 hex + suffix 4
constexpr juce::int64 staleAfterMs = juce::int64 (24) * 60 * 60 * 1000;

uint32_t fnv1a (const char* text)
{
    uint32_t h = 2166136261u;
    for (; *text != 0; ++text)
        h = (h ^ (uint8_t) *text) * 16777619u;
    return h;
}

/** This machine, as the temporaries name it: a hash of its host name. A folder shared between
    machines (a home folder on a network drive) holds temporaries whose process ids mean nothing
    here. */
uint32_t thisMachine()
{
    static const uint32_t id = [] {
        char host[256] = {};
        if (::gethostname (host, sizeof (host) - 1) != 0)
            host[0] = 0;
        return fnv1a (host);
    }();
    return id;
}

juce::String hex8 (uint32_t value)
{
    char text[9];
    std::snprintf (text, sizeof (text), "%08x", value);
    return text;
}

bool isHexRun (const juce::String& text, int start, int count)
{
    if (text.length() < start + count)
        return false;
    for (int i = start; i < start + count; ++i)
        if (! ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

/** The machine and process a scheme name carries. */
struct TemporaryOwner
{
    uint32_t machine = 0;
    uint32_t pid = 0;
};

std::optional<TemporaryOwner> ownerOf (const juce::String& name)
{
    if (! isTemporaryName (name))
        return std::nullopt;
    const int start = (int) std::strlen (temporaryPrefix);
    TemporaryOwner owner;
    owner.machine = (uint32_t) name.substring (start, start + 8).getHexValue64();
    owner.pid = (uint32_t) name.substring (start + 8, start + 16).getHexValue64();
    return owner;
}

/** Seconds since the epoch at which process `pid` started; none when that cannot be read. */
std::optional<double> processStartSeconds (uint32_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (stat, line))
        return std::nullopt;
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const auto close = line.rfind (')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string rest = line.substr (close + 2);
    // rest starts at field 3 (state); the start time is field 22.
    size_t at = 0;
    for (int field = 3; field < 22; ++field)
    {
        at = rest.find (' ', at);
        if (at == std::string::npos)
            return std::nullopt;
        ++at;
    }
    const double ticks = std::strtod (rest.c_str() + at, nullptr);
    std::ifstream procStat ("/proc/stat");
    for (std::string entry; std::getline (procStat, entry);)
        if (entry.rfind ("btime ", 0) == 0)
        {
            const double bootSeconds = std::strtod (entry.c_str() + 6, nullptr);
            const long perSecond = ::sysconf (_SC_CLK_TCK);
            return bootSeconds + ticks / (double) (perSecond > 0 ? perSecond : 100);
        }
    return std::nullopt;
}

/** Whether the process that made a temporary last written at `modifiedSeconds` still runs. */
bool processStillRuns (uint32_t pid, double modifiedSeconds)
{
    if (pid == 0 || (::kill ((pid_t) pid, 0) != 0 && errno == ESRCH))
        return false;
    // A process with that id runs; it is the temporary's only if it started before the
    // temporary was last written (ids are reused, after a restart of the machine too).
    const auto started = processStartSeconds (pid);
    return ! started.has_value() || *started <= modifiedSeconds + 2.0;
}

juce::Time lastModified (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return juce::Time ((juce::int64) info.st_mtime * 1000);
}

bool matchesLegacyName (const juce::String& name, bool inOwnFolder)
{
    // JUCE's own temporary of the settings file.
    if (name.startsWith ("Corvanta_temp") && name.endsWith (".settings"))
    {
        const auto digits = name.fromFirstOccurrenceOf ("Corvanta_temp", false, false).upToLastOccurrenceOf (".settings", false, false);
        return digits.isNotEmpty() && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
    }
    // Work folders of the session writer and reader: a prefix and a 32-digit id.
    for (const char* prefix : { "corvanta-session-write-", "corvanta-session-read-" })
        if (name.startsWith (prefix))
            return name.length() == (int) std::strlen (prefix) + 32 && isHexRun (name, (int) std::strlen (prefix), 32);
    if (! name.startsWithChar ('.'))
    {
        if (! inOwnFolder)
            return false;
        // The isolated render's exchange files, in the data folder.
        for (const char* prefix : { "autosample-render-state-", "autosample-render-" })
            if (name.startsWith (prefix))
            {
                const int start = (int) std::strlen (prefix);
                return isHexRun (name, start, 32) && (name.substring (start + 32) == ".wav" || name.substring (start + 32) == ".bin");
            }
        return false;
    }
    // The ZIP writer's and the session writer's: "." + name + "." + 32 hex digits + ".tmp" / ".new".
    // Beside the user's own files only where the name is one of ours: an archive or a session.
    if (name.length() > 38 && (name.endsWith (".tmp") || name.endsWith (".new")) && name[name.length() - 37] == '.'
        && isHexRun (name, name.length() - 36, 32))
    {
        const auto target = name.substring (1, name.length() - 37);
        return inOwnFolder || target.endsWithIgnoreCase (".zip") || target.endsWithIgnoreCase (".corvanta");
    }
    // The atomic writer's: "." + name + ".tmp-" + six letters or digits from mkstemp; other
    // programs name theirs alike, so only in the program's own folders.
    if (inOwnFolder && name.length() > 12 && name.substring (name.length() - 11, name.length() - 6) == ".tmp-")
        return name.getLastCharacters (6).containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return false;
}
} // namespace

juce::String newTemporaryName()
{
    static std::atomic<uint32_t> counter { [] {
        std::random_device device;
        return (uint32_t) device();
    }() };
    // A counter from a random start, mixed so that names of one process do not look alike; two
    // processes never share a name, since the process id is part of it.
    uint32_t x = counter.fetch_add (0x9e3779b9u);
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return juce::String (temporaryPrefix) + hex8 (thisMachine()) + hex8 ((uint32_t) ::getpid()) + "-" + hex8 (x) + temporarySuffix;
}

juce::File newTemporaryBeside (const juce::File& target) { return target.getSiblingFile (newTemporaryName()); }

juce::String pathWriteRefusal (const juce::File& target)
{
    const std::string path (target.getFullPathName().toRawUTF8());
    if (isWellFormedUtf8 (path.data(), path.size()))
        return {};
    return "the folder or file name is not UTF-8 text, which Corvanta cannot write to; choose another folder or name";
}

juce::File newTemporaryIn (const juce::File& folder) { return folder.getChildFile (newTemporaryName()); }

bool isTemporaryName (const juce::String& name)
{
    const int start = (int) std::strlen (temporaryPrefix);
    return name.length() == temporaryNameLength && name.startsWith (temporaryPrefix) && name.endsWith (temporarySuffix)
           && isHexRun (name, start, 16) && name[start + 16] == '-' && isHexRun (name, start + 17, 8);
}

bool isLegacyTemporaryName (const juce::String& fileName, bool inOwnFolder) { return matchesLegacyName (fileName, inOwnFolder); }

bool isStaleTemporary (const juce::File& file, juce::Time now, bool inOwnFolder)
{
    const auto name = file.getFileName();
    if (! isTemporaryName (name) && ! isLegacyTemporaryName (name, inOwnFolder))
        return false;
    const auto modified = lastModified (file);
    if (modified == juce::Time())
        return false; // gone already, or not ours to look at
    // On this machine the process decides, however old the temporary is (a session stays open
    // for days); names without a process, or of another machine, go by their age.
    if (const auto owner = ownerOf (name); owner.has_value() && owner->machine == thisMachine())
        return ! processStillRuns (owner->pid, (double) modified.toMilliseconds() / 1000.0);
    return now.toMilliseconds() - modified.toMilliseconds() > staleAfterMs;
}

int removeStaleTemporaries (const juce::Array<juce::File>& folders, const juce::Array<juce::File>& ownFolders, juce::Time now)
{
    int removed = 0;
    juce::StringArray seen;
    for (const auto& folder : folders)
    {
        if (! folder.isDirectory() || seen.contains (folder.getFullPathName()))
            continue;
        seen.add (folder.getFullPathName());
        const bool own = ownFolders.contains (folder);
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            if (! isStaleTemporary (file, now, own))
                continue;
            // A link is removed as a link: never what it points at.
            const bool gone = file.isDirectory() && ! file.isSymbolicLink() ? file.deleteRecursively (false) : file.deleteFile();
            if (gone)
                ++removed;
        }
    }
    return removed;
}

juce::Array<juce::File> temporaryFolders (const juce::File& dataFolder, const juce::Array<juce::File>& more)
{
    juce::Array<juce::File> folders { dataFolder, juce::File::getSpecialLocation (juce::File::tempDirectory) };
    if (dataFolder != juce::File())
        folders.add (dataFolder.getChildFile ("sentry-db"));
    for (const auto& f : more)
        if (f != juce::File())
            folders.addIfNotAlreadyThere (f);
    return folders;
}

void makeFileSizeLimitFailWrites()
{
    std::signal (SIGXFSZ, SIG_IGN);
}
} // namespace corvanta
