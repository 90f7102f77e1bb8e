// The directory store's update of one directory's description: read it (or
// start an empty one for a new directory) and write it back.
#include <cerrno>
#include <string>

#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "system/stores/dirstore.h"

bool CDirStore::AddEntry(int64_t nApplicationId, int64_t nDirectoryId, CDirDesc& desc, std::string& sPath,
                         CApiError& error)
{
    sPath = DirectoryPath(nApplicationId, nDirectoryId);
    if (GetEntry(nApplicationId, nDirectoryId, desc, error))
        return true;
    // Only a description that is not there yet starts empty: one that
    // exists but cannot be read must not be overwritten with nothing.
    if (error.m_nNumber != ENOENT)
        return false;
    error.Clear();
    desc.Clear();
    return true;
}

bool CDirStore::Save(int64_t nApplicationId, int64_t nDirectoryId, const CDirDesc& desc, CApiError& error)
{
    return PutEntry(nApplicationId, nDirectoryId, desc, error);
}
