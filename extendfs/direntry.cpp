// Creating stored directories level by level, and moving outside files and
// directories into the stored tree.
#include <sys/stat.h>

#include <cerrno>

#include "extendfs/entrysteps.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"

namespace extendfs {

namespace {

CStorageLocation* MapEntry(const LocationMap& map, int64_t nId)
{
    auto it = map.find(nId);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace

bool CExtendFSManager::CreateDirectory(const char* pszPath, CApiErrorHolder* pHolder, long nExtGroup,
                                       int64_t nRequiredId, bool bReplaceElsewhere, CStorageLocation** ppLocation,
                                       bool* pbExisted)
{
    if (ppLocation)
        *ppLocation = nullptr;
    if (pbExisted)
        *pbExisted = true;
    CApiError error;
    auto fail = [&]() {
        ReportError(pHolder, error);
        return false;
    };
    if (!CheckLogicalPath(pszPath, false, error))
        return fail();
    const std::string sPath = WithoutTrailingSeparator(pszPath);
    if (IsLinkFileName(sPath)) {
        SetExtError(error, "QVERR_EXTFS_INVALID_NAME");
        error.AddErrorText(pszPath);
        return fail();
    }
    LocationMap map;
    if (!TakeLocationMap(map, error))
        return fail();
    CStorageLocation* pRequired = nullptr;
    if (nRequiredId != 0) {
        pRequired = MapEntry(map, nRequiredId);
        if (!pRequired) {
            SetSystemErrorNumber(error, EINVAL, pszPath);
            return fail();
        }
    }

    const CExtFSPath path(sPath);
    const size_t n = path.GetComponentCount();
    CStorageLocation* pEntry = nullptr;
    CStorageLocation* pLink = nullptr;
    if (!LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, error, g_DefaultScanModeInfo, pHolder))
        return fail();
    // The link of the last level, when the directory is made again elsewhere.
    CStorageLocation* pStaleLink = nullptr;
    if (pEntry) {
        const std::string sPhysical = pEntry->GetRootPath() + sPath;
        platformfs::_tag_stat_struct st;
        if (!platformfs::FileStat(sPhysical.c_str(), st, error))
            return fail();
        if (st.kind != 1) {
            SetSystemErrorNumber(error, EEXIST, pszPath);
            return fail();
        }
        if (!pRequired || pEntry == pRequired) {
            if (ppLocation)
                *ppLocation = pEntry;
            return true;
        }
        if (!bReplaceElsewhere)
            return false;
        if (!platformfs::DirectoryRemove(sPhysical.c_str(), error))
            return fail();
        pEntry->SubtractFiles(1);
        pStaleLink = pLink;
    }

    // The deepest level that exists.
    size_t nLevel = 0;
    CStorageLocation* pCurrent = nullptr;
    for (size_t l = n - 1; l >= 1 && !pCurrent; --l) {
        CStorageLocation* pLevelLink = nullptr;
        if (!LocateFileSystemEntry(map, path.Join(l, false).c_str(), pCurrent, pLevelLink, error,
                                   g_DefaultScanModeInfo, pHolder))
            return fail();
        if (pCurrent)
            nLevel = l;
    }
    if (!pCurrent) {
        pCurrent = GetDefaultLocation();
        if (!pCurrent)
            pCurrent = map.begin()->second;
    }

    for (size_t k = nLevel + 1; k <= n; ++k) {
        CStorageLocation* pTarget =
            (pRequired && k == n) ? pRequired : SelectDirectoryLocation(map, pCurrent, nExtGroup);
        if (!pTarget)
            pTarget = pCurrent;
        const std::string sLevel = path.Join(k, false);
        const std::string sLevelLink = path.Join(k, true);
        if (pbExisted)
            *pbExisted = false;
        if (pTarget == pCurrent) {
            if (!CreateLocationDirectories(*pCurrent, sLevel, error))
                return fail();
            // A directory made again on its parent's location: the link to
            // where it was goes now that the directory is in place.
            if (k == n && pStaleLink && pStaleLink == pCurrent && !DeleteLinkFrom(*pCurrent, sLevelLink, error))
                return fail();
            continue;
        }
        if (!WriteLinkTo(*pCurrent, sLevelLink, *pTarget, error))
            return fail();
        if (!CreateLocationDirectories(*pTarget, sLevel, error)) {
            ReportError(pHolder, error);
            CApiError undo;
            if (!DeleteLinkFrom(*pCurrent, sLevelLink, undo))
                ReportError(pHolder, undo);
            return false;
        }
        pCurrent = pTarget;
    }
    if (ppLocation)
        *ppLocation = pCurrent;
    return true;
}

bool CExtendFSManager::MoveIntoStorage(const char* pszPath, const std::string& sSource, int64_t nLocationId,
                                       CApiError& error)
{
    struct stat st {};
    if (::lstat(sSource.c_str(), &st) != 0) {
        SetSystemErrorNumber(error, errno, sSource.c_str());
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetSystemErrorNumber(error, EINVAL, sSource.c_str());
        return false;
    }
    return ImportEntry(pszPath, sSource, nLocationId, error, 1, 0);
}

bool CExtendFSManager::ImportEntry(const char* pszPath, const std::string& sSource, int64_t nLocationId,
                                   CApiError& error, int64_t nFilesDelta, int64_t nBytesDelta)
{
    if (!CheckLogicalPath(pszPath, false, error))
        return false;
    LocationMap map;
    if (!TakeLocationMap(map, error))
        return false;
    const std::string sPath = WithoutTrailingSeparator(pszPath);
    CStorageLocation* pEntry = nullptr;
    CStorageLocation* pLink = nullptr;
    if (!LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, error, g_DefaultScanModeInfo, nullptr))
        return false;
    if (pEntry) {
        SetSystemErrorNumber(error, EEXIST, pszPath);
        return false;
    }
    const size_t nSlash = sPath.rfind('/');
    if (nSlash == std::string::npos || nSlash + 1 == sPath.size()) {
        SetSystemErrorNumber(error, EINVAL, pszPath);
        return false;
    }
    const std::string sParent = sPath.substr(0, nSlash);
    CStorageLocation* pParent = nullptr;
    if (!LocateFileSystemEntry(map, sParent.c_str(), pParent, pLink, error, g_DefaultScanModeInfo, nullptr))
        return false;
    if (!pParent) {
        SetSystemErrorNumber(error, ENOENT, sParent.c_str());
        return false;
    }
    CStorageLocation* const pTarget = MapEntry(map, nLocationId);
    if (!pTarget) {
        SetSystemErrorNumber(error, EINVAL, pszPath);
        return false;
    }
    std::string sFrom = sSource;
    platformfs::RemoveLastSlash(sFrom);
    if (sFrom.empty() || sFrom.front() != '/') {
        SetSystemErrorNumber(error, EINVAL, sSource.c_str());
        return false;
    }
    // The source itself, a symbolic link included, is what moves.
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStatNoFollow(sFrom.c_str(), st, error))
        return false;

    const std::string sLinkPath = MakeLinkFileName(sPath);
    const bool bLinked = pTarget != pParent;
    if (bLinked) {
        if (!WriteLinkTo(*pParent, sLinkPath, *pTarget, error))
            return false;
        CApiError ignored;
        CreateLocationDirectories(*pTarget, sParent, ignored);
    }
    const std::string sDestination = pTarget->GetRootPath() + sPath;
    const bool bDirectory = st.kind == 1;
    const bool bMoved = bDirectory ? platformfs::FileRename(sDestination.c_str(), sFrom.c_str(), error)
                                   : extendfs::MoveEntry(sDestination, sFrom, error);
    if (!bMoved) {
        if (bLinked) {
            CApiError ignored;
            DeleteLinkFrom(*pParent, sLinkPath, ignored);
        }
        return false;
    }
    if (bDirectory)
        pTarget->UpdateData(nBytesDelta, nFilesDelta);
    else
        pTarget->UpdateData(st.size, 1);
    return true;
}

}  // namespace extendfs
