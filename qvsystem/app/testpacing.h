// Shorter waits for the test runs of the whole program.  The tests that run
// qvsystem_dc end to end (tests/common/backupclient/scriptserver.h) set
// these environment variables; a server started without them waits as it
// always does.  Each can only shorten its wait:
//   QV_TEST_SCHEDULE_PASS_SECONDS  the schedule manager's seconds between
//                                  two passes, 1-60 (otherwise 60)
//   QV_TEST_FINAL_LINE_PAUSE_MS    the wait of an activity's final status
//                                  line, 0-1000 ms (otherwise 1000)
//   QV_TEST_STORAGE_LOCK_SECONDS   the storage-lock poll's seconds between
//                                  two passes, 1-60 (otherwise 60)
//   QV_TEST_PERIODIC_PASS_SECONDS  the seconds of the maintenance threads'
//                                  pass before its scheduled work, 1-300
//                                  (otherwise 300)
//   QV_TEST_SNAPSHOT_BATCH_SECONDS the storage snapshots' batch length, 1-60
//                                  (otherwise 60; g_StorageSnapshotManager)
//   QV_TEST_BILLING_PAUSE_MS       the billing listener's pause before it
//                                  listens, 0-1000 ms (otherwise 1000)
//   QV_TEST_SHUTDOWN_SECOND_MS     how long one second of a pending
//                                  shutdown's delay lasts, 1-1000 ms
//                                  (otherwise a real second)
//   QV_TEST_STANDBY_SECOND_MS      how long one second of a standby-VM
//                                  restore's waits lasts, 1-1000 ms
//                                  (otherwise a real second)
//   QV_TEST_KEEPALIVE_GRACE_SECONDS the keep-alive watchdog's grace for a
//                                  new connection, 1-120 (otherwise 120;
//                                  api/apikeepalive.h): a peer that hangs
//                                  soon after it connected is found sooner
// A value that is not a whole number in its range is ignored.
#pragma once

class CScheduleManager;

struct STestPacing {
    int nSchedulePassSeconds = 0;   // 0: not given
    int nFinalLinePauseMs = -1;     // -1: not given
    int nStorageLockSeconds = 0;    // 0: not given
    int nPeriodicPassSeconds = 0;   // 0: not given
    int nSnapshotBatchSeconds = 0;  // 0: not given
    int nBillingPauseMs = -1;       // -1: not given
    int nShutdownSecondMs = 0;      // 0: not given
    int nStandbySecondMs = 0;       // 0: not given
    int nKeepAliveGraceSeconds = 0; // 0: not given
};

// The texts (null when the variable is not set) as settings.
STestPacing ParseTestPacing(const char* pszPassSeconds, const char* pszFinalLinePauseMs,
                            const char* pszStorageLockSeconds = nullptr,
                            const char* pszPeriodicPassSeconds = nullptr,
                            const char* pszSnapshotBatchSeconds = nullptr,
                            const char* pszBillingPauseMs = nullptr,
                            const char* pszShutdownSecondMs = nullptr,
                            const char* pszStandbySecondMs = nullptr,
                            const char* pszKeepAliveGraceSeconds = nullptr);

// Reads the variables and applies what they give to the scheduler, to
// every activity's final line, to the storage-lock poll, to the
// maintenance threads' pass, to the storage snapshots' batches, to the
// billing listener's pause, to the shutdowns' clock, to the standby-VM
// restores' waits and to the keep-alive watchdog's grace.  Once at
// start-up, before any thread starts
// (the workers inherit it through fork).
void ApplyTestPacing(CScheduleManager& scheduler);
