/*
 * Serves one client's disaster-restore requests and grants an SLA credit when processing or
 * delivery took too long. SysOnProcessTime checks the message, gathers the client id, the time and
 * the answer's error into one Request, and hands it to the function of the operation. The
 * statements on request rows are bound to the session's client id, and failures are reported
 * through the shared error reference. The credit path runs Update, GrantCredit,
 * ComputeDisasterRestoreCredit and WriteCreditCharge in that order, and starts only after the row
 * has moved to received.
 */
#include "serv/clnt/processtime.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/accounthooks.h"
#include "serv/clnt/auditedinsert.h"
#include "serv/clnt/clientsession.h"

namespace disasterrestore {

constexpr int32_t kRefusalType = 0x301;
constexpr int32_t kNoticeType = 0x101;
constexpr int kOpen = 0;
constexpr int kWithdraw = 1;
constexpr int kUpdate = 2;
constexpr int kList = 3;
constexpr int32_t kProcessTimeSequence = 11;
constexpr int32_t kChargeSequence = 12;
// Update compares these by size, not only for equality: up to 1 it takes no start of delivery, up
// to 3 no receipt. A new state needs a number on the right side of both limits.
constexpr int32_t kStatusOpened = 0;
constexpr int32_t kStatusWithPath = 1;
constexpr int32_t kStatusSent = 3;
constexpr int32_t kStatusDumped = 4;
constexpr int32_t kStatusReceived = 5;
constexpr int32_t kCreditToolBit = 1;
constexpr int64_t kSLACreditItem = 161;
constexpr int kChargesTable = 5;
constexpr size_t kChargeRemarkBytes = 51;

// The context one call passes to its operation. nNow is read once, so the check of a client's time
// and the times stored by the same call agree.
struct Request {
    IClientSession* pSession;
    Api_Server_Manager* pDispatcher;
    int64_t nClientId;
    int64_t nNow;
    CApiError& error;
};

void Refuse(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kRefusalType, pszKey);
}

// Null means the statement failed and the error is already set, so callers just return. A query
// that finds nothing still gives a result, whose first Next() is then not 0.
std::unique_ptr<ApiResultSet> RunQuery(ApiPreparedStatement& query, ApiDatabase& database, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

double ColumnDouble(ApiResultSet& rows, int nColumn)
{
    double d = 0;
    rows.getDouble(nColumn, d);
    return d;
}

// A time the client gives must lie in the past.
bool IsValidClientTime(int64_t nTime, int64_t nNow)
{
    return nTime > 0 && nTime <= nNow;
}

// Cut to at most nBytes at the start of a UTF-8 character.
std::string CutText(const std::string& s, size_t nBytes)
{
    if (s.size() <= nBytes)
        return s;
    size_t n = nBytes;
    // s[n] is the first byte cut off. While it is a continuation byte the cut would split a
    // character, so n moves back to the lead byte. With a limit of 51 and a two-byte character at
    // bytes 50 and 51, n becomes 50 and the whole character is dropped.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

void Open(Request& r, ApiDatabase& database, const ApiItems<ProcessTimeList>* pItems)
{
    // The request time is the client's own record of when it asked.
    const int64_t nRequestTime = pItems != nullptr && !pItems->empty() ? pItems->front().m_nRequestTime : r.nNow;
    ApiPreparedStatement pathQuery;
    pathQuery.m_sSQL = "SELECT count(*) FROM disaster_restore_path WHERE box_id = :BoxID";
    pathQuery.SetLong(":BoxID", r.nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(pathQuery, database, r.error);
    if (!rows)
        return;
    const bool bPath = rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) > 0;
    rows.reset();
    const int32_t nId = GetQvDirector().getNextSysID(kProcessTimeSequence);
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO process_time (id, box_id, request_time, time1, status) "
                    "VALUES (:ID, :BoxID, :RequestTime, :Time1, :Status)";
    insert.SetLong(":ID", nId);
    insert.SetLong(":BoxID", r.nClientId);
    insert.SetLong(":RequestTime", nRequestTime);
    insert.SetLong(":Time1", bPath ? r.nNow : 0);
    insert.SetLong(":Status", bPath ? kStatusWithPath : kStatusOpened);
    sysdb::Execute(database, insert, r.error);
}

// Matches on id and client together, so an id of another client, or one already deleted, removes
// no row and is no error. The status is not looked at: a request can be withdrawn in any state.
void Withdraw(Request& r, ApiDatabase& database, int64_t nId, bool bNoScale)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = bNoScale ? "DELETE FROM portable_noscale WHERE id = :ID AND box_id = :BoxID"
                                : "DELETE FROM process_time WHERE id = :ID AND box_id = :BoxID";
    statement.SetLong(":ID", nId);
    statement.SetLong(":BoxID", r.nClientId);
    sysdb::Execute(database, statement, r.error);
}

void List(Request& r, ApiDatabase& database, bool bNoScale, ApiItems<ProcessTimeList>& items)
{
    ApiPreparedStatement query;
    // Both SELECTs give seven columns in the same order, so one loop reads either table; a change
    // to one list must be made in the other and in the indexes below. Neither query sorts, so the
    // order of the items is not fixed.
    query.m_sSQL = bNoScale ? "SELECT request_time, 0, 0, dump_time, send_time, id, status "
                              "FROM portable_noscale WHERE box_id = :BoxID"
                            : "SELECT request_time, time1, time2, time3, receive_time, id, status "
                              "FROM process_time WHERE box_id = :BoxID";
    query.SetLong(":BoxID", r.nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(query, database, r.error);
    if (!rows)
        return;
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

// Writes whatever the status was before, so marking a row again moves send_time to the later call.
// An id that matches nothing is no error.
void MarkSent(Request& r, ApiDatabase& database, int64_t nId)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE portable_noscale SET send_time = :tnow, status = :Status "
                       "WHERE id = :ID AND box_id = :BoxID";
    statement.SetLong(":tnow", r.nNow);
    statement.SetLong(":Status", kStatusSent);
    statement.SetLong(":ID", nId);
    statement.SetLong(":BoxID", r.nClientId);
    sysdb::Execute(database, statement, r.error);
}

// Writes the credit as the client's charge; false with the error.
bool WriteCreditCharge(Request& r, ApiDatabase& database, double dAmount, int64_t nEffective)
{
    ApiPreparedStatement itemQuery;
    itemQuery.m_sSQL = "SELECT id, item_name FROM charge_items WHERE item_num = :ItemNum ORDER BY id LIMIT 1";
    itemQuery.SetLong(":ItemNum", kSLACreditItem);
    std::unique_ptr<ApiResultSet> rows = RunQuery(itemQuery, database, r.error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;  // no charge item: nothing to charge, the notice still goes
    const int64_t nItemId = sysdb::ColumnLong(*rows, 0);
    const std::string sItemName = sysdb::ColumnText(*rows, 1);
    rows.reset();

    const ClientAuditedInsertFn pfnInsert = ClientAuditedInsert();
    if (pfnInsert == nullptr) {
        Refuse(r.error, "QVERR_OPERATION_UNKNOWN");
        return false;
    }
    const std::string sUser = r.pDispatcher->GetUserName();
    // This statement has no SQL of its own: it carries the bound values to the audited insert,
    // which ties columns to placeholders in the list below. A placeholder named there needs its
    // value set here.
    ApiPreparedStatement values;
    values.SetLong(":ChargeID", GetQvDirector().getNextSysID(kChargeSequence));
    values.SetDouble(":Amount", dAmount);
    // The charge is dated to the request time, not to the receipt.
    values.SetTime(":EffectiveDate", static_cast<long>(nEffective));
    values.SetString(":Remark", CutText(sItemName, kChargeRemarkBytes));
    values.SetString(":ClientNumber", sUser);
    values.SetLong(":ItemNum", kSLACreditItem);
    values.SetLong(":Quantity", 1);
    // The id column takes the charge item's row id; the charge's own id is charge_id.
    values.SetLong(":ItemID", nItemId);
    return pfnInsert(r.error, sUser, values, kChargesTable,
                     {{"charge_id", ":ChargeID"},
                      {"amount", ":Amount"},
                      {"effective_date", ":EffectiveDate"},
                      {"remark", ":Remark"},
                      {"qvbox_snum", ":ClientNumber"},
                      {"item_num", ":ItemNum"},
                      {"quantity", ":Quantity"},
                      {"id", ":ItemID"}},
                     {"charge_id", "id", "item_num", "qvbox_snum", "amount", "quantity"});
}

// The credit of a request that has just been received.
void GrantCredit(Request& r, ApiDatabase& database, int64_t nId)
{
    // Reads the row after the move, so the receive time is the one just stored and the other times
    // come from the table, not from the item the client sent.
    ApiPreparedStatement rowQuery;
    rowQuery.m_sSQL = "SELECT request_time, time1, time2, time3, receive_time FROM process_time "
                      "WHERE id = :ID AND box_id = :BoxID";
    rowQuery.SetLong(":ID", nId);
    rowQuery.SetLong(":BoxID", r.nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(rowQuery, database, r.error);
    if (!rows || rows->Next() != 0)
        return;
    DisasterRestoreTimes times;
    times.nRequest = sysdb::ColumnLong(*rows, 0);
    times.nTime1 = sysdb::ColumnLong(*rows, 1);
    times.nTime2 = sysdb::ColumnLong(*rows, 2);
    times.nTime3 = sysdb::ColumnLong(*rows, 3);
    times.nReceive = sysdb::ColumnLong(*rows, 4);
    rows.reset();

    ApiPreparedStatement scaleQuery;
    // The inner join gives no row when the client's credit_scale names no existing scale; such a
    // client gets neither charge nor notice.
    scaleQuery.m_sSQL = "SELECT s.portable_time, s.portable_price, s.portable_time2, s.portable_price2 "
                        "FROM sla_credit_scale s JOIN qvbox q ON s.slascale_id = q.credit_scale "
                        "WHERE q.box_id = :BoxID";
    scaleQuery.SetLong(":BoxID", r.nClientId);
    rows = RunQuery(scaleQuery, database, r.error);
    if (!rows || rows->Next() != 0)
        return;
    DisasterRestoreScale scale;
    scale.nHours = sysdb::ColumnLong(*rows, 0);
    scale.dPrice = ColumnDouble(*rows, 1);
    scale.nHours2 = sysdb::ColumnLong(*rows, 2);
    scale.dPrice2 = ColumnDouble(*rows, 3);
    rows.reset();

    const DisasterRestoreCredit credit = ComputeDisasterRestoreCredit(times, scale);
    if (credit.dProcessing + credit.dDelivery <= 0)
        return;
    // The charge comes before the notice, so a failed charge leaves its error in the answer and no
    // credit is announced.
    if (!WriteCreditCharge(r, database, credit.dProcessing + credit.dDelivery, times.nRequest))
        return;
    const std::string sClient = r.pDispatcher->GetUserName();
    // Seconds, split for the notice into hours and left-over minutes: 93780 gives 93780 / 3600 =
    // 26 and 1563 - 26 * 60 = 3, so 26 hours 3 minutes.
    const int64_t nProcessing = times.nTime1 - times.nRequest;
    const int64_t nDelivery = times.nReceive - std::max(times.nTime2, times.nTime3);
    if (credit.dProcessing > 0)
        SetKeyError(r.error, kNoticeType, "QVERR_DR_RESTORE_SLA_CREDIT", sClient, credit.dProcessing, scale.nHours,
                    nProcessing / 3600, nProcessing / 60 - (nProcessing / 3600) * 60);
    if (credit.dDelivery > 0)
        SetKeyError(r.error, kNoticeType, "QVERR_DR_RESTORE_SLA_CREDIT_DELIVERY", sClient, credit.dDelivery,
                    scale.nHours2, nDelivery / 3600, nDelivery / 60 - (nDelivery / 3600) * 60);
}

void Update(Request& r, ApiDatabase& database, const ApiItems<ProcessTimeList>* pItems)
{
    if (pItems == nullptr || pItems->empty())
        return;
    const ProcessTimeList& item = pItems->front();
    // The receive time alone picks the branch: an item with both times set is a receipt and its
    // time2 is ignored. A zero or negative receive time makes it a start of delivery.
    const bool bReceipt = item.m_nReceiveTime > 0;
    // A receipt dated after now would lengthen the delivery and earn a
    // credit; a later start of delivery only shortens it.
    if (bReceipt ? !IsValidClientTime(item.m_nReceiveTime, r.nNow) : item.m_nTime2 <= 0) {
        Refuse(r.error, "QVERR_FAILED_UPDATE_DR_TIME");
        return;
    }
    // Tested before the row moves: afterwards a repeated confirmation would change nothing, and
    // the credit could no longer be charged. It refuses the receipt even when the request would
    // earn no credit.
    if (bReceipt && ClientAuditedInsert() == nullptr) {
        Refuse(r.error, "QVERR_OPERATION_UNKNOWN");
        return;
    }
    ApiPreparedStatement statusQuery;
    statusQuery.m_sSQL = "SELECT status FROM process_time WHERE id = :ID AND box_id = :BoxID";
    statusQuery.SetLong(":ID", item.m_nId);
    statusQuery.SetLong(":BoxID", r.nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(statusQuery, database, r.error);
    if (!rows)
        return;
    // A row that is missing or belongs to another client counts as status 0, which both checks
    // below refuse, so it gets the same error as a request that is not far enough along.
    const int64_t nStatus = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    rows.reset();

    if (!bReceipt) {
        if (nStatus <= kStatusWithPath) {
            Refuse(r.error, "RODOZIRIZ_NO_REQUEST_ERR");
            return;
        }
        ApiPreparedStatement statement;
        statement.m_sSQL = "UPDATE process_time SET time2 = :Time2 WHERE id = :ID AND box_id = :BoxID";
        statement.SetLong(":Time2", item.m_nTime2);
        statement.SetLong(":ID", item.m_nId);
        statement.SetLong(":BoxID", r.nClientId);
        sysdb::Execute(database, statement, r.error);
        return;
    }
    // Status 4 is ready to be received. Status 5 also passes here and is then stopped by the
    // condition of the UPDATE, which makes a repeated confirmation a success and not an error.
    if (nStatus <= kStatusSent) {
        Refuse(r.error, "RODOZIRIZ_QVSYSTEM_DUMPING_ERR");
        return;
    }
    // The one move from dumped to received: only the confirmation that
    // changes the row goes on to the credit.
    ApiPreparedStatement move;
    // The status is tested again in the statement that changes it, since another call may have
    // moved the row after the SELECT above. RETURNING id gives a row only to the call that made
    // the change.
    move.m_sSQL = "UPDATE process_time SET receive_time = :ReceiveTime, status = :Received "
                  "WHERE id = :ID AND box_id = :BoxID AND status = :Dumped RETURNING id";
    move.SetLong(":ReceiveTime", item.m_nReceiveTime);
    move.SetLong(":Received", kStatusReceived);
    move.SetLong(":ID", item.m_nId);
    move.SetLong(":BoxID", r.nClientId);
    move.SetLong(":Dumped", kStatusDumped);
    rows = RunQuery(move, database, r.error);
    if (!rows || rows->Next() != 0)
        return;
    rows.reset();
    if (GetQvDirector().IsClientToolEnabled(r.nClientId, kCreditToolBit))
        GrantCredit(r, database, item.m_nId);
}

}  // namespace disasterrestore

// Works in whole minutes, and the limit must be exceeded, not just met. With nHours = 24 the limit
// is 1440 minutes: 86459 seconds give 1440 and no credit, 86460 give 1441 and the full dPrice,
// which does not grow with further delay.
DisasterRestoreCredit ComputeDisasterRestoreCredit(const DisasterRestoreTimes& times,
                                                   const DisasterRestoreScale& scale)
{
    const int64_t nProcessingMinutes = (times.nTime1 - times.nRequest) / 60;
    // Delivery starts at the later of the two times: time2 = 5000, time3 = 8000 and a receipt at
    // 15200 make 7200 seconds, or 120 minutes.
    const int64_t nDeliveryMinutes = (times.nReceive - std::max(times.nTime2, times.nTime3)) / 60;
    DisasterRestoreCredit credit;
    if (scale.nHours > 0 && nProcessingMinutes > scale.nHours * 60)
        credit.dProcessing = scale.dPrice;
    if (scale.nHours2 > 0 && nDeliveryMinutes > scale.nHours2 * 60)
        credit.dDelivery = scale.dPrice2;
    return credit;
}

int SysOnProcessTime(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    const auto* pAsk = MessageHeader<ProcessTimeReq>(pRequest);
    const auto* pItems = MessageItems<ProcessTimeList>(pRequest);
    auto* pAnswerItems = MessageItems<ProcessTimeList>(pResponse);
    // Only opening works without a header, so the other cases below can use pAsk unchecked. The
    // range check also lets the default case stand for the list operation.
    if (nOperation < disasterrestore::kOpen || nOperation > disasterrestore::kList || pSession == nullptr || pAnswerItems == nullptr ||
        (nOperation != disasterrestore::kOpen && pAsk == nullptr)) {
        disasterrestore::Refuse(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    disasterrestore::Request r{pSession, pDispatcher, pSession->SessionIds().nClientId, AccountRequestsNow(), error};
    // The connection is obtained through user, which therefore stays in scope until the handler
    // returns.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    // Opening does not look at this flag and writes to process_time whatever it is.
    const bool bNoScale = pAsk != nullptr && pAsk->m_nTable != 0;
    switch (nOperation) {
    case disasterrestore::kOpen:
        disasterrestore::Open(r, *pDatabase, pItems);
        break;
    case disasterrestore::kWithdraw:
        disasterrestore::Withdraw(r, *pDatabase, pAsk->m_nId, bNoScale);
        break;
    case disasterrestore::kUpdate:
        if (bNoScale)
            disasterrestore::MarkSent(r, *pDatabase, pAsk->m_nId);
        else
            disasterrestore::Update(r, *pDatabase, pItems);
        break;
    default:
        disasterrestore::List(r, *pDatabase, bNoScale, *pAnswerItems);
        break;
    }
    return 0;
}
