// Whether a migration export or import is running in this process: each
// such activity holds a CMigrationRunMark for the whole of its body, so the
// operator requests that must not change records meanwhile can ask
// (IsMigrationRunning).  Any thread; lock-free.
#pragma once

class CMigrationRunMark {
public:
    CMigrationRunMark();
    ~CMigrationRunMark();
    CMigrationRunMark(const CMigrationRunMark&) = delete;
    CMigrationRunMark& operator=(const CMigrationRunMark&) = delete;

    // How many marks are held now.
    static int Count();
};
