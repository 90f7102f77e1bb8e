// The steps the standby-VM restores of ESX and Hyper-V sets share, so that
// both take the set's lock, move to a snapshot, count restored files and
// close with their summary and service-level event in one way.
//
// Threads: the lock, snapshot and summary steps run on the activity's own
// thread; VDRFileCounters has no lock of its own (the activity's counters
// mutex guards it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CApiError;
class CBackupSetLock;
class CGenericSystemActivity;
class CSnapshotManager;
class IVDRClock;
struct SysMonitorLogList;

// Attempts at the set's lock and the pause after each failed one.
constexpr int kVDRLockAttempts = 20;

// Up to kVDRLockAttempts calls of attempt, a second's pause (on the clock)
// after each failed one.  False with the last attempt's error in error.
bool LockVDRBackupSet(const std::function<bool(CApiError& error)>& attempt, IVDRClock& clock, CApiError& error);

// When setting 79 asks for snapshot copies: a snapshot into pSnapshot, the
// lock handed back and "QVERR_PERFORM_ON_SNAPSHOT_INFO" reported; a failed
// snapshot reports its error and "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING",
// and the restore stays on the main storage.  report appends the set path.
void TakeVDRSnapshot(const std::string& sActivityName, std::shared_ptr<CSnapshotManager>& pSnapshot,
                     std::shared_ptr<CBackupSetLock>& pLock, const std::function<void(CApiError)>& report);

// Unless a stop was asked for, the summary by the activity's error and
// warning counts ("ERR_VUV_RESTORE_DONE_ERRORS_WARNINGS",
// "INFO_VUV_RESTORE_DONE_WARNINGS", "ERR_VUV_RESTORE_DONE_ERRORS",
// "INFO_VUV_RESTORE_DONE") as status text and in the log; then the
// service-level event: 124 with errors or warnings, else 121.
void ReportVDRRestoreSummary(CGenericSystemActivity& activity, int64_t nAccountId, int64_t nClientId);

// The restored files of a restore by kind: library when any bit of 0xE0000
// is set in the stored flags, else delta-coded with 0x4000, else regular.
struct VDRFileCounters {
    int64_t nRegularFiles = 0, nDeltaFiles = 0, nLibraryFiles = 0;
    int64_t nRegularSize = 0, nDeltaSize = 0, nLibrarySize = 0;
    int64_t nByteTotal = 0;

    // Counts one file; 0 regular, 1 delta-coded, 2 library.
    int Count(int64_t nFlags, int64_t nSize, int64_t nBytes);
    int64_t Files() const { return nRegularFiles + nDeltaFiles + nLibraryFiles; }
    // Counters 1 to 6 and value 1 of the monitor record; value 2 nProgress.
    void CopyTo(SysMonitorLogList& monitor, int64_t nProgress) const;
};

// Who and what a restore names: the client's number and account id (its
// customer by account number), the set's name and id (the row of the
// request id last backed up).  False, and nothing filled, when the client's
// look-up fails; a look-up that finds nothing leaves its fields empty or 0.
struct VDRRestoreOwner {
    std::string sClientSerial;
    int64_t nAccountId = 0;
    std::string sSetName;
    int64_t nSetId = 0;
};
bool LoadVDRRestoreOwner(int64_t nClientId, int64_t nRequestId, VDRRestoreOwner& owner);
// The owner as the activity shows it: the set's name as description and
// title, the client as owner, the set id.
void NameVDRRestoreActivity(CGenericSystemActivity& activity, int64_t nClientId, const VDRRestoreOwner& owner);

// Gives a snapshot still held back (errors ignored: the restore is over).
void ReleaseVDRSnapshot(std::shared_ptr<CSnapshotManager>& pSnapshot);

// The vuv_machines rows of the set (client, request id) that name the
// machine; false with the database's error.
bool CountVDRMachineRows(int64_t nClientId, int64_t nRequestId, const std::string& sMachineName, int64_t& nCount,
                         CApiError& error);

// restored / total * 100, truncated; 0 while the total is 0.
int64_t VDRProgressPercent(int64_t nRestored, int64_t nTotal);
