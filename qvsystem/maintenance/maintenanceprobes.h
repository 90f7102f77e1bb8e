// What the maintenance tasks measure of the host: the clock, the CPU load,
// the physical memory and the space of a file system.  The server uses the
// system's probes (platform/sysprobe.h); tests hand their own to a
// CMaintenanceTasks of their own.
#pragma once

#include <cstdint>
#include <string>

class IMaintenanceProbes {
public:
    // Physical memory in bytes; valid when the figures could be read.
    struct SMemory {
        int64_t nTotal = 0;
        int64_t nFree = 0;
        bool bValid = false;
    };

    virtual ~IMaintenanceProbes() = default;
    // Seconds since 1970.
    virtual int64_t Now() = 0;
    // CPU load in whole percent since the previous call (0 when unknown).
    virtual int CpuLoad() = 0;
    virtual SMemory Memory() = 0;
    // Total and available space, in KiB, of the file system that holds the
    // path; false when it cannot be measured.
    virtual bool FileSystemSpace(const std::string& sPath, double& dTotalKiB, double& dAvailableKiB) = 0;
};

// The system's probes (one object for the process; safe from any thread).
IMaintenanceProbes& SystemMaintenanceProbes();
