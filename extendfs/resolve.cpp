// Path resolution: a logical path is walked component by component from the
// lowest-id location, following link files "<entry>.lnk" from location to
// location, until the location that holds the entry is known.
#include <cerrno>

#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkcachepoints.h"
#include "extendfs/entrysteps.h"
#include "extendfs/linkwalk.h"
#include "platform/platform.h"

namespace extendfs {

const ScanModeInfo g_DefaultScanModeInfo;

namespace {

// Components deep enough that an orphaned link may be deleted at once.
constexpr size_t kOrphanDeleteDepth = 6;

// Client data below "data/<bucket>/<account>/<client>/<set>".
bool IsStandardLayout(const CExtFSPath& path)
{
    // The count is tested first, so that component 0 is not asked of an empty path.
    return path.GetComponentCount() >= 1 && path.GetComponent(0) == "data" && !path.IsNonNumeric() &&
           path.GetIdLevels() == 5;
}

// Where a walk without a start location may begin below level 1: after the
// prefix shared with the caller's path cache (outside recovery), or below
// the directory the link cache knows.  Returns the first level to walk and
// moves rpCurrent.
size_t FirstLevelToWalk(const LocationMap& map, CExtFSPath& path, const ScanModeInfo& scanMode,
                        CStorageLocation*& rpCurrent)
{
    const size_t n = path.GetComponentCount();
    size_t k0 = 1;
    // Recovery trusts no remembered location and walks from the first level.
    if (scanMode.m_bRecoveryMode)
        return k0;
    if (scanMode.m_pPathCache) {
        const CExtFSPath& cache = *scanMode.m_pPathCache;
        size_t m = 0;
        // Each shared component takes over its cached location, even when the walk cannot start
        // there. For a cache of "data/1/2/7" and a path "data/1/2/9", m ends at 3, so the location
        // of component 1 is tried and the walk starts at level 2.
        while (m < n && m < cache.GetComponentCount() && cache.GetComponent(m) == path.GetComponent(m)) {
            path.SetComponentLocation(m, cache.GetComponentLocation(m));
            ++m;
        }
        if (m >= 2) {
            const int64_t nCached = cache.GetComponentLocation(m - 2);
            auto it = map.find(nCached);
            // A remembered id may name a location that has left the map; the start then stays as
            // it was.
            if (nCached > 0 && it != map.end() && it->second) {
                k0 = m - 1;
                rpCurrent = it->second;
            }
        }
    }
    const size_t nDepth = static_cast<size_t>(path.GetIdLevels());
    // The link cache is asked only when it can shorten the walk: with 5 id levels a start at 2
    // moves to 5 on a hit, while a start at 5 or deeper is kept.
    if (k0 < nDepth) {
        const int64_t nKnown = CachedWalkStart(path);
        auto it = map.find(nKnown);
        if (nKnown > 0 && it != map.end() && it->second) {
            k0 = nDepth;
            rpCurrent = it->second;
        }
    }
    return k0;
}

}  // namespace

// rpEntry is read as the start location and then set to the result. True with a null rpEntry means
// that the entry does not exist; rpLink is the location holding the last link followed, if there
// was one.
bool CExtendFSManager::LocateFileSystemEntry(const LocationMap& map, const char* pszPath,
                                             CStorageLocation*& rpEntry, CStorageLocation*& rpLink,
                                             CApiError& error, const ScanModeInfo& scanMode,
                                             CApiErrorHolder* pHolder)
{
    // Must be read before the next line clears it.
    CStorageLocation* const pStart = rpEntry;
    rpEntry = nullptr;
    rpLink = nullptr;
    if (!CheckLogicalPath(pszPath, true, error))
        return false;
    LinkWalkState state;
    state.pCurrent = pStart ? pStart : LowestLocation(map);
    if (map.empty() || !state.pCurrent) {
        SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
        error.AddErrorText(pszPath);
        return false;
    }
    CExtFSPath path(pszPath);
    const size_t n = path.GetComponentCount();
    const bool bRecovery = scanMode.m_bRecoveryMode;

    // With a single location there is nothing to link to, so the walk is skipped and the current
    // location is tested directly.
    if (map.size() >= 2) {
        // A given start is taken to hold the parent, so only the last level is walked.
        const size_t k0 = pStart ? n : FirstLevelToWalk(map, path, scanMode, state.pCurrent);
        LinkWalkOptions options;
        options.eMode = bRecovery ? LinkWalkMode::Recover : LinkWalkMode::Resolve;
        options.bLogUnreadable = true;
        const LinkWalkEnd eEnd = WalkLinkLevels(map, path, pszPath, k0, options, state, error);
        if (eEnd == LinkWalkEnd::Failed)
            return false;
        // Kept only for a walk without a given start, since with one the levels above were not
        // visited and have no locations to remember. A failed walk has returned before this and
        // leaves the caller's cache unchanged.
        if (!pStart && scanMode.m_pPathCache)
            *scanMode.m_pPathCache = path;
        // A bad link is not yet a failure: when the recovery succeeds, the search goes on from the
        // location it left in state.
        if (eEnd == LinkWalkEnd::BadLink &&
            !RecoverFromBadLink(map, path, pszPath, state, false, error, scanMode, pHolder))
            return false;
    }

    CStorageLocation* const pCurrent = state.pCurrent;
    rpLink = state.pLink;
    const std::string sEntryPath = pCurrent->GetRootPath() + path.Join(n, false);
    // 1 means present and 2 that the test itself failed; absence is no error here.
    const int nExists = PlatformFileExist(sEntryPath.c_str(), error);
    if (nExists == 2)
        return false;
    if (nExists == 1) {
        rpEntry = pCurrent;
        if (map.size() >= 2)
            LearnFoundEntry(path, pCurrent->GetId());
    } else if (!bRecovery && rpLink) {
        // The link of the last component names a location that lacks the
        // entry.
        CStorageLocation* const pLinkHolder = rpLink;
        const std::string sLinkPath = pLinkHolder->GetRootPath() + path.Join(n, true);
        // Deletion needs all three conditions. "data/1/2/3/4" has five components, so its link is
        // kept and reported; an entry directly below has six. The root of the named location must
        // be there too, because a disk that is not mounted would make every entry on it look
        // orphaned.
        if (IsStandardLayout(path) && n >= kOrphanDeleteDepth &&
            PlatformAccess(pCurrent->GetRootPath().c_str(), PlatformAccessExists)) {
            if (!DeleteLinkAndCredit(sLinkPath, *pLinkHolder, error))
                return false;
            SetExtError(error, "QVERR_DELETE_ORPHANED_EXTLINK", pLinkHolder->GetRootPath(),
                        pCurrent->GetRootPath(), std::string(pszPath));
            ReportError(pHolder, error);
            // The call succeeds with both pointers null, as for an entry that never existed. The
            // error object keeps the report of the deletion, so callers must go by the result and
            // not by its text.
            rpLink = nullptr;
            return true;
        }
        SetExtError(error, "QVERR_DETECT_ORPHANED_EXTLINK", pLinkHolder->GetRootPath(), pCurrent->GetRootPath(),
                    std::string(pszPath));
        // The link stays in place and the caller gets the failure, so an entry that is only out of
        // reach for now can be found again later.
        return false;
    }
    // Runs whether or not the entry was found; the empty path and a single location have no copies
    // elsewhere to look for.
    if (bRecovery && n >= 1 && map.size() >= 2)
        RecoverEntryCopies(map, path, pCurrent, rpEntry, rpLink, scanMode.m_pTargetSet, pHolder);
    return true;
}

// Leaves sOut empty on failure. The empty path is allowed and yields the root of the location
// found.
bool CExtendFSManager::GetPhysicalPath(const char* pszPath, std::string& sOut, CApiError& error)
{
    sOut.clear();
    CStorageLocation* pEntry = nullptr;
    if (!LocateExisting(pszPath, true, nullptr, g_DefaultScanModeInfo, nullptr, pEntry, error))
        return false;
    sOut = pEntry->GetRootPath() + pszPath;
    return true;
}

// Turns an absent entry into ENOENT, which LocateFileSystemEntry reports as success with a null
// entry. rpEntry is set only on success.
bool CExtendFSManager::LocateExisting(const char* pszPath, bool bAllowEmpty, CStorageLocation* pStart,
                                      const ScanModeInfo& scanMode, CApiErrorHolder* pHolder,
                                      CStorageLocation*& rpEntry, CApiError& error)
{
    rpEntry = nullptr;
    LocationMap map;
    if (!CheckLogicalPath(pszPath, bAllowEmpty, error) || !TakeLocationMap(map, error))
        return false;
    // A local carries the start in and the result out, so the caller's rpEntry stays null on every
    // failure.
    CStorageLocation* pEntry = pStart;
    CStorageLocation* pLink = nullptr;
    if (!LocateFileSystemEntry(map, pszPath, pEntry, pLink, error, scanMode, pHolder))
        return false;
    if (!pEntry) {
        SetSystemErrorNumber(error, ENOENT, pszPath);
        return false;
    }
    rpEntry = pEntry;
    return true;
}

bool CExtendFSManager::TakeLocationMap(LocationMap& map, CApiError& error)
{
    GetLocationMap(map);
    if (!map.empty())
        return true;
    SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
    return false;
}

}  // namespace extendfs
