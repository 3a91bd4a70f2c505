#include "base/Settings.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/SaveFailureNotices.h"

#include <memory>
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

constexpr int settingsSaveDelayMs = 3000;

/** Every change of the settings restarts a 3000 ms wait, after which the file is written (on the
    message thread) if it still has unsaved changes. The timer lives only while the settings file
    is open: closing the file ends it, so none outlives JUCE at the end of the process. */
struct SettingsAutoSave final : juce::ChangeListener
{
    struct Wait final : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            saveSettingsIfNeeded();
        }
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (wait == nullptr)
            wait = std::make_unique<Wait>();
        wait->startTimer (settingsSaveDelayMs);
    }

    void stop()
    {
        const std::lock_guard<std::mutex> guard (lock);
        wait.reset();
    }

    std::mutex lock;
    std::unique_ptr<Wait> wait;
};

SettingsAutoSave& settingsAutoSave()
{
    static SettingsAutoSave autoSave;
    return autoSave;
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
    // Saved 3000 ms after a change, by SettingsAutoSave below: JUCE's own timer would write the
    // file through a writer that drops the reason of a failure and leaves its temporary behind.
    options.millisecondsBeforeSaving = -1;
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
        user->addChangeListener (&settingsAutoSave());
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
    saveSettingsIfNeeded();
    closeSettingsFile();
    configureAndOpen (sharedApplicationProperties());
}

bool saveSettingsIfNeeded()
{
    auto* user = sharedApplicationProperties().getUserSettings();
    return user == nullptr || saveSettingsIfNeeded (*user);
}

bool saveSettingsIfNeeded (juce::PropertiesFile& settings)
{
    auto* user = &settings;
    // The file as JUCE writes it (its reader reads it back), under the settings' own lock so that
    // no change slips between what is written and the mark that it was.
    const juce::ScopedLock lock (user->getLock());
    if (! user->needsToBeSaved())
        return true;
    juce::XmlElement doc ("PROPERTIES");
    const auto& values = user->getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);
        // A value that is itself XML is stored as such, as JUCE does.
        if (auto child = juce::parseXML (values.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", values.getAllValues()[i]);
    }
    const auto file = user->getFile();
    juce::String error;
    const bool ok = corvanta::writeFileAtomicallyWith (file, [&doc] (juce::OutputStream& out) {
        doc.writeTo (out, {});
        return true;
    }, &error);
    if (ok)
        user->setNeedsToBeSaved (false);
    return corvanta::noteSaveOutcome (file, ok, error);
}

void closeSettingsFile()
{
    auto& props = sharedApplicationProperties();
    if (auto* user = props.getUserSettings())
    {
        user->removeChangeListener (&settingsAutoSave());
        settingsAutoSave().stop();
        // What could not be written has been told; JUCE must not try again on its own when the
        // file object goes, through its writer that reports nothing.
        user->setNeedsToBeSaved (false);
    }
    props.closeFiles();
}
