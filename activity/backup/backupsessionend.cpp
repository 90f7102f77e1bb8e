// The end of the backup session: what it writes once its loop is over, the
// set's last-backup columns and the delayed replication update.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>

#include "activity/backup/backupactivity.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysrecords/slaevent.h"
#include "system/chain/applicationstop.h"
#include "system/notify/snmpmanager.h"
#include "system/stores/debugsnap.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestorecache.h"
#include "system/stores/zekstubcache.h"
#include "vuv/vuvschedule.h"

namespace {
// The SNMP event of a backup that ended with errors; the service-level
// event of a failed backup.
constexpr int64_t kTrapBackupErrors = 1;
constexpr int kSlaBackupFailed = 101;
// Flag of the set root's description: the client marked the set's root.
constexpr uint64_t kDescSetRootMarked = 4;

const char kUpdateLastBackup[] =
    " UPDATE backup_sets  SET    lastbkup_comp     = :Completion, lastbkup_time     = :CreateTime,  "
    "lastbkup_sys_sess = :SysActID, lastbkup_sys_err  = :SysErrors, lastbkup_sys_warn = :SysWarnings, "
    "lastbkup_clt_sess = :CltActID, lastbkup_clt_stop = :CltStop, lastbkup_clt_err  = :CltErrors, "
    "lastbkup_clt_warn = :CltWarnings WHERE set_id= :setid";
}  // namespace

CWaitSetting g_ReplicationUpdateDelay{std::chrono::seconds(300)};
CWaitSetting g_ReplicationUpdateStep{std::chrono::seconds(1)};

int ReplicationUpdateDelaySeconds()
{
    return static_cast<int>(g_ReplicationUpdateDelay.Get().count() / 1000);
}

void SetReplicationUpdateDelaySeconds(int nSeconds)
{
    g_ReplicationUpdateDelay.Set(std::chrono::seconds(nSeconds));
}

namespace {
// The waits of the delayed replication updates.  The process's end cuts
// them short: the object goes before the thread registry that waits for
// every thread (it is made at the first wait, after that registry), and its
// destructor wakes the waits and lets them end first.
class CDelayedUpdateWaits {
public:
    ~CDelayedUpdateWaits()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_bEnding = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_nWaiting == 0; });
    }
    // Sleeps the delay, a step at a time; false as soon as the application
    // stops (seen after a step) or the process ends.
    bool Wait(std::chrono::milliseconds delay, std::chrono::milliseconds step)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nWaiting;
        m_Changed.notify_all();
        bool bWaited = true;
        step = std::max(step, std::chrono::milliseconds(1));
        for (std::chrono::milliseconds waited{0}; waited < delay && bWaited; waited += step) {
            if (m_Changed.wait_for(lock, std::min(step, delay - waited), [this] { return m_bEnding; })) {
                bWaited = false;
                break;
            }
            lock.unlock();
            bWaited = ApplicationStopState() == 0;
            lock.lock();
            bWaited = bWaited && !m_bEnding;
        }
        --m_nWaiting;
        m_Changed.notify_all();
        return bWaited;
    }
    int Waiting()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nWaiting;
    }

private:
    std::mutex m_Mutex;   // a leaf: the values below
    std::condition_variable m_Changed;
    bool m_bEnding = false;
    int m_nWaiting = 0;
};

CDelayedUpdateWaits& DelayedUpdateWaits()
{
    static CDelayedUpdateWaits s_Waits;
    return s_Waits;
}
}  // namespace

int ReplicationUpdatesWaiting()
{
    return DelayedUpdateWaits().Waiting();
}

void StartReplicationSetUpdateLater(ReplicationSetUpdateParam* pParam)
{
    const std::unique_ptr<ReplicationSetUpdateParam> pOwned(pParam);
    if (ApplicationStopState() != 0)
        return;
    if (!DelayedUpdateWaits().Wait(g_ReplicationUpdateDelay.Get(), g_ReplicationUpdateStep.Get()))
        return;
    GetQvDirector().ReplicationAddBackupset(pOwned->nAccountId, pOwned->nClientId, pOwned->nSetNumber,
                                            pOwned->nKind);
}

void CBackupActivity::EndSession()
{
    SendFileQueue(1);
    const std::shared_ptr<Api_Manager> pConnection = Connection();
    if (pConnection) {
        // A stopped session closes once the answers it queued have left.
        if (IsStopRequested())
            pConnection->CloseAfterAnswers();
        pConnection->ClearReceiveGate(this);
    }
    // Marked when the client asked for it, or when a delta chain of the set
    // changed during the session.
    if (m_bMarkSetRoot.load())
        MarkSetRoot();
    CApiError rebuildError;
    if (m_pDirStore && !m_pDirStore->Rebuild(rebuildError))
        AddError(rebuildError);

    m_pFileStores->Clear();
    m_pStubs->Clear();
    m_pDirEntries->FlushChanged(false);
    g_DebugSnap.WriteSetSnapshot(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, GetActivityId());
    ReportProgress(0, 0, 0, 0, 0, true);
    FreeDataFiles();
    m_sizeCache.Flush();
    GetQvDirector().UpdateBackupSize();
    CApiError quotaError;
    GetQvDirector().CheckCustomerQuota(m_Client.nAccountId, quotaError);
    GetQvDirector().CheckClientQuota(m_Client.nAccountId, m_Client.nClientId, quotaError);

    // Another session of the set may start now; the connection's messages
    // go to its dispatcher from here on.
    m_pSetLock.reset();
    SetConnection(nullptr);

    if (GetErrorCount() > 0) {
        g_SnmpManager.SendTrap(kTrapBackupErrors, 0);
        AddSLAEvent(kSlaBackupFailed, 0, static_cast<uint64_t>(m_Client.nAccountId), m_Client.nClientId);
    } else if (IsVUVSetType(m_Start.nSetType)) {
        CApiError vuvError;
        if (!StartScheduledVUV(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, 0, vuvError))
            AddError(vuvError);
    }
    DrainQueue();
    // A session the client never completed counts by its errors and warnings.
    if (GetCompletionCode() == kCompletionNotSet)
        SetResultCode(0);
    ReportStopReason(g_ResourceReader.getActivityName("BACKUP").c_str());

    auto* pParam = new ReplicationSetUpdateParam;
    pParam->nAccountId = static_cast<int32_t>(m_Client.nAccountId);
    pParam->nClientId = static_cast<int32_t>(m_Client.nClientId);
    pParam->nSetNumber = static_cast<int32_t>(m_Start.nSetNumber);
    pParam->nKind = 0;
    StartDetachedThread([pParam] { StartReplicationSetUpdateLater(pParam); }, __FILE__, __LINE__);
    m_pDirStore.reset();
}

void CBackupActivity::MarkSetRoot()
{
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!desc.Load(sFolder, error)) {
        AddError(error);
        return;
    }
    desc.flags |= kDescSetRootMarked;
    if (!desc.Save(sFolder, error))
        AddError(error);
}

void CBackupActivity::CloseSessionLog()
{
    CClientActivity::CloseSessionLog();
    UpdateLastBackupInfo();
}

void CBackupActivity::UpdateLastBackupInfo()
{
    const int64_t nSetId = GetBackupSetId();
    if (nSetId <= 0)
        return;
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = kUpdateLastBackup;
    update.SetLong(":Completion", GetCompletionCode());
    update.SetLong(":CreateTime", static_cast<int64_t>(GetStartTime()));
    update.SetLong(":SysActID", GetActivityId());
    update.SetLong(":SysErrors", GetErrorCount());
    update.SetLong(":SysWarnings", GetWarningCount());
    update.SetLong(":CltActID", m_nClientSessionId);
    update.SetLong(":CltStop", m_nClientStop);
    update.SetLong(":CltErrors", m_nClientErrors);
    update.SetLong(":CltWarnings", m_nClientWarnings);
    update.SetLong(":setid", nSetId);
    sysdb::Execute(*pDatabase, update, error);
}
