// The billing service's client list in both forms (TovQvBox, TovQvBox_v2).
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovsyncrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/billing/billingsync.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/toolsword.h"

namespace billingclientlist {
namespace {

constexpr int kList = 0;

// FillClient reads these columns by position, 0 for account_id to 14 for flags. Inserting or
// reordering one shifts the numbers there and in FillQuotas.
constexpr const char* kClientColumns =
    "SELECT c.account_id, b.box_id, b.qvbox_snum, b.service_start_date, b.service_end_date, b.status, "
    "b.status_date, b.contact, t.tools, t.local_capacity, b.activation_date, b.creation_date, b.description, "
    "b.type, b.flags ";
// Appended after the fifteen common columns, so these two are positions 15 and 16.
constexpr const char* kQuotaColumns = ", t.vm_rep_count_quota, t.vm_rep_native_quota ";
// The inner join drops a client whose customer row is missing; the left join keeps one without a
// clients_tools row, whose tools, capacity and quotas are then NULL.
constexpr const char* kClientJoin =
    " FROM qvbox b INNER JOIN customer c ON c.account_num = b.account_num "
    "LEFT JOIN clients_tools t ON t.box_id = b.box_id ";
// The clients to leave out, one bigint[] parameter.
constexpr const char* kExclusion = " WHERE NOT (b.box_id = ANY (CAST(:Excluded AS bigint[])))";
// Covers every qvbox row with a zero start, including clients the request excluded.
constexpr const char* kStartDateRepairSQL =
    "UPDATE qvbox SET service_start_date = creation_date WHERE service_start_date = 0 ";

// "{5,9}": the first fields of the request's items as an array literal.
template <typename Item>
std::string ExcludedBoxes(const ApiItems<Item>& sent)
{
    std::string sOut = "{";
    for (const Item& item : sent) {
        // A size above 1 means an id already follows the brace, so the comma goes only between
        // ids: "{", "{5", "{5,9", "{5,9}".
        if (sOut.size() > 1)
            sOut += ",";
        // In a request this field carries the box id to leave out, since the exclusion compares it
        // with b.box_id; in the answer the same field holds the account id.
        sOut += std::to_string(item.m_nAccountId);
    }
    return sOut + "}";
}

// The stored tool bits (bytes 0 to 3 of the unscrambled column; a NULL,
// short or missing value reads as zeros) in a block stamped with tNow.
void StampTools(ApiResultSet& rows, int nColumn, time_t tNow, char (&tools)[TovQvBoxList::kToolsBytes])
{
    unsigned char stored[TovQvBoxList::kToolsBytes] = {};
    rows.getBinary(nColumn, reinterpret_cast<char*>(stored), sizeof stored);
    unsigned char block[TovQvBoxList::kToolsBytes] = {};
    MakeToolsBlock(StoredToolsWord(stored), ToolsStamp(tNow), block);
    std::memcpy(tools, block, sizeof block);
}

// Fields 1 to 18 of the row; true when its start date was 0.
template <typename Item>
bool FillClient(ApiResultSet& rows, Item& item)
{
    item.m_nAccountId = sysdb::ColumnLong(rows, 0);
    item.m_nBoxId = sysdb::ColumnLong(rows, 1);
    item.m_sBoxNum = sysdb::ColumnText(rows, 2);
    item.m_nServiceStart = sysdb::ColumnLong(rows, 3);
    const bool bZeroStart = item.m_nServiceStart == 0;
    // The answer shows the creation date at once, the same value the repair writes afterwards, so
    // the rows need no second read.
    if (bZeroStart)
        item.m_nServiceStart = sysdb::ColumnLong(rows, 11);
    item.m_nServiceEnd = sysdb::ColumnLong(rows, 4);
    item.m_nStatus = sysdb::ColumnLong(rows, 5);
    item.m_nStatusDate = sysdb::ColumnLong(rows, 6);
    item.m_sContact = sysdb::ColumnText(rows, 7);
    // Taken once per row, so the stamp inside the tools block and m_nToolsStamp come from the same
    // second.
    const time_t tNow = time(nullptr);
    StampTools(rows, 8, tNow, item.m_Tools);
    // Keeps the low 32 bits of the time; 2147483648 would be sent as -2147483648.
    item.m_nToolsStamp = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(tNow)));
    item.m_dLocalCapacity = sysdb::ColumnDouble(rows, 9);
    item.m_nActivationDate = sysdb::ColumnLong(rows, 10);
    item.m_sDescription = sysdb::ColumnText(rows, 12);
    item.m_nType = sysdb::ColumnLong(rows, 13);
    item.m_nFlags = sysdb::ColumnLong(rows, 14);
    return bZeroStart;
}

// The overload is picked by the item type, while the columns are selected by bQuotas. The two must
// agree: a TovQvBox_v2List listed with bQuotas false would read columns 15 and 16 that the query
// does not have.
void FillQuotas(ApiResultSet&, TovQvBoxList&) {}
void FillQuotas(ApiResultSet& rows, TovQvBox_v2List& item)
{
    item.m_nVmRepCountQuota = sysdb::ColumnLong(rows, 15);
    item.m_dVmRepNativeQuota = sysdb::ColumnDouble(rows, 16);
}

// Zero start dates become the creation dates.  A failure is the
// response's database error (so the list does not travel).
void RepairStartDates(ApiDatabase& database, CApiError& error)
{
    ApiPreparedStatement repair;
    repair.m_sSQL = kStartDateRepairSQL;
    sysdb::Execute(database, repair, error);
}

// Shared by both message forms, which differ in the item type and the two quota columns. Clients
// are written straight into the response, and the start date repair runs only after the last row
// has been read.
template <typename Item>
int ListClients(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation,
                bool bQuotas)
{
    CApiError& error = pResponse->m_Error;
    auto* pSent = MessageItems<Item>(pRequest);
    auto* pAnswer = MessageItems<Item>(pResponse);
    if (nOperation != kList || pSent == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = std::string(kClientColumns) + (bQuotas ? kQuotaColumns : "") + kClientJoin;
    // With nothing to exclude, the WHERE clause and its parameter are both left out and every
    // joined client is listed.
    if (!pSent->empty()) {
        query.m_sSQL += kExclusion;
        query.SetString(":Excluded", ExcludedBoxes(*pSent));
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    bool bZeroStart = false;
    while (rows->Next() == 0) {
        Item& item = pAnswer->emplace_back();
        // FillClient must stand on the left of ||. The other way round, short-circuiting would
        // skip it after the first zero start date, and the remaining items would stay unfilled.
        bZeroStart = FillClient(*rows, item) || bZeroStart;
        FillQuotas(*rows, item);
    }
    // Releases the result before the same connection is used for the UPDATE.
    rows.reset();
    if (bZeroStart)
        RepairStartDates(*pDatabase, error);
    return 0;
}

}  // namespace
}  // namespace billingclientlist

int BillingOnTovQvBox(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    return billingclientlist::ListClients<TovQvBoxList>(pRequest, pResponse, nOperation, false);
}

int BillingOnTovQvBox_v2(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    return billingclientlist::ListClients<TovQvBox_v2List>(pRequest, pResponse, nOperation, true);
}
