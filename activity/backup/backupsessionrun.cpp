// The backup session's body: its start and the loop over the queued
// messages.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "activity/backup/backupactivity.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/receivegatebinding.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/backupsets.h"

namespace {
// The warning of a session whose deletions are locked: category 1,
// severity warning.
constexpr int32_t kDeleteLockWarningType = 0x201;
// Block size of a directory store the session creates; its open mode.
constexpr int kDirStoreBlockSize = 256;
constexpr int kDirStoreReadWrite = 1;
}  // namespace

void CBackupActivity::Run()
{
    std::lock_guard<std::mutex> run(m_runMutex);
    // The end of the session removes the gate in its place in the order;
    // the binding removes it however the run ends.
    const CReceiveGateBinding gate(Connection(), this);
    StartRun();
    ServeQueue();
    EndSession();
}

void CBackupActivity::OpenSessionLog()
{
    CClientActivity::OpenSessionLog();
    UpdateLastBackupInfo();
}

void CBackupActivity::StartRun()
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_BACKING_UP"));

    m_pDirStore = std::make_unique<CDirStore>(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber,
                                              &g_sPathManager, kDirStoreBlockSize);
    CApiError loadError;
    if (!m_pDirStore->Load(loadError, kDirStoreReadWrite))
        AddError(loadError);

    // The set row shows the running session from its open on; it is written
    // here only when the row was not known then.  Writing it again would
    // overwrite the outcome the client may have reported meanwhile.
    const int64_t nOpenedSetRowId = GetBackupSetId();
    int64_t nSetRowId = 0;
    CApiError setError;
    if (::GetBackupSetId(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, nSetRowId, setError)) {
        SetBackupSet(nSetRowId);
        if (nSetRowId != nOpenedSetRowId)
            UpdateLastBackupInfo();
    } else {
        AddError(setError);
    }

    if (m_nDeleteLock != 0) {
        m_nFlags.fetch_or(kFlagDeletionsLocked);
        CApiError warning;
        SetKeyError(warning, kDeleteLockWarningType, "QVERR_DELETE_LOCKED_BACKUP_INFO", m_nDeleteLock);
        AddError(warning);
        SendErrorReport(Connection(), warning);
    }
}

void CBackupActivity::WaitForWork(std::unique_lock<std::mutex>& lock)
{
    time_t tLastResume = std::time(nullptr);
    while (!IsStopRequested() && m_queue.empty() && ConnectionUp()) {
        if (m_queueCondition.wait_for(lock, std::chrono::milliseconds(m_nIdleWaitMs.load())) != std::cv_status::timeout)
            continue;
        lock.unlock();
        CheckArchiverIdle();
        lock.lock();
        const time_t tNow = std::time(nullptr);
        if (tNow - tLastResume >= m_nIdleResumeSeconds.load()) {
            tLastResume = tNow;
            m_tPauseUntil = 0;
            lock.unlock();
            SendFileQueue(1);
            lock.lock();
        }
    }
}

void CBackupActivity::ServeQueue()
{
    DirectoryRun dirs;
    while (ConnectionUp()) {
        if (IsStopRequested())
            break;
        std::unique_lock<std::mutex> item(m_itemMutex);
        std::unique_lock<std::mutex> lock(m_queueMutex);
        if (m_queue.empty() && !m_heldAnswers.empty()) {
            lock.unlock();
            EndBatch();
            lock.lock();
        }
        WaitForWork(lock);
        if (!ConnectionUp() || IsStopRequested())
            break;
        if (m_queue.empty())
            continue;
        m_current = m_queue.front();
        m_queue.pop_front();
        const int64_t nBefore = m_nQueuedCount.fetch_sub(1);
        bool bResume = false;
        if (nBefore <= kResumeQueued && m_tPauseUntil != 0) {
            m_tPauseUntil = 0;
            bResume = true;
        }
        lock.unlock();
        if (bResume)
            SendFileQueue(1);
        // Reading stopped at the limit goes on once the queue is below it.
        if (nBefore == kReceiveLimit) {
            if (const std::shared_ptr<Api_Manager> pConnection = Connection())
                pConnection->ReceiveGateOpened();
        }
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> hookLock(m_HookMutex);
            hook = m_ItemHook;
        }
        if (hook)
            hook(m_current.pRequest->m_nMessageId);

        // Whatever else the client asks may depend on the files answered
        // before it being stored.
        if (m_current.pRequest->m_nMessageId != kBackupFileWId)
            EndBatch();
        m_pStoredIn.reset();
        if (WorkOnCurrent(dirs))
            AnswerCurrent(m_pStoredIn);
        m_pStoredIn.reset();
        ReleaseCurrent();
        if (BatchDue())
            EndBatch();
    }
    EndBatch();
}

bool CBackupActivity::WorkOnCurrent(DirectoryRun& dirs)
{
    Abstract_Api_Structure* pRequest = m_current.pRequest;
    Abstract_Api_Structure* pResponse = m_current.pResponse;
    const int nOperation = m_current.nOperation;
    switch (pRequest->m_nMessageId) {
    case kDeleteRequestId:
        OnDeleteRequest(pRequest, pResponse, nOperation);
        return true;
    case kCompleteId:
        LogClientEvent(pRequest, pResponse, nOperation);
        return true;
    case kBackupFileWId:
        // What the client still sends after its Complete is dropped without
        // an answer; what came before is served.
        if (m_current.bAfterComplete)
            return false;
        return OnBackupFileW(pRequest, pResponse, nOperation, dirs);
    case kResumeFilesId:
        OnResumeFiles(pRequest, pResponse, nOperation);
        return true;
    case kResumeAclBufferId:
        OnResumeAclBuffer(pRequest, pResponse);
        return true;
    case kGetFileSignatureId:
        OnGetFileSignature(pRequest, pResponse, nOperation);
        return true;
    default:
        return false;
    }
}
