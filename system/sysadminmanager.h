// The daily client administration manager: picks the client (or backup set
// with a pending request) that gets the daily administration activity
// "SYSADMIN" next and starts these activities one after another.  On a
// serving node (stand-alone or the director) it keeps the client list
// itself; a leaf node's manager forwards to the director.
//
// Today it holds the serving flag and the count of running administrations;
// no administration runs yet.  The administration's own work adds the
// client list, the schedule it runs under, the start of the next due
// activity and the state changes the activities report.
//
// Locks: m_Mutex is a leaf.
#pragma once

#include <cstdint>
#include <mutex>

class CQvSysAdminManager {
public:
    // Resets the manager's counters (running administrations := 0, the
    // client list to be read again) and records whether this node serves
    // (keeps the list itself).  Called at the start of every run.  Under
    // the manager's mutex; any thread.
    void SetServing(bool bServing);
    // The serving flag (true from construction, as on a stand-alone server).
    bool IsServing();

private:
    std::mutex m_Mutex;   // the members below
    bool m_bServing = true;
    bool m_bLoaded = false;
    int64_t m_nRunning = 0;
};

// The process-wide daily administration manager.
extern CQvSysAdminManager g_SysAdminManager;
