// The deletion of a replicated backup set on request ("REPLICATION_DEL",
// type 149): when the server that replicates a set here deletes it, the
// copy here goes too.  The request arrives from a group member
// (GrpReplication operation 1) or comes back from the director's
// replication queue (kind 1); both call StartReplicationDelete.
//
// Run, in this order:
//   - the set's id for the session row;
//   - the client's delete lock: when one is set, the error
//     "QVERR_DELETE_LOCKED_DENY_DELETION" (the lock value, the set's path),
//     a stop with reason 3, and nothing else: the set is neither marked nor
//     touched;
//   - the set is marked for deletion (flag 0x2 of its description; a sender
//     refuses to replicate it from then on); a description that cannot be
//     loaded is reported and not saved over;
//   - the applications' directories are queued for the workers (setting 62,
//     0 counts as 1, and Run itself once everything is queued), each of
//     which deletes a directory's stored generations and then its tree;
//   - the applications' and the set's trees are removed;
//   - only when the set's folder is gone: the library rows of the set are
//     handed to the library worker, the set's sizes, qvset_size row and
//     backup_sets figures cleared, the set taken off the healing queue, the
//     link cache dropped and the operators told.
// A stop ends every walk at its next step: what was not removed stays, the
// set stays marked, and nothing of the final clean-up runs.
//
// Threads and locks: m_RunMutex is held by Run throughout (Interrupt waits
// on it); m_QueueMutex guards the directory queue and the done flag
// (m_QueueReady is waited on with it, woken after each queued directory,
// at the done flag and by OnStop); m_ProgressMutex guards the counter and
// the workers' status line (the status mutex of CActivity is taken under
// it).  Order: m_RunMutex, then m_QueueMutex or m_ProgressMutex, never
// both.  The set's lock is held for the activity's life.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;
class CBackupSetLock;

class ReplicationDelActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 149;
    static constexpr const char* kActivityKey = "REPLICATION_DEL";
    // The director's lock type of a replicated deletion.
    static constexpr int32_t kLockType = 23;
    // Flag of the set's description: the set is being deleted.
    static constexpr uint64_t kDescDeleting = 0x2;

    // sDescription: the set's name; pLock: the set's lock, held until the
    // activity goes.
    ReplicationDelActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, const std::string& sDescription,
                           std::shared_ptr<CBackupSetLock> pLock);
    ~ReplicationDelActivity() override;

    void Run() override;
    // Directories queued and not yet taken by a worker.
    int64_t GetQueuedItemCount() override;
    // Wakes every waiting worker.
    void OnStop() override;
    // Returns once Run has ended.
    void Interrupt() override;

    // The body of each worker thread (and of Run once everything is
    // queued): takes directories until the queue is done and empty or a
    // stop is requested.
    void FileDelThread();
    // Zeroes the set's sizes at the director, deletes its qvset_size row
    // and clears its backup_sets figures (active 0); a failure is added to
    // the activity and skips what follows it.
    void ClearSetSizes();

    // Stored generations deleted so far (each counted whether or not its
    // deletion succeeded).  Any thread.
    int64_t DeletedFiles();

private:
    bool NextDirectory(std::pair<int64_t, int64_t>& directory);
    void DeleteDirectory(int64_t nApplicationId, int64_t nDirectoryId);
    void QueueApplications(std::vector<std::string>& removals);
    void MarkSet(const std::string& sSetPath);
    void FinalCleanUp(const std::string& sSetPath);
    std::string SetPath(int64_t nApplicationId = 0, int64_t nDirectoryId = 0, int64_t nFileId = 0,
                        int64_t nGeneration = 0) const;
    void ReportException(const char* pszWhat);

    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nSetId;

    // The run lock: held by Run throughout (the deletion workers are started
    // and joined under it); Interrupt waits on it.
    std::mutex m_RunMutex;
    std::shared_ptr<CBackupSetLock> m_pSetLock;

    // The counter and the workers' status line (the activity's status mutex
    // under it); never held with m_QueueMutex.
    std::mutex m_ProgressMutex;
    int64_t m_nDeletedFiles = 0;

    // The directory queue and the done flag; never held with m_ProgressMutex.
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueReady;
    std::deque<std::pair<int64_t, int64_t>> m_Directories;
    int64_t m_nQueuedDirectories = 0;
    bool m_bDone = false;
};

// Starts the deletion of the replica of set nSetId of client nClientId.
// The client must belong to account nAccountId, and both the customer and
// the client must be shared with the group (flag 0x20): otherwise
// "RODOZIRIZ_CONFIGURATION_ERR" ("AccountID"), "QVERR_GROUP_ACCOUNT_NOT_SHARED"
// or "QVERR_GROUP_CLIENT_NOT_SHARED", and nothing is touched.  A client
// without a row is "QVERR_FAILED_TO_GET_QVBOX_INFO".  Then the set's lock
// (read/write, type 23); a refused lock, or a start the manager refuses,
// puts the request back on the director's replication queue (kind 1) for a
// later try.  A set description that cannot be loaded is refused without a
// retry.  True when the activity runs (*pOut, when given, receives it).
bool StartReplicationDelete(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                            CApiError& error, std::shared_ptr<ReplicationDelActivity>* pOut = nullptr);
