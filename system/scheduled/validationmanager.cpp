/*
 * Supplies what the top-up run leaves open: which set is next, which activities count, and how one
 * is started here or on another node. KeepRunParameters has to run before either kind of start,
 * since both pass on the values it stores. The choice of sets and SetLastValidation meet in the
 * last_validation column, where a newly written time sorts a set behind those validated earlier.
 */
#include "system/scheduled/validationmanager.h"

#include <climits>
#include <ctime>
#include <memory>

#include "activity/validation/sysvalidation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/chain/activitymanager.h"

CValidationManager g_ValidationManager;

// Queries afresh on each call and takes the first row not yet handed out: with rows A, B, C and A,
// B in handed, it returns C. The two ids are left untouched on false.
bool NextBackupSet(int64_t nDetailId, HandedItems& handed, int64_t& nClientId, int64_t& nSetId)
{
    ApiPreparedStatement query;
    // DISTINCT is needed because a detail can list a client as a whole and one of its sets as
    // well.
    query.m_sSQL = "SELECT DISTINCT b.box_id, b.req_id, COALESCE(b.last_validation, 0) AS validated "
                   "FROM scheduled_validation v JOIN backup_sets b ON b.box_id = v.box_id "
                   "AND (COALESCE(v.req_id, 0) = 0 OR b.req_id = v.req_id) "
                   "WHERE v.detail_id = :Detail AND b.active = 1 "
                   "ORDER BY validated, b.box_id, b.req_id";
    query.SetLong(":Detail", nDetailId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        TopUpItem item;
        item.nClientId = sysdb::ColumnLong(*rows, 0);
        item.nSetId = sysdb::ColumnLong(*rows, 1);
        // The insert tests and records in one step; second is false for a set already handed out.
        if (handed.insert(item).second) {
            nClientId = item.nClientId;
            nSetId = item.nSetId;
            return true;
        }
    }
    return false;
}

CValidationManager::~CValidationManager() = default;

void CValidationManager::SetClock(int64_t (*pfnNow)())
{
    m_pfnNow = pfnNow;
}

void CValidationManager::SetLastValidation(int64_t nClientId, int64_t nSetId)
{
    const int64_t nNow = m_pfnNow != nullptr ? m_pfnNow() : static_cast<int64_t>(std::time(nullptr));
    // A lost update leaves the old time in place, so the set just sorts earlier in a later run.
    CApiError ignored;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), ignored);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE backup_sets SET last_validation = :Now WHERE box_id = :Box AND req_id = :Req";
    update.SetLong(":Now", nNow);
    update.SetLong(":Box", nClientId);
    update.SetLong(":Req", nSetId);
    sysdb::Execute(*pDatabase, update, ignored);
}

void CValidationManager::KeepRunParameters(const ScheduleStartInfo& info)
{
    m_nPara2 = info.para2;
    m_nOptions = static_cast<int64_t>(info.para3) | CSysValidation::kOptionScheduled;
}

bool CValidationManager::NextItem(int64_t nDetailId, HandedItems& handed, TopUpItem& out)
{
    // The reset keeps ids of an earlier item from surviving a false result.
    out = TopUpItem{};
    return NextBackupSet(nDetailId, handed, out.nClientId, out.nSetId);
}

bool CValidationManager::CountsOnNode(const ActivityInfo& info)
{
    return info.m_nActivityType == CSysValidation::kActivityType;
}

int CValidationManager::RemoteActivityType()
{
    return CSysValidation::kActivityType;
}

std::string CValidationManager::RemoteStartText(const TopUpItem& item)
{
    return SysValidationStartText(item.nClientId, item.nSetId, m_nPara2, m_nOptions);
}

bool CValidationManager::StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                                    CApiError& error)
{
    std::shared_ptr<CSysValidation> pActivity;
    if (!StartSysValidationActivity(activities, item.nClientId, item.nSetId, m_nOptions,
                                    static_cast<int32_t>(m_nPara2), error, &pActivity))
        return false;
    nActivityId = pActivity->GetActivityId();
    return true;
}
