#include "base/Settings.h"

#include "base/BoundedText.h"

#include <mutex>

namespace
{
std::mutex& dataFolderMutex()
{
    static std::mutex m;
    return m;
}

juce::File& dataFolderOverride()
{
    static juce::File folder;
    return folder;
}

/** The data folder's path, without creating it. */
juce::File currentDataFolder()
{
    const std::lock_guard<std::mutex> lock (dataFolderMutex());
    if (dataFolderOverride() != juce::File())
        return dataFolderOverride();
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Corvanta");
}

void configureAndOpen (juce::ApplicationProperties& props)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Corvanta";
    // An absolute folder: JUCE on Linux would otherwise put the file in ~/Corvanta instead of
    // beside the other data files.
    options.folderName = currentDataFolder().getFullPathName();
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    // JUCE reads the file with its own XML parser, which trusts the bytes; a damaged file goes
    // aside first so the program starts with defaults instead of crashing at every launch.
    if (const auto file = options.getDefaultFile(); file.exists())
        corvanta::readOwnXmlFile (file);
    props.setStorageParameters (options);

    // Open now, while the static initialiser still guards us, so worker threads never race
    // on the lazy opening inside getUserSettings.
    if (auto* user = props.getUserSettings())
    {
        // With an absolute folder the "all users" file is this same file. Reading it as a
        // fallback would bring back, from the copy read at start-up, every key removed since.
        user->setFallbackPropertySet (nullptr);
    }
}

struct SharedSettings
{
    SharedSettings() { configureAndOpen (props); }
    juce::ApplicationProperties props;
};

SharedSettings& sharedSettings()
{
    static SharedSettings settings;
    return settings;
}
} // namespace

juce::File getUserDataFolder()
{
    auto folder = currentDataFolder();
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::ApplicationProperties& sharedApplicationProperties()
{
    return sharedSettings().props;
}

float uiTextScaleFactor (juce::PropertiesFile* settings)
{
    if (settings == nullptr)
        return 1.0f;
    return settings->getDoubleValue ("uiTextScalePct", 100.0) / 100.0 >= 1.125 ? 1.25f : 1.0f;
}

void setUserDataFolderForTesting (const juce::File& folder)
{
    {
        const std::lock_guard<std::mutex> lock (dataFolderMutex());
        dataFolderOverride() = folder;
    }
    // A first call opens the settings straight from the new folder; later calls save what is
    // pending in the old one and reopen.
    auto& props = sharedApplicationProperties();
    props.saveIfNeeded();
    props.closeFiles();
    configureAndOpen (props);
}
