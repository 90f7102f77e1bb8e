/*
 * Carries media orders, the rows of cdrequests, through the operator's steps: cancel, mark as
 * produced, list, look up a buffer path, start the writer and check for a finished image.
 * OperOnRestoreCD first lets PrepareRestoreCD complete the request and name the node it belongs
 * to, then either routes it there or passes it to RunRestoreCD, which takes one database
 * connection and picks the step. Cancelling and marking are decided by a conditional UPDATE, so of
 * two competing operators one wins, and just the winner starts the removal activity. Results and
 * errors travel in the response.
 */
#include "qvsystem/operator/media/operrestorecd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "activity/media/mediaorderactivities.h"
#include "api/encryptedvalue.h"
#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/media/noderoots.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/chain/activitymanager.h"
#include "system/streams/filestream.h"
#include "system/streams/pathdirectories.h"
#include "util/datetime.h"

namespace operrestorecd {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr int32_t kPersistentLockType = 2;
// The two closing states, -3 and -4, also stand as literals in the conditions of kCancelSQL and
// kMarkSQL. There they keep an order closed one way from being closed again the other way, so the
// constants and the statements must change together.
constexpr int32_t kStateCancelled = -3;
constexpr int32_t kStateMarked = -4;
constexpr size_t kCookieBytes = 16;
// The writer keeps at most this many key bytes.
constexpr size_t kMaxKeyBytes = 32;
// The SLA credit of a late media order: charge item 162, a charges row
// (audit table 5) with sequence 12's id; granted for clients with tool bit 1.
constexpr int32_t kSlaCreditItem = 162;
constexpr int32_t kSlaCreditToolBit = 1;
constexpr int32_t kChargeIdSequence = 12;
constexpr int kChargesTable = 5;

// Only an order that no activity works on changes; RETURNING tells whether
// this statement was the one that changed it.  A mailed order (5) is marked
// only once, and deleted (which ends its life and gives back the set's lock)
// only by an operator whose copy shows it mailed: a copy from before another
// operator marked it produced does not take it.
constexpr const char kCancelSQL[] =
    "UPDATE cdrequests SET state = :State WHERE id = :ID AND state NOT IN (3, -3, -4) "
    "AND (state <> 5 OR :Seen = 5) RETURNING id";
constexpr const char kMarkSQL[] =
    "UPDATE cdrequests SET state = :State, price = :Price, disknums = :Disks, producetime = :ProduceTime, "
    "copies = :Copies, unitprice = :UnitPrice, fixedprice = :FixedPrice "
    "WHERE id = :ID AND state NOT IN (3, 5, -3, -4) RETURNING id";
// The history keeps the orders of backup sets that still exist: an order
// whose set has gone is closed without a history row.
constexpr const char kHistorySQL[] =
    "INSERT INTO cdrequests_history SELECT c.* FROM cdrequests c, backup_sets s "
    "WHERE c.id = :ID AND c.boxid = s.box_id AND c.setid = s.req_id";
constexpr const char kStateOfSQL[] = "SELECT state FROM cdrequests WHERE id = :ID";
constexpr const char kNodeOfSQL[] = "SELECT cluster_id FROM cdrequests WHERE id = :ID";
// List reads these columns by position, 0 to 25, so a column added in the middle shifts the ones
// after it. The CASE yields 0 when the medium has a cdspecs row with a capacity above 0, otherwise
// 1.
constexpr const char kListSQL[] =
    "SELECT c.id, c.username, c.accountid, c.accountnum, c.boxid, c.qvboxnumber, c.setid, "
    "CASE WHEN EXISTS (SELECT 1 FROM cdspecs s WHERE s.media = c.media AND s.capacity > 0) THEN 0 ELSE 1 END, "
    "c.bsetname, c.receivedtime, c.producetime, c.state, c.price, c.disknums, c.media, c.options, c.mailing, "
    "c.telephone, c.person, c.numfiles, c.fbytes, c.vbytes, c.failedfiles, c.writing_time_in_min, c.buf_dir, "
    "c.cluster_id FROM cdrequests c ORDER BY c.id";
constexpr const char kBufferPathSQL[] = "SELECT buffer_path FROM cd_buffer_path WHERE cluster_id = :Node";
constexpr const char kOrderIdsSQL[] = "SELECT accountid, boxid, setid FROM cdrequests WHERE id = :ID";
constexpr const char kOrderBufferSQL[] = "SELECT cluster_id, buf_dir FROM cdrequests WHERE id = :ID";
constexpr const char kStoreBufferSQL[] = "UPDATE cdrequests SET cluster_id = :Node, buf_dir = :Dir WHERE id = :ID";
// Keeps one path per node: a first path is inserted, a different one replaces it, and an equal one
// causes no write. ON CONFLICT needs a unique index or constraint on cluster_id.
constexpr const char kRecordBufferSQL[] =
    "INSERT INTO cd_buffer_path (cluster_id, buffer_path) VALUES (:Node, :Dir) "
    "ON CONFLICT (cluster_id) DO UPDATE SET buffer_path = EXCLUDED.buffer_path "
    "WHERE cd_buffer_path.buffer_path <> EXCLUDED.buffer_path";
constexpr const char kCookieSQL[] = "SELECT enc_cookie FROM qvbox WHERE box_id = :BoxID";
// The join gives no row for a client whose credit_scale matches no scale, which GrantSlaCredit
// takes as no credit.
constexpr const char kCreditScaleSQL[] =
    "SELECT s.disctape_time, s.disctape_price, b.qvbox_snum FROM sla_credit_scale s, qvbox b "
    "WHERE s.slascale_id = b.credit_scale AND b.box_id = :BoxID";
constexpr const char kReceivedSQL[] = "SELECT receivedtime FROM cdrequests WHERE id = :ID";
// The literal 162 must stay equal to kSlaCreditItem, which is written to the charges row as its
// item number.
constexpr const char kCreditItemSQL[] = "SELECT id, item_name FROM charge_items WHERE item_num = 162";
constexpr const char kCurrencySQL[] = "SELECT currency, currency_pos FROM var_data";

// The rows of a query, or null with the database's error.
std::unique_ptr<ApiResultSet> Rows(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    // The UPDATE statements with RETURNING run through here too, so a changed order comes back as
    // a result row and an unchanged one as an empty result.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Follows links, and returns false for any failure of stat, such as a directory that may not be
// searched, not just for a missing path.
bool PathExists(const std::string& sPath)
{
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0;
}

// Gives "/a/" for both "/a" and "/a/", and "/" for an empty text. Produce needs the one form to
// append file names and to compare the directory with the stored one.
std::string WithSlash(std::string sPath)
{
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    return sPath;
}

// The refusal of an order that did not change: gone, or another
// operation's.
void SetUnchangedError(ApiDatabase& database, int64_t nRequestId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kStateOfSQL;
    query.SetLong(":ID", nRequestId);
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    if (!rows)
        return;
    // The row's presence is all that counts here, the state itself is not read. If the order is
    // still there, the UPDATE's condition turned it down; if not, the error carries its number.
    if (rows->Next() == 0)
        SetKeyError(error, kKeyType, "QVERR_CD_USED_BY_ANOTHER_ACTIVITY");
    else
        SetKeyError(error, kKeyType, "QVERR_CD_REQUEST_NOT_FOUND", static_cast<int32_t>(nRequestId));
}

// The last step of both cancelling and marking, started after the order's state has changed. The
// user name comes from the request, where PrepareRestoreCD has put the connection's user if it was
// empty.
bool StartRemoval(CActivityManager& activities, const RestoreCD_Request_Msg& request, int32_t nMode,
                  CApiError& error)
{
    auto pActivity = std::make_shared<CDelCDActivity>(request.m_Header.m_nRequestId,
                                                      RecordFieldText(request.m_Header.m_szUserName), nMode);
    return activities.StartActivity(pActivity, error);
}

// Claims the order with a single UPDATE and starts its deletion if a row came back. Otherwise
// SetUnchangedError finds the reason and no activity starts.
void Cancel(ApiDatabase& database, CActivityManager& activities, const RestoreCD_Request_Msg& request,
            CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = kCancelSQL;
    update.SetLong(":State", kStateCancelled);
    update.SetLong(":ID", request.m_Header.m_nRequestId);
    // The state in the operator's copy. For a stored state of 5, a copy showing 0 fails both
    // halves of the condition and the cancel is refused, while a copy showing 5 passes. For a
    // stored state of 0 the copy does not matter.
    update.SetLong(":Seen", request.m_Header.m_nState);
    std::unique_ptr<ApiResultSet> rows = Rows(database, update, error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        // The result set is released before the next query uses the same connection.
        rows.reset();
        SetUnchangedError(database, request.m_Header.m_nRequestId, error);
        return;
    }
    rows.reset();
    StartRemoval(activities, request, CDelCDActivity::kModeDelete, error);
}

// A stored order time ("%m/%d/%Y %H:%M:%S", local) as seconds; 0 when it
// does not read.
time_t OrderTime(const std::string& sText)
{
    struct tm parts {};
    // The format has no blank between year and hour and needs none, since %d skips leading white
    // space. All six numbers must be read, otherwise the result is 0.
    if (sscanf(sText.c_str(), "%d/%d/%d%d:%d:%d", &parts.tm_mon, &parts.tm_mday, &parts.tm_year, &parts.tm_hour,
               &parts.tm_min, &parts.tm_sec) != 6)
        return 0;
    // struct tm counts years from 1900 and months from 0, so a year read as 2024 becomes 124 and
    // month 3 becomes 2.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    parts.tm_isdst = 0;
    return QV_mktime(&parts);
}

// The SLA credit of a produced order, on the connection of the caller's
// transaction: when the client's credit scale allows fewer hours than the
// order took (received to produced, whole minutes, strictly more) and has
// a price, and charge item 162 exists, one audited charges row in the
// name of "system" and the notice in notice (number 0: no credit).  False
// with the database's error.
bool GrantSlaCredit(ApiDatabase& database, const RestoreCDReq& header, CApiError& notice, std::string& sClient,
                    CApiError& error)
{
    ApiPreparedStatement scale;
    scale.m_sSQL = kCreditScaleSQL;
    scale.SetLong(":BoxID", header.m_nBoxId);
    std::unique_ptr<ApiResultSet> rows = Rows(database, scale, error);
    if (!rows)
        return false;
    // Returning true with notice untouched means that no credit is due and the marking goes on.
    // Returning false makes MarkProduced leave before its Commit.
    if (rows->Next() != 0)
        return true;
    const int64_t nAllowedHours = sysdb::ColumnLong(*rows, 0);
    const double dPrice = sysdb::ColumnDouble(*rows, 1);
    // Filled before it is known whether a credit is due. The caller uses it just when notice
    // carries a number.
    sClient = sysdb::ColumnText(*rows, 2);
    rows.reset();

    ApiPreparedStatement received;
    received.m_sSQL = kReceivedSQL;
    received.SetLong(":ID", header.m_nRequestId);
    rows = Rows(database, received, error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    const time_t tReceived = OrderTime(sysdb::ColumnText(*rows, 0));
    rows.reset();
    // MarkProduced has written the time of marking into the header, so this is the same text the
    // order's row has received.
    const time_t tProduced = OrderTime(RecordFieldText(header.m_szProduceTime));
    // A production time at or before the receipt counts as no time at all, which keeps the minutes
    // from going negative.
    const int64_t nSeconds = tProduced > tReceived ? static_cast<int64_t>(tProduced - tReceived) : 0;
    const int64_t nMinutes = nSeconds / 60;
    // With 24 hours allowed the limit is 1440 minutes. An order of 86459 seconds has 1440 whole
    // minutes and earns nothing; one of 86460 seconds has 1441 and earns the credit. A limit or a
    // price of 0 or less turns the credit off.
    if (nAllowedHours <= 0 || nMinutes <= nAllowedHours * 60 || dPrice <= 0)
        return true;

    ApiPreparedStatement item;
    item.m_sSQL = kCreditItemSQL;
    rows = Rows(database, item, error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    const int64_t nItemId = sysdb::ColumnLong(*rows, 0);
    const std::string sItemName = sysdb::ColumnText(*rows, 1);
    rows.reset();

    const int32_t nChargeId = GetQvDirector().getNextSysID(kChargeIdSequence);
    // Without a valid id the whole marking fails, not just the credit, because the caller returns
    // before Commit.
    if (nChargeId <= 0) {
        SetKeyError(error, kKeyType, "QVERR_NO_CHARGE_ID");
        return false;
    }
    ApiPreparedStatement values;
    values.SetLong(":ChargeID", nChargeId);
    values.SetDouble(":Amount", dPrice);
    values.SetTime(":Date", static_cast<long>(time(nullptr)));
    values.SetString(":Remark", sItemName);
    values.SetString(":BoxSnum", sClient);
    values.SetLong(":ItemNum", kSlaCreditItem);
    values.SetLong(":Quantity", 1);
    values.SetLong(":ID", nItemId);
    // The insert is given the caller's connection, so the charge becomes part of the same
    // transaction as the order's new state.
    if (!g_sAuditManager.AuditedInsert(error, "system", values, kChargesTable,
                                       {{"charge_id", ":ChargeID"},
                                        {"amount", ":Amount"},
                                        {"effective_date", ":Date"},
                                        {"remark", ":Remark"},
                                        {"qvbox_snum", ":BoxSnum"},
                                        {"item_num", ":ItemNum"},
                                        {"quantity", ":Quantity"},
                                        {"id", ":ID"}},
                                       {"charge_id", "id", "item_num", "qvbox_snum", "amount", "quantity"}, &database))
        return false;

    // Used when var_data has no row: a dollar sign placed before the amount.
    std::string sCurrency = "$";
    int64_t nCurrencyAfter = 0;
    ApiPreparedStatement currency;
    currency.m_sSQL = kCurrencySQL;
    rows = Rows(database, currency, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        sCurrency = sysdb::ColumnText(*rows, 0);
        nCurrencyAfter = sysdb::ColumnLong(*rows, 1);
    }
    rows.reset();
    // The time taken is split for the message. 93900 seconds are 26 whole hours and 1565 minutes,
    // of which 1565 % 60 = 5 remain, so it reads 26 hours and 5 minutes.
    const int32_t nHours = static_cast<int32_t>(nSeconds / 3600);
    const int32_t nRestMinutes = static_cast<int32_t>(nMinutes % 60);
    const int32_t nAllowed = static_cast<int32_t>(nAllowedHours);
    // The two messages take amount and currency in opposite order, so the arguments of each call
    // must follow the placeholders of its own text.
    if (nCurrencyAfter != 0)
        SetKeyError(notice, kKeyType, "QVERR_SLA_CREDIT_CD_PROCESS_S", sClient, dPrice, sCurrency, nAllowed, nHours,
                    nRestMinutes);
    else
        SetKeyError(notice, kKeyType, "QVERR_SLA_CREDIT_CD_PROCESS", sClient, sCurrency, dPrice, nAllowed, nHours,
                    nRestMinutes);
    return true;
}

// bCredit: the client has the SLA credit's tool bit (asked before the
// connection is taken: the director's question takes one of its own).
void MarkProduced(ApiDatabase& database, CActivityManager& activities, RestoreCD_Request_Msg& request, bool bCredit,
                  CApiError& error)
{
    RestoreCDReq& header = request.m_Header;
    char szTime[32] = {};
    const time_t tNow = time(nullptr);
    struct tm local {};
    localtime_r(&tNow, &local);
    strftime(szTime, sizeof(szTime), "%m/%d/%Y %H:%M:%S", &local);
    // The time goes into the request's header first, so the UPDATE below and the credit
    // calculation work with one and the same text.
    CopyRecordText(header.m_szProduceTime, szTime);
    CApiError notice;
    std::string sClient;
    {
        // The new state, the history row and the credit are committed together; every early return
        // in this block leaves before Commit. The block closes before the removal starts, so that
        // activity finds the order already committed as marked.
        CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
        if (!transaction.Begin(error))
            return;
        ApiPreparedStatement update;
        update.m_sSQL = kMarkSQL;
        update.SetLong(":State", kStateMarked);
        // Prices, disk count and copies are the operator's figures from the request. They replace
        // what was worked out from cdspecs when the order was placed.
        update.SetDouble(":Price", header.m_dPrice);
        update.SetLong(":Disks", header.m_nDiskCount);
        update.SetString(":ProduceTime", RecordFieldText(header.m_szProduceTime));
        update.SetLong(":Copies", header.m_nCopies);
        update.SetDouble(":UnitPrice", header.m_dUnitPrice);
        update.SetDouble(":FixedPrice", header.m_dFixedPrice);
        update.SetLong(":ID", header.m_nRequestId);
        std::unique_ptr<ApiResultSet> rows = Rows(database, update, error);
        if (!rows)
            return;
        const bool bChanged = rows->Next() == 0;
        rows.reset();
        // Another operation was first or the order is gone. Leaving here keeps a second history
        // row and a second credit from being written.
        if (!bChanged) {
            SetUnchangedError(database, header.m_nRequestId, error);
            return;
        }
        ApiPreparedStatement history;
        // Runs after the UPDATE so that the copied row already holds the new state, time and
        // prices. The statement copies c.* by position, so both tables need matching columns in
        // the same order. Copying no row is not an error, and the marking continues.
        history.m_sSQL = kHistorySQL;
        history.SetLong(":ID", header.m_nRequestId);
        if (!sysdb::Execute(database, history, error))
            return;
        if (bCredit && !GrantSlaCredit(database, header, notice, sClient, error))
            return;
        if (!transaction.Commit(error))
            return;
    }
    // Logged after the commit, so a credit that was not stored is not reported. A number of 0
    // means there was no credit.
    if (notice.m_nNumber != 0)
        LogApiError(notice, sClient.c_str(), 0, "");
    // The credit notice travels back in the response's error although the marking succeeded, so a
    // number there after operation 1 need not mean failure. If the removal does not start, its own
    // error stays and the notice is found just in the log.
    if (StartRemoval(activities, request, CDelCDActivity::kModeMailed, error) && notice.m_nNumber != 0)
        error = notice;
}

void List(ApiDatabase& database, RestoreCD_Response_Msg& response, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kListSQL;
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        // The entry is appended first and filled in place. The positions below follow the select
        // list of kListSQL.
        RestoreCDList& item = response.m_Items.emplace_back();
        item.m_nRequestId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szUserName, sysdb::ColumnText(*rows, 1));
        item.m_nAccountId = sysdb::ColumnLong(*rows, 2);
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 3));
        item.m_nBoxId = sysdb::ColumnLong(*rows, 4);
        CopyRecordText(item.m_szBoxNumber, sysdb::ColumnText(*rows, 5));
        item.m_nSetId = sysdb::ColumnLong(*rows, 6);
        item.m_nMediaWithoutCapacity = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        item.m_sSetName = sysdb::ColumnText(*rows, 8);
        CopyRecordText(item.m_szReceivedTime, sysdb::ColumnText(*rows, 9));
        CopyRecordText(item.m_szProduceTime, sysdb::ColumnText(*rows, 10));
        item.m_nState = static_cast<int32_t>(sysdb::ColumnLong(*rows, 11));
        item.m_dPrice = sysdb::ColumnDouble(*rows, 12);
        item.m_nDiskCount = static_cast<int32_t>(sysdb::ColumnLong(*rows, 13));
        CopyRecordText(item.m_szMedia, sysdb::ColumnText(*rows, 14));
        item.m_nOptions = sysdb::ColumnLong(*rows, 15);
        CopyRecordText(item.m_szMailing, sysdb::ColumnText(*rows, 16));
        CopyRecordText(item.m_szTelephone, sysdb::ColumnText(*rows, 17));
        CopyRecordText(item.m_szPerson, sysdb::ColumnText(*rows, 18));
        item.m_nFileCount = sysdb::ColumnLong(*rows, 19);
        // Stored in bytes, reported in units of 1024: 1536 becomes 1.5.
        item.m_dFileKBytes = sysdb::ColumnDouble(*rows, 20) / 1024.0;
        item.m_dVolumeKBytes = sysdb::ColumnDouble(*rows, 21) / 1024.0;
        item.m_nFailedFiles = sysdb::ColumnLong(*rows, 22);
        // Read as a floating-point number and cut to whole minutes, so 12.7 becomes 12.
        item.m_nWritingMinutes = static_cast<int64_t>(sysdb::ColumnDouble(*rows, 23));
        item.m_sBufferDir = sysdb::ColumnText(*rows, 24);
        item.m_nNodeId = sysdb::ColumnLong(*rows, 25);
    }
}

// The buffer path recorded for the node; false when it has none (or with
// the database's error).
bool RecordedBufferPath(ApiDatabase& database, int64_t nNode, std::string& sPath, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kBufferPathSQL;
    query.SetLong(":Node", nNode);
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    // Both cases return false, so a caller that has to tell a missing path from a failed query
    // must look at the error's number, as CheckBufferDir does.
    if (!rows || rows->Next() != 0)
        return false;
    sPath = sysdb::ColumnText(*rows, 0);
    return true;
}

void BufferPath(ApiDatabase& database, const RestoreCD_Request_Msg& request, RestoreCD_Response_Msg& response,
                CApiError& error)
{
    std::string sPath;
    // A node without a recorded path gives an empty list and no error. The node number is used as
    // it stands in the request; a 0 is not replaced by this node's number.
    if (RecordedBufferPath(database, request.m_Header.m_nNodeId, sPath, error))
        response.m_Items.emplace_back().m_sBufferDir = sPath;
}

// Whether the request's buffer directory lies inside a configured media
// root or the buffer path recorded for its node (this one for node 0);
// false with "QVERR_PATH_OUTSIDE_ROOTS" or the database's error.
bool CheckBufferDir(ApiDatabase& database, int64_t nOwnNode, const RestoreCDReq& header, CApiError& error)
{
    std::vector<std::string> roots = noderoots::MediaRoots();
    std::string sRecorded;
    // With a request for node 0 on node 2, the path recorded for node 2 is looked up; a request
    // for node 3 looks up node 3.
    if (RecordedBufferPath(database, header.m_nNodeId > 0 ? header.m_nNodeId : nOwnNode, sRecorded, error))
        roots.push_back(sRecorded);
    // No recorded path is fine and leaves the configured roots alone to decide. A failed query
    // stops here, so the directory is not judged by an incomplete list.
    if (error.m_nNumber != 0)
        return false;
    return noderoots::CheckUnderRoots(header.m_sBufferDir, roots, error);
}

// The key the writer gets: the client's cookie (mode 1), the decoded key
// text (mode 2), none otherwise.
bool MediaKey(ApiDatabase& database, const RestoreCDReq& header, std::string& sKey, CApiError& error)
{
    if (header.m_nKeyMode == 1) {
        ApiPreparedStatement query;
        query.m_sSQL = kCookieSQL;
        query.SetLong(":BoxID", header.m_nBoxId);
        std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
        if (!rows)
            return false;
        if (rows->Next() == 0) {
            char cookie[kCookieBytes] = {};
            // The length is given explicitly because the cookie is binary: a zero byte inside it
            // would end a plain C string early, while this keeps all 16 bytes.
            if (rows->getBinary(0, cookie, sizeof(cookie)) == 0)
                sKey.assign(cookie, sizeof(cookie));
        }
        return true;
    }
    if (header.m_nKeyMode == 2) {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        // Decoding takes two steps, and the second is skipped when the first fails, so the error
        // is that of the step that went wrong.
        if (!value.SetValue(header.m_sKeyText.c_str(), true, error) || !value.GetPlainValue(sKey, false, error))
            return false;
        // The writer keeps kMaxKeyBytes: a longer key would be cut silently.
        if (sKey.size() > kMaxKeyBytes) {
            // The bytes are overwritten before clear(), which resets the length but need not erase
            // the buffer. A key of 32 bytes passes, one of 33 ends here.
            explicit_bzero(sKey.data(), sKey.size());
            sKey.clear();
            SetKeyError(error, kKeyType, "QVERR_INVALID_DATA_LEN");
            return false;
        }
    }
    return true;
}

// The steps run from refusals to lasting changes: directory check, key and order lookup come
// first, then the directory is created and tested, then the rows are written, and the writer
// starts last.
void Produce(ApiDatabase& database, CActivityManager& activities, int64_t nOwnNode, RestoreCD_Request_Msg& request,
             CApiError& error)
{
    RestoreCDReq& header = request.m_Header;
    // Has to come before CreatePathDirectories, otherwise a directory outside the roots would be
    // created before it is refused.
    if (!CheckBufferDir(database, nOwnNode, header, error))
        return;
    // The key before anything is written: a refused key changes nothing.
    std::string sKey;
    if (!MediaKey(database, header, sKey, error))
        return;

    ApiPreparedStatement stored;
    stored.m_sSQL = kOrderBufferSQL;
    stored.SetLong(":ID", header.m_nRequestId);
    std::unique_ptr<ApiResultSet> rows = Rows(database, stored, error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        SetKeyError(error, kKeyType, "QVERR_CD_REQUEST_NOT_FOUND", static_cast<int32_t>(header.m_nRequestId));
        return;
    }
    const int64_t nStoredNode = sysdb::ColumnLong(*rows, 0);
    const std::string sStoredDir = sysdb::ColumnText(*rows, 1);
    rows.reset();

    // From here on the directory ends in a slash, in the comparison with the stored value, in both
    // tables and in the test file's name.
    header.m_sBufferDir = WithSlash(header.m_sBufferDir);
    if (!CreatePathDirectories(header.m_sBufferDir, error))
        return;
    {
        // Creating, closing and deleting a small file shows that this server can write to the
        // directory. If any of the three fails, the order's row and the node's recorded path keep
        // their old values.
        const std::string sTest = header.m_sBufferDir + "test_" + std::to_string(static_cast<long>(time(nullptr)));
        CQvBinaryFileStream test;
        if (!test.Open(sTest.c_str(), CQvBinaryFileStream::OPEN_WRITE, error) || !test.Close(error) ||
            !test.DeleteFile(sTest.c_str(), error))
            return;
    }
    // The row remembers the node and directory of the order's buffer. PrepareRestoreCD later reads
    // this node to send a cancel or mark to the same place. An unchanged pair causes no write.
    if (nStoredNode != header.m_nNodeId || sStoredDir != header.m_sBufferDir) {
        ApiPreparedStatement update;
        update.m_sSQL = kStoreBufferSQL;
        update.SetLong(":Node", header.m_nNodeId);
        update.SetString(":Dir", header.m_sBufferDir);
        update.SetLong(":ID", header.m_nRequestId);
        if (!sysdb::Execute(database, update, error))
            return;
    }
    // The directory also becomes the node's recorded path, which operation 3 returns and
    // CheckBufferDir accepts as a root for later requests.
    ApiPreparedStatement record;
    record.m_sSQL = kRecordBufferSQL;
    record.SetLong(":Node", header.m_nNodeId);
    record.SetString(":Dir", header.m_sBufferDir);
    if (!sysdb::Execute(database, record, error))
        return;

    // The directory is not among the arguments; it stands in the order's row, which is why the row
    // is updated first. In key modes other than 1 and 2 the key length is 0.
    auto pWriter = std::make_shared<CCDWriterActivity>(
        header.m_nRequestId, header.m_nWriterThreads, header.m_nReason, header.m_nOptions, header.m_nKeyMode,
        reinterpret_cast<const unsigned char*>(sKey.data()), sKey.size());
    // Wiped before the start is attempted, so this copy of the plain key is gone whether or not
    // the activity starts.
    explicit_bzero(sKey.data(), sKey.size());
    activities.StartActivity(pWriter, error);
}

// Relies on RunRestoreCD having set the image state to 0. An image path that exists gives -3, and
// one that also contains meta.db is raised to -1 by the second test, so the order of the tests
// matters. These values are image states, not the order states of the same numbers.
void CheckImage(const RestoreCD_Request_Msg& request, RestoreCD_Response_Msg& response)
{
    const std::string sImage = MediaOrderImagePath(request.m_Header.m_sBufferDir, request.m_Header.m_nRequestId);
    if (PathExists(sImage))
        response.m_Header.m_nImageState = -3;
    if (PathExists(sImage + "/meta.db"))
        response.m_Header.m_nImageState = -1;
}

}  // namespace
}  // namespace operrestorecd

// Runs before any routing and settles where the request belongs. On true, nNode is the other node
// that should run it, or 0 for this server; on false the request ends with the error.
bool PrepareRestoreCD(RestoreCD_Request_Msg& request, int nOperation, int64_t nOwnNode,
                      const std::string& sConnectionUser, int64_t& nNode, CApiError& error)
{
    using namespace operrestorecd;
    RestoreCDReq& header = request.m_Header;
    nNode = 0;
    // Filled in before the request can be forwarded, so the removal activity on another node gets
    // the operator's name too.
    if (header.m_szUserName[0] == '\0')
        CopyRecordText(header.m_szUserName, sConnectionUser);
    if (nOperation == 0 || nOperation == 1) {
        // Judges by the state in the operator's copy, which saves the lookup and the routing. A
        // copy that is out of date is caught later by the condition in the UPDATE.
        if (header.m_nState == kStateCancelled || header.m_nState == kStateMarked) {
            SetKeyError(error, kKeyType, "QVERR_CD_USED_BY_ANOTHER_ACTIVITY");
            return false;
        }
        // This server is not part of a cluster, so there is no other node to look for.
        if (nOwnNode < 1)
            return true;
        ApiPreparedStatement query;
        query.m_sSQL = kNodeOfSQL;
        query.SetLong(":ID", header.m_nRequestId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        // An order that is not found keeps nNode at 0. The request then runs here, and its UPDATE,
        // matching nothing, leads to the not-found error.
        if (rows->Next() == 0) {
            const int64_t nStored = sysdb::ColumnLong(*rows, 0);
            // On node 1, a stored node of 3 sends the request to node 3, while a stored 0 or 1
            // keeps it here.
            if (nStored >= 1 && nStored != nOwnNode)
                nNode = nStored;
        }
        return true;
    }
    if (nOperation == 4) {
        ApiPreparedStatement query;
        query.m_sSQL = kOrderIdsSQL;
        query.SetLong(":ID", header.m_nRequestId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        // An order without a row skips the lock check and is refused later by Produce, which looks
        // it up again.
        if (rows->Next() == 0) {
            const int64_t nAccountId = sysdb::ColumnLong(*rows, 0);
            const int64_t nClientId = sysdb::ColumnLong(*rows, 1);
            const int64_t nSetId = sysdb::ColumnLong(*rows, 2);
            rows.reset();
            // Writing may start just while the set's persistent lock, taken when the order was
            // placed, still holds.
            if (!GetQvDirector().IsPersistentLockValid(nAccountId, nClientId, nSetId, kPersistentLockType, error))
                return false;
        }
    }
    // Writing and image check follow the node named in the request, since the buffer directory
    // they work on lies there, and not the one stored with the order. Operations 2 and 3 leave
    // nNode at 0.
    if ((nOperation == 4 || nOperation == 5) && nOwnNode >= 1 && header.m_nNodeId >= 1 && header.m_nNodeId != nOwnNode)
        nNode = header.m_nNodeId;
    return true;
}

int RunRestoreCD(CActivityManager& activities, int64_t nOwnNode, RestoreCD_Request_Msg& request,
                 RestoreCD_Response_Msg& response, int nOperation)
{
    using namespace operrestorecd;
    CApiError& error = response.m_Error;
    // This check is what lets the default branch below stand for operation 4 alone.
    if (nOperation < 0 || nOperation > 5) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Set before the directory check, so a refused directory or a missing image is answered with
    // 0.
    if (nOperation == 5)
        response.m_Header.m_nImageState = 0;
    // Before this handler holds a connection: the director takes its own.
    const bool bCredit =
        nOperation == 1 && GetQvDirector().IsClientToolEnabled(request.m_Header.m_nBoxId, kSlaCreditToolBit);
    DBManager::ProcessManagerUser user;
    // One connection serves the whole operation, and the helpers receive it by reference. Without
    // it the request ends here with the database's error.
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case 5:
        if (CheckBufferDir(*pDatabase, nOwnNode, request.m_Header, error))
            CheckImage(request, response);
        break;
    case 0:
        Cancel(*pDatabase, activities, request, error);
        break;
    case 1:
        MarkProduced(*pDatabase, activities, request, bCredit, error);
        break;
    case 2:
        List(*pDatabase, response, error);
        break;
    case 3:
        BufferPath(*pDatabase, request, response, error);
        break;
    default:
        Produce(*pDatabase, activities, nOwnNode, request, error);
        break;
    }
    return 0;
}

int OperOnRestoreCD(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& request = static_cast<RestoreCD_Request_Msg&>(*pRequest);
    auto& response = static_cast<RestoreCD_Response_Msg&>(*pResponse);
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    const int64_t nOwnNode = context.pCluster->GetClusterID();
    // A forwarded request must come from the director before anything is
    // read for it; it then runs here.
    if (context.bForwarded && !RouteNodeRequest(*context.pCluster, pDispatcher, nOwnNode, NodeIdZero::kReceiver,
                                                pRequest, pResponse, nOperation))
        return 0;
    int64_t nNode = 0;
    if (!PrepareRestoreCD(request, nOperation, nOwnNode, pDispatcher->GetUserName(), nNode, response.m_Error))
        return 0;
    // A cancel or mark whose node has no link runs here.
    bool bRoute = !context.bForwarded && nNode != 0;
    // This fallback covers cancel and mark alone, whose main work is in the shared tables.
    // Operations 4 and 5 need the directory on the named node and are still handed to
    // RouteNodeRequest. A forwarded request has bRoute false already and is not passed on again.
    if (bRoute && (nOperation == 0 || nOperation == 1)) {
        std::vector<int64_t> linked;
        CApiError linkError;
        // A failure to get the list of linked nodes counts as no link, so the request runs here
        // and linkError is dropped.
        bRoute = context.pCluster->GetConnectedNodeIds(linked, linkError) &&
                 std::find(linked.begin(), linked.end(), nNode) != linked.end();
    }
    // A false result means there is nothing left to run on this server, and the response goes back
    // as RouteNodeRequest left it.
    if (bRoute &&
        !RouteNodeRequest(*context.pCluster, pDispatcher, nNode, NodeIdZero::kReceiver, pRequest, pResponse, nOperation))
        return 0;
    return RunRestoreCD(*context.pActivities, nOwnNode, request, response, nOperation);
}
