// The sales relations and the commission rates (CustomerSalesGroup,
// GetSalesInfo, GroupCommission).
#include "qvsystem/operator/billing/opersales.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "platform/platform.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opersales {

// Answers three requests: the customers with their boxes and sales relations, the representative
// and group behind one customer, and the groups' commission rates. Each OperOn function checks the
// operation and the message, opens a database and leaves the work to a function of the namespace.
// Rate changes test the effective dates of all items first and then store or delete item by item
// through the audit manager, without a transaction around the whole request. The date rules read
// the time through Now(), whose clock can be replaced.
constexpr int kDeleteRates = 0;
constexpr int kSetRates = 1;
constexpr int kListRates = 2;
constexpr int kGroupCommissionTable = 16;

// Atomic because a request on one thread may read it while another thread sets it. Null means the
// system clock.
std::atomic<CommissionClock> g_pfnNow{nullptr};

int64_t Now()
{
    // Loaded once into a local: testing and calling the shared pointer separately could meet a
    // null set in between.
    const CommissionClock pfnNow = g_pfnNow.load();
    return pfnNow != nullptr ? pfnNow() : static_cast<int64_t>(std::time(nullptr));
}

// Year * 12 + month of the local time.
int64_t LocalMonth(int64_t t, int* pDay = nullptr)
{
    // Consecutive months differ by exactly 1, also across a year's end, so months compare as plain
    // numbers. tm_year counts from 1900 and tm_mon from 0: December 2024 gives 124 * 12 + 11 =
    // 1499, January 2025 gives 125 * 12 + 0 = 1500.
    struct tm parts {};
    PlatformLocalTime(static_cast<long>(t), &parts);
    if (pDay != nullptr)
        *pDay = parts.tm_mday;
    return static_cast<int64_t>(parts.tm_year) * 12 + parts.tm_mon;
}

// Takes ownership of the result set. Null means the query failed and error is already filled, so
// callers just return; a query that finds nothing still gives a result set.
std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Gives one item per box: a customer with three boxes appears three times, and one without a box
// once, with box id 0 and empty box texts. A customer whose representative or group has no row
// does not appear.
void ListCustomers(ApiDatabase& database, const CustomerSalesGroupReq& header,
                   ApiItems<CustomerSalesGroupList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // COALESCE turns the nulls the left join leaves for a customer without a box into 0 and empty
    // text. The loop below reads the columns by position, so their order must stay as it is.
    query.m_sSQL = "SELECT c.account_id, c.account_num, c.company_name, COALESCE(b.box_id, 0), "
                   "COALESCE(b.qvbox_snum, ''), COALESCE(b.description, ''), COALESCE(b.status, 0), g.group_id, "
                   "g.company_name, r.rep_id, r.name FROM customer c LEFT JOIN qvbox b ON b.account_num = "
                   "c.account_num, sale_reps r, sale_groups g WHERE c.rep_id = r.rep_id AND r.group_id = g.group_id";
    const std::string sAccount = RecordFieldText(header.m_szAccountNum);
    const std::string sSerial = RecordFieldText(header.m_szBoxSnum);
    // The filters given are combined, each narrowing the list further. This one and the serial
    // number's test columns of qvbox, which are null for a customer without a box, so using either
    // leaves only customers that have one.
    if (!sAccount.empty()) {
        query.m_sSQL += " AND b.account_num = :AccountNum";
        query.SetString(":AccountNum", sAccount);
    }
    if (!sSerial.empty()) {
        query.m_sSQL += " AND b.qvbox_snum = :QVBoxNumber";
        query.SetString(":QVBoxNumber", sSerial);
    }
    // 0 or a negative id means no restriction to a group.
    if (header.m_nGroupId > 0) {
        query.m_sSQL += " AND g.group_id = :GroupID";
        query.SetLong(":GroupID", header.m_nGroupId);
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        CustomerSalesGroupList item;
        item.m_nAccountId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 1));
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 2));
        item.m_nBoxId = sysdb::ColumnLong(*rows, 3);
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 4));
        item.m_sDescription = sysdb::ColumnText(*rows, 5);
        item.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
        item.m_nGroupId = sysdb::ColumnLong(*rows, 7);
        CopyRecordText(item.m_szGroupCompanyName, sysdb::ColumnText(*rows, 8));
        item.m_nRepId = sysdb::ColumnLong(*rows, 9);
        CopyRecordText(item.m_szRepName, sysdb::ColumnText(*rows, 10));
        items.push_back(std::move(item));
    }
}

// Uses one criterion only, the first one given in the order account number, account id, box id,
// serial number. With an account number and box id 7 in the request, the box id is not looked at.
void ReadSalesInfo(ApiDatabase& database, const GetSalesInfoReq& header, GetSalesInfoResp& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.rep_id, g.group_id, s.name, g.company_name FROM customer c, sale_reps s, sale_groups g "
                   "WHERE c.rep_id = s.rep_id AND s.group_id = g.group_id ";
    const std::string sAccount = RecordFieldText(header.m_szAccountNum);
    const std::string sSerial = RecordFieldText(header.m_szBoxSnum);
    if (!sAccount.empty()) {
        query.m_sSQL += "AND c.account_num = :AccountNum ";
        query.SetString(":AccountNum", sAccount);
    } else if (header.m_nAccountID != 0) {
        query.m_sSQL += "AND c.account_id = :AccountID ";
        query.SetLong(":AccountID", header.m_nAccountID);
    } else if (header.m_nClientID != 0) {
        // The box leads to its account and the account to the customer. For an unknown box the
        // inner query yields null, which equals nothing, so no row is found.
        query.m_sSQL += "AND c.account_num = (SELECT account_num FROM qvbox WHERE box_id = :BoxID) ";
        query.SetLong(":BoxID", header.m_nClientID);
    } else if (!sSerial.empty()) {
        query.m_sSQL += "AND c.account_num = (SELECT account_num FROM qvbox WHERE qvbox_snum = :BoxSnum) ";
        query.SetString(":BoxSnum", sSerial);
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    // Both cases leave the answer's fields as they were, but only a failed query fills error; a
    // customer that is not found is no error here.
    if (!rows || rows->Next() != 0)
        return;
    answer.m_nRepId = sysdb::ColumnLong(*rows, 0);
    answer.m_nGroupId = sysdb::ColumnLong(*rows, 1);
    CopyRecordText(answer.m_szRepName, sysdb::ColumnText(*rows, 2));
    CopyRecordText(answer.m_szGroupCompany, sysdb::ColumnText(*rows, 3));
}

// The columns recorded in the audit for each change of a rate, shared by insert, update and
// delete.
const std::vector<std::string> kRateEntries = {"group_id", "effective_date", "commission", "stype"};

// Each item is a delete of its own: when one is refused or fails, the ones before it stay deleted
// and the ones after it are not tried.
void DeleteRates(const std::string& sUser, const ApiItems<GroupCommissionList>& items, CApiError& error)
{
    // A separate pass over all dates, so that one wrong date refuses the request before anything
    // is deleted. Mode 2 only selects the error key for an existing rate.
    for (const GroupCommissionList& item : items)
        if (!CheckCommissionEffectiveDate(item.m_nEffectiveDate, 2, error))
            return;
    for (const GroupCommissionList& item : items) {
        // Asked right before each delete and not in the first pass, because each delete can lower
        // the count that the next check of the same group relies on.
        if (!CheckCommissionDeletable(item.m_nEffectiveDate, item.m_nGroupId, error))
            return;
        ApiPreparedStatement condition;
        condition.m_sSQL = "group_id = :GroupID AND effective_date = :Date";
        condition.SetLong(":GroupID", item.m_nGroupId);
        condition.SetTime(":Date", static_cast<long>(item.m_nEffectiveDate));
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kGroupCommissionTable, kRateEntries))
            return;
    }
}

// The group's stype; false with the error when the group has no row.
bool GroupType(ApiDatabase& database, int64_t nGroupId, int64_t& nType, CApiError& error)
{
    // Supplies the type for a new rate, so that it follows the group's own row and not what the
    // client sent. The error for a missing group carries its id.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT stype FROM sale_groups WHERE group_id = :GroupID";
    query.SetLong(":GroupID", nGroupId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAIL_GET_SALESREP_INFO", nGroupId);
        return false;
    }
    nType = sysdb::ColumnLong(*rows, 0);
    return true;
}

// A zero nModify adds the rates, any other value changes existing ones. An empty list does nothing
// and is no error.
void SetRates(ApiDatabase& database, const std::string& sUser, int32_t nModify,
              const ApiItems<GroupCommissionList>& items, CApiError& error)
{
    // Like the delete, tests every date before the first write. nModify goes along as the mode, so
    // the error key fits an add or a change.
    for (const GroupCommissionList& item : items)
        if (!CheckCommissionEffectiveDate(item.m_nEffectiveDate, nModify, error))
            return;
    for (const GroupCommissionList& item : items) {
        ApiPreparedStatement statement;
        statement.SetString(":CurUser", sUser);
        statement.SetDouble(":GroupCommission", item.m_dCommission);
        statement.SetLong(":GroupID", item.m_nGroupId);
        statement.SetTime(":Date", static_cast<long>(item.m_nEffectiveDate));
        bool bDone = false;
        if (nModify != 0) {
            // The date picks the row and is then set to the same value, so a change cannot move a
            // rate to another month; that takes a delete and an add. The type comes from the item
            // here, unlike for an add.
            statement.m_sSQL = "group_id = :GroupID AND effective_date = :Date";
            statement.SetLong(":Type", item.m_nType);
            bDone = g_sAuditManager.AuditedUpdate(
                error, sUser, statement, kGroupCommissionTable,
                {{"commission", ":GroupCommission"}, {"stype", ":Type"}, {"effective_date", ":Date"}}, kRateEntries);
        } else {
            int64_t nType = 0;
            if (!GroupType(database, item.m_nGroupId, nType, error))
                return;
            statement.SetLong(":stype", nType);
            bDone = g_sAuditManager.AuditedInsert(error, sUser, statement, kGroupCommissionTable,
                                                  {{"group_id", ":GroupID"},
                                                   {"effective_date", ":Date"},
                                                   {"commission", ":GroupCommission"},
                                                   {"stype", ":stype"},
                                                   {"last_user", ":CurUser"}},
                                                  kRateEntries);
        }
        // Stops at the first failure. Items already stored remain, as each was an audited change
        // of its own.
        if (!bDone)
            return;
    }
}

// With tAt 0 lists every rate, otherwise for each group the one in force at tAt. The join with
// sale_groups leaves out the rates of a deleted group, whose rows remain in group_commission.
void ListRates(ApiDatabase& database, int64_t tAt, ApiItems<GroupCommissionList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT company_name, effective_date, commission, g.group_id, g.stype FROM group_commission g, "
                   "sale_groups s WHERE s.group_id = g.group_id ";
    if (tAt != 0) {
        // The inner query runs per group. With rates from 1 March and 1 June, a time in April
        // gives the March rate; a group whose first rate starts after tAt is not listed.
        query.m_sSQL += "AND effective_date = (SELECT MAX(effective_date) FROM group_commission i WHERE i.group_id = "
                        "g.group_id AND effective_date <= :DateReq) ";
        query.SetLong(":DateReq", tAt);
    }
    query.m_sSQL += "ORDER BY company_name, effective_date";
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        GroupCommissionList item;
        CopyRecordText(item.m_szCompany, sysdb::ColumnText(*rows, 0));
        item.m_nEffectiveDate = sysdb::ColumnLong(*rows, 1);
        item.m_dCommission = sysdb::ColumnDouble(*rows, 2);
        item.m_nGroupId = sysdb::ColumnLong(*rows, 3);
        item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 4));
        items.push_back(std::move(item));
    }
}

} // namespace opersales

// Affects the date rules from their next reading of the time; a call that has already loaded the
// old pointer still uses it.
void SetCommissionClock(CommissionClock pfnNow)
{
    opersales::g_pfnNow.store(pfnNow);
}

// Accepts the first day of the current or a later month. On 15 June, 1 June and 1 July pass, 1 May
// fails as past and 10 July fails for its day. The month is tested first, so 10 May reports the
// past month and not the day.
bool CheckCommissionEffectiveDate(int64_t tDate, int nMode, CApiError& error)
{
    int nDay = 0;
    const int64_t nMonth = opersales::LocalMonth(tDate, &nDay);
    // Compares months and not times: on 15 June the rate of 1 June already lies in the past but
    // may still be set or deleted. The mode changes only the error key, not the rule.
    if (nMonth < opersales::LocalMonth(opersales::Now())) {
        operframe::SetKeyFailure(error, nMode != 0 ? "RODOZIRIZ_USED_SETTINGS_ERR" : "RODOZIRIZ_EFFECTIVE_DATE_ERR");
        return false;
    }
    if (nDay == 1)
        return true;
    operframe::SetKeyFailure(error, "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR");
    return false;
}

// Makes sure that a group keeps a rate already in force after the delete. It only counts and
// deletes nothing, so the answer is good just for the delete that follows at once.
bool CheckCommissionDeletable(int64_t tDate, int64_t nGroupId, CApiError& error)
{
    const int64_t tNow = opersales::Now();
    // The count below covers rates that began before now. A rate of a later month is not among
    // them, so 1 is enough; one of the current month is counted itself, so 2 are needed. On 15
    // June, with rates from 1 May and 1 June, the June rate may go; with the June rate alone the
    // count is 1 and it must stay.
    const int64_t nNeeded = opersales::LocalMonth(tDate) > opersales::LocalMonth(tNow) ? 1 : 2;
    // Opens its own database access, since DeleteRates has none to pass on.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT count(*) FROM group_commission WHERE group_id = :id AND effective_date < :now";
    query.SetLong(":id", nGroupId);
    query.SetTime(":now", static_cast<long>(tNow));
    std::unique_ptr<ApiResultSet> rows = opersales::RunQuery(*pDatabase, query, error);
    if (!rows)
        return false;
    // A count gives a row even when nothing matches, so a missing row means the count could not be
    // read and must not be taken for 0.
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_GET_COMMISION_COUNT");
        return false;
    }
    if (sysdb::ColumnLong(*rows, 0) < nNeeded) {
        operframe::SetKeyFailure(error, "RODOZIRIZ_DELETE_COMMISION_ERR");
        return false;
    }
    return true;
}

// Only reads, so the dispatcher, which supplies the user name for audited changes, is not used.
int OperOnCustomerSalesGroup(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const CustomerSalesGroupReq* pHeader = MessageHeader<CustomerSalesGroupReq>(pRequest);
    ApiItems<CustomerSalesGroupList>* pAnswer = MessageItems<CustomerSalesGroupList>(pResponse);
    // Comes before the test for missing parts, so an unknown operation is reported as such even
    // when the message is incomplete too.
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (pHeader == nullptr || pAnswer == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    if (ApiDatabase* pDatabase = body.Get(error))
        opersales::ListCustomers(*pDatabase, *pHeader, *pAnswer, error);
    return 0;
}

// Answers in the response's header instead of a list, as at most one customer's relation is
// returned.
int OperOnGetSalesInfo(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const GetSalesInfoReq* pHeader = MessageHeader<GetSalesInfoReq>(pRequest);
    GetSalesInfoResp* pAnswer = MessageHeader<GetSalesInfoResp>(pResponse);
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (pHeader == nullptr || pAnswer == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    if (ApiDatabase* pDatabase = body.Get(error))
        opersales::ReadSalesInfo(*pDatabase, *pHeader, *pAnswer, error);
    return 0;
}

int OperOnGroupCommission(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opersales;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kDeleteRates && nOperation != kSetRates && nOperation != kListRates) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const GroupCommissionReq* pHeader = MessageHeader<GroupCommissionReq>(pRequest);
    const ApiItems<GroupCommissionList>* pWanted = MessageItems<GroupCommissionList>(pRequest);
    ApiItems<GroupCommissionList>* pAnswer = MessageItems<GroupCommissionList>(pResponse);
    const bool bNeedsItems = nOperation != kListRates;
    // Set needs the header for m_nModify and list for m_nDate; delete reads only the items and
    // does without. The items must be present for both changes, but may be empty.
    if (pAnswer == nullptr || (bNeedsItems && pWanted == nullptr) ||
        (nOperation != kDeleteRates && pHeader == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    // Taken from the dispatcher before the branches, because both the delete and the set pass it
    // to the audit manager; the list has no use for it.
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    // Leaves before a database is opened here, because the delete's check opens one for itself.
    if (nOperation == kDeleteRates) {
        DeleteRates(sUser, *pWanted, error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    // Only set and list are left at this point, so the else branch is the list.
    if (nOperation == kSetRates)
        SetRates(*pDatabase, sUser, pHeader->m_nModify, *pWanted, error);
    else
        ListRates(*pDatabase, pHeader->m_nDate, *pAnswer, error);
    return 0;
}
