/*
 * Rebuilds an owner's rows from its record file, for customers and clients along the same path.
 * The file is loaded first, then a transaction is opened with the new location row, the owner row
 * that points to it and the default rows follow, and the commit comes last. Each insert is given
 * the transaction's own connection; one made on another connection would survive a failure of the
 * rest. The director's id sequence is touched only once the rows are committed.
 */
#include "qvsystem/database/recordfilerecreate.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/ownerdefaults.h"
#include "qvsystem/director/director.h"
#include "qvsystem/upgrade/upgradedb.h"
#include "sysrecords/recordfiles.h"

namespace {

const char kRecreateUser[] = "qvsys";

std::string UnknownText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// The location row of a new owner, on the transaction's connection.
bool InsertOwnerLocation(ApiDatabase& database, int64_t nLocationId, const std::string& sName,
                         const std::string& sEmail, CApiError& error)
{
    // One bound value can serve several columns: this text fills addr1, city and phone through the
    // same placeholder.
    const std::string sUnknown = UnknownText("STATUS_UNKNOWN");
    ApiPreparedStatement values;
    values.SetLong(":Id", nLocationId);
    values.SetString(":Name", sName);
    values.SetString(":Unknown", sUnknown);
    values.SetString(":State", "??");
    values.SetString(":Zip", UnknownText("POSTALZIP_UNKNOWN"));
    values.SetString(":Country", "???");
    values.SetString(":Email", sEmail);
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"id", ":Id"},         {"name", ":Name"},   {"addr1", ":Unknown"},     {"city", ":Unknown"},
        {"prov_state", ":State"}, {"postal_zip", ":Zip"}, {"country", ":Country"}, {"phone", ":Unknown"},
        {"email_addr", ":Email"}};
    return g_sAuditManager.AuditedInsert(error, kRecreateUser, values, CAuditManager::kLocation, columns, {"id"},
                                         &database);
}

// Opens the re-creation's transaction with the owner's new location row;
// nLocationId answers the row's id.
bool BeginWithOwnerLocation(ApiDatabase& database, upgradedb::CTransaction& transaction,
                            const RecordFileValues& file, int64_t& nLocationId, CApiError& error)
{
    nLocationId = GetQvDirector().getNextSysID(CQvDirector::kLocationIds);
    // The insert is tried only after Begin succeeded, so the location row is never written outside
    // the transaction.
    return transaction.Begin(error) &&
           InsertOwnerLocation(database, nLocationId, file.sNumber, file.sEmail, error);
}

void BindCookie(ApiPreparedStatement& values, const RecordFileValues& file)
{
    // Both branches bind :Cookie, because the callers' column lists name that placeholder whether
    // or not the file holds a cookie.
    if (file.HasCookie())
        values.SetBinary(":Cookie", file.cookie, kEncCookieSize);
    else
        values.SetNull(":Cookie");
}

// Raises the director's sequence to nId when it stands lower.
void RaiseSequence(int32_t nKind, int64_t nId)
{
    GetQvDirector().RaiseSysID(nKind, nId);
}

// The account number of the customer; empty without a row.
bool ReadAccountNumber(int64_t nAccountId, std::string& sNumber, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT account_num FROM customer WHERE account_id = :Id";
    statement.SetLong(":Id", nAccountId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    // Next answers 0 when it reaches a row. A missing customer thus gives an empty number and
    // still true; false is kept for a query that failed.
    sNumber = rows->Next() == 0 ? sysdb::ColumnText(*rows, 0) : std::string();
    return true;
}

}  // namespace

bool RecreateCustomerFromRecordFile(int64_t nAccountId, CApiError& error)
{
    RecordFileValues file;
    // Loading comes before the transaction and the location id, so an unreadable file uses up
    // neither.
    if (!LoadCustomerRecordFile(nAccountId, file, error))
        return false;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    // Bound to the same connection that the inserts below receive. Each early return from here on
    // leaves without Commit, which is what keeps a half-built customer out of the database.
    upgradedb::CTransaction transaction(*pDatabase);
    int64_t nLocationId = 0;
    if (!BeginWithOwnerLocation(*pDatabase, transaction, file, nLocationId, error))
        return false;

    ApiPreparedStatement values;
    values.SetLong(":Account", nAccountId);
    values.SetString(":Num", file.sNumber);
    values.SetString(":Name", file.sName);
    values.SetString(":Contact", file.sContact);
    values.SetLong(":Zero", 0);
    values.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
    BindCookie(values, file);
    // Ties the customer to the location row inserted a moment ago, so that row has to come first.
    values.SetLong(":Location", nLocationId);
    values.SetString(":Email", file.sEmail);
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"account_id", ":Account"}, {"account_num", ":Num"}, {"company_name", ":Name"}, {"contact", ":Contact"},
        {"status", ":Zero"},        {"status_date", ":Now"}, {"enc_cookie", ":Cookie"}, {"location_id", ":Location"},
        {"flag", ":Zero"},          {"email", ":Email"}};
    // The chain stops at the first step that fails, with that step's error left in place, and
    // Commit is reached only when the owner row and its defaults are all in.
    if (!g_sAuditManager.AuditedInsert(error, kRecreateUser, values, CAuditManager::kCustomer, columns,
                                       {"account_id"}, pDatabase) ||
        !AddCustomerDefaults(nAccountId, error, pDatabase) || !transaction.Commit(error))
        return false;

    // Without this a later new customer could be given the id just restored. For account 57 a
    // sequence standing at 40 goes to 57, while one at 60 stays.
    RaiseSequence(CQvDirector::kAccountIds, nAccountId);
    // Clears whatever error held before, so that true always comes with an empty error.
    error = CApiError();
    return true;
}

bool RecreateClientFromRecordFile(int64_t nAccountId, int64_t nBoxId, CApiError& error)
{
    std::string sAccountNum;
    // The qvbox row names its customer by account number, not by id, so the number is looked up
    // first. This read runs ahead of the transaction.
    if (!ReadAccountNumber(nAccountId, sAccountNum, error))
        return false;
    RecordFileValues file;
    if (!LoadClientRecordFile(nAccountId, nBoxId, file, error))
        return false;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    upgradedb::CTransaction transaction(*pDatabase);
    int64_t nLocationId = 0;
    if (!BeginWithOwnerLocation(*pDatabase, transaction, file, nLocationId, error))
        return false;

    ApiPreparedStatement values;
    values.SetLong(":Box", nBoxId);
    values.SetString(":AccountNum", sAccountNum);
    values.SetString(":Num", file.sNumber);
    values.SetString(":Contact", file.sContact);
    values.SetLong(":Zero", 0);
    // The time is taken once and bound once, so status_date and creation_date are equal.
    values.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
    // The file's name field goes to description here, whereas for a customer it becomes
    // company_name.
    values.SetString(":Description", file.sName);
    values.SetLong(":Location", nLocationId);
    BindCookie(values, file);
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"box_id", ":Box"},       {"account_num", ":AccountNum"}, {"qvbox_snum", ":Num"},
        {"contact", ":Contact"},  {"status", ":Zero"},            {"status_date", ":Now"},
        {"flags", ":Zero"},       {"creation_date", ":Now"},      {"description", ":Description"},
        {"location_id", ":Location"}, {"enc_cookie", ":Cookie"}};
    // The defaults come after the qvbox row and on the same connection, so a failure among them
    // also takes back the client and location rows.
    if (!g_sAuditManager.AuditedInsert(error, kRecreateUser, values, CAuditManager::kQvbox, columns, {"box_id"},
                                       pDatabase) ||
        !AddClientDefaults(nAccountId, nBoxId, error, pDatabase) || !transaction.Commit(error))
        return false;

    // Same reason as for accounts, but with the box sequence: a restored box id must not be handed
    // out again.
    RaiseSequence(CQvDirector::kBoxIds, nBoxId);
    error = CApiError();
    return true;
}
