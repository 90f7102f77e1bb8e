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

#include <mutex>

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

private:
    std::mutex m_Mutex;
};

// The process's healing manager.
extern CQvHealingManager g_HealingManager;
