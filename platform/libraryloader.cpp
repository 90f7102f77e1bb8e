// Plug-in loader over dlopen.
#include "platform/libraryloader.h"

#include <dlfcn.h>

CPlatformLibraryLoader::~CPlatformLibraryLoader()
{
    Unload();
}

bool CPlatformLibraryLoader::Load(const char* pszPath, std::string& sError)
{
    if (m_pHandle != nullptr && m_sPath == pszPath)
        return true;
    Unload();
    m_pHandle = dlopen(pszPath, RTLD_NOW);
    if (m_pHandle == nullptr) {
        const char* pszText = dlerror();
        sError = pszText != nullptr ? pszText : "";
        sError += "(";
        sError += pszPath;
        sError += ")";
        return false;
    }
    m_sPath = pszPath;
    return true;
}

void CPlatformLibraryLoader::Unload()
{
    if (m_pHandle != nullptr) {
        dlclose(m_pHandle);
        m_pHandle = nullptr;
    }
    m_sPath.clear();
}

void* CPlatformLibraryLoader::GetSymbol(const char* pszName)
{
    if (m_pHandle == nullptr)
        return nullptr;
    return dlsym(m_pHandle, pszName);
}
