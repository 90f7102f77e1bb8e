/*
 * Answers five requests a logged-in client makes about its own backup sets: files to send again
 * for the library, sets ready after an import, native size figures, a set's sync time and a size
 * cookie. Each handler first checks that the message bodies have the expected types, then takes
 * the account and client numbers from the session, and only then reaches the database, the set
 * directories or the director. The client numbers thus come from the session and not from the
 * request; only set numbers and figures are the caller's. Every handler returns 0 and reports
 * failure through the response's error, which the helpers fill before they return.
 */
#include "serv/clnt/setchecks.h"

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/backupstatusrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "ombrixapi/records/initialimportrecords.h"
#include "ombrixapi/records/setinforecords.h"
#include "ombrixapi/records/sizecookierecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clientsetlock.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// The type word of each refusal worded here; errors from the database, the director, the set lock
// or the description loader do not use it.
constexpr int32_t kSetCheckRefusalType = 0x301;
// The lock type of the existence check.
constexpr int32_t kSetCheckLockType = 1;
// The replication kind of a changed native size.
constexpr int32_t kSetCheckReplicationKind = 2;

// Shared answer for a wrong operation number, a message body of another type and a dispatcher
// without a client session, so the client cannot tell these apart by the key.
void RefuseSetCheck(CApiError& error)
{
    SetKeyError(error, kSetCheckRefusalType, "QVERR_INVALID_OPERATION");
}

// The session's ids; false (with the refusal) without a client session.
bool SetCheckSessionIds(Api_Server_Manager* pDispatcher, ClientSessionIds& ids, CApiError& error)
{
    // Null when the dispatcher does not carry a client session. On that path ids stays as the
    // caller passed it, so callers must return on false and not use it.
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr) {
        RefuseSetCheck(error);
        return false;
    }
    ids = pSession->SessionIds();
    return true;
}

// Runs a bound query and hands the caller ownership of the rows. Null means the query failed and
// the error is already set, so callers just return. A query that finds nothing still gives a
// result set, whose first Next ends the loop.
std::unique_ptr<ApiResultSet> RunSetCheckQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Reads SQL NULL as 0, so a figure that was never stored goes out as 0 and the column getter is
// not called for it.
double SetCheckColumnDouble(ApiResultSet& rows, int nColumn)
{
    double dValue = 0;
    if (!rows.isNULL(nColumn))
        rows.getDouble(nColumn, dValue);
    return dValue;
}

// ---- CheckResendLib ----

// Links of the set whose library file lost its active copy.
bool AppendLostLibraryLinks(ApiDatabase& database, int64_t nClientId, int64_t nSetId,
                            ApiItems<CheckResendLibList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // A link counts as lost when its public_files row has a status other than 1. The inner join
    // leaves out links with no public_files row at all, and a NULL status does not match either.
    // These items carry no backup time, unlike the candidates appended after them.
    query.m_sSQL = "SELECT l.file_id, l.gen_id FROM lib_files l JOIN public_files p ON p.pub_id = l.pub_id "
                   "WHERE p.status <> 1 AND l.box_id = :BoxID AND l.req_id = :ReqID ORDER BY l.file_id, l.gen_id";
    query.SetLong(":BoxID", nClientId);
    query.SetLong(":ReqID", nSetId);
    std::unique_ptr<ApiResultSet> rows = RunSetCheckQuery(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        CheckResendLibList& item = items.emplace_back();
        item.m_nFileId = sysdb::ColumnLong(*rows, 0);
        item.m_nGenId = sysdb::ColumnLong(*rows, 1);
    }
    return true;
}

// Own files of the set whose content is stored often enough to belong in
// the library.
void AppendLibraryCandidates(ApiDatabase& database, const ClientSessionIds& ids, int64_t nSetId,
                             ApiItems<CheckResendLibList>& items, CApiError& error)
{
    // Decides how far copies are counted: over all accounts, or within the session's account only.
    // The outer query stays on the one client and set either way.
    const bool bAllCustomers = Settings().GetBool(configid::kCommonFilesAllAccounts);
    ApiPreparedStatement query;
    // The inner query counts private_files rows per signature, the set's own rows included. With a
    // threshold of 3, a signature held by three rows qualifies (3 >= 3) and each file of this set
    // with it is listed; one held by two rows does not. Several copies within one set count
    // separately.
    query.m_sSQL = std::string("SELECT f.file_id, f.gen_id, f.backup_time FROM private_files f "
                               "WHERE f.box_id = :BoxID AND f.req_id = :ReqID AND f.full_sig IN "
                               "(SELECT c.full_sig FROM private_files c ") +
                   (bAllCustomers ? "" : "WHERE c.account_id = :AccountID ") +
                   "GROUP BY c.full_sig HAVING count(*) >= :Copies) ORDER BY f.file_id, f.gen_id";
    query.SetLong(":BoxID", ids.nClientId);
    query.SetLong(":ReqID", nSetId);
    // The placeholder is in the SQL text only when the count is limited to one account, so the
    // binding has to follow the same condition as the text above.
    if (!bAllCustomers)
        query.SetLong(":AccountID", ids.nAccountId);
    query.SetLong(":Copies", Settings().GetLong(configid::kLibraryThreshold));
    std::unique_ptr<ApiResultSet> rows = RunSetCheckQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        CheckResendLibList& item = items.emplace_back();
        item.m_nFileId = sysdb::ColumnLong(*rows, 0);
        item.m_nGenId = sysdb::ColumnLong(*rows, 1);
        item.m_nBackupTime = sysdb::ColumnLong(*rows, 2);
    }
}

// ---- NativeSetInfo ----

void ListNativeFigures(ApiDatabase& database, int64_t nClientId, ApiItems<NativeSetInfoList>& items,
                       CApiError& error)
{
    GetQvDirector().UpdateBackupSize();
    ApiPreparedStatement query;
    // An active set is listed even when its native size is NULL, which then reads as 0. An
    // inactive one needs a size that is not NULL and not negative. The join drops any set without
    // a qvset_size row, so a set that has never had figures is simply absent from the answer.
    query.m_sSQL = "SELECT b.req_id, s.native_size, s.deleted_size, s.max_generations, s.min_generations, "
                   "s.curr_generations, s.native_upd_time FROM backup_sets b JOIN qvset_size s "
                   "ON s.box_id = b.box_id AND s.req_id = b.req_id "
                   "WHERE b.box_id = :BoxID AND (b.active = 1 OR s.native_size >= 0) ORDER BY b.req_id";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = RunSetCheckQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        NativeSetInfoList& item = items.emplace_back();
        item.m_nBackupSetId = sysdb::ColumnLong(*rows, 0);
        item.m_dNativeSize = SetCheckColumnDouble(*rows, 1);
        item.m_dDeletedSize = SetCheckColumnDouble(*rows, 2);
        item.m_nMaxGenerations = sysdb::ColumnLong(*rows, 3);
        item.m_nMinGenerations = sysdb::ColumnLong(*rows, 4);
        item.m_nCurrGenerations = sysdb::ColumnLong(*rows, 5);
        item.m_nNativeUpdateTime = sysdb::ColumnLong(*rows, 6);
    }
}

// Serves both the INSERT and the UPDATE of StoreNativeFigures, which use the same eight
// placeholders. A placeholder added to or renamed in one statement must change in the other and
// here as well.
void BindNativeFigures(ApiPreparedStatement& statement, int64_t nClientId, const NativeSetInfoList& item)
{
    statement.SetLong(":BoxID", nClientId);
    statement.SetLong(":ReqID", item.m_nBackupSetId);
    statement.SetDouble(":Native", item.m_dNativeSize);
    statement.SetDouble(":Deleted", item.m_dDeletedSize);
    statement.SetLong(":MaxGen", item.m_nMaxGenerations);
    statement.SetLong(":MinGen", item.m_nMinGenerations);
    statement.SetLong(":CurrGen", item.m_nCurrGenerations);
    statement.SetLong(":UpdTime", item.m_nNativeUpdateTime);
}

void StoreNativeFigures(ApiDatabase& database, const ClientSessionIds& ids, ApiItems<NativeSetInfoList>& items,
                        CApiError& error)
{
    GetQvDirector().UpdateBackupSize();
    ApiPreparedStatement known;
    known.m_sSQL = "SELECT req_id FROM qvset_size WHERE box_id = :BoxID";
    known.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows = RunSetCheckQuery(database, known, error);
    if (!rows)
        return;
    // The sets that already have a size row, read once so that the loop can choose between INSERT
    // and UPDATE without a query for each item.
    std::set<int64_t> withRow;
    while (rows->Next() == 0)
        withRow.insert(sysdb::ColumnLong(*rows, 0));
    // Lets go of the result set before the loop runs its own statements on the same connection.
    rows.reset();

    // Items are handled in the order reported. The first failing statement ends the loop with its
    // error: items before it have already reached the table and the director, those after it are
    // not touched.
    for (NativeSetInfoList& item : items) {
        // Cleans the size in the request item itself, so the insert test, the bound value and the
        // director's figure below all see the same number.
        item.m_dNativeSize = StoredNativeSize(item.m_dNativeSize);
        ApiPreparedStatement statement;
        // Only a positive size creates a row. With rows for sets 1 and 2, a report of set 2 with
        // 500 updates, set 3 with 700 inserts, and set 4 with 0 runs an UPDATE that matches no row
        // and so adds none.
        const bool bInsert = withRow.count(item.m_nBackupSetId) == 0 && item.m_dNativeSize > 0;
        if (bInsert)
            statement.m_sSQL = "INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size, lib_size, native_size, "
                               "deleted_size, max_generations, min_generations, curr_generations, native_upd_time) "
                               "VALUES (:BoxID, :ReqID, 0, 0, 0, :Native, :Deleted, :MaxGen, :MinGen, :CurrGen, "
                               ":UpdTime)";
        else
            statement.m_sSQL = "UPDATE qvset_size SET native_size = :Native, deleted_size = :Deleted, "
                               "max_generations = :MaxGen, min_generations = :MinGen, "
                               "curr_generations = :CurrGen, native_upd_time = :UpdTime "
                               "WHERE box_id = :BoxID AND req_id = :ReqID";
        BindNativeFigures(statement, ids.nClientId, item);
        if (!sysdb::Execute(database, statement, error))
            return;
        // A set named twice in one report is updated the second time.
        if (bInsert)
            withRow.insert(item.m_nBackupSetId);
        // The director is told only after the statement succeeded, so a failed write does not
        // reach its figures or the replication. The cast drops any fraction; it relies on
        // StoredNativeSize having removed NaN and oversized values, for which a conversion to an
        // integer is undefined.
        GetQvDirector().SetBackupSize(ids.nClientId, item.m_nBackupSetId, static_cast<int64_t>(item.m_dNativeSize));
        GetQvDirector().ReplicationAddBackupset(ids.nAccountId, ids.nClientId, item.m_nBackupSetId,
                                                kSetCheckReplicationKind);
    }
}

}  // namespace

// Turns a reported size into one that can be stored: NaN, a negative value or one above
// kMaxNativeSetSize becomes 0, not the nearest limit. So -5 gives 0, 700 stays 700, and exactly
// kMaxNativeSetSize is kept. NaN needs its own test because both comparisons are false for it.
double StoredNativeSize(double dReported)
{
    if (std::isnan(dReported) || dReported < 0 || dReported > kMaxNativeSetSize)
        return 0;
    return dReported;
}

// Builds one list from two queries: first the links with a lost library copy, then the set's own
// files that qualify for the library. A set number that matches no rows gives an empty list
// without an error.
int SysOnCheckResendLib(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const CheckResendLibReq* pHeader = MessageHeader<CheckResendLibReq>(pRequest);
    ApiItems<CheckResendLibList>* pItems = MessageItems<CheckResendLibList>(pResponse);
    if (nOperation != 0 || pHeader == nullptr || pItems == nullptr) {
        RefuseSetCheck(error);
        return 0;
    }
    ClientSessionIds ids;
    if (!SetCheckSessionIds(pDispatcher, ids, error))
        return 0;
    // The connection is obtained through user, which therefore stays in scope until the last query
    // has run.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    // The second query runs only if the first could be executed, so an error from the first is not
    // overwritten.
    if (AppendLostLibraryLinks(*pDatabase, ids.nClientId, pHeader->m_nBackupSet, *pItems, error))
        AppendLibraryCandidates(*pDatabase, ids, pHeader->m_nBackupSet, *pItems, error);
    // The files listed before a query failed go back with its error (its
    // number and type word); with none the error goes with its text.
    pResponse->m_bBodyWithError = !pItems->empty();
    return 0;
}

// Answers with the subset of the asked sets that are ready, each with status 1. A set left out of
// the answer is the only sign that it is not ready; no error is given for it.
int SysOnInitBackupStatus(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                          Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const ApiItems<InitBackupStatusList>* pAsked = MessageItems<InitBackupStatusList>(pRequest);
    ApiItems<InitBackupStatusList>* pReady = MessageItems<InitBackupStatusList>(pResponse);
    if (nOperation != 0 || pAsked == nullptr || pReady == nullptr) {
        RefuseSetCheck(error);
        return 0;
    }
    ClientSessionIds ids;
    if (!SetCheckSessionIds(pDispatcher, ids, error))
        return 0;
    for (const InitBackupStatusList& asked : *pAsked) {
        // A set number below 1 names no set directory.
        if (asked.m_nSetId < 1)
            continue;
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, ids.nAccountId, ids.nClientId, asked.m_nSetId);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        // A description that cannot be loaded just means "not ready" for this one set. Its error
        // goes into a throwaway object so that it neither fails the whole request nor hides the
        // sets that are ready.
        CApiError ignored;
        // The flag can only be tested once the load has succeeded, so the order of the two
        // conditions matters.
        if (!desc.Load(sFolder, ignored) || (desc.flags & dirdescflag::kAwaitingImport) != 0)
            continue;
        InitBackupStatusList& ready = pReady->emplace_back();
        ready.m_nSetId = asked.m_nSetId;
        ready.m_nStatus = 1;
    }
    return 0;
}

// Three operations share this handler: one stores the client's reported figures, one returns the
// setting, one lists the stored figures. All need a client session, and all four message parts are
// checked up front even though each operation uses only some of them.
int SysOnNativeSetInfo(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    NativeSetInfoResp* pAnswer = MessageHeader<NativeSetInfoResp>(pResponse);
    ApiItems<NativeSetInfoList>* pReported = MessageItems<NativeSetInfoList>(pRequest);
    ApiItems<NativeSetInfoList>* pFigures = MessageItems<NativeSetInfoList>(pResponse);
    const bool bKnown = nOperation == kNativeSetInfoOpReport || nOperation == kNativeSetInfoOpSetting ||
                        nOperation == kNativeSetInfoOpFigures;
    if (!bKnown || pAnswer == nullptr || pReported == nullptr || pFigures == nullptr) {
        RefuseSetCheck(error);
        return 0;
    }
    ClientSessionIds ids;
    if (!SetCheckSessionIds(pDispatcher, ids, error))
        return 0;
    const long nSetting = Settings().GetLong(configid::kNativeSizeSetting);
    // Answered from the settings alone, before a database connection is asked for.
    if (nOperation == kNativeSetInfoOpSetting) {
        pAnswer->m_nNativeSizeSetting = nSetting;
        return 0;
    }
    // With the setting at 0 the list comes back empty and without an error. Only the listing
    // depends on the setting; a report is stored whatever its value.
    if (nOperation == kNativeSetInfoOpFigures && nSetting == 0)
        return 0;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kNativeSetInfoOpFigures)
        ListNativeFigures(*pDatabase, ids.nClientId, *pFigures, error);
    else
        StoreNativeFigures(*pDatabase, ids, *pReported, error);
    return 0;
}

// Returns the sync time from the set's description while holding a read-only lock on the set. The
// steps go from cheap to costly: set number, lock, directory, description. A failure at any of
// them ends the request with its own error and leaves the sync time unset.
int SysOnCheckBackupSet(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const CheckBackupSetReq* pHeader = MessageHeader<CheckBackupSetReq>(pRequest);
    CheckBackupSetResp* pAnswer = MessageHeader<CheckBackupSetResp>(pResponse);
    if (nOperation != 0 || pHeader == nullptr || pAnswer == nullptr) {
        RefuseSetCheck(error);
        return 0;
    }
    ClientSessionIds ids;
    if (!SetCheckSessionIds(pDispatcher, ids, error))
        return 0;
    // A set number below 1 would lock and name the client's whole tree.
    if (pHeader->m_nBackupSetId < 1) {
        SetKeyError(error, kSetCheckRefusalType, "QVERR_INVALID_DIR_LOCATION");
        return 0;
    }
    // Declared at function level so that the lock covers both the existence check and the load,
    // and is let go on every return after it.
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockClientSetNow(ids.nAccountId, ids.nClientId, pHeader->m_nBackupSetId, kLockModeReadOnly,
                          kSetCheckLockType, g_ResourceReader.getActivityName("CHECKBACKUPSET"), pLock, error))
        return 0;
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, ids.nAccountId, ids.nClientId, pHeader->m_nBackupSetId);
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    // Takes the file system's own error, which is dropped: the client gets the "not found" key
    // with the folder's path as its text instead.
    CApiError existsError;
    if (!pFS->CheckExists(sFolder.c_str(), existsError)) {
        SetKeyError(error, kSetCheckRefusalType, "QVERR_SET_NOT_FOUND_ON_SYS");
        error.AddErrorText(sFolder.c_str());
        return 0;
    }
    CDirDesc desc(pFS);
    // A directory that exists but whose description does not load is answered with the loader's
    // error, unlike a missing directory.
    if (desc.Load(sFolder, error))
        pAnswer->m_nSyncTime = desc.syncTime;
    // The lock goes with pLock.
    return 0;
}

// The only handler here that accepts any operation number. The set number is passed to the
// director as it came, and the director fills both the cookie and the error directly in the
// response.
int SysOnBackupSizeCookie(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                          Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    CApiError& error = pResponse->m_Error;
    const BackupSizeCookieReq* pHeader = MessageHeader<BackupSizeCookieReq>(pRequest);
    BackupSizeCookieResp* pAnswer = MessageHeader<BackupSizeCookieResp>(pResponse);
    if (pHeader == nullptr || pAnswer == nullptr) {
        RefuseSetCheck(error);
        return 0;
    }
    ClientSessionIds ids;
    if (!SetCheckSessionIds(pDispatcher, ids, error))
        return 0;
    GetQvDirector().GetSizeCookie(ids.nClientId, pHeader->m_nSetId, pAnswer->m_sSizeCookie, error);
    return 0;
}
