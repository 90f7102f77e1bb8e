// The operator's start of a daily administration: the option letters, the
// client's number, the set lock, the activity.
#include "activity/maintenance/sysadminactivity.h"

#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int32_t kSysAdminStartErrorType = 0x301;

}  // namespace

// Case and order of the letters do not matter, repeats change nothing and unknown characters are
// skipped: "sU" gives SKIP_CONTENTS with FULL, an empty text gives 0.
int64_t SysAdminOptionsFromText(const std::string& sText)
{
    int64_t nOptions = 0;
    for (const char c : sText) {
        switch (c) {
        case 'S':
        case 's':
            nOptions |= CQvSysAdmin::SYSADMIN_OPT_SKIP_CONTENTS;
            break;
        case 'F':
        case 'f':
            nOptions |= CQvSysAdmin::SYSADMIN_OPT_STORED_SIZE;
            break;
        case 'U':
        case 'u':
            nOptions |= CQvSysAdmin::SYSADMIN_OPT_FULL;
            break;
        default:
            break;
        }
    }
    return nOptions;
}

bool StartSysAdminActivity(CActivityManager& manager, int64_t nAccountId, int64_t nBoxId, int64_t nSetId,
                           const std::string& sOptions, ISysAdminReport* pReport, CApiError& error,
                           std::shared_ptr<CQvSysAdmin>* pOut)
{
    // The lock and the activity must name the same set, so 0 and negative numbers become -1 once,
    // before both.
    const int64_t nSet = nSetId < 1 ? -1 : nSetId;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next returns 0 when it has a row; otherwise no such client was found, and nothing has been
    // locked yet.
    if (rows->Next() != 0) {
        SetKeyError(error, kSysAdminStartErrorType, "QVERR_FAILED_GET_CLIENT_ACC_ID", nBoxId, nAccountId);
        return false;
    }
    const std::string sNumber = sysdb::ColumnText(*rows, 0);
    // The result is closed before the lock is asked for, so this query does not stay open
    // meanwhile.
    rows.reset();
    std::shared_ptr<CBackupSetLock> pLock;
    // The lock comes before the activity, which is built around it; without the lock nothing is
    // started.
    if (!GetQvDirector().LockBackupSet(nAccountId, nBoxId, nSet, kLockModeReadWrite, CQvSysAdmin::kLockType,
                                       g_ResourceReader.getActivityName(CQvSysAdmin::kActivityKey), pLock, error,
                                       -1, false))
        return false;
    auto pActivity = std::make_shared<CQvSysAdmin>(nAccountId, nBoxId, nSet, SysAdminOptionsFromText(sOptions),
                                                   pLock, sNumber, pReport);
    if (!manager.StartActivity(pActivity, error))
        return false;
    // Ownership passes to the activity's id only after a successful start. It also has to come
    // before pOut takes the pointer, since the move leaves pActivity empty.
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}
