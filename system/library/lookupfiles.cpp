/*
 * Answers two questions from stored-file headers alone: which flags a library file carries, and
 * whether a generation's chain of deltas leads back to a master. Both build a path from ids
 * through g_sPathManager, read the header there and report any failure as a plain false, without
 * the reason.
 */
#include "system/library/lookupfiles.h"

#include <set>
#include <string>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "system/stores/storedheaderreaders.h"

namespace {
constexpr uint64_t kAnchorDeltaFlag = 0x4000;
constexpr uint64_t kAnchorMasterFlag = 0x8000;
} // namespace

bool CLibraryLookupFiles::ReadLibraryFileFlags(int64_t nAccountId, int64_t nClientId, int64_t nPublicId,
                                               uint64_t& nFlags)
{
    nFlags = 0;
    // Account 0 with client 0 passes, as does account 7 with client 0; client 7 under account 0 is
    // refused.
    if (nPublicId < 1 || nAccountId < 0 || nClientId < 0 || (nAccountId == 0 && nClientId != 0))
        return false;
    std::string sPath;
    g_sPathManager.GetIdDirName(sPath, nAccountId, nClientId, nPublicId);
    extendfs::CDataHeader header;
    if (!ReadFileHeaderByPath(sPath, header, 0, extendfs::ScanModeInfo(), nullptr))
        return false;
    nFlags = header.fileFlags;
    return true;
}

bool CLibraryLookupFiles::CheckDeltaChainAnchor(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                                int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                                int64_t nGeneration)
{
    if (nAccountId < 1 || nClientId < 1 || nSetId < 1 || nApplicationId < 1 || nDirectoryId < 1 || nFileId < 1 ||
        nGeneration < 1)
        return false;
    // Holds each generation walked, so a looping chain ends: if 5 names 3 and 3 names 5, the
    // second insert of 5 fails and the answer is false.
    std::set<int64_t> visited{nGeneration};
    int64_t nCurrent = nGeneration;
    for (;;) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                                  nCurrent);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError error;
        if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0))
            return false;
        // Tested before the delta bit, so a file with both bits ends the walk as an anchor.
        if ((header.fileFlags & kAnchorMasterFlag) != 0)
            return true;
        if ((header.fileFlags & kAnchorDeltaFlag) == 0)
            return false;
        nCurrent = delta.previousId;
        // A base of 0 would name the file itself, not a generation.
        if (nCurrent == 0 || !visited.insert(nCurrent).second)
            return false;
    }
}
