// The synchronisation check of a set folder's description.
#include <cstdio>
#include <string>

#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kSyncErrorType = 0x301;
constexpr int64_t kHourTolerance = 3600;
constexpr int kSysLogWarning = 1;

}  // namespace

bool CDirDesc::CheckSync(const std::string& sPath, int64_t nTime, bool bHourTolerance, CApiError& error) const
{
    if (nTime == 0)
        return true;
    if ((flags & kFlagReplicating) != 0) {
        SetKeyError(error, kSyncErrorType, "QVERR_GROUP_REPLICATION_INPROCESS");
        return false;
    }
    if ((flags & kFlagNotInSync) != 0) {
        SetKeyError(error, kSyncErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
        error.AddErrorText("SYNC Flag");
        return false;
    }
    if (nTime == syncTime || (bHourTolerance && nTime == syncTime + kHourTolerance))
        return true;
    SetKeyError(error, kSyncErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
    char szTimes[96];
    std::snprintf(szTimes, sizeof szTimes, "%lld, %lld", static_cast<long long>(nTime),
                  static_cast<long long>(syncTime));
    error.AddErrorText(szTimes);
    error.AddErrorText("SYNC Time");
    const std::string sLine = error.m_sText + " " + sPath;
    g_PlatformLogger.LogMessage(sLine.c_str(), 0, kSysLogWarning);
    return false;
}
