#pragma once

// Loading a VST3 module on Linux and reading its factory.
//
// A module is either a bundle folder "X.vst3" whose library is
// "X.vst3/Contents/<arch>-linux/X.so", or a plain shared library file named "X.vst3". Loading
// resolves the library path, dlopens it, calls "ModuleEntry" with the library handle and takes the
// factory from "GetPluginFactory". Unloading releases the factory, calls "ModuleExit" and closes
// the library. A module loaded twice at the same time is shared (one ModuleEntry per real load);
// a library that another loader of this process already holds gets neither ModuleEntry nor
// ModuleExit from us, since those belong to the loader that opened it first. A library that stayed
// mapped after our own ModuleExit and dlclose is entered again when we load it next.
//
// Thread: the thread that creates and destroys plugins (the message thread).

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>

#include <memory>
#include <string>
#include <vector>

namespace ph::vst3
{
/** One class of the factory: what PClassInfo and, where offered, PClassInfo2 tell. */
struct ClassInfo
{
    Steinberg::TUID cid {};
    std::string category;
    std::string name;
    std::string vendor; // the class's own vendor, else the factory's
    int32_t cardinality = 0;
};

/** The library file inside a bundle folder, or the path itself when it is a file. */
std::string moduleLibraryPath (const std::string& path);

class Module
{
public:
    /** Loads (or shares an already loaded) module; null and a message in error on failure. */
    static std::shared_ptr<Module> load (const std::string& path, std::string& error);

    ~Module();
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    Steinberg::IPluginFactory* factory() const { return pluginFactory.get(); }

    /** Every class in factory order. */
    const std::vector<ClassInfo>& classes() const { return classInfos; }

    /** The classes whose category is exactly "Audio Module Class", in factory order. */
    std::vector<ClassInfo> audioModuleClasses() const;

    /** Hands the factory a host context when it offers IPluginFactory3. */
    void setHostContext (Steinberg::FUnknown* context);

    /** A new instance of class cid answering interface T, or null. */
    template <typename T>
    Steinberg::IPtr<T> createInstance (const Steinberg::TUID cid) const
    {
        T* object = nullptr;
        if (pluginFactory == nullptr
            || pluginFactory->createInstance (cid, T::iid, reinterpret_cast<void**> (&object)) != Steinberg::kResultOk)
            return {};
        return Steinberg::owned (object);
    }

    const std::string& libraryPath() const { return library; }

private:
    Module() = default;
    void readClassInfos();

    std::string library;
    void* handle = nullptr;
    bool entered = false; // ModuleEntry succeeded, so ModuleExit is owed
    Steinberg::IPtr<Steinberg::IPluginFactory> pluginFactory;
    std::vector<ClassInfo> classInfos;
};
} // namespace ph::vst3
