/*
 * Chooses backup sets for file optimisation and starts an activity for a chosen set. Each call of
 * NextOptimizeSet runs its queries again and walks the rows from the top, so the handed set is
 * what moves a run forward, even when last_delta_fix changes meanwhile. The mode stored by
 * KeepRunParameters decides which sets qualify and is also passed on to the activity, both locally
 * and in the remote text.
 */
#include "system/scheduled/fileoptimizemanager.h"

#include <memory>

#include "activity/optimise/fileoptimizeactivity.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/chain/activitymanager.h"

CFileOptimizeManager g_FileOptimizeManager;

namespace {

bool RestrictedToChangeLog(int64_t nMode)
{
    return nMode == 2 || nMode == 3;
}

// The distinct (account, client, set) triples of deltachain_change_log;
// false when the query fails.
bool ReadChangedSets(HandedItems& out)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT DISTINCT account_id, box_id, set_id FROM deltachain_change_log";
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // The columns come in the order account, client, set, as in the query of NextOptimizeSet,
    // because the items of both are compared as a whole.
    while (rows->Next() == 0)
        out.insert(TopUpItem{sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2)});
    return true;
}

} // namespace

bool NextOptimizeSet(int64_t nMode, HandedItems& handed, int64_t& nAccountId, int64_t& nClientId, int64_t& nSetId)
{
    HandedItems changed;
    const bool bRestricted = RestrictedToChangeLog(nMode);
    if (bRestricted && !ReadChangedSets(changed))
        return false;
    ApiPreparedStatement query;
    // The inner joins leave out a set without a matching client or customer row. COALESCE turns
    // NULL into 0, so sets with the times 500, NULL and 100 come in the order NULL, 100, 500.
    query.m_sSQL = "SELECT DISTINCT c.account_id, b.box_id, b.req_id, COALESCE(b.last_delta_fix, 0) AS fixed "
                   "FROM customer c JOIN qvbox q ON q.account_num = c.account_num "
                   "JOIN backup_sets b ON b.box_id = q.box_id WHERE b.active = 1 "
                   "ORDER BY fixed, c.account_id, b.box_id, b.req_id";
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        const TopUpItem item{sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2)};
        // A set skipped here is not added to handed, so it can still be picked later in the run
        // once the change log has a row for it.
        if (bRestricted && changed.count(item) == 0)
            continue;
        if (handed.insert(item).second) {
            nAccountId = item.nAccountId;
            nClientId = item.nClientId;
            nSetId = item.nSetId;
            return true;
        }
    }
    return false;
}

CFileOptimizeManager::~CFileOptimizeManager() = default;

void CFileOptimizeManager::KeepRunParameters(const ScheduleStartInfo& info)
{
    // Stored as it comes: 0 replaces the default 3 and so lifts the change log restriction.
    m_nMode = info.para2;
}

bool CFileOptimizeManager::NextItem(int64_t /*nDetailId*/, HandedItems& handed, TopUpItem& out)
{
    return NextOptimizeSet(m_nMode, handed, out.nAccountId, out.nClientId, out.nSetId);
}

bool CFileOptimizeManager::CountsOnNode(const ActivityInfo& /*info*/)
{
    return true;
}

int CFileOptimizeManager::RemoteActivityType()
{
    return CFileOptimizeActivity::kActivityType;
}

std::string CFileOptimizeManager::RemoteStartText(const TopUpItem& item)
{
    return FileOptimizeStartText(item.nAccountId, item.nClientId, item.nSetId, static_cast<int32_t>(m_nMode));
}

void CFileOptimizeManager::OnLocalStart(const std::shared_ptr<CFileOptimizeActivity>& /*pActivity*/) {}

bool CFileOptimizeManager::StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                                      CApiError& error)
{
    std::shared_ptr<CFileOptimizeActivity> pActivity;
    if (!StartFileOptimizeActivity(activities, item.nAccountId, item.nClientId, item.nSetId, error, &pActivity,
                                   static_cast<int32_t>(m_nMode)))
        return false;
    nActivityId = pActivity->GetActivityId();
    OnLocalStart(pActivity);
    pActivity->AddTask(FileOptimizeTask{});
    // Comes after the task is queued, since it closes the activity's input.
    pActivity->SetInputComplete();
    return true;
}
