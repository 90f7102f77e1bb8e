// The group healing manager (g_HealingManager): the healing requests of the
// backup sets (table qvset_healing), which group replication works off.
//
// Today only what the start-up needs: a run that ended without a stop may
// have left requests marked as running; the start clears that mark so that
// they are taken up again.  Queueing and running the healing itself come
// with the replication between servers.
//
// Locks: m_Mutex is taken before the database's locks and is otherwise a
// leaf.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "qvsystem/director/directorrecords.h"

class CApiError;

class CQvHealingManager {
public:
    // Bit of qvset_healing.options: the request is being worked on.
    static constexpr long kOptionRunning = 0x40000;

    // Under the manager's mutex clears kOptionRunning in options of every
    // qvset_healing row that has it (database id 0 of the process's
    // manager).  False with the database's error (-2 without a number, type
    // 0x304) or "QVERR_SYSTEM_DATABASE_UNAVAILABLE".  Any thread.
    bool ClearRunningFlags(CApiError& error);
    // Enters the client's set into qvset_healing with priority and original
    // priority 0 unless a row of the set is there (checked and inserted in
    // one statement under the manager's mutex).  False with the database's
    // error.  Any thread.
    bool AddHealingSet(int64_t nBoxId, int64_t nReqId, CApiError& error);

    // What the director forwards (NeedHealing, NextHealing,
    // UpdateHealing), on the queue this process keeps: SetPriorityByUser
    // queues the set (or gives a queued one the request's priority and
    // options); returns the number of queued sets.  UpdateHealingRequest
    // hands out the queued set of the smallest priority (the oldest among
    // equals) that is not running, marks it running and returns 1 (nOut its
    // priority); 0 when none waits.  StartHealing ORs nValue into the
    // queued set's options and returns 1 (nOut the new options); 0 for a
    // set not queued.  DelBackupSet takes a set out of the queue.
    int64_t SetPriorityByUser(const HealingRequest& request);
    int64_t UpdateHealingRequest(HealingRequest& out, int64_t nOptions, int64_t& nOut);
    int64_t StartHealing(const HealingRequest& request, int64_t nValue, int64_t& nOut);
    void DelBackupSet(int64_t nBoxId, int64_t nSetId);

private:
    // The queued entry of the set, or null.  Under m_Mutex.
    HealingRequest* Find(int64_t nBoxId, int64_t nSetId);

    std::mutex m_Mutex;   // m_Queue
    std::vector<HealingRequest> m_Queue;
};

// The process's healing manager.
extern CQvHealingManager g_HealingManager;
