// The batch of status lines that a leaf node of a cluster forwards to its
// director: instead of one request per line, the newest line of each
// activity and status kind is kept and all kept lines are released
// together, at a final line or once more than two seconds have passed since
// the last release.  So the traffic to the director does not grow with the
// rate at which activities publish.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "ombrixapi/records/monitorrecords.h"

class CActivityEvent {
public:
    // Seconds since 1970; tests give a clock of their own.
    using Clock = time_t (*)();
    // Seconds after a release from which the next line releases the batch.
    static constexpr time_t kReleaseSeconds = 2;

    // The last release is the construction time.
    explicit CActivityEvent(Clock pfnClock = nullptr);
    CActivityEvent(const CActivityEvent&) = delete;
    CActivityEvent& operator=(const CActivityEvent&) = delete;

    // Keeps a copy of the line (its activity id set to nActivityId) in
    // place of the kept line of the same activity (compared as its low 32
    // bits, as the id travels) and kind.  When the line is final (kind 2)
    // or more than kReleaseSeconds have passed since the last release,
    // moves every kept line into out, ordered by kind, then activity id,
    // and notes the time; otherwise out is left empty.  out is emptied
    // first.  A standard exception (no memory) is logged and swallowed;
    // the line is then lost.  Any thread.
    void Add(int64_t nActivityId, const SysMonitorLogList& line, std::vector<SysMonitorLogList>& out);
    // Drops the kept lines; the last release is now.
    void Clear();

private:
    time_t Now() const;

    const Clock m_pfnClock;
    // Guards the batch; a leaf: the released lines are handed to the caller,
    // who passes them on after it is released.
    std::mutex m_Lock;
    std::map<uint64_t, SysMonitorLogList> m_Batch;
    time_t m_tLastRelease;
};

// The process's batch.
extern CActivityEvent g_ActivityEvent;
