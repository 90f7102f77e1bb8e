#include "activity/restore/restoreactivity.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/threadstart.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "sysrecords/backupsets.h"
#include "sysrecords/recordfiles.h"
#include "system/chain/clientfilequeue.h"
#include "system/snapshots/snapshotmanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kMainStorageWarningType = 0x201;
constexpr int32_t kSnapshotInfoType = 0x101;
constexpr int32_t kRestoreExceptionType = 0x305;
constexpr int64_t kRestoreLogType = 1;
constexpr const char* kRestoreActivityKey = "RESTORE";

int64_t ClampedExtraWorkers(int64_t nThreadCount)
{
    return std::clamp<int64_t>(nThreadCount - 1, 0, CRestoreActivity::kMaxExtraWorkers);
}

}  // namespace

void CRestoreActivity::FailOnException(const std::exception& e, const char* pszFile, int nLine)
{
    LogException(e, pszFile, nLine);
    CApiError error;
    error.m_nNumber = -1;
    error.m_sText = e.what();
    error.m_nType = kRestoreExceptionType;
    AddError(error);
    StopWithReason(kStopReasonFailed, nullptr);
}

CRestoreActivity::CRestoreActivity(const RestoreSessionStart& start, std::shared_ptr<Api_Manager> pConnection,
                                   std::shared_ptr<IClientFileQueue> pFileQueue)
    : CClientActivity(kActivityType), m_Start(start), m_nExtraWorkers(ClampedExtraWorkers(start.nThreadCount)),
      m_Session(std::move(pConnection), std::move(pFileQueue))
{
    SetActivityType(kActivityType);
    SetDescription(start.sDescription.c_str());
    SetOwner(kSystemOwnerId, start.sClientNumber.c_str());
}

CRestoreActivity::~CRestoreActivity()
{
    DropPendingMessages();
    WriteRestoreLog();
    if (m_pSnapshot)
        m_pSnapshot->Release(*this);
}

void CRestoreActivity::HoldSetLock(std::shared_ptr<CBackupSetLock> pLock)
{
    m_Session.HoldSetLock(std::move(pLock));
}

int64_t CRestoreActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    return static_cast<int64_t>(m_Pending.size());
}

void CRestoreActivity::OnStop()
{
    if (GetStopReasonCode() == kStopReasonFailed) {
        std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
        // The answers already queued (the pieces sent so far) still reach
        // the client; nothing more is taken from the connection.
        if (pConnection)
            pConnection->CloseAfterAnswers();
        DropPendingMessages();
    }
    WakePending(false);
}

void CRestoreActivity::Interrupt()
{
    WakePending(false);
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CRestoreActivity::WakeIO()
{
    WakePending(true);
}

void CRestoreActivity::WakePending(bool bAll)
{
    // A waiter between its check and its wait holds the mutex: taking it
    // here first means the wake-up cannot fall into that gap.
    {
        std::lock_guard<std::mutex> lock(m_PendingMutex);
    }
    if (bAll)
        m_PendingCond.notify_all();
    else
        m_PendingCond.notify_one();
    // The queue's waits end within a second anyway; this only shortens them.
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueCond.notify_all();
}

int CRestoreActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                          int nOperation)
{
    if (pRequest == nullptr)
        return -1;
    if (!m_Session.Connection())
        return -1;
    switch (pRequest->m_nMessageId) {
    case kCompleteId:
        m_bComplete.store(true);
        [[fallthrough]];
    case kRestoreReqFilesId:
    case kRestoreReqFLRId: {
        {
            std::lock_guard<std::mutex> lock(m_PendingMutex);
            m_Pending.push_back({pRequest, pResponse, nOperation});
        }
        m_PendingCond.notify_one();
        return Api_Server_Manager::kResultQueued;
    }
    case kRestoreResumeFilesId: {
        auto* pResume = dynamic_cast<RestoreResumeFiles_Request_Msg*>(pRequest);
        if (pResume == nullptr)
            return -1;
        // The session takes the client's list; the message carries the old
        // one away.
        std::vector<RestoreResumeFilesList> incoming(pResume->m_Items.begin(), pResume->m_Items.end());
        std::lock_guard<std::mutex> lock(m_PendingMutex);
        m_ResumeList.swap(incoming);
        pResume->m_Items.clear();
        for (const RestoreResumeFilesList& entry : incoming)
            pResume->m_Items.push_back(entry);
        return 0;
    }
    default:
        return -1;
    }
}

void CRestoreActivity::DropPendingMessages()
{
    std::deque<PendingClientMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(m_PendingMutex);
        dropped.swap(m_Pending);
    }
    for (PendingClientMessage& entry : dropped) {
        delete entry.pRequest;
        delete entry.pResponse;
    }
}

bool CRestoreActivity::PopPendingMessage(PendingClientMessage& out)
{
    std::unique_lock<std::mutex> lock(m_PendingMutex);
    while (!IsStopRequested() && m_Pending.empty() && ChannelUp())
        m_PendingCond.wait_for(lock, std::chrono::seconds(kPendingWaitSeconds));
    if (IsStopRequested()) {
        m_PendingCond.notify_all();
        return false;
    }
    if (!m_Pending.empty() && ChannelUp()) {
        out = m_Pending.front();
        m_Pending.pop_front();
        m_PendingCond.notify_one();
        return true;
    }
    m_PendingCond.notify_all();
    return false;
}

void CRestoreActivity::WriteRestoreLog()
{
    std::lock_guard<std::mutex> lock(m_TotalsMutex);
    if (m_dRestoredBytes == 0)
        return;
    CApiError error;
    if (!InsertRestoreLog(kRestoreLogType, static_cast<int64_t>(GetStartTime()), GetActivityId(), false, false,
                          m_Start.nReason, m_dRestoredBytes, m_Start.nClientId, m_Start.nSetId, error))
        AddError(error);
    m_dRestoredBytes = 0;
}

std::vector<RestoreResumeFilesList> CRestoreActivity::ResumeList()
{
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    return m_ResumeList;
}

double CRestoreActivity::RestoredBytes()
{
    std::lock_guard<std::mutex> lock(m_TotalsMutex);
    return m_dRestoredBytes;
}

int64_t CRestoreActivity::RestoredFiles()
{
    std::lock_guard<std::mutex> lock(m_TotalsMutex);
    return m_nRestoredFiles;
}

CBasicPathManager& CRestoreActivity::ActivePathManager()
{
    if (m_pSnapshot)
        return *m_pSnapshot;
    return g_sPathManager;
}

bool CRestoreActivity::ChannelUp()
{
    return m_Session.ConnectionUp();
}

void CRestoreActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sActivityName = g_ResourceReader.getActivityName(kRestoreActivityKey);

    // 1. The set's row and type.
    int64_t nSetRowId = 0;
    CApiError setError;
    if (::GetBackupSetId(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, nSetRowId, setError))
        SetBackupSet(nSetRowId);
    else
        AddError(setError);
    int64_t nSetType = 0;
    if (::GetBackupSetType(m_Start.nClientId, m_Start.nSetId, nSetType))
        m_nBackupSetType = nSetType;

    // 2.-4. The storage the session reads: a snapshot when setting 79 asks
    // for one and one can be had, else the live storage.
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId);
    if (Settings().GetBool(configid::kSnapshotCopies))
        TakeSnapshot(sSetPath, sActivityName);

    // 5. The producer and the extra workers; this thread is a worker too.
    CThreadGroup threads;
    try {
        StartGroupThread(threads, [this] { ProcessPendingItems(); }, __FILE__, __LINE__);
        for (int64_t n = 0; n < m_nExtraWorkers; ++n)
            StartGroupThread(threads, [this] { RunWorker(); }, __FILE__, __LINE__);
    } catch (const std::system_error& e) {
        // Without its producer (or with fewer workers than asked for) the
        // session cannot serve the client as it expects: it ends.
        FailOnException(e, __FILE__, __LINE__);
    }
    RunWorker();
    threads.JoinAll();

    // 6.-7. The connection and the set's lock are let go.
    // A stopped session closes once the answers it queued have left.
    m_Session.Release(IsStopRequested());

    // 8.-10.
    DropPendingMessages();
    WriteRestoreLog();
    if (m_pSnapshot) {
        m_pSnapshot->Release(*this);
        m_pSnapshot.reset();
    }
    UpdateMonitorCounters();
    ReportStopReason(sActivityName.c_str());
}

void CRestoreActivity::TakeSnapshot(const std::string& sSetPath, const std::string& sActivityName)
{
    auto pSnapshot = std::make_shared<CSnapshotManager>();
    CApiError error;
    if (!pSnapshot->Renew(error)) {
        // The snapshot's own error, then the warning that the session goes
        // on on the live storage.
        error.AddErrorText(sSetPath.c_str());
        AddError(error);
        CApiError warning;
        SetKeyError(warning, kMainStorageWarningType, "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING", sActivityName);
        warning.AddErrorText(sSetPath.c_str());
        AddError(warning);
        return;
    }
    m_pSnapshot = pSnapshot;
    // The snapshot keeps the session's view: other sessions of the set may
    // change the live storage from now on.
    m_Session.ReleaseSetLock();
    CApiError info;
    SetKeyError(info, kSnapshotInfoType, "QVERR_PERFORM_ON_SNAPSHOT_INFO", sActivityName,
                pSnapshot->GetSnapshotName());
    info.AddErrorText(sSetPath.c_str());
    AddError(info);
}

void CRestoreActivity::RunWorker()
{
    try {
        RestoreFile();
    } catch (const std::exception& e) {
        FailOnException(e, __FILE__, __LINE__);
    }
}
