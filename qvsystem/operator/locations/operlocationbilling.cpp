// The operators' billing details of locations (LocationBilling).
#include "qvsystem/operator/locations/operlocationbilling.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/billingplanmessages.h"
#include "ombrixapi/records/locationrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/globallocks.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operlocationbilling {
namespace {

// The director's sequence of billing-detail ids.
constexpr int32_t kBillingIds = 5;
// Asks an add to store placeholders.
constexpr int32_t kFillPlaceholders = 2;

// Column and parameter pairs shared by AddRecord and ModifyRecord. Each parameter named here needs
// its value from BindData, so a new data column goes into both. The id is left out on purpose: an
// add puts it in front, and a modify uses it in its condition, so an update cannot change it.
const std::vector<std::pair<std::string, std::string>> kDataPairs = {
    {"po_num", ":Po"},     {"billing_plan", ":Plan"}, {"bank_name", ":Bank"}, {"bank_account", ":Acc"},
    {"exp_date", ":Exp"},  {"bank_addr", ":Addr"},    {"tax1", ":Tax1"},      {"tax2", ":Tax2"},
    {"tax1_exemp", ":Exe1"}, {"tax2_exemp", ":Exe2"}, {"contact", ":Contact"}, {"bill_on", ":Bill"}};

// Binds the data parameters shared by add and modify.
void BindData(ApiPreparedStatement& statement, const LocationBillingList& item)
{
    // Values are bound by parameter name, so the order of these calls does not matter; the names
    // must match those in kDataPairs.
    statement.SetString(":Po", RecordFieldText(item.m_szPoNum));
    statement.SetLong(":Plan", item.m_nBillingPlan);
    statement.SetLong(":Bill", item.m_nBillOn);
    statement.SetString(":Bank", RecordFieldText(item.m_szBankName));
    statement.SetString(":Acc", RecordFieldText(item.m_szBankAccount));
    statement.SetString(":Contact", RecordFieldText(item.m_szContact));
    statement.SetString(":Exe2", RecordFieldText(item.m_szTax2Exemp));
    statement.SetString(":Exe1", RecordFieldText(item.m_szTax1Exemp));
    statement.SetLong(":Tax2", item.m_nTax2);
    statement.SetLong(":Tax1", item.m_nTax1);
    statement.SetString(":Addr", RecordFieldText(item.m_szBankAddr));
    // The record carries the expiry date as a number while the table holds a time; ListRecords
    // converts it back through Time2Long.
    statement.SetTime(":Exp", static_cast<long>(item.m_nExpDate));
}

// Works without a connection of its own: the audit manager runs the insert, which is why the
// operation calls this before it asks for a database.
void AddRecord(const std::string& sUser, const ApiItems<LocationBillingList>& wanted, LocationBillingResp* pAnswer,
               CApiError& error)
{
    if (wanted.size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    // Taken before the lock. An id of 0 or below means that none could be had, and nothing is
    // written; an id whose insert fails afterwards is not handed back here.
    const int32_t nId = GetQvDirector().getNextSysID(kBillingIds);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_LOCATION_BILLING_ID_UNAVAILABLE");
        return;
    }
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_LocationLock);
    // A copy, because the request's items are const and the placeholders below must not change
    // them.
    LocationBillingList item = wanted[0];
    // Bank account, contact, expiry date and the tax fields keep what the item held; just the five
    // fields below are replaced.
    if (item.m_nCreationMode == kFillPlaceholders) {
        const std::string sUnknown = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
        item.m_nBillingPlan = 0;
        item.m_nBillOn = 0;
        CopyRecordText(item.m_szBankName, sUnknown);
        CopyRecordText(item.m_szBankAddr, sUnknown);
        CopyRecordText(item.m_szPoNum, sUnknown);
    }
    // Carries parameters but no SQL text: the table and the columns go to the audit manager as
    // separate arguments.
    ApiPreparedStatement values;
    values.SetLong(":BLocID", nId);
    BindData(values, item);
    std::vector<std::pair<std::string, std::string>> pairs = {{"id", ":BLocID"}};
    pairs.insert(pairs.end(), kDataPairs.begin(), kDataPairs.end());
    // The second list names the columns for the audit row; bank name, account, address and bill_on
    // are not among them. The insert must stay left of the null check: with the two swapped, a
    // response without a header would skip the insert instead of just not reporting the id.
    if (g_sAuditManager.AuditedInsert(error, sUser, values, CAuditManager::kLocationBilling, pairs,
                                      {"id", "exp_date", "po_num", "billing_plan", "tax1", "tax1_exemp", "tax2",
                                       "tax2_exemp", "contact"}) &&
        pAnswer != nullptr)
        pAnswer->m_nId = nId;
}

// One record of a delete and the locations that name it, in one
// transaction; false with the error.  The record goes first, the
// locations' rows are locked last, so that the transaction waits for no
// other audited change while it holds them.
bool DeleteRecord(ApiDatabase& database, const std::string& sUser, int64_t nId, CApiError& error)
{
    // The caller must already hold m_LocationLock, as this function does not take it. Each early
    // return below leaves without Commit, so the record and the links to it change together or not
    // at all.
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement condition;
    condition.m_sSQL = "id=:ID";
    condition.SetLong(":ID", nId);
    // The connection is passed along so that the delete belongs to the transaction opened on it;
    // the update below needs it for the same reason.
    if (!g_sAuditManager.AuditedDelete(error, sUser, condition, CAuditManager::kLocationBilling, {"id"}, &database))
        return false;
    ApiPreparedStatement locations;
    locations.m_sSQL = "location_billing_id = :ID";
    locations.SetLong(":ID", nId);
    // One statement holds both the old value for the condition and the new one for the column.
    // Deleting record 7 turns each location_billing_id of 7 into 0, and no location goes on naming
    // a deleted record.
    locations.SetLong(":None", 0);
    if (!g_sAuditManager.AuditedUpdate(error, sUser, locations, CAuditManager::kLocation,
                                       {{"location_billing_id", ":None"}}, {"id", "location_billing_id"}, &database))
        return false;
    return transaction.Commit(error);
}

// Takes m_LocationLock itself, unlike DeleteRecord. A std::mutex cannot be locked twice by one
// thread, so the caller must not hold it.
void ModifyRecord(ApiDatabase& database, const std::string& sUser, const ApiItems<LocationBillingList>& wanted,
                  CApiError& error)
{
    if (wanted.size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    const LocationBillingList& item = wanted[0];
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_LocationLock);
    ApiPreparedStatement query;
    // Finds a location that names the record, for the audit row. There is no ORDER BY: when
    // several locations share the record, the one used is whichever the database returns first.
    query.m_sSQL = "select id, name   from location l  where l.location_billing_id = :ID ";
    query.SetLong(":ID", item.m_nId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    // Next answers 0 when it has a row, so any other value means that no location was found and
    // the update is refused.
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_GET_LOCATION_INFO", item.m_nId);
        return;
    }
    // The single quotes make this an SQL text literal, such as 'location=12', that can stand among
    // the audit columns below. The longest 64-bit number takes 20 characters, which with the
    // prefix, the closing quote and the terminator makes 32 of the 64 bytes.
    char szLocation[64] = {};
    std::snprintf(szLocation, sizeof(szLocation), "'location=%ld'", static_cast<long>(sysdb::ColumnLong(*rows, 0)));
    // The one value needed is already in szLocation, so the result set is released before the
    // update starts.
    rows.reset();
    ApiPreparedStatement condition;
    condition.m_sSQL = "id = :ID";
    condition.SetLong(":ID", item.m_nId);
    // The same statement carries the condition's :ID and the new values; kDataPairs below links
    // the latter to their columns.
    BindData(condition, item);
    g_sAuditManager.AuditedUpdate(error, sUser, condition, CAuditManager::kLocationBilling, kDataPairs,
                                  {"id", szLocation, "exp_date", "po_num", "billing_plan", "tax1", "tax1_exemp",
                                   "tax2", "tax2_exemp", "contact"});
}

// Appends to items without emptying them first. A missing header counts as a request for all
// records.
void ListRecords(ApiDatabase& database, const LocationBillingReq* pHeader, ApiItems<LocationBillingList>& items,
                 CApiError& error)
{
    // Receives the select expression that yields exp_date as a number; it becomes column 5 of the
    // query.
    char szExp[256] = {};
    database.Time2Long(szExp, "exp_date");
    ApiPreparedStatement query;
    // The reads below go by position, 0 to 12, so the column order here is binding. Note that tax2
    // comes before tax1 (7 and 8), and likewise their exemptions (9 and 10).
    query.m_sSQL = std::string("SELECT id, po_num, billing_plan, bank_name, bank_account,") + szExp +
                   ",bank_addr, tax2, tax1, tax2_exemp, tax1_exemp, contact, bill_on FROM location_billing";
    if (pHeader != nullptr && pHeader->m_nId > 0) {
        query.m_sSQL += " WHERE id=:ID";
        query.SetLong(":ID", pHeader->m_nId);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        LocationBillingList& item = items.emplace_back();
        item.m_nId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szPoNum, sysdb::ColumnText(*rows, 1));
        item.m_nBillingPlan = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        CopyRecordText(item.m_szBankName, sysdb::ColumnText(*rows, 3));
        CopyRecordText(item.m_szBankAccount, sysdb::ColumnText(*rows, 4));
        item.m_nExpDate = sysdb::ColumnLong(*rows, 5);
        CopyRecordText(item.m_szBankAddr, sysdb::ColumnText(*rows, 6));
        item.m_nTax2 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        item.m_nTax1 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 8));
        CopyRecordText(item.m_szTax2Exemp, sysdb::ColumnText(*rows, 9));
        CopyRecordText(item.m_szTax1Exemp, sysdb::ColumnText(*rows, 10));
        CopyRecordText(item.m_szContact, sysdb::ColumnText(*rows, 11));
        item.m_nBillOn = static_cast<int32_t>(sysdb::ColumnLong(*rows, 12));
    }
}

}  // namespace
}  // namespace operlocationbilling

// The response must not be null, since its error is used at once. The checks run from cheap to
// costly: operation code, request items, then the database.
int OperOnLocationBilling(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                          Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operlocationbilling;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ApiItems<LocationBillingList>* pWanted = MessageItems<LocationBillingList>(pRequest);
    // A list needs no request items. An item list that is present but empty passes here: a delete
    // then does nothing, while add and modify refuse it by their own count.
    if (nOperation != kList && pWanted == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (nOperation == kAdd) {
        AddRecord(sUser, *pWanted, MessageHeader<LocationBillingResp>(pResponse), error);
        return 0;
    }
    operframe::CBodyDatabase body;
    // A null database comes with the error already filled in.
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kDelete) {
        // One lock covers the whole loop. With items 4, 5 and 6 and a failure at 5, record 4 is
        // gone and 5 and 6 remain.
        std::lock_guard<std::mutex> lock(g_SystemLocks.m_LocationLock);
        for (const LocationBillingList& item : *pWanted)
            if (!DeleteRecord(*pDatabase, sUser, item.m_nId, error))
                break;
    } else if (nOperation == kModify) {
        // No lock is taken here because ModifyRecord takes the same one.
        ModifyRecord(*pDatabase, sUser, *pWanted, error);
    } else {
        ApiItems<LocationBillingList>* pItems = MessageItems<LocationBillingList>(pResponse);
        if (pItems == nullptr)
            operframe::SetMissingParameter(error);
        else
            ListRecords(*pDatabase, MessageHeader<LocationBillingReq>(pRequest), *pItems, error);
    }
    return 0;
}
