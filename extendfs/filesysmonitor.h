// The storage file-system monitor (g_FileSysMonitor): checks that the file
// systems holding the storage locations are still mounted, and stops the
// server when one stays missing.
//
// Today it keeps no list of monitored file systems (table qv_filesys and the
// probes of the locations come with the storage file-system work), so a
// check finds nothing missing and stops nothing: CheckMounts is only
// counted.  The later work adds the ten probing attempts, the event
// "QVERR_FS_UMOUNTED", the stop of the activities (reason 20) and the
// mount-failure restart of the application through a hook its start-up
// installs.
//
// Locks: m_Lock is a leaf.
#pragma once

#include <cstdint>
#include <mutex>

class CQvFileSysMonitor {
public:
    // Checks the storage mounts.  Any thread; several at once.
    void CheckMounts();
    // How many checks ran since the process started.
    int64_t CheckCount();

private:
    std::mutex m_Lock;
    int64_t m_nChecks = 0;
};

extern CQvFileSysMonitor g_FileSysMonitor;
