/*
 * Turns ids into the logical paths of stored data and hands out iterators over the levels of that
 * layout. The path functions only build strings and touch no storage. MakeDirectoryIterator serves
 * the plain, listing and repairing level walks: it derives the level from the ids, proves that the
 * level can be listed and then builds the iterator. The library walks take their folder from
 * GetAccountPath and go three levels down. The installed deleter is passed on only by the plain
 * level walk.
 */
#include "extendfs/pathmanager.h"

#include <cerrno>
#include <string>
#include <vector>

#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"

CPathManager g_sPathManager;

namespace {

int64_t LayoutAccountBucket(int64_t nAccountId)
{
    // Each bucket covers 16384 consecutive ids: account 16383 falls into bucket 1, account 16384
    // into bucket 2.
    return (nAccountId >> 14) + 1;
}

void LayoutAppendNumber(std::string& sOut, int64_t nValue)
{
    sOut += std::to_string(nValue);
}

}  // namespace

// Id 5 has bits 0 and 2 set, which become bits 0 and 1, so its bucket is 3 + 1 = 4; id 16384 has
// only bit 14 and gives 128 + 1 = 129. Target bit 6 stays clear, so the numbers 65 to 128 do not
// occur. Files already stored are found through this mapping, so it must not change.
uint64_t CBasicPathManager::LibrarySecondBucket(int64_t nId)
{
    // Bits 0, 2, 4, 6, 8, 10 and 14 of the id go to bits 0 to 5 and 7.
    static constexpr int kSourceBits[] = {0, 2, 4, 6, 8, 10, 14};
    // Paired by index with kSourceBits, whose size bounds the loop; both arrays must keep the same
    // length.
    static constexpr int kTargetBits[] = {0, 1, 2, 3, 4, 5, 7};
    uint64_t nBucket = 0;
    const uint64_t nBits = static_cast<uint64_t>(nId);
    for (size_t i = 0; i < sizeof(kSourceBits) / sizeof(kSourceBits[0]); ++i)
        nBucket |= ((nBits >> kSourceBits[i]) & 1U) << kTargetBits[i];
    return nBucket + 1;
}

// Replaces what sOut held, unlike GetSetPath without an account. The client is tested first, so a
// client id needs its account id with it: account 20000 and client 7 give "data/2/20000/7/cln".
void CBasicPathManager::GetAccountPath(std::string& sOut, int64_t nAccountId, int64_t nClientId, int64_t nLibraryId)
{
    sOut = "data/";
    if (nClientId != 0) {
        LayoutAppendNumber(sOut, LayoutAccountBucket(nAccountId));
        sOut += '/';
        LayoutAppendNumber(sOut, nAccountId);
        sOut += '/';
        LayoutAppendNumber(sOut, nClientId);
        sOut += "/cln";
    } else if (nAccountId != 0) {
        LayoutAppendNumber(sOut, LayoutAccountBucket(nAccountId));
        sOut += '/';
        LayoutAppendNumber(sOut, nAccountId);
        sOut += "/acc";
    } else {
        sOut += "pub";
    }
    if (nLibraryId != 0) {
        sOut += '/';
        // Library id 40000 gives "/2/41": 40000 >> 15 is 1, and its bits 6 and 10 become 8 + 32 in
        // the second bucket.
        sOut += std::to_string(static_cast<uint64_t>(nLibraryId >> 15) + 1);
        sOut += '/';
        sOut += std::to_string(LibrarySecondBucket(nLibraryId));
    }
}

void CBasicPathManager::GetIdDirName(std::string& sOut, int64_t nAccountId, int64_t nClientId, int64_t nId)
{
    // The id serves twice, here for the bucket folders and below as the file's name: public
    // library id 5 gives "data/pub/1/4/5".
    GetAccountPath(sOut, nAccountId, nClientId, nId);
    sOut += '/';
    LayoutAppendNumber(sOut, nId);
}

namespace {

// Whether the folder can be listed as the walk will list it; when not, its
// error goes to the holder (if any).
bool PathManagerCanList(extendfs::CExtendFSManager& fs, const std::string& sPath, CApiErrorHolder* pHolder)
{
    // The lister made here is dropped at once and serves only as a test, so the folder can still
    // fail to open when the walk itself starts.
    CApiError error;
    if (fs.ListDirectory(sPath.c_str(), error, extendfs::g_DefaultScanModeInfo, pHolder))
        return true;
    if (pHolder)
        pHolder->AddError(error);
    return false;
}

}  // namespace

std::unique_ptr<extendfs::CIDIterator> CBasicPathManager::MakeDirectoryIterator(
    CApiErrorHolder* pHolder, bool bRepair, extendfs::CLinkTargetSet* pTargetSet, int64_t nAccountId,
    int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileFilter,
    bool bKeep, CApiError* pListError)
{
    // The kind is the number of leading ids given; the rest is not looked at.
    int64_t ids[5] = {nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId};
    // Ids 5, 12, 0, 9, 0 give 2, the level of client 12: the missing set ends the count and the 9
    // is ignored.
    int64_t nKind = 0;
    while (nKind < 5 && ids[nKind] > 0)
        ++nKind;
    // GetSetPath tests each id by itself, so an id left standing after a gap would still be
    // appended to the path.
    for (int64_t i = nKind; i < 5; ++i)
        ids[i] = 0;
    if (nFileFilter > 0) {
        // A filter on any other level would take that level's own files
        // for names to remove.
        if (nKind != extendfs::kKindDirectory) {
            CApiError error;
            extendfs::SetSystemErrorNumber(error, EINVAL, nullptr);
            if (pHolder)
                pHolder->AddError(error);
            if (pListError)
                *pListError = error;
            return nullptr;
        }
        nKind = extendfs::kKindFileGenerations;
    }
    std::string sPath;
    // Without ids GetSetPath would append nothing and leave the path empty.
    if (nKind == extendfs::kKindDataRoot)
        sPath = "data/";
    else
        GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4]);
    // Account and directory ids lie below bucket folders, hence one level deeper than the entries
    // of the other kinds.
    const int nDepth = nKind == extendfs::kKindDataRoot || nKind == extendfs::kKindApplication ? 2 : 1;
    if (!bKeep) {
        // In this form a failure goes to the holder alone; pListError is not set.
        if (!PathManagerCanList(*GetExtendFS(), sPath, pHolder))
            return nullptr;
        return std::make_unique<extendfs::CSubElementsIterator>(GetExtendFS(), sPath, pHolder, nDepth,
                                                                nFileFilter > 0 ? nFileFilter : 0, false, nKind,
                                                                nullptr, m_Deleter);
    }
    // The level itself must list, with the walk's own scan mode, so that its
    // absence or failure reaches the caller.
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = bRepair;
    scanMode.m_pTargetSet = pTargetSet;
    CApiError error;
    // A recovery-mode listing makes a folder that no location holds: its
    // absence is asked of every location first, links or none.
    std::vector<std::string> vNames;
    bool bListed = true;
    // This overload takes no scan mode, so it can ask for the folder without the repair creating
    // it.
    if (bRepair && !GetExtendFS()->ListDirectory(sPath.c_str(), vNames, error)) {
        bListed = false;
        // No location holds it as a folder: something else in its place is
        // no absence.
        extendfs::CExtendFSManager::EntryStat stat;
        CApiError statError;
        std::string sEntry = sPath;
        while (!sEntry.empty() && sEntry.back() == '/')
            sEntry.pop_back();
        // The trailing separators are gone by now, so a plain file standing in the folder's place
        // is found too. The error then becomes ENOTDIR, because the caller reads ENOENT as a level
        // that does not exist.
        if (error.m_nNumber == ENOENT && GetExtendFS()->GetFileStat(sEntry.c_str(), stat, statError)) {
            error = CApiError();
            extendfs::SetSystemErrorNumber(error, ENOTDIR, sPath.c_str());
        }
    }
    // The order matters: when the first question already failed, the recovery-mode listing must
    // not run, as it would create the missing folder.
    if (!bListed || !GetExtendFS()->ListDirectory(sPath.c_str(), error, scanMode, pHolder)) {
        if (pListError)
            *pListError = error;
        return nullptr;
    }
    // The empty deleter is passed instead of m_Deleter, so stray names are kept even when a
    // deleter is installed.
    return std::make_unique<extendfs::CSubElementsIterator>(GetExtendFS(), sPath, pHolder, nDepth,
                                                            nFileFilter > 0 ? nFileFilter : 0, bRepair, nKind,
                                                            pTargetSet, extendfs::StoredPathDeleter{}, true);
}

std::unique_ptr<extendfs::CIDIterator> CBasicPathManager::NewListingIterator(
    CApiErrorHolder* pHolder, CApiError* pListError, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
    int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileFilter)
{
    return MakeDirectoryIterator(pHolder, false, nullptr, nAccountId, nClientId, nSetId, nApplicationId,
                                 nDirectoryId, nFileFilter, true, pListError);
}

std::unique_ptr<extendfs::CIDIterator> CBasicPathManager::NewDirectoryIterator(CApiErrorHolder* pHolder,
                                                                               int64_t nAccountId,
                                                                               int64_t nClientId, int64_t nSetId,
                                                                               int64_t nApplicationId,
                                                                               int64_t nDirectoryId,
                                                                               int64_t nFileFilter)
{
    // The defaults for bKeep and pListError select the plain form, with the installed deleter and
    // errors to the holder.
    return MakeDirectoryIterator(pHolder, false, nullptr, nAccountId, nClientId, nSetId, nApplicationId,
                                 nDirectoryId, nFileFilter);
}

std::unique_ptr<extendfs::CIDIterator> CBasicPathManager::NewSubElementsIterator(CApiErrorHolder* pHolder,
                                                                                 int64_t nAccountId,
                                                                                 int64_t nClientId)
{
    std::string sPath;
    GetAccountPath(sPath, nAccountId, nClientId);
    if (!PathManagerCanList(*GetExtendFS(), sPath, pHolder))
        return nullptr;
    return std::make_unique<extendfs::CSubElementsIterator>(GetExtendFS(), sPath, pHolder, 3, 0, false,
                                                            extendfs::kKindLibraryFolder);
}

// The file system receives a pointer to a manager still under construction, whose base part is
// complete but whose m_ExtendFS is not. Copying is deleted, so the manager's address stays valid
// for it.
CPathManager::CPathManager() : m_ExtendFS(this) {}

CPathManager::~CPathManager() = default;

extendfs::CExtendFSManager* CPathManager::GetExtendFS()
{
    return &m_ExtendFS;
}

std::unique_ptr<extendfs::CIDIterator> CPathManager::NewRepairDirectoryIterator(
    CApiErrorHolder* pHolder, extendfs::CLinkTargetSet* pTargetSet, CApiError* pListError, int64_t nAccountId,
    int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileFilter)
{
    return MakeDirectoryIterator(pHolder, true, pTargetSet, nAccountId, nClientId, nSetId, nApplicationId,
                                 nDirectoryId, nFileFilter, true, pListError);
}

std::unique_ptr<extendfs::CIDIterator> CPathManager::NewRepairSubElementsIterator(CApiErrorHolder* pHolder,
                                                                                  int64_t nAccountId,
                                                                                  int64_t nClientId)
{
    std::string sPath;
    GetAccountPath(sPath, nAccountId, nClientId);
    // No test listing comes first, so the result is never null and a missing folder shows only as
    // an empty walk. The null target set means that no link targets are recorded.
    return std::make_unique<extendfs::CSubElementsIterator>(&m_ExtendFS, sPath, pHolder, 3, 0, true,
                                                            extendfs::kKindLibraryFolder, nullptr,
                                                            extendfs::StoredPathDeleter{}, true);
}

// Account 20000, client 7, set 3, application 2, directory 16384, file 9 and generation 4 give
// "data/2/20000/7/3/2/2/16384/9.4"; the second 2 after the set is the directory's bucket.
void CPathManager::GetSetPath(std::string& sOut, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                              int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    // Only this branch overwrites sOut. Without an account the caller's text stays as the prefix
    // and must already end with its separator.
    if (nAccountId > 0) {
        sOut = "data/";
        LayoutAppendNumber(sOut, LayoutAccountBucket(nAccountId));
        sOut += '/';
        LayoutAppendNumber(sOut, nAccountId);
        sOut += '/';
    }
    for (int64_t nId : {nClientId, nSetId, nApplicationId}) {
        if (nId > 0) {
            LayoutAppendNumber(sOut, nId);
            sOut += '/';
        }
    }
    if (nDirectoryId > 0) {
        LayoutAppendNumber(sOut, (nDirectoryId >> 14) + 1);
        sOut += '/';
        LayoutAppendNumber(sOut, nDirectoryId);
        sOut += '/';
    }
    if (nFileId > 0)
        LayoutAppendNumber(sOut, nFileId);
    // The suffix depends on the generation alone, so a caller that gives one must give the file id
    // as well.
    if (nGeneration != 0) {
        sOut += '.';
        LayoutAppendNumber(sOut, nGeneration);
    }
}
