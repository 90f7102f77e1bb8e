// Test support: the control side of the fake NAS plug-in (fakenas.cpp) of
// one library file, reached by opening the same file the server code
// loads (the loader then shares the library and its state).
//
//   CFakeNas nas(sDir + "/libqvstore_zfs.so");
//   nas.Set("fail", "CreateSnapshot");
//   ... the access object's operation ...
//   EXPECT_EQ(nas.Calls(), "StartConnection|...\nCreateSnapshot|vol|snap\n...");
#pragma once

#include <dlfcn.h>

#include <string>

class CFakeNas {
public:
    // Opens the library (its answers and log reset); Loaded() false when it
    // cannot be opened.
    explicit CFakeNas(const std::string& sPath)
    {
        m_pHandle = dlopen(sPath.c_str(), RTLD_NOW);
        if (m_pHandle == nullptr)
            return;
        m_pfnSet = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(m_pHandle, "FakeNasSet"));
        m_pfnReset = reinterpret_cast<void (*)()>(dlsym(m_pHandle, "FakeNasReset"));
        m_pfnCalls = reinterpret_cast<const char* (*)()>(dlsym(m_pHandle, "FakeNasCalls"));
        m_pfnWaitHeld = reinterpret_cast<bool (*)(int)>(dlsym(m_pHandle, "FakeNasWaitHeld"));
        m_pfnRelease = reinterpret_cast<void (*)()>(dlsym(m_pHandle, "FakeNasRelease"));
        m_pfnOpen = reinterpret_cast<int (*)()>(dlsym(m_pHandle, "FakeNasOpenHandles"));
        Reset();
    }
    ~CFakeNas()
    {
        if (m_pHandle != nullptr) {
            Release();
            dlclose(m_pHandle);
        }
    }
    CFakeNas(const CFakeNas&) = delete;
    CFakeNas& operator=(const CFakeNas&) = delete;

    bool Loaded() const { return m_pHandle != nullptr && m_pfnSet != nullptr; }
    void Set(const char* pszKey, const std::string& sValue) { m_pfnSet(pszKey, sValue.c_str()); }
    void Reset() { m_pfnReset(); }
    // The calls so far, one line each ("Name|arg|arg").
    std::string Calls() const { return m_pfnCalls(); }
    // Waits (bounded) until the function named by "hold" is entered.
    bool WaitHeld(int nMilliseconds = 10000) { return m_pfnWaitHeld(nMilliseconds); }
    void Release() { m_pfnRelease(); }
    // Connections started and not ended.
    int OpenHandles() const { return m_pfnOpen(); }

private:
    void* m_pHandle = nullptr;
    void (*m_pfnSet)(const char*, const char*) = nullptr;
    void (*m_pfnReset)() = nullptr;
    const char* (*m_pfnCalls)() = nullptr;
    bool (*m_pfnWaitHeld)(int) = nullptr;
    void (*m_pfnRelease)() = nullptr;
    int (*m_pfnOpen)() = nullptr;
};
