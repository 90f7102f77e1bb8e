// TEMPORARY (branch only): no kinds yet.
#include "system/arrays/storageaccess.h"

std::shared_ptr<CStorageAccess> MakeStorageAccess(const StorageFilerRow&)
{
    return nullptr;
}
