// Counting the monitored errors, the status and its consequences.
#include "criticalstatus/criticalstatusmanager.h"

#include <ctime>
#include <memory>
#include <string>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/remotedirector.h"
#include "system/chain/activitymanager.h"

CCriticalStatusManager g_CriticalStatusManager;

namespace {

constexpr int32_t kCriticalStatusErrorType = 0x301;

void ReportInsertedEvent(int64_t nError, int nCategory)
{
    g_CriticalStatusManager.ReportError(nError, nCategory);
}

bool CheckActivityStart(int nActivityType, CApiError& error)
{
    return g_CriticalStatusManager.CheckStart(nActivityType, error);
}

} // namespace

void InstallCriticalStatusCheck()
{
    // From here on events and activity starts reach the global manager, possibly before its thread
    // runs.
    SetEventInsertedHook(&ReportInsertedEvent);
    SetActivityStartCheck(&CheckActivityStart);
}

CCriticalStatusManager::CCriticalStatusManager()
    : m_Clock([] { return static_cast<int64_t>(std::time(nullptr)); })
{}

// The thread's function holds a pointer to this object, so it must have ended before the members
// are destroyed.
CCriticalStatusManager::~CCriticalStatusManager()
{
    Stop();
}

int64_t CCriticalStatusManager::Now() const
{
    return m_Clock();
}

bool CCriticalStatusManager::IsCountingNode()
{
    return g_ClusterManager.IsServingNode();
}

// Loads only when nothing was loaded before. Callers here ignore a false result and go on with the
// settings and lists they have.
bool CCriticalStatusManager::EnsureLoaded()
{
    return m_bLoaded.load() || Load();
}

void CCriticalStatusManager::ReportError(int64_t nError, int nCategory)
{
    // Must not turn into a load: a failed load logs its error while it holds the load lock, and
    // that event comes back here on the same thread, which would then lock the same mutex twice.
    if (!m_bEnabled.load() || m_nCritical.load() != 0 || !m_bLoaded.load())
        return;
    bool bMatch = false;
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        // The set lookup turns away unmonitored numbers cheaply, and the list is walked only for a
        // known number. With (5,1) and (5,2) monitored, error 5 of category 3 passes the lookup
        // but matches no entry.
        if (m_MonitoredNumbers.count(nError) != 0) {
            for (const CriticalStatusErrorsList& event : m_MonitoredEvents) {
                if (event.m_lEventNo == nError && event.m_lEventCategory == nCategory) {
                    bMatch = true;
                    break;
                }
            }
        }
    }
    // Counted after the event lock is released (state before event).
    if (bMatch)
        CountOccurrences(1);
}

void CCriticalStatusManager::AddOccurrences(int64_t nCount)
{
    if (!m_bEnabled.load() || m_nCritical.load() != 0)
        return;
    EnsureLoaded();
    // The load may have switched the watch off, so the switch is tested again in there.
    CountOccurrences(nCount);
}

void CCriticalStatusManager::CountOccurrences(int64_t nCount)
{
    if (!m_bEnabled.load() || m_nCritical.load() != 0)
        return;
    // The node's role and the time are asked for before the state lock is taken, which keeps the
    // hold down to the count itself.
    const bool bCounting = IsCountingNode();
    const int64_t nNow = Now();
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (bCounting) {
        // A second without an entry starts at zero, so counts of 2 and 3 within the same second
        // leave one entry of 5.
        m_ErrorWindow[nNow] += nCount;
        m_bNewErrors = true;
    } else {
        m_nPending += nCount;
    }
}

bool CCriticalStatusManager::CheckStart(int nActivityType, CApiError& error)
{
    // In normal status a start is let through without a load or a lock.
    if (!m_bEnabled.load() || m_nCritical.load() == 0)
        return true;
    EnsureLoaded();
    bool bListed = false;
    {
        std::lock_guard<std::mutex> lock(m_AdminLock);
        bListed = m_AdminTypes.count(nActivityType) != 0;
    }
    if (!bListed)
        return true;
    SetKeyError(error, kCriticalStatusErrorType, "QVERR_FAILED_START_ACTIVITY_IN_CRITICAL_STATUS");
    return false;
}

int CCriticalStatusManager::IsCritical()
{
    EnsureLoaded();
    return m_bEnabled.load() ? m_nCritical.load() : 0;
}

void CCriticalStatusManager::SetCritical(int nStatus)
{
    // Comes before the state lock because a load takes the load lock first and then the state lock
    // itself.
    EnsureLoaded();
    // Any nonzero status becomes 1, so the stored value and the broadcast text are just 0 or 1.
    const int nNew = nStatus != 0 ? 1 : 0;
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_nCritical.store(nNew);
        // Without this reset the errors that led to the critical status would still be in the
        // window and could bring it back with the next counted error.
        if (nNew == 0) {
            m_ErrorWindow.clear();
            m_bNewErrors = false;
            m_nPending = 0;
        }
    }
    if (g_ClusterManager.IsClustered() && g_ClusterManager.IsDirector())
        g_ClusterManager.BroadcastClusterEvent(kClusterEventStatus, std::to_string(nNew));
    // Runs after the state lock is released. The former status is not compared, so a repeated call
    // with 1 stops the listed activities and sends the mail again.
    if (nNew == 1 && IsCountingNode()) {
        StopListedActivities();
        if (m_MailSender)
            m_MailSender(Now());
    }
}

void CCriticalStatusManager::StopListedActivities()
{
    if (m_pActivities == nullptr)
        return;
    std::set<int> listed;
    {
        std::lock_guard<std::mutex> lock(m_AdminLock);
        // Works on a copy so that the admin lock is not held while activities are stopped.
        listed = m_AdminTypes;
    }
    if (listed.empty())
        return;
    // Every registered activity: on the director those of the other nodes
    // too (their stand-ins pass the stop on), since a leaf that learns the
    // status stops nothing itself.
    std::vector<ActivityInfo> activities;
    m_pActivities->ListActivities(activities);
    for (const ActivityInfo& info : activities) {
        if (listed.count(info.m_nActivityType) == 0)
            continue;
        // The list is a snapshot, and an activity may be gone by now, in which case the lookup
        // yields null and it is skipped. The shared pointer keeps a found one alive through the
        // stop.
        std::shared_ptr<CGenericActivity> pActivity = m_pActivities->FindActivity(info.m_nActivityId);
        if (!pActivity)
            continue;
        CApiError error;
        SetKeyError(error, kCriticalStatusErrorType, "QVERR_STOP_ACTIVITY_IN_CRITICAL_STATUS");
        // The error is handed over before the stop, so the activity already has the reason when it
        // is told to end.
        pActivity->AddError(error);
        static_cast<IStoppable&>(*pActivity).StopWithReason(kStopReasonCriticalStatus, nullptr);
    }
}

bool CCriticalStatusManager::ForwardToDirector(int64_t nCount)
{
    CQvDirector& director = GetQvDirector();
    // A leaf's count reaches the director through the remote director; a
    // count it could not deliver waits for the next pass.
    if (&director == &g_RemoteQvDirector)
        return g_RemoteQvDirector.TryAddMonitoredErrors(nCount);
    director.AddMonitoredErrors(nCount);
    return true;
}

void CCriticalStatusManager::Check()
{
    if (!m_bEnabled.load() || m_nCritical.load() != 0)
        return;
    EnsureLoaded();
    // Asked again because the load just above may have read the watch as off.
    if (!m_bEnabled.load())
        return;
    if (IsCountingNode()) {
        bool bEnter = false;
        {
            std::lock_guard<std::mutex> lock(m_StateLock);
            // Without new errors the sum can only shrink as seconds age, so there is nothing to
            // decide. A threshold lowered by a reload is therefore judged at the next counted
            // error.
            if (m_ErrorWindow.empty() || !m_bNewErrors)
                return;
            const int64_t nNow = Now();
            int64_t nSum = 0;
            for (auto it = m_ErrorWindow.begin(); it != m_ErrorWindow.end();) {
                // The edge belongs to the window: with 60 seconds and the time 1000, second 940
                // stays (60 is not more than 60) and second 939 is erased.
                if (nNow - it->first > m_nWindowSeconds) {
                    it = m_ErrorWindow.erase(it);
                } else {
                    nSum += it->second;
                    ++it;
                }
            }
            m_bNewErrors = false;
            // Reaching the threshold is enough: with 100, a sum of 100 enters and 99 does not.
            bEnter = nSum >= m_nThreshold;
        }
        // Called after the block has released the state lock, since SetCritical takes that mutex
        // itself and it is not recursive.
        if (bEnter)
            SetCritical(1);
        return;
    }
    int64_t nPending = 0;
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        // The count is taken and zeroed in one hold, so errors reported during the forwarding
        // gather in a fresh count and are not sent twice.
        nPending = m_nPending;
        m_nPending = 0;
    }
    if (nPending <= 0)
        return;
    const bool bTaken = m_Forwarder ? m_Forwarder(nPending) : ForwardToDirector(nPending);
    if (!bTaken) {
        // Nobody took them: they wait for the next check.
        std::lock_guard<std::mutex> lock(m_StateLock);
        // Added, not assigned: if 7 were taken, 2 arrived meanwhile and the 7 were refused, 9 wait
        // for the next check.
        m_nPending += nPending;
    }
}

void CCriticalStatusManager::SetClock(std::function<int64_t()> clock)
{
    m_Clock = std::move(clock);
}

void CCriticalStatusManager::SetActivityManager(CActivityManager* pActivities)
{
    m_pActivities = pActivities;
}

void CCriticalStatusManager::SetCriticalMailSender(std::function<void(int64_t)> sender)
{
    m_MailSender = std::move(sender);
}

void CCriticalStatusManager::SetMonitoredErrorsForwarder(std::function<bool(int64_t)> forwarder)
{
    m_Forwarder = std::move(forwarder);
}
