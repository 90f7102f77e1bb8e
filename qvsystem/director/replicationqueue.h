// The director's replication request queue: the backup sets waiting to be
// sent to their replication partner, in the order they were queued.  A
// request already queued is not queued twice.
//
// Locks: m_Mutex is a leaf.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "qvsystem/director/directorrecords.h"

class CApiError;

class CReplicationQueue {
public:
    // Whether the client may be replicated now, and whether the set may be:
    // nothing in this server refuses either yet (true, error untouched).
    bool CheckClient(const std::string& sBoxNumber, CApiError& error, bool bFlag);
    bool CheckBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error, bool bFlag);
    // Takes the oldest request out of the queue; false when it is empty.
    bool Next(ReplicationRequest& out, bool bFlag);
    // Queues the requests.  At the back (bFront false): each unless an
    // equal one is queued already (that one stays, with its not-before
    // time).  At the front: an equal queued request is removed first, and
    // the list ends up at the front in its own order.
    void Put(const std::vector<ReplicationRequest>& requests, bool bFront);
    // Queue the set under kind 0, 1 or 2.
    void AddKind0(int64_t nAccountId, int64_t nBoxId, int64_t nSetId);
    void AddKind1(int64_t nAccountId, int64_t nBoxId, int64_t nSetId);
    void AddKind2(int64_t nAccountId, int64_t nBoxId, int64_t nSetId);
    // A copy of the queue, oldest first.
    std::vector<ReplicationRequest> Copy();
    void Clear();

private:
    // Under m_Mutex.
    void Queue(const ReplicationRequest& request);

    std::mutex m_Mutex;   // m_Queue
    std::deque<ReplicationRequest> m_Queue;
};
