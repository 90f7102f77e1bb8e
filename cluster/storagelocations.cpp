// CClusterManager::LoadStorageLocations and RefreshStorageLocations: the
// system database's storage locations and fill levels into the live
// storage's extended file system.
#include "cluster/clustermanager.h"
#include "cluster/usagesync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"

bool CClusterManager::LoadStorageLocations(CApiError& error)
{
    return g_sPathManager.GetExtendFS()->LoadOrFillStorageLocations(error);
}

bool CClusterManager::RefreshStorageLocations(CApiError& error)
{
    const bool bLoaded = g_sPathManager.GetExtendFS()->LoadStorageLocations(error);
    // The other nodes read the table themselves, whatever this node's read
    // gave.
    if (IsClustered() && IsDirector())
        BroadcastLocationReload(*this);
    return bLoaded;
}
