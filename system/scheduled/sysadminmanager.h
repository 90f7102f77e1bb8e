// The daily client administration manager: chooses the client, or the
// backup set with a pending request, that gets the daily administration
// activity (CQvSysAdmin, "SYSADMIN") next, starts these activities one after
// another within the limit of qv_config 6, and records in the system
// database when each client was last administered (qvbox.last_sysadm) and
// the work still owed to it (qvbox.scan_flag, qvset_sysadmin_req.flags).
// It is the scheduled manager of schedule type 2: the schedule opens a run,
// StartSchedule starts the first activities, and every activity that starts
// or ends starts the next one while the run is open.
//
// A local manager (stand-alone server, director: SetLocalMode(true)) keeps
// the client list; a leaf node's manager forwards selections and state
// changes to the director (NextSysAdm, updateSysAdmin, registerSysAdmin),
// whose manager does the work, and only while the leaf has joined.
//
// Locks: m_Mutex (the list, m_bLoaded, m_bLocal, m_nRunning, the run's
// window and options) comes before the activity manager's registry mutex
// (HasActivityForOwner during a selection) and the database's locks; it is
// never held while the director is called, an activity is started or
// stopped, or StartNextAdmin runs.  m_IdsMutex (the started activities' ids)
// is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "system/schedule/schedule.h"
#include "system/scheduled/sysadminentry.h"

class CActivityManager;
class CApiError;
class CBackupSetLock;
class CGenericActivity;
class CQvDirector;

// What the manager uses of the process, replaceable by tests.  Every member
// has a default that reaches the real thing.
struct SysAdminHooks {
    // The clock: seconds since 1970 (default: time()).
    std::function<time_t()> now;
    // The director (default: GetQvDirector()).
    std::function<CQvDirector&()> director;
    // Whether this node is a joined leaf of a cluster: clustered, neither
    // the director nor joining (default: g_ClusterManager).
    std::function<bool()> joinedLeaf;
    // Starts a made activity; true with its id (default: the attached
    // activity manager's StartActivity; without one the start fails with
    // "QVERR_FAILED_START_ADMIN").
    std::function<bool(const std::shared_ptr<CQvSysAdmin>&, int64_t& nId, CApiError&)> startActivity;
    // The registered activity of an id, or null (default: the attached
    // activity manager's FindActivity; without one, null).
    std::function<std::shared_ptr<CGenericActivity>(int64_t nId)> findActivity;
};

class CQvSysAdminManager : public ISchedule, public ISysAdminReport {
public:
    CQvSysAdminManager();
    ~CQvSysAdminManager() override;
    CQvSysAdminManager(const CQvSysAdminManager&) = delete;
    CQvSysAdminManager& operator=(const CQvSysAdminManager&) = delete;

    // ---- ISchedule (schedule type 2), from the scheduler's thread ----
    // Opens a run: false when one is open.  The window starts at today's
    // local midnight, the started ids are forgotten, every entry's attempts
    // go back to 0 and the options are info.para1; then StartNextAdmin as
    // often as qv_config 6 says.  True unless IsScheduleFinished.
    bool StartSchedule(const ScheduleStartInfo& info) override;
    // Stops every started activity still registered with the reason code
    // (no text) and closes the run.
    void StopSchedule(int32_t nReason) override;
    // Forgets the started activities that are no longer registered or are
    // asked to stop; true (and the run closed) when none is left.
    bool IsScheduleFinished() override;
    void SetSpeed(int32_t nPercent) override;   // nothing
    void ContinueSchedule() override;           // nothing

    // ---- the rest of the process ----
    // Empties the list and the running count, records whether this node
    // keeps the list itself (stand-alone or director), and reads the list
    // again when it does.  At the start of every run of the program.
    void SetLocalMode(bool bLocal);
    bool IsLocal();
    // Makes the next selection or state change read the list again (the
    // director's InvalidateInternalCustomerList, Initialize and Shutdown).
    void InvalidateClients();
    // Whether the list has been read since the last invalidation.
    bool IsLoaded();

    // The next entry to administer into out, marked chosen (state 1, one
    // more attempt), with the run's option bits added to its flags
    // (sysadminselect.h).  False with checkLimit while qv_config 6
    // administrations run or are being started (RunningOrStarting); outside
    // a run; when no entry qualifies.  A
    // non-local node asks the director (false unless it is a joined leaf).
    bool SelectNextClient(SysAdminEntry& out, bool bCheckLimit);
    // Records one event of an administration (sysadminentry.h: modes 2 to
    // 8) for a client (nSetId below 1) or a set request; bStartNext: the
    // event counts in the running number (3 adds one, 4, 5, 8 take one,
    // never below 0) and
    // is followed by StartNextAdmin (not after mode 8).  Mode 6 adds flags to
    // the work owed: to every client when nBoxId is 0, to one client, or to
    // a set's request (made, with its qvset_sysadmin_req row, when absent;
    // a set without a backup_sets row asks its whole client instead).  The
    // writes go to the database at once; a failed write is logged and the
    // list keeps the new values.  The bit 0x80000 is never stored.  False
    // when a mode-6 request added no flag, or when a non-local node could
    // not forward; the director's answer when forwarded; else true.
    bool UpdateClientAdminState(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                bool bStartNext) override;
    // Takes the set out of the healing queue (g_HealingManager.DelBackupSet).
    void RemoveHealingRequest(int64_t nBoxId, int64_t nSetId) override;
    // Starts administrations while one is due and system activities are
    // enabled: the backup-set lock through the director (read/write, lock
    // type 10), then the activity.  A failed lock or start returns the entry
    // with mode 2 and takes the next candidate, in a loop (each entry is
    // chosen at most five times in a run, so the loop ends).  Returns after
    // the first start, or when nothing is due.
    void StartNextAdmin();
    // Adds the id of an activity started for this run (a leaf's activity,
    // through the director's registerSysAdmin).
    void AddActivityId(int64_t nActivityId);

    // The activity manager the default start uses (the program's, at
    // start-up; null: none).  It must outlive the manager's use of it.
    void AttachActivityManager(CActivityManager* pActivities);
    // Replaces the hooks (null members keep their defaults).  Before use.
    void SetHooks(SysAdminHooks hooks);

    // Tests and monitoring: copies of the list, the running count, the
    // started ids and whether a run is open.
    std::vector<SysAdminEntry> Entries();
    int64_t RunningCount();
    std::vector<int64_t> ActivityIds();
    bool IsActive() const { return m_bActive.load(); }

private:
    // Reads the list, keeping the states and attempts of the entries that
    // were not idle.  Under m_Mutex.
    void LoadClients();
    // LoadClients when the list is not loaded and this node keeps it.
    // Under m_Mutex.
    void EnsureLoaded();
    // The administrations counted against qv_config 6: those that reported
    // their start and not yet their end, and (on a local node) the entries
    // chosen whose start has not reported yet.  Under m_Mutex.
    int64_t RunningOrStarting() const;
    // Mode 6 on the list.  Under m_Mutex.
    bool AddRequestFlags(int64_t nFlags, int64_t nBoxId, int64_t nSetId);
    // The local part of UpdateClientAdminState.  Under m_Mutex.
    bool ApplyEvent(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId);
    // One attempt of StartNextAdmin: lock and start; false when either
    // failed (the entry is then returned with mode 2).
    bool TryStart(const SysAdminEntry& entry);
    time_t Now() const;
    CQvDirector& Director() const;
    bool IsJoinedLeaf() const;
    std::shared_ptr<CGenericActivity> FindActivity(int64_t nId) const;

    SysAdminHooks m_Hooks;
    std::atomic<CActivityManager*> m_pActivities{nullptr};

    std::mutex m_Mutex;   // the members below up to m_IdsMutex
    std::vector<SysAdminEntry> m_Entries;
    bool m_bLoaded = false;
    bool m_bLocal = true;
    int64_t m_nRunning = 0;
    ScheduleStartInfo m_StartInfo;
    time_t m_tWindowStart = 0;

    std::atomic<bool> m_bActive{false};

    std::mutex m_IdsMutex;   // a leaf: m_ActivityIds
    std::vector<int64_t> m_ActivityIds;
};

// The process-wide daily administration manager.
extern CQvSysAdminManager g_SysAdminManager;
