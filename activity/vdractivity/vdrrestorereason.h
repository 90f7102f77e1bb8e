// The restore_reason row of one standby-VM restore (sql/502): inserted when
// the restore starts (status 0), rewritten with the restore's counts every
// 300 seconds while it runs (status 1) and closed when the restore's body
// ends (status 2, tfinish).  The row is named by req_id and by the
// activity's id negated in act_id (activity 57 is stored as -57), its type
// is 29 for every standby set, its reason 1000.
//
// Threads: ReasonThread is the body of the restore's reason thread;
// FinishRestoreReason is called by the restore's body after that thread has
// ended, so it is the row's last write.  Each statement takes a pooled connection of its own.  The
// counts are read through the progress source at each write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "activity/vdractivity/vdrrecorder.h"

class CApiErrorHolder;
class IVDRClock;

// What a restore has done so far, as its reason row shows it.
// What the restore has done so far (the recorder's counts).
using VDRRestoreProgress = VDRRestoreCounts;

class CVDRRestoreReason {
public:
    // Seconds between two rewrites of a running restore's row.
    static constexpr int64_t kUpdateSeconds = 300;
    static constexpr int64_t kRestoreReasonType = 29;
    static constexpr int64_t kRestoreReasonCode = 1000;

    // The restore of set nRequestId of client nClientId by activity
    // nActivityId; sSetName goes into req_name.  The clock (not owned)
    // gives the time stamps and the waits of ReasonThread.
    CVDRRestoreReason(int64_t nClientId, int64_t nRequestId, int64_t nActivityId, std::string sSetName,
                      IVDRClock& clock);

    // Inserts the row: the set's file count (backup_sets.files) and sizes
    // (qvset_size; 0 without a row) are read first, and a failure of either
    // look-up goes to the reporter (the activity's AddError) and inserts
    // nothing.  A failed insert is not reported.  True when a row was
    // inserted.
    bool InsertRestoreReason(CApiErrorHolder& reporter);
    // Writes the counts with status 1 (psize_res 0).  A failed statement is
    // not reported; without a row it changes nothing.
    void UpdateRestoreReason(const VDRRestoreProgress& progress);
    // Writes the counts with status 2 and tfinish = now.  As
    // UpdateRestoreReason.
    void FinishRestoreReason(const VDRRestoreProgress& progress);

    // The reason thread: InsertRestoreReason, then until bEnded() holds,
    // waits one second at a time (asking bEnded() before each) and after
    // kUpdateSeconds of them calls UpdateRestoreReason with progress().
    // bEnded is the activity's stop request or its finished flag; both are
    // read without a lock.
    void ReasonThread(const std::function<bool()>& bEnded, const std::function<VDRRestoreProgress()>& progress,
                      CApiErrorHolder& reporter);

private:
    // The statement of UpdateRestoreReason and FinishRestoreReason.
    void Write(const VDRRestoreProgress& progress, int64_t nStatus, bool bFinish);

    const int64_t m_nClientId;
    const int64_t m_nRequestId;
    const int64_t m_nActivityId;
    const std::string m_sSetName;
    IVDRClock& m_Clock;
};
