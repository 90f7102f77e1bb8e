/*
 * Looks up the account's path with the path manager and has the manager remove the tree there,
 * returning its result unchanged.
 */
#include "extendfs/accountremoval.h"

#include <string>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"

bool DeleteAccountDirectory(CBasicPathManager& paths, extendfs::CExtendFSManager& manager, int64_t nAccountId,
                            CApiErrorHolder& holder)
{
    std::string sPath;
    paths.GetSetPath(sPath, nAccountId);
    return manager.RemoveTreeEverywhere(sPath.c_str(), holder);
}
