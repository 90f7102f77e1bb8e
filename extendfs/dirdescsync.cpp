#include "extendfs/dirdescsync.h"

#include <memory>
#include <string>

#include "extendfs/diriterator.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvlocale/keyerror.h"
#include "util/localdate.h"

namespace {

constexpr int32_t kSyncErrorType = 0x301;
// Levels of numbered directories above the set's data.
constexpr int kSetDataDepth = 3;
constexpr const char* kSetDescName = "_dirdesc";

// A name that begins with a positive decimal number ("12", "3.4", "007x").
bool SetTreeNumbered(const std::string& sName)
{
    for (const char c : sName) {
        if (c < '0' || c > '9')
            return false;
        if (c != '0')
            return true;
    }
    return false;
}

std::string SetTreeChild(const std::string& sParent, const std::string& sName)
{
    if (sParent.empty() || sParent.back() == '/')
        return sParent + sName;
    return sParent + "/" + sName;
}

// True when nothing but descriptions lies nLevels numbered levels below
// sPath.  An unlistable directory counts as empty.
bool SetTreeHoldsNoData(extendfs::CExtendFSManager* pFS, const std::string& sPath, int nLevels)
{
    CApiError error;
    std::unique_ptr<extendfs::CExtDirIterator> pLister =
        pFS->ListDirectory(sPath.c_str(), error, extendfs::g_DefaultScanModeInfo, nullptr);
    if (!pLister)
        return true;
    std::string sName;
    while (pLister->Next(sName)) {
        if (nLevels == 0) {
            if (sName != kSetDescName)
                return false;
            continue;
        }
        if (SetTreeNumbered(sName) && !SetTreeHoldsNoData(pFS, SetTreeChild(sPath, sName), nLevels - 1))
            return false;
    }
    return true;
}

std::string SyncDateText(int64_t nTime)
{
    std::string sDate;
    FormatLocalizedDate(sDate, nTime, DATE_STYLE_DATETIME);
    return sDate;
}

}  // namespace

bool IsBackupSetEmpty(extendfs::CExtendFSManager* pFS, const std::string& sSetPath)
{
    if (pFS == nullptr)
        return false;
    return SetTreeHoldsNoData(pFS, sSetPath, kSetDataDepth);
}

namespace {

bool RefuseSetSync(CApiError& error, const std::string& sSetPath)
{
    error.AddErrorText(sSetPath.c_str());
    return false;
}

}  // namespace

bool CheckBackupSetSync(const CDirDesc& desc, const std::string& sSetPath, int64_t nTime, bool bTolerance,
                        CApiError& error)
{
    if (nTime == 0 && IsBackupSetEmpty(desc.GetFS(), sSetPath))
        return true;
    if ((desc.flags & (dirdescflag::kReplicating | dirdescflag::kReplicatingGroup)) != 0) {
        SetKeyError(error, kSyncErrorType, "QVERR_GROUP_REPLICATION_INPROCESS");
        return RefuseSetSync(error, sSetPath);
    }
    if ((desc.flags & dirdescflag::kNotSynchronised) != 0) {
        SetKeyError(error, kSyncErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
        error.AddErrorText("SYNC Flag");
        return RefuseSetSync(error, sSetPath);
    }
    if (nTime == desc.syncTime || (bTolerance && nTime == desc.syncTime + kSyncTolerance))
        return true;
    SetKeyError(error, kSyncErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
    error.AddErrorText(SyncDateText(desc.syncTime).c_str());
    error.AddErrorText(SyncDateText(nTime).c_str());
    error.AddErrorText("SYNC Time");
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), static_cast<long>(error.m_nNumber), 0);
    return RefuseSetSync(error, sSetPath);
}

bool CDirDesc::CheckBackupSetSync(const std::string& sSetPath, int64_t nTime, bool bTolerance,
                                  CApiError& error) const
{
    return ::CheckBackupSetSync(*this, sSetPath, nTime, bTolerance, error);
}

bool CheckInitialBackupImported(const CDirDesc& desc, CApiError& error, bool bReport, const char* pszText)
{
    if ((desc.flags & dirdescflag::kAwaitingImport) == 0)
        return false;
    if (bReport) {
        SetKeyError(error, kSyncErrorType, "RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR");
        if (pszText != nullptr)
            error.AddErrorText(pszText);
    }
    return true;
}
