#include "pluginhost/Vst3Module.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace ph::vst3
{
namespace
{
using ModuleEntryFunc = bool (*) (void*);
using ModuleExitFunc = bool (*)();
using GetFactoryFunc = Steinberg::IPluginFactory* (PLUGIN_API*) ();

const char* architectureFolder()
{
#if defined(__x86_64__)
    return "x86_64-linux";
#elif defined(__aarch64__)
    return "aarch64-linux";
#elif defined(__i386__)
    return "i386-linux";
#elif defined(__arm__)
    return "armv7l-linux";
#else
    return "unknown-linux";
#endif
}

std::string fixedString (const char* text, size_t capacity)
{
    return std::string (text, strnlen (text, capacity));
}

// Modules in use, by library path: a second plugin of a loaded module shares it instead of
// calling ModuleEntry again. Touched only where plugins are created and destroyed.
std::mutex cacheMutex;
std::map<std::string, std::weak_ptr<Module>>& moduleCache()
{
    static std::map<std::string, std::weak_ptr<Module>> cache;
    return cache;
}

// Libraries we entered and exited whose code stayed mapped after our dlclose (the loader keeps
// libraries with unique C++ symbols or "nodelete" for good). Loading one again is ours to enter.
std::mutex residentMutex;
std::set<std::string>& residentAfterExit()
{
    static std::set<std::string> libraries;
    return libraries;
}

bool isLoaded (const std::string& library)
{
    if (void* existing = dlopen (library.c_str(), RTLD_LAZY | RTLD_NOLOAD))
    {
        dlclose (existing);
        return true;
    }
    return false;
}
} // namespace

std::string moduleLibraryPath (const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p (path);
    if (! fs::is_directory (p, ec))
        return path;

    auto stem = p.filename();
    if (stem.empty()) // "X.vst3/" names the same bundle as "X.vst3"
        stem = p.parent_path().filename();
    return (p / "Contents" / architectureFolder() / stem.replace_extension (".so")).string();
}

std::shared_ptr<Module> Module::load (const std::string& path, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (! fs::exists (fs::path (path), ec))
    {
        error = "VST3-Modul nicht gefunden: \"" + path + "\"";
        return {};
    }

    const auto libraryFile = moduleLibraryPath (path);
    if (! fs::is_regular_file (fs::path (libraryFile), ec))
    {
        error = "VST3-Bundle ohne Bibliothek: \"" + libraryFile + "\"";
        return {};
    }

    std::lock_guard<std::mutex> lock (cacheMutex);
    if (auto existing = moduleCache()[libraryFile].lock())
        return existing;

    std::shared_ptr<Module> module (new Module());
    module->library = libraryFile;

    // ModuleEntry and ModuleExit belong to whoever loaded the library first. When another host in
    // this process (JUCE's VST3 format, which keeps its modules loaded) already has it, calling
    // them again would tear down the module's state under that host at our ModuleExit.
    bool loadedElsewhere = isLoaded (libraryFile);
    if (loadedElsewhere)
    {
        std::lock_guard<std::mutex> residentLock (residentMutex);
        loadedElsewhere = residentAfterExit().count (libraryFile) == 0;
    }

    dlerror();
    module->handle = dlopen (libraryFile.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module->handle == nullptr)
    {
        const char* why = dlerror();
        error = std::string ("dlopen: ") + (why != nullptr ? why : "unbekannter Fehler");
        return {};
    }

    auto entry = reinterpret_cast<ModuleEntryFunc> (dlsym (module->handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryFunc> (dlsym (module->handle, "GetPluginFactory"));
    if (getFactory == nullptr)
    {
        error = "Kein GetPluginFactory Symbol";
        return {}; // the destructor closes the library; ModuleExit only follows a ModuleEntry
    }
    if (entry == nullptr)
    {
        error = "Kein ModuleEntry Symbol";
        return {};
    }
    if (! loadedElsewhere)
    {
        if (! entry (module->handle))
        {
            error = "ModuleEntry() fehlgeschlagen";
            return {};
        }
        module->entered = true;
    }

    module->pluginFactory = Steinberg::owned (getFactory());
    if (module->pluginFactory == nullptr)
    {
        error = "GetPluginFactory() = null";
        return {};
    }

    module->readClassInfos();
    moduleCache()[libraryFile] = module;
    return module;
}

Module::~Module()
{
    pluginFactory = nullptr; // the factory goes before ModuleExit

    if (handle != nullptr)
    {
        // ModuleExit answers a successful ModuleEntry only.
        if (entered)
            if (auto exitFunc = reinterpret_cast<ModuleExitFunc> (dlsym (handle, "ModuleExit")))
                exitFunc();
        dlclose (handle);

        if (entered && isLoaded (library))
        {
            std::lock_guard<std::mutex> residentLock (residentMutex);
            residentAfterExit().insert (library);
        }
    }
}

void Module::readClassInfos()
{
    classInfos.clear();
    if (pluginFactory == nullptr)
        return;

    Steinberg::PFactoryInfo factoryInfo;
    std::string factoryVendor;
    if (pluginFactory->getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
        factoryVendor = fixedString (factoryInfo.vendor, Steinberg::PFactoryInfo::kNameSize);

    Steinberg::FUnknownPtr<Steinberg::IPluginFactory2> factory2 (pluginFactory.get());

    const auto count = pluginFactory->countClasses();
    for (Steinberg::int32 i = 0; i < count; ++i)
    {
        Steinberg::PClassInfo info;
        if (pluginFactory->getClassInfo (i, &info) != Steinberg::kResultOk)
            continue;

        ClassInfo c;
        std::memcpy (c.cid, info.cid, sizeof (Steinberg::TUID));
        c.category = fixedString (info.category, Steinberg::PClassInfo::kCategorySize);
        c.name = fixedString (info.name, Steinberg::PClassInfo::kNameSize);
        c.cardinality = info.cardinality;
        c.vendor = factoryVendor;

        Steinberg::PClassInfo2 info2;
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
        {
            auto vendor = fixedString (info2.vendor, Steinberg::PClassInfo2::kVendorSize);
            if (! vendor.empty())
                c.vendor = vendor;
        }
        classInfos.push_back (std::move (c));
    }
}

std::vector<ClassInfo> Module::audioModuleClasses() const
{
    std::vector<ClassInfo> result;
    for (const auto& c : classInfos)
        if (c.category == kVstAudioEffectClass)
            result.push_back (c);
    return result;
}

void Module::setHostContext (Steinberg::FUnknown* context)
{
    Steinberg::FUnknownPtr<Steinberg::IPluginFactory3> factory3 (pluginFactory.get());
    if (factory3 != nullptr)
        factory3->setHostContext (context);
}
} // namespace ph::vst3
