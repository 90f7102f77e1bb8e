/*
 * Validates both paths, then moves or renames through the platform layer, passing any failure to
 * the optional holder.
 */
#include "system/streams/movefile.h"

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "system/streams/pathdirectories.h"

bool MoveOrRenameFile(const std::string& sDestination, const std::string& sSource,
                      CApiErrorHolder* pHolder, bool bMove)
{
    CApiError err;
    // Short-circuiting keeps the file system untouched unless both paths pass; bMove then selects
    // the call.
    const bool bOk = CheckAbsolutePath(sSource, err) && CheckAbsolutePath(sDestination, err) &&
                     (bMove ? platformfs::FileMove(sDestination.c_str(), sSource.c_str(), err)
                            : platformfs::FileRename(sDestination.c_str(), sSource.c_str(), err));
    if (!bOk && pHolder != nullptr)
        pHolder->AddError(err);
    return bOk;
}
