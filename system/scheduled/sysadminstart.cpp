// The start of the next daily administration: the backup-set lock, then the
// activity; a failed attempt takes the next candidate in a loop.
#include "system/scheduled/sysadminmanager.h"

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int32_t kSysAdminStartErrorType = 0x301;

} // namespace

void CQvSysAdminManager::StartNextAdmin()
{
    // Every selection adds an attempt to the entry it takes and an entry is
    // not taken after its fifth, so the loop ends.
    for (;;) {
        if (!Director().getSystemActivitiesEnabled())
            return;
        SysAdminEntry entry;
        if (!SelectNextClient(entry, true))
            return;
        if (TryStart(entry))
            return;
        const int64_t nSetId = entry.req_id >= 1 ? entry.req_id : -1;
        UpdateClientAdminState(sysadmin::kModeStartFailed, entry.flags, entry.box_id, nSetId, false);
    }
}

bool CQvSysAdminManager::TryStart(const SysAdminEntry& entry)
{
    const int64_t nSetId = entry.req_id >= 1 ? entry.req_id : -1;
    CQvDirector& director = Director();
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    if (!director.LockBackupSet(entry.account_id, entry.box_id, nSetId, kLockModeReadWrite, CQvSysAdmin::kLockType,
                                g_ResourceReader.getActivityName(CQvSysAdmin::kActivityKey), pLock, error, -1,
                                false))
        return false;   // not logged: the next candidate is tried

    auto pActivity = std::make_shared<CQvSysAdmin>(entry.account_id, entry.box_id, nSetId, entry.flags, pLock,
                                                   entry.qvbox_snum, this);
    int64_t nActivityId = 0;
    bool bStarted = false;
    if (m_Hooks.startActivity) {
        bStarted = m_Hooks.startActivity(pActivity, nActivityId, error);
    } else if (CActivityManager* pActivities = m_pActivities.load()) {
        bStarted = pActivities->StartActivity(pActivity, error);
        nActivityId = pActivity->GetActivityId();
    } else {
        SetKeyError(error, kSysAdminStartErrorType, "QVERR_FAILED_START_ADMIN");
    }
    if (!bStarted) {
        LogApiError(error, entry.qvbox_snum.c_str(), 0, "");
        return false;
    }
    director.SetActivityOwnership(nActivityId, pLock);
    bool bLocal = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        bLocal = m_bLocal;
    }
    if (bLocal)
        AddActivityId(nActivityId);
    else
        director.registerSysAdmin(nActivityId);
    return true;
}
