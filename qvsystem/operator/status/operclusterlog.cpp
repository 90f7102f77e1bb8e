// The cluster's event log.
#include "qvsystem/operator/status/operclusterlog.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"

namespace clusterlog {
namespace {

constexpr int kOpList = 0;
constexpr int kOpCount = 1;
// The most bytes of either text an item carries.
constexpr size_t kMaxTextBytes = 2047;

// The text cut to kMaxTextBytes at the start of a UTF-8 character.
std::string CutText(std::string sText)
{
    if (sText.size() <= kMaxTextBytes)
        return sText;
    // The byte at nLength is the first one to be dropped, and it exists because the text is longer
    // than the limit. If a three-byte character fills bytes 2046 to 2048, byte 2047 is a
    // continuation byte, so the cut moves back to 2046 and the whole character goes.
    size_t nLength = kMaxTextBytes;
    while (nLength > 0 && (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
        --nLength;
    sText.resize(nLength);
    return sText;
}

} // namespace
} // namespace clusterlog

// Adds each optional condition and binds its value in the same branch, so the text never names a
// parameter without a value. Another operation returns false and leaves the statement untouched.
bool BuildClusterLogQuery(const ClusterLogReq& request, int nOperation, ApiDatabase& database,
                          ApiPreparedStatement& statement)
{
    using namespace clusterlog;
    std::string& sSQL = statement.m_sSQL;
    if (nOperation == kOpList)
        sSQL = "SELECT ev_time, system_id, ev_no, ev_type, ev_text , ipaddress FROM cluster_events "
               " WHERE ev_time >= :from  AND ev_time <= :to ";
    else if (nOperation == kOpCount)
        sSQL = "SELECT COUNT(*) FROM cluster_events WHERE ev_time >= :from  AND ev_time <= :to ";
    else
        return false;
    // ev_time holds seconds as a bigint: bound as integers, so a negative
    // bound stays a number.
    statement.SetLong(":from", request.m_nFromTime);
    statement.SetLong(":to", request.m_nToTime);
    // The filters are switched off by different values: the type by a negative number, as 0 is a
    // type that can be asked for, the event number by 0, and the system id by 0 or less.
    if (request.m_nEventType >= 0) {
        sSQL += " AND ev_type = :type ";
        statement.SetLong(":type", request.m_nEventType);
    }
    if (request.m_nEventNumber != 0) {
        sSQL += " AND ev_no = :err ";
        statement.SetLong(":err", request.m_nEventNumber);
    }
    if (request.m_nSystemId > 0) {
        sSQL += " AND system_id = :id";
        statement.SetLong(":id", request.m_nSystemId);
    }
    // Called once the last condition is in the text, since one appended later would end up behind
    // the limit. The test for >= 1 also keeps a negative number from becoming a huge unsigned one.
    if (nOperation == kOpList && request.m_nMaxRows >= 1)
        database.ConstructLimitStatement(sSQL, static_cast<unsigned>(request.m_nMaxRows));
    return true;
}

int OperOnClusterLog(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                     Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace clusterlog;
    const ClusterLogReq* pFilter = MessageHeader<ClusterLogReq>(pRequest);
    if ((nOperation != kOpList && nOperation != kOpCount) || pFilter == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    auto* pItems = MessageItems<ClusterLogList>(pResponse);
    auto* pAnswer = MessageHeader<ClusterLogResp>(pResponse);
    // Each operation needs just its own part of the response, a listing the items and a count the
    // header; the other part may be null.
    if ((nOperation == kOpList && pItems == nullptr) || (nOperation == kOpCount && pAnswer == nullptr)) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    // The result needs no test, because only the two operations the builder accepts get this far.
    BuildClusterLogQuery(*pFilter, nOperation, *pDatabase, query);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
        return 0;
    }
    if (nOperation == kOpCount) {
        // The count is the single column of a single row; without a row the answer's field keeps
        // the value it had.
        if (rows->Next() == 0)
            pAnswer->m_nCount = sysdb::ColumnLong(*rows, 0);
        return 0;
    }
    pItems->clear();
    // Here 0 stands for no limit. Otherwise the loop holds the answer to the limit even if the
    // statement yields more rows: with a limit of 2, the size test fails after the second item and
    // Next is not called again.
    const size_t nLimit = pFilter->m_nMaxRows >= 1 ? static_cast<size_t>(pFilter->m_nMaxRows) : 0;
    while ((nLimit == 0 || pItems->size() < nLimit) && rows->Next() == 0) {
        ClusterLogList item;
        item.m_nEventTime = sysdb::ColumnLong(*rows, 0);
        item.m_nSystemId = sysdb::ColumnLong(*rows, 1);
        item.m_nEventNumber = sysdb::ColumnLong(*rows, 2);
        item.m_nEventType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
        item.m_sEventText = CutText(sysdb::ColumnText(*rows, 4));
        item.m_sIpAddress = CutText(sysdb::ColumnText(*rows, 5));
        pItems->push_back(std::move(item));
    }
    return 0;
}
