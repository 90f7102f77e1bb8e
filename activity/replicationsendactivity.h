// The replication send ("REPLICATION_SEND", type 147): copies the stored
// data of one backup set of one client to one member of the replication
// group over one dedicated group link.  A set number below 1 selects the
// client level: the client's database dumps are sent instead of a set.
//
// StartReplicationSend checks and prepares a send: the member is not this
// server, the customer and the client are shared, the set is not being
// deleted, and the partner's state of the set (GrpBackupSet) says it lacks
// something; then GrpReplication opens the partner's receive session and
// the activity starts under the set's send lock (kind 21).
//
// Run walks the set: the root and application directories are checked with
// the partner here, every directory the partner asks about is queued for
// the workers, which check it, and send the generations the partner lacks
// through the shared file senders (group/).  GrpComplete ends the run.
// A run that ends stopped or disconnected is queued again on the director's
// replication queue with a not-before time (kRetryDelaySeconds later); a
// complete run of a set queues the set's native sizes at the front.
//
// Threads and locks: m_RunMutex is held by Run throughout (Interrupt waits
// on it); m_QueueMutex guards both work lists, their counts and the done
// flag (m_QueueReady is waited on with it); m_CounterMutex guards the sent
// counters and the monitor record.  Order: m_RunMutex, then m_QueueMutex or
// m_CounterMutex, never both.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "system/systemactivity.h"

class CActivityManager;
class CApiError;
class CBackupSetLock;
class CGroupConnection;

class ReplicationSendActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 147;
    static constexpr const char* kActivityKey = "REPLICATION_SEND";
    static constexpr const char* kCheckKey = "REPLICATION_CHECK";
    static constexpr const char* kRecvKey = "REPLICATION_RECV";
    // Director lock kinds: checking the set, sending it.
    static constexpr int32_t kCheckLockKind = 19;
    static constexpr int32_t kSendLockKind = 21;
    // Replication queue kinds: send the set, send its native sizes.
    static constexpr int32_t kQueueKindSend = 3;
    static constexpr int32_t kQueueKindNativeSizes = 4;
    // How long an interrupted send waits before it is tried again.
    static constexpr int64_t kRetryDelaySeconds = 600;

    // sDescription: the set's name (the client's serial number for the
    // client level); pConnection: the dedicated link to nMemberId; pLock:
    // the set's send lock, held until the end of Run (or the snapshot).
    ReplicationSendActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nMemberId,
                            const std::string& sDescription, std::shared_ptr<CGroupConnection> pConnection,
                            std::shared_ptr<CBackupSetLock> pLock);
    ~ReplicationSendActivity() override;

    void Run() override;
    // Work items queued and not yet taken by a worker.
    int64_t GetQueuedItemCount() override;
    // Wakes every waiting worker.
    void OnStop() override;
    // Returns once Run has ended.
    void Interrupt() override;

    int64_t AccountId() const { return m_nAccountId; }
    int64_t ClientId() const { return m_nClientId; }
    int64_t SetNumber() const { return m_nSetId; }
    int64_t MemberId() const { return m_nMemberId; }

private:
    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetId;
    const int64_t m_nMemberId;

    std::mutex m_RunMutex;
    std::shared_ptr<CGroupConnection> m_pConnection;
    std::shared_ptr<CBackupSetLock> m_pSetLock;
};

// Starts the send of set nSetId (below 1: the client level) of client
// nClientId of account nAccountId to group member nMemberId.  False with
// the error set when the send is refused or cannot start; true when it
// runs, when the partner already holds the set's state, or when the set is
// busy and the send was queued again (*pOut, when given, receives a started
// activity).
bool StartReplicationSend(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                          int64_t nMemberId, CApiError& error,
                          std::shared_ptr<ReplicationSendActivity>* pOut = nullptr);
