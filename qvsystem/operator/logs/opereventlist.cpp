// The server's and the clients' event logs.
#include "qvsystem/operator/logs/opereventlist.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace eventlist {
namespace {

constexpr int32_t kAnyTypeOrCategory = 0xFFFF;
constexpr int kOpServerList = 1;
constexpr int kOpClientList = 2;
constexpr int kOpServerSummary = 3;
constexpr int kOpClientSummary = 4;
constexpr int kOpServerCount = 5;
constexpr int kOpClientCount = 6;

// The whole numbers of a comma-separated list; an item with anything but
// blanks around an optional sign and digits, or out of range, is left out.
std::vector<int64_t> ExcludedErrors(const std::string& sList)
{
    std::vector<int64_t> numbers;
    size_t nStart = 0;
    while (nStart <= sList.size()) {
        size_t nEnd = sList.find(',', nStart);
        if (nEnd == std::string::npos)
            nEnd = sList.size();
        std::string sItem = sList.substr(nStart, nEnd - nStart);
        const size_t nFirst = sItem.find_first_not_of(" \t");
        if (nFirst != std::string::npos) {
            sItem = sItem.substr(nFirst, sItem.find_last_not_of(" \t") - nFirst + 1);
            char* pEnd = nullptr;
            errno = 0;
            const long long nValue = strtoll(sItem.c_str(), &pEnd, 10);
            const bool bDigits = sItem.find_first_of("0123456789") != std::string::npos &&
                                 sItem.find_first_not_of("+-0123456789") == std::string::npos;
            if (bDigits && errno == 0 && pEnd != nullptr && *pEnd == 0)
                numbers.push_back(nValue);
        }
        nStart = nEnd + 1;
    }
    return numbers;
}

// Runs the query; null with the database error set when it fails.
std::unique_ptr<ApiResultSet> Run(ApiPreparedStatement& query, ApiDatabase& database, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

}  // namespace
}  // namespace eventlist

void AppendEventListFilters(const EventListReq& request, ApiPreparedStatement& statement, std::string& sText,
                            bool bClientLog)
{
    const std::string sUser = RecordFieldText(request.m_szUserId);
    if (!sUser.empty()) {
        sText += " AND userid = :LoginID ";
        statement.SetString(":LoginID", sUser);
    }
    if (request.m_nType != eventlist::kAnyTypeOrCategory) {
        sText += " AND type = :EventType ";
        statement.SetLong(":EventType", request.m_nType);
    }
    if (request.m_nCategory != eventlist::kAnyTypeOrCategory) {
        sText += " AND category = :Category ";
        statement.SetLong(":Category", request.m_nCategory);
    }
    if (!bClientLog) {
        if (request.m_nExtraNumber != -1) {
            sText += " AND ex_long = :EventExLong ";
            statement.SetLong(":EventExLong", request.m_nExtraNumber);
        }
    } else if (request.m_nExtraNumber <= -2) {
        sText += " AND ex_long = :EventExLong ";
        statement.SetLong(":EventExLong", -2 - request.m_nExtraNumber);
    } else if (request.m_nExtraNumber >= 0) {
        sText += " AND client_ex_long = :EventExLong ";
        statement.SetLong(":EventExLong", request.m_nExtraNumber);
    }
    const bool bFrom = request.m_nFromTime > 0;
    const bool bTo = request.m_nToTime > 0;
    if (bFrom && bTo)
        sText += " AND ev_time between :FromTime AND :ToTime ";
    else if (bFrom)
        sText += " AND ev_time >= :FromTime ";
    else if (bTo)
        sText += " AND ev_time <= :ToTime ";
    if (bFrom)
        statement.SetLong(":FromTime", request.m_nFromTime);
    if (bTo)
        statement.SetLong(":ToTime", request.m_nToTime);
    if (request.m_nErrorNumber != 0) {
        sText += " AND error = :Error ";
        statement.SetLong(":Error", request.m_nErrorNumber);
    }
    const std::vector<int64_t> excluded = eventlist::ExcludedErrors(request.m_sSkipErrors);
    if (!excluded.empty()) {
        sText += " AND error NOT IN (";
        for (size_t i = 0; i < excluded.size(); ++i) {
            const std::string sName = ":SkipError" + std::to_string(i);
            sText += (i == 0 ? "" : ", ") + sName;
            statement.SetLong(sName.c_str(), excluded[i]);
        }
        sText += ") ";
    }
    const std::string sExtraText = RecordFieldText(request.m_szExtraText);
    if (!sExtraText.empty()) {
        sText += " AND ex_text = :EventExText ";
        statement.SetString(":EventExText", sExtraText);
    }
}

bool BuildEventListQuery(const EventListReq& request, int nOperation, ApiDatabase& database,
                         ApiPreparedStatement& statement)
{
    using namespace eventlist;
    const bool bClientLog = nOperation == kOpClientList || nOperation == kOpClientSummary ||
                            nOperation == kOpClientCount;
    std::string& sSQL = statement.m_sSQL;
    switch (nOperation) {
    case kOpServerList:
        sSQL = "SELECT ev_time, userid, type, category, error, ex_long, ex_text, ev_text FROM event_log WHERE 1=1 ";
        break;
    case kOpClientList:
        sSQL = "SELECT ev_time, userid, type, category, error, client_ex_long, ex_text, ev_text "
               "FROM clients_event_log WHERE 1=1 ";
        break;
    case kOpServerSummary:
        sSQL = "SELECT DISTINCT MIN(ev_time), MAX(type), error, COUNT(ev_time), MIN(ev_text) FROM event_log "
               "WHERE 1=1 ";
        break;
    case kOpClientSummary:
        sSQL = "SELECT DISTINCT MIN(ev_time), MAX(type), error, COUNT(ev_time), MIN(ev_text) "
               "FROM clients_event_log WHERE 1=1 ";
        break;
    case kOpServerCount:
        sSQL = "SELECT COUNT(ev_time) FROM event_log WHERE 1=1 ";
        break;
    case kOpClientCount:
        sSQL = "SELECT COUNT(*) FROM clients_event_log WHERE 1=1 ";
        break;
    default:
        return false;
    }
    AppendEventListFilters(request, statement, sSQL, bClientLog);
    if (nOperation == kOpServerList || nOperation == kOpClientList) {
        sSQL += "ORDER BY ev_time DESC ";
        if (request.m_nMaxItems >= 1) {
            if (nOperation == kOpClientList)
                sSQL += ", userid ";
            database.ConstructLimitStatement(sSQL, static_cast<unsigned>(request.m_nMaxItems));
        }
    } else if (nOperation == kOpServerSummary || nOperation == kOpClientSummary) {
        sSQL += " GROUP BY error ";
    }
    return true;
}

int OperOnEventList(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace eventlist;
    const EventListReq* pFilter = MessageHeader<EventListReq>(pRequest);
    auto* pItems = MessageItems<EventListList>(pResponse);
    auto* pAnswer = MessageHeader<EventListResp>(pResponse);
    if (nOperation < kOpServerList || nOperation > kOpClientCount || pFilter == nullptr || pItems == nullptr ||
        pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    BuildEventListQuery(*pFilter, nOperation, *pDatabase, query);
    std::unique_ptr<ApiResultSet> rows = Run(query, *pDatabase, pResponse->m_Error);
    if (!rows)
        return 0;
    if (nOperation == kOpServerCount || nOperation == kOpClientCount) {
        if (rows->Next() == 0)
            pAnswer->m_nCount = sysdb::ColumnLong(*rows, 0);
        return 0;
    }
    const bool bList = nOperation == kOpServerList || nOperation == kOpClientList;
    const size_t nLimit = bList && pFilter->m_nMaxItems >= 1 ? static_cast<size_t>(pFilter->m_nMaxItems) : 0;
    while ((nLimit == 0 || pItems->size() < nLimit) && rows->Next() == 0) {
        EventListList item;
        if (bList) {
            item.m_nTime = sysdb::ColumnLong(*rows, 0);
            CopyRecordText(item.m_szUserId, sysdb::ColumnText(*rows, 1));
            item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
            item.m_nCategory = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
            item.m_nErrorNumber = sysdb::ColumnLong(*rows, 4);
            item.m_nExtraNumber = sysdb::ColumnLong(*rows, 5);
            CopyRecordText(item.m_szExtraText, sysdb::ColumnText(*rows, 6));
            item.m_sText = sysdb::ColumnText(*rows, 7);
        } else {
            item.m_nTime = sysdb::ColumnLong(*rows, 0);
            item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
            item.m_nErrorNumber = sysdb::ColumnLong(*rows, 2);
            item.m_nExtraNumber = sysdb::ColumnLong(*rows, 3);
            item.m_sText = sysdb::ColumnText(*rows, 4);
        }
        pItems->push_back(std::move(item));
    }
    return 0;
}
