// The daily administration manager's runs (ISchedule), its mode and hooks.
#include "system/scheduled/sysadminmanager.h"

#include <algorithm>

#include "cluster/clustermanager.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/sysadminselect.h"
#include "util/settings.h"

CQvSysAdminManager g_SysAdminManager;

CQvSysAdminManager::CQvSysAdminManager()
{
    // Holds only until the first StartSchedule, which replaces the whole structure with the
    // scheduler's.
    m_StartInfo.allow_speed_control = true;
}

CQvSysAdminManager::~CQvSysAdminManager() = default;

// No mutex guards the hooks, and the helpers below read them without one, so they must be in place
// before other threads use the manager.
void CQvSysAdminManager::SetHooks(SysAdminHooks hooks)
{
    m_Hooks = std::move(hooks);
}

void CQvSysAdminManager::AttachActivityManager(CActivityManager* pActivities)
{
    m_pActivities.store(pActivities);
}

time_t CQvSysAdminManager::Now() const
{
    return m_Hooks.now ? m_Hooks.now() : time(nullptr);
}

CQvDirector& CQvSysAdminManager::Director() const
{
    return m_Hooks.director ? m_Hooks.director() : GetQvDirector();
}

bool CQvSysAdminManager::IsJoinedLeaf() const
{
    return m_Hooks.joinedLeaf ? m_Hooks.joinedLeaf() : g_ClusterManager.IsJoinedLeaf();
}

std::shared_ptr<CGenericActivity> CQvSysAdminManager::FindActivity(int64_t nId) const
{
    // An installed hook decides alone: when it returns null, the attached activity manager is not
    // asked.
    if (m_Hooks.findActivity)
        return m_Hooks.findActivity(nId);
    CActivityManager* pActivities = m_pActivities.load();
    return pActivities != nullptr ? pActivities->FindActivity(nId) : nullptr;
}

// The ids and the attempts are reset before the run is marked open. The two mutexes are taken one
// after the other, never nested.
bool CQvSysAdminManager::StartSchedule(const ScheduleStartInfo& info)
{
    if (m_bActive.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_IdsMutex);
        m_ActivityIds.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // For a run opened at 02:30 the window starts at 00:00 of that day, so a client last
        // administered yesterday is due while one stamped with today's midnight is not.
        m_tWindowStart = sysadmin::GetDayStart(Now());
        m_StartInfo = info;
        // Entries that used up their five attempts in the last run can be chosen again. Their
        // states are left alone, since an activity may still be running.
        for (SysAdminEntry& entry : m_Entries)
            entry.attempts = 0;
    }
    // Must come before the loop, because selection yields nothing outside a run.
    m_bActive.store(true);
    // With a limit of 3, StartNextAdmin is called three times. With 0 it is not called, and the
    // check below closes the run again unless an id was added meanwhile.
    const long nStarts = Settings().GetLong(sysadmin::kConfigRunningLimit);
    for (long n = 0; n < nStarts; ++n)
        StartNextAdmin();
    return !IsScheduleFinished();
}

void CQvSysAdminManager::StopSchedule(int32_t nReason)
{
    std::vector<int64_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_IdsMutex);
        // The swap empties the shared list under the mutex, and the activities are then looked up
        // and stopped without it, so m_IdsMutex remains a leaf.
        ids.swap(m_ActivityIds);
    }
    for (int64_t nId : ids)
        if (std::shared_ptr<CGenericActivity> pActivity = FindActivity(nId))
            pActivity->StopWithReason(nReason, nullptr);
    m_bActive.store(false);
}

// Works on a copy so that activities are looked up without m_IdsMutex, then removes by value so
// that ids added meanwhile survive. With 4 and 7 listed, 7 asked to stop and 9 added during the
// lookup, 4 and 9 remain and the result is false.
bool CQvSysAdminManager::IsScheduleFinished()
{
    std::vector<int64_t> ids = ActivityIds();
    std::vector<int64_t> gone;
    for (int64_t nId : ids) {
        std::shared_ptr<CGenericActivity> pActivity = FindActivity(nId);
        if (!pActivity || pActivity->IsStopRequested())
            gone.push_back(nId);
    }
    std::lock_guard<std::mutex> lock(m_IdsMutex);
    m_ActivityIds.erase(std::remove_if(m_ActivityIds.begin(), m_ActivityIds.end(),
                                       [&gone](int64_t nId) {
                                           return std::find(gone.begin(), gone.end(), nId) != gone.end();
                                       }),
                        m_ActivityIds.end());
    if (!m_ActivityIds.empty())
        return false;
    m_bActive.store(false);
    return true;
}

void CQvSysAdminManager::SetSpeed(int32_t /*nPercent*/) {}

void CQvSysAdminManager::ContinueSchedule() {}

void CQvSysAdminManager::SetLocalMode(bool bLocal)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nRunning = 0;
    m_bLocal = bLocal;
    // Emptied before LoadClients, which would otherwise carry over states and attempts of entries
    // that were not idle.
    m_Entries.clear();
    if (bLocal)
        LoadClients();
    // Set for a non-local node too, whose empty list counts as loaded.
    m_bLoaded = true;
}

bool CQvSysAdminManager::IsLocal()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLocal;
}

void CQvSysAdminManager::InvalidateClients()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The entries stay until the next read, which needs them to keep the states of those not idle.
    m_bLoaded = false;
}

bool CQvSysAdminManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

void CQvSysAdminManager::AddActivityId(int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_IdsMutex);
    m_ActivityIds.push_back(nActivityId);
}

std::vector<SysAdminEntry> CQvSysAdminManager::Entries()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entries;
}

int64_t CQvSysAdminManager::RunningCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nRunning;
}

std::vector<int64_t> CQvSysAdminManager::ActivityIds()
{
    std::lock_guard<std::mutex> lock(m_IdsMutex);
    return m_ActivityIds;
}
