/*
 * Runs the restore that belongs to the current schedule detail: a pass looks up the detail's
 * backup set, picks this node or a less busy one, starts the activity and records its id.
 * StartSchedule and ContinueSchedule drive the pass; IsScheduleFinished and StopSchedule drop the
 * record, which lets a later pass start the detail again. m_RunLock serialises these steps and
 * guards the list of started activities; m_MapLock, taken inside it, guards the map from detail to
 * activity. Separately, a registry under m_RegistryLock admits one running restore per backup set.
 */
#include "vuv/rvdrmanager.h"

#include <memory>
#include <utility>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/chain/genericactivity.h"
#include "vuv/vuvstart.h"

CRVDRManager g_RVDRManager;

namespace rvdrmanager {

constexpr int32_t kNodeErrorType = 0x301;
constexpr const char* kRemoteEventText = "Schedule Remote Qv-VUV restore";

} // namespace rvdrmanager

// Returns the node with the fewest restores, or 0 for a local start when this node has fewer
// still. A tie goes to the other node: with counts {2: 1, 3: 1}, a local count of 1 gives node 2
// and a local count of 0 gives 0. Ids below 1 are skipped, and a map without a usable node gives
// 0.
int64_t ChooseRVDRNode(const std::map<int64_t, int64_t>& nodeCounts, int64_t nLocalCount)
{
    int64_t nBest = 0;
    int64_t nBestCount = 0;
    bool bFound = false;
    for (const auto& [nNode, nCount] : nodeCounts) {   // ascending ids: the first of equals stays
        if (nNode < 1)
            continue;
        if (!bFound || nCount < nBestCount) {
            nBest = nNode;
            nBestCount = nCount;
            bFound = true;
        }
    }
    return bFound && nLocalCount >= nBestCount ? nBest : 0;
}

void CRVDRManager::SetServices(RVDRServices services)
{
    std::lock_guard<std::mutex> lock(m_RunLock);
    m_Services = std::move(services);
}

void CRVDRManager::SetActivityManager(CActivityManager* pActivities)
{
    m_pActivities.store(pActivities);
}

bool CRVDRManager::StartSchedule(const ScheduleStartInfo& info)
{
    {
        std::lock_guard<std::mutex> lock(m_RunLock);
        m_nCurrentDetailId.store(info.detail_id);
    }
    // The run lock is free again here because RunPass and IsScheduleFinished each take it
    // themselves, and a std::mutex must not be locked twice by one thread.
    RunPass();
    // A pass that started nothing leaves no record for the detail, which counts as finished and so
    // gives false.
    return !IsScheduleFinished();
}

void CRVDRManager::StopSchedule(int32_t nReason)
{
    std::lock_guard<std::mutex> lock(m_RunLock);
    int64_t nActivityId = 0;
    if (!FindDetailActivity(nActivityId))
        return;
    if (CActivityManager* pActivities = m_pActivities.load()) {
        std::shared_ptr<CGenericActivity> pActivity = pActivities->FindActivity(nActivityId);
        // An activity that is already stopping keeps the reason it was first given.
        if (pActivity && !static_cast<IStoppable&>(*pActivity).IsStopRequested())
            static_cast<IStoppable&>(*pActivity).StopWithReason(nReason, nullptr);
    }
    // Both records go even when the activity is no longer found; otherwise the detail would stay
    // occupied and no pass would start it again.
    ForgetStarted(nActivityId);
    ClearDetailActivity();
}

// More than a query: once the recorded activity has ended or been asked to stop, the call also
// removes its records. A detail without a record counts as finished.
bool CRVDRManager::IsScheduleFinished()
{
    std::lock_guard<std::mutex> lock(m_RunLock);
    int64_t nActivityId = 0;
    if (!FindDetailActivity(nActivityId))
        return true;
    if (IsRunning(nActivityId))
        return false;
    ForgetStarted(nActivityId);
    ClearDetailActivity();
    return true;
}

void CRVDRManager::SetSpeed(int32_t /*nPercent*/) {}

void CRVDRManager::ContinueSchedule()
{
    RunPass();
}

void CRVDRManager::SetCurrentDetailId(int64_t nDetailId)
{
    m_nCurrentDetailId.store(nDetailId);
}

// Claims the backup set for one activity. Entries of all sets whose activity is gone or stopping
// are dropped first, so a restore that ended without unregistering does not block its set. False
// means that a running activity, possibly the same one, already holds the set. Without an activity
// manager no entry survives the sweep.
bool CRVDRManager::RegisterRunningRestore(int64_t nBackupSetId, int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    CActivityManager* pActivities = m_pActivities.load();
    for (auto it = m_Registry.begin(); it != m_Registry.end();) {
        std::shared_ptr<CGenericActivity> pActivity =
            pActivities != nullptr ? pActivities->FindActivity(it->second) : nullptr;
        if (pActivity && !static_cast<IStoppable&>(*pActivity).IsStopRequested())
            ++it;
        else
            it = m_Registry.erase(it);
    }
    if (m_Registry.count(nBackupSetId) != 0)
        return false;
    m_Registry[nBackupSetId] = nActivityId;
    return true;
}

void CRVDRManager::UnregisterRunningRestore(int64_t nBackupSetId, int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    auto it = m_Registry.find(nBackupSetId);
    // The id must match so that a late call cannot remove a successor: if activity 12 has taken
    // set 5 over from activity 10, unregistering (5, 10) leaves the entry of 12 in place.
    if (it != m_Registry.end() && it->second == nActivityId)
        m_Registry.erase(it);
}

int64_t CRVDRManager::GetRunningRestore(int64_t nBackupSetId)
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    auto it = m_Registry.find(nBackupSetId);
    return it == m_Registry.end() ? 0 : it->second;
}

int64_t CRVDRManager::GetDetailActivity(int64_t nDetailId)
{
    std::lock_guard<std::mutex> lock(m_MapLock);
    auto it = m_DetailMap.find(nDetailId);
    return it == m_DetailMap.end() ? 0 : it->second;
}

// Returns a copy taken under the run lock. It may still name ended activities, as those are swept
// out only during a pass.
std::vector<int64_t> CRVDRManager::GetStartedActivities()
{
    std::lock_guard<std::mutex> lock(m_RunLock);
    return m_Started;
}

bool CRVDRManager::IsRunning(int64_t nActivityId)
{
    CActivityManager* pActivities = m_pActivities.load();
    if (pActivities == nullptr)
        return false;
    std::shared_ptr<CGenericActivity> pActivity = pActivities->FindActivity(nActivityId);
    // An activity that has been asked to stop no longer counts as running, even while it is still
    // registered.
    return pActivity && !static_cast<IStoppable&>(*pActivity).IsStopRequested();
}

// The caller holds the run lock, which guards m_Started.
void CRVDRManager::PruneStartedActivities()
{
    std::vector<int64_t> kept;
    for (int64_t nId : m_Started) {
        if (IsRunning(nId))
            kept.push_back(nId);
    }
    m_Started.swap(kept);
}

// Finds the backup set tied to the current detail; the joins drop a set that no longer exists or
// is not active. A failed query gives false just like an empty result, and its error is not
// reported.
bool CRVDRManager::GetScheduledBackupSet(int64_t& nClientId, int64_t& nRequestId)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT v.box_id, v.req_id FROM scheduled_validation v "
                    "JOIN schedule_details d ON d.detail_id = v.detail_id "
                    "JOIN backup_sets b ON b.box_id = v.box_id AND b.req_id = v.req_id "
                    "WHERE d.schedule_type = :Type AND d.detail_id = :DetailID AND b.active = 1 LIMIT 1";
    select.SetLong(":Type", 11);
    select.SetLong(":DetailID", m_nCurrentDetailId.load());
    CApiError ignored;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, ignored);
    if (!rows || rows->Next() != 0)
        return false;
    nClientId = sysdb::ColumnLong(*rows, 0);
    nRequestId = sysdb::ColumnLong(*rows, 1);
    return true;
}

void CRVDRManager::SetDetailActivity(int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_MapLock);
    m_DetailMap[m_nCurrentDetailId.load()] = nActivityId;
}

void CRVDRManager::ClearDetailActivity()
{
    std::lock_guard<std::mutex> lock(m_MapLock);
    m_DetailMap.erase(m_nCurrentDetailId.load());
}

bool CRVDRManager::FindDetailActivity(int64_t& nActivityId)
{
    std::lock_guard<std::mutex> lock(m_MapLock);
    auto it = m_DetailMap.find(m_nCurrentDetailId.load());
    if (it == m_DetailMap.end())
        return false;
    nActivityId = it->second;
    return true;
}

// The caller holds the run lock. An id that is not in the list is ignored.
void CRVDRManager::ForgetStarted(int64_t nActivityId)
{
    for (auto it = m_Started.begin(); it != m_Started.end(); ++it) {
        if (*it == nActivityId) {
            m_Started.erase(it);
            return;
        }
    }
}

// Counts the registered restores per node as input for ChooseRVDRNode. On node 1 with nodes 2 and
// 3 connected, two restores here and one on node 2 give nLocal 2 and nodes {2: 1, 3: 0}, so the
// next restore goes to node 3. Without a valid id for this node both results stay empty, which
// leads to a local start.
void CRVDRManager::CountRestores(int64_t& nLocal, std::map<int64_t, int64_t>& nodes)
{
    nLocal = 0;
    nodes.clear();
    const int64_t nThisNode = m_Services.thisNode ? m_Services.thisNode() : 0;
    if (nThisNode < 1)
        return;
    if (m_Services.connectedNodes) {
        // Entered with 0 so that an idle node, which no activity mentions, can still be chosen.
        for (int64_t nNode : m_Services.connectedNodes())
            nodes[nNode] = 0;
    }
    std::vector<ActivityInfo> registered;
    if (CActivityManager* pActivities = m_pActivities.load())
        pActivities->ListActivities(registered);
    for (const ActivityInfo& info : registered) {
        if (info.m_nActivityType != kRVDRActivityType)
            continue;
        if (info.m_nNodeId == nThisNode)
            ++nLocal;
        else
            ++nodes[info.m_nNodeId];
    }
}

// Holds the run lock to the end, the start included, so that two callers cannot both find the
// detail free and start it twice.
void CRVDRManager::RunPass()
{
    std::unique_lock<std::mutex> lock(m_RunLock);
    const bool bEnabled = m_Services.systemActivitiesEnabled ? m_Services.systemActivitiesEnabled()
                                                             : GetQvDirector().getSystemActivitiesEnabled();
    if (!bEnabled || m_nCurrentDetailId.load() <= 0 || m_pActivities.load() == nullptr)
        return;
    PruneStartedActivities();
    int64_t nLocal = 0;
    std::map<int64_t, int64_t> nodes;
    CountRestores(nLocal, nodes);

    // One attempt per pass: a start that keeps failing is tried again at
    // the next pass, not in a loop that would hold the run lock.
    int64_t nActivityId = 0;
    // A record of an activity that has already ended blocks the start too, until
    // IsScheduleFinished or StopSchedule removes it.
    if (FindDetailActivity(nActivityId))
        return;
    int64_t nClientId = 0;
    int64_t nRequestId = 0;
    if (!GetScheduledBackupSet(nClientId, nRequestId))
        return;
    const int64_t nNode = ChooseRVDRNode(nodes, nLocal);
    CApiError error;
    if (nNode == 0) {
        // A startLocal service takes the place of the built-in start. The lambda is called on the
        // spot so that both ways yield one result; it keeps only the activity's id, 0 when no
        // activity was handed back.
        const bool bStarted = m_Services.startLocal
                                  ? m_Services.startLocal(nClientId, nRequestId, nActivityId, error)
                                  : [&] {
                                        std::shared_ptr<CGenericActivity> pActivity;
                                        const bool bOk = StartVUVActivity(nClientId, nRequestId, 0, false, error,
                                                                          &pActivity);
                                        nActivityId = pActivity ? pActivity->GetActivityId() : 0;
                                        return bOk;
                                    }();
        if (!bStarted) {
            LogApiError(error, "", 0, g_ResourceReader.getActivityName("VUV_REMOTE").c_str());
            return;
        }
    } else {
        // Client 12 with request 340 becomes "12:340:0".
        const std::string sText = std::to_string(nClientId) + ":" + std::to_string(nRequestId) + ":0";
        bool bStarted = false;
        if (m_Services.startOnNode) {
            bStarted = m_Services.startOnNode(nNode, sText, nActivityId, error);
        } else {
            // Without a service for remote starts the error is composed here, and bStarted stays
            // false so that the check below logs it and ends the pass.
            SetKeyError(error, rvdrmanager::kNodeErrorType, "QVERR_N1_LEAF_NOT_FOUND", nNode);
            error.AddErrorText("QVERR_N1_FAILED_START_REMOTE", true);
        }
        if (!bStarted) {
            LogApiError(error, "", 0, rvdrmanager::kRemoteEventText);
            return;
        }
    }
    if (nActivityId == 0)
        return;   // no standby set: nothing started, nothing to watch
    m_Started.push_back(nActivityId);
    SetDetailActivity(nActivityId);
}
