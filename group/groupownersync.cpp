/*
 * Applies a customer or client pushed by a peer server to this server's database, creating the row
 * when its number is unknown here and otherwise reconciling it. The two handlers at the end pass
 * through Serve into SyncGroupCustomer or SyncGroupClient, and both of these run their steps
 * inside InOwnerTransaction on one connection. Rows are written through the installed
 * IGroupOwnerStore, so SetGroupOwnerStore has to run before the first push. The cookies decide
 * whether both servers mean the same owner; a conflict stops the push before anything is written.
 * Folder, record file, refresh and answered cookie follow the commit, because they cannot be taken
 * back with the transaction.
 */
#include "group/groupownersync.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "group/groupcookie.h"
#include "group/groupdbquery.h"
#include "group/groupservices.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "sysrecords/recordfiles.h"

namespace {

constexpr int32_t kKeyErrorType = 0x301;
constexpr int32_t kLocationBillingIds = 5;
// Tested and set on existing rows, whereas a new row gets both bits of kReplicatedBits. A row with
// flags 0x01 becomes 0x21 by an update; a client created from request flags 0x01 starts with 0x31.
constexpr int64_t kSharedBit = 0x20;
constexpr int64_t kReplicatedBits = 0x30;
// ForceOperatorRefresh kinds.
constexpr int32_t kCustomerAdded = 3;
constexpr int32_t kCustomerChanged = 4;
constexpr int32_t kClientAdded = 6;
constexpr int32_t kClientChanged = 7;

// Not owned: the installer keeps the store alive for as long as pushes can run. It is atomic
// because Store loads it on the threads that serve pushes, while SetGroupOwnerStore may replace
// it.
std::atomic<IGroupOwnerStore*> g_pOwnerStore{nullptr};

using Cookie = char[kGrpCookieSize];

// Only kWrite makes a cookie difference a reason to update the row. kSame and kKeepStored both
// leave the stored value in force, and kConflict ends the push.
enum class CookieOutcome { kSame, kWrite, kKeepStored, kConflict };

// Reconciles the stored cookie with the sent one; effective receives the
// cookie in force afterwards.
CookieOutcome ReconcileCookie(const char* pStored, const char* pSent, char* pEffective)
{
    // Equality is tested first, so the cases below deal with differing cookies. With X and Y as
    // two different non-empty cookies: stored empty and sent X gives kWrite with X in force;
    // stored X and sent empty gives kKeepStored with X in force; stored X and sent Y gives
    // kConflict.
    if (SameGroupCookie(pStored, pSent)) {
        std::memcpy(pEffective, pSent, kGrpCookieSize);
        return CookieOutcome::kSame;
    }
    if (!HasGroupCookie(pStored)) {
        std::memcpy(pEffective, pSent, kGrpCookieSize);
        return CookieOutcome::kWrite;
    }
    // An empty sent cookie does not erase a stored one. The stored value becomes the effective
    // one, and the response later carries it back to the peer.
    if (!HasGroupCookie(pSent)) {
        std::memcpy(pEffective, pStored, kGrpCookieSize);
        return CookieOutcome::kKeepStored;
    }
    // pEffective is left unwritten here, so a caller must not read it after a conflict.
    return CookieOutcome::kConflict;
}

// The number is appended as a further error text and is not an argument of the key's own text.
// Args fill the key's text, as "AccountID" does for the configuration error in SyncGroupClient.
template <typename... Args>
void KeyErrorWithNumber(CApiError& error, const char* pszKey, const std::string& sNumber, const Args&... args)
{
    SetKeyError(error, kKeyErrorType, pszKey, args...);
    error.AddErrorText(sNumber.c_str());
}

// Yields the translated text, not the key, so the placeholder columns of a new location hold
// readable words in the language in force when the row was made.
std::string Text(const char* pszKey) { return CTranslatedLocalizedString(pszKey).m_sText; }

// Null means that no store is installed and that the error is already set; the caller just
// returns.
IGroupOwnerStore* Store(CApiError& error)
{
    IGroupOwnerStore* pStore = g_pOwnerStore.load();
    if (pStore == nullptr)
        error.SetError(-2, "the group owner store is not installed", 0x304);
    return pStore;
}

std::unique_ptr<ApiResultSet> Query(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error)
{
    return GroupQuery(database, statement, error);
}

// Whether the number was given up here by a renumbering.
bool IsRenumbered(ApiDatabase& database, const char* pszSQL, const std::string& sNumber, bool& bFound,
                  CApiError& error)
{
    // The return value and bFound answer different questions: false means that the query failed
    // and the error is set, while bFound tells whether a history row exists. bFound is not touched
    // on failure.
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetString(":Num", sNumber);
    std::unique_ptr<ApiResultSet> rows = Query(database, statement, error);
    if (!rows)
        return false;
    bFound = rows->Next() == 0;
    return true;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A new location row with the placeholder texts.
bool InsertLocation(IGroupOwnerStore& store, ApiDatabase& database, const std::string& sUser, int64_t nLocationId,
                    const std::string& sName, int64_t nBillingId, CApiError& error)
{
    // The statement carries bindings only and no SQL text; the pairs below tie each column to a
    // placeholder. One placeholder may serve several columns, as :Unknown does for the address,
    // city and phone.
    ApiPreparedStatement values;
    values.SetLong(":LocID", nLocationId);
    values.SetString(":Name", sName);
    values.SetString(":Unknown", Text("STATUS_UNKNOWN"));
    values.SetString(":State", "??");
    values.SetString(":Zip", Text("POSTALZIP_UNKNOWN"));
    values.SetString(":Country", "???");
    values.SetLong(":BillLocID", nBillingId);
    return store.AuditedInsert(error, sUser, values, IGroupOwnerStore::kLocation,
                               {{"id", ":LocID"},
                                {"name", ":Name"},
                                {"addr1", ":Unknown"},
                                {"city", ":Unknown"},
                                {"phone", ":Unknown"},
                                {"prov_state", ":State"},
                                {"postal_zip", ":Zip"},
                                {"country", ":Country"},
                                {"location_billing_id", ":BillLocID"}},
                               {"id", "name"}, database);
}

bool InsertLocationBilling(IGroupOwnerStore& store, ApiDatabase& database, const std::string& sUser,
                           int64_t nBillingId, const std::string& sContact, CApiError& error)
{
    // The row is filled with placeholders apart from its id and contact. It has to exist before
    // InsertLocation stores its id in location_billing_id.
    ApiPreparedStatement values;
    values.SetLong(":BillLocID", nBillingId);
    values.SetString(":Unknown", Text("STATUS_UNKNOWN"));
    values.SetLong(":Zero", 0);
    values.SetLong(":One", 1);
    values.SetString(":Contact", sContact);
    return store.AuditedInsert(error, sUser, values, IGroupOwnerStore::kLocationBilling,
                               {{"id", ":BillLocID"},
                                {"po_num", ":Unknown"},
                                {"billing_plan", ":Zero"},
                                {"bank_name", ":Unknown"},
                                {"bank_account", ":Unknown"},
                                {"tax1", ":One"},
                                {"tax2", ":One"},
                                {"contact", ":Contact"},
                                {"bill_on", ":Zero"}},
                               {"id", "contact"}, database);
}

// The customer's row is new here: its billing row, location and row, its
// defaults.
bool CreateCustomer(IGroupOwnerStore& store, ApiDatabase& database, const std::string& sUser,
                    const GrpCustomerReq& request, CApiError& error)
{
    // The caller found no customer with this account number, but the id may still belong to
    // another number. If id 12 is stored here as "A-100" and the peer pushes id 12 as "A-200", the
    // push is refused with an error that names "A-200".
    ApiPreparedStatement byId;
    byId.m_sSQL = "SELECT account_num FROM customer WHERE account_id = :AccID";
    byId.SetLong(":AccID", request.m_nAccId);
    std::unique_ptr<ApiResultSet> rows = Query(database, byId, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        KeyErrorWithNumber(error, "QVERR_GROUP_ACCOUNT_ID_EXIST", request.m_sAccountNum);
        return false;
    }
    // The result set is released before the connection is used for the next statement; the same is
    // done after the other queries here.
    rows.reset();
    // The id came from the peer and not from this server's sequence. Raising the sequence keeps a
    // later locally made customer from being handed the same id.
    GetQvDirector().RaiseSysID(CQvDirector::kAccountIds, request.m_nAccId);

    ApiPreparedStatement reps;
    reps.m_sSQL = "SELECT MIN(rep_id) from sale_reps";
    rows = Query(database, reps, error);
    if (!rows)
        return false;
    // The new customer is assigned to the lowest rep id found, or to 0 when the query yields no
    // row.
    const int64_t nRepId = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    rows.reset();

    // The rows are made in the order of their references: the billing row first, then the location
    // that holds the billing id, then the customer that holds the location id. A failure at any
    // step returns false before the commit, so the caller does not commit a partial chain.
    const int64_t nBillingId = GetQvDirector().getNextSysID(kLocationBillingIds);
    if (!InsertLocationBilling(store, database, sUser, nBillingId, request.m_sContact, error))
        return false;
    const int64_t nLocationId = GetQvDirector().getNextSysID(CQvDirector::kLocationIds);
    if (!InsertLocation(store, database, sUser, nLocationId, request.m_sAccountNum, nBillingId, error))
        return false;

    // Read once, so that status_date and last_invoice of the new row are equal.
    const int64_t nNow = Now();
    ApiPreparedStatement values;
    values.SetLong(":AccID", request.m_nAccId);
    values.SetString(":AccNum", request.m_sAccountNum);
    values.SetString(":Company", request.m_sCompanyName);
    values.SetString(":Contact", request.m_sContact);
    values.SetLong(":Zero", 0);
    values.SetLong(":Now", nNow);
    BindGroupCookie(values, ":Cookie", request.m_AccCookie);
    values.SetLong(":LocID", nLocationId);
    values.SetLong(":RepID", nRepId);
    // Sets the shared bit from the start, which SyncGroupClient requires of the customer when it
    // handles an existing client.
    values.SetLong(":Flag", kReplicatedBits);
    values.SetLong(":One", 1);
    // billing_location_id names a location row (the new one), whose
    // location_billing_id names the billing row.
    if (!store.AuditedInsert(error, sUser, values, IGroupOwnerStore::kCustomer,
                             {{"account_id", ":AccID"},
                              {"account_num", ":AccNum"},
                              {"company_name", ":Company"},
                              {"contact", ":Contact"},
                              {"status", ":Zero"},
                              {"status_date", ":Now"},
                              {"enc_cookie", ":Cookie"},
                              {"location_id", ":LocID"},
                              {"rep_id", ":RepID"},
                              {"flag", ":Flag"},
                              {"last_invoice", ":Now"},
                              {"billing_location_id", ":LocID"},
                              {"bill_scale1", ":One"}},
                             {"account_id", "account_num", "company_name"}, database))
        return false;
    // The defaults refer to the account id, so they follow the customer row, and they run on the
    // same connection to be part of the same transaction.
    return store.AddCustomerDefaults(request.m_nAccId, error, database);
}

// The owner's folder in the storage (a customer's with client 0); errors
// are dropped.
void MakeOwnerFolder(int64_t nAccountId, int64_t nBoxId, int64_t nExtGroupId)
{
    // Without a file system manager the folder is skipped and the push still succeeds, since the
    // owner is already committed by then.
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    if (pFS == nullptr)
        return;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccountId, nBoxId, 0);
    CDiscardingErrorHolder dropped;
    pFS->CreateDirectory(sPath.c_str(), &dropped, static_cast<long>(nExtGroupId), 0, false);
}

// One push's frame: the store's connection in a transaction, a number given
// up by a renumbering refused (with the key's error), then the owner's own
// steps.
template <typename Steps>
void InOwnerTransaction(const char* pszRenumberedSQL, const std::string& sNumber, const char* pszRenumberedKey,
                        CApiError& error, Steps steps)
{
    // Clears what an earlier call may have left, because the steps return nothing and their
    // failure shows only in this error.
    error = CApiError();
    IGroupOwnerStore* pStore = Store(error);
    // Without a store the connection is not requested, so the error set by Store stays as it is.
    ApiDatabase* pDatabase = pStore ? sysdb::Connection(error) : nullptr;
    if (pDatabase == nullptr)
        return;
    ApiDatabase& database = *pDatabase;
    const std::unique_ptr<IGroupTransaction> pTransaction = GroupServices().OpenTransaction(database);
    if (!pTransaction->Begin(error))
        return;

    bool bRenumbered = false;
    // Runs inside the transaction and before any lookup of the owner. A number that was renamed
    // here from "A-100" to "B-100" must not come back as a new owner when a peer still pushes
    // "A-100".
    if (!IsRenumbered(database, pszRenumberedSQL, sNumber, bRenumbered, error))
        return;
    if (bRenumbered) {
        KeyErrorWithNumber(error, pszRenumberedKey, sNumber);
        return;
    }
    // The steps have to call Commit themselves on success. This frame does not commit, so a step
    // that returns early leaves its writes uncommitted, and the transaction object ends when this
    // function returns.
    steps(*pStore, database, *pTransaction);
}

// After a new owner's commit: its folder, its record file (errors dropped)
// and the sent cookie answered.
template <typename SaveRecord>
void SettleNewOwner(int64_t nAccountId, int64_t nBoxId, int64_t nExtGroupId, SaveRecord saveRecord,
                    const char* pSentCookie, char* pAnsweredCookie)
{
    // The owner is already committed, so failures of the folder or the record file are dropped;
    // reporting them would tell the peer that a stored owner had been refused.
    MakeOwnerFolder(nAccountId, nBoxId, nExtGroupId);
    CApiError ignored;
    saveRecord(ignored);
    // A new row was stored with the sent cookie, so there is nothing to reconcile and the sent
    // cookie is the one in force.
    std::memcpy(pAnsweredCookie, pSentCookie, kGrpCookieSize);
}

// The operators' and the customer list's news of an added or changed owner.
void AnnounceOwner(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber, const char* pszAccountNum,
                   const char* pszBoxNum)
{
    // The list is invalidated before the operators are told, so that a reload prompted by the
    // refresh does not meet the list from before the change.
    GetQvDirector().InvalidateInternalCustomerList();
    GetQvDirector().ForceOperatorRefresh(nKind, nFirstNumber, nSecondNumber, pszAccountNum, pszBoxNum);
}

// Reconciles an existing owner's cookies; false with the key's error on a
// conflict.  bWrite: the sent cookie is to be stored.
bool AgreeOnCookie(const char* pStored, const char* pSent, char* pEffective, const char* pszConflictKey,
                   const std::string& sNumber, bool& bWrite, CApiError& error)
{
    // pEffective and bWrite are meaningful only when this returns true; on a conflict the error is
    // set and neither is assigned.
    const CookieOutcome outcome = ReconcileCookie(pStored, pSent, pEffective);
    if (outcome == CookieOutcome::kConflict) {
        KeyErrorWithNumber(error, pszConflictKey, sNumber);
        return false;
    }
    bWrite = outcome == CookieOutcome::kWrite;
    return true;
}

// The audited update of an existing owner's row; a failure names the owner.
bool UpdateOwner(IGroupOwnerStore& store, ApiDatabase& database, const std::string& sUser,
                 const ApiPreparedStatement& condition, int nTable,
                 const std::vector<std::pair<std::string, std::string>>& assignments,
                 const std::vector<std::string>& keyColumns, const std::string& sNumber, CApiError& error)
{
    // The audit row names the row by its key columns and shows the
    // assigned ones, whose change is what makes the row.
    std::vector<std::string> entries = keyColumns;
    // For a client update the entries become box_id, qvbox_snum, flags, enc_cookie and contact:
    // the key columns first, then the assigned ones in their order.
    for (const auto& assignment : assignments)
        entries.push_back(assignment.first);
    // The condition statement does double duty: its SQL text is the WHERE clause, and its bindings
    // hold the values for that clause as well as for the assignments. A placeholder used in an
    // assignment must therefore be bound in it too.
    if (store.AuditedUpdate(error, sUser, condition, nTable, assignments, entries, database))
        return true;
    error.AddErrorText(sNumber.c_str());
    return false;
}

}  // namespace

// Passing null takes the store out again; pushes that start afterwards fail with error -2 from
// Store.
void SetGroupOwnerStore(IGroupOwnerStore* pStore) { g_pOwnerStore.store(pStore); }

// The customer is looked up by account number, and its id, cookie and shared bit are then checked
// against the request. The response cookie is filled only after a successful commit, so on failure
// the error is the whole answer.
void SyncGroupCustomer(const std::string& sUser, const GrpCustomerReq& request, GrpCustomerResp& response,
                       CApiError& error)
{
    InOwnerTransaction(
        "SELECT new_account_num FROM history_customer_num WHERE old_account_num = :Num", request.m_sAccountNum,
        "QVERR_ACC_NUM_ALREADY_EXISTS", error,
        [&](IGroupOwnerStore& store, ApiDatabase& database, IGroupTransaction& transaction) {
            ApiPreparedStatement select;
            select.m_sSQL = "SELECT flag, account_id, account_num, company_name, contact, enc_cookie FROM customer "
                            "WHERE account_num = :AccNum";
            select.SetString(":AccNum", request.m_sAccountNum);
            std::unique_ptr<ApiResultSet> rows = Query(database, select, error);
            if (!rows)
                return;

            // No row means that the number is new here. The id may still be taken, which
            // CreateCustomer checks.
            if (rows->Next() != 0) {
                rows.reset();
                // The commit is tried only when the creation succeeded. Either failure has set the
                // error, and the steps below must not run for a customer that was not stored.
                if (!CreateCustomer(store, database, sUser, request, error) || !transaction.Commit(error))
                    return;
                SettleNewOwner(
                    request.m_nAccId, 0, 0,
                    [&](CApiError& ignored) { SaveCustomerRecordFile(request.m_nAccId, ignored); },
                    request.m_AccCookie, response.m_AccCookie);
                AnnounceOwner(kCustomerAdded, static_cast<int32_t>(request.m_nAccId), 0,
                              request.m_sAccountNum.c_str(), nullptr);
                return;
            }

            const int64_t nFlag = sysdb::ColumnLong(*rows, 0);
            const int64_t nAccId = sysdb::ColumnLong(*rows, 1);
            const std::string sCompany = sysdb::ColumnText(*rows, 3);
            const std::string sContact = sysdb::ColumnText(*rows, 4);
            Cookie stored;
            ReadGroupCookie(*rows, 5, stored);
            rows.reset();
            // The same number under another id is a different customer. If "A-100" has id 12 here
            // and the request says id 15, the push is refused and the stored id stays.
            if (nAccId != request.m_nAccId) {
                KeyErrorWithNumber(error, "QVERR_ACC_NUM_ALREADY_EXISTS", request.m_sAccountNum);
                return;
            }
            Cookie effective;
            bool bWrite = false;
            if (!AgreeOnCookie(stored, request.m_AccCookie, effective, "QVERR_HANDSHAKE_ACC_ENC",
                               request.m_sAccountNum, bWrite, error))
                return;
            // The row is written only when something differs. A repeated identical push finds the
            // shared bit set (0x30 & 0x20 is not 0), equal texts and equal cookies, so it adds no
            // audit row, sends no refresh and rewrites no record file.
            const bool bUpdate = bWrite || (nFlag & kSharedBit) == 0 || sCompany != request.m_sCompanyName ||
                                 sContact != request.m_sContact;
            if (bUpdate) {
                ApiPreparedStatement condition;
                condition.m_sSQL = "account_num = :AccNum";
                condition.SetString(":AccNum", request.m_sAccountNum);
                // The bit is added to the flags read above, so the customer's other flags survive
                // the update.
                condition.SetLong(":Flag", nFlag | kSharedBit);
                condition.SetString(":Company", request.m_sCompanyName);
                // The effective cookie is bound and not the sent one: an update caused by, say, a
                // new contact must not replace a stored cookie with an empty sent one.
                condition.SetBinary(":Cookie", effective, kGrpCookieSize);
                condition.SetString(":Contact", request.m_sContact);
                if (!UpdateOwner(store, database, sUser, condition, IGroupOwnerStore::kCustomer,
                                 {{"flag", ":Flag"},
                                  {"company_name", ":Company"},
                                  {"enc_cookie", ":Cookie"},
                                  {"contact", ":Contact"}},
                                 {"account_id", "account_num"}, request.m_sAccountNum, error))
                    return;
            }
            // Also reached when nothing was updated, which closes the transaction in the same way
            // on both paths.
            if (!transaction.Commit(error))
                return;
            if (bUpdate) {
                AnnounceOwner(kCustomerChanged, static_cast<int32_t>(request.m_nAccId), 0,
                              request.m_sAccountNum.c_str(), nullptr);
                CApiError ignored;
                SaveCustomerRecordFile(request.m_nAccId, ignored);
            }
            // The peer gets the cookie in force here. If it sent an empty one, it learns the
            // stored cookie from this answer.
            std::memcpy(response.m_AccCookie, effective, kGrpCookieSize);
        });
}

namespace {

// What a new client takes over from its customer's row, filled by CreateClient. The caller uses
// nExtGroupId again after the commit, to make the client's folder in the same group as the row
// names.
struct CustomerOfClient {
    Cookie cookie = {};
    int64_t nBillingLocationId = 0;
    int64_t nExtGroupId = 0;
    int64_t nBillScale = 0;
};

// The client is new here: its location and row, its defaults, its tools and
// its address ranges.
bool CreateClient(IGroupOwnerStore& store, ApiDatabase& database, const std::string& sUser,
                  const GrpClientReq& request, const std::vector<GrpClientList>& ranges, CustomerOfClient& customer,
                  CApiError& error)
{
    // The customer must exist here under both the id and the number of the request, so a peer has
    // to push the customer before its first client.
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT enc_cookie, location_id, billing_location_id, ext_group_id, bill_scale1 FROM customer "
                    "WHERE account_id = :AccID AND account_num = :AccNum";
    select.SetLong(":AccID", request.m_nAccId);
    select.SetString(":AccNum", request.m_sAccountNum);
    std::unique_ptr<ApiResultSet> rows = Query(database, select, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kKeyErrorType, "QVERR_FAILED_RETREIVE_ACCOUNT_INFO", request.m_sAccountNum);
        return false;
    }
    ReadGroupCookie(*rows, 0, customer.cookie);
    customer.nBillingLocationId = sysdb::ColumnLong(*rows, 2);
    customer.nExtGroupId = sysdb::ColumnLong(*rows, 3);
    customer.nBillScale = sysdb::ColumnLong(*rows, 4);
    rows.reset();
    // The customer's cookie must match exactly. It is not reconciled here, since a client push
    // does not change the customer's row.
    if (!SameGroupCookie(customer.cookie, request.m_AccCookie)) {
        KeyErrorWithNumber(error, "QVERR_HANDSHAKE_ACC_ENC", request.m_sBoxSnum);
        return false;
    }

    // The number is new, but the client id may belong to another client. That is refused as well,
    // and the error names the pushed number.
    ApiPreparedStatement byId;
    byId.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    byId.SetLong(":BoxID", request.m_nBoxId);
    rows = Query(database, byId, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        KeyErrorWithNumber(error, "QVERR_GROUP_BOX_ID_EXIST", request.m_sBoxSnum);
        return false;
    }
    rows.reset();

    // The customer's billing_location_id names a location; the client's new
    // location takes that location's billing row.
    ApiPreparedStatement billing;
    billing.m_sSQL = "SELECT location_billing_id FROM location WHERE id = :BillLoc";
    billing.SetLong(":BillLoc", customer.nBillingLocationId);
    rows = Query(database, billing, error);
    if (!rows)
        return false;
    // For example, a customer with billing_location_id 70, where location 70 has
    // location_billing_id 31, gives the client's new location billing id 31, while the client's
    // own billing_location_id becomes 70. If location 70 has no row, the billing id is 0.
    const int64_t nBillingId = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    rows.reset();

    const int64_t nLocationId = GetQvDirector().getNextSysID(CQvDirector::kLocationIds);
    if (!InsertLocation(store, database, sUser, nLocationId, request.m_sBoxSnum, nBillingId, error))
        return false;
    // Keeps this server's own sequence from later handing out the client id that the peer chose.
    GetQvDirector().RaiseSysID(CQvDirector::kBoxIds, request.m_nBoxId);

    const int64_t nNow = Now();
    ApiPreparedStatement values;
    values.SetLong(":BoxID", request.m_nBoxId);
    values.SetString(":AccNum", request.m_sAccountNum);
    values.SetString(":BoxNum", request.m_sBoxSnum);
    values.SetString(":Contact", request.m_sContact);
    values.SetLong(":Zero", 0);
    values.SetLong(":Now", nNow);
    // The flags sent by the peer are kept and both replication bits are added, whatever the peer
    // had set there.
    values.SetLong(":Flags", request.m_nFlags | kReplicatedBits);
    values.SetString(":Description", request.m_sDescription);
    values.SetLong(":LocID", nLocationId);
    values.SetLong(":ExtGroup", customer.nExtGroupId);
    values.SetLong(":Start", request.m_nServiceStart);
    values.SetLong(":End", request.m_nServiceEnd);
    values.SetLong(":ConnectType", -12);
    BindGroupCookie(values, ":Cookie", request.m_BoxCookie);
    values.SetLong(":BillLoc", customer.nBillingLocationId);
    values.SetLong(":Scale", customer.nBillScale);
    if (!store.AuditedInsert(error, sUser, values, IGroupOwnerStore::kQvbox,
                             {{"box_id", ":BoxID"},
                              {"account_num", ":AccNum"},
                              {"qvbox_snum", ":BoxNum"},
                              {"contact", ":Contact"},
                              {"status", ":Zero"},
                              {"status_date", ":Now"},
                              {"flags", ":Flags"},
                              {"creation_date", ":Now"},
                              {"description", ":Description"},
                              {"location_id", ":LocID"},
                              {"ext_group_id", ":ExtGroup"},
                              {"service_start_date", ":Start"},
                              {"service_end_date", ":End"},
                              {"connect_type", ":ConnectType"},
                              {"enc_cookie", ":Cookie"},
                              {"last_invoice", ":Now"},
                              {"activation_date", ":Now"},
                              {"billing_location_id", ":BillLoc"},
                              {"billing_scale", ":Scale"}},
                             {"box_id", "account_num", "qvbox_snum"}, database)) {
        error.AddErrorText(request.m_sBoxSnum.c_str());
        return false;
    }
    // The request's tools are written after the defaults, and both need the client row inserted
    // above. Both use the transaction's connection, so a failure leaves the client uncommitted.
    if (!store.AddClientDefaults(request.m_nAccId, request.m_nBoxId, error, database) ||
        !store.UpdateClientTools(sUser, request.m_nBoxId, request.m_Tools, error, database))
        return false;

    ApiPreparedStatement remove;
    // The client row is new, but address rows may remain under the same id. They are removed so
    // that the client ends up with exactly the pushed ranges; an empty list leaves it with none.
    remove.m_sSQL = "DELETE FROM qvbox_address WHERE box_id = :BoxID ";
    remove.SetLong(":BoxID", request.m_nBoxId);
    if (!sysdb::Execute(database, remove, error))
        return false;
    for (const GrpClientList& range : ranges) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (:BoxID, :IPFrom , :IPTo ) ";
        insert.SetLong(":BoxID", request.m_nBoxId);
        insert.SetString(":IPFrom", range.m_szIPFrom);
        insert.SetString(":IPTo", range.m_szIPTo);
        if (!sysdb::Execute(database, insert, error))
            return false;
    }
    return true;
}


}  // namespace

// Ranges, tools, description and service dates are used only when the client is created. For an
// existing client the push can change the flags, cookie and contact, and nothing else in its row.
void SyncGroupClient(const std::string& sUser, const GrpClientReq& request, const std::vector<GrpClientList>& ranges,
                     GrpClientResp& response, CApiError& error)
{
    InOwnerTransaction(
        "SELECT new_box_num FROM history_box_num WHERE old_box_num = :Num", request.m_sBoxSnum,
        "QVERR_GROUP_BOX_ID_EXIST", error,
        [&](IGroupOwnerStore& store, ApiDatabase& database, IGroupTransaction& transaction) {
            ApiPreparedStatement select;
            select.m_sSQL = "SELECT b.flags, c.account_id, c.account_num, c.enc_cookie, b.box_id, b.qvbox_snum, "
                            "b.enc_cookie, b.contact, c.flag FROM customer c, qvbox b "
                            "WHERE c.account_num = b.account_num AND b.qvbox_snum = :BoxNum";
            select.SetString(":BoxNum", request.m_sBoxSnum);
            std::unique_ptr<ApiResultSet> rows = Query(database, select, error);
            if (!rows)
                return;

            if (rows->Next() != 0) {
                rows.reset();
                CustomerOfClient customer;
                // CreateClient also fills customer, whose nExtGroupId is needed below; it is read
                // only after both calls have succeeded.
                if (!CreateClient(store, database, sUser, request, ranges, customer, error) ||
                    !transaction.Commit(error))
                    return;
                SettleNewOwner(
                    request.m_nAccId, request.m_nBoxId, customer.nExtGroupId,
                    [&](CApiError& ignored) { SaveClientRecordFile(request.m_nAccId, request.m_nBoxId, ignored); },
                    request.m_BoxCookie, response.m_BoxCookie);
                AnnounceOwner(kClientAdded, static_cast<int32_t>(request.m_nAccId),
                              static_cast<int32_t>(request.m_nBoxId), nullptr, request.m_sBoxSnum.c_str());
                return;
            }

            const int64_t nFlags = sysdb::ColumnLong(*rows, 0);
            const int64_t nAccId = sysdb::ColumnLong(*rows, 1);
            const std::string sAccountNum = sysdb::ColumnText(*rows, 2);
            Cookie accountCookie;
            ReadGroupCookie(*rows, 3, accountCookie);
            const int64_t nBoxId = sysdb::ColumnLong(*rows, 4);
            Cookie stored;
            ReadGroupCookie(*rows, 6, stored);
            const std::string sContact = sysdb::ColumnText(*rows, 7);
            const int64_t nCustomerFlag = sysdb::ColumnLong(*rows, 8);
            rows.reset();

            // From here on the stored client must agree with the request on account id, account
            // number, customer cookie and client id, and the customer must be shared. The first
            // mismatch decides the error, and none of these values is corrected by a push.
            if (nAccId != request.m_nAccId) {
                KeyErrorWithNumber(error, "RODOZIRIZ_CONFIGURATION_ERR", request.m_sBoxSnum, "AccountID");
                return;
            }
            if (sAccountNum != request.m_sAccountNum) {
                KeyErrorWithNumber(error, "RODOZIRIZ_CONFIGURATION_ERR", request.m_sBoxSnum, "AccountNum");
                return;
            }
            if (!SameGroupCookie(accountCookie, request.m_AccCookie)) {
                KeyErrorWithNumber(error, "QVERR_HANDSHAKE_ACC_ENC", request.m_sBoxSnum);
                return;
            }
            // The shared bit itself is needed: a customer flag of 0x10 is refused because 0x10 &
            // 0x20 is 0, while 0x20 and 0x30 pass.
            if ((nCustomerFlag & kSharedBit) == 0) {
                SetKeyError(error, kKeyErrorType, "QVERR_GROUP_ACCOUNT_NOT_SHARED", request.m_sAccountNum);
                return;
            }
            if (nBoxId != request.m_nBoxId) {
                KeyErrorWithNumber(error, "RODOZIRIZ_CONFIGURATION_ERR", request.m_sBoxSnum, "Qv-Client ID");
                return;
            }
            Cookie effective;
            bool bWrite = false;
            // Unlike the customer's cookie above, the client's own may be empty on one side. It is
            // then taken from the other side, and only two different non-empty cookies are
            // refused.
            if (!AgreeOnCookie(stored, request.m_BoxCookie, effective, "QVERR_HANDSHAKE_PRIV_ENC",
                               request.m_sBoxSnum, bWrite, error))
                return;
            // Of the texts only the contact is compared, matching what the update below can write.
            const bool bUpdate = bWrite || (nFlags & kSharedBit) == 0 || sContact != request.m_sContact;
            if (bUpdate) {
                ApiPreparedStatement condition;
                condition.m_sSQL = "qvbox_snum = :BoxNum";
                condition.SetString(":BoxNum", request.m_sBoxSnum);
                condition.SetLong(":Flags", nFlags | kSharedBit);
                // Binds the cookie in force, so that an update made for the flag or the contact
                // keeps a stored cookie when the peer sent none.
                BindGroupCookie(condition, ":Cookie", effective);
                condition.SetString(":Contact", request.m_sContact);
                if (!UpdateOwner(store, database, sUser, condition, IGroupOwnerStore::kQvbox,
                                 {{"flags", ":Flags"}, {"enc_cookie", ":Cookie"}, {"contact", ":Contact"}},
                                 {"box_id", "qvbox_snum"}, request.m_sBoxSnum, error))
                    return;
            }
            if (!transaction.Commit(error))
                return;
            // Record file and refresh are needed only when the row changed, and they wait for the
            // commit so that readers find the new values. A failure to save the file does not turn
            // the push into an error.
            if (bUpdate) {
                CApiError ignored;
                SaveClientRecordFile(request.m_nAccId, request.m_nBoxId, ignored);
                AnnounceOwner(kClientChanged, 0, static_cast<int32_t>(request.m_nBoxId),
                              request.m_sAccountNum.c_str(), request.m_sBoxSnum.c_str());
            }
            // Answered even without an update, so the peer can compare the cookie or take it over.
            std::memcpy(response.m_BoxCookie, effective, kGrpCookieSize);
        });
}

namespace {

// The push of one handler call: operation 1 only; exceptions become the
// response's error (type 0x305, number -1).
template <typename Push>
int Serve(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pResponse, int nOperation, Push push)
{
    if (pResponse == nullptr)
        return 0;
    // The message table lets operations 0 and 2 through as known words, so they arrive here and
    // are refused before the push touches the database.
    if (nOperation != 1) {
        SetKeyError(pResponse->m_Error, kKeyErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    try {
        // Without a dispatcher the audit rows get an empty user name.
        push(pDispatcher != nullptr ? pDispatcher->GetUserName() : std::string());
    } catch (const std::exception& e) {
        // Keeps exceptions derived from std::exception from leaving the handler. The transaction
        // object has been destroyed by the unwinding before the error is set here.
        pResponse->m_Error.SetError(-1, e.what(), 0x305);
    }
    // A return of 0 does not mean success; the outcome is in the response's error.
    return 0;
}

}  // namespace

int GrpOnCustomer(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReq = MessageHeader<GrpCustomerReq>(pRequest);
    auto* pResp = MessageHeader<GrpCustomerResp>(pResponse);
    // Without both headers there is nothing to read or to answer into, so the push is not run and
    // no error is set.
    if (pReq == nullptr || pResp == nullptr)
        return 0;
    return Serve(pDispatcher, pResponse, nOperation,
                 [&](const std::string& sUser) { SyncGroupCustomer(sUser, *pReq, *pResp, pResponse->m_Error); });
}

int GrpOnClient(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReq = MessageHeader<GrpClientReq>(pRequest);
    auto* pResp = MessageHeader<GrpClientResp>(pResponse);
    if (pReq == nullptr || pResp == nullptr)
        return 0;
    return Serve(pDispatcher, pResponse, nOperation, [&](const std::string& sUser) {
        std::vector<GrpClientList> ranges;
        // A request without a list gives an empty vector, which SyncGroupClient accepts as a
        // client without address ranges.
        if (const auto* pItems = MessageItems<GrpClientList>(pRequest))
            ranges.assign(pItems->begin(), pItems->end());
        SyncGroupClient(sUser, *pReq, ranges, *pResp, pResponse->m_Error);
    });
}
