// The sales groups (SaleGroup).
#include "qvsystem/operator/billing/opersalegroup.h"

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/salesrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/branding/brandingdescriptionlist.h"
#include "qvsystem/operator/customers/salegroupwebid.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opersalegroup {

// Serves the sales group request. OperOnSaleGroup checks the operation and the message parts,
// opens the body's database and hands over to one function per operation, with failures collected
// in the response's error. Add and delete do their work in an inner function that runs inside a
// held audit transaction, so a failure part way leaves nothing stored. A change is one audited
// update without such a transaction; all three hold SaleChangesMutex() from before their first
// query. The name check and the first rate stand outside the namespace because the header exports
// them.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kModifyContact = 3;
constexpr int kList = 4;
constexpr int kNewWebId = 5;

// Table numbers as the audit manager's calls take them. The value 16 is defined again in
// opersales.cpp, so a change of it must be made in both places.
constexpr int kSaleGroupsTable = 1;
constexpr int kSaleRepsTable = 2;
constexpr int kGroupCommissionTable = 16;

// Sequence kinds for NextId. They are unrelated to the audit table numbers above, although both
// are plain small integers that the compiler would let pass for each other.
constexpr int32_t kRepIds = 6;
constexpr int32_t kGroupIds = 7;

// The columns an update sets, with their parameters, and the old values its
// audit remark reads.
const std::vector<std::pair<std::string, std::string>> kAllPairs = {
    {"company_name", ":Company"}, {"addr1", ":Addr1"},     {"addr2", ":Addr2"},     {"city", ":City"},
    {"prov_state", ":Prov"},      {"postal_zip", ":Zip"},  {"country", ":Country"}, {"phone", ":Phone"},
    {"fax", ":Fax"},              {"contact", ":Contact"}, {"stype", ":Type"},      {"email_addr", ":Email"},
    {"scale_id", ":ScaleID"},     {"flag", ":Flag"},       {"web_sid", ":WebSID"},  {"branding", ":Branding"}};
const std::vector<std::string> kAllEntries = {"group_id", "company_name", "addr1",   "addr2", "city",
                                              "prov_state", "postal_zip", "country", "phone", "fax",
                                              "contact",  "stype",        "email_addr", "flag", "branding"};
// Leaves out the name, type, scale, flags, web id and branding, so a contact change cannot touch
// them whatever the item carries. That is also why ModifyGroup may skip the duplicate name check
// for it.
const std::vector<std::pair<std::string, std::string>> kContactPairs = {
    {"addr1", ":Addr1"}, {"addr2", ":Addr2"}, {"city", ":City"},       {"prov_state", ":Prov"},
    {"postal_zip", ":Zip"}, {"country", ":Country"}, {"phone", ":Phone"}, {"fax", ":Fax"},
    {"contact", ":Contact"}, {"email_addr", ":Email"}};
// Also reads group_id, company_name and stype, which a contact change does not set; they tell the
// reader of the audit remark which group was changed.
const std::vector<std::string> kContactEntries = {"group_id", "company_name", "addr1",   "addr2", "city",
                                                  "prov_state", "postal_zip", "country", "phone", "fax",
                                                  "contact",  "stype",        "email_addr"};

// Binds every item field an insert or update may name.
void BindGroup(ApiPreparedStatement& statement, const SaleGroupList& item)
{
    // The sixteen parameters match kAllPairs one for one: a column added there needs its binding
    // here. The group's id is left to the caller, since an insert names it :GroupID and an
    // update's condition :ID.
    statement.SetString(":Company", RecordFieldText(item.m_szCompanyName));
    statement.SetString(":Addr1", RecordFieldText(item.m_szAddress1));
    statement.SetString(":Addr2", RecordFieldText(item.m_szAddress2));
    statement.SetString(":City", RecordFieldText(item.m_szCity));
    statement.SetString(":Prov", RecordFieldText(item.m_szProvince));
    statement.SetString(":Zip", RecordFieldText(item.m_szPostalCode));
    statement.SetString(":Country", RecordFieldText(item.m_szCountry));
    statement.SetString(":Phone", RecordFieldText(item.m_szPhone));
    statement.SetString(":Fax", RecordFieldText(item.m_szFax));
    statement.SetString(":Contact", RecordFieldText(item.m_szContact));
    statement.SetLong(":Type", item.m_nType);
    statement.SetString(":Email", RecordFieldText(item.m_szEmail));
    statement.SetLong(":ScaleID", item.m_nScaleId);
    statement.SetLong(":Flag", item.m_nFlags);
    statement.SetString(":WebSID", RecordFieldText(item.m_szWebSid));
    statement.SetString(":Branding", RecordFieldText(item.m_szBranding));
}

// A fresh id of the director's sequence; false with a key error when the
// sequence is used up.
bool NextId(int32_t nKind, int64_t& nId, CApiError& error)
{
    // Only a positive number is an id; on 0 or less nId keeps its old value and the caller has to
    // stop.
    const int32_t nNext = GetQvDirector().getNextSysID(nKind);
    if (nNext <= 0) {
        operframe::SetKeyFailure(error, "QVERR_SALEGROUP_ID_UNAVAILABLE");
        return false;
    }
    nId = nNext;
    return true;
}

// The group, its in-house representative and its first rate, inside the
// caller's transaction; the new id in nGroupId.
bool AddGroupIn(ApiDatabase& database, const std::string& sUser, const SaleGroupList& item, int64_t& nGroupId,
                CApiError& error)
{
    // Runs before an id is drawn, so a refused name uses none up. Group 0 stands for "no group of
    // its own": ids from NextId are above 0, so any row with this name counts as a duplicate.
    if (!CheckSaleGroupCompanyName(database, 0, RecordFieldText(item.m_szCompanyName), error))
        return false;
    // nGroupId is filled here, long before the work is known to succeed; AddGroup passes it on to
    // the answer only after the commit.
    if (!NextId(kGroupIds, nGroupId, error))
        return false;
    ApiPreparedStatement group;
    group.SetLong(":GroupID", nGroupId);
    BindGroup(group, item);
    // The key is put in front here and not kept in kAllPairs, because an update uses that list too
    // and must not set group_id.
    std::vector<std::pair<std::string, std::string>> pairs = {{"group_id", ":GroupID"}};
    pairs.insert(pairs.end(), kAllPairs.begin(), kAllPairs.end());
    if (!g_sAuditManager.AuditedInsert(error, sUser, group, kSaleGroupsTable, pairs, {"group_id", "company_name"},
                                       &database))
        return false;
    // The representative comes after the group because its row carries the new nGroupId. It draws
    // from its own sequence, so the two ids have no relation to each other.
    int64_t nRepId = 0;
    if (!NextId(kRepIds, nRepId, error))
        return false;
    ApiPreparedStatement rep;
    rep.SetLong(":RepID", nRepId);
    rep.SetLong(":GroupID", nGroupId);
    // Stores the translated text itself, not its key, so the row keeps this name if the
    // translation changes later.
    rep.SetString(":Name", CTranslatedLocalizedString("IDS_SALES_REP_INHOUSE").m_sText);
    rep.SetLong(":SalesFlag", 1);
    // Passing the database keeps this insert on the connection of the caller's transaction; the
    // group's insert above does the same. Without it the row would not be tied to the
    // transaction's outcome.
    if (!g_sAuditManager.AuditedInsert(
            error, sUser, rep, kSaleRepsTable,
            {{"rep_id", ":RepID"}, {"group_id", ":GroupID"}, {"name", ":Name"}, {"sales_flag", ":SalesFlag"}},
            {"rep_id", "group_id", "name"}, &database))
        return false;
    // The item's type decides which default rate is copied. A failure here returns false like the
    // others, so AddGroup does not commit and the group and representative are given up too.
    return InsertInitialGroupCommission(database, nGroupId, sUser, item.m_nType, error);
}

// Answers the new id only when both the inserts and the commit succeeded; after any failure the
// answer's group id is left as it was and error tells why.
void AddGroup(ApiDatabase& database, const std::string& sUser, const SaleGroupList& item, SaleGroupResp& answer,
              CApiError& error)
{
    // The lock is declared before the transaction, so on every way out the transaction is ended
    // first and the mutex released after it. Swapping the two would let another change start while
    // these rows are still held.
    const std::lock_guard<std::mutex> lock(SaleChangesMutex());
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return;
    int64_t nGroupId = 0;
    if (AddGroupIn(database, sUser, item, nGroupId, error) && transaction.Commit(error))
        answer.m_nGroupId = nGroupId;
}

// Makes both refusal checks before the first delete, then removes the representatives and last the
// group. An id without rows counts 0 in both checks and goes on to the deletes.
bool DeleteGroupIn(ApiDatabase& database, const std::string& sUser, int64_t nGroupId, CApiError& error)
{
    ApiPreparedStatement reps;
    reps.m_sSQL = "SELECT count(*) FROM sale_reps WHERE group_id = :GroupID";
    reps.SetLong(":GroupID", nGroupId);
    int64_t nCount = 0;
    if (!billingsetup::Count(database, reps, nCount, error))
        return false;
    // One representative is the in-house one made with the group, so 0 or 1 passes. A group with
    // one further representative counts 2 and is refused.
    if (nCount >= 2) {
        operframe::SetKeyFailure(error, "QVERR_VARREF_HAS_REPS");
        return false;
    }
    // Customers point to a representative, not to the group, so the count goes through sale_reps.
    // A single customer is enough to refuse, even one sold by the in-house representative.
    ApiPreparedStatement customers;
    customers.m_sSQL = "SELECT count(*) FROM sale_reps, customer WHERE group_id = :GroupID AND "
                       "sale_reps.rep_id = customer.rep_id";
    customers.SetLong(":GroupID", nGroupId);
    if (!billingsetup::Count(database, customers, nCount, error))
        return false;
    if (nCount >= 1) {
        operframe::SetKeyFailure(error, "QVERR_VARREF_IN_USE");
        return false;
    }
    // Uses the transaction's connection, so if the group's own delete fails below, the
    // representative is kept as well.
    ApiPreparedStatement deleteReps;
    deleteReps.m_sSQL = "DELETE FROM sale_reps WHERE group_id = :GroupID";
    deleteReps.SetLong(":GroupID", nGroupId);
    if (!sysdb::Execute(database, deleteReps, error))
        return false;
    // Holds only the condition, not a whole statement; the audit manager is given the table and
    // the columns to record separately.
    ApiPreparedStatement condition;
    condition.m_sSQL = "group_id = :GroupID";
    condition.SetLong(":GroupID", nGroupId);
    return g_sAuditManager.AuditedDelete(error, sUser, condition, kSaleGroupsTable, {"group_id", "company_name"},
                                         &database);
}

void DeleteGroup(ApiDatabase& database, const std::string& sUser, int64_t nGroupId, CApiError& error)
{
    const std::lock_guard<std::mutex> lock(SaleChangesMutex());
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return;
    // The commit's result needs no test because nothing follows it; a failure reaches the caller
    // through error.
    if (DeleteGroupIn(database, sUser, nGroupId, error))
        transaction.Commit(error);
}

// Needs no held transaction, as one audited update is the whole change. The database given here
// serves the name check only and is not handed to the audit manager.
void ModifyGroup(ApiDatabase& database, const std::string& sUser, const SaleGroupList& item, bool bContactOnly,
                 CApiError& error)
{
    // Covers the name check and the update together. Otherwise two changes could both find a name
    // free and then both store it.
    const std::lock_guard<std::mutex> lock(SaleChangesMutex());
    // The group's own id is passed so that its own row does not count: saving group 12 with its
    // name unchanged finds row 12 and goes on.
    if (!bContactOnly && !CheckSaleGroupCompanyName(database, item.m_nGroupId,
                                                    RecordFieldText(item.m_szCompanyName), error))
        return;
    // One statement carries both the condition's :ID and the new values. BindGroup binds all of
    // them even for a contact change; the pairs chosen below decide which columns are set.
    ApiPreparedStatement condition;
    condition.m_sSQL = "group_id = :ID";
    condition.SetLong(":ID", item.m_nGroupId);
    BindGroup(condition, item);
    g_sAuditManager.AuditedUpdate(error, sUser, condition, kSaleGroupsTable, bContactOnly ? kContactPairs : kAllPairs,
                                  bContactOnly ? kContactEntries : kAllEntries);
}

// An unknown group id gives an empty list and no error. The query names no order, so a client must
// not rely on the sequence of the groups.
void ListGroups(ApiDatabase& database, int64_t nGroupId, ApiItems<SaleGroupList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // The columns are read by position, 0 to 16, in the loop below. Inserting one in the middle
    // shifts the later ones, for example stype from 11 to 12, so a new column belongs at the end.
    query.m_sSQL = "SELECT group_id, company_name, addr1, addr2, city, prov_state, postal_zip, country, phone, fax, "
                   "contact, stype, email_addr,  scale_id, flag, web_sid, branding FROM sale_groups";
    if (nGroupId != 0) {
        query.m_sSQL += " WHERE group_id = :ID";
        query.SetLong(":ID", nGroupId);
    }
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return;
    // Read once for the request, on the first group that needs it.
    std::unique_ptr<CBrandingDescriptionList> pBrandings;
    while (rows->Next() == 0) {
        SaleGroupList item;
        item.m_nGroupId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 1));
        CopyRecordText(item.m_szAddress1, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szAddress2, sysdb::ColumnText(*rows, 3));
        CopyRecordText(item.m_szCity, sysdb::ColumnText(*rows, 4));
        CopyRecordText(item.m_szProvince, sysdb::ColumnText(*rows, 5));
        CopyRecordText(item.m_szPostalCode, sysdb::ColumnText(*rows, 6));
        CopyRecordText(item.m_szCountry, sysdb::ColumnText(*rows, 7));
        CopyRecordText(item.m_szPhone, sysdb::ColumnText(*rows, 8));
        CopyRecordText(item.m_szFax, sysdb::ColumnText(*rows, 9));
        CopyRecordText(item.m_szContact, sysdb::ColumnText(*rows, 10));
        item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 11));
        CopyRecordText(item.m_szEmail, sysdb::ColumnText(*rows, 12));
        item.m_nScaleId = sysdb::ColumnLong(*rows, 13);
        item.m_nFlags = sysdb::ColumnLong(*rows, 14);
        CopyRecordText(item.m_szWebSid, sysdb::ColumnText(*rows, 15));
        std::string sBranding = sysdb::ColumnText(*rows, 16);
        // Replaces the text only in the answer, not in the table. A client that sends the listed
        // item back with a full change does store the word, since BindGroup writes the branding as
        // received.
        if (sBranding.empty())
            sBranding = "Default";
        CopyRecordText(item.m_szBranding, sBranding);
        if (!pBrandings)
            pBrandings = std::make_unique<CBrandingDescriptionList>();
        CopyRecordText(item.m_szBrandingDescription, pBrandings->GetBrandingName(sBranding));
        items.push_back(std::move(item));
    }
}

}  // namespace opersalegroup

// A static inside the function is built at the first call, and the language makes that first call
// thread safe. The functions below do not take the mutex themselves; their callers hold it.
std::mutex& SaleChangesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The verdict holds only as long as nobody else writes, so a caller that goes on to store the name
// must hold SaleChangesMutex() from before this call until its write is done.
bool CheckSaleGroupCompanyName(ApiDatabase& database, int64_t nGroupId, const std::string& sName, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT group_id FROM sale_groups WHERE company_name = :Name";
    query.SetString(":Name", sName);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    // Looks through all rows instead of the first: if groups 12 and 15 bear the name and 12 is
    // being changed, row 12 is passed over and row 15 refuses the name.
    while (rows->Next() == 0) {
        if (sysdb::ColumnLong(*rows, 0) != nGroupId) {
            operframe::SetKeyFailure(error, "QVERR_DUPLICATE_COMPANYNAME");
            return false;
        }
    }
    return true;
}

// Finds the rate in two steps, first the newest effective date not in the future, then the rate
// stored for that date, and copies it. Later changes of business_parms therefore do not alter a
// group that already exists.
bool InsertInitialGroupCommission(ApiDatabase& database, int64_t nGroupId, const std::string& sUser, int32_t nType,
                                  CApiError& error)
{
    // Read once and used for both the lookup and the month's start, so an add at the turn of a
    // month cannot mix two months.
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));
    ApiPreparedStatement latest;
    latest.m_sSQL = "SELECT MAX(effective_date) FROM business_parms WHERE effective_date <= :Now ";
    latest.SetTime(":Now", static_cast<long>(tNow));
    // Count reads one whole number from the first row, which serves for a date as well as for a
    // count.
    int64_t tDate = 0;
    if (!billingsetup::Count(database, latest, tDate, error))
        return false;
    ApiPreparedStatement rate;
    rate.m_sSQL = nType != 0 ? "SELECT BROKER_COMMISSION FROM business_parms WHERE EFFECTIVE_DATE = :Date"
                             : "SELECT GROUP_COMMISSION FROM business_parms WHERE EFFECTIVE_DATE = :Date";
    rate.SetTime(":Date", static_cast<long>(tDate));
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, rate, error);
    if (!rows)
        return false;
    const double dCommission = rows->Next() == 0 ? sysdb::ColumnDouble(*rows, 0) : 0.0;
    ApiPreparedStatement values;
    values.SetLong(":GroupID", nGroupId);
    // An add at 14:30 on 17 May gets a rate effective from 1 May, 00:00. It has the form
    // CheckCommissionEffectiveDate asks of rates entered by hand: the first day of a month.
    values.SetTime(":MonthBegin", static_cast<long>(GetStartOfMonthMonthsAgo(0, tNow)));
    values.SetLong(":Type", nType);
    values.SetString(":UserID", sUser);
    values.SetDouble(":Commission", dCommission);
    return g_sAuditManager.AuditedInsert(error, sUser, values, opersalegroup::kGroupCommissionTable,
                                         {{"group_id", ":GroupID"},
                                          {"effective_date", ":MonthBegin"},
                                          {"stype", ":Type"},
                                          {"last_user", ":UserID"},
                                          {"commission", ":Commission"}},
                                         {"group_id", "effective_date"}, &database);
}

int OperOnSaleGroup(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opersalegroup;
    CApiError& error = pResponse->m_Error;
    // A range test is enough because the codes run from 0 to 5 without a gap; a new operation must
    // extend the range and the switch together.
    if (nOperation < kAdd || nOperation > kNewWebId) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const SaleGroupReq* pHeader = MessageHeader<SaleGroupReq>(pRequest);
    const ApiItems<SaleGroupList>* pWanted = MessageItems<SaleGroupList>(pRequest);
    SaleGroupResp* pAnswer = MessageHeader<SaleGroupResp>(pResponse);
    ApiItems<SaleGroupList>* pItems = MessageItems<SaleGroupList>(pResponse);
    // These three work on the first item only; further items in the request are ignored.
    const bool bNeedsItem = nOperation == kAdd || nOperation == kModify || nOperation == kModifyContact;
    // Each operation needs just the part it reads: add and both changes an item, delete, list and
    // new web id the header. Past this test the pointers each branch uses can be followed without
    // another check.
    if ((bNeedsItem && (pWanted == nullptr || pWanted->empty())) || pAnswer == nullptr || pItems == nullptr ||
        (!bNeedsItem && pHeader == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    // Answered before the database is opened, as this body needs none for it. The group id is sent
    // back as received, even when no web id could be made.
    if (nOperation == kNewWebId) {
        std::string sWebId;
        pAnswer->m_nGroupId = pHeader->m_nGroupId;
        if (NewSaleGroupWebId(sWebId, error))
            CopyRecordText(pAnswer->m_szField2, sWebId);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kAdd:
        AddGroup(*pDatabase, sUser, pWanted->front(), *pAnswer, error);
        break;
    case kDelete:
        DeleteGroup(*pDatabase, sUser, pHeader->m_nGroupId, error);
        break;
    case kModify:
    case kModifyContact:
        ModifyGroup(*pDatabase, sUser, pWanted->front(), nOperation == kModifyContact, error);
        break;
    // Only the list can arrive here: the range test and the early return for the new web id have
    // dealt with every other code.
    default:
        ListGroups(*pDatabase, pHeader->m_nGroupId, *pItems, error);
        break;
    }
    return 0;
}
