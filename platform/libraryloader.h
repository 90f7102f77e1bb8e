// Loads one shared library (a plug-in) at a time and finds its symbols.
#pragma once

#include <string>

class CPlatformLibraryLoader {
public:
    CPlatformLibraryLoader() = default;
    ~CPlatformLibraryLoader();
    CPlatformLibraryLoader(const CPlatformLibraryLoader&) = delete;
    CPlatformLibraryLoader& operator=(const CPlatformLibraryLoader&) = delete;

    // The path already loaded: true at once.  Otherwise the loaded library is
    // closed and the path opened with immediate binding; on failure sError is
    // the loader's text followed at once by "(path)".
    bool Load(const char* pszPath, std::string& sError);
    void Unload();
    // Null when no library is loaded or the symbol is missing.
    void* GetSymbol(const char* pszName);

private:
    void* m_pHandle = nullptr;
    std::string m_sPath;
};
