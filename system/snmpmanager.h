// The SNMP manager: turns server events into traps for the network
// management stations of table snmp_dest, filtered by the monitoring
// settings of table snmp_config.  It reads both tables once and again only
// after Invalidate.
//
// Today it holds only whether the settings are loaded; the notifications'
// own work adds the tables, their loading before the next trap, the event
// filter, the rate limit and the trap transport.
//
// Locks: m_Mutex is a leaf.
#pragma once

#include <mutex>

class CQvSnmpManager {
public:
    // Forgets the loaded settings: snmp_config and snmp_dest are read again
    // before the next trap.  Under the manager's mutex; any thread.
    void Invalidate();
    // Whether the settings are held (false from construction and after
    // Invalidate).  Under the mutex.
    bool IsLoaded();

private:
    std::mutex m_Mutex;   // the member below
    bool m_bLoaded = false;
};

// The process-wide SNMP manager.
extern CQvSnmpManager g_SnmpManager;
