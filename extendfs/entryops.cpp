// Removing, renaming, moving and inspecting stored entries by their logical
// paths.
#include <cerrno>
#include <vector>

#include "extendfs/entrysteps.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "extendfs/linkwalk.h"
#include "extendfs/treemerge.h"
#include "extendfs/treeremoval.h"
#include "platform/platform.h"
#include "platform/platformfs.h"

namespace extendfs {

namespace {

// Checks both paths of a rename or move; false with EINVAL when one is
// unusable or lies below the other.
bool CheckPathPair(const char* pszNewPath, const char* pszOldPath, CApiError& error)
{
    if (!CheckLogicalPath(pszOldPath, false, error) || !CheckLogicalPath(pszNewPath, false, error))
        return false;
    const std::string sOld = WithoutTrailingSeparator(pszOldPath);
    const std::string sNew = WithoutTrailingSeparator(pszNewPath);
    if (LiesBelow(sNew, sOld) || LiesBelow(sOld, sNew)) {
        SetSystemErrorNumber(error, EINVAL, pszNewPath);
        return false;
    }
    return true;
}

// The text before the last separator; empty for a path of one component.
std::string ParentOf(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : sPath.substr(0, nSlash);
}

enum class MoveResult { Nothing, Moved, Failed };

// Renames root(location) + sOld to root(location) + sNew, making the new
// path's parent directories first; whatever lies at the new path is replaced
// (an empty directory by the rename itself, anything else removed and
// accounted first).  Nothing when the old path is missing there.  Errors go
// to the holder.
MoveResult MoveOnLocation(CExtendFSManager& manager, const LocationMap& map, CStorageLocation& location,
                          const std::string& sNew, const std::string& sOld, CApiErrorHolder* pHolder)
{
    CApiError error;
    auto fail = [&]() {
        ReportError(pHolder, error);
        return MoveResult::Failed;
    };
    const std::string sOldPhysical = location.GetRootPath() + sOld;
    const std::string sNewPhysical = location.GetRootPath() + sNew;
    platformfs::_tag_stat_struct stOld;
    const int nOld = PlatformFileExist(sOldPhysical.c_str(), error);
    if (nOld == 2)
        return fail();
    if (nOld == 0)
        return MoveResult::Nothing;
    if (!platformfs::FileStatNoFollow(sOldPhysical.c_str(), stOld, error))
        return fail();
    {
        CApiError ignored;
        CreateLocationDirectories(location, ParentOf(sNew), ignored);
    }
    platformfs::_tag_stat_struct stNew;
    const int nNew = PlatformFileExist(sNewPhysical.c_str(), error);
    if (nNew == 2)
        return fail();
    if (nNew == 1) {
        if (!platformfs::FileStatNoFollow(sNewPhysical.c_str(), stNew, error))
            return fail();
        // An empty directory there (the one CreateDirectory made) is
        // replaced by the rename itself, in one step.
        if (stOld.kind == 1 && stNew.kind == 1) {
            if (platformfs::FileRename(sNewPhysical.c_str(), sOldPhysical.c_str(), error)) {
                location.SubtractFiles(1);
                return MoveResult::Moved;
            }
            if (error.m_nNumber != ENOTEMPTY && error.m_nNumber != EEXIST)
                return fail();
        }
        if (!RemoveTreeEntry(manager, map, location, sNew, pHolder))
            return MoveResult::Failed;
    }
    if (!platformfs::FileRename(sNewPhysical.c_str(), sOldPhysical.c_str(), error))
        return fail();
    return MoveResult::Moved;
}

// Merges the physical directory sOld into sNew (both exist and are real
// directories): free names are renamed over, directories on both sides
// merged, other collisions left in sOld and reported.  sOld is removed
// when it ends up empty.  False when anything stayed behind.
bool MergeDirectories(CStorageLocation& location, const std::string& sNew, const std::string& sOld,
                      CApiErrorHolder* pHolder)
{
    std::vector<std::string> names;
    {
        CDirectoryReader reader;
        CApiError error;
        if (!reader.Open(sOld.c_str())) {
            SetSystemErrorNumber(error, errno != 0 ? errno : EIO, sOld.c_str());
            ReportError(pHolder, error);
            return false;
        }
        std::string sName;
        while (reader.ReadNext(sName))
            names.push_back(sName);
    }
    bool bWhole = true;
    for (const std::string& sName : names) {
        CApiError error;
        const std::string sFrom = sOld + "/" + sName;
        const std::string sTo = sNew + "/" + sName;
        const int nNew = PlatformFileExist(sTo.c_str(), error);
        if (nNew == 2) {
            ReportError(pHolder, error);
            bWhole = false;
            continue;
        }
        if (nNew == 0) {
            if (!platformfs::FileRename(sTo.c_str(), sFrom.c_str(), error)) {
                ReportError(pHolder, error);
                bWhole = false;
            }
            continue;
        }
        platformfs::_tag_stat_struct stFrom;
        platformfs::_tag_stat_struct stTo;
        if (!platformfs::FileStatNoFollow(sFrom.c_str(), stFrom, error) ||
            !platformfs::FileStatNoFollow(sTo.c_str(), stTo, error)) {
            ReportError(pHolder, error);
            bWhole = false;
            continue;
        }
        if (stFrom.kind == 1 && stTo.kind == 1) {
            if (!MergeDirectories(location, sTo, sFrom, pHolder))
                bWhole = false;
            continue;
        }
        SetExtError(error, "QVERR_FILE_ALREADY_EXISTS");
        error.AddErrorText(sFrom.c_str());
        ReportError(pHolder, error);
        bWhole = false;
    }
    if (!bWhole)
        return false;
    CApiError error;
    if (!platformfs::DirectoryRemove(sOld.c_str(), error)) {
        ReportError(pHolder, error);
        return false;
    }
    location.SubtractFiles(1);
    return true;
}

// MoveOnLocation without removing anything at the new path: a new
// directory that is empty is replaced by the rename itself, one that is not
// gets the old one's entries merged in.
MoveResult MergeOnLocation(CStorageLocation& location, const std::string& sNew, const std::string& sOld,
                           CApiErrorHolder* pHolder)
{
    CApiError error;
    auto fail = [&]() {
        ReportError(pHolder, error);
        return MoveResult::Failed;
    };
    const std::string sOldPhysical = location.GetRootPath() + sOld;
    const std::string sNewPhysical = location.GetRootPath() + sNew;
    const int nOld = PlatformFileExist(sOldPhysical.c_str(), error);
    if (nOld == 2)
        return fail();
    if (nOld == 0)
        return MoveResult::Nothing;
    {
        CApiError ignored;
        CreateLocationDirectories(location, ParentOf(sNew), ignored);
    }
    const int nNew = PlatformFileExist(sNewPhysical.c_str(), error);
    if (nNew == 2)
        return fail();
    if (nNew == 0)
        return platformfs::FileRename(sNewPhysical.c_str(), sOldPhysical.c_str(), error) ? MoveResult::Moved
                                                                                          : fail();
    platformfs::_tag_stat_struct stOld;
    platformfs::_tag_stat_struct stNew;
    if (!platformfs::FileStatNoFollow(sOldPhysical.c_str(), stOld, error) ||
        !platformfs::FileStatNoFollow(sNewPhysical.c_str(), stNew, error))
        return fail();
    if (stOld.kind != 1 || stNew.kind != 1) {
        SetExtError(error, "QVERR_FILE_ALREADY_EXISTS");
        error.AddErrorText(sOldPhysical.c_str());
        return fail();
    }
    if (platformfs::FileRename(sNewPhysical.c_str(), sOldPhysical.c_str(), error)) {
        location.SubtractFiles(1);
        return MoveResult::Moved;
    }
    if (error.m_nNumber != ENOTEMPTY && error.m_nNumber != EEXIST)
        return fail();
    return MergeDirectories(location, sNewPhysical, sOldPhysical, pHolder) ? MoveResult::Moved
                                                                           : MoveResult::Failed;
}

}  // namespace

bool CExtendFSManager::DeleteFile(const char* pszPath, CApiErrorHolder* pHolder, CStorageLocation* pStart,
                                  CExtFSPath* pPathCache)
{
    CApiError error;
    auto fail = [&]() {
        ReportError(pHolder, error);
        return false;
    };
    LocationMap map;
    if (!CheckLogicalPath(pszPath, false, error) || !TakeLocationMap(map, error))
        return fail();
    ScanModeInfo scanMode;
    scanMode.m_pPathCache = pPathCache;
    CStorageLocation* pEntry = pStart;
    CStorageLocation* pLink = nullptr;
    if (!LocateFileSystemEntry(map, pszPath, pEntry, pLink, error, scanMode, pHolder))
        return fail();
    const std::string sPath = WithoutTrailingSeparator(pszPath);
    if (pEntry) {
        const std::string sPhysical = pEntry->GetRootPath() + sPath;
        platformfs::_tag_stat_struct st;
        if (!platformfs::FileStatNoFollow(sPhysical.c_str(), st, error))
            return fail();
        if (st.kind == 1) {
            SetSystemErrorNumber(error, EISDIR, pszPath);
            return fail();
        }
        if (!pEntry->DeleteOrTrashFile(sPath, error, &st))
            return fail();
    }
    if (pLink && !DeleteLinkFrom(*pLink, MakeLinkFileName(sPath), error))
        return fail();
    return true;
}

bool CExtendFSManager::RemoveTree(const char* pszPath, CApiErrorHolder* pHolder, CStorageLocation* pStart)
{
    CApiError error;
    LocationMap map;
    if (!CheckLogicalPath(pszPath, false, error) || !TakeLocationMap(map, error)) {
        ReportError(pHolder, error);
        return false;
    }
    CStorageLocation* pEntry = pStart;
    CStorageLocation* pLink = nullptr;
    if (!LocateFileSystemEntry(map, pszPath, pEntry, pLink, error, g_DefaultScanModeInfo, pHolder)) {
        ReportError(pHolder, error);
        return false;
    }
    const std::string sPath = WithoutTrailingSeparator(pszPath);
    if (pLink && !RemoveTreeEntry(*this, map, *pLink, MakeLinkFileName(sPath), pHolder))
        return false;
    for (const auto& entry : map) {
        if (!RemoveTreeEntry(*this, map, *entry.second, sPath, pHolder))
            return false;
    }
    return true;
}

bool CExtendFSManager::RemoveTreeEverywhere(const char* pszPath, CApiErrorHolder& holder)
{
    CApiError error;
    LocationMap map;
    if (!CheckLogicalPath(pszPath, false, error) || !TakeLocationMap(map, error)) {
        ReportError(&holder, error);
        return false;
    }
    CStorageLocation* pEntry = nullptr;
    CStorageLocation* pLink = nullptr;
    bool bClean = true;
    // Without its location the tree is still looked for on every location.
    if (!LocateFileSystemEntry(map, pszPath, pEntry, pLink, error, g_DefaultScanModeInfo, &holder)) {
        ReportError(&holder, error);
        bClean = false;
        pLink = nullptr;
    }
    const std::string sPath = WithoutTrailingSeparator(pszPath);
    if (pLink && !RemoveTreeEntry(*this, map, *pLink, MakeLinkFileName(sPath), &holder))
        bClean = false;
    for (const auto& entry : map)
        if (!RemoveTreeEntry(*this, map, *entry.second, sPath, &holder))
            bClean = false;
    return bClean;
}

bool CExtendFSManager::ResolveEntryPair(const char* pszNewPath, const char* pszOldPath,
                                        CStorageLocation* pNewStart, CStorageLocation* pOldStart,
                                        EntryPair& pair, CApiError& error, CApiErrorHolder* pHolder)
{
    if (!CheckPathPair(pszNewPath, pszOldPath, error) || !TakeLocationMap(pair.map, error))
        return false;
    pair.sOld = WithoutTrailingSeparator(pszOldPath);
    pair.sNew = WithoutTrailingSeparator(pszNewPath);
    pair.pEntry = pOldStart;
    if (!LocateFileSystemEntry(pair.map, pair.sOld.c_str(), pair.pEntry, pair.pOldLink, error,
                               g_DefaultScanModeInfo, pHolder))
        return false;
    if (!pair.pEntry) {
        SetSystemErrorNumber(error, ENOENT, pszOldPath);
        return false;
    }
    pair.bSame = pair.sOld == pair.sNew;
    if (pair.bSame)
        return true;
    pair.pNewEntry = pNewStart;
    return LocateFileSystemEntry(pair.map, pair.sNew.c_str(), pair.pNewEntry, pair.pNewLink, error,
                                 g_DefaultScanModeInfo, pHolder);
}

bool CExtendFSManager::RenameEntry(const char* pszNewPath, const char* pszOldPath, CApiErrorHolder* pHolder,
                                   CStorageLocation* pNewStart, CStorageLocation* pOldStart)
{
    CApiError error;
    auto fail = [&]() {
        ReportError(pHolder, error);
        return false;
    };
    EntryPair pair;
    if (!ResolveEntryPair(pszNewPath, pszOldPath, pNewStart, pOldStart, pair, error, pHolder))
        return fail();
    if (pair.bSame)
        return true;
    const LocationMap& map = pair.map;
    const std::string& sOld = pair.sOld;
    const std::string& sNew = pair.sNew;
    CStorageLocation* const pEntry = pair.pEntry;
    CStorageLocation* const pOldLink = pair.pOldLink;
    CStorageLocation* const pNewEntry = pair.pNewEntry;
    CStorageLocation* const pNewLink = pair.pNewLink;
    // The location of the new path's parent directory: where its link lives.
    CStorageLocation* pParent = nullptr;
    const std::string sNewParent = ParentOf(sNew);
    if (pNewEntry) {
        pParent = pNewLink ? pNewLink : pNewEntry;
        if (!DeleteFile(sNew.c_str(), pHolder, nullptr, nullptr))
            return false;
    } else if (sNewParent.empty()) {
        pParent = GetDefaultLocation() ? GetDefaultLocation() : map.begin()->second;
    } else {
        CStorageLocation* pParentLink = nullptr;
        if (!LocateFileSystemEntry(map, sNewParent.c_str(), pParent, pParentLink, error, g_DefaultScanModeInfo,
                                   pHolder))
            return fail();
        if (!pParent) {
            SetExtError(error, "QVERR_PARENT_DIR_NOT_FOUND");
            error.AddErrorText(sNewParent.c_str());
            return fail();
        }
    }

    {
        CApiError ignored;
        CreateLocationDirectories(*pEntry, sNewParent, ignored);
    }
    // The new link first: until the rename the old path still leads to the
    // entry, and from the rename on the new one does.
    const std::string sNewLink = MakeLinkFileName(sNew);
    const bool bNewLink = pParent != pEntry;
    if (bNewLink && !WriteLinkTo(*pParent, sNewLink, *pEntry, error))
        return fail();
    if (!extendfs::MoveEntry(pEntry->GetRootPath() + sNew, pEntry->GetRootPath() + sOld, error)) {
        ReportError(pHolder, error);
        if (bNewLink && !DeleteLinkFrom(*pParent, sNewLink, error))
            ReportError(pHolder, error);
        return false;
    }
    if (pOldLink && !DeleteLinkFrom(*pOldLink, MakeLinkFileName(sOld), error))
        return fail();
    return true;
}

bool CExtendFSManager::MoveTree(const char* pszNewPath, const char* pszOldPath, CApiErrorHolder* pHolder,
                                TreeMoveMode eMode)
{
    CApiError error;
    auto fail = [&]() {
        ReportError(pHolder, error);
        return false;
    };
    EntryPair pair;
    if (!ResolveEntryPair(pszNewPath, pszOldPath, nullptr, nullptr, pair, error, pHolder))
        return fail();
    if (pair.bSame)
        return true;
    const LocationMap& map = pair.map;
    const std::string& sOld = pair.sOld;
    const std::string& sNew = pair.sNew;
    CStorageLocation* const pEntry = pair.pEntry;
    CStorageLocation* const pNewEntry = pair.pNewEntry;
    if (eMode == TreeMoveMode::Merge)
        return MergeTree(pair, pHolder);
    if (pNewEntry && !RemoveTree(sNew.c_str(), pHolder, nullptr))
        return false;
    // The new directory on the entry's location, with the link to it.
    if (!CreateDirectory(sNew.c_str(), pHolder, static_cast<long>(GroupOfPath(CExtFSPath(sNew))), pEntry->GetId(),
                         true))
        return false;

    // The entry's own location first: from its rename on, the new path leads
    // to the tree's top.  Then the other locations, whose parts of the tree
    // are reachable again once their rename is done.
    std::vector<CStorageLocation*> vOrder{pEntry};
    for (const auto& entry : map) {
        if (entry.second != pEntry)
            vOrder.push_back(entry.second);
    }
    std::vector<CStorageLocation*> vMoved;
    for (CStorageLocation* pLocation : vOrder) {
        const MoveResult eResult = MoveOnLocation(*this, map, *pLocation, sNew, sOld, pHolder);
        if (eResult == MoveResult::Moved) {
            vMoved.push_back(pLocation);
            continue;
        }
        if (eResult == MoveResult::Nothing)
            continue;
        // Everything goes back under the old path, the last rename first;
        // the new path is left as CreateDirectory made it, an empty directory.
        for (auto it = vMoved.rbegin(); it != vMoved.rend(); ++it) {
            const std::string sRoot = (*it)->GetRootPath();
            if (!platformfs::FileRename((sRoot + sOld).c_str(), (sRoot + sNew).c_str(), error))
                ReportError(pHolder, error);
        }
        if (!vMoved.empty() && vMoved.front() == pEntry && !CreateLocationDirectories(*pEntry, sNew, error))
            ReportError(pHolder, error);
        return false;
    }
    // The old links last, once nothing is reached through them any more.
    bool bOk = true;
    const std::string sOldLink = MakeLinkFileName(sOld);
    for (const auto& entry : map) {
        const std::string sLinkPhysical = entry.second->GetRootPath() + sOldLink;
        const int nExists = PlatformFileExist(sLinkPhysical.c_str(), error);
        if (nExists == 0)
            continue;
        if (nExists == 2 || !DeleteLinkFrom(*entry.second, sOldLink, error)) {
            ReportError(pHolder, error);
            bOk = false;
        }
    }
    return bOk;
}

bool CExtendFSManager::MergeTree(const EntryPair& pair, CApiErrorHolder* pHolder)
{
    CApiError error;
    auto fail = [&]() {
        ReportError(pHolder, error);
        return false;
    };
    const std::string& sOld = pair.sOld;
    const std::string& sNew = pair.sNew;
    CStorageLocation* const pEntry = pair.pEntry;
    const std::string sTop = pEntry->GetRootPath() + sOld;
    int nErrno = 0;
    const RealEntryKind eTop = ExamineBelowRoot(pEntry->GetRootPath(), sOld, &nErrno);
    if (eTop != RealEntryKind::Directory) {
        SetSystemErrorNumber(error, eTop == RealEntryKind::Error ? nErrno : ENOTDIR, sTop.c_str());
        return fail();
    }
    CStorageLocation* pNewTop = pair.pNewEntry;
    if (!pNewTop) {
        if (!CreateDirectory(sNew.c_str(), pHolder, static_cast<long>(GroupOfPath(CExtFSPath(sNew))), pEntry->GetId(),
                             true, &pNewTop))
            return false;
    } else if (ExamineBelowRoot(pNewTop->GetRootPath(), sNew) != RealEntryKind::Directory) {
        SetExtError(error, "QVERR_FILE_ALREADY_EXISTS");
        error.AddErrorText(sTop.c_str());
        return fail();
    }
    CTreeMerge merge(pair.map, pHolder);
    bool bTopGone = false;
    if (pNewTop == pEntry && !merge.SpansLocations(sOld, *pEntry)) {
        // The whole tree on one location: one rename when the new directory
        // is empty.
        if (platformfs::FileRename((pEntry->GetRootPath() + sNew).c_str(), sTop.c_str(), error)) {
            pEntry->SubtractFiles(1);
            bTopGone = true;
        } else if (error.m_nNumber != ENOTEMPTY && error.m_nNumber != EEXIST) {
            return fail();
        }
    }
    if (!bTopGone) {
        // Every part the links lead to first.  Then what the other locations
        // still hold at the old path (the parents those parts needed there,
        // parts no link leads to) is merged on each of them.  The old top
        // goes last, so that a cut merge still finds the old tree.
        if (!merge.MergeChildren(*pEntry, sOld, *pNewTop, sNew))
            return false;
        bool bWhole = true;
        for (const auto& entry : pair.map) {
            if (!entry.second || entry.second == pEntry)
                continue;
            const CTreeMerge::Removal eRemoval = merge.RemoveEmptyTree(*entry.second, sOld);
            if (eRemoval == CTreeMerge::Removal::Failed ||
                (eRemoval == CTreeMerge::Removal::NotEmpty &&
                 MergeOnLocation(*entry.second, sNew, sOld, pHolder) == MoveResult::Failed))
                bWhole = false;
        }
        if (!bWhole)
            return false;
        const CTreeMerge::Removal eRemoval = merge.RemoveEmptyTree(*pEntry, sOld);
        if (eRemoval == CTreeMerge::Removal::Failed)
            return false;
        if (eRemoval == CTreeMerge::Removal::NotEmpty) {
            SetSystemErrorNumber(error, ENOTEMPTY, sTop.c_str());
            return fail();
        }
    }
    bool bWhole = true;
    const std::string sOldLink = MakeLinkFileName(sOld);
    for (const auto& entry : pair.map) {
        const std::string sLinkPhysical = entry.second->GetRootPath() + sOldLink;
        const int nExists = PlatformFileExist(sLinkPhysical.c_str(), error);
        if (nExists == 0)
            continue;
        if (nExists == 2 || !DeleteLinkFrom(*entry.second, sOldLink, error)) {
            ReportError(pHolder, error);
            bWhole = false;
        }
    }
    return bWhole;
}

bool CExtendFSManager::GetFileStat(const char* pszPath, EntryStat& stat, CApiError& error, CStorageLocation* pStart)
{
    CStorageLocation* pEntry = nullptr;
    if (!LocateExisting(pszPath, true, pStart, g_DefaultScanModeInfo, nullptr, pEntry, error))
        return false;
    const std::string sPhysical = pEntry->GetRootPath() + pszPath;
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(sPhysical.c_str(), st, error))
        return false;
    stat.bIsDirectory = st.kind == 1;
    stat.nSize = st.size;
    return true;
}

bool CExtendFSManager::CheckExists(const char* pszPath, CApiError& error, CStorageLocation* pStart,
                                   const ScanModeInfo& scanMode, CApiErrorHolder* pHolder)
{
    CStorageLocation* pEntry = nullptr;
    return LocateExisting(pszPath, true, pStart, scanMode, pHolder, pEntry, error);
}

bool CExtendFSManager::TruncateFile(const char* pszPath, int64_t nNewSize, CApiError& error, CExtFSPath* pPathCache)
{
    if (nNewSize < 0) {
        SetSystemErrorNumber(error, EINVAL, pszPath);
        return false;
    }
    ScanModeInfo scanMode;
    scanMode.m_pPathCache = pPathCache;
    CStorageLocation* pEntry = nullptr;
    if (!LocateExisting(pszPath, false, nullptr, scanMode, nullptr, pEntry, error))
        return false;
    const std::string sPhysical = pEntry->GetRootPath() + pszPath;
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(sPhysical.c_str(), st, error))
        return false;
    int fd = -1;
    if (!platformfs::FileOpen(sPhysical.c_str(), platformfs::FileModeRead | platformfs::FileModeWrite, fd, error))
        return false;
    if (!platformfs::FileTruncate(fd, nNewSize, error)) {
        CApiError ignored;
        platformfs::FileClose(fd, ignored);
        return false;
    }
    // The size has changed whatever the close says.
    if (nNewSize > st.size)
        pEntry->AddSize(nNewSize - st.size);
    else if (nNewSize < st.size)
        pEntry->SubtractSize(st.size - nNewSize);
    return platformfs::FileClose(fd, error);
}

bool CExtendFSManager::MoveEntry(const char* pszNewPath, const char* pszOldPath, CApiErrorHolder* pHolder,
                                 const ScanModeInfo& /*newScanMode*/, const ScanModeInfo& /*oldScanMode*/)
{
    // RenameEntry already refuses a new path whose parent is missing and
    // resolves both paths with the default scan.
    return RenameEntry(pszNewPath, pszOldPath, pHolder);
}

}  // namespace extendfs
