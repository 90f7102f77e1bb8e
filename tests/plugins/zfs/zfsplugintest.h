// Test support of the ZFS plug-in's cases: the plug-in of this build loaded
// with dlopen and its function set bound by name, as the server's storage
// access binds it, and a way to run a case's steps in a child process (the
// plug-in's log and last error are set once per process).
//
//   const ZfsPlugin& z = LoadedZfsPlugin();
//   void* h = z.StartConnection("127.0.0.1", 0, 0, "user", "pw", 0);
//   EXPECT_EQ(RunInChild([&] { return z.Initialize() ? 0 : 1; }), 0);
#pragma once

#include <dlfcn.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/buildpaths.h"

namespace zfsplugintest {

struct NasStringList {
    int32_t count;
    char* entries;
};

// The entries of a filled list.
inline std::vector<std::string> Entries(const NasStringList& list)
{
    std::vector<std::string> v;
    for (int32_t i = 0; i < list.count; ++i)
        v.emplace_back(list.entries + static_cast<size_t>(i) * 1024);
    return v;
}

} // namespace zfsplugintest

struct ZfsPlugin {
    using NasStringList = zfsplugintest::NasStringList;
    void* hLibrary = nullptr;
    std::string sError; // what dlopen or dlsym said, empty when all bound
    bool (*Initialize)() = nullptr;
    void (*NAS_GetLastError)(void*, int32_t*, char*, int32_t) = nullptr;
    void* (*StartConnection)(const char*, int32_t, int32_t, const char*, const char*, int32_t) = nullptr;
    void (*EndConnection)(void*) = nullptr;
    bool (*ListVolumes)(void*, NasStringList*) = nullptr;
    bool (*ListSnapshots)(void*, const char*, NasStringList*) = nullptr;
    bool (*CreateSnapshot)(void*, const char*, const char*) = nullptr;
    bool (*RollbackSnapshot)(void*, const char*, const char*) = nullptr;
    bool (*CloneSnapshot)(void*, const char*, const char*, const char*) = nullptr;
    bool (*DeleteSnapshot)(void*, const char*, const char*) = nullptr;
    bool (*DeleteVolume)(void*, const char*) = nullptr;
    bool (*CreateSubVolume)(void*, const char*, const char*) = nullptr;
    bool (*ShareSubVolume)(void*, const char*, const char*) = nullptr;
    bool (*UnShareSubVolume)(void*, const char*, const char*) = nullptr;
    bool (*ShareVolume)(void*, const char*, const char*) = nullptr;
    bool (*InheritVolume)(void*, const char*, const char*, const char*) = nullptr;
    bool (*ReloadMountdService)(void*) = nullptr;
    bool (*ConstructSnapPath)(void*, const char*, const char*, char*, int32_t) = nullptr;
    void (*NAS_String_List_Free)(NasStringList*) = nullptr;
    void (*NAS_Snapvault_List_Free)(NasStringList*) = nullptr;
    void (*NAS_Snapdiff_List_Free)(NasStringList*) = nullptr;
    void (*SetError)(int32_t, const char*) = nullptr;
    int32_t* g_nLastErrorNo = nullptr;

    // The last error as a text (code in nCode).
    std::string LastError(int32_t* pCode = nullptr) const
    {
        int32_t nCode = -1;
        char text[1024] = "";
        NAS_GetLastError(nullptr, &nCode, text, sizeof(text));
        if (pCode != nullptr)
            *pCode = nCode;
        return text;
    }

    // The names of the stubs: functions of the set this plug-in does not offer.
    static const std::vector<std::string>& StubNames()
    {
        static const std::vector<std::string> names = {
            "NAS_GetVersion", "GetSystemName", "ListShares", "GetShareVolume", "ParseShare", "StartSnapdiff",
            "EndSnapdiff", "ListDiffFiles", "ListQTrees", "ListDirs", "ListSnapvaults", "SnapvaultCreate",
            "SnapvaultModify", "SnapvaultStatus", "SnapvaultUpdate", "SnapvaultDelete", "SnapvaultRelease",
            "SnapvaultRestore"};
        return names;
    }
};

// The plug-in of this build, loaded once for the process and bound.
inline const ZfsPlugin& LoadedZfsPlugin()
{
    static const ZfsPlugin plugin = [] {
        ZfsPlugin z;
        z.hLibrary = dlopen(buildpaths::ZfsPlugin(), RTLD_NOW | RTLD_LOCAL);
        if (z.hLibrary == nullptr) {
            z.sError = dlerror();
            return z;
        }
        auto bind = [&](auto& pFunction, const char* pName) {
            void* p = dlsym(z.hLibrary, pName);
            if (p == nullptr)
                z.sError += std::string(" missing ") + pName;
            pFunction = reinterpret_cast<std::remove_reference_t<decltype(pFunction)>>(p);
        };
#define QV_ZFS_BIND(name) bind(z.name, #name)
        QV_ZFS_BIND(Initialize);
        QV_ZFS_BIND(NAS_GetLastError);
        QV_ZFS_BIND(StartConnection);
        QV_ZFS_BIND(EndConnection);
        QV_ZFS_BIND(ListVolumes);
        QV_ZFS_BIND(ListSnapshots);
        QV_ZFS_BIND(CreateSnapshot);
        QV_ZFS_BIND(RollbackSnapshot);
        QV_ZFS_BIND(CloneSnapshot);
        QV_ZFS_BIND(DeleteSnapshot);
        QV_ZFS_BIND(DeleteVolume);
        QV_ZFS_BIND(CreateSubVolume);
        QV_ZFS_BIND(ShareSubVolume);
        QV_ZFS_BIND(UnShareSubVolume);
        QV_ZFS_BIND(ShareVolume);
        QV_ZFS_BIND(InheritVolume);
        QV_ZFS_BIND(ReloadMountdService);
        QV_ZFS_BIND(ConstructSnapPath);
        QV_ZFS_BIND(NAS_String_List_Free);
        QV_ZFS_BIND(NAS_Snapvault_List_Free);
        QV_ZFS_BIND(NAS_Snapdiff_List_Free);
        QV_ZFS_BIND(g_nLastErrorNo);
#undef QV_ZFS_BIND
        bind(z.SetError, "_Z8SetErroriPKc");
        for (const std::string& sName : ZfsPlugin::StubNames())
            if (dlsym(z.hLibrary, sName.c_str()) == nullptr)
                z.sError += " missing " + sName;
        if (dlsym(z.hLibrary, "_Z14g_strLastErrorB5cxx11") == nullptr)
            z.sError += " missing g_strLastError";
        return z;
    }();
    return plugin;
}

// Runs the steps in a forked child of this process and answers its exit
// status (the steps' result; 128 + the signal when one ended it).  The
// child ends with _exit: nothing of the parent's runs at its end.
inline int RunInChild(const std::function<int()>& steps)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(steps());
    if (pid < 0)
        return -1;
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}
