// The mode of one path resolution: recovery repairs, the caller's path cache
// and the caller's link-target set.  Resolution only reads it.
#pragma once

namespace extendfs {

class CExtFSPath;
class CLinkTargetSet;

struct ScanModeInfo {
    // Repair what the resolution finds instead of failing.
    bool m_bRecoveryMode = false;
    // The caller's last resolved path with the location of each component,
    // or null; owned by the caller.
    CExtFSPath* m_pPathCache = nullptr;
    // Per directory, the locations that hold it; owned by the caller, or null.
    CLinkTargetSet* m_pTargetSet = nullptr;
};

// All clear: no recovery, no path cache, no target set.
extern const ScanModeInfo g_DefaultScanModeInfo;

}  // namespace extendfs
