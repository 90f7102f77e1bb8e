// The file-restore manager of the server (g_FileRestoreManager): it rebuilds
// single stored files for operator downloads and the standby-VM activities.
// A run clears its stop flag; a stop of the application stops it.
//
// Today it holds no request: registering requests, the worker threads that
// prepare them and the hourly expiry come with the client session
// subsystem.  Stop then also drops the queued requests and wakes the
// workers, which leave.
#pragma once

#include <mutex>

class CFileRestoreManager {
public:
    // Clears the stop flag (before a run).
    void ClearStop();
    // Sets the stop flag.  Any thread.
    void Stop();
    bool IsStopped() const;

private:
    mutable std::mutex m_Lock; // a leaf
    bool m_bStop = false;
};

// The process's file-restore manager.
extern CFileRestoreManager g_FileRestoreManager;
