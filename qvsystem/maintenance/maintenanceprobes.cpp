/*
 * Answers the maintenance tasks' measurements from the platform functions, through one object
 * shared by the whole process.
 */
#include "qvsystem/maintenance/maintenanceprobes.h"

#include <ctime>

#include "ombrixapi/apierror.h"
#include "platform/sysprobe.h"

namespace {

class CSystemProbes : public IMaintenanceProbes {
public:
    int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }

    int CpuLoad() override { return GetCpuLoad(m_CpuSample); }

    SMemory Memory() override
    {
        const CMemoryStatus status;
        SMemory memory;
        memory.nTotal = status.total;
        memory.nFree = status.free;
        memory.bValid = status.valid;
        return memory;
    }

    bool FileSystemSpace(const std::string& sPath, double& dTotalKiB, double& dAvailableKiB) override
    {
        CApiError error;
        // The error's details end here; the caller learns only that the measurement failed.
        return GetFileSystemSpace(sPath.c_str(), dTotalKiB, dAvailableKiB, error);
    }

private:
    CCpuLoadSample m_CpuSample;   // has its own mutex
};

} // namespace

IMaintenanceProbes& SystemMaintenanceProbes()
{
    // Built on the first call, so a global object whose constructor asks for the probes gets them
    // whatever the initialization order of the source files.
    static CSystemProbes probes;
    return probes;
}
