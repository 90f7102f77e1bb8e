/*
 * Sets the damage flags on a stored description by reading it whole, changing its flags and
 * writing it back: a directory's through the directory store, a set's through its own path.
 */
#include "activity/validation/damagemarks.h"

#include <string>

#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/dirstore.h"

bool MarkStoredDirectoryDamaged(CDirStore& store, int64_t nApplicationId, int64_t nDirectoryId, CApiError& error)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!store.GetEntry(nApplicationId, nDirectoryId, desc, error))
        return false;
    // The OR keeps the other flags: 0x8 becomes 0xD, and marking twice changes nothing.
    desc.flags |= kValidationDamagedFlags;
    return store.PutEntry(nApplicationId, nDirectoryId, desc, error);
}

bool MarkStoredSetDamaged(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError& error)
{
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
    CDirDesc set(g_sPathManager.GetExtendFS());
    if (!set.Load(sSetPath, error))
        return false;
    set.flags |= kValidationDamagedFlags;
    return set.Save(sSetPath, error);
}
