/*
 * Answers the operators' request for service-level events by appending items to the response,
 * partly from tables and partly from the live state of the system. OperOnSLAEvent first fits the
 * request's window to the clock and then passes the same request to CollectSLAEvents, which runs
 * the collecting steps one after another over a single database handle. A step whose query fails
 * has already set the response's error, and the collector stops there. Storage use and critical
 * status come from global managers and carry the window's end as their time. The only state kept
 * between requests is the replaceable clock.
 */
#include "qvsystem/operator/sla/operslaevents.h"

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operslaevents {

constexpr int kListEvents = 1;
// 92 * 86400 is 7948800, plus 1. As the window ends at now - 1, the earliest start of now -
// 7948801 leaves its two ends exactly 7948800 seconds apart.
constexpr int64_t kLongestWindowSeconds = 7948801;  // 92 days and a second
constexpr int kFinishedMediaRequest = 102;
constexpr int kServiceEnding = 105;
constexpr int kMemoryLoad = 108;
constexpr int kStorageFull = 109;
constexpr int kStorageUnmounted = 110;
constexpr int kCriticalStatus = 122;
constexpr int kRequestFinished = 2;  // cdrequests.state
constexpr int kClientDeleted = 3;    // qvbox.status
constexpr int64_t kDaySeconds = 86400;

std::atomic<SLAEventClock> g_pfnClock{nullptr};

int64_t Now()
{
    // Loaded once into a local, so the pointer that is tested is also the one that is called, even
    // when SetSLAEventClock exchanges it in between.
    const SLAEventClock pfnNow = g_pfnClock.load();
    return pfnNow != nullptr ? pfnNow() : static_cast<int64_t>(std::time(nullptr));
}

// The margins are points below 100, not limits: a storage margin of 5 reports use above 95, and a
// larger margin reports earlier.
struct SThresholds {
    int nDays = 30;
    int nMemoryMargin = 10;
    int nStorageMargin = 5;
};

// The request reuses the response's item type, of which only type and value are read here. When a
// type occurs twice the last item wins; a null list leaves the defaults.
SThresholds ReadThresholds(const ApiItems<SLAEventList>* pItems)
{
    SThresholds thresholds;
    if (pItems == nullptr)
        return thresholds;
    for (const SLAEventList& item : *pItems) {
        const int nValue = static_cast<int>(item.m_fValue);
        if (item.m_nType == kServiceEnding)
            thresholds.nDays = nValue;
        else if (item.m_nType == kMemoryLoad)
            thresholds.nMemoryMargin = nValue;
        else if (item.m_nType == kStorageFull)
            thresholds.nStorageMargin = nValue;
    }
    return thresholds;
}

int TranslatedType(int nType)
{
    if (nType > 99)
        return nType;
    // Built on the first call, which the language makes thread-safe for a local static, and only
    // read afterwards. A stored 9 comes back as 112, an unlisted 11 as 11.
    static const std::map<int, int> kLegacy = {{1, 101}, {9, 112}, {10, 103}, {12, 113}, {13, 104}, {15, 114}};
    const auto found = kLegacy.find(nType);
    return found != kLegacy.end() ? found->second : nType;
}

// Callers complete the item through the returned reference before they add another one, so no
// reference is held across a later emplace_back.
SLAEventList& AddItem(ApiItems<SLAEventList>& items, int nType, int64_t tTime, float fValue)
{
    SLAEventList& item = items.emplace_back();
    item.m_nType = nType;
    item.m_nEventTime = tTime;
    item.m_fValue = fValue;
    return item;
}

// The query's rows, or null with the database error set.
std::unique_ptr<ApiResultSet> Run(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    // The unique_ptr takes over the raw result set, so each return path of the callers releases
    // it.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// The column numbers below follow the order of the SELECT list; a column added in the middle
// shifts them. The query asks for no order, so the rows come as the database yields them.
bool AddRecorded(ApiDatabase& database, int64_t tFrom, int64_t tTo, ApiItems<SLAEventList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT type, ev_time, cluster_name, company_name, account_num, qvbox_snum FROM sla_event WHERE "
                   "ev_time >= :FromTime AND ev_time <= :ToTime";
    query.SetLong(":FromTime", tFrom);
    query.SetLong(":ToTime", tTo);
    std::unique_ptr<ApiResultSet> rows = Run(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        SLAEventList& item = AddItem(items, TranslatedType(static_cast<int>(sysdb::ColumnLong(*rows, 0))),
                                     sysdb::ColumnLong(*rows, 1), 0);
        CopyRecordText(item.m_szClusterName, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 3));
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 4));
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 5));
    }
    return true;
}

// The window is matched with the finish time. The inner join supplies company and account number,
// so a request whose account id has no customer row is not listed.
bool AddMediaRequests(ApiDatabase& database, int64_t tFrom, int64_t tTo, ApiItems<SLAEventList>& items,
                      CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT r.RequestFinishTime, c.company_name, c.account_num,r.qvboxnumber FROM cdrequests r, "
                   "customer c WHERE r.accountid = c.account_id AND r.state = :State AND r.RequestFinishTime is not "
                   "NULL AND r.RequestFinishTime >= :BeginTime AND r.RequestFinishTime <= :EndTime";
    query.SetLong(":State", kRequestFinished);
    query.SetLong(":BeginTime", tFrom);
    query.SetLong(":EndTime", tTo);
    std::unique_ptr<ApiResultSet> rows = Run(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        SLAEventList& item = AddItem(items, kFinishedMediaRequest, sysdb::ColumnLong(*rows, 0), 0);
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 1));
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 3));
    }
    return true;
}

// Judges only the first row of each clusterid, which the descending sum_time makes the latest one.
// With a margin of 10, a node with load 80 at time 300 and 95 at time 200 yields no item, because
// only the 80 counts.
bool AddMemoryLoads(ApiDatabase& database, int64_t tFrom, int64_t tTo, int nMargin, ApiItems<SLAEventList>& items,
                    CApiError& error)
{
    const std::vector<std::string> nodes = g_ClusterManager.GetNodeList();
    const bool bClustered = g_ClusterManager.IsClustered();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT clusterid, sum_time, mem_load FROM   load_summary WHERE  sum_time >= :BeginTime AND    "
                   "sum_time <= :EndTime ORDER  BY clusterid, sum_time desc";
    query.SetLong(":BeginTime", tFrom);
    query.SetLong(":EndTime", tTo);
    std::unique_ptr<ApiResultSet> rows = Run(database, query, error);
    if (!rows)
        return false;
    // Needed because nLastNode starts at 0: without the flag, a first row with clusterid 0 would
    // be taken for an older summary and skipped.
    bool bFirst = true;
    int64_t nLastNode = 0;
    while (rows->Next() == 0) {
        const int64_t nNode = sysdb::ColumnLong(*rows, 0);
        if (!bFirst && nNode == nLastNode)
            continue;  // an older summary of the node
        // Noted before the load is tested. Otherwise a node whose latest load is within the limit
        // would have its next older row judged instead.
        bFirst = false;
        nLastNode = nNode;
        const double dLoad = sysdb::ColumnDouble(*rows, 2);
        // With a margin of 10 a load of exactly 90 is skipped and 90.5 is listed. In this negated
        // form a NaN load is skipped as well.
        if (!(dLoad > 100 - nMargin))
            continue;
        SLAEventList& item = AddItem(items, kMemoryLoad, sysdb::ColumnLong(*rows, 1), static_cast<float>(dLoad));
        // Node ids count from 1 and the list from 0, so node 2 takes nodes[1]. An id outside the
        // list keeps its item, without a cluster name.
        if (bClustered && nNode >= 1 && static_cast<size_t>(nNode) <= nodes.size())
            CopyRecordText(item.m_szClusterName, nodes[static_cast<size_t>(nNode) - 1]);
    }
    return true;
}

// Errors of the storage calls stay in local objects: they never become the response's error and do
// not stop the steps that follow.
void AddStorage(int64_t tTo, int nMargin, ApiItems<SLAEventList>& items)
{
    // Without an extended file system only the usage check is left out; the mount check below runs
    // in either case.
    if (extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS()) {
        CApiError loadError;
        pFS->LoadStorageLocations(loadError);
        const double dUsed = pFS->GetUsedPercent();
        if (dUsed > 100 - nMargin)
            AddItem(items, kStorageFull, tTo, static_cast<float>(dUsed));
    }
    CApiError mountError;
    if (!g_FileSysMonitor.WriteMountMarkers(mountError))
        AddItem(items, kStorageUnmounted, tTo, 0);
}

bool AddServiceEnds(ApiDatabase& database, int64_t tNow, int64_t tTo, int nDays, ApiItems<SLAEventList>& items,
                    CApiError& error)
{
    const int64_t tLimit = GetPeriodBoundary(PeriodUnitDay, false, TimeAfterDays(nDays, tNow));
    // The limit above counts from now, the remaining days from the window's end. For a request
    // handled exactly at midnight these are different days, as the window ends a second earlier.
    const int64_t tDayStart = GetPeriodBoundary(PeriodUnitDay, true, tTo);
    ApiPreparedStatement query;
    // The test for > 0 keeps out rows with an end date of 0, which would otherwise pass the <=
    // test.
    query.m_sSQL = "SELECT c.company_name, b.account_num, b.qvbox_snum, b.service_end_date  FROM qvbox b, customer c "
                   "WHERE b.account_num = c.account_num AND   b.status != :Status  AND   b.service_end_date <= "
                   ":ExpiryDate  AND   b.service_end_date > 0";
    query.SetLong(":Status", kClientDeleted);
    query.SetLong(":ExpiryDate", tLimit);
    std::unique_ptr<ApiResultSet> rows = Run(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        const int64_t tEnd = GetPeriodBoundary(PeriodUnitDay, false, sysdb::ColumnLong(*rows, 3));
        const int64_t nDaysLeft = (tEnd - tDayStart) / kDaySeconds;
        // Services that ended long ago are selected too, since the query has no other lower bound;
        // their negative difference is reported as 0.
        SLAEventList& item = AddItem(items, kServiceEnding, tTo, static_cast<float>(nDaysLeft < 0 ? 0 : nDaysLeft));
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 0));
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 1));
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 2));
    }
    return true;
}

}  // namespace operslaevents

SLAEventClock SetSLAEventClock(SLAEventClock pfnNow)
{
    return operslaevents::g_pfnClock.exchange(pfnNow);
}

void CollectSLAEvents(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    using namespace operslaevents;
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = MessageHeader<SLAEventReq>(pRequest);
    auto* pItems = MessageItems<SLAEventList>(pResponse);
    if (pAsk == nullptr || pItems == nullptr)
        return;
    const SThresholds thresholds = ReadThresholds(MessageItems<SLAEventList>(pRequest));
    // Taken as they stand: limiting the window is left to OperOnSLAEvent, so a direct call covers
    // whatever period the request holds.
    const int64_t tFrom = pAsk->m_nStartTime;
    const int64_t tTo = pAsk->m_nEndTime;
    // A second reading of the clock after the one in OperOnSLAEvent, so it can lie more than one
    // second after tTo.
    const int64_t tNow = Now();

    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    if (!AddRecorded(*pDatabase, tFrom, tTo, *pItems, error) ||
        !AddMediaRequests(*pDatabase, tFrom, tTo, *pItems, error) ||
        !AddMemoryLoads(*pDatabase, tFrom, tTo, thresholds.nMemoryMargin, *pItems, error))
        return;
    AddStorage(tTo, thresholds.nStorageMargin, *pItems);
    if (!AddServiceEnds(*pDatabase, tNow, tTo, thresholds.nDays, *pItems, error))
        return;
    // Only the answer 1 counts. This step comes last, so a failed query in an earlier step leaves
    // it out.
    if (g_CriticalStatusManager.IsCritical() == 1)
        AddItem(*pItems, kCriticalStatus, tTo, 1);
}

int OperOnSLAEvent(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operslaevents;
    auto* pAsk = MessageHeader<SLAEventReq>(pRequest);
    if (nOperation != kListEvents || pAsk == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const int64_t tNow = Now();
    // Written into the request itself, because CollectSLAEvents reads the window from there.
    // Ending at now - 1 leaves out the current second, in which rows may still be added.
    pAsk->m_nEndTime = tNow - 1;
    // With now at 10000000, a start of 0 is raised to 2051199 and the end is 9999999. A start
    // after the end is left alone: the queries over the window then match no row, while storage,
    // service ends and critical status are still judged.
    if (pAsk->m_nStartTime < tNow - kLongestWindowSeconds)
        pAsk->m_nStartTime = tNow - kLongestWindowSeconds;
    CollectSLAEvents(pRequest, pResponse);
    return 0;
}
