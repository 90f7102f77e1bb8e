// The operator's storage history and its sampling settings.
#include "qvsystem/operator/storage/operstoragehistory.h"

#include <cstdint>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/storage/storagehistoryfilter.h"

namespace operstoragehistory {
namespace {

// Reads storage_history for one client, one customer or the whole server, and lists or writes the
// sampling settings in storage_his_settings. A history request has its statement built, then its
// rows are filtered by time and copied into the response. The settings share one SELECT for both
// list forms and go through the audit manager when written. The two groups of operation codes
// overlap in value, so a code has meaning only together with its entry point.
constexpr int kOpClient = 0;
constexpr int kOpCustomer = 1;
constexpr int kOpServer = 2;

constexpr int kOpAddSettings = 0;
constexpr int kOpChangeSettings = 1;
constexpr int kOpListSettings = 2;
constexpr int kOpOneSetting = 3;

// Stand in for settings below 1 when WriteSettings stores an item; values that are read back are
// not corrected.
constexpr int32_t kDefaultInterval = 1440;
constexpr int32_t kDefaultKeepLog = 3;

// The column order is a contract with History and ReadSizes, which read by position. The time
// range is half-open: a row at :From is included, one at :To is not, so adjoining ranges do not
// return a row twice.
const char* const kClientSQL =
    "SELECT box_id, record_time, protected_size, stored_size, protected_size_avg, stored_size_avg, "
    "protected_size_max, stored_size_max, zek_prot_size, zek_qv_size, zek_prot_size_avg, zek_qv_size_avg, "
    "zek_prot_size_max, zek_qv_size_max, native_size, native_max, native_avg FROM storage_history "
    "WHERE box_id = :BoxID AND record_time >= :From AND record_time < :To ORDER BY record_time";

// Shared by the customer and server statements so that both have the same columns. There is no
// box_id, which puts record_time at column 0 and the sizes one place earlier than in the client
// statement.
#define QV_STORAGE_HISTORY_SUMS                                                                                      \
    "SELECT record_time, sum(protected_size), sum(stored_size),        sum(protected_size_avg), "                    \
    "sum(stored_size_avg),        sum(protected_size_max), sum(stored_size_max),        sum(zek_prot_size), "        \
    "sum(zek_qv_size),        sum(zek_prot_size_avg), sum(zek_qv_size_avg),        sum(zek_prot_size_max), "         \
    "sum(zek_qv_size_max),        sum(native_size), sum(native_max), sum(native_avg) FROM   storage_history "

// Sums over all clients of the customer's account. Only rows with exactly the same record_time are
// added together, because that is the grouping key.
const char* const kCustomerSQL =
    QV_STORAGE_HISTORY_SUMS "WHERE  box_id IN (        SELECT box_id         FROM   qvbox, customer         "
                            "WHERE  qvbox.account_num = customer.account_num         AND    customer.account_id = "
                            ":AccountID) AND    record_time >= :From AND record_time < :To GROUP  BY record_time "
                            "ORDER  BY record_time";
const char* const kServerSQL =
    QV_STORAGE_HISTORY_SUMS "WHERE  record_time >= :From AND record_time < :To GROUP  BY record_time ORDER  BY "
                            "record_time";
#undef QV_STORAGE_HISTORY_SUMS

const char* const kSettingsSQL = "SELECT cust_id, box_id, interval, keeplog FROM storage_his_settings";

// The sizes from column nFirst on, in the statements' order (protected
// before stored; native size, max, average).
void ReadSizes(ApiResultSet& rows, int nFirst, StorageHistoryList& item)
{
    // The offset lets one mapping serve both column layouts: at(12), the native size, is column 14
    // with nFirst 2 and column 13 with nFirst 1. Note that the native columns run size, max,
    // average, while the groups before them put the average ahead of the maximum.
    auto at = [&rows, nFirst](int n) { return sysdb::ColumnDouble(rows, nFirst + n); };
    item.m_dProtectedSize = at(0);
    item.m_dStoredSize = at(1);
    item.m_dProtectedAvg = at(2);
    item.m_dStoredAvg = at(3);
    item.m_dProtectedMax = at(4);
    item.m_dStoredMax = at(5);
    item.m_dArchivedProtSize = at(6);
    item.m_dArchivedStoredSize = at(7);
    item.m_dArchivedProtAvg = at(8);
    item.m_dArchivedStoredAvg = at(9);
    item.m_dArchivedProtMax = at(10);
    item.m_dArchivedStoredMax = at(11);
    item.m_dNativeSize = at(12);
    item.m_dNativeMax = at(13);
    item.m_dNativeAvg = at(14);
}

// Chooses the row layout and the time filter by operation. Rows dropped by a filter are skipped
// before their sizes are read, and a failed query leaves the list empty with its error set.
void History(const StorageHistoryReq& ask, int nOperation, ApiItems<StorageHistoryList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    BuildStorageHistoryQuery(ask, nOperation, query);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    // Made once, before the loop, because one object has to see the whole series of a request. It
    // is given the times in ascending order, which the statement's ORDER BY provides.
    storagehistory::CSampleThinning thinning(ask.m_nThinMinutes);
    while (rows->Next() == 0) {
        StorageHistoryList item;
        if (nOperation == kOpClient) {
            item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
            item.m_nRecordTime = sysdb::ColumnLong(*rows, 1);
            if (!thinning.Passes(item.m_nRecordTime))
                continue;
            ReadSizes(*rows, 2, item);
        } else {
            // Summed rows are not thinned by the request's minutes; they pass or fail on their own
            // time alone.
            item.m_nRecordTime = sysdb::ColumnLong(*rows, 0);
            if (!storagehistory::IsDayOrMonthPoint(item.m_nRecordTime))
                continue;
            ReadSizes(*rows, 1, item);
        }
        items.push_back(item);
    }
}

// Reads by position, so the columns of kSettingsSQL must keep their order. No match is no error:
// the list just stays empty.
void ListSettings(ApiPreparedStatement& query, ApiItems<StorageHistorySettingsList>& items, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        StorageHistorySettingsList& item = items.emplace_back();
        item.m_nCustId = sysdb::ColumnLong(*rows, 0);
        item.m_nBoxId = sysdb::ColumnLong(*rows, 1);
        item.m_nInterval = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nKeepLog = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
    }
}

// Items are written in request order up to the first failure; those written before it are not
// taken back here.
void WriteSettings(const std::string& sUser, int nOperation, const ApiItems<StorageHistorySettingsList>& items,
                   CApiError& error)
{
    for (const StorageHistorySettingsList& item : items) {
        ApiPreparedStatement values;
        values.SetLong(":AccountID", item.m_nCustId);
        values.SetLong(":BoxID", item.m_nBoxId);
        // An interval of 0 is stored as 1440, while 1 is kept as sent. The keep value follows the
        // same rule with 3.
        values.SetLong(":Interval", item.m_nInterval < 1 ? kDefaultInterval : item.m_nInterval);
        values.SetLong(":KeepLog", item.m_nKeepLog < 1 ? kDefaultKeepLog : item.m_nKeepLog);
        bool bWritten = false;
        if (nOperation == kOpAddSettings) {
            bWritten = g_sAuditManager.AuditedInsert(
                error, sUser, values, CAuditManager::kStorageHisSettings,
                {{"cust_id", ":AccountID"}, {"box_id", ":BoxID"}, {"interval", ":Interval"}, {"keeplog", ":KeepLog"}},
                {"cust_id", "box_id", "interval", "keeplog"});
        } else {
            // The client and customer pair only selects the row; the update changes just the
            // interval and the keep value. All four parameters are bound above because the insert
            // needs them as columns.
            values.m_sSQL = "cust_id = :AccountID AND box_id = :BoxID";
            bWritten = g_sAuditManager.AuditedUpdate(error, sUser, values, CAuditManager::kStorageHisSettings,
                                                     {{"interval", ":Interval"}, {"keeplog", ":KeepLog"}},
                                                     {"cust_id", "box_id", "interval", "keeplog"});
        }
        if (!bWritten)
            return;
    }
}

// Settles the operation code before History runs. BuildStorageHistoryQuery treats any code it does
// not recognise as the server's, so this check is what keeps an unknown one from being answered
// with server sums.
void HistoryBody(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = MessageHeader<StorageHistoryReq>(pRequest);
    auto* pItems = MessageItems<StorageHistoryList>(pResponse);
    if ((nOperation != kOpClient && nOperation != kOpCustomer && nOperation != kOpServer) || pAsk == nullptr ||
        pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    History(*pAsk, nOperation, *pItems, error);
}

void SettingsBody(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation == kOpAddSettings || nOperation == kOpChangeSettings) {
        // Adding and changing take their items from the request and answer nothing but the error,
        // so the response's list is not needed. A request without an item list writes nothing.
        const auto* pItems = MessageItems<StorageHistorySettingsList>(pRequest);
        if (pItems != nullptr)
            WriteSettings(operframe::OperatorUser(pDispatcher), nOperation, *pItems, error);
        return;
    }
    auto* pItems = MessageItems<StorageHistorySettingsList>(pResponse);
    const auto* pAsk = MessageHeader<StorageHistorySettingsReq>(pRequest);
    // Listing all settings works without a request header; asking for one setting needs it, since
    // the ids come from there. Any other code ends here too.
    if (pItems == nullptr || (nOperation != kOpListSettings && (nOperation != kOpOneSetting || pAsk == nullptr))) {
        operframe::SetInvalidOperation(error);
        return;
    }
    ApiPreparedStatement query;
    query.m_sSQL = kSettingsSQL;
    if (nOperation == kOpOneSetting) {
        query.m_sSQL += " WHERE cust_id = :AccountID AND box_id = :BoxID";
        // Negative ids are looked up as 0, for example -1 finds the row stored with cust_id 0.
        query.SetLong(":AccountID", pAsk->m_nCustId < 0 ? 0 : pAsk->m_nCustId);
        query.SetLong(":BoxID", pAsk->m_nBoxId < 0 ? 0 : pAsk->m_nBoxId);
    }
    ListSettings(query, *pItems, error);
}

} // namespace
} // namespace operstoragehistory

// Needs a code that the caller has already checked, because the last branch takes everything that
// is neither client nor customer. It sets text and parameters only; running the query is left to
// the caller.
void BuildStorageHistoryQuery(const StorageHistoryReq& ask, int nOperation, ApiPreparedStatement& query)
{
    namespace self = operstoragehistory;
    query.m_sSQL = nOperation == self::kOpClient     ? self::kClientSQL
                   : nOperation == self::kOpCustomer ? self::kCustomerSQL
                                                     : self::kServerSQL;
    // Each id is bound only for the statement that names it, whereas the two times occur in all
    // three.
    if (nOperation == self::kOpClient)
        query.SetLong(":BoxID", ask.m_nClientID);
    if (nOperation == self::kOpCustomer)
        query.SetLong(":AccountID", ask.m_nAccountID);
    query.SetLong(":From", ask.m_nFromTime);
    query.SetLong(":To", ask.m_nToTime);
}

// Always returns 0, so success or failure has to be read from the response's error.
int OperOnStorageHistory(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    operstoragehistory::HistoryBody(pRequest, pResponse, nOperation);
    return 0;
}

// The dispatcher is passed on because a change is audited under the operator's name; the history
// request has no use for it.
int OperOnStorageHistorySettings(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                                 Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    operstoragehistory::SettingsBody(pDispatcher, pRequest, pResponse, nOperation);
    return 0;
}
