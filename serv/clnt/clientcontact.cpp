/*
 * Serves four requests of a logged-in backup client: contact data, backup policy, monitoring
 * centres and restore reports. Each handler first checks the operation, the message parts it uses
 * and the session, and answers a refusal before it touches the database. The client's ids come
 * from the session and not from the request, which is what ties the rows to the caller. Database
 * errors are written straight into the response's error through the reference passed down to the
 * helpers, so a handler that sees false just returns. The return value is 0 throughout; callers
 * have to look at the response's error.
 */
#include "serv/clnt/clientcontact.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/backuppolicyrecords.h"
#include "ombrixapi/records/clientcontactrecords.h"
#include "ombrixapi/records/restorereasonrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "util/textchunks.h"

namespace {

constexpr int32_t kContactRefusal = 0x301;
// Type of the policy's event-log entry only; it goes into a separate error object and not into a
// response.
constexpr int32_t kContactNotice = 0x101;

// One refusal for a wrong operation, a missing message part and a missing session, so the client
// cannot tell the three apart.
void RefuseContactOperation(CApiError& error)
{
    SetKeyError(error, kContactRefusal, "QVERR_INVALID_OPERATION");
}

// Runs a statement on a pooled connection; false with the database's error.
bool RunContactStatement(ApiPreparedStatement& statement, CApiError& error)
{
    // The connection is taken for this one statement, so two calls in a row may run on different
    // connections and must not count on sharing a transaction.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

// Makes the key under which two spellings of an address count as one: "NOC.Example" and
// "noc.example" both give "noc.example". The key is for comparing only; the address is sent as it
// was stored.
std::string FoldedAddress(const std::string& s)
{
    std::string sOut = s;
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char above 127 can have.
    for (char& c : sOut)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sOut;
}

// The policy columns of one row.
struct PolicyRow {
    // The defaults double as the answer for a client without a row: no flags, an all-zero cookie
    // and no text.
    int64_t nFlags = 0;
    char cookie[kBackupPolicyCookieSize] = {};
    std::string sText;
};

// The row of (account, client); bFound false without one.
bool ReadPolicyRow(int64_t nAccountId, int64_t nClientId, bool bText, PolicyRow& row, bool& bFound,
                   CApiError& error)
{
    // The row is reset first, so a second call on the same object leaves nothing of the first
    // result behind, even when it finds no row.
    row = PolicyRow();
    ApiPreparedStatement query;
    // The text is read only when asked for; the column order of both statements must stay the
    // same, because the reads below go by position.
    query.m_sSQL = bText ? "SELECT flags, cookie, policy_text FROM client_backup_policy "
                           "WHERE account_id = :AccountID AND box_id = :BoxID"
                         : "SELECT flags, cookie FROM client_backup_policy "
                           "WHERE account_id = :AccountID AND box_id = :BoxID";
    query.SetLong(":AccountID", nAccountId);
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next answers 0 when it has reached a row. No row is a success with bFound false; bFound is
    // not written when the query itself fails, so it counts only after true.
    bFound = rows->Next() == 0;
    if (!bFound)
        return true;
    row.nFlags = sysdb::ColumnLong(*rows, 0);
    rows->getBinary(1, row.cookie, kBackupPolicyCookieSize);
    if (bText)
        rows->getText(2, row.sText);
    return true;
}

// True only when the whole fixed-size field is zero; a single byte that is set makes the cookie
// the client's own. Taking the array by reference keeps its length in the type, so a cookie of
// another size does not compile.
bool IsZeroCookie(const char (&cookie)[kBackupPolicyCookieSize])
{
    return std::all_of(std::begin(cookie), std::end(cookie), [](char c) { return c == 0; });
}

// Inserts the client's restore_reason row of one item; false with the
// database's error.
bool InsertRestoreReason(int64_t nClientId, const RestoreReasonList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    // Columns, placeholders and the Set calls below are matched by name or position in three
    // places; a new column has to be added to all of them.
    statement.m_sSQL = "INSERT INTO restore_reason (box_id, req_id, act_id, type, req_name, share, restore_type, "
                       "license_type, reason, pnum_tot, pnum_res, psize_tot, psize_res, ssize_res, nsize_tot, "
                       "nsize_res, tstart, tfinish, status, errors, warnings, flags, tenant_id, tenant_name) "
                       "VALUES (:BoxID, :ReqID, :ActID, :Type, :ReqName, :Share, :RestoreType, :LicenseType, "
                       ":Reason, :PNumTot, :PNumRes, :PSizeTot, :PSizeRes, :SSizeRes, :NSizeTot, :NSizeRes, "
                       ":TStart, :TFinish, :Status, :Errors, :Warnings, :Flags, :TenantID, :TenantName)";
    // The row's owner is the session's client, passed in by the handler, and not a value of the
    // item.
    statement.SetLong(":BoxID", nClientId);
    statement.SetLong(":ReqID", item.m_nBackupSetId);
    statement.SetLong(":ActID", item.m_nActivityId);
    statement.SetLong(":Type", item.m_nBackupSetType);
    statement.SetString(":ReqName", item.m_sBackupSetName);
    statement.SetString(":Share", item.m_sShare);
    statement.SetLong(":RestoreType", item.m_nRestoreType);
    statement.SetLong(":LicenseType", item.m_nLicenseType);
    statement.SetLong(":Reason", item.m_nReason);
    // The counts as whole numbers, held within the column's range.
    auto whole = [](double d) -> int64_t {
        // NaN has to go first: clamp lets it through, since its comparisons are all false, and
        // converting it to an integer is undefined.
        if (std::isnan(d))
            return 0;
        // The bounds lie just inside the 64-bit range (about 9.22e18), as converting a larger
        // double is undefined too. So 1e19 is stored as 9.2e18, and 3.9 as 3, since the fraction
        // is dropped.
        return static_cast<int64_t>(std::clamp(d, -9.2e18, 9.2e18));
    };
    statement.SetLong(":PNumTot", whole(item.m_dFilesTotal));
    statement.SetLong(":PNumRes", whole(item.m_dFilesRestored));
    // Sizes are bound as doubles, so unlike the two file counts they are neither clamped nor cut
    // to whole numbers.
    statement.SetDouble(":PSizeTot", item.m_dSizeTotal);
    statement.SetDouble(":PSizeRes", item.m_dSizeRestored);
    statement.SetDouble(":SSizeRes", item.m_dStreamRestored);
    statement.SetDouble(":NSizeTot", item.m_dNativeTotal);
    statement.SetDouble(":NSizeRes", item.m_dNativeRestored);
    statement.SetLong(":TStart", item.m_nStartTime);
    statement.SetLong(":TFinish", item.m_nFinishTime);
    statement.SetLong(":Status", item.m_nStatus);
    statement.SetLong(":Errors", item.m_nErrors);
    statement.SetLong(":Warnings", item.m_nWarnings);
    statement.SetLong(":Flags", item.m_nFlags);
    statement.SetLong(":TenantID", item.m_nTenantId);
    statement.SetString(":TenantName", item.m_sTenantName);
    return RunContactStatement(statement, error);
}

}  // namespace

// Works in two independent steps, address then description, each skipped when its text is empty;
// an empty text thus means "leave as it is" and cannot clear a stored value. A database error in
// the address step ends the request before the description is looked at.
int SysOnQvClientContact(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pItems = MessageItems<QvClientContactList>(pRequest);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pItems == nullptr || pSession == nullptr) {
        RefuseContactOperation(error);
        return 0;
    }
    // An empty request is accepted as a success without changes; this check also has to come
    // before front(), which is undefined on an empty list.
    if (pItems->size() == 0)
        return 0;
    const QvClientContactList& item = pItems->front();
    const ClientSessionIds ids = pSession->SessionIds();
    if (!item.m_sEmail.empty()) {
        // Only the address is held back here. The response gets no error, and a description in the
        // same item is still handled below.
        if (pSession->LoginDetails().m_bTwoFactorRequired) {
            AddEventLog(1, 1, 0,
                        "The contact address of a client under two-factor protection is not changed by the client",
                        pDispatcher->GetUserName().c_str(), ids.nClientId, "QvClientContact");
        } else {
            ApiPreparedStatement query;
            // The left join gives a row even for a client without a location, and coalesce turns
            // its missing id and address into 0 and an empty text.
            query.m_sSQL = "SELECT coalesce(l.id, 0), coalesce(l.email_addr, '') FROM qvbox b "
                           "LEFT JOIN location l ON l.id = b.location_id WHERE b.box_id = :BoxID";
            query.SetLong(":BoxID", ids.nClientId);
            std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
            if (!rows)
                return 0;
            int64_t nLocationId = 0;
            std::string sStored;
            if (rows->Next() == 0) {
                nLocationId = sysdb::ColumnLong(*rows, 0);
                sStored = sysdb::ColumnText(*rows, 1);
            }
            // Id and address are already copied out, so the result can be released before the
            // update runs.
            rows.reset();
            // The comparison is exact, case included: an unchanged address costs one query and no
            // write, while "A@x" over "a@x" is written.
            if (sStored != item.m_sEmail) {
                ApiPreparedStatement update;
                update.m_sSQL = "UPDATE location SET email_addr = :Email WHERE id = :LocationID";
                update.SetString(":Email", item.m_sEmail);
                update.SetLong(":LocationID", nLocationId);
                if (!RunContactStatement(update, error))
                    return 0;
            }
        }
    }
    if (!item.m_sDescription.empty()) {
        // One update reads and clears the flag, so a description is taken once.
        ApiPreparedStatement update;
        // The condition and the clearing sit in one statement, so of two simultaneous requests
        // only one finds the flag set. Flags of 0x08000001 become 0x1 with the first description;
        // a second one then matches no row, which is no error.
        update.m_sSQL = "UPDATE qvbox SET description = :Description, flags = flags & ~CAST(:Flag AS bigint) "
                        "WHERE box_id = :BoxID AND (flags & CAST(:Flag AS bigint)) <> 0";
        update.SetString(":Description", item.m_sDescription);
        update.SetLong(":Flag", kClientDescriptionWanted);
        update.SetLong(":BoxID", ids.nClientId);
        // The result needs no check: a failure is already in the response's error and nothing
        // follows.
        RunContactStatement(update, error);
    }
    return 0;
}

// Looks up the client's own row first and falls back to the customer's default under client id 0.
// Flags and cookie go into the header for both operations; the log entry and the text pieces
// belong to the operation with text.
int SysOnQvSBackupPolicy(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* /*pRequest*/,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    QvSBackupPolicyResp* pAnswer = MessageHeader<QvSBackupPolicyResp>(pResponse);
    auto* pItems = MessageItems<QvSBackupPolicyList>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if ((nOperation != kBackupPolicyOpHeader && nOperation != kBackupPolicyOpWithText) || pAnswer == nullptr ||
        pItems == nullptr || pSession == nullptr) {
        RefuseContactOperation(error);
        return 0;
    }
    const bool bText = nOperation == kBackupPolicyOpWithText;
    // Cleared before the first lookup, so a failed query leaves zeros in the header and not
    // whatever was there.
    pAnswer->m_nFlags = 0;
    std::memset(pAnswer->m_Cookie, 0, sizeof(pAnswer->m_Cookie));
    const ClientSessionIds ids = pSession->SessionIds();
    PolicyRow row;
    bool bFound = false;
    if (!ReadPolicyRow(ids.nAccountId, ids.nClientId, bText, row, bFound, error))
        return 0;
    bool bDefault = false;
    // All three conditions count: a client without a row, or with flags 0, gets zeros and no
    // default. With flags 1 and a zero cookie the default is read; with flags 1 and any cookie
    // byte set the client's own row stands.
    if (bFound && row.nFlags != 0 && IsZeroCookie(row.cookie)) {
        // The client's row only points to the customer's default.
        bDefault = true;
        // Replaces the whole row, flags included. If the customer has no default row, the answer
        // is flags 0, a zero cookie and no text. The default's cookie is not tested again, so
        // there is just one step of fallback.
        if (!ReadPolicyRow(ids.nAccountId, 0, bText, row, bFound, error))
            return 0;
    }
    pAnswer->m_nFlags = row.nFlags;
    std::memcpy(pAnswer->m_Cookie, row.cookie, sizeof(pAnswer->m_Cookie));
    if (!bText)
        return 0;
    if (row.nFlags != 0 && !row.sText.empty()) {
        // A separate error object, because the entry is only for the log; using the response's
        // error would make a successful fetch look failed.
        CApiError notice;
        SetKeyError(notice, kContactNotice, "QVERR_BACKUP_POLICY_DEPLOYED", bDefault ? 1 : 2);
        // The shared pointer is held while the peer address is read; without a connection the
        // entry is logged with an empty address.
        const std::shared_ptr<Api_Manager> pConnection = pDispatcher->GetConnection();
        const std::string sPeer = pConnection ? pConnection->GetPeerAddressText() : std::string();
        LogApiError(notice, pDispatcher->GetUserName().c_str(), pSession->ActivityId(), sPeer.c_str());
    }
    // Chunks end at character boundaries: each travels as UTF-16 on its own.
    for (std::string& sChunk : SplitTextAtCharacters(row.sText, kBackupPolicyTextPiece))
        pItems->emplace_back().m_sTextPiece = std::move(sChunk);
    return 0;
}

// Runs in three passes: drop the stale centres and read the rest, work out the monitored value for
// each, then send those whose value is not 0. Nothing is added to the response before the last
// pass, except when a query in the second one fails.
int SysOnNOCSettings(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* /*pRequest*/,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pItems = MessageItems<NOCSettingsList>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pItems == nullptr || pSession == nullptr) {
        RefuseContactOperation(error);
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    ApiPreparedStatement purge;
    purge.m_sSQL = "DELETE FROM monitoring_settings WHERE last_sync < :Oldest";
    // With the clock at 1000000, rows with last_sync below 136000 go; one at exactly 136000 stays.
    // The purge is not limited to this client, and it comes first so that the list below holds no
    // stale centre.
    purge.SetLong(":Oldest", static_cast<int64_t>(time(nullptr)) - kMonitoringCentreLifetime);
    if (!RunContactStatement(purge, error))
        return 0;

    std::vector<NOCSettingsList> centres;
    {
        ApiPreparedStatement query;
        // The newest-first order does double duty: it is the order of the answer, and it decides
        // which of two rows with the same address survives.
        query.m_sSQL = "SELECT noc_id, noc_addr, noc_sys_id, noc_sys_name, connect_freq, retry_times, "
                       "retry_interval FROM monitoring_settings ORDER BY last_sync DESC";
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return 0;
        std::set<std::string> addresses;
        while (rows->Next() == 0) {
            NOCSettingsList centre;
            centre.m_nNocId = sysdb::ColumnLong(*rows, 0);
            centre.m_sNocAddr = sysdb::ColumnText(*rows, 1);
            centre.m_nNocSysId = sysdb::ColumnLong(*rows, 2);
            centre.m_sNocSysName = sysdb::ColumnText(*rows, 3);
            centre.m_nConnectFreq = sysdb::ColumnLong(*rows, 4);
            centre.m_nRetryTimes = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
            centre.m_nRetryInterval = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
            // insert reports true only for an address not seen yet, so the most recently
            // synchronised row of an address is kept and older ones are skipped, together with
            // their noc_id and its settings.
            if (addresses.insert(FoldedAddress(centre.m_sNocAddr)).second)
                centres.push_back(centre);
        }
    }
    for (NOCSettingsList& centre : centres) {
        ApiPreparedStatement query;
        // Fetches all three levels at once: rows of this client whatever their account, rows of
        // its account without a client, and rows with neither. Missing ids count as 0, which is
        // why the loop below can tell the levels apart by testing for 0.
        query.m_sSQL = "SELECT coalesce(acc_id, 0), coalesce(box_id, 0), monitored FROM monitoring_clients "
                       "WHERE noc_id = :NocID AND (coalesce(box_id, 0) = :BoxID OR (coalesce(box_id, 0) = 0 AND "
                       "(coalesce(acc_id, 0) = :AccountID OR coalesce(acc_id, 0) = 0)))";
        query.SetLong(":NocID", centre.m_nNocId);
        query.SetLong(":BoxID", ids.nClientId);
        query.SetLong(":AccountID", ids.nAccountId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows) {
            // Every centre read goes back with the error, the ones not yet
            // worked out with the value 0.
            for (const NOCSettingsList& read : centres)
                pItems->push_back(read);
            // Without this flag the centres just added would depend on the error alone; it marks
            // the response as carrying its body along with the error.
            pResponse->m_bBodyWithError = true;
            return 0;
        }
        // The flags are kept apart from the values because 0 is a real setting, "not monitored",
        // and must not be mistaken for a missing row.
        bool bClient = false, bAccount = false, bEvery = false;
        int64_t nClient = 0, nAccount = 0, nEvery = 0;
        while (rows->Next() == 0) {
            const int64_t nBox = sysdb::ColumnLong(*rows, 1);
            const int64_t nAcc = sysdb::ColumnLong(*rows, 0);
            const int64_t nMonitored = sysdb::ColumnLong(*rows, 2);
            // -1 stands for no setting at that level: the next level decides.
            if (nMonitored == kMonitoredUnset)
                continue;
            if (nBox != 0) {
                bClient = true;
                nClient = nMonitored;
            } else if (nAcc != 0) {
                bAccount = true;
                nAccount = nMonitored;
            } else {
                bEvery = true;
                nEvery = nMonitored;
            }
        }
        // The closest level that has a setting wins, even with 0. Client 0 with account 1 gives 0,
        // and the centre is left out; client -1 with account 1 gives 1; no setting at any level
        // gives 0.
        centre.m_nMonitored = static_cast<int32_t>(bClient ? nClient : bAccount ? nAccount : bEvery ? nEvery : 0);
    }
    for (const NOCSettingsList& centre : centres)
        if (centre.m_nMonitored != 0)
            pItems->push_back(centre);
    return 0;
}

// Stores the items one at a time and needs no answer items. An empty list is a success that writes
// nothing.
int SysOnRestoreReason(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pItems = MessageItems<RestoreReasonList>(pRequest);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != kRestoreReasonOpReport || pItems == nullptr || pSession == nullptr) {
        RefuseContactOperation(error);
        return 0;
    }
    const int64_t nClientId = pSession->SessionIds().nClientId;
    for (const RestoreReasonList& item : *pItems) {
        // The database's error is already in the response, so leaving the loop is enough to report
        // it; the items after the failed one are not tried.
        if (!InsertRestoreReason(nClientId, item, error))
            break;
    }
    return 0;
}
