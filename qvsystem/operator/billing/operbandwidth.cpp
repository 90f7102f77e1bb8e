// The operators' bandwidth limits and throttle schedules (Bandwidth,
// BandwidthSchedule, BandwidthScheduleDetails).
#include "qvsystem/operator/billing/operbandwidth.h"

#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operbandwidth {

// Audit table numbers.
constexpr int kAuditBandwidth = 22;
constexpr int kAuditSchedule = 45;
constexpr int kAuditScheduleDetails = 46;

constexpr int kStore = 0;
constexpr int kList = 1;
constexpr int kReadOne = 2;
constexpr int kDelete = 0;

// Held by each store and delete of a schedule, before the audit manager's
// mutex: two stores of one schedule do not mix their entries.
std::mutex g_muxSchedules;

const char kBandwidthColumns[] =
    "SELECT cust_id, box_id, limit_tosystem, limit_toclient, schedid_tosystem,schedid_toclient FROM bandwidth";

BandwidthList BandwidthRow(ApiResultSet& rows)
{
    BandwidthList item;
    item.m_nCustId = sysdb::ColumnLong(rows, 0);
    item.m_nBoxId = sysdb::ColumnLong(rows, 1);
    item.m_nLimitToSystem = sysdb::ColumnLong(rows, 2);
    item.m_nLimitToClient = sysdb::ColumnLong(rows, 3);
    item.m_nSchedIdToSystem = sysdb::ColumnLong(rows, 4);
    item.m_nSchedIdToClient = sysdb::ColumnLong(rows, 5);
    return item;
}

void ListBandwidth(ApiDatabase& database, ApiItems<BandwidthList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kBandwidthColumns;
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    while (rows && rows->Next() == 0)
        items.push_back(BandwidthRow(*rows));
}

void ReadBandwidth(ApiDatabase& database, const BandwidthReq& header, ApiItems<BandwidthList>& items,
                   CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = std::string(kBandwidthColumns) + " WHERE  cust_id = :AccID AND box_id = :BoxID";
    query.SetLong(":AccID", header.m_nCustId);
    query.SetLong(":BoxID", header.m_nBoxId);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return;
    if (rows->Next() == 0) {
        items.push_back(BandwidthRow(*rows));
        return;
    }
    BandwidthList none;
    none.m_nCustId = header.m_nCustId;
    none.m_nBoxId = header.m_nBoxId;
    items.push_back(none);
}

bool StoreBandwidth(ApiDatabase& database, const std::string& sUser, const BandwidthList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT count(*) FROM bandwidth  WHERE cust_id = :AccID AND box_id = :BoxID";
    statement.SetLong(":AccID", item.m_nCustId);
    statement.SetLong(":BoxID", item.m_nBoxId);
    int64_t nCount = 0;
    if (!billingsetup::Count(database, statement, nCount, error))
        return false;
    statement.SetLong(":SysLim", item.m_nLimitToSystem);
    statement.SetLong(":ClnLim", item.m_nLimitToClient);
    statement.SetLong(":SysSch", item.m_nSchedIdToSystem);
    statement.SetLong(":ClnSch", item.m_nSchedIdToClient);
    const std::vector<std::string> entries = {"cust_id",        "box_id",           "limit_tosystem",
                                              "limit_toclient", "schedid_tosystem", "schedid_toclient"};
    if (nCount > 0) {
        statement.m_sSQL = "cust_id = :AccID AND box_id = :BoxID";
        return g_sAuditManager.AuditedUpdate(error, sUser, statement, kAuditBandwidth,
                                             {{"limit_tosystem", ":SysLim"},
                                              {"limit_toclient", ":ClnLim"},
                                              {"schedid_tosystem", ":SysSch"},
                                              {"schedid_toclient", ":ClnSch"}},
                                             entries);
    }
    return g_sAuditManager.AuditedInsert(error, sUser, statement, kAuditBandwidth,
                                         {{"cust_id", ":AccID"},
                                          {"box_id", ":BoxID"},
                                          {"limit_tosystem", ":SysLim"},
                                          {"limit_toclient", ":ClnLim"},
                                          {"schedid_tosystem", ":SysSch"},
                                          {"schedid_toclient", ":ClnSch"}},
                                         entries);
}

void ListSchedules(ApiDatabase& database, int64_t nScheduleId, ApiItems<BandwidthScheduleList>& items,
                   CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT bw_sched_id, name FROM bandwidth_schedule";
    if (nScheduleId < 1) {
        query.m_sSQL += " ORDER BY name";
    } else {
        query.m_sSQL += " WHERE bw_sched_id = :ID";
        query.SetLong(":ID", nScheduleId);
    }
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    while (rows && rows->Next() == 0) {
        BandwidthScheduleList item;
        item.m_nScheduleId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szName, sysdb::ColumnText(*rows, 1));
        items.push_back(item);
    }
}

// Whether a bandwidth row, an active archiving server or a replication group
// uses the schedule; false with the database error when a count fails.
bool ScheduleInUse(ApiDatabase& database, int64_t nScheduleId, bool& bInUse, CApiError& error)
{
    static const char* const kUsers[] = {
        "SELECT count(*) FROM bandwidth WHERE schedid_tosystem = :ID or schedid_toclient = :ID",
        "SELECT count(*) FROM zek_server WHERE bw_sched_id = :ID and zekactive=1",
        "SELECT count(*) FROM qvsys_group_bandwidth WHERE bw_sched_id = :ID",
    };
    bInUse = false;
    for (const char* pszSQL : kUsers) {
        ApiPreparedStatement query;
        query.m_sSQL = pszSQL;
        query.SetLong(":ID", nScheduleId);
        int64_t nCount = 0;
        if (!billingsetup::Count(database, query, nCount, error))
            return false;
        if (nCount > 0) {
            bInUse = true;
            return true;
        }
    }
    return true;
}

void DeleteSchedule(ApiDatabase& database, const std::string& sUser, int64_t nScheduleId,
                    ApiItems<BandwidthScheduleList>& items, CApiError& error)
{
    if (nScheduleId < 1) {
        operframe::SetKeyFailure(error, "QVERR_BANDWIDTH_SCHEDULE_INVALID_ID");
        return;
    }
    const std::lock_guard<std::mutex> lock(g_muxSchedules);
    bool bInUse = false;
    if (!ScheduleInUse(database, nScheduleId, bInUse, error))
        return;
    if (bInUse) {
        operframe::SetKeyFailure(error, "QVERR_BANDWIDTH_SCHEDULE_IN_USE");
        return;
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "bw_sched_id = :ID";
    condition.SetLong(":ID", nScheduleId);
    if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditSchedule, {"bw_sched_id", "name"}))
        return;
    ListSchedules(database, nScheduleId, items, error);
}

void ReadSchedule(ApiDatabase& database, int64_t nScheduleId, BandwidthScheduleDetailsResp& header,
                  ApiItems<BandwidthScheduleDetailsList>& items, CApiError& error)
{
    if (nScheduleId <= 0)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT bw_sched_id, name FROM bandwidth_schedule WHERE bw_sched_id = :ID";
    query.SetLong(":ID", nScheduleId);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows || rows->Next() != 0)
        return;
    header.m_nScheduleId = sysdb::ColumnLong(*rows, 0);
    CopyRecordText(header.m_szName, sysdb::ColumnText(*rows, 1));
    query.m_sSQL = "SELECT week_minute, bw_limit FROM bandwidth_schedule_details WHERE bw_sched_id = :ID";
    rows = billingsetup::Query(database, query, error);
    while (rows && rows->Next() == 0) {
        BandwidthScheduleDetailsList item;
        item.m_nWeekMinute = sysdb::ColumnLong(*rows, 0);
        item.m_nLimit = sysdb::ColumnLong(*rows, 1);
        items.push_back(item);
    }
}

// The store of operation 0, change by change (each audited change takes
// effect by itself: a failure leaves the changes before it); false with
// the error when something failed or was refused.
bool StoreScheduleChanges(ApiDatabase& database, const std::string& sUser, const BandwidthScheduleDetailsReq& request,
                     const ApiItems<BandwidthScheduleDetailsList>& entries, BandwidthScheduleDetailsResp& answer,
                     CApiError& error)
{
    const std::string sName = RecordFieldText(request.m_szName);
    ApiPreparedStatement statement;
    statement.SetString(":Name", sName);
    int64_t nScheduleId = request.m_nScheduleId;
    if (nScheduleId < 1) {
        if (!CheckBandwidthScheduleName(database, 0, sName, error))
            return false;
        if (!g_sAuditManager.AuditedInsert(error, sUser, statement, kAuditSchedule, {{"name", ":Name"}}, {"name"}))
            return false;
        statement.m_sSQL = "SELECT max(bw_sched_id) FROM bandwidth_schedule WHERE name=:Name";
        std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, statement, error);
        if (!rows)
            return false;
        // max() of no rows is NULL: nothing was inserted under the name.
        if (rows->Next() != 0 || (nScheduleId = sysdb::ColumnLong(*rows, 0)) < 1)
            return true;
        answer.m_nScheduleId = nScheduleId;
    } else {
        // A schedule deleted meanwhile gets no entries of its own.
        statement.m_sSQL = "SELECT count(*) FROM bandwidth_schedule WHERE bw_sched_id = :ID";
        statement.SetLong(":ID", nScheduleId);
        int64_t nCount = 0;
        if (!billingsetup::Count(database, statement, nCount, error))
            return false;
        if (nCount == 0) {
            operframe::SetKeyFailure(error, "QVERR_BANDWIDTH_SCHEDULE_INVALID_ID");
            return false;
        }
        if (!CheckBandwidthScheduleName(database, nScheduleId, sName, error))
            return false;
        statement.m_sSQL = "bw_sched_id = :ID";
        if (!g_sAuditManager.AuditedUpdate(error, sUser, statement, kAuditSchedule, {{"name", ":Name"}},
                                           {"bw_sched_id", "name"}))
            return false;
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "bw_sched_id = :ID";
    condition.SetLong(":ID", nScheduleId);
    if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditScheduleDetails, {"bw_sched_id"}))
        return false;
    for (const BandwidthScheduleDetailsList& entry : entries) {
        ApiPreparedStatement values;
        values.SetLong(":ID", nScheduleId);
        values.SetLong(":Minutes", entry.m_nWeekMinute);
        values.SetLong(":Limit", entry.m_nLimit);
        if (!g_sAuditManager.AuditedInsert(error, sUser, values, kAuditScheduleDetails,
                                           {{"bw_sched_id", ":ID"},
                                            {"week_minute", ":Minutes"},
                                            {"bw_limit", ":Limit"}},
                                           {"bw_sched_id", "week_minute", "bw_limit"}))
            return false;
    }
    return true;
}

void StoreSchedule(ApiDatabase& database, const std::string& sUser, const BandwidthScheduleDetailsReq& request,
                   const ApiItems<BandwidthScheduleDetailsList>& entries, BandwidthScheduleDetailsResp& answer,
                   CApiError& error)
{
    const std::lock_guard<std::mutex> lock(g_muxSchedules);
    StoreScheduleChanges(database, sUser, request, entries, answer, error);
}

}  // namespace operbandwidth

bool CheckBandwidthScheduleName(ApiDatabase& database, int64_t nScheduleId, const std::string& sName,
                                CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT bw_sched_id FROM bandwidth_schedule WHERE name = :Name";
    query.SetString(":Name", sName);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        if (nScheduleId < 1 || sysdb::ColumnLong(*rows, 0) != nScheduleId) {
            operframe::SetKeyFailure(error, "QVERR_DUPLICATE_BANDWIDTHSCHEDULENAME");
            return false;
        }
    }
    return true;
}

int OperOnBandwidth(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != operbandwidth::kStore && nOperation != operbandwidth::kList &&
        nOperation != operbandwidth::kReadOne) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const BandwidthReq* pHeader = MessageHeader<BandwidthReq>(pRequest);
    const ApiItems<BandwidthList>* pWanted = MessageItems<BandwidthList>(pRequest);
    ApiItems<BandwidthList>* pItems = MessageItems<BandwidthList>(pResponse);
    if (pItems == nullptr || (nOperation == operbandwidth::kStore && pWanted == nullptr) ||
        (nOperation == operbandwidth::kReadOne && pHeader == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    if (nOperation == operbandwidth::kStore && pWanted->empty())
        return 0;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == operbandwidth::kList) {
        operbandwidth::ListBandwidth(*pDatabase, *pItems, error);
    } else if (nOperation == operbandwidth::kReadOne) {
        operbandwidth::ReadBandwidth(*pDatabase, *pHeader, *pItems, error);
    } else {
        const std::string sUser = operframe::OperatorUser(pDispatcher);
        for (const BandwidthList& item : *pWanted)
            if (!operbandwidth::StoreBandwidth(*pDatabase, sUser, item, error))
                break;
    }
    return 0;
}

int OperOnBandwidthSchedule(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                            Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != operbandwidth::kDelete && nOperation != operbandwidth::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const BandwidthScheduleReq* pHeader = MessageHeader<BandwidthScheduleReq>(pRequest);
    ApiItems<BandwidthScheduleList>* pItems = MessageItems<BandwidthScheduleList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == operbandwidth::kList)
        operbandwidth::ListSchedules(*pDatabase, pHeader->m_nScheduleId, *pItems, error);
    else
        operbandwidth::DeleteSchedule(*pDatabase, operframe::OperatorUser(pDispatcher), pHeader->m_nScheduleId,
                                      *pItems, error);
    return 0;
}

int OperOnBandwidthScheduleDetails(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                                   Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                   int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != operbandwidth::kStore && nOperation != operbandwidth::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const BandwidthScheduleDetailsReq* pHeader = MessageHeader<BandwidthScheduleDetailsReq>(pRequest);
    const ApiItems<BandwidthScheduleDetailsList>* pEntries = MessageItems<BandwidthScheduleDetailsList>(pRequest);
    BandwidthScheduleDetailsResp* pAnswer = MessageHeader<BandwidthScheduleDetailsResp>(pResponse);
    ApiItems<BandwidthScheduleDetailsList>* pItems = MessageItems<BandwidthScheduleDetailsList>(pResponse);
    if (pHeader == nullptr || pAnswer == nullptr || pItems == nullptr ||
        (nOperation == operbandwidth::kStore && pEntries == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == operbandwidth::kList)
        operbandwidth::ReadSchedule(*pDatabase, pHeader->m_nScheduleId, *pAnswer, *pItems, error);
    else
        operbandwidth::StoreSchedule(*pDatabase, operframe::OperatorUser(pDispatcher), *pHeader, *pEntries,
                                     *pAnswer, error);
    return 0;
}
