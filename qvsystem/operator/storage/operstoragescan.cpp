#include "qvsystem/operator/storage/operstoragescan.h"

#include <memory>

#include "activity/maintenance/storagescanactivity.h"
#include "api/eventlog.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"

namespace operstoragescan {

namespace {

// The director's lock kind of an initial-import completion.
constexpr int32_t kImportLockType = 1;
constexpr int32_t kWarningType = 0x201;
constexpr int32_t kInformationType = 0x101;
const char kStandByName[] = "_UNKNOWN_\\_UNKNOWN_\\_UNKNOWN_";
const char kStandByNetwork[] = "Microsoft Windows Network";

// The error, with the set path appended, into the event log.
void LogWithPath(CApiError& error, const std::string& sSetPath)
{
    error.AddErrorText(sSetPath.c_str());
    LogApiError(error, "", 0, "");
}

void LogKey(int32_t nType, const char* pszKey, const std::string& sSetPath)
{
    CApiError event;
    SetKeyError(event, nType, pszKey);
    LogWithPath(event, sSetPath);
}

} // namespace

bool IsDescriptionRefused(const CApiError& error)
{
    if ((error.m_nType & 0xFF) != (extendfs::kExtFSErrorType & 0xFF))
        return false;
    for (const char* pszKey : {"QVERR_SHORT_DIRDESC_READ", "QVERR_INVALID_DIRDESC_HEADER", "QVERR_INVALID_DIRDESC_SIZE",
                               "QVERR_STREAM_CHECKSUM_INVALID"})
        if (error.m_nNumber == extendfs::KeyNumber(pszKey))
            return true;
    return false;
}

void CompleteInitialImport(extendfs::CExtendFSManager& fs, const std::string& sSetPath, CApiError& error)
{
    CDirDesc desc(&fs);
    CApiError loadError;
    if (desc.Load(sSetPath, loadError)) {
        if ((desc.flags & kImportPending) == 0) {
            operframe::SetKeyFailure(error, "QVERR_INIT_IMPORT_WAS_COMPLETED");
            return;
        }
        desc.flags &= ~kImportPending;
    } else {
        // Only a description proven missing or refused by the decoder is
        // replaced: an unreadable one may be whole once its disk answers.
        bool bReplace = IsDescriptionRefused(loadError);
        if (!bReplace && IsStoredAbsence(loadError)) {
            CApiError probeError;
            if (!g_FileSysMonitor.WriteMountMarkers(fs, probeError)) {
                error = probeError;
                LogWithPath(error, sSetPath);
                return;
            }
            bReplace = true;
        }
        if (!bReplace) {
            error = loadError;
            LogApiError(error, "", 0, "");
            return;
        }
        // A failed load leaves every field empty.
        desc.flags = kStandBy;
        desc.text1 = kStandByName;
        desc.text3 = kStandByNetwork;
        LogKey(kWarningType, "QVERR_CREATE_FAKED_SETDESC", sSetPath);
    }
    desc.flags |= kImportCompleted;
    if (!desc.Save(sSetPath, error)) {
        LogApiError(error, "", 0, "");
        return;
    }
    LogKey(kInformationType, "QVERR_SET_INIT_IMPORT_COMPLETED_SUCCESSFUL", sSetPath);
}

} // namespace operstoragescan

int OperOnExtStorageScan(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& response = static_cast<ExtStorageScan_Response_Msg&>(*pResponse);
    if (nOperation != 0) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    const ExtStorageScanReq& ask = static_cast<ExtStorageScan_Request_Msg&>(*pRequest).m_Header;
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    StartStorageScanActivity(*context.pActivities, ask.m_nLocationId, ask.m_sPath,
                             static_cast<int32_t>(ask.m_nThreadCount), ask.m_nUseLock != 0, response.m_Error);
    return 0;
}

int OperOnSetInitCompleted(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& response = static_cast<SetInitCompleted_Response_Msg&>(*pResponse);
    if (nOperation != 0) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    const SetInitCompletedReq& ask = static_cast<SetInitCompleted_Request_Msg&>(*pRequest).m_Header;
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, ask.m_nAccountID, ask.m_nBoxId, ask.m_nBackupSetId);
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(ask.m_nAccountID, ask.m_nBoxId, ask.m_nBackupSetId, kLockModeReadWrite,
                                       operstoragescan::kImportLockType,
                                       g_ResourceReader.getActivityName("IMPORT_INITBACKUP"), pLock,
                                       response.m_Error, -1, false)) {
        response.m_Error.AddErrorText(sSetPath.c_str());
        LogApiError(response.m_Error, "", 0, "");
        return 0;
    }
    operstoragescan::CompleteInitialImport(*g_sPathManager.GetExtendFS(), sSetPath, response.m_Error);
    return 0;
}
