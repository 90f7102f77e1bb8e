#include "extendfs/dirdescsync.h"

#include <string>

#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvlocale/keyerror.h"

namespace {
constexpr int32_t kSyncErrorType = 0x301;
}  // namespace

bool IsEmptyBackupSet(const CDirDesc& desc)
{
    for (const int64_t nCount : desc.stats.counts)
        if (nCount != 0)
            return false;
    return true;
}

bool CheckBackupSetSync(const CDirDesc& desc, int64_t nTime, bool bTolerance, CApiError& error)
{
    if (nTime == 0 && IsEmptyBackupSet(desc))
        return true;
    if ((desc.flags & (dirdescflag::kReplicating | dirdescflag::kReplicatingGroup)) != 0) {
        SetKeyError(error, kSyncErrorType, "QVERR_GROUP_REPLICATION_INPROCESS");
        return false;
    }
    if ((desc.flags & dirdescflag::kNotSynchronised) != 0) {
        SetKeyError(error, kSyncErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
        error.AddErrorText("SYNC Flag");
        return false;
    }
    if (nTime == desc.syncTime || (bTolerance && nTime == desc.syncTime + kSyncTolerance))
        return true;
    SetKeyError(error, kSyncErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
    error.AddErrorText(std::to_string(desc.syncTime).c_str());
    error.AddErrorText(std::to_string(nTime).c_str());
    error.AddErrorText("SYNC Time");
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), static_cast<long>(error.m_nNumber), 1);
    return false;
}

bool CheckInitialBackupImported(const CDirDesc& desc, CApiError& error)
{
    if ((desc.flags & dirdescflag::kAwaitingImport) == 0)
        return true;
    SetKeyError(error, kSyncErrorType, "RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR");
    return false;
}
