#include "vuv/vuvstart.h"

#include <atomic>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/chain/activitymanager.h"
#include "vuv/vuvschedule.h"

namespace {

std::atomic<CActivityManager*> g_pVuvActivityManager{nullptr};
std::atomic<VUVActivityMaker> g_pfnVuvActivityMaker{nullptr};

}  // namespace

void SetVUVActivityStarter(CActivityManager* pManager, VUVActivityMaker pfnMaker)
{
    g_pVuvActivityManager.store(pManager);
    g_pfnVuvActivityMaker.store(pfnMaker);
}

int64_t GetVuvBackupSetType(int64_t nClientId, int64_t nSetNumber, CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT set_type FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nSetNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (rows == nullptr)
        return -1;
    if (rows->Next() != 0)
        return 0;
    return sysdb::ColumnLong(*rows, 0);
}

bool StartVUVActivity(int64_t nClientId, int64_t nSetNumber, int64_t nRestorePoint, bool bSkipInvalid,
                      CApiError& error, std::shared_ptr<CGenericActivity>* ppActivity)
{
    const int64_t nSetType = GetVuvBackupSetType(nClientId, nSetNumber, error);
    if (nSetType < 0)
        return false;
    if (!IsVUVSetType(nSetType))
        return true;
    CActivityManager* pManager = g_pVuvActivityManager.load();
    const VUVActivityMaker pfnMaker = g_pfnVuvActivityMaker.load();
    if (pManager == nullptr || pfnMaker == nullptr) {
        SetKeyError(error, 0x301, "QVERR_VUV_RESTORE_UNAVAILABLE");
        return false;
    }
    std::shared_ptr<CGenericActivity> pActivity =
        pfnMaker(nSetType, nClientId, nSetNumber, nRestorePoint, bSkipInvalid, error);
    if (pActivity == nullptr)
        return false;
    if (!pManager->StartActivity(pActivity, error, 0))
        return false;
    if (ppActivity != nullptr)
        *ppActivity = std::move(pActivity);
    return true;
}
