#pragma once

// Paths that come from dropped files and from mapping files may name anything: a folder, a FIFO,
// a device such as /dev/zero. Opening a FIFO blocks until a writer appears and a device never
// ends, so the readers open only regular files (symbolic links to regular files included).

#include <juce_core/juce_core.h>

#include <sys/stat.h>

inline bool isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return false;
    return S_ISREG (info.st_mode);
}
