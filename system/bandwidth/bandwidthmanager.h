// The bandwidth manager: hands out the send limiters (CBandwidthControl,
// api/bandwidthcontrol.h) that throttle what the server sends: one per
// backup client (all of its connections together), one per replication
// group, and one for the archiving server.  Each limit is a flat number or a
// weekly schedule read from the system database; the manager decides which
// limiter an object shares, what it holds and when it is reloaded.
//
// The database holds kilobytes (1024 bytes) per second, 0 or less = no
// limit; limiters get bytes per second (bandwidthschedule.h).  Rows read:
//   bandwidth (box_id, limit_toclient, schedid_toclient)         per client
//   zek_server (bandwidth, bw_sched_id) of the row zekactive = 1  archiving
//   qvsys_group_bandwidth (grp_id, bandwidth, bw_sched_id)        per group
//   bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit)
// No row (or a schedule id of 0 or less) gives the flat limit of the row
// (0 = no limit).  A failed query (no database, limit row or schedule) goes
// to the event log with the database's error (type word 0x304, extra text
// "Bandwidth Limits") and the limiter keeps the settings it had.
//
// Limiters are created on first use, owned by the manager and never
// removed while it lives: callers keep plain pointers and attach them to
// their channels.
//
// Locks: each of the three mutexes guards its map or slot.  Client loads run
// outside the client map mutex (two loads of one client may run at once,
// the later winning); archive and group loads run under their mutex, so the
// database's locks and the limiter's schedule mutex come after them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "system/bandwidth/bandwidthschedule.h"

class CBandwidthControl;

class CQvBandWidthManager {
public:
    CQvBandWidthManager() = default;
    CQvBandWidthManager(const CQvBandWidthManager&) = delete;
    CQvBandWidthManager& operator=(const CQvBandWidthManager&) = delete;
    ~CQvBandWidthManager();

    // The client's limiter (created without a limit on first use), reloaded
    // from its bandwidth row on every call, so a changed row takes effect at
    // the client's next login.  Never null.
    CBandwidthControl* GetClientControl(int64_t nBoxId);

    // The client's limiter, reloaded with the server's limit L and schedule
    // S of the client's row combined with what the client asks for: a flat
    // nRequested (kilobytes per second, 0 or less = none) and a schedule
    // (kilobytes per second, already in the server's time zone):
    //   no S, no request schedule:  flat SmallerNonZero(nRequested, L)
    //   no S, request schedule:     each entry SmallerNonZero(entry, L)
    //   S, no request schedule:     S with entries above nRequested lowered
    //                               to it (an unlimited entry stays so)
    //   S and a request schedule:   MergeSchedules(request, S)
    // (nRequested is not used when the client sends a schedule).  Never null.
    CBandwidthControl* GetClientControlWithRequest(int64_t nBoxId, int64_t nRequested,
                                                   const BandwidthSchedule& requested);

    // Moves a client's schedule to the server's local time (offsets in
    // minutes west of UTC): ShiftWeekSchedule.
    static void ShiftSchedule(BandwidthSchedule& schedule, int64_t nClientOffset, int64_t nServerOffset);

    // The archiving server's limiter: created and loaded on first use, loaded
    // again when bReload is true.  Never null.
    CBandwidthControl* GetZekServerControl(bool bReload);
    // The archiving server's limits read anew, as a new link takes them.
    CBandwidthControl* LoadZekServerLimits() { return GetZekServerControl(true); }

    // The replication group's limiter: created and loaded on first use,
    // loaded again only when bReload is true.  Never null.
    CBandwidthControl* GetGroupControl(int64_t nGroupId, bool bReload);

private:
    // The client's limiter, found or created under the client map mutex.
    CBandwidthControl* FindOrAddClient(int64_t nBoxId);

    // A leaf: client limits are loaded after it is released.
    std::map<int64_t, std::unique_ptr<CBandwidthControl>> m_ClientControls;
    std::mutex m_ClientMutex;
    // Held for a whole archive-limit load: the database's locks, the event
    // writer (a failed query) and the limiter's schedule mutex under it.
    std::unique_ptr<CBandwidthControl> m_pZekServerControl;
    std::mutex m_ZekMutex;
    // Held for a whole group-limit load, with the same locks under it.
    std::map<int64_t, std::unique_ptr<CBandwidthControl>> m_GroupControls;
    std::mutex m_GroupMutex;
};

// The process's bandwidth manager, built before main and destroyed at exit.
extern CQvBandWidthManager g_BandWidthManager;
