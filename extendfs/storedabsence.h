// The "does not exist" rule of the activities that delete what they cannot
// find: a stored file or entry counts as absent only when its error says
// so and a probe of every storage location passes (an unmounted location
// looks like an empty one).
#pragma once

#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/filesysmonitor.h"
#include "ombrixapi/apierror.h"

// The error of a look-up says the entry is not there: ENOENT as a system
// error, or "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR" (extendfs::IsNotFoundError).
inline bool IsStoredAbsence(const CApiError& error)
{
    return extendfs::IsNotFoundError(error);
}

// Probes every location of the storage view (its mount markers); a failed
// probe goes to pHolder (may be null) and gives false.
inline bool ProbeStorageLocations(extendfs::CExtendFSManager& fs, CApiErrorHolder* pHolder)
{
    CApiError error;
    if (g_FileSysMonitor.WriteMountMarkers(fs, error))
        return true;
    if (pHolder != nullptr)
        pHolder->AddError(error);
    return false;
}
