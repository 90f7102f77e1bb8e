/*
 * Answers the operator's customer requests: adding, deleting, changing status, updating, listing
 * and exporting history. OperOnCustomer unpacks the message, takes one database connection and
 * passes it with the operator's name to the handler of the operation. The handlers write through
 * the audit manager or fill answer items through ListRows, and report failure in the answer's
 * error. Changes to customers are followed by dropping cached lists, a console refresh and, for
 * add and update, a rewrite of the record file. Database work comes before directory work, since
 * the paths need the account id and a removed tree cannot be rolled back.
 */
#include "qvsystem/operator/customers/opercustomer.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "activity/maintenance/exporthistoryactivity.h"
#include "api/eventlog.h"
#include "extendfs/accountremoval.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/customers/customersave.h"
#include "qvsystem/operator/customers/unusedlocations.h"
#include "qvsystem/operator/opernodecontext.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/renumbering/ownertables.h"
#include "qvsystem/operator/customers/extgroupstorage.h"
#include "sysrecords/recordfiles.h"
#include "util/configids.h"
#include "util/globallocks.h"

// A namespace of its own: the unity batches put this unit beside other
// handlers with operations of the same names.
namespace customerrequest {
namespace {

// These values arrive as nOperation, so they must not be renumbered. 9 and 10 have no handler
// here.
enum Operation {
    kCustomerAdd = 0,
    kCustomerDelete = 1,
    kCustomerSetStatus = 2,
    kCustomerUpdate = 3,
    kCustomerList = 4,
    kCustomerListSubjects = 5,
    kCustomerListScaleUsers = 6,
    kCustomerListEnding = 7,
    kCustomerReadOne = 8,
    kCustomerExportHistory = 11,
};

// Tree-refresh kinds.
constexpr int32_t kRefreshCustomerAdded = 3;
constexpr int32_t kRefreshCustomerChanged = 4;
constexpr int32_t kRefreshCustomerDeleted = 5;

// Operation 2: field 5 selects the clients' suspension bit.
constexpr int64_t kClientFlagMode = -999;
constexpr int64_t kClientSuspended = 0x100000;
// The customer's persistent lock while suspended.
constexpr int32_t kCustomerLockType = 1;
constexpr int32_t kCustomerLockActivity = 10;
// Flag bits of a customer that an update keeps.
constexpr int64_t kKeptCustomerFlags = 0x10 | 0x20;
// Operation 5: field 3 asks for the consolidated invoices.
constexpr int32_t kConsolidatedView = 80;
// Seconds, added to the current time in ListServiceEnding: 30 days of 86400.
constexpr int64_t kServiceEndWindow = 2592000;

// N is taken from the array, so a plain pointer does not compile. Text that is too long is cut and
// still terminated: an 8-byte field keeps 7 bytes.
template <size_t N>
void Put(char (&field)[N], const std::string& sText)
{
    std::snprintf(field, N, "%s", sText.c_str());
}

// Each "?" becomes "_", each "*" "%"; the LIKE characters typed keep their
// meaning.
std::string LikePattern(const char* pszPattern)
{
    // "Ac*e?" becomes "Ac%e_". The pattern has to match the whole text, so "Acme" without a star
    // does not find "Acme Ltd".
    std::string s = pszPattern;
    for (char& c : s) {
        if (c == '?')
            c = '_';
        else if (c == '*')
            c = '%';
    }
    return s;
}

// The rows of the query, one answer item each, filled by fill; false with
// the database error.
template <typename Fill>
bool ListRows(ApiDatabase& database, ApiPreparedStatement& query, ApiItems<CustomerList>& items, CApiError& error,
              Fill fill)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // Next gives 0 while there is a row; any other result ends the list. No rows at all is a
    // success with an empty answer.
    while (rows->Next() == 0)
        fill(*rows, items.emplace_back());
    return true;
}

// The account id of the account number; false with the database error, or
// with "QVERR_FAILED_RETREIVE_ACCOUNT_INFO" ({0} the number) when there is
// none.
bool FindAccount(ApiDatabase& database, const std::string& sNumber, int64_t& nAccountId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT account_id FROM customer WHERE account_num = :AccNum";
    query.SetString(":AccNum", sNumber);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_RETREIVE_ACCOUNT_INFO", sNumber);
        return false;
    }
    nAccountId = sysdb::ColumnLong(*rows, 0);
    return true;
}

// _cust.ini brought up to date; its failure is not the request's.
void RewriteRecordFile(int64_t nAccountId)
{
    CApiError ignored;
    SaveCustomerRecordFile(nAccountId, ignored);
}

// ---- 0: add -----------------------------------------------------------------

// The directory made on a location of the group; false with the first
// error collected, or the creation failure with the path.
bool MakeDirectory(const std::string& sPath, int64_t nGroupId, CApiError& error)
{
    // Collects what CreateDirectory reports. Without a file system manager nothing is collected,
    // and the general failure with the path below is returned.
    CSimpleErrorHolder holder;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    if (pFS != nullptr && pFS->CreateDirectory(sPath.c_str(), &holder, static_cast<long>(nGroupId), 0, false))
        return true;
    if (!holder.m_Errors.empty()) {
        error = holder.m_Errors.front();
        return false;
    }
    operframe::SetKeyFailure(error, "QVERR_DIRECTORY_CREATION_FAILED");
    error.AddErrorText(sPath.c_str());
    return false;
}

void AddCustomer(ApiDatabase& database, const std::string& sUser, const ApiItems<CustomerList>& requestItems,
                 CustomerResp& answer, CApiError& error)
{
    // One request adds exactly one customer: both an empty list and several items are refused
    // before anything is written.
    if (requestItems.size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    const CustomerList& item = requestItems.front();
    // Asked before SaveCustomer, so a group without storage leaves no customer behind.
    if (!CheckExtGroupHasStorage(database, item.m_nStorageGroupId, error))
        return;
    // The account id is left at 0 here: SaveCustomer draws it and writes it back together with the
    // final number.
    CustomerRecord record;
    record.sAccountNumber = item.m_szAccountNum;
    record.sCompanyName = item.m_szCompanyName;
    record.sContact = item.m_szContact;
    record.nLocationId = item.m_nLocationId;
    record.nStatus = item.m_nStatus;
    record.sEmail = item.m_szLocationEmail;
    record.nFlag = item.m_nFlag;
    record.sUser = sUser;
    record.nStorageGroupId = item.m_nStorageGroupId;
    if (!SaveCustomer(record, error))
        return;
    std::string sDataPath;
    std::string sAccountPath;
    // Both paths are made from the account id, which exists only after the save.
    g_sPathManager.GetSetPath(sDataPath, record.nAccountId);
    g_sPathManager.GetAccountPath(sAccountPath, record.nAccountId, 0);
    if (!MakeDirectory(sDataPath, item.m_nStorageGroupId, error) ||
        !MakeDirectory(sAccountPath, item.m_nStorageGroupId, error))
        return;
    answer.m_nAccountID = record.nAccountId;
    // The record holds the stored number, which differs from the requested one when a template was
    // walked or a number was built.
    Put(answer.m_szAccountNum, record.sAccountNumber);
    CQvDirector& director = GetQvDirector();
    // Dropped before the refresh goes out, so that a console reading again does not get the list
    // from before the add.
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kRefreshCustomerAdded, static_cast<int32_t>(record.nAccountId), 0,
                                  record.sAccountNumber.c_str(), nullptr);
    RewriteRecordFile(record.nAccountId);
}

// ---- 1: delete --------------------------------------------------------------

bool HasClients(ApiDatabase& database, const std::string& sNumber, bool& bHas, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT count(*) FROM qvbox WHERE account_num = :Acc";
    query.SetString(":Acc", sNumber);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bHas = rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) > 0;
    return true;
}

// The customer's rows, in one transaction: the references the owner
// tables mark as cleared with the customer (one statement a table; its
// settings, locks, resume and queue rows), its row, its history rows and
// the locations nobody names any more.  The location lock, then the audit
// manager's mutex are held for the whole transaction, so that it never
// waits for either while holding rows another audited change waits for.
bool DeleteCustomerRows(ApiDatabase& database, const std::string& sUser, const std::string& sNumber,
                        int64_t nAccountId, CApiError& error)
{
    std::lock_guard<std::mutex> locations(g_SystemLocks.m_LocationLock);
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    // Clears the marked tables that refer to the customer by account id; unmarked references and
    // those by another key are passed over. The first failing statement returns before Commit.
    for (const renumbering::OwnerReference& reference : renumbering::CustomerReferences()) {
        if (reference.eBy != renumbering::RefersBy::Id || !reference.bMarked)
            continue;
        ApiPreparedStatement statement;
        statement.m_sSQL = renumbering::CustomerClearSQL(reference);
        statement.SetLong(":OldAccID", nAccountId);
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    // Just the condition of the delete: the table is chosen by the kCustomer argument below, and
    // the quoted columns go into the audit row.
    ApiPreparedStatement customer;
    customer.m_sSQL = "account_num=:Acc";
    customer.SetString(":Acc", sNumber);
    // Removes the history rows that lead to this number. After AB001 was renumbered to AB002,
    // deleting AB002 also drops the entry for AB001, so IsNumberTaken no longer refuses either
    // number on account of this customer.
    ApiPreparedStatement oldNumbers;
    oldNumbers.m_sSQL = "new_account_num = :Acc";
    oldNumbers.SetString(":Acc", sNumber);
    // The customer row must go before the locations are tidied, or its own location would still
    // count as used. The Held variant is called because the location lock is already taken above.
    // Commit runs only when every delete succeeded.
    return g_sAuditManager.AuditedDelete(error, sUser, customer, CAuditManager::kCustomer,
                                         {"account_num", "company_name"}, &database) &&
           g_sAuditManager.AuditedDelete(error, sUser, oldNumbers, CAuditManager::kHistoryCustomerNum,
                                         {"old_account_num", "new_account_num"}, &database) &&
           DeleteUnusedLocationsHeld(sUser, error, database) && transaction.Commit(error);
}

void DeleteCustomer(ApiDatabase& database, const std::string& sUser, const CustomerReq& request, CApiError& error)
{
    const std::string sNumber = request.m_szAccountNum;
    int64_t nAccountId = 0;
    bool bHasClients = false;
    // The account lookup comes first, so an unknown number is reported as such and not as a
    // customer without clients.
    if (!FindAccount(database, sNumber, nAccountId, error) || !HasClients(database, sNumber, bHasClients, error))
        return;
    // The qvbox rows name the customer by its number, so the customer may go only when none of
    // them is left.
    if (bHasClients) {
        operframe::SetKeyFailure(error, "QVERR_CUSTOMER_HAS_CLIENTS", sNumber);
        return;
    }
    // A failed transaction returns here, before any stored file is touched.
    if (!DeleteCustomerRows(database, sUser, sNumber, nAccountId, error))
        return;
    // The rows are gone for good: now the stored tree.
    CSimpleErrorHolder holder;
    if (extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS())
        DeleteAccountDirectory(g_sPathManager, *pFS, nAccountId, holder);
    // The customer is already deleted, so removal errors go to the event log and not into the
    // answer. The type is split into its bytes: 0x304 gives 3 - 1 = 2 as the first argument and 4
    // as the second.
    for (const CApiError& removal : holder.m_Errors)
        AddEventLog(((removal.m_nType >> 8) & 0xFF) - 1, removal.m_nType & 0xFF, removal.m_nNumber,
                    removal.m_sText.c_str(), sUser.c_str(), nAccountId, sNumber.c_str());
    CQvDirector& director = GetQvDirector();
    // Its stored suspension lock went with the rows: so goes the held one.
    director.PersistentUnlock(nAccountId, 0, 0, kCustomerLockType);
    // The location remembered for this account is dropped as well, since its directories have just
    // been removed.
    director.InvalidateExtRootCache(nAccountId, 0, 0);
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kRefreshCustomerDeleted, static_cast<int32_t>(nAccountId), 0, sNumber.c_str(),
                                  nullptr);
}

// ---- 2: status --------------------------------------------------------------

void SetClientFlags(ApiDatabase& database, const std::string& sUser, const std::string& sNumber, bool bSuspend,
                    CApiError& error)
{
    // The clients are read to the end and the result set closed before the first update, so no
    // open query stays on the table while its rows change.
    std::vector<std::pair<int64_t, int64_t>> clients;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT box_id, flags FROM qvbox WHERE account_num = :Acc";
        query.SetString(":Acc", sNumber);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        while (rows->Next() == 0)
            clients.emplace_back(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1));
    }
    for (const auto& client : clients) {
        ApiPreparedStatement update;
        update.m_sSQL = "box_id = :BoxID";
        update.SetLong(":BoxID", client.first);
        // Only the suspension bit changes: flags 0x5 become 0x100005 when suspending and 0x5 again
        // when released. Repeating the same request gives the same value.
        update.SetLong(":Flag", bSuspend ? (client.second | kClientSuspended) : (client.second & ~kClientSuspended));
        // Audited one client at a time, so each changed client has its own entry with its serial
        // and flags. The first failure ends the loop.
        if (!g_sAuditManager.AuditedUpdate(error, sUser, update, CAuditManager::kQvbox, {{"flags", ":Flag"}},
                                           {"box_id", "qvbox_snum", "flags"}))
            return;
    }
}

// The request fields have two readings. With the marker in m_nRepId, m_nMode is a plain on or off
// for the clients of the customer; otherwise m_nMode is the customer's new status, stored as it
// is.
void SetStatus(ApiDatabase& database, const std::string& sUser, const CustomerReq& request, CApiError& error)
{
    const std::string sNumber = request.m_szAccountNum;
    CQvDirector& director = GetQvDirector();
    if (request.m_nRepId == kClientFlagMode) {
        SetClientFlags(database, sUser, sNumber, request.m_nMode != 0, error);
    } else {
        // Stays 0 unless this call takes the lock, so the undo below knows whether there is one to
        // give back.
        int64_t nLockedAccount = 0;
        // Only with this setting on does the persistent lock follow the status; otherwise the
        // status is written without looking the account up first.
        if (g_Configure.GetBool(configid::kCustomerByAccount)) {
            int64_t nAccountId = 0;
            if (!FindAccount(database, sNumber, nAccountId, error))
                return;
            // Bit 1 of the new status decides: status 3 takes the lock, status 2 releases it.
            if ((request.m_nMode & 1) != 0) {
                // Locked before the status is written: when the lock is refused, the status has
                // not been changed yet.
                if (!director.PersistentLock(nAccountId, 0, 0, kCustomerLockType, kCustomerLockActivity, sUser,
                                             error, true))
                    return;
                nLockedAccount = nAccountId;
            } else {
                director.PersistentUnlock(nAccountId, 0, 0, kCustomerLockType);
            }
        }
        // :Account serves the condition, the other two values serve the assignments named in the
        // call below. The status date is set to the current time on every call, even for an
        // unchanged status.
        ApiPreparedStatement update;
        update.m_sSQL = "account_num=:Account";
        update.SetString(":Account", sNumber);
        update.SetLong(":Status", request.m_nMode);
        update.SetTime(":tnow", static_cast<long>(std::time(nullptr)));
        if (!g_sAuditManager.AuditedUpdate(error, sUser, update, CAuditManager::kCustomer,
                                           {{"status", ":Status"}, {"status_date", ":tnow"}},
                                           {"account_id", "account_num", "status", "status_date"})) {
            // The status stays as it was: so does its lock.
            if (nLockedAccount != 0)
                director.PersistentUnlock(nLockedAccount, 0, 0, kCustomerLockType);
            return;
        }
    }
    // Also reached after SetClientFlags stopped at an error, so clients changed before it are
    // shown as well.
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kRefreshCustomerChanged, 0, 0, sNumber.c_str(), nullptr);
}

// ---- 3: update --------------------------------------------------------------

bool UpdateOne(ApiDatabase& database, const std::string& sUser, const CustomerList& item, CApiError& error)
{
    // Covers the read of the stored flags and the write that follows, so no other holder of this
    // lock can change the kept bits in between.
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_CustomerClientLock);
    // An update can move the customer to another storage group, so the target is tested here just
    // as for a new customer.
    if (!CheckExtGroupHasStorage(database, item.m_nStorageGroupId, error))
        return false;
    int64_t nAccountId = 0;
    int64_t nFlag = item.m_nFlag;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT account_id, flag FROM customer WHERE account_num = :Account";
        query.SetString(":Account", item.m_szAccountNum);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        if (rows->Next() == 0) {
            nAccountId = sysdb::ColumnLong(*rows, 0);
            // Request flag 0x01 with stored flag 0x32 gives 0x01 | (0x32 & 0x30) = 0x31. The
            // request can therefore set the two kept bits but not clear them.
            nFlag |= sysdb::ColumnLong(*rows, 1) & kKeptCustomerFlags;
        }
    }
    ApiPreparedStatement update;
    update.m_sSQL = "account_num = :Account";
    update.SetString(":Account", item.m_szAccountNum);
    update.SetString(":Company", item.m_szCompanyName);
    update.SetString(":Contact", item.m_szContact);
    update.SetLong(":Loc", item.m_nLocationId);
    update.SetLong(":Flag", nFlag);
    update.SetLong(":ExtGroupID", item.m_nStorageGroupId);
    // The account number is only the key here and the status is left alone: it has its own
    // operation, which also handles the lock.
    if (!g_sAuditManager.AuditedUpdate(error, sUser, update, CAuditManager::kCustomer,
                                       {{"company_name", ":Company"},
                                        {"contact", ":Contact"},
                                        {"location_id", ":Loc"},
                                        {"flag", ":Flag"},
                                        {"ext_group_id", ":ExtGroupID"}},
                                       {"account_num", "company_name", "contact", "location_id", "flag",
                                        "ext_group_id"}))
        return false;
    GetQvDirector().ForceOperatorRefresh(kRefreshCustomerChanged, 0, 0, item.m_szAccountNum, nullptr);
    // 0 means that the number matched no customer row, so there is no record file to write.
    if (nAccountId != 0)
        RewriteRecordFile(nAccountId);
    return true;
}

void UpdateCustomers(ApiDatabase& database, const std::string& sUser, const ApiItems<CustomerList>& requestItems,
                     CApiError& error)
{
    // Items are handled in order and the first failure ends the run. The lock is taken inside
    // UpdateOne, so it is free between two items.
    for (const CustomerList& item : requestItems)
        if (!UpdateOne(database, sUser, item, error))
            return;
    GetQvDirector().InvalidateInternalCustomerList();
}

// ---- 4 to 8: lists ----------------------------------------------------------

// The first and the last second of the local month that holds the time.
void MonthOf(int64_t nTime, int64_t& nBegin, int64_t& nEnd)
{
    // A time in mid-February 2024 gives 1 February 00:00:00 and 29 February 23:59:59, both in the
    // server's time zone.
    time_t t = static_cast<time_t>(nTime);
    struct tm local {};
    localtime_r(&t, &local);
    local.tm_mday = 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 lets mktime find out whether daylight saving time applies; the value from localtime_r
    // belongs to another day and could shift the result by an hour.
    local.tm_isdst = -1;
    nBegin = static_cast<int64_t>(mktime(&local));
    // December becomes month 12, which mktime turns into January of the next year. The daylight
    // saving field is reset because the first mktime filled it in for the old month.
    local.tm_mon += 1;
    local.tm_isdst = -1;
    nEnd = static_cast<int64_t>(mktime(&local)) - 1;
}

// Three sources, tried in this order: the customers of an addon, customers known only from
// invoices, and the customer table. The first one the request selects is used and its branch
// returns; the filters of the later ones are then ignored.
void ListCustomers(ApiDatabase& database, const CustomerReq& request, ApiItems<CustomerList>& items,
                   CApiError& error)
{
    ApiPreparedStatement query;
    if (request.m_nAddonId != 0) {
        // Goes from the addon to its client by serial and from the client to its customer by
        // number, so the answer also names the client that has the addon.
        query.m_sSQL = "SELECT company_name, c.account_num, b.qvbox_snum, c.status FROM addons a, qvbox b, "
                       "customer c WHERE a.id = :AddonNum AND c.account_num = b.account_num AND "
                       "a.qvbox_snum = b.qvbox_snum";
        query.SetLong(":AddonNum", request.m_nAddonId);
        ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
            Put(item.m_szCompanyName, sysdb::ColumnText(r, 0));
            Put(item.m_szAccountNum, sysdb::ColumnText(r, 1));
            Put(item.m_szBoxSerial, sysdb::ColumnText(r, 2));
            item.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(r, 3));
        });
        return;
    }
    // Finds customers that still have consolidated invoices but no customer row. An invoice
    // without a client has its serial as NULL or as an empty text, so both are tested.
    if (request.m_nFromInvoices != 0) {
        query.m_sSQL = "SELECT i.c_account_id, i.c_company_name, i.b_account_num, i.s_rep_id, i.s_group_id "
                       "FROM head_inv i WHERE NOT EXISTS (SELECT 1 FROM customer c WHERE c.account_num = "
                       "i.b_account_num) AND (i.b_qvbox_snum IS NULL OR i.b_qvbox_snum = '') AND i.consolidation = 1";
        // Any moment within the month selects the whole month; 0 or less means invoices of every
        // date.
        if (request.m_nFromDate >= 1) {
            int64_t nBegin = 0;
            int64_t nEnd = 0;
            MonthOf(request.m_nFromDate, nBegin, nEnd);
            query.m_sSQL += " AND i.to_date BETWEEN :BeginOfMonth AND :EndOfMonth";
            query.SetLong(":BeginOfMonth", nBegin);
            query.SetLong(":EndOfMonth", nEnd);
        }
        // Added last because it must follow the optional date condition. Several invoices of one
        // customer fold into one row, but a customer invoiced under two names appears twice.
        query.m_sSQL += " GROUP BY i.c_account_id, i.c_company_name, i.b_account_num, i.s_rep_id, i.s_group_id";
        ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
            item.m_nAccountID = sysdb::ColumnLong(r, 0);
            Put(item.m_szCompanyName, sysdb::ColumnText(r, 1));
            Put(item.m_szAccountNum, sysdb::ColumnText(r, 2));
            item.m_nRepId = sysdb::ColumnLong(r, 3);
            item.m_nStorageGroupId = sysdb::ColumnLong(r, 4);
        });
        return;
    }
    // The LEFT JOIN keeps customers whose location row is missing. "WHERE 1 = 1" lets each
    // optional filter below begin with AND, whichever of them are present.
    query.m_sSQL = "SELECT company_name, account_num, status, account_id, rep_id, flag, location.email_addr, "
                   "contact, ext_group_id FROM customer LEFT JOIN location on customer.location_id = location.id "
                   "WHERE 1 = 1 ";
    // The filters add up: a sales group together with a representative outside that group finds
    // nothing. A value of 0 or less leaves a filter out.
    if (request.m_nSalesGroupId > 0) {
        query.m_sSQL += " AND rep_id IN (SELECT rep_id FROM sale_reps WHERE group_id = :GroupID)";
        query.SetLong(":GroupID", request.m_nSalesGroupId);
    }
    if (request.m_nRepId > 0) {
        query.m_sSQL += " AND rep_id = :RepID";
        query.SetLong(":RepID", request.m_nRepId);
    }
    if (request.m_szCompanyPattern[0] != '\0') {
        query.m_sSQL += " AND company_name LIKE :CoName";
        query.SetString(":CoName", LikePattern(request.m_szCompanyPattern));
    }
    ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
        Put(item.m_szCompanyName, sysdb::ColumnText(r, 0));
        Put(item.m_szAccountNum, sysdb::ColumnText(r, 1));
        item.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(r, 2));
        item.m_nAccountID = sysdb::ColumnLong(r, 3);
        item.m_nRepId = sysdb::ColumnLong(r, 4);
        item.m_nFlag = sysdb::ColumnLong(r, 5);
        Put(item.m_szLocationEmail, sysdb::ColumnText(r, 6));
        Put(item.m_szContact, sysdb::ColumnText(r, 7));
        item.m_nStorageGroupId = sysdb::ColumnLong(r, 8);
    });
}

// Shared by three invoice queries, which must therefore all select name, number, serial and date
// in this order.
void FillSubject(ApiResultSet& r, CustomerList& item)
{
    Put(item.m_szCompanyName, sysdb::ColumnText(r, 0));
    Put(item.m_szAccountNum, sysdb::ColumnText(r, 1));
    Put(item.m_szBoxSerial, sysdb::ColumnText(r, 2));
    item.m_nStatusDate = sysdb::ColumnLong(r, 3);
}

// A start date selects invoices of a period, otherwise the invoice flag selects clients that no
// longer exist, otherwise the existing clients are listed. Each branch returns, so the later
// request fields count only in the last one.
void ListSubjectsOrClients(ApiDatabase& database, const CustomerReq& request, ApiItems<CustomerList>& items,
                           CApiError& error)
{
    ApiPreparedStatement query;
    if (request.m_nFromDate >= 1) {
        // The two views do not overlap: the consolidated one takes invoices without a serial, the
        // other takes invoices with a serial that also have a row in addch_inv.
        if (request.m_nMode == kConsolidatedView)
            query.m_sSQL = "SELECT c_company_name, b_account_num, b_qvbox_snum, to_date FROM head_inv WHERE "
                           "(b_qvbox_snum IS NULL OR b_qvbox_snum = '') AND consolidation = 1 AND to_date BETWEEN :FromDate AND :ToDate";
        else
            query.m_sSQL = "SELECT c_company_name, b_account_num, b_qvbox_snum, to_date FROM head_inv WHERE "
                           "b_qvbox_snum IS NOT NULL AND b_qvbox_snum <> '' AND to_date BETWEEN :FromDate AND :ToDate AND invoice_num IN "
                           "(SELECT invoice_num FROM addch_inv)";
        // BETWEEN includes both ends, and the dates are used just as sent, not widened to a whole
        // month as in ListCustomers.
        query.SetLong(":FromDate", request.m_nFromDate);
        query.SetLong(":ToDate", request.m_nToDate);
        ListRows(database, query, items, error, FillSubject);
        return;
    }
    // The LEFT JOIN with the NULL test keeps serials that are gone from qvbox, and h holds the
    // last invoice date of each serial. A client last invoiced in April is listed with April only;
    // two invoices with that same last date give two rows.
    if (request.m_nFromInvoices != 0) {
        // A customer's own invoice has an empty serial here (stored as ''
        // rather than NULL): it belongs to no client and is left out.
        query.m_sSQL = "SELECT i.c_company_name, i.b_account_num, i.b_qvbox_snum, i.to_date  FROM head_inv i "
                       "LEFT JOIN qvbox b ON i.b_qvbox_snum = b.qvbox_snum, (SELECT b_qvbox_snum, MAX(to_date) as "
                       "ld FROM head_inv GROUP BY b_qvbox_snum) h WHERE b.qvbox_snum IS NULL AND i.to_date = h.ld "
                       "AND h.b_qvbox_snum = i.b_qvbox_snum AND i.b_qvbox_snum <> ''";
        // The contact field carries the last invoice date as text here. tm_mon counts from 0 and
        // tm_year from 1900, so 5 March 2024 is shown as 05/03/2024.
        ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
            FillSubject(r, item);
            time_t t = static_cast<time_t>(item.m_nStatusDate);
            struct tm local {};
            localtime_r(&t, &local);
            std::snprintf(item.m_szContact, sizeof(item.m_szContact), "%02d/%02d/%04d", local.tm_mday,
                          local.tm_mon + 1, local.tm_year + 1900);
        });
        return;
    }
    // The LEFT JOINs keep clients that have no bandwidth row, schedule or hotfix directory;
    // COALESCE turns a missing directory into an empty text.
    query.m_sSQL =
        "SELECT c.company_name, c.account_num, d.qvbox_snum, d.box_id, c.account_id, d.creation_date, "
        "e.limit_tosystem, e.limit_toclient, e.schedid_tosystem, e.schedid_toclient, f.name, g.name, "
        "COALESCE(h.hotfix_dir, '') FROM customer c, qvbox d LEFT JOIN bandwidth e ON d.box_id = e.box_id "
        "LEFT JOIN bandwidth_schedule f ON e.schedid_tosystem = f.bw_sched_id LEFT JOIN bandwidth_schedule g ON "
        "e.schedid_toclient = g.bw_sched_id LEFT JOIN hotfix_dir h ON (h.box_id = d.box_id) "
        "WHERE d.account_num = c.account_num";
    std::string sAccount = request.m_szAccountNum;
    // A serial replaces the account filter. Serial and account together search by serial alone,
    // whatever the client's status; a serial without an account leaves out clients with status 3.
    if (request.m_szBoxSerial[0] != '\0') {
        query.m_sSQL += " AND d.qvbox_snum = :Password";
        query.SetString(":Password", request.m_szBoxSerial);
        if (sAccount.empty())
            query.m_sSQL += " AND d.status <> 3";
        sAccount.clear();
    }
    // sAccount was cleared above when a serial is given, so this filter works only for a search
    // without one.
    if (!sAccount.empty()) {
        query.m_sSQL += " AND c.account_num = :AccountNum";
        query.SetString(":AccountNum", sAccount);
    }
    if (request.m_szCompanyPattern[0] != '\0') {
        query.m_sSQL += " AND c.company_name LIKE :CoName";
        query.SetString(":CoName", LikePattern(request.m_szCompanyPattern));
    }
    query.m_sSQL += " ORDER BY qvbox_snum";
    // The message fields are borrowed for clients: m_nAccountID holds the box id and m_nLocationId
    // the account id. The bill scales hold the two bandwidth limits, the archive scale and the
    // flag hold the schedule ids, and the e-mail field holds the name of the first schedule.
    ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
        Put(item.m_szCompanyName, sysdb::ColumnText(r, 0));
        Put(item.m_szAccountNum, sysdb::ColumnText(r, 1));
        Put(item.m_szBoxSerial, sysdb::ColumnText(r, 2));
        item.m_nAccountID = sysdb::ColumnLong(r, 3);
        item.m_nLocationId = sysdb::ColumnLong(r, 4);
        item.m_nStatusDate = sysdb::ColumnLong(r, 5);
        item.m_nBillScale1 = sysdb::ColumnLong(r, 6);
        item.m_nBillScale2 = sysdb::ColumnLong(r, 7);
        item.m_nArchiveScaleId = sysdb::ColumnLong(r, 8);
        item.m_nFlag = sysdb::ColumnLong(r, 9);
        Put(item.m_szLocationEmail, sysdb::ColumnText(r, 10));
        Put(item.m_szBandwidthSchedule, sysdb::ColumnText(r, 11));
        item.m_sHotfixDir = sysdb::ColumnText(r, 12);
    });
}

// m_nRepId carries the id of the scale, and m_nMode chooses the column it is compared with; any
// mode other than 1 and 2 means the two billing scales.
void ListScaleUsers(ApiDatabase& database, const CustomerReq& request, ApiItems<CustomerList>& items,
                    CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT DISTINCT c.company_name, c.account_num, b.qvbox_snum FROM customer c, qvbox b WHERE ";
    if (request.m_nMode == 1)
        query.m_sSQL += "b.credit_scale = :ScaleID";
    else if (request.m_nMode == 2)
        query.m_sSQL += "b.zek_scale_id = :ScaleID";
    else
        query.m_sSQL += "(b.billing_scale = :ScaleID OR b.second_billing_scale = :ScaleID)";
    // AND binds tighter than OR, so the billing condition above needs its parentheses: without
    // them a match on the first scale would skip this join and pair the client with every
    // customer.
    query.m_sSQL += " AND c.account_num = b.account_num ORDER BY c.account_num";
    query.SetLong(":ScaleID", request.m_nRepId);
    ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
        Put(item.m_szCompanyName, sysdb::ColumnText(r, 0));
        Put(item.m_szAccountNum, sysdb::ColumnText(r, 1));
        Put(item.m_szBoxSerial, sysdb::ColumnText(r, 2));
    });
}

void ListServiceEnding(ApiDatabase& database, ApiItems<CustomerList>& items, CApiError& error)
{
    // Time2Long fills the buffer with an SQL expression that yields the date as a number. It is
    // placed in the select list, so the column can be read with ColumnLong.
    char szEnd[256] = {};
    database.Time2Long(szEnd, "b.service_end_date");
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT c.company_name,b.qvbox_snum, ") + szEnd +
                   " ,c.account_id  FROM customer c, qvbox b  WHERE c.account_num = b.account_num  AND "
                   "b.service_end_date >= :TimeNow  AND b.service_end_date <= :TimeNext  ORDER BY "
                   "b.service_end_date";
    // The clock is read once, so both ends of the window rest on the same moment: 1700000000 gives
    // an upper end of 1702592000. Services that have already ended are not listed.
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    query.SetTime(":TimeNow", static_cast<long>(nNow));
    query.SetTime(":TimeNext", static_cast<long>(nNow + kServiceEndWindow));
    ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
        Put(item.m_szCompanyName, sysdb::ColumnText(r, 0));
        Put(item.m_szBoxSerial, sysdb::ColumnText(r, 1));
        item.m_nStatusDate = sysdb::ColumnLong(r, 2);
        item.m_nAccountID = sysdb::ColumnLong(r, 3);
        // The account id is given in three fields of the item, so neither of these two holds a
        // representative or a location in this list.
        item.m_nRepId = item.m_nAccountID;
        item.m_nLocationId = item.m_nAccountID;
    });
}

void ReadOne(ApiDatabase& database, const std::string& sUser, const CustomerReq& request,
             ApiItems<CustomerList>& items, CApiError& error)
{
    // For a customer known only from invoices the answer stays empty, without an error.
    if (request.m_nFromInvoices != 0)
        return;
    // This read also writes: unused locations are deleted first, under the operator's name, and a
    // failure there ends the request before the customer is read. Callers must not hold the
    // location lock on the way in, unlike the Held variant used by the delete.
    if (!DeleteUnusedLocations(sUser, error, &database))
        return;
    char szExpire[256] = {};
    database.Time2Long(szExpire, "c.bill_expire");
    // The customer's own location is joined strictly, so a customer without one gives no row; the
    // billing location and scales are optional and come back as 0 or a blank. The constant 'x'
    // fills the place of the serial.
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT c.company_name, c.account_num, 'x', c.status, c.contact, c.rep_id, "
                               "c.account_id, c.location_id, l1.name, c.status_date, l1.email_addr, "
                               "COALESCE(c.billing_location_id,0), COALESCE(l2.name,' '), COALESCE(c.sla_scale,0), "
                               "COALESCE(c.bill_scale1, 0), COALESCE(b1.name,' '), COALESCE(c.bill_scale2,0), "
                               "COALESCE(b2.name,' '), ") +
                   szExpire +
                   ", c.flag, c.customer_sid, c.zek_scale_id, c.ext_group_id "
                   " FROM location l1, customer c  LEFT JOIN location l2 ON l2.id = c.billing_location_id  "
                   "LEFT JOIN billing_scale b1 ON b1.scale_id = c.bill_scale1  LEFT JOIN billing_scale b2 ON "
                   "b2.scale_id = c.bill_scale2  WHERE c.location_id = l1.id  AND c.account_num = :Account";
    query.SetString(":Account", request.m_szAccountNum);
    // Columns are read by position, 0 to 22, with the expire expression at 18. A column inserted
    // in the select shifts all those after it.
    ListRows(database, query, items, error, [](ApiResultSet& r, CustomerList& item) {
        Put(item.m_szCompanyName, sysdb::ColumnText(r, 0));
        Put(item.m_szAccountNum, sysdb::ColumnText(r, 1));
        Put(item.m_szBoxSerial, sysdb::ColumnText(r, 2));
        item.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(r, 3));
        Put(item.m_szContact, sysdb::ColumnText(r, 4));
        item.m_nRepId = sysdb::ColumnLong(r, 5);
        item.m_nAccountID = sysdb::ColumnLong(r, 6);
        item.m_nLocationId = sysdb::ColumnLong(r, 7);
        Put(item.m_szLocationName, sysdb::ColumnText(r, 8));
        item.m_nStatusDate = sysdb::ColumnLong(r, 9);
        Put(item.m_szLocationEmail, sysdb::ColumnText(r, 10));
        item.m_nBillingLocationId = sysdb::ColumnLong(r, 11);
        Put(item.m_szBillingLocationName, sysdb::ColumnText(r, 12));
        item.m_nSlaScale = sysdb::ColumnLong(r, 13);
        item.m_nBillScale1 = sysdb::ColumnLong(r, 14);
        Put(item.m_szBillScale1Name, sysdb::ColumnText(r, 15));
        item.m_nBillScale2 = sysdb::ColumnLong(r, 16);
        Put(item.m_szBillScale2Name, sysdb::ColumnText(r, 17));
        item.m_nBillExpire = sysdb::ColumnLong(r, 18);
        item.m_nFlag = sysdb::ColumnLong(r, 19);
        Put(item.m_szCustomerSid, sysdb::ColumnText(r, 20));
        item.m_nArchiveScaleId = sysdb::ColumnLong(r, 21);
        item.m_nStorageGroupId = sysdb::ColumnLong(r, 22);
    });
}

// ---- 11: history export -----------------------------------------------------

void ExportHistory(CApiServer* pListener, Api_Server_Manager* pDispatcher, const CustomerReq& request,
                   CApiError& error)
{
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    // The export is started as an activity, so a request whose node context offers no activity
    // list is refused as an invalid operation.
    if (context.pActivities == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    // The outcome of the start goes into the error. The directory from the request is passed on
    // together with the configured export root.
    StartExportHistoryActivity(*context.pActivities, request.m_szAccountNum, request.m_sExportDir,
                               g_Configure.GetExportRoot(), error);
}

} // namespace
} // namespace customerrequest

// Returns 0 on every path; the result is found in the answer's error and items, not in the return
// value.
int OperOnCustomer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace customerrequest;
    // Taken before the message parts are checked, so that a missing part can be reported;
    // pResponse must therefore not be null.
    CApiError& error = pResponse->m_Error;
    const CustomerReq* pHeader = MessageHeader<CustomerReq>(pRequest);
    ApiItems<CustomerList>* pRequestItems = MessageItems<CustomerList>(pRequest);
    CustomerResp* pAnswer = MessageHeader<CustomerResp>(pResponse);
    ApiItems<CustomerList>* pItems = MessageItems<CustomerList>(pResponse);
    // All four parts are required whichever operation is asked for, so the handlers can take them
    // by reference without a check of their own.
    if (pHeader == nullptr || pRequestItems == nullptr || pAnswer == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // Handled before the connection is fetched, as the export start needs none from here.
    if (nOperation == kCustomerExportHistory) {
        ExportHistory(pListener, pDispatcher, *pHeader, error);
        return 0;
    }
    // An operation without a handler returns with the answer and its error untouched, and takes no
    // connection.
    if (nOperation < kCustomerAdd || nOperation > kCustomerReadOne)
        return 0;
    // Lives until the function returns, so the handlers may use the database during their call but
    // must not keep it.
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = connection.Get(error);
    if (pDatabase == nullptr)
        return 0;
    // This name goes into the audit rows and the event log written by the handlers.
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kCustomerAdd: AddCustomer(*pDatabase, sUser, *pRequestItems, *pAnswer, error); break;
    case kCustomerDelete: DeleteCustomer(*pDatabase, sUser, *pHeader, error); break;
    case kCustomerSetStatus: SetStatus(*pDatabase, sUser, *pHeader, error); break;
    case kCustomerUpdate: UpdateCustomers(*pDatabase, sUser, *pRequestItems, error); break;
    case kCustomerList: ListCustomers(*pDatabase, *pHeader, *pItems, error); break;
    case kCustomerListSubjects: ListSubjectsOrClients(*pDatabase, *pHeader, *pItems, error); break;
    case kCustomerListScaleUsers: ListScaleUsers(*pDatabase, *pHeader, *pItems, error); break;
    case kCustomerListEnding: ListServiceEnding(*pDatabase, *pItems, error); break;
    case kCustomerReadOne: ReadOne(*pDatabase, sUser, *pHeader, *pItems, error); break;
    default: break;
    }
    return 0;
}
