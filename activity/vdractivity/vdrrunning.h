// The standby-VM restores that run in this process, by backup set: no set
// is restored twice at once.  A restore registers its set before it starts
// any thread and is removed when its body ends (CVDRRunningGuard).
//
// Any thread; one mutex, a leaf.
#pragma once

#include <cstdint>

// Registers activity nActivityId as the restore of set nSetId (the set's
// backup_sets.set_id).  False when another activity is registered for the
// set; true when none is or when it is this activity.
bool RegisterRunningVDRRestore(int64_t nSetId, int64_t nActivityId);
// Removes the registration when it is this activity's.
void RemoveRunningVDRRestore(int64_t nSetId, int64_t nActivityId);

// Removes a registration made through it when it goes.
class CVDRRunningGuard {
public:
    CVDRRunningGuard() = default;
    CVDRRunningGuard(const CVDRRunningGuard&) = delete;
    CVDRRunningGuard& operator=(const CVDRRunningGuard&) = delete;
    ~CVDRRunningGuard();
    // RegisterRunningVDRRestore; a success is removed by the destructor.
    bool Register(int64_t nSetId, int64_t nActivityId);

private:
    int64_t m_nSetId = 0;
    int64_t m_nActivityId = 0;
    bool m_bRegistered = false;
};
