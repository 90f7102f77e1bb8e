// One element of the daily administration manager's client list, the
// states it passes through, the events (modes) an administration reports and
// the option bits the manager hands to the administration activity.
// Plain values; no locks.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct SysAdminEntry {
    int64_t account_id = 0;
    int64_t box_id = 0;
    // 0: the whole client; above 0: the backup set of a pending request.
    int64_t req_id = 0;
    // Local midnight of the client's last administration day; 0 for a set
    // request.
    time_t last_sysadm = 0;
    int64_t state = 0;
    // The work owed: the client's scan_flag, or the request's flags.
    int64_t flags = 0;
    std::string qvbox_snum;
    // Times chosen since the current run started.
    int64_t attempts = 0;
};

namespace sysadmin {

// Entry states.
constexpr int64_t kStateIdle = 0;       // may be chosen
constexpr int64_t kStateChosen = 1;     // a start is being attempted
constexpr int64_t kStateRunning = 3;    // the activity reported its start
constexpr int64_t kStateExcluded = 7;   // the client's service has ended

// Client status (qvbox.status) of a client whose service end has passed.
constexpr int64_t kClientStatusEnded = 3;

// An entry chosen this many times in a run is not chosen again in it.
constexpr int64_t kMaxAttempts = 5;

// Events of UpdateClientAdminState.
constexpr int kModeStartFailed = 2;
constexpr int kModeStarted = 3;
constexpr int kModeEndedWithWork = 4;
constexpr int kModeCompleted = 5;
constexpr int kModeRequest = 6;
constexpr int kModeNone = 7;
constexpr int kModeStoppedByUser = 8;

// Option bits above the activity's own work bits.
constexpr int64_t kOptionUncleanStop = 0x10000;   // passed on to the activity
constexpr int64_t kOptionNoScan = 0x20000;
constexpr int64_t kOptionFullScan = 0x40000;      // full scan instead of the regular one
constexpr int64_t kOptionScheduled = 0x80000;     // chosen by the schedule; never stored

// The run's option bits (a schedule's para1) that choose the bits above.
constexpr int32_t kRunOptionKindMask = 0xF;    // == 1: full scan
constexpr int32_t kRunOptionScan = 0x40;       // absent: no scan
constexpr int32_t kRunOptionUnclean = 0x80;    // present: kOptionUncleanStop

// qv_config id of the number of administrations running at one time.
constexpr int kConfigRunningLimit = 6;

} // namespace sysadmin
