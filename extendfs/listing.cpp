// Listing a stored directory on the location its links lead to (repairing
// its links in recovery mode), and the check for a directory description.
#include <cerrno>
#include <memory>
#include <set>

#include "extendfs/dirdesc.h"
#include "extendfs/diriterator.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkcachepoints.h"
#include "extendfs/linkwalk.h"
#include "ombrixapi/apierror.h"

namespace extendfs {

std::unique_ptr<CExtDirIterator> CExtendFSManager::ListDirectory(const char* pszPath, CApiError& error,
                                                                 const ScanModeInfo& scanMode,
                                                                 CApiErrorHolder* pHolder)
{
    if (!CheckLogicalPath(pszPath, true, error))
        return nullptr;
    std::string sText = pszPath;
    if (!sText.empty() && sText.back() == '/')
        sText.pop_back();
    if (IsLinkFileName(sText)) {
        SetExtError(error, "QVERR_EXTFS_INVALID_NAME");
        error.AddErrorText(pszPath);
        return nullptr;
    }
    LocationMap map;
    if (!TakeLocationMap(map, error))
        return nullptr;
    CExtFSPath path(pszPath);
    const size_t n = path.GetComponentCount();
    const bool bRecovery = scanMode.m_bRecoveryMode;
    LinkWalkState state;
    state.pCurrent = LowestLocation(map);

    if (n >= 1 && map.size() >= 2) {
        size_t k0 = 1;
        if (!bRecovery) {
            // Only the link cache may shorten a listing's walk.
            const int64_t nKnown = CachedWalkStart(path);
            auto it = map.find(nKnown);
            if (nKnown > 0 && it != map.end() && it->second) {
                k0 = static_cast<size_t>(path.GetIdLevels());
                state.pCurrent = it->second;
            }
        }
        LinkWalkOptions options;
        options.eMode = bRecovery ? LinkWalkMode::Recover : LinkWalkMode::Strict;
        options.bLogUnreadable = true;
        options.bNameLogicalPath = true;
        const LinkWalkEnd eEnd = WalkLinkLevels(map, path, pszPath, k0, options, state, error);
        if (eEnd == LinkWalkEnd::Failed)
            return nullptr;
        if (eEnd == LinkWalkEnd::BadLink &&
            !RecoverFromBadLink(map, path, pszPath, state, true, error, scanMode, pHolder))
            return nullptr;
    }

    CStorageLocation* const pDirectory = state.pCurrent;
    const std::string sRelative = path.Join(n, false);
    // A repair that could not list has reported so and changed nothing; the
    // directory is listed with its links as they are.
    if (bRecovery && n >= 1)
        RelinkDirectory(map, sRelative, pDirectory, scanMode.m_pTargetSet, pHolder);

    // The directory is listed only where it really is: no level below the
    // location root may be a symbolic link.
    const std::string sPhysical = pDirectory->GetRootPath() + sRelative;
    switch (ExamineBelowRoot(pDirectory->GetRootPath(), sRelative)) {
    case RealEntryKind::Missing:
        SetSystemErrorNumber(error, ENOENT, sPhysical.c_str());
        return nullptr;
    case RealEntryKind::File:
        SetSystemErrorNumber(error, ENOTDIR, sPhysical.c_str());
        return nullptr;
    case RealEntryKind::Other:
        SetSystemErrorNumber(error, ELOOP, sPhysical.c_str());
        return nullptr;
    case RealEntryKind::Directory:
    case RealEntryKind::Error:
        break;
    }
    auto pIterator = std::make_unique<CExtDirIterator>(sPhysical, map.size() >= 2, pDirectory);
    if (!pIterator->Open(error))
        return nullptr;
    return pIterator;
}

bool CExtendFSManager::ListDirectory(const char* pszPath, std::vector<std::string>& vNames, CApiError& error)
{
    vNames.clear();
    if (!CheckLogicalPath(pszPath, true, error))
        return false;
    LocationMap map;
    if (!TakeLocationMap(map, error))
        return false;
    const CExtFSPath path(pszPath);
    const std::string sRelative = path.Join(path.GetComponentCount(), false);
    std::set<std::string> names;
    bool bFound = false;
    for (const auto& entry : map) {
        CStorageLocation* const pLocation = entry.second;
        if (!pLocation)
            continue;
        int nErrno = EIO;
        const RealEntryKind eKind = ExamineBelowRoot(pLocation->GetRootPath(), sRelative, &nErrno);
        if (eKind == RealEntryKind::Error) {
            // Not known to be absent there: the names would be short of it.
            SetSystemErrorNumber(error, nErrno, (pLocation->GetRootPath() + sRelative).c_str());
            return false;
        }
        if (eKind != RealEntryKind::Directory)
            continue;
        CExtDirIterator iterator(pLocation->GetRootPath() + sRelative, true, pLocation);
        if (!iterator.Open(error))
            return false;
        bFound = true;
        std::string sName;
        while (iterator.Next(sName))
            names.insert(sName);
    }
    if (!bFound) {
        SetSystemErrorNumber(error, ENOENT, pszPath);
        return false;
    }
    vNames.assign(names.begin(), names.end());
    return true;
}

bool CExtendFSManager::DirDescExists(const std::string& sDirectory)
{
    CApiError error;
    const std::string sPath = GetDirDescPath(sDirectory);
    if (CheckExists(sPath.c_str(), error))
        return true;
    const std::string sLegacy = GetLegacyDirDescPath(sDirectory);
    error.Clear();
    if (!CheckExists(sLegacy.c_str(), error))
        return false;
    // Renamed as a stored entry: a legacy file on another location than its
    // directory keeps the link that leads to it under the new name.
    CSimpleErrorHolder discarded;
    RenameEntry(sPath.c_str(), sLegacy.c_str(), &discarded);
    error.Clear();
    return CheckExists(sPath.c_str(), error);
}

}  // namespace extendfs
