// The self-healing activity ("SELF_HEALING", type 130): it takes backup sets
// from the healing queue one after the other and records each run's events
// there.  Its sub type tells how it was started (healing::SubTypeOf: 20 by
// a schedule, 21 for selected sets, else 0).
//
// Today the check of the stored data is not built: for each set the queue
// hands out it records the start (event 2) and then the run as interrupted
// (event 4), never as finished, so the set is taken up again once its
// recent-attempt window has passed.  When the queue has nothing to give it
// ends if the queue says no work waits, else waits (300 s, or until it is
// asked to stop) and asks again.
//
// The activity reaches the queue only through IHealingQueue, which its
// starter passes in (the healing manager, which forwards to the director
// on a leaf node).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "activity/healingflags.h"
#include "qvsystem/director/directorrecords.h"
#include "system/systemactivity.h"

// What the activity needs of the healing queue.  Any thread.
class IHealingQueue {
public:
    // The next set to heal for an activity with these start flags, marked
    // as taken by the activity; false when none is due.
    virtual bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) = 0;
    // Records one event (healing::EHealingEvent) of the activity's run on
    // the entry; false when it could not be stored.
    virtual bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) = 0;
    // Whether an activity with these start flags should keep waiting for
    // work.
    virtual bool NeedHealing(uint64_t nFlags) = 0;
    // The pace factor, 0.1 to 1.
    virtual float GetSpeedFactor(uint64_t nFlags) = 0;
    virtual ~IHealingQueue() = default;
};

class CQvHealing : public CGenericSystemActivity {
public:
    static constexpr std::chrono::seconds kIdleWait{300};

    // pQueue must outlive the activity (the process's manager does).
    CQvHealing(uint64_t nFlags, IHealingQueue* pQueue);

    uint64_t GetFlags() const { return m_nFlags; }
    // The longest wait between two asks for work (tests shorten it).
    // Before the start.
    void SetIdleWait(std::chrono::milliseconds tWait) { m_tIdleWait = tWait; }

    // Works through the queue as described above until it ends or is asked
    // to stop, then reports how it ended.
    void Run() override;
    // Wakes a waiting Run.
    void OnStop() override;

private:
    // One set: its start, then its run as interrupted.
    void HealOne(HealingEntry& entry);

    const uint64_t m_nFlags;
    IHealingQueue* const m_pQueue;
    std::chrono::milliseconds m_tIdleWait = kIdleWait;
    std::mutex m_WaitLock;   // a leaf: the wait only
    std::condition_variable m_Woken;
};
