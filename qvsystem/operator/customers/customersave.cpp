/*
 * Creates a customer under one lock: prepares its number and names, checks that the number is
 * free, draws an account id and writes the rows in one transaction. SaveCustomer drives the steps
 * on a copy of the caller's record. PrepareNumberAndNames fills the contact first, then the
 * number, then completes the company name, since a later value may be built from an earlier one.
 * Template numbers are compared with current and former customer numbers. A failing step sets the
 * error and ends the run.
 */
#include "qvsystem/operator/customers/customersave.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/ownerdefaults.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/customers/accounttemplate.h"
#include "qvsystem/operator/operframe.h"
#include "util/globallocks.h"

namespace {

constexpr int32_t kRefusalType = 769;
// The longest contact taken from the billing details.
constexpr size_t kContactLength = 92;
// A duplicate company name up to this length gets the number appended.
constexpr size_t kCompletedNameLength = 34;

// MAX without GROUP BY gives one row even when the location has no billing record; its value is
// then NULL.
const char kBillingContactSQL[] =
    "SELECT MAX(b.contact) FROM location l, location_billing b "
    "WHERE l.ID = :ID AND l.location_billing_id = b.id ";
const char kCustomerNumberSQL[] = "SELECT count(*) FROM customer WHERE account_num = :Num";
const char kOldNumberSQL[] = "SELECT count(*) FROM history_customer_num WHERE old_account_num = :Num";
// The one bound :Pattern serves both halves, and UNION drops a number that appears in both tables.
const char kTakenOfTemplateSQL[] =
    "SELECT account_num FROM customer WHERE account_num LIKE :Pattern "
    "UNION SELECT old_account_num FROM history_customer_num WHERE old_account_num LIKE :Pattern";
const char kCompanyNameSQL[] = "SELECT count(*) FROM customer WHERE company_name = :CoName";

// The first column of the first row of the query with :Num / :CoName bound;
// false with the database error.
bool CountRows(ApiDatabase& database, const char* pszSQL, const char* pszName, const std::string& sValue,
               int64_t& nCount, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetString(pszName, sValue);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    nCount = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

// Whether a customer holds the number now or a renumbered one held it.
bool IsNumberTaken(ApiDatabase& database, const std::string& sNumber, bool& bTaken, CApiError& error)
{
    int64_t nCount = 0;
    if (!CountRows(database, kCustomerNumberSQL, ":Num", sNumber, nCount, error))
        return false;
    // The old numbers are queried only when no current customer matched; nCount is used again and
    // then holds the history count.
    if (nCount == 0 && !CountRows(database, kOldNumberSQL, ":Num", sNumber, nCount, error))
        return false;
    bTaken = nCount > 0;
    return true;
}

bool FillContact(ApiDatabase& database, CustomerRecord& record, CApiError& error)
{
    if (!record.sContact.empty())
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = kBillingContactSQL;
    query.SetLong(":ID", record.nLocationId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0)
        record.sContact = sysdb::ColumnText(*rows, 0).substr(0, kContactLength);
    // Also reached when the query gave a row without a contact, so the name steps that follow have
    // some text to work on.
    if (record.sContact.empty())
        record.sContact = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    return true;
}

// The template's first number that is not taken; the taken numbers of the
// template are read in one query.
bool WalkTemplate(ApiDatabase& database, std::string& sNumber, CApiError& error)
{
    // sNumber is the template on entry and the result on return; the copy keeps the template for
    // every step, and a failure leaves sNumber as it was.
    const std::string sTemplate = sNumber;
    std::string sCandidate;
    if (!FirstTemplateAccountNumber(sTemplate, sCandidate, error))
        return false;
    ApiPreparedStatement query;
    query.m_sSQL = kTakenOfTemplateSQL;
    query.SetString(":Pattern", TemplateLikePattern(sTemplate));
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    std::unordered_set<std::string> taken;
    while (rows->Next() == 0)
        taken.insert(sysdb::ColumnText(*rows, 0));
    // With AB01 and AB02 taken under AB##, the walk goes AB01, AB02, AB03 and stops there. Each
    // step counts up, so the loop ends at a free number or with the limit error.
    while (taken.count(sCandidate) != 0)
        if (!NextTemplateAccountNumber(sTemplate, sCandidate, error))
            return false;
    sNumber = sCandidate;
    return true;
}

// The number and names of a new customer of the console or of an import.
bool PrepareNumberAndNames(ApiDatabase& database, CustomerRecord& record, CApiError& error)
{
    if (!FillContact(database, record, error))
        return false;
    bool bBuild = record.sAccountNumber.empty();
    if ((record.nStatus & kStatusImported) != 0 && !bBuild) {
        bool bTaken = false;
        if (!IsNumberTaken(database, record.sAccountNumber, bTaken, error))
            return false;
        // An imported number in use is given up for a built one, not refused. A template in an
        // import normally matches no stored number and goes on to the walk below.
        bBuild = bTaken;
    }
    if (bBuild) {
        // Contact "John Smith" without a company gives company " Smith", template SMITH##### and,
        // when free, number SMITH00001.
        if (record.sCompanyName.empty())
            record.sCompanyName = CompanyNameFromContact(record.sContact);
        record.sAccountNumber = NameAccountTemplate(record.sCompanyName);
    }
    // The walk must come before the name is completed below, because the suffix needs the final
    // number and not the template.
    if (IsAccountNumberTemplate(record.sAccountNumber) && !WalkTemplate(database, record.sAccountNumber, error))
        return false;
    int64_t nSameName = 0;
    if (!CountRows(database, kCompanyNameSQL, ":CoName", record.sCompanyName, nSameName, error))
        return false;
    // A second "Acme" that got ACME00001 is stored as "Acme - ACME00001". A longer duplicate name
    // stays as it is and does not stop the save.
    if (nSameName > 0 && record.sCompanyName.size() <= kCompletedNameLength)
        record.sCompanyName += " - " + record.sAccountNumber;
    return true;
}

bool InsertCustomer(ApiDatabase& database, const CustomerRecord& record, CApiError& error)
{
    ApiPreparedStatement values;
    values.SetLong(":AccID", record.nAccountId);
    values.SetString(":Account", record.sAccountNumber);
    values.SetString(":Company", record.sCompanyName);
    values.SetString(":Contact", record.sContact);
    values.SetLong(":Location", record.nLocationId);
    values.SetLong(":Status", record.nStatus);
    values.SetTime(":tnow", static_cast<long>(std::time(nullptr)));
    values.SetString(":Email", record.sEmail);
    values.SetLong(":ExtGroupID", record.nStorageGroupId);
    values.SetLong(":Flag", record.nFlag);
    values.SetString(":BrandingDir", record.sBrandingDirectory);
    // Pairs of column and placeholder: a new column needs its value bound above under the same
    // placeholder name.
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"account_id", ":AccID"}, {"account_num", ":Account"}, {"company_name", ":Company"},
        {"contact", ":Contact"},  {"location_id", ":Location"}, {"status", ":Status"},
        {"status_date", ":tnow"}, {"email", ":Email"},          {"ext_group_id", ":ExtGroupID"},
        {"flag", ":Flag"},        {"branding_dir", ":BrandingDir"}};
    return g_sAuditManager.AuditedInsert(error, record.sUser, values, CAuditManager::kCustomer, columns,
                                         {"account_num", "company_name"}, &database);
}

} // namespace

bool SaveCustomer(CustomerRecord& record, CApiError& error)
{
    // Held from the check for a free number to the commit, so two saves cannot both find the same
    // number free.
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_CustomerClientLock);
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = connection.Get(error);
    if (pDatabase == nullptr)
        return false;
    ApiDatabase& database = *pDatabase;

    // The work is done on a copy, so a failure at any step leaves the caller's record untouched.
    CustomerRecord prepared = record;
    if ((prepared.nStatus & (kStatusPrepareNames | kStatusImported)) != 0 &&
        !PrepareNumberAndNames(database, prepared, error))
        return false;
    // Checked for every status: without the two bits the number arrives here just as the caller
    // gave it.
    bool bTaken = false;
    if (!IsNumberTaken(database, prepared.sAccountNumber, bTaken, error))
        return false;
    if (bTaken) {
        SetKeyError(error, kRefusalType, "QVERR_ACC_NUM_ALREADY_EXISTS");
        return false;
    }
    // Drawn before the transaction opens: the sequence store may need a
    // pooled connection of its own.
    prepared.nAccountId = GetQvDirector().getNextSysID(CQvDirector::kAccountIds);
    if (prepared.nAccountId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_ACCOUNT_ID_UNAVAILABLE");
        return false;
    }
    // Under the audit manager's mutex from BEGIN to COMMIT, as every
    // transaction with audited changes is.
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    // The order matters: the default rows belong to the new account id and go through the same
    // connection, inside the transaction. The first failure skips Commit.
    if (!transaction.Begin(error) || !InsertCustomer(database, prepared, error) ||
        !AddCustomerDefaults(prepared.nAccountId, error, &database) || !transaction.Commit(error))
        return false;
    // The caller sees the id, number and names only once they are committed.
    record = std::move(prepared);
    return true;
}
