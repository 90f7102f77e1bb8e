#include "system/stores/librarylink.h"

#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "system/stores/storedheaderreaders.h"

namespace storeditems {

int LibraryLinkLevel(uint64_t nLinkValue)
{
    switch (nLinkValue) {
    case extendfs::kFileFlagClientLibrary: return 1;
    case extendfs::kFileFlagAccountLibrary: return 2;
    case extendfs::kFileFlagPublicLibrary: return 3;
    default: return 0;
    }
}

std::string LibraryFilePath(uint64_t nLinkValue, int64_t nAccountId, int64_t nClientId, int64_t nLinkId)
{
    const int nLevel = LibraryLinkLevel(nLinkValue);
    std::string sPath;
    g_sPathManager.GetIdDirName(sPath, nLevel <= 2 ? nAccountId : 0, nLevel == 1 ? nClientId : 0, nLinkId);
    return sPath;
}

bool FollowLibraryChain(const std::string& sStoredPath, int64_t nAccountId, int64_t nClientId,
                        extendfs::CDataHeader& rCurrent, uint64_t& rnFlags, CApiError& error)
{
    int nLevel = 0;
    while ((rCurrent.fileFlags & extendfs::kFileFlagsLibrary) != 0 && rCurrent.libraryLinkId >= 1) {
        rnFlags &= ~extendfs::kFileFlagsLibrary;
        const uint64_t nValue = rCurrent.fileFlags & extendfs::kFileFlagsLibrary;
        const int nNext = LibraryLinkLevel(nValue);
        if (nNext == 0 || nNext <= nLevel) {
            extendfs::SetExtError(error, "QVERR_RECURSIVE_LIB_LINK");
            extendfs::AddPathText(error, sStoredPath.c_str());
            return false;
        }
        const std::string sLibrary = LibraryFilePath(nValue, nAccountId, nClientId, rCurrent.libraryLinkId);
        rnFlags |= nValue;
        int nKind = 0;
        if (!LoadFileHeaderAndKindByPath(sLibrary, rCurrent, nKind, error, 0, nullptr)) {
            extendfs::AddPathText(error, sLibrary.c_str());
            return false;
        }
        nLevel = nNext;
    }
    return true;
}

}  // namespace storeditems

bool ResolveLibraryLink(uint64_t nLinkFlags, int64_t nAccountId, int64_t nClientId, int64_t nLinkId,
                        CApiErrorHolder* pHolder, const extendfs::ScanModeInfo& scanMode)
{
    int nLevel = 0;
    uint64_t nValue = nLinkFlags & extendfs::kFileFlagsLibrary;
    std::string sLibrary;
    CApiError error;
    for (;;) {
        const int nNext = storeditems::LibraryLinkLevel(nValue);
        if (nNext == 0 || nNext <= nLevel) {
            extendfs::SetExtError(error, "QVERR_RECURSIVE_LIB_LINK");
            break;
        }
        sLibrary = storeditems::LibraryFilePath(nValue, nAccountId, nClientId, nLinkId);
        extendfs::CDataHeader header;
        if (!ReadFileHeaderByPath(sLibrary, header, 0, scanMode, pHolder))
            return false;
        if ((header.fileFlags & extendfs::kFileFlagsLibrary) == 0)
            return true;
        if (header.libraryLinkId != nLinkId) {
            extendfs::SetExtError(error, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
            break;
        }
        nLevel = nNext;
        nValue = header.fileFlags & extendfs::kFileFlagsLibrary;
    }
    if (!sLibrary.empty())
        extendfs::AddPathText(error, sLibrary.c_str());
    if (pHolder != nullptr)
        pHolder->AddError(error);
    return false;
}
