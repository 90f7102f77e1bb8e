#include "serv/clnt/startdelete.h"

#include <memory>
#include <string>

#include "activity/deletion/deleteactivity.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/secrettext.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clientsetlock.h"

namespace {

constexpr int32_t kDeleteStartErrorType = 0x301;
// Kinds of set the server does not serve.
constexpr int32_t kSharedOrAttachedSet = 0xC000;
// Lock type of a deletion; a retention run adds 1.
constexpr int32_t kDeleteLockType = 4;
// Bit 0 of the request's status word allows the client's time an hour late.
constexpr int64_t kHourToleranceBit = 1;

bool ConnectionIsOpen(const Abstract_Api_Structure& request)
{
    return request.m_pManager != nullptr && request.m_pManager->IsConnected();
}

// The set folder's description as the start found it.
struct SetDescription {
    explicit SetDescription(const std::string& sPath) : sSetPath(sPath), desc(g_sPathManager.GetExtendFS()) {}
    std::string sSetPath;
    CDirDesc desc;
    bool bLoaded = false;
};

// Step 6: false when the start must end (the error is in error).
bool CheckSyncTime(SetDescription& set, const StartDeleteFields& fields, bool bHourTolerance, CApiError& error)
{
    CApiError loadError;
    bool bInSync = false;
    set.bLoaded = set.desc.Load(set.sSetPath, loadError);
    if (set.bLoaded) {
        bInSync = CheckBackupSetSync(set.desc, set.sSetPath, fields.nSyncTime, bHourTolerance, error);
    } else {
        SetKeyError(error, kDeleteStartErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
        error.AddErrorText(loadError.m_sText.c_str());
    }
    if (bInSync)
        return true;
    if (fields.nRequireSync != 0)
        return false;
    error = CApiError();
    return true;
}

// Writes the synchronisation time into the loaded description; false with
// the save's error.
bool StoreSyncTime(SetDescription& set, int64_t nSyncTime, CApiError& error)
{
    if (!set.bLoaded)
        return true;
    set.desc.syncTime = nSyncTime;
    return set.desc.Save(set.sSetPath, error);
}

}  // namespace

StartDeleteFields StartDeleteFieldsOf(const StartDeleteReq& header)
{
    StartDeleteFields fields;
    fields.nDeleteFlags = header.m_nDeleteFlags;
    fields.nSetId = header.m_nSetId;
    fields.nSyncTime = header.m_nSyncTime;
    fields.nNewSyncTime = header.m_nNewSyncTime;
    fields.nRequireSync = header.m_nRequireSync;
    fields.sSessionLabel = header.m_sSessionLabel;
    fields.sSetName = header.m_sSetName;
    fields.sTfaUserName = header.m_sTfaUserName;
    fields.sTfaPasscode = header.m_sTfaPasscode;
    return fields;
}

void StartDeleteSession(Api_Server_Manager* pDispatcher, const Abstract_Api_Structure& request,
                        const StartDeleteFields& fields, bool bCameConnected, CApiError& error)
{
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr) {
        SetKeyError(error, kDeleteStartErrorType, "QVERR_INVALID_OPERATION");
        return;
    }
    if ((fields.nDeleteFlags & kSharedOrAttachedSet) != 0) {
        SetKeyError(error, kDeleteStartErrorType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached");
        return;
    }
    // One session at a time on a connection: a start while one runs takes
    // no passcode use and no lock, and leaves the running one alone.
    if (pSession->HasRunningActivity()) {
        SetKeyError(error, kDeleteStartErrorType, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");
        return;
    }

    const ClientSessionIds ids = pSession->SessionIds();
    const bool bRetention = (fields.nDeleteFlags & kDeleteRetentionRun) != 0;
    // Only a retention run, which the client's schedule starts unattended,
    // goes without the passcode.
    if (!bRetention && pSession->LoginDetails().m_bTwoFactorRequired &&
        !GetQvDirector().Validate2FAPasscode(ids.nClientId, fields.sTfaUserName, fields.sTfaPasscode, error, false,
                                             false))
        return;

    // The recovery check is never skipped: a set that waits for its
    // recovery must not lose data to a deletion, whatever require_sync says.
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockClientSet(ids.nAccountId, ids.nClientId, fields.nSetId, kLockModeReadWrite,
                       kDeleteLockType | (bRetention ? 1 : 0), g_ResourceReader.getActivityName("DELETE"), pLock,
                       error))
        return;

    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, ids.nAccountId, ids.nClientId, fields.nSetId);
    SetDescription set(sSetPath);
    if (!CheckSyncTime(set, fields, (request.m_nStatus & kHourToleranceBit) != 0, error))
        return;

    if ((bCameConnected || fields.bAlwaysCheckConnection) && !ConnectionIsOpen(request)) {
        SetKeyError(error, kDeleteStartErrorType, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");
        return;
    }

    // The new time is stored only now, so that no refusal leaves it behind.
    const int64_t nFormerSyncTime = set.desc.syncTime;
    if (!StoreSyncTime(set, fields.nNewSyncTime, error))
        return;

    auto pActivity = std::make_shared<CDeleteActivity>(fields.sSetName, fields.sSessionLabel, ids.nClientId,
                                                       fields.nSetId, fields.nDeleteFlags,
                                                       pDispatcher->GetConnection());
    pActivity->SetAccountId(ids.nAccountId);
    pActivity->SetOwner(kSystemOwnerId, pDispatcher->GetUserName().c_str());
    pActivity->SetDeleteLogValues(fields.nDeleteType, fields.sUserName);
    pActivity->HoldLock(pLock);

    if (!pSession->StartSessionActivity(pActivity, error)) {
        CApiError restoreError;
        StoreSyncTime(set, nFormerSyncTime, restoreError);
        return;
    }
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
}

int SysOnStartDelete(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const bool bCameConnected = ConnectionIsOpen(*pRequest);
    const StartDeleteReq* pHeader = MessageHeader<StartDeleteReq>(pRequest);
    if (nOperation != 0 || pHeader == nullptr) {
        SetKeyError(error, kDeleteStartErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    StartDeleteFields fields = StartDeleteFieldsOf(*pHeader);
    StartDeleteSession(pDispatcher, *pRequest, fields, bCameConnected, error);
    WipeSecretText(fields.sTfaPasscode);
    return 0;
}

int SysOnStartDelete_v2(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const bool bCameConnected = ConnectionIsOpen(*pRequest);
    const StartDelete_v2Req* pHeader = MessageHeader<StartDelete_v2Req>(pRequest);
    if (nOperation != 0 || pHeader == nullptr) {
        SetKeyError(error, kDeleteStartErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    StartDeleteFields fields = StartDeleteFieldsOf(pHeader->FirstFields());
    fields.nDeleteType = static_cast<int32_t>(pHeader->m_nDeleteType);
    fields.sUserName = pHeader->m_sLogUserName;
    fields.bAlwaysCheckConnection = true;
    StartDeleteSession(pDispatcher, *pRequest, fields, bCameConnected, error);
    WipeSecretText(fields.sTfaPasscode);
    return 0;
}
