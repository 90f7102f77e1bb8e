// How many migration bodies (imports, exports) run in this process, for
// the operator requests that must not change records meanwhile.  A body
// holds a CMigrationActive for its whole run.  Any thread.
#pragma once

class CMigrationActive {
public:
    CMigrationActive();
    ~CMigrationActive();
    CMigrationActive(const CMigrationActive&) = delete;
    CMigrationActive& operator=(const CMigrationActive&) = delete;

    // Whether any body holds one now.
    static bool Any();
};
