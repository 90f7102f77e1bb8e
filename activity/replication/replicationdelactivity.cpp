#include "activity/replication/replicationdelactivity.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "group/groupsharedclient.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "qvsystem/director/directorservices.h"
#include "sysrecords/backupsets.h"
#include "system/chain/activitymanager.h"
#include "system/libraryservice/libraryqueues.h"
#include "util/configids.h"
#include "util/settings.h"

namespace repldel {

constexpr int32_t kErrorType = 0x301;
constexpr int32_t kExceptionType = 0x305;
constexpr int32_t kRefreshBackupSets = 9;
// The replication queue's kind of a replicated deletion.
constexpr int32_t kQueueKindDelete = 1;

std::string ActivityName()
{
    return g_ResourceReader.getActivityName(ReplicationDelActivity::kActivityKey);
}

void QueueForLater(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    ReplicationRequest request;
    request.nAccountId = nAccountId;
    request.nBoxId = nClientId;
    request.nSetId = nSetId;
    request.nKind = kQueueKindDelete;
    // A local deletion names this server; it waits at the back for a later
    // pass rather than waking the replication thread at once.
    request.nMemberId = Settings().GetLong(configid::kReplicationServerId);
    GetQvDirector().ReplicationPutRequest(request, false);
}

void RefreshOperators(int64_t nAccountId, int64_t nClientId)
{
    GetQvDirector().ForceOperatorRefresh(kRefreshBackupSets, static_cast<int32_t>(nAccountId),
                                         static_cast<int32_t>(nClientId), nullptr, nullptr);
}

}  // namespace repldel

ReplicationDelActivity::ReplicationDelActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                               const std::string& sDescription,
                                               std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType),
      m_nAccountID(nAccountId),
      m_nClientID(nClientId),
      m_nSetId(nSetId),
      m_pSetLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetDescription(sDescription.c_str());
    // The deleted-file count goes out with the status lines.
    m_pMonitor = &m_StatusMonitor;
}

ReplicationDelActivity::~ReplicationDelActivity()
{
    // Waits for a run in progress.
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

std::string ReplicationDelActivity::SetPath(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                            int64_t nGeneration) const
{
    std::string s;
    g_sPathManager.GetSetPath(s, m_nAccountID, m_nClientID, m_nSetId, nApplicationId, nDirectoryId, nFileId,
                              nGeneration);
    return s;
}

int64_t ReplicationDelActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_nQueuedDirectories;
}

void ReplicationDelActivity::OnStop()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueReady.notify_all();
}

void ReplicationDelActivity::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

int64_t ReplicationDelActivity::DeletedFiles()
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_nDeletedFiles;
}

void ReplicationDelActivity::ReportException(const char* pszWhat)
{
    CApiError error;
    error.m_nType = repldel::kExceptionType;
    error.m_nNumber = -1;
    error.m_sText = pszWhat != nullptr ? pszWhat : "";
    AddError(error);
    StopWithReason(kStopReasonException, "");
}

void ReplicationDelActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sName = repldel::ActivityName();
    const std::string sSetPath = SetPath();
    try {
        // Marked first: the source's set is gone, so this copy is not sent
        // on, whether or not a delete lock keeps its files.
        MarkSet(sSetPath);
        int64_t nSetRowId = 0;
        CApiError error;
        if (!::GetBackupSetId(m_nAccountID, m_nClientID, m_nSetId, nSetRowId, error)) {
            extendfs::AddPathText(error, sSetPath.c_str());
            AddError(error);
            nSetRowId = 0;
        }
        SetBackupSet(nSetRowId);

        // Under a delete lock nothing is deleted: every walk below ends at once.
        const int32_t nLock = GetQvDirector().CheckDeleteLock(m_nAccountID, m_nClientID);
        if (nLock != 0) {
            CApiError locked;
            SetKeyError(locked, repldel::kErrorType, "QVERR_DELETE_LOCKED_DENY_DELETION", nLock);
            extendfs::AddPathText(locked, sSetPath.c_str());
            AddError(locked);
            StopWithReason(kStopReasonErrors, "");
        }

        CThreadGroup workers;
        if (!IsStopRequested()) {
            const long nWorkers = std::max(1L, Settings().GetLong(configid::kReplicationDeleteThreads));
            for (long i = 0; i < nWorkers; ++i)
                StartGroupThread(workers, [this] { FileDelThread(); }, __FILE__, __LINE__);
        }
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));

        std::vector<std::string> removals;
        if (!IsStopRequested())
            QueueApplications(removals);
        removals.push_back(sSetPath);
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sSetPath));
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            m_bDone = true;
        }
        m_QueueReady.notify_all();
        if (!IsStopRequested())
            FileDelThread();

        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("RODOZIRIZ_ADMIN_WAIT_INF"));
        workers.JoinAll();

        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_DELETING"));
        for (const std::string& sPath : removals) {
            if (IsStopRequested())
                break;
            g_sPathManager.GetExtendFS()->RemoveTree(sPath.c_str(), this);
        }
        if (!IsStopRequested())
            FinalCleanUp(sSetPath);
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportException("unknown exception");
    }
    ReportStopReason(sName.c_str());
    SetResultCode(GetErrorCount());
}

void ReplicationDelActivity::MarkSet(const std::string& sSetPath)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!desc.Load(sSetPath, error)) {
        // Saving over a description that could not be read would lose it.
        AddError(error);
    } else {
        desc.flags |= kDescDeleting;
        if (!desc.Save(sSetPath, error))
            AddError(error);
    }
    repldel::RefreshOperators(m_nAccountID, m_nClientID);
}

void ReplicationDelActivity::QueueApplications(std::vector<std::string>& removals)
{
    std::vector<int64_t> applications;
    if (auto it = g_sPathManager.NewDirectoryIterator(this, m_nAccountID, m_nClientID, m_nSetId)) {
        int64_t nId = 0;
        while (it->Next(&nId, nullptr))
            applications.push_back(nId);
    }
    for (int64_t a : applications) {
        if (IsStopRequested())
            return;
        std::vector<int64_t> directories;
        if (auto it = g_sPathManager.NewDirectoryIterator(this, m_nAccountID, m_nClientID, m_nSetId, a)) {
            int64_t nId = 0;
            while (it->Next(&nId, nullptr))
                directories.push_back(nId);
        }
        for (int64_t d : directories) {
            if (IsStopRequested())
                return;
            {
                std::lock_guard<std::mutex> lock(m_QueueMutex);
                m_Directories.emplace_back(a, d);
                ++m_nQueuedDirectories;
            }
            m_QueueReady.notify_all();
        }
        const std::string sPath = SetPath(a);
        removals.push_back(sPath);
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath));
    }
}

bool ReplicationDelActivity::NextDirectory(std::pair<int64_t, int64_t>& directory)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    m_QueueReady.wait(lock, [this] { return IsStopRequested() || m_bDone || !m_Directories.empty(); });
    if (IsStopRequested() || m_Directories.empty())
        return false;
    directory = m_Directories.front();
    m_Directories.pop_front();
    --m_nQueuedDirectories;
    return true;
}

void ReplicationDelActivity::FileDelThread()
{
    try {
        std::pair<int64_t, int64_t> directory;
        while (!IsStopRequested() && NextDirectory(directory))
            DeleteDirectory(directory.first, directory.second);
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportException("unknown exception");
    }
}

void ReplicationDelActivity::DeleteDirectory(int64_t nApplicationId, int64_t nDirectoryId)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    std::vector<std::pair<int64_t, int64_t>> generations;
    if (auto it = g_sPathManager.NewDirectoryIterator(this, m_nAccountID, m_nClientID, m_nSetId, nApplicationId,
                                                      nDirectoryId)) {
        int64_t nFile = 0;
        int64_t nGeneration = 0;
        while (it->Next(&nFile, &nGeneration))
            generations.emplace_back(nFile, nGeneration);
    }
    int64_t nCount = 0;
    for (const auto& [f, g] : generations) {
        if (IsStopRequested())
            break;
        pFS->DeleteFile(SetPath(nApplicationId, nDirectoryId, f, g).c_str(), this);
        ++nCount;
    }
    const std::string sDirectory = SetPath(nApplicationId, nDirectoryId);
    // A stop leaves the rest of the directory where it is.
    if (!IsStopRequested())
        pFS->RemoveTree(sDirectory.c_str(), this);
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    m_nDeletedFiles += nCount;
    m_nFiles += nCount;  // the session's row counts them too
    {
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_pMonitor->m_nValue1 = m_nDeletedFiles;
    }
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirectory));
}

void ReplicationDelActivity::FinalCleanUp(const std::string& sSetPath)
{
    CApiError error;
    if (g_sPathManager.GetExtendFS()->CheckExists(sSetPath.c_str(), error) || error.m_nNumber != ENOENT)
        return;  // the set's folder is still there, or that cannot be told
    if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues()) {
        pQueues->QueueLibFilesRemoval(m_nAccountID, m_nClientID, m_nSetId, 0, 0, 0, 0);
        pQueues->QueuePrivateFilesRemoval(m_nAccountID, m_nClientID, m_nSetId, 0, 0, 0, 0);
    }
    ClearSetSizes();
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->DelHealingSet(m_nClientID, m_nSetId);
    GetQvDirector().InvalidateExtRootCache(m_nAccountID, m_nClientID, m_nSetId);
    repldel::RefreshOperators(m_nAccountID, m_nClientID);
}

void ReplicationDelActivity::ClearSetSizes()
{
    GetQvDirector().SetBackupSize(m_nClientID, m_nSetId, 0, 0, __FILE__, __LINE__);
    GetQvDirector().SetBackupSize(m_nClientID, m_nSetId, 0);
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM qvset_size WHERE  box_id = :BoxID AND    req_id = :ReqID";
    remove.SetLong(":BoxID", m_nClientID);
    remove.SetLong(":ReqID", m_nSetId);
    if (!sysdb::Execute(*pDatabase, remove, error)) {
        AddError(error);
        return;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE backup_sets SET    active=0, files=0, prot_size=0, qv_size=0 WHERE  box_id = :BoxID AND    "
                    "req_id = :ReqID";
    update.SetLong(":BoxID", m_nClientID);
    update.SetLong(":ReqID", m_nSetId);
    if (!sysdb::Execute(*pDatabase, update, error))
        AddError(error);
}

bool StartReplicationDelete(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                            CApiError& error, std::shared_ptr<ReplicationDelActivity>* pOut)
{
    // The ids of the request decide which stored data goes: a client of
    // another account, or one not shared, is refused before anything is touched.
    GroupSharedClient client;
    if (!CheckGroupSharedClient(nAccountId, nClientId, client, error))
        return false;

    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(nAccountId, nClientId, nSetId, kLockModeReadWrite,
                                       ReplicationDelActivity::kLockType, repldel::ActivityName(), pLock, error, -1)) {
        repldel::QueueForLater(nAccountId, nClientId, nSetId);
        return false;
    }
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!desc.Load(sSetPath, error))
        return false;  // the lock goes with pLock

    auto pActivity = std::make_shared<ReplicationDelActivity>(nAccountId, nClientId, nSetId, desc.text1, pLock);
    pActivity->SetOwner(nClientId, client.sBoxSnum.c_str());
    if (!manager.StartActivity(pActivity, error)) {
        repldel::QueueForLater(nAccountId, nClientId, nSetId);
        return false;
    }
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}
