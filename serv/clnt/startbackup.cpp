/*
 * Turns either form of the backup start request into one StartBackupRequest and runs a single
 * start sequence on it, so both forms obey the same checks. Each handler picks its message types
 * and reader, ServeStart checks the call and builds the answer, and StartBackupSession does the
 * work. That function takes the set lock first, then loads, checks, rewrites and saves the set's
 * description, and finally hands lock and connection to a new backup activity. Each step depends
 * on the ones before it, and the first refusal ends the start with its reason in the caller's
 * error.
 */
#include "serv/clnt/startbackup.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <string>

#include "activity/backup/backupactivity.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clientsetlock.h"
#include "sysrecords/backupsets.h"
#include "system/scheduled/healingmanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Error type for the refusals worded in this file; errors from the loader, the storage or the
// director are passed on with their own type.
constexpr int32_t kStartErrorType = 0x301;
// The backup-set lock's type (its priority class) for a backup start: the
// second when the client asks for it, else the first.
constexpr int32_t kBackupLockType = 1;
constexpr int32_t kBackupLockTypeAsked = 2;

// The request's values as the start reads them; both forms share the
// members of the first fifteen fields.
template <class Header>
StartBackupReq CommonFields(const Header& header)
{
    StartBackupReq out;
    out.m_nBackupSetId = header.m_nBackupSetId;
    out.m_nSetType = header.m_nSetType;
    out.m_sSetName = header.m_sSetName;
    out.m_nSyncTime = header.m_nSyncTime;
    out.m_nLastSyncTime = header.m_nLastSyncTime;
    out.m_nDescValue1 = header.m_nDescValue1;
    out.m_nDescValue2 = header.m_nDescValue2;
    out.m_nDescValue3 = header.m_nDescValue3;
    out.m_nDescValue4 = header.m_nDescValue4;
    out.m_nDescValue5 = header.m_nDescValue5;
    // The copy below writes as many elements as the source array holds, so a form with a longer
    // text would run past the destination; unequal sizes stop the build instead.
    static_assert(sizeof out.m_szDescText1 == sizeof header.m_szDescText1);
    std::copy(std::begin(header.m_szDescText1), std::end(header.m_szDescText1), std::begin(out.m_szDescText1));
    out.m_sDescText2 = header.m_sDescText2;
    out.m_nStartFlags = header.m_nStartFlags;
    out.m_sArchiveLabel = header.m_sArchiveLabel;
    out.m_sSizeCookie = header.m_sSizeCookie;
    return out;
}

// Loads the set's description into desc.  A missing one leaves desc empty
// (a new set); every other failure refuses the start.
bool LoadSetDescription(const std::string& sFolder, const StartBackupReq& header, CDirDesc& desc, CApiError& error)
{
    // The load's error is kept apart from the caller's, because a missing description is no
    // refusal and must leave the caller's error untouched.
    CApiError loadError;
    if (desc.Load(sFolder, loadError)) {
        // CheckInitialBackupImported has the opposite sense of the other checks here: true means
        // the set still waits for its import and the start is refused.
        if ((header.m_nStartFlags & kStartRequireImported) != 0 &&
            CheckInitialBackupImported(desc, error, true, sFolder.c_str()))
            return false;
        return true;
    }
    // With either flag set, even a missing description refuses, so a new set can only start
    // without both. When both are set the import refusal wins: start flags 0x808 on a missing set
    // answer the NOT_IMPORTED key, not the NOT_SYNC one.
    const char* pszRefusal = nullptr;
    if ((header.m_nStartFlags & kStartRequireImported) != 0)
        pszRefusal = "RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR";
    else if ((header.m_nStartFlags & kStartCheckLastSync) != 0)
        pszRefusal = "RODOZIRIZ_BSET_NOT_SYNC_ERR";
    if (pszRefusal != nullptr) {
        SetKeyError(error, kStartErrorType, pszRefusal);
        error.AddErrorText(loadError.m_sText.c_str());
        return false;
    }
    // Only ENOENT counts as a new set. Passing over another load failure would let the later save
    // replace a description that exists but could not be read.
    if (loadError.m_nNumber != ENOENT) {
        error = loadError;
        return false;
    }
    desc.Clear();
    return true;
}

// Runs on every start, also for a set whose description was just loaded, so a directory that
// already exists has to count as success.
bool CreateSetDirectory(const std::string& sFolder, int64_t nClientId, CApiError& error)
{
    CSimpleErrorHolder failures;
    const long nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(nClientId));
    if (g_sPathManager.GetExtendFS()->CreateDirectory(sFolder.c_str(), &failures, nGroup, 0, false))
        return true;
    // Only the first collected storage error is reported. When none was collected, the general key
    // is set, so that a false result still comes with an error.
    if (!failures.m_Errors.empty())
        error = failures.m_Errors.front();
    else {
        SetKeyError(error, kStartErrorType, "QVERR_DIRECTORY_CREATION_FAILED");
        error.AddErrorText(sFolder.c_str());
    }
    return false;
}

// The description takes the request's values: type, name, the two texts,
// the sync time, the five values (the fourth and fifth crosswise) and the
// start's flags; the awaiting-import flag is cleared.
void RecordRequest(const StartBackupReq& header, CDirDesc& desc)
{
    desc.headerValue3 = header.m_nSetType;
    desc.text1 = header.m_sSetName;
    desc.text2 = header.m_sDescText2;
    desc.text3 = header.m_szDescText1;
    // Overwrites the stored time, so this must run after CheckBackupSetSync has compared the old
    // one.
    desc.syncTime = header.m_nSyncTime;
    desc.trailerValues[0] = header.m_nDescValue1;
    desc.trailerValues[1] = static_cast<int64_t>(header.m_nDescValue2);
    desc.trailerValues[2] = header.m_nDescValue3;
    // Example: values 4 and 5 of 7 and 9 are stored as trailerValues[3] = 9 and trailerValues[4] =
    // 7; code that maps them back to the request's order has to swap them again.
    desc.trailerValues[3] = header.m_nDescValue5;
    desc.trailerValues[4] = header.m_nDescValue4;
    // The start flags are cleared before they are set, so none survives from an earlier start: a
    // set last started with flag 10 and now with flag 20 alone keeps only flag 20. Other bits of a
    // loaded description stay. The import flag may go only here, after LoadSetDescription has
    // tested it.
    desc.flags &= ~(dirdescflag::kAwaitingImport | dirdescflag::kStartFlag10 | dirdescflag::kStartFlag20);
    if ((header.m_nStartFlags & kStartDescFlag10) != 0)
        desc.flags |= dirdescflag::kStartFlag10;
    if ((header.m_nStartFlags & kStartDescFlag20) != 0)
        desc.flags |= dirdescflag::kStartFlag20;
}

// The casts tie each handler to its own pair of message types: an unrelated or null request is
// refused like a wrong operation. pResponse itself must not be null, since the refusal is written
// through it.
template <class Request, class Response>
int ServeStart(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
               int nOperation, StartBackupRequest (*pfnRead)(const Request&))
{
    auto* pStart = dynamic_cast<Request*>(pRequest);
    auto* pAnswer = dynamic_cast<Response*>(pResponse);
    if (nOperation != 0 || pStart == nullptr || pAnswer == nullptr || ClientSessionOf(pDispatcher) == nullptr) {
        SetKeyError(pResponse->m_Error, kStartErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    StartBackupRequest request = pfnRead(*pStart);
    // The status word belongs to the message, not to its header, so the readers leave it out and
    // it is filled in here for both forms.
    request.nStatus = pRequest->m_nStatus;
    StartBackupSettings settings;
    if (StartBackupSession(pDispatcher, request, settings, pResponse->m_Error)) {
        auto& item = pAnswer->m_Items.emplace_back();
        // Assigns just the StartBackupSettings part of the new item; anything an item type adds to
        // it keeps its initial value.
        static_cast<StartBackupSettings&>(item) = settings;
    }
    return 0;
}

// Leaves the delete type at 0 and the user name empty, which is what the activity then receives
// for this form.
StartBackupRequest ReadFirstForm(const StartBackup_Request_Msg& message)
{
    StartBackupRequest request;
    request.header = CommonFields(message.m_Header);
    return request;
}

StartBackupRequest ReadSecondForm(const StartBackup_v2_Request_Msg& message)
{
    StartBackupRequest request;
    request.header = CommonFields(message.m_Header);
    request.nDeleteType = message.m_Header.m_nDeleteType;
    request.sUserName = message.m_Header.m_sUserName;
    return request;
}

}  // namespace

// Takes its client from the session and works through early returns. pLock is this function's own
// reference to the set lock, dropped on each refusal; it outlives the call only through the
// activity. settings is written at the very end, so a refusal leaves it as it was.
bool StartBackupSession(Api_Server_Manager* pDispatcher, const StartBackupRequest& request,
                        StartBackupSettings& settings, CApiError& error)
{
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr) {
        SetKeyError(error, kStartErrorType, "QVERR_INVALID_OPERATION");
        return false;
    }
    const StartBackupReq& header = request.header;
    const ClientSessionIds ids = pSession->SessionIds();

    if (!Settings().CheckBackupAllowed(error))
        return false;
    if ((header.m_nSetType & (kSetTypeShared | kSetTypeAttached)) != 0) {
        SetKeyError(error, kStartErrorType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached");
        return false;
    }
    // One session at a time on a connection: a start while one runs takes
    // no lock and leaves the running one alone.
    if (pSession->HasRunningActivity()) {
        SetKeyError(error, kStartErrorType, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");
        return false;
    }
    // The set's number names a directory of the client's tree.
    if (header.m_nBackupSetId < 1) {
        SetKeyError(error, kStartErrorType, "QVERR_INVALID_DIR_LOCATION");
        return false;
    }

    // A session writes the set, so it always takes the read/write lock,
    // which keeps two sessions of one set apart.  The flag kStartLockType2
    // picks the lock's type, which sets its priority against other locks.
    std::shared_ptr<CBackupSetLock> pLock;
    const int32_t nLockType = (header.m_nStartFlags & kStartLockType2) != 0 ? kBackupLockTypeAsked : kBackupLockType;
    if (!LockClientSet(ids.nAccountId, ids.nClientId, header.m_nBackupSetId, kLockModeReadWrite, nLockType,
                       g_ResourceReader.getActivityName("BACKUP"), pLock, error))
        return false;

    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, ids.nAccountId, ids.nClientId, header.m_nBackupSetId);
    // Loaded only once the lock is held, so that no other session of the set can change the
    // description between these checks and the save below.
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!LoadSetDescription(sFolder, header, desc, error))
        return false;

    // Without the flag the client's time is ignored and 0 is checked. An empty description gets
    // here only with 0, because LoadSetDescription refuses a missing one when the flag is set. The
    // size cookie is compared only for a time above 0, so a flagged request with time 0 skips it
    // too.
    const int64_t nLastSync = (header.m_nStartFlags & kStartCheckLastSync) != 0 ? header.m_nLastSyncTime : 0;
    if (!CheckBackupSetSync(desc, sFolder, nLastSync, (request.nStatus & 1) != 0, error))
        return false;
    if (nLastSync > 0 &&
        !GetQvDirector().CheckSizeCookie(ids.nClientId, header.m_nBackupSetId, header.m_sSizeCookie, error)) {
        error.AddErrorText(sFolder.c_str());
        return false;
    }

    // Checked before the directory is made, so a customer or client over quota gets no new set
    // directory. The client's quota is not asked for once the customer's has refused.
    if (!GetQvDirector().CheckCustomerQuota(ids.nAccountId, error) ||
        !GetQvDirector().CheckClientQuota(ids.nAccountId, ids.nClientId, error))
        return false;
    if (!CreateSetDirectory(sFolder, ids.nClientId, error))
        return false;

    RecordRequest(header, desc);
    // The row is built from desc, so the request's values must be in it by now. The chain stops at
    // the first failure, and a refusal from here on does not take back what was already written.
    if (!desc.Save(sFolder, error) || !g_HealingManager.AddHealingSet(ids.nClientId, header.m_nBackupSetId, error) ||
        !UpsertBackupSet(ids.nClientId, header.m_nBackupSetId, desc, error))
        return false;

    // The activity below gets this same pointer, so it runs on the connection that was tested.
    // Testing after the file and database work also catches a client that went away meanwhile.
    const std::shared_ptr<Api_Manager> pConnection = pDispatcher->GetConnection();
    if (!pConnection || !pConnection->IsConnected()) {
        SetKeyError(error, kStartErrorType, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");
        return false;
    }

    BackupSessionStart start;
    start.sSetName = header.m_sSetName;
    start.sArchiveLabel = header.m_sArchiveLabel;
    start.nSetNumber = header.m_nBackupSetId;
    start.nSyncTime = header.m_nSyncTime;
    start.nSetType = header.m_nSetType;
    start.nStartFlags = header.m_nStartFlags;
    start.nDeleteType = request.nDeleteType;
    start.sUserName = request.sUserName;
    BackupSessionClient client;
    client.nAccountId = ids.nAccountId;
    client.nClientId = ids.nClientId;
    client.sClientNumber = pDispatcher->GetUserName();
    auto pActivity = std::make_shared<CBackupActivity>(start, client);
    // Given to the activity before it starts, so the set stays locked when this function's
    // reference ends on return.
    pActivity->HoldSetLock(pLock);
    pActivity->SetConnection(pConnection);
    // The session's connection_log row names the set's backup_sets row.
    int64_t nSetRowId = 0;
    // Relies on the row written by UpsertBackupSet above, which is what gives a new set an id to
    // find.
    if (!GetBackupSetId(ids.nAccountId, ids.nClientId, header.m_nBackupSetId, nSetRowId, error))
        return false;
    pActivity->SetBackupSet(nSetRowId);
    // The activity's lock, connection and row id are all set before this call, since it may begin
    // its work at once.
    if (!pSession->StartSessionActivity(pActivity, error))
        return false;
    // Follows the start because the activity id belongs to the started session; a refused start
    // records no owner.
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    settings.m_nAuxLong = 0;
    settings.m_nLibraryMinSizeKb = Settings().GetLong(configid::kCommonFileMinKB);
    return true;
}

int SysOnStartBackup(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    return ServeStart<StartBackup_Request_Msg, StartBackup_Response_Msg>(pDispatcher, pRequest, pResponse,
                                                                         nOperation, &ReadFirstForm);
}

int SysOnStartBackup_v2(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    return ServeStart<StartBackup_v2_Request_Msg, StartBackup_v2_Response_Msg>(pDispatcher, pRequest, pResponse,
                                                                               nOperation, &ReadSecondForm);
}
