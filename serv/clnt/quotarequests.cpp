/*
 * Answers four read-only requests of the logged-in client: its own quota, its customer's quota,
 * the sizes of its backup sets, and its charges with stored sizes. The client and account ids come
 * from the session, not from the message. The two quota handlers read their table through
 * ReadQuotaColumns and let CQuotaChecker measure the used size by each row's method. The two size
 * handlers share ReadSetSizes, which calls an installed source. The handlers return 0 throughout
 * and report refusals and failures in the answer's error.
 */
#include "serv/clnt/quotarequests.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/quotacheck.h"
#include "serv/clnt/accounthooks.h"
#include "serv/clnt/clientsession.h"

namespace accountquota {

constexpr int32_t kRefusalType = 0x301;
constexpr int kReadOperation = 1;
constexpr int64_t kStoredSizeFlagBit = 0x100000;

void Refuse(CApiError& error)
{
    SetKeyError(error, kRefusalType, "QVERR_INVALID_OPERATION");
}

// The quota columns shared by both tables, in the order the queries name
// them after the table's own key columns.
struct QuotaColumns {
    int64_t nFlag = 0;
    int64_t nQuota = 0;
    int32_t nUnit = 0;
    int64_t nMethod = 0;
    int32_t nWarning[3] = {};
    int32_t nStop = 0;
};
// The order is a contract with ReadQuotaColumns, which reads by position: when a name is inserted
// or moved here, the offsets there must follow.
constexpr const char* kQuotaColumnList =
    "flag, quota, quota_unit, method, warning_level1, warning_level2, warning_level3, stop_level";

// nFirst is the position of flag, after the key columns: 2 for qvbox_quota (box_id, account_id)
// and 1 for customer_quota (account_id). With 2, the warning levels are columns 6 to 8 and the
// stop level is column 9.
QuotaColumns ReadQuotaColumns(ApiResultSet& rows, int nFirst)
{
    QuotaColumns q;
    q.nFlag = sysdb::ColumnLong(rows, nFirst);
    // The quota is read as a double and its fraction cut off, so 10.75 becomes 10.
    double dQuota = 0;
    rows.getDouble(nFirst + 1, dQuota);
    q.nQuota = static_cast<int64_t>(dQuota);
    q.nUnit = static_cast<int32_t>(sysdb::ColumnLong(rows, nFirst + 2));
    q.nMethod = sysdb::ColumnLong(rows, nFirst + 3);
    for (int n = 0; n < 3; ++n)
        q.nWarning[n] = static_cast<int32_t>(sysdb::ColumnLong(rows, nFirst + 4 + n));
    q.nStop = static_cast<int32_t>(sysdb::ColumnLong(rows, nFirst + 7));
    return q;
}

// A method outside 0 to 2 (or beyond 32 bits) measures nothing.
int32_t SizeKind(int64_t nMethod)
{
    // The range is tested on the 64-bit value, before the cast: 4294967296 cast first would become
    // 0 and pass for a real method, while here it gives -1.
    return nMethod >= 0 && nMethod <= 2 ? static_cast<int32_t>(nMethod) : -1;
}

std::unique_ptr<ApiResultSet> RunQuery(ApiPreparedStatement& query, ApiDatabase& database, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// The client's backup sets through the installed source; false with the
// error (none appended) when it fails or there is none.
bool ReadSetSizes(int64_t nClientId, std::vector<DetailedSetSizeList>& sizes, CApiError& error)
{
    const ClientSetSizesFn pfnSizes = ClientSetSizesSource();
    if (pfnSizes == nullptr) {
        SetKeyError(error, kRefusalType, "QVERR_OPERATION_UNKNOWN");
        return false;
    }
    // Filled apart from the caller's vector, so a source that fails half-way leaves the caller
    // with no partial list.
    std::vector<DetailedSetSizeList> read;
    if (!pfnSizes(nClientId, read, error))
        return false;
    sizes = std::move(read);
    return true;
}

}  // namespace accountquota

double ChargedAmount(double dSum)
{
    // Cuts down to whole hundredths: 12.349 gives 1234.9, then 1234, so 12.34. The 1e-6 makes up
    // for binary fractions: 1.15 * 100.0 comes out just below 115 and would be cut to 1.14 without
    // it.
    return std::floor(dSum * 100.0 + 1e-6) / 100.0;
}

int SysOnClientQuota(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* /*pRequest*/,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    auto* pItems = MessageItems<ClientQuotaList>(pResponse);
    if (nOperation != accountquota::kReadOperation || pSession == nullptr || pItems == nullptr) {
        accountquota::Refuse(error);
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT box_id, account_id, ") + accountquota::kQuotaColumnList +
                   " FROM qvbox_quota WHERE box_id = :BoxID";
    query.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows = accountquota::RunQuery(query, *pDatabase, error);
    if (!rows)
        return 0;
    CQuotaChecker sizes(GetQvDirector());
    // A client without a quota row gets an empty list and no error.
    while (rows->Next() == 0) {
        const accountquota::QuotaColumns q = accountquota::ReadQuotaColumns(*rows, 2);
        ClientQuotaList& item = pItems->emplace_back();
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nAccountID = sysdb::ColumnLong(*rows, 1);
        item.m_nFlag = q.nFlag;
        item.m_nQuota = q.nQuota;
        item.m_nQuotaUnit = q.nUnit;
        item.m_nMethod = q.nMethod;
        item.m_nWarningLevel1 = q.nWarning[0];
        item.m_nWarningLevel2 = q.nWarning[1];
        item.m_nWarningLevel3 = q.nWarning[2];
        item.m_nStopLevel = q.nStop;
        // Measured for the session's client by this row's own method. A method outside the known
        // range is passed on as -1 and not refused, so its row still goes out with the quota.
        item.m_dUsedSize = static_cast<double>(sizes.GetClientSizeByType(ids.nClientId, accountquota::SizeKind(q.nMethod)));
    }
    return 0;
}

int SysOnCustomerQuota(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                       Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    auto* pItems = MessageItems<CustomerQuotaList>(pResponse);
    if (nOperation != accountquota::kReadOperation || pSession == nullptr || pItems == nullptr) {
        accountquota::Refuse(error);
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT account_id, ") + accountquota::kQuotaColumnList +
                   " FROM customer_quota WHERE account_id = :AccountID";
    query.SetLong(":AccountID", ids.nAccountId);
    std::unique_ptr<ApiResultSet> rows = accountquota::RunQuery(query, *pDatabase, error);
    if (!rows)
        return 0;
    struct Row {
        int64_t nAccountId;
        accountquota::QuotaColumns q;
    };
    // The rows are copied out so that the result can be released before the next query runs on the
    // same connection; measuring also has to wait until the client list is known.
    std::vector<Row> quotas;
    while (rows->Next() == 0)
        quotas.push_back({sysdb::ColumnLong(*rows, 0), accountquota::ReadQuotaColumns(*rows, 1)});
    rows.reset();

    // The customer's clients, as the customer's account number names them.
    ApiPreparedStatement clientsQuery;
    // qvbox rows are tied to a customer by account number, while the session holds the account id;
    // the join leads from one to the other.
    clientsQuery.m_sSQL = "SELECT q.box_id FROM qvbox q JOIN customer c ON q.account_num = c.account_num "
                          "WHERE c.account_id = :AccountID";
    clientsQuery.SetLong(":AccountID", ids.nAccountId);
    std::unique_ptr<ApiResultSet> clientRows = accountquota::RunQuery(clientsQuery, *pDatabase, error);
    if (!clientRows)
        return 0;
    std::vector<int64_t> clients;
    while (clientRows->Next() == 0)
        clients.push_back(sysdb::ColumnLong(*clientRows, 0));

    CQuotaChecker sizes(GetQvDirector());
    for (const Row& row : quotas) {
        CustomerQuotaList& item = pItems->emplace_back();
        item.m_nAccountID = row.nAccountId;
        item.m_nFlag = row.q.nFlag;
        item.m_nQuota = row.q.nQuota;
        item.m_nQuotaUnit = row.q.nUnit;
        item.m_nMethod = row.q.nMethod;
        item.m_nWarningLevel1 = row.q.nWarning[0];
        item.m_nWarningLevel2 = row.q.nWarning[1];
        item.m_nWarningLevel3 = row.q.nWarning[2];
        item.m_nStopLevel = row.q.nStop;
        item.m_dUsedSize = static_cast<double>(sizes.GetClientsSizeByType(clients, accountquota::SizeKind(row.q.nMethod)));
    }
    return 0;
}

int SysOnDetailedSetSize(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                         Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    auto* pItems = MessageItems<DetailedSetSizeList>(pResponse);
    if (nOperation != 0 || pSession == nullptr || pItems == nullptr) {
        accountquota::Refuse(error);
        return 0;
    }
    // The sizes come from the installed source, so no connection is opened here. Items are
    // appended only after it has succeeded; on failure the answer's list stays as it was.
    std::vector<DetailedSetSizeList> sizes;
    if (!accountquota::ReadSetSizes(pSession->SessionIds().nClientId, sizes, error))
        return 0;
    for (const DetailedSetSizeList& set : sizes) {
        DetailedSetSizeList& item = pItems->emplace_back();
        item.m_nSetId = set.m_nSetId;
        item.m_dStoredSize = set.m_dStoredSize;
        item.m_dLibSize = set.m_dLibSize;
    }
    return 0;
}

int SysOnStoredSize(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    const auto* pAsk = MessageHeader<StoredSizeReq>(pRequest);
    auto* pAnswer = MessageHeader<StoredSizeResp>(pResponse);
    auto* pItems = MessageItems<StoredSizeList>(pResponse);
    if (nOperation != 0 || pSession == nullptr || pAsk == nullptr || pAnswer == nullptr || pItems == nullptr) {
        accountquota::Refuse(error);
        return 0;
    }
    // The value picks the parts of the answer: 0 the charges, 1 the set sizes, 2 both. Any other
    // value is not refused and yields just the flag item and charges of -1. It is not used as a
    // client id here, whatever its name allows.
    const int32_t nKind = pAsk->m_nClientIdOrKind;
    const ClientSessionIds ids = pSession->SessionIds();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;

    ApiPreparedStatement flagsQuery;
    // The client's own number, not the login name: a service login is
    // recorded under its account number.
    flagsQuery.m_sSQL = "SELECT flags, qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    flagsQuery.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> flagRows = accountquota::RunQuery(flagsQuery, *pDatabase, error);
    if (!flagRows)
        return 0;
    int64_t nFlags = 0;
    std::string sClientNumber;
    if (flagRows->Next() == 0) {
        nFlags = sysdb::ColumnLong(*flagRows, 0);
        sClientNumber = sysdb::ColumnText(*flagRows, 1);
    }
    flagRows.reset();
    // This first item is the flag, not a set: m_nReqIdOrFlag holds 0 or 1 here but a set id in the
    // items that follow. A receiver has to tell them apart by position, so no set may be appended
    // before it.
    StoredSizeList& flagItem = pItems->emplace_back();
    flagItem.m_nReqIdOrFlag = (nFlags & accountquota::kStoredSizeFlagBit) != 0 ? 1 : 0;

    // Marks the charges as not worked out, which 0 could not do, since a client without matching
    // invoices has a sum of 0. It stays -1 for kind 1 and when the amount query fails.
    pAnswer->m_dCharges = -1.0;
    if (nKind == 0 || nKind == 2) {
        ApiPreparedStatement amountQuery;
        // SUM over no rows is NULL, which COALESCE turns into 0. The start is exclusive: an
        // invoice dated exactly m_nFromDate is not counted. A line of 2 at 3.50 adds 7.00.
        amountQuery.m_sSQL = "SELECT COALESCE(SUM(a.qty * a.price), 0) FROM addch_inv a "
                             "JOIN head_inv h ON a.invoice_num = h.invoice_num "
                             "WHERE h.from_date > :FromDate AND h.b_qvbox_snum = :ClientNumber "
                             "AND a.service_id IN (1, 2, 3)";
        amountQuery.SetLong(":FromDate", pAsk->m_nFromDate);
        amountQuery.SetString(":ClientNumber", sClientNumber);
        std::unique_ptr<ApiResultSet> sumRows = accountquota::RunQuery(amountQuery, *pDatabase, error);
        if (!sumRows)
            return 0;
        double dSum = 0;
        if (sumRows->Next() == 0)
            sumRows->getDouble(0, dSum);
        pAnswer->m_dCharges = ChargedAmount(dSum);
    }
    // Kind 2 runs both parts, so if the source fails here, the flag item and the charges are
    // already in the answer beside the error.
    if (nKind == 1 || nKind == 2) {
        std::vector<DetailedSetSizeList> sizes;
        if (!accountquota::ReadSetSizes(ids.nClientId, sizes, error))
            return 0;
        for (const DetailedSetSizeList& set : sizes) {
            StoredSizeList& item = pItems->emplace_back();
            item.m_nReqIdOrFlag = set.m_nSetId;
            // One figure for each set, where SysOnDetailedSetSize sends the two apart: 700 stored
            // and 300 library give 1000.
            item.m_dStoredSize = set.m_dStoredSize + set.m_dLibSize;
        }
    }
    return 0;
}
