// One pair of a directory's id-cache record changed and written back.
#include <memory>

#include "ombrixapi/apierror.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"

bool CBackupIDCache::UpdatePair(int64_t nApplicationId, int64_t nDirectoryId, int64_t nBackupTime, int64_t nFileId,
                                int64_t nGenId, bool bRemove, CApiError& error)
{
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
    // Lookup fills a new object, so the edit below reaches the file only through Save.
    if (!Lookup(nApplicationId, nDirectoryId, nBackupTime, pEntry, error) || !pEntry)
        return false;
    if (bRemove)
        pEntry->RemoveEntry(nFileId, nGenId);
    else
        pEntry->AddEntry(nFileId, nGenId);
    // Runs even when the edit changed nothing, such as adding a pair already present; the result
    // is then Save's alone.
    return Save(nApplicationId, nDirectoryId, pEntry, error);
}
