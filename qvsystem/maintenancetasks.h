// The server's health watch while it runs (g_MaintenanceTasks): called about
// every ten seconds by the application's scheduled-activities thread (the
// maintenance thread on a cluster leaf).
#pragma once

#include <atomic>
#include <cstdint>

class CMaintenanceTasks {
public:
    CMaintenanceTasks() = default;
    CMaintenanceTasks(const CMaintenanceTasks&) = delete;
    CMaintenanceTasks& operator=(const CMaintenanceTasks&) = delete;

    // One check of the server's health.  For now it only counts the checks:
    // the load summary, the memory and storage warnings and the critical
    // status join here.  Any thread; never blocks.
    void Run();
    // Checks run since the program started.
    int64_t GetRunCount() const { return m_nRuns.load(); }

private:
    std::atomic<int64_t> m_nRuns{0};
};

extern CMaintenanceTasks g_MaintenanceTasks;
