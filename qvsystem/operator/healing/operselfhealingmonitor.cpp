// The operator's SelfHealingMonitor: the healing queue and history, queue
// changes, and healing started or stopped.
#include "qvsystem/operator/healing/operselfhealingmonitor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "activity/healing/healingflags.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/selfhealingmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/healing/settypefilter.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/healingmanager.h"

namespace healingmonitor {
namespace {

constexpr int kOpChangeQueue = 0;
constexpr int kOpQueue = 1;
constexpr int kOpHistory = 2;
constexpr int kOpSummary = 3;
constexpr int kOpStart = 4;
constexpr int kOpStop = 5;

// The result filter (m_nErrorFilter of operations 1 and 2).
constexpr int32_t kOnlyErrors = 1;
constexpr int32_t kErrorsOrWarnings = 2;

// The manager's values of a queue entry that mark it.
constexpr int64_t kRunStateRunning = 3;
constexpr int64_t kWaitRecent = 1;
constexpr int64_t kWaitDeactivated = 2;

// The set-type bits a stored description's type carries besides the type.
constexpr int64_t kDescriptionTypeFlags = 0xF000;

const char* const kHistoryColumns =
    "SELECT acc_id, box_id, req_id, start_time, end_time, errors, warnings, fixed, checked_files, checked_size, "
    "checked_qvsize, ";

// "\account\client\set".
std::string SetPath(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    return "\\" + std::to_string(nAccountId) + "\\" + std::to_string(nBoxId) + "\\" + std::to_string(nSetId);
}

std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Whether a run of these counts passes the result filter.
bool PassesResultFilter(int32_t nFilter, int64_t nErrors, int64_t nWarnings)
{
    switch (nFilter) {
    case 0: return true;
    case kOnlyErrors: return nErrors != 0;
    case kErrorsOrWarnings: return nErrors + nWarnings != 0;
    default: return false;
    }
}

// ---- operation 0 ----

void ChangeQueue(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, const SelfHealingMonitorReq& ask,
                 CApiError& error)
{
    const ApiItems<SelfHealingMonitorList>* pItems = MessageItems<SelfHealingMonitorList>(pRequest);
    if (pItems == nullptr || pItems->empty())
        return;
    std::vector<HealingEntry> entries;
    entries.reserve(pItems->size());
    for (const SelfHealingMonitorList& item : *pItems) {
        HealingEntry entry;
        entry.box_id = item.m_nBoxId;
        entry.req_id = item.m_nSetId;
        entry.priority = item.m_nOriginalPriority;
        entry.options = static_cast<uint64_t>(item.m_nOptions);
        entries.push_back(entry);
    }
    if (ask.m_nMode == 0)
        g_HealingManager.SetPriorityByUser(entries, operframe::OperatorUser(pDispatcher), error);
    else
        g_HealingManager.SetOptions(entries, error);
}

// ---- operation 1 ----

struct QueueClient {
    int64_t nAccountId = 0;
    std::string sAccountNum;
    std::string sCompany;
    std::string sSnum;
};

struct QueueSet {
    std::string sName;
    int64_t nType = 0;
    int64_t nFiles = 0;
    double dProtSize = 0;
    double dQvSize = 0;
};

bool ReadQueueClients(ApiDatabase& database, const SelfHealingMonitorReq& ask, std::map<int64_t, QueueClient>& out,
                      CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b.box_id, c.account_id, c.account_num, c.company_name, b.qvbox_snum FROM customer c, "
                   "qvbox b WHERE c.account_num = b.account_num ";
    const std::string sAccount = RecordFieldText(ask.m_szAccountNum);
    if (!sAccount.empty()) {
        query.m_sSQL += "AND c.account_num = :AccNum ";
        query.SetString(":AccNum", sAccount);
    }
    const std::string sClient = RecordFieldText(ask.m_szBoxSnum);
    if (!sClient.empty()) {
        query.m_sSQL += "AND b.qvbox_snum = :BoxNum ";
        query.SetString(":BoxNum", sClient);
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        QueueClient& client = out[sysdb::ColumnLong(*rows, 0)];
        client.nAccountId = sysdb::ColumnLong(*rows, 1);
        client.sAccountNum = sysdb::ColumnText(*rows, 2);
        client.sCompany = sysdb::ColumnText(*rows, 3);
        client.sSnum = sysdb::ColumnText(*rows, 4);
    }
    return true;
}

// Every backup_sets row by (client, set); of two rows of one pair the one
// backed up last.
bool ReadQueueSets(ApiDatabase& database, std::map<std::pair<int64_t, int64_t>, QueueSet>& out, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, req_id, set_name, set_type, files, prot_size, qv_size FROM backup_sets ORDER BY "
                   "lastbkup_time";
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        QueueSet& set = out[{sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1)}];
        set.sName = sysdb::ColumnText(*rows, 2);
        set.nType = sysdb::ColumnLong(*rows, 3);
        set.nFiles = sysdb::ColumnLong(*rows, 4);
        set.dProtSize = sysdb::ColumnDouble(*rows, 5);
        set.dQvSize = sysdb::ColumnDouble(*rows, 6);
    }
    return true;
}

// A set without a backup_sets row: its stored description's name, type and
// sums; false when it cannot be read (nothing is changed either way).
bool ReadStoredSet(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, QueueSet& out)
{
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, nAccountId, nBoxId, nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError ignored;
    if (!desc.Load(sFolder, ignored))
        return false;
    out.sName = desc.text1;
    out.nType = desc.headerValue3 & ~kDescriptionTypeFlags;
    for (int i = 0; i < 4; ++i) {
        out.nFiles += desc.stats.counts[i];
        out.dProtSize += static_cast<double>(desc.stats.firstSizes[i]);
        out.dQvSize += static_cast<double>(desc.stats.secondSizes[i]);
    }
    return true;
}

void ListQueue(ApiDatabase& database, const SelfHealingMonitorReq& ask, ApiItems<SelfHealingMonitorList>& items,
               CApiError& error)
{
    std::vector<HealingEntry> queue;
    if (!g_HealingManager.GetHealingList(queue, error, static_cast<uint64_t>(static_cast<uint32_t>(ask.m_nMode))))
        return;
    std::map<int64_t, QueueClient> clients;
    std::map<std::pair<int64_t, int64_t>, QueueSet> sets;
    if (!ReadQueueClients(database, ask, clients, error) || !ReadQueueSets(database, sets, error))
        return;
    const bool bTypeFilter = !ask.m_sSetTypes.empty();
    const std::set<int64_t> types = ParseSetTypes(ask.m_sSetTypes);
    int64_t nCounter = 1;
    for (const HealingEntry& entry : queue) {
        SelfHealingMonitorList row;
        row.m_nQueueState = entry.run_state;
        row.m_nStartTime = entry.healing_start;
        row.m_nHealingEnd = entry.healing_end;
        row.m_nErrors = entry.errors;
        row.m_nWarnings = entry.warnings;
        row.m_nFixed = entry.fixed;
        row.m_nCheckedFiles = entry.checked_files;
        row.m_dCheckedSize = static_cast<double>(entry.checked_size);
        row.m_dCheckedQvSize = static_cast<double>(entry.checked_qvsize);
        row.m_nBoxId = entry.box_id;
        row.m_nSetId = entry.req_id;
        row.m_nOriginalPriority = entry.original_priority;
        row.m_nPriority = entry.priority;
        row.m_nLastEnd = entry.last_end;
        CopyRecordText(row.m_szDescription, entry.description);
        row.m_nOptions = static_cast<int64_t>(entry.options);
        row.m_nActivityId = entry.activity_id;
        if (entry.wait_class == kWaitRecent || entry.wait_class == kWaitDeactivated)
            row.m_nPlace = -1;
        else if (entry.run_state == kRunStateRunning)
            row.m_nPlace = 0;
        else
            row.m_nPlace = nCounter++;

        const auto client = clients.find(entry.box_id);
        if (client == clients.end() || !PassesResultFilter(ask.m_nErrorFilter, entry.errors, entry.warnings))
            continue;
        row.m_nAccountId = client->second.nAccountId;
        CopyRecordText(row.m_szAccountNum, client->second.sAccountNum);
        CopyRecordText(row.m_szAccountName, client->second.sCompany);
        CopyRecordText(row.m_szBoxSnum, client->second.sSnum);
        const std::string sPath = SetPath(row.m_nAccountId, entry.box_id, entry.req_id);
        QueueSet set;
        const auto known = sets.find({entry.box_id, entry.req_id});
        if (known != sets.end())
            set = known->second;
        else if (!ReadStoredSet(row.m_nAccountId, entry.box_id, entry.req_id, set))
            set.sName = sPath;
        CopyRecordText(row.m_szSetName, set.sName);
        row.m_nSetType = static_cast<int32_t>(set.nType);
        row.m_nSetFiles = set.nFiles;
        row.m_dSetProtSize = set.dProtSize;
        row.m_dSetQvSize = set.dQvSize;
        row.m_sSetPath = sPath;
        if (bTypeFilter && types.count(set.nType) == 0)
            continue;
        items.push_back(row);
    }
}

// ---- operations 2 and 3 ----

// The counters and sizes of columns 0 to 10 of a history statement.
void FillHistoryCounts(ApiResultSet& rows, SelfHealingMonitorList& row)
{
    row.m_nAccountId = sysdb::ColumnLong(rows, 0);
    row.m_nBoxId = sysdb::ColumnLong(rows, 1);
    row.m_nSetId = sysdb::ColumnLong(rows, 2);
    row.m_nStartTime = sysdb::ColumnLong(rows, 3);
    row.m_nEndTime = sysdb::ColumnLong(rows, 4);
    row.m_nErrors = sysdb::ColumnLong(rows, 5);
    row.m_nWarnings = sysdb::ColumnLong(rows, 6);
    row.m_nFixed = sysdb::ColumnLong(rows, 7);
    row.m_nCheckedFiles = sysdb::ColumnLong(rows, 8);
    row.m_dCheckedSize = sysdb::ColumnDouble(rows, 9);
    row.m_dCheckedQvSize = sysdb::ColumnDouble(rows, 10);
    row.m_sSetPath = SetPath(row.m_nAccountId, row.m_nBoxId, row.m_nSetId);
}

void ListHistory(ApiDatabase& database, const SelfHealingMonitorReq& ask, ApiItems<SelfHealingMonitorList>& items,
                 CApiError& error)
{
    const std::set<int64_t> types = ParseSetTypes(ask.m_sSetTypes);
    // A type filter that names no type matches no run.
    if (!ask.m_sSetTypes.empty() && types.empty())
        return;
    ApiPreparedStatement query;
    query.m_sSQL = std::string(kHistoryColumns) +
                   "description, account_num, account_name, qvbox_snum, qvset_name, activity_id, type FROM "
                   "healing_history WHERE 1 = 1 ";
    const std::string sAccount = RecordFieldText(ask.m_szAccountNum);
    if (!sAccount.empty()) {
        query.m_sSQL += "AND account_num = :AccNum ";
        query.SetString(":AccNum", sAccount);
    }
    const std::string sClient = RecordFieldText(ask.m_szBoxSnum);
    if (!sClient.empty()) {
        query.m_sSQL += "AND qvbox_snum = :BoxNum ";
        query.SetString(":BoxNum", sClient);
    }
    if (ask.m_nSetId > 0) {
        query.m_sSQL += "AND req_id = :ReqID ";
        query.SetLong(":ReqID", ask.m_nSetId);
    }
    if (ask.m_nFromTime != 0) {
        query.m_sSQL += "AND start_time > :From ";
        query.SetLong(":From", ask.m_nFromTime);
    }
    if (ask.m_nToTime != 0) {
        // Inclusive: a run that started at the bound is listed.
        query.m_sSQL += "AND start_time < :To ";
        query.SetLong(":To", ask.m_nToTime + 1);
    }
    if (ask.m_nErrorFilter == kErrorsOrWarnings)
        query.m_sSQL += "AND (errors > 0 OR warnings > 0) ";
    else if (ask.m_nErrorFilter == kOnlyErrors)
        query.m_sSQL += "AND errors > 0 ";
    if (!types.empty()) {
        query.m_sSQL += "AND type IN (";
        int nIndex = 0;
        for (int64_t nType : types) {
            const std::string sName = ":Type" + std::to_string(nIndex);
            query.m_sSQL += (nIndex == 0 ? "" : ", ") + sName;
            query.SetLong(sName.c_str(), nType);
            ++nIndex;
        }
        query.m_sSQL += ") ";
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    while (rows && rows->Next() == 0) {
        SelfHealingMonitorList row;
        FillHistoryCounts(*rows, row);
        CopyRecordText(row.m_szDescription, sysdb::ColumnText(*rows, 11));
        CopyRecordText(row.m_szAccountNum, sysdb::ColumnText(*rows, 12));
        CopyRecordText(row.m_szAccountName, sysdb::ColumnText(*rows, 13));
        CopyRecordText(row.m_szBoxSnum, sysdb::ColumnText(*rows, 14));
        CopyRecordText(row.m_szSetName, sysdb::ColumnText(*rows, 15));
        row.m_nActivityId = sysdb::ColumnLong(*rows, 16);
        row.m_nSetType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 17));
        items.push_back(row);
    }
}

void SummariseHistory(ApiDatabase& database, ApiItems<SelfHealingMonitorList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = std::string(kHistoryColumns) +
                   "account_num, account_name, qvbox_snum, qvset_name FROM healing_history";
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return;
    std::map<std::tuple<int64_t, int64_t, int64_t>, SelfHealingMonitorList> groups;
    while (rows->Next() == 0) {
        SelfHealingMonitorList run;
        FillHistoryCounts(*rows, run);
        const auto key = std::make_tuple(run.m_nAccountId, run.m_nBoxId, run.m_nSetId);
        const auto found = groups.find(key);
        if (found == groups.end()) {
            CopyRecordText(run.m_szAccountNum, sysdb::ColumnText(*rows, 11));
            CopyRecordText(run.m_szAccountName, sysdb::ColumnText(*rows, 12));
            CopyRecordText(run.m_szBoxSnum, sysdb::ColumnText(*rows, 13));
            CopyRecordText(run.m_szSetName, sysdb::ColumnText(*rows, 14));
            run.m_nPlace = 1;
            groups.emplace(key, run);
            continue;
        }
        SelfHealingMonitorList& group = found->second;
        group.m_nErrors += run.m_nErrors;
        group.m_nWarnings += run.m_nWarnings;
        group.m_nFixed += run.m_nFixed;
        group.m_nCheckedFiles += run.m_nCheckedFiles;
        group.m_dCheckedSize += run.m_dCheckedSize;
        group.m_dCheckedQvSize += run.m_dCheckedQvSize;
        ++group.m_nPlace;
    }
    for (auto& [key, group] : groups)
        items.push_back(group);
}

// ---- operations 4 and 5 ----

void StartHealing(const SelfHealingMonitorReq& ask, CApiError& error)
{
    uint64_t nFlags = 0;
    if (ask.m_nMode != 0) {
        nFlags = healing::kFlagsOperatorSelected;
        if (!g_HealingManager.NeedHealing(nFlags)) {
            operframe::SetKeyFailure(error, "QVERR_START_HEALING_NO_BACKUPSET");
            return;
        }
    }
    g_HealingManager.StartHealingActivities(nFlags, error, ask.m_nErrorFilter);
}

void StopHealing(CApiServer* pListener, Api_Server_Manager* pDispatcher, const SelfHealingMonitorReq& ask)
{
    CActivityManager* pActivities = GetNodeRequestContext(pListener, pDispatcher).pActivities;
    if (pActivities == nullptr)
        return;
    std::vector<ActivityInfo> infos;
    pActivities->ListActivitiesOfType(infos, healing::kActivityType);
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const ActivityInfo& info : infos) {
        if (ask.m_nMode >= 0 && info.m_nSubType != ask.m_nMode)
            continue;
        const std::shared_ptr<CGenericActivity> pActivity = pActivities->FindActivity(info.m_nActivityId);
        if (pActivity && !pActivity->IsStopRequested())
            pActivity->StopWithReason(kStopReasonUser, sUser.c_str());
    }
}

} // namespace
} // namespace healingmonitor

int OperOnSelfHealingMonitor(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace healingmonitor;
    CApiError& error = pResponse->m_Error;
    const SelfHealingMonitorReq* pAsk = MessageHeader<SelfHealingMonitorReq>(pRequest);
    if (pAsk == nullptr || nOperation < kOpChangeQueue || nOperation > kOpStop) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    switch (nOperation) {
    case kOpChangeQueue: ChangeQueue(pDispatcher, pRequest, *pAsk, error); return 0;
    case kOpStart: StartHealing(*pAsk, error); return 0;
    case kOpStop: StopHealing(pListener, pDispatcher, *pAsk); return 0;
    default: break;
    }
    ApiItems<SelfHealingMonitorList>* pItems = MessageItems<SelfHealingMonitorList>(pResponse);
    if (pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = connection.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kOpQueue)
        ListQueue(*pDatabase, *pAsk, *pItems, error);
    else if (nOperation == kOpHistory)
        ListHistory(*pDatabase, *pAsk, *pItems, error);
    else
        SummariseHistory(*pDatabase, *pItems, error);
    return 0;
}
