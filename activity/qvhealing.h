// The self-healing activity ("SELF_HEALING", type 130): it takes backup sets
// from the healing queue one after the other, in the queue's order, and
// heals each under the set's exclusive lock.  Its sub type tells how it was
// started (healing::SubTypeOf: 20 by a schedule, 21 for selected sets, else
// 0).
//
// One set: the lock (a refusal records event 1 and goes on with the next
// set at once), a set still waiting for its initial-backup import (event 1
// as well), then up to five passes, each recorded as started (2) and as
// finished (5) or interrupted (4).  Another pass follows only when a pass
// changed the stored tree.  The pass itself (ProcessBackupSet) walks
// nothing yet: it only tells whether it could run to its end.
//
// Stops: the stop flag ends the activity; a stop request (Abort: another
// activity needs the set) ends the set's pass at its next check, the set is
// released, the request acknowledged and the queue goes on.  When the queue
// has nothing to give it ends if the queue says no work waits, else waits
// (300 s in steps of a second, or until stopped) and asks again.
//
// Pacing (Pace): after each stretch of work it pauses so that healing keeps
// to the manager's share of time (GetSpeedFactor); not with FullSpeed.
//
// Errors (AddError) are counted in the queue entry (warnings and errors)
// and logged with the set's identity "\account\client\set".
//
// The activity reaches the queue only through IHealingQueue, which its
// starter passes in (the healing manager, which forwards to the director
// on a leaf node).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "activity/healingflags.h"
#include "activity/healingpace.h"
#include "qvsystem/director/directorrecords.h"
#include "system/systemactivity.h"
#include "util/configids.h"
#include "util/runfunctionsqueue.h"

class CBackupSetLock;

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
    static constexpr int kMaxPasses = 5;
    // The set lock: exclusive, holder kind 11.
    static constexpr int32_t kLockType = 11;
    // qv_config id of the check level read when a set is taken.
    static constexpr int kConfigCheckLevel = configid::kSelfHealingSetting;

    // pQueue must outlive the activity (the process's manager does).
    CQvHealing(uint64_t nFlags, IHealingQueue* pQueue);
    ~CQvHealing() override;

    uint64_t GetFlags() const { return m_nFlags; }
    // The longest wait between two asks for work (tests shorten it).
    // Before the start.
    void SetIdleWait(std::chrono::milliseconds tWait) { m_tIdleWait = tWait; }
    // Replaces the clock, random source and sleep of Pace.  Before the
    // start.
    void SetPaceHooks(healing::PaceHooks hooks);

    // Works through the queue as described above until it ends or is asked
    // to stop, then reports how it ended.
    void Run() override;
    // Wakes a waiting Run.
    void OnStop() override;
    // A stop request: keeps reason 18 with the text (the stop flag is not
    // set), raises the request and, with bWait, waits until the run loop
    // has acknowledged it.  Any thread.
    void Abort(const char* pszText, bool bWait) override;
    // Counts a warning (severity 2) or an error (severity 3) in the queue
    // entry, then logs the record with the set's identity.  Information is
    // logged and counted nowhere.
    void AddError(const CApiError& error) override;
    // True while a stop request is pending.  Any thread.
    virtual bool IsStopPending();
    bool IsWaiting() override { return IsStopPending(); }

    // Pauses after a stretch of work as the pacing rule says; returns early
    // when a stop is pending.  Not with FullSpeed in nOptions, nor twice in
    // the same second.  On the body's thread.
    void Pace(uint64_t nOptions);

    // The entry of the set in hand (its counters as AddError left them).
    HealingEntry GetEntry();
    // The options of the set in hand: the start flags, the row's
    // CheckLinks and FullSpeed, FullSpeed with OncePerWindow.
    uint64_t GetOptions() const { return m_nOptions; }
    // How many passes the last set got.
    int GetPassCount() const { return m_nPasses.load(); }

protected:
    // One pass over the taken set; false when it was interrupted by the
    // stop flag or a stop request.  The walk of the stored tree is not
    // built yet: the pass only answers whether it could run.  Sets
    // m_bPassChanged when a repair changed the stored tree.
    virtual bool ProcessBackupSet();
    // True when the activity should leave its current work: the stop flag
    // or a pending stop request.
    bool ShouldLeaveWork();

    bool m_bPassChanged = false;
    bool m_bWindowsClient = true;   // IsWindowsClient of the set's client, per pass
    bool m_bCheckLinks = false;
    int64_t m_nCheckLevel = 0;

private:
    // The set the queue handed out, with the lock, the import check and
    // the passes.  False when the set was not taken (no acknowledgement
    // step follows).
    bool HealOne();
    // Releases queued stop requests and runs the queued jobs, repeatedly
    // while new requests arrive.
    void AcknowledgeStops();
    // UpdateHealing of m_Entry under m_EntryMutex.
    void Record(int32_t nEvent);
    void WaitForWork();

    const uint64_t m_nFlags;
    IHealingQueue* const m_pQueue;
    std::chrono::milliseconds m_tIdleWait = kIdleWait;
    healing::PaceHooks m_Pace;
    int64_t m_tLastPace = 0;
    uint64_t m_nOptions = 0;
    std::atomic<int> m_nPasses{0};
    std::mutex m_RunMutex;     // held by Run throughout
    std::mutex m_EntryMutex;   // m_Entry and m_sSetText; a leaf but for the queue's update
    HealingEntry m_Entry;
    std::string m_sSetText;    // "\account\client\set"
    CStopRequest m_StopRequest;
    std::mutex m_WaitLock;     // a leaf: the wait only
    std::condition_variable m_Woken;
};
