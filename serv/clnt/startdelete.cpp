#include "serv/clnt/startdelete.h"

#include <memory>
#include <string>

#include "activity/deleteactivity.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"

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

// Step 5: the description check and the new synchronisation time.  False
// when the start must end (the error is in the response).
bool CheckAndStoreSyncTime(const std::string& sSetPath, const StartDeleteReq& header, bool bHourTolerance,
                           CApiError& error)
{
    CDirDesc description(g_sPathManager.GetExtendFS());
    CApiError loadError;
    bool bInSync = false;
    if (description.Load(sSetPath, loadError)) {
        bInSync = CheckBackupSetSync(description, sSetPath, header.m_nSyncTime, bHourTolerance, error);
        const CApiError checkError = error;
        description.syncTime = header.m_nNewSyncTime;
        if (!description.Save(sSetPath, error))
            return false;
        error = checkError;
    } else {
        SetKeyError(error, kDeleteStartErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
        error.AddErrorText(loadError.m_sText.c_str());
    }
    if (bInSync)
        return true;
    if (header.m_nRequireSync != 0)
        return false;
    error = CApiError();
    return true;
}

}  // namespace

int SysOnStartDelete(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const bool bCameConnected = ConnectionIsOpen(*pRequest);
    const StartDeleteReq* pHeader = MessageHeader<StartDeleteReq>(pRequest);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pSession == nullptr) {
        SetKeyError(error, kDeleteStartErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if ((pHeader->m_nDeleteFlags & kSharedOrAttachedSet) != 0) {
        SetKeyError(error, kDeleteStartErrorType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached");
        return 0;
    }

    const ClientSessionIds ids = pSession->SessionIds();
    const bool bRetention = (pHeader->m_nDeleteFlags & kDeleteRetentionRun) != 0;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(ids.nAccountId, ids.nClientId, pHeader->m_nSetId, kLockModeReadWrite,
                                       kDeleteLockType | (bRetention ? 1 : 0),
                                       g_ResourceReader.getActivityName("DELETE"), pLock, error, -1,
                                       pHeader->m_nRequireSync == 0))
        return 0;

    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, ids.nAccountId, ids.nClientId, pHeader->m_nSetId);
    if (!CheckAndStoreSyncTime(sSetPath, *pHeader, (pRequest->m_nStatus & kHourToleranceBit) != 0, error))
        return 0;

    if (bCameConnected && !ConnectionIsOpen(*pRequest)) {
        SetKeyError(error, kDeleteStartErrorType, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");
        return 0;
    }

    auto pActivity =
        std::make_shared<CDeleteActivity>(pHeader->m_sSetName, pHeader->m_sSessionLabel, ids.nClientId,
                                          pHeader->m_nSetId, pHeader->m_nDeleteFlags, pDispatcher->GetConnection());
    pActivity->SetAccountId(ids.nAccountId);
    pActivity->SetOwner(kSystemOwnerId, pDispatcher->GetUserName().c_str());
    pActivity->HoldLock(pLock);

    if (!pSession->StartSessionActivity(pActivity, error))
        return 0;
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    return 0;
}
