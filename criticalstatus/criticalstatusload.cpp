// Loading the settings, the monitored events and the listed activity types,
// and the setters that stand in for a load.
#include "criticalstatus/criticalstatusmanager.h"

#include <memory>
#include <utility>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/criticalstatuslist.h"
#include "ombrixapi/sysdbaccess.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr long kCriticalLoadDatabaseId = 0;

// Reads the listed activity types; false with the database's error.
bool ReadAdminProcesses(std::set<int>& types, CApiError& error)
{
    // Declared first so that it is destroyed last: the result set below is freed while this user
    // of the manager still exists.
    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase =
        manager.Get() != nullptr ? manager.Get()->GetConnection(kCriticalLoadDatabaseId, false) : nullptr;
    if (pDatabase == nullptr) {
        sysdb::SetLocalizedUnavailableError(error);
        return false;
    }
    std::unique_ptr<ApiResultSet> rows(
        pDatabase->ExecuteQuery("SELECT activity_type, activity_status FROM critical_status_admin_processes"));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    while (rows->Next() == 0) {
        long nType = 0;
        rows->getLong(0, nType);
        types.insert(static_cast<int>(nType));
    }
    return true;
}

} // namespace

// The lists are built in local variables and swapped in only when both reads succeeded, so a
// failed load leaves the previous lists and the loaded flag as they were. The settings are
// different: they are stored before the tables are read and take effect even when the load then
// fails.
bool CCriticalStatusManager::Load()
{
    // Serialises whole loads, so the lists of one load cannot be mixed with those of another. A
    // second caller waits here and then reads everything again.
    std::lock_guard<std::mutex> loadLock(m_LoadLock);
    const bool bEnabled = Settings().GetBool(configid::kCriticalStatusOn);
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_bEnabled.store(bEnabled);
        m_nThreshold = Settings().GetLong(configid::kCriticalStatusThreshold);
        m_nWindowSeconds = Settings().GetLong(configid::kCriticalStatusWindow);
        // A watch that is off must not leave the system critical, so the status falls back to
        // normal together with the switch.
        if (!bEnabled)
            m_nCritical.store(0);
    }

    CriticalStatusErrors_Response_Msg events;
    ListCriticalStatusErrors(events);
    CApiError error = events.m_Error;
    std::set<int> types;
    // The types are read only after the events came without an error, so the error tested below is
    // the first one met.
    if (error.m_nNumber == 0)
        ReadAdminProcesses(types, error);
    if (error.m_nNumber != 0) {
        // Once until a load succeeds: the row of a failed load must not
        // become a stream of rows while the table stays missing.
        if (!m_bLoadFailureLogged.exchange(true))
            LogApiError(error, "", 0, "Critical Status");
        return false;
    }

    std::vector<CriticalStatusErrorsList> monitored(events.m_Items.begin(), events.m_Items.end());
    std::set<int64_t> numbers;
    for (const CriticalStatusErrorsList& event : monitored)
        numbers.insert(event.m_lEventNo);
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        {
            // List and number set change under one hold of the event lock, because ReportError
            // uses the set as a filter for the list and the two must agree.
            std::lock_guard<std::mutex> eventLock(m_EventLock);
            m_MonitoredEvents = std::move(monitored);
            m_MonitoredNumbers = std::move(numbers);
            std::lock_guard<std::mutex> adminLock(m_AdminLock);
            m_AdminTypes = std::move(types);
        }
        // Set after the lists are in place, so a thread that sees the flag on the first load also
        // finds the lists.
        m_bLoaded.store(true);
    }
    // Makes the next failure after this success log again.
    m_bLoadFailureLogged.store(false);
    return true;
}

bool CCriticalStatusManager::Refresh()
{
    const bool bLoaded = Load();
    // The broadcast does not depend on this node's own result: the other nodes are told to reload
    // even when the load here failed.
    if (g_ClusterManager.IsClustered() && g_ClusterManager.IsDirector())
        g_ClusterManager.BroadcastClusterEvent(kClusterEventRefresh, "");
    return bLoaded;
}

std::vector<CriticalStatusErrorsList> CCriticalStatusManager::MonitoredEvents() const
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    return m_MonitoredEvents;
}

void CCriticalStatusManager::SetEnabled(bool bEnabled)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_bEnabled.store(bEnabled);
    if (!bEnabled)
        m_nCritical.store(0);
    // Counts as a load so that the next operation does not read the settings and overwrite the
    // value given here.
    m_bLoaded.store(true);
}

void CCriticalStatusManager::SetThreshold(int64_t nThreshold, int64_t nWindowSeconds)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_nThreshold = nThreshold;
    m_nWindowSeconds = nWindowSeconds;
    m_bLoaded.store(true);
}

// Replaces the former events instead of adding to them. The pairs (5,1) and (5,2) give two events
// but a single entry 5 in the number set.
void CCriticalStatusManager::SetCriticalErrors(const std::vector<std::pair<int64_t, int>>& errors)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    std::lock_guard<std::mutex> eventLock(m_EventLock);
    m_MonitoredEvents.clear();
    m_MonitoredNumbers.clear();
    for (const auto& [nNumber, nCategory] : errors) {
        CriticalStatusErrorsList event;
        event.m_lEventNo = nNumber;
        event.m_lEventCategory = nCategory;
        m_MonitoredEvents.push_back(event);
        m_MonitoredNumbers.insert(nNumber);
    }
    m_bLoaded.store(true);
}

void CCriticalStatusManager::SetAdminProcesses(const std::set<int>& types)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    std::lock_guard<std::mutex> adminLock(m_AdminLock);
    m_AdminTypes = types;
    m_bLoaded.store(true);
}
