// Critical status: an administrator names the errors that must put the system
// into trouble mode (critical status).  Every event written to the event log
// is checked against that list; a match switches the system into critical
// status, which lasts until it is cleared.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class CCriticalStatusManager {
public:
    CCriticalStatusManager() = default;
    CCriticalStatusManager(const CCriticalStatusManager&) = delete;
    CCriticalStatusManager& operator=(const CCriticalStatusManager&) = delete;

    // Called for every event inserted into the event log: when monitoring is
    // enabled and the system is not already in critical status, a pair of
    // error number and category that is one of the critical errors switches
    // the system into critical status.
    void CheckEvent(int64_t nError, int nCategory);

    // 1 in critical status, 0 normal (always 0 while monitoring is disabled).
    int IsCritical() const;
    // Enters (1) or clears (0) critical status.
    void SetCritical(int nStatus);

    // Monitoring on or off (on by default).  Switching it off ends critical
    // status.
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled.load(); }

    // Replaces the list of critical errors: pairs of error number and
    // category.
    void SetCriticalErrors(const std::vector<std::pair<int64_t, int>>& errors);

private:
    std::atomic<bool> m_bEnabled{true};
    std::atomic<int> m_nCritical{0};
    mutable std::mutex m_EventLock;  // guards the list
    std::set<std::pair<int64_t, int>> m_CriticalErrors;
};

// The process's critical-status manager.
extern CCriticalStatusManager g_CriticalStatusManager;

// Makes the event log pass every inserted event to
// g_CriticalStatusManager.CheckEvent (api/eventlog.h, SetEventInsertedHook).
// Called at start-up by every program that writes the event log.
void InstallCriticalStatusCheck();
