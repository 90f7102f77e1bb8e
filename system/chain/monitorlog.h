// Where activities publish their status lines: the application object
// (CApiApplication registers itself while it lives), which routes each line
// to its watchers or, on a leaf node of a cluster, to the director.
#pragma once

#include <cstdint>

#include "ombrixapi/records/monitorrecords.h"

class IMonitorLogTarget {
public:
    virtual ~IMonitorLogTarget() = default;
    // Takes one status line of an activity; any thread, no lock of the
    // activity held.
    virtual bool AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line) = 0;
};

// The target of PublishMonitorLog (null: lines go nowhere).
void SetMonitorLogTarget(IMonitorLogTarget* pTarget);
// Clears the target only when it is still pTarget; returns once no line is
// being handed to the target any more (a leaf's target may be inside a
// call to its director), so the caller may then destroy it.  Neither may be
// called from inside AddMonitorLog.
void ResetMonitorLogTarget(IMonitorLogTarget* pTarget);
void PublishMonitorLog(int64_t nActivityId, const SysMonitorLogList& line);
