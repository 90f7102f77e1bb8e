#include "system/stores/storedpathdelete.h"

#include <cerrno>
#include <cstring>

#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "platform/platformfs.h"
#include "sysrecords/slaevent.h"
#include "system/notify/snmpmanager.h"

namespace {

// Notification event of deleted bad stored data (trap "8").
constexpr int64_t kSnmpEventBadStoredDataDeleted = 0x80;

}  // namespace

bool DeleteStoredFile(const std::string& sPath, CApiErrorHolder* pActivity)
{
    return g_sPathManager.GetExtendFS()->DeleteFile(sPath.c_str(), pActivity);
}

bool DeleteStoredPath(const std::string& sPath, CApiErrorHolder* pActivity)
{
    g_SnmpManager.SendTrap(kSnmpEventBadStoredDataDeleted, 0);
    AddSLAEvent(slaevent::kBadStoredDataDeleted, 0, 0, 0);

    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::CExtendFSManager::EntryStat stat;
    CApiError error;
    if (!pFS->GetFileStat(sPath.c_str(), stat, error)) {
        extendfs::AddPathText(error, sPath.c_str());
        if (pActivity != nullptr)
            pActivity->AddError(error);
        return false;
    }
    if (stat.bIsDirectory)
        return pFS->RemoveTree(sPath.c_str(), pActivity);
    return pFS->DeleteFile(sPath.c_str(), pActivity);
}

bool RemoveAccountTree(int64_t nAccountId, CApiErrorHolder* pHolder)
{
    if (nAccountId <= 0) {
        // Without an account the path would be the storage root.
        CApiError error;
        extendfs::SetSystemErrorNumber(error, EINVAL, nullptr);
        extendfs::ReportError(pHolder, error);
        return false;
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccountId);
    // The folder path ends with a separator; the file system takes the
    // directory's own path.
    while (!sPath.empty() && sPath.back() == '/')
        sPath.pop_back();
    return g_sPathManager.GetExtendFS()->RemoveTree(sPath.c_str(), pHolder);
}

void CutLastPathComponent(char* pszPath)
{
    if (pszPath == nullptr)
        return;
    const char cSeparator = platformfs::GetCharSeparator();
    auto i = static_cast<ptrdiff_t>(std::strlen(pszPath)) - 1;
    while (i >= 0 && pszPath[i] == cSeparator)
        --i;
    while (i >= 0 && pszPath[i] != cSeparator)
        --i;
    if (i < 0)
        return;
    while (i >= 0 && pszPath[i] == cSeparator)
        pszPath[i--] = '\0';
}

void CutLastPathComponent(std::string& sPath)
{
    CutLastPathComponent(sPath.data());
    sPath.resize(std::strlen(sPath.c_str()));
}
