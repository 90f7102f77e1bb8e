// The director's replication request queue: the replication work waiting
// for the group replication thread, front first.  A request is the same as
// a queued one when its five fields are equal (ReplicationRequest's
// operator==); its not-before time only holds it back.
//
//   Put (not urgent)  appends each request of the list at the back unless
//                     an equal one is queued anywhere.
//   Put (urgent)      moves each request of the list to the front (the
//                     first equal one found from the front is removed), the
//                     list keeping its own order there; then wakes the
//                     replication thread (the wake hook), also for an
//                     empty list.
//   Next              the first request due at nNow (not-before time 0 or
//                     not after nNow) from the front: any when the asked
//                     request's client id is 0, else the first of that
//                     client (and of that set when the asked set is not 0).
//                     Its account, set, type and member fill the asked
//                     request.  Restricted, only the housekeeping types
//                     (4, 6 and 7) are taken; another found request stays
//                     queued and the answer is false.
//
// Locks: m_Mutex is a leaf, held for every operation; the wake hook is
// called after it is released.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "qvsystem/director/directorrecords.h"

// Called by an urgent Put (null: nobody is woken).  The program installs
// the setting of its replication wake flag at start-up (InstallServerHooks);
// the hook must not call into the queue.
using ReplicationWakeHook = void (*)();
void SetReplicationWakeHook(ReplicationWakeHook pfnWake);

class ReplicationRequestQueue {
public:
    void Put(const std::vector<ReplicationRequest>& requests, bool bUrgent);
    bool Next(ReplicationRequest& request, bool bRestricted, int64_t nNow);
    // A copy of the queue, front first.
    std::vector<ReplicationRequest> Copy();
    void Clear();

    // The types the request pass may take while many replication
    // activities run.
    static bool IsHousekeepingType(int32_t nType);

private:
    std::mutex m_Mutex;   // m_Queue
    std::list<ReplicationRequest> m_Queue;
};
