// The manager's placement of new entries: the choices of placement.h over a
// copy of the fill-level limits taken under the manager's mutex, and the
// extension group of a logical path's client.
#include "extendfs/extendfsmanager.h"
#include "extendfs/placement.h"
#include "qvsystem/director/storagegroup.h"

namespace extendfs {

size_t CExtendFSManager::GetFillBand(float fRatio)
{
    return FillBand(GetFillLevels(), fRatio);
}

CStorageLocation* CExtendFSManager::SelectFileLocation(const LocationMap& map, CStorageLocation* pCurrent,
                                                       int64_t nExtGroup)
{
    return ChooseFileLocation(map, pCurrent, nExtGroup, GetFillLevels());
}

CStorageLocation* CExtendFSManager::SelectDirectoryLocation(const LocationMap& map, CStorageLocation* pParent,
                                                            int64_t nExtGroup)
{
    return ChooseDirectoryLocation(map, pParent, nExtGroup, GetFillLevels());
}

int64_t CExtendFSManager::GroupOfPath(const CExtFSPath& path)
{
    // The client id is taken once the layout reaches it: data/<bucket>/<account>/<client>.
    if (path.GetIdLevels() < 4)
        return 0;
    return g_StorageGroup.GetClientGroup(path.GetClientId());
}

}  // namespace extendfs
