// The billing service's sessions and running activities.
#include "qvsystem/billing/billingactivities.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/tovsizerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/billing/billingsizes.h"
#include "qvsystem/operator/operframe.h"
#include "system/chain/genericactivity.h"

namespace billingactivities {
namespace {

constexpr int kSessionsAfter = 0;
constexpr int kRunning = 1;
constexpr int kSessionsOfClient = 2;

constexpr const char* kSessionsAfterSQL =
    "SELECT b.box_id, c.session_id, c.start_session_time, c.end_session_time, c.session_type "
    "FROM connection_log c INNER JOIN qvbox b ON b.qvbox_snum = c.qvbox_snum "
    "WHERE (c.session_id > :session_id "
    "OR (c.session_id = ANY (CAST(:open_ids AS bigint[])) AND c.end_session_time IS NOT NULL)) "
    "AND (c.end_session_time > :end_session_time OR c.end_session_time IS NULL) "
    "ORDER BY c.session_id, c.start_session_time";

constexpr const char* kSessionsOfClientSQL =
    "SELECT session_id, start_session_time, end_session_time FROM connection_log "
    "WHERE session_type = :session_type AND qvbox_snum = :qvbox_snum ORDER BY session_id DESC, start_session_time";

constexpr const char* kClientIdSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum = :qvbox_snum ORDER BY box_id";

// The ids as a PostgreSQL array literal, "{90,95}" ("{}" for none): integers
// only, bound as one text parameter.
std::string IdArray(const ApiItems<TovQvBoxActivitiesList>& items, size_t nFirst)
{
    std::string sIds = "{";
    for (size_t i = nFirst; i < items.size(); ++i) {
        if (i > nFirst)
            sIds += ',';
        sIds += std::to_string(items[i].m_nSessionId);
    }
    return sIds + "}";
}

// Runs the query and appends one item per row (fill), skipping a row whose
// session id equals the last appended one, and a session id 0 wherever it
// comes (first in rising order, last in falling order).
template <typename Fill>
void ReadSessions(ApiPreparedStatement& query, ApiItems<TovQvBoxActivitiesList>& items, CApiError& error,
                  int nIdColumn, Fill fill)
{
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    int64_t nLastId = 0;
    while (rows->Next() == 0) {
        const int64_t nId = sysdb::ColumnLong(*rows, nIdColumn);
        if (nId == nLastId || nId == 0)
            continue;
        nLastId = nId;
        items.push_back(fill(*rows));
    }
}

void SessionsAfter(const ApiItems<TovQvBoxActivitiesList>& asked, ApiItems<TovQvBoxActivitiesList>& items,
                   CApiError& error)
{
    if (asked.empty())
        return;
    ApiPreparedStatement query;
    query.m_sSQL = kSessionsAfterSQL;
    query.SetLong(":session_id", asked.front().m_nSessionId);
    query.SetString(":open_ids", IdArray(asked, 1));
    query.SetLong(":end_session_time", BillingNow() - kBillingLookBackSeconds);
    ReadSessions(query, items, error, 1, [](ApiResultSet& row) {
        TovQvBoxActivitiesList item;
        item.m_nBoxId = sysdb::ColumnLong(row, 0);
        item.m_nSessionId = sysdb::ColumnLong(row, 1);
        item.m_nStartTime = sysdb::ColumnLong(row, 2);
        item.m_nEndTime = sysdb::ColumnLong(row, 3);
        item.m_nSessionType = sysdb::ColumnLong(row, 4);
        return item;
    });
}

// The box id of a running activity.  The server's own activities and those
// that work for a client by its number (backups, restores, validations)
// carry the owner id kSystemOwnerId, which is no client's: their box is the
// client's id found by the number, 0 for none (the server's own, or a
// client no longer there).  Another owner id is the client's own.
int64_t RunningBoxId(const ActivityInfo& info, std::map<std::string, int64_t>& known, CApiError& error)
{
    if (info.m_nOwnerId != kSystemOwnerId)
        return info.m_nOwnerId;
    const std::string sNumber = info.m_szClientNumber;
    if (sNumber.empty())
        return 0;
    const auto found = known.find(sNumber);
    if (found != known.end())
        return found->second;
    ApiPreparedStatement query;
    query.m_sSQL = kClientIdSQL;
    query.SetString(":qvbox_snum", sNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return 0;
    const int64_t nBoxId = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    known[sNumber] = nBoxId;
    return nBoxId;
}

void Running(ApiItems<TovQvBoxActivitiesList>& items, CApiError& error)
{
    std::vector<ActivityInfo> activities;
    g_Application.Activities().ListActivities(activities);
    std::map<std::string, int64_t> known;
    for (const ActivityInfo& info : activities) {
        const int64_t nBoxId = RunningBoxId(info, known, error);
        if (error.m_nNumber != 0) {
            items.clear();
            return;
        }
        TovQvBoxActivitiesList& item = items.emplace_back();
        item.m_nBoxId = nBoxId;
        item.m_nSessionId = info.m_nActivityId;
        item.m_nStartTime = info.m_nStartTime;
        item.m_nSessionType = info.m_nActivityType;
    }
}

void SessionsOfClient(const TovQvBoxActivitiesReq& asked, ApiItems<TovQvBoxActivitiesList>& items,
                      CApiError& error)
{
    if (asked.m_nSessionType == 0 || asked.m_sClientNumber.empty()) {
        operframe::SetMissingParameter(error);
        return;
    }
    ApiPreparedStatement query;
    query.m_sSQL = kSessionsOfClientSQL;
    query.SetLong(":session_type", asked.m_nSessionType);
    query.SetString(":qvbox_snum", asked.m_sClientNumber);
    ReadSessions(query, items, error, 0, [](ApiResultSet& row) {
        TovQvBoxActivitiesList item;
        item.m_nSessionId = sysdb::ColumnLong(row, 0);
        item.m_nStartTime = sysdb::ColumnLong(row, 1);
        item.m_nEndTime = sysdb::ColumnLong(row, 2);
        return item;
    });
}

}  // namespace
}  // namespace billingactivities

int BillingOnTovQvBoxActivities(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingactivities;
    CApiError& error = pResponse->m_Error;
    auto* pItems = MessageItems<TovQvBoxActivitiesList>(pResponse);
    auto* pAsked = MessageItems<TovQvBoxActivitiesList>(pRequest);
    auto* pHeader = MessageHeader<TovQvBoxActivitiesReq>(pRequest);
    const bool bKnown = nOperation == kSessionsAfter || nOperation == kRunning || nOperation == kSessionsOfClient;
    if (!bKnown || pItems == nullptr || pAsked == nullptr || pHeader == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    pItems->clear();
    if (nOperation == kSessionsAfter)
        SessionsAfter(*pAsked, *pItems, error);
    else if (nOperation == kRunning)
        Running(*pItems, error);
    else
        SessionsOfClient(*pHeader, *pItems, error);
    return 0;
}
