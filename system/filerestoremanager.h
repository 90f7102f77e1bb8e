// The file-restore manager of the server (g_FileRestoreManager): it rebuilds
// single stored files for operator downloads and the standby-VM activities.
// A run clears its stop flag; a stop of the application stops it.
//
// Today it holds no request: registering requests, the worker threads that
// prepare them and the hourly expiry come with the client session
// subsystem.  Stop then also drops the queued requests and wakes the
// workers, which leave.
#pragma once

#include <cstdint>
#include <mutex>

class CFileRestoreManager {
public:
    // Clears the stop flag (before a run).
    void ClearStop();
    // Sets the stop flag.  Any thread.
    void Stop();
    bool IsStopped() const;
    // The hold: while it is not 0 the manager's thread takes no queued
    // request.  The start-up sets it to 0.  Any thread.
    void SetHold(int nHold);
    int GetHold() const;
    // The scheduled work's call: at most once an hour (by nNow, seconds) the
    // finished requests are dropped; true when this call was that hourly
    // turn.  Today no request is held, so the turn drops nothing.  Any
    // thread.
    bool Housekeeping(int64_t nNow);

private:
    mutable std::mutex m_Lock; // a leaf
    bool m_bStop = false;
    int m_nHold = 0;
    int64_t m_nLastHousekeeping = 0;   // 0: never
};

// The process's file-restore manager.
extern CFileRestoreManager g_FileRestoreManager;
