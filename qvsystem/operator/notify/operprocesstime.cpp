// The operator's ProcessTime request.
#include "qvsystem/operator/notify/operprocesstime.h"

#include <atomic>
#include <ctime>
#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"

namespace operprocesstime {

// Status of a marked row.
constexpr int kPortableSent = 3;
// Mark writes this with receive_time on process_time rows; portable_noscale rows get kPortableSent
// with send_time instead.
constexpr int kProcessReceived = 5;

// Shared by all requests and null by default. It is atomic because a clock may be set on one
// thread while a worker reads it in Now().
std::atomic<ProcessTimeClock> g_pfnNow{nullptr};

int64_t Now()
{
    // The pointer is loaded once, so the test and the call see the same value. With two loads, a
    // reset to null between them would end in a call through null.
    const ProcessTimeClock pfnNow = g_pfnNow.load();
    return pfnNow != nullptr ? pfnNow() : static_cast<int64_t>(std::time(nullptr));
}

// The record id alone picks the row. Both tables have their own id column, so the selector must
// name the table the id was listed from.
void Delete(ApiDatabase& database, const ProcessTimeReq& ask, CApiError& error)
{
    ApiPreparedStatement statement;
    // A table name cannot be bound as a parameter, so the selector chooses between two fixed texts
    // and only the id is bound.
    statement.m_sSQL = ask.m_nTable != 0 ? "DELETE FROM portable_noscale WHERE id = :ID"
                                         : "DELETE FROM process_time WHERE id = :ID";
    statement.SetLong(":ID", ask.m_nId);
    sysdb::Execute(database, statement, error);
}

// The two tables are keyed differently: portable_noscale by one record id, where a repeated mark
// overwrites the earlier send time, process_time by client, where one call can change several
// rows.
void Mark(ApiDatabase& database, const ProcessTimeReq& ask, CApiError& error)
{
    ApiPreparedStatement statement;
    if (ask.m_nTable != 0) {
        statement.m_sSQL = "UPDATE portable_noscale SET send_time = :SendTime, status = :Status WHERE id = :ID";
        statement.SetLong(":SendTime", Now());
        statement.SetLong(":Status", kPortableSent);
        statement.SetLong(":ID", ask.m_nId);
    } else {
        // A record not yet received holds 0 (the column's default) or NULL.
        statement.m_sSQL = "UPDATE process_time SET receive_time = :RecvTime, status = :Status WHERE box_id = :BoxID "
                           "AND (receive_time is NULL OR receive_time = 0)";
        // The time written here takes the row out of the WHERE condition. With receive times NULL,
        // 0 and 1700000000, the first mark changes two rows and a repeat changes none.
        statement.SetLong(":RecvTime", Now());
        statement.SetLong(":Status", kProcessReceived);
        statement.SetLong(":BoxID", ask.m_nBoxId);
    }
    sysdb::Execute(database, statement, error);
}

void List(ApiDatabase& database, const ProcessTimeReq& ask, ApiItems<ProcessTimeList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // Both statements give seven columns in the same order, the literal zeros holding places 1 and
    // 2, so one loop can read either table by position. A column added to one needs a counterpart
    // in the other.
    query.m_sSQL = ask.m_nTable != 0
                       ? "SELECT request_time, 0, 0, dump_time, send_time, id, status FROM portable_noscale "
                         "WHERE box_id = :BoxID"
                       : "SELECT request_time, time1, time2, time3, receive_time, id, status FROM process_time "
                         "WHERE box_id = :BoxID";
    query.SetLong(":BoxID", ask.m_nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    // A null result is a failed query. A client without rows gives a result set whose first Next()
    // is not 0, so the answer is an empty list without an error.
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        ProcessTimeList& item = items.emplace_back();
        item.m_nRequestTime = sysdb::ColumnLong(*rows, 0);
        item.m_nTime1 = sysdb::ColumnLong(*rows, 1);
        item.m_nTime2 = sysdb::ColumnLong(*rows, 2);
        item.m_nTime3 = sysdb::ColumnLong(*rows, 3);
        item.m_nReceiveTime = sysdb::ColumnLong(*rows, 4);
        item.m_nId = sysdb::ColumnLong(*rows, 5);
        item.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
    }
}

}  // namespace operprocesstime

void SetProcessTimeClock(ProcessTimeClock pfnNow)
{
    operprocesstime::g_pfnNow.store(pfnNow);
}

int OperOnProcessTime(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operprocesstime;
    CApiError& error = pResponse->m_Error;
    // Tested before the message parts, so operation 0 gets its own error whatever the request
    // carries.
    if (nOperation == 0) {
        operframe::SetKeyFailure(error, "QVERR_OPERATOR_NOT_ALLOWED_OPERATION");
        return 0;
    }
    const auto* pAsk = MessageHeader<ProcessTimeReq>(pRequest);
    auto* pItems = MessageItems<ProcessTimeList>(pResponse);
    // With 0 refused above, this leaves 1 to 3, so the final else below can only mean the list.
    if (nOperation < 0 || nOperation > 3 || pAsk == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // Declared at function level so that the database stays held until the chosen operation has
    // finished.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == 1)
        Delete(*pDatabase, *pAsk, error);
    else if (nOperation == 2)
        Mark(*pDatabase, *pAsk, error);
    else
        List(*pDatabase, *pAsk, *pItems, error);
    return 0;
}
