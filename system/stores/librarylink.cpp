/*
 * Turns a link value and ids into the path of a library file, and walks chains of such files until
 * a header without link bits is found. The three walks share one rule: each hop's level must be
 * above the previous one, which rules out loops without remembering visited files. They differ in
 * what they leave behind: an open reader at the data, the last header with merged flags, or just a
 * yes or no. They also differ in the id that names the next file: two keep the first link's id,
 * while one takes it from each header in turn.
 */
#include "system/stores/librarylink.h"

#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "system/stores/storedheaderreaders.h"

namespace storeditems {

int LibraryLinkLevel(uint64_t nLinkValue)
{
    // Matches whole values, not single bits, so a combination such as 0xC0000 falls to the default
    // and is treated as no valid link.
    switch (nLinkValue) {
    case extendfs::kFileFlagClientLibrary: return 1;
    case extendfs::kFileFlagAccountLibrary: return 2;
    case extendfs::kFileFlagPublicLibrary: return 3;
    default: return 0;
    }
}

std::string LibraryFilePath(CBasicPathManager& paths, uint64_t nLinkValue, int64_t nAccountId, int64_t nClientId,
                            int64_t nLinkId)
{
    const int nLevel = LibraryLinkLevel(nLinkValue);
    std::string sPath;
    // Ids that do not belong to the level are passed as 0: level 1 keeps both, level 2 drops the
    // client, level 3 drops both. An invalid value has level 0 and would get the same ids as level
    // 2, so callers check the level first.
    paths.GetIdDirName(sPath, nLevel <= 2 ? nAccountId : 0, nLevel == 1 ? nClientId : 0, nLinkId);
    return sPath;
}

std::string LibraryFilePath(uint64_t nLinkValue, int64_t nAccountId, int64_t nClientId, int64_t nLinkId)
{
    return LibraryFilePath(g_sPathManager, nLinkValue, nAccountId, nClientId, nLinkId);
}

LibraryChainEnd OpenLibraryChain(CBasicPathManager& paths, const extendfs::CDataHeader& link, int64_t nAccountId,
                                 int64_t nClientId, const LibraryFileOpener& open, SLibraryChainFile& file,
                                 CApiError& error)
{
    const int64_t nLinkId = link.libraryLinkId;
    uint64_t nValue = link.fileFlags & extendfs::kFileFlagsLibrary;
    // Clearing the pointer makes a second call harmless and gives the caller a null pFile on the
    // failure paths.
    const auto release = [&file] {
        if (file.pFile != nullptr) {
            file.pFile->Release();
            file.pFile = nullptr;
        }
    };
    int nLevel = 0;
    for (;;) {
        const int nNext = LibraryLinkLevel(nValue);
        // Starting from level 0, 0x40000 then 0x80000 climbs 1, 2 and passes; a further 0x40000 is
        // level 1 again and stops here. The check comes before the path is built, so sPath still
        // names the last file tried.
        if (nNext == 0 || nNext <= nLevel) {
            release();
            extendfs::SetExtError(error, nNext == 0 ? "QVERR_CONFLICTING_LIBRARY_TYPES" : "QVERR_RECURSIVE_LIB_LINK");
            return nNext == 0 ? LibraryChainEnd::kConflictingTypes : LibraryChainEnd::kNotClimbing;
        }
        file.sPath = LibraryFilePath(paths, nValue, nAccountId, nClientId, nLinkId);
        release();
        if (open) {
            file.pFile = open(file.sPath, error);
        } else {
            extendfs::ExtendBinaryFile* pFile = paths.GetExtendFS()->OpenFile(
                file.sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED,
                error, extendfs::g_DefaultScanModeInfo);
            if (pFile != nullptr)
                file.pFile = QvDataReaderRef::Create(pFile);
        }
        if (file.pFile == nullptr)
            return LibraryChainEnd::kOpenFailed;
        // Reading the header also moves the reader past it, which is why a successful walk hands
        // the reader over ready for the data.
        if (!extendfs::ReadFileHeaderFromReader(*file.pFile->Get(), file.header, error)) {
            release();
            return LibraryChainEnd::kHeaderFailed;
        }
        if ((file.header.fileFlags & extendfs::kFileFlagsLibrary) == 0)
            return LibraryChainEnd::kReached;
        nLevel = nNext;
        nValue = file.header.fileFlags & extendfs::kFileFlagsLibrary;
    }
}

bool FollowLibraryChain(const std::string& sStoredPath, int64_t nAccountId, int64_t nClientId,
                        extendfs::CDataHeader& rCurrent, uint64_t& rnFlags, CApiError& error)
{
    int nLevel = 0;
    // A header with link bits but a link id below 1 also ends the loop, with success; rCurrent
    // then still carries its link bits.
    while ((rCurrent.fileFlags & extendfs::kFileFlagsLibrary) != 0 && rCurrent.libraryLinkId >= 1) {
        // Drops the previous hop's bits so that only the last link's remain. This happens before
        // the level check, so after an invalid link rnFlags has no link bits.
        rnFlags &= ~extendfs::kFileFlagsLibrary;
        const uint64_t nValue = rCurrent.fileFlags & extendfs::kFileFlagsLibrary;
        const int nNext = LibraryLinkLevel(nValue);
        if (nNext == 0 || nNext <= nLevel) {
            extendfs::SetExtError(error, "QVERR_RECURSIVE_LIB_LINK");
            extendfs::AddPathText(error, sStoredPath.c_str());
            return false;
        }
        // Built before the load below, which overwrites rCurrent and with it the link id used
        // here.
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
        // The reader was given pHolder itself, so this failure returns at once instead of leaving
        // the loop to add the local error.
        if (!ReadFileHeaderByPath(sLibrary, header, 0, scanMode, pHolder))
            return false;
        // Tested before the id comparison, so the link id is compared only for library files that
        // are links themselves.
        if ((header.fileFlags & extendfs::kFileFlagsLibrary) == 0)
            return true;
        if (header.libraryLinkId != nLinkId) {
            extendfs::SetExtError(error, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
            break;
        }
        nLevel = nNext;
        nValue = header.fileFlags & extendfs::kFileFlagsLibrary;
    }
    // Still empty when the very first link value was invalid; on a later hop it names the library
    // file whose header was rejected.
    if (!sLibrary.empty())
        extendfs::AddPathText(error, sLibrary.c_str());
    if (pHolder != nullptr)
        pHolder->AddError(error);
    return false;
}
