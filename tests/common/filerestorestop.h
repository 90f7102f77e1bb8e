// Test support: ends the work of the process-wide file-restore manager
// (g_FileRestoreManager) with a case, so that its workers, which otherwise
// idle for an hour, and its requests do not outlive the tables and storage
// locations they read, and leaves the manager usable for the next case.  A
// request keeps what it restored by stored file and generation: a later
// case with the same ids in another storage location would otherwise be
// given the earlier case's bytes.
//
//   CFileRestoreManagerStop managerStop;           // in a case: at its end, however it ends
//   void TearDown() override { CFileRestoreManagerStop::StopAndReset(); ... }   // a fixture's
//
// Contract: StopAndReset() sets the manager's stop flag, drops its
// requests, wakes its workers and waits until they have left, then clears
// the stop flag so that the next request starts workers afresh.  Call it
// (or let the guard go) on a test's thread, never on a worker of the
// manager, once nothing waits for one of its requests any more.
#pragma once

#include "system/filerestore/filerestoremanager.h"

class CFileRestoreManagerStop {
public:
    CFileRestoreManagerStop() = default;
    CFileRestoreManagerStop(const CFileRestoreManagerStop&) = delete;
    CFileRestoreManagerStop& operator=(const CFileRestoreManagerStop&) = delete;
    ~CFileRestoreManagerStop() { StopAndReset(); }

    static void StopAndReset()
    {
        g_FileRestoreManager.Stop();
        g_FileRestoreManager.ClearStop();
    }
};
