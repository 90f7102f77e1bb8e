// Path resolution: a logical path is walked component by component from the
// lowest-id location, following link files "<entry>.lnk" from location to
// location, until the location that holds the entry is known.
#include <cerrno>

#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkfile.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/qvdebug.h"

namespace extendfs {

const ScanModeInfo g_DefaultScanModeInfo;

namespace {

// Components deep enough that an orphaned link may be deleted at once.
constexpr size_t kOrphanDeleteDepth = 6;

// Client data below "data/<bucket>/<account>/<client>/<set>".
bool IsStandardLayout(const CExtFSPath& path)
{
    return path.GetComponentCount() >= 1 && path.GetComponent(0) == "data" && !path.IsNonNumeric() &&
           path.GetIdLevels() == 5;
}

void TraceLink(const char* pszWhat, const std::string& sLinkPath)
{
    if (g_Debug.IsEnabled()) {
        g_Debug << __FILE__ << __LINE__ << pszWhat << sLinkPath.c_str();
        g_Debug.EndLine(0);
    }
}

// Deletes a link file and credits its size and one entry to the location
// that held it.  Errors are the caller's to keep or drop.
bool DeleteLinkAndCredit(const std::string& sLinkPath, CStorageLocation& holder, CApiError& error)
{
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(sLinkPath.c_str(), st, error))
        return false;
    if (!platformfs::FileDelete(sLinkPath.c_str(), error))
        return false;
    holder.UpdateData(-st.size, -1);
    return true;
}

}  // namespace

bool CExtendFSManager::SelectLocationsForPath(const LocationMap& map, std::vector<CStorageLocation*>& vOut,
                                              const char* /*pszPath*/, CLinkTargetSet* /*pTargetSet*/)
{
    vOut.clear();
    for (const auto& entry : map)
        vOut.push_back(entry.second);
    return false;
}

bool CExtendFSManager::LocateFileSystemEntry(const LocationMap& map, const char* pszPath,
                                             CStorageLocation*& rpEntry, CStorageLocation*& rpLink,
                                             CApiError& error, const ScanModeInfo& scanMode,
                                             CApiErrorHolder* pHolder)
{
    CStorageLocation* const pStart = rpEntry;
    rpEntry = nullptr;
    rpLink = nullptr;
    if (!CheckLogicalPath(pszPath, true, error))
        return false;
    if (map.empty()) {
        SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
        error.AddErrorText(pszPath);
        return false;
    }
    CExtFSPath path(pszPath);
    const size_t n = path.GetComponentCount();
    CStorageLocation* pCurrent = pStart ? pStart : map.begin()->second;

    if (map.size() >= 2) {
        size_t k0 = 1;
        if (pStart) {
            k0 = n;
        } else if (!scanMode.m_bRecoveryMode && scanMode.m_pPathCache) {
            const CExtFSPath& cache = *scanMode.m_pPathCache;
            size_t m = 0;
            while (m < n && m < cache.GetComponentCount() && cache.GetComponent(m) == path.GetComponent(m)) {
                path.SetComponentLocation(m, cache.GetComponentLocation(m));
                ++m;
            }
            if (m >= 2) {
                const int64_t nCached = cache.GetComponentLocation(m - 2);
                auto it = map.find(nCached);
                if (nCached > 0 && it != map.end() && it->second) {
                    k0 = m - 1;
                    pCurrent = it->second;
                }
            }
        }
        for (size_t k = k0 >= 1 ? k0 : 1; k <= n; ++k) {
            const std::string sLinkPath = pCurrent->GetRootPath() + path.Join(k, true);
            const int nExists = PlatformFileExist(sLinkPath.c_str(), error);
            if (nExists == 2)
                return false;
            if (nExists == 0) {
                path.SetComponentLocation(k - 1, pCurrent->GetId());
                continue;
            }
            CLinkFile link;
            if (!link.Read(sLinkPath.c_str(), error)) {
                if (IsLinkFormatError(error)) {
                    // A malformed link can never lead anywhere: remove it so
                    // that the entry can be placed again.
                    LogApiError(error, "", 0, "");
                    TraceLink("LocateFileSystemEntry found the link file is corrupted. The link file is going to "
                              "be deleted. ",
                              sLinkPath);
                    CApiError ignored;
                    DeleteLinkAndCredit(sLinkPath, *pCurrent, ignored);
                }
                return false;
            }
            if (k == n)
                rpLink = pCurrent;
            auto it = map.find(link.GetLocationId());
            if (it == map.end() || !it->second) {
                // The location may only be missing from this snapshot (not
                // loaded yet, or taken offline): the link stays for a later
                // load or for recovery mode to repair.
                SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
                error.AddErrorText(sLinkPath.c_str());
                LogApiError(error, "", 0, "");
                rpLink = nullptr;
                return false;
            }
            pCurrent = it->second;
            path.SetComponentLocation(k - 1, pCurrent->GetId());
        }
        if (!pStart && scanMode.m_pPathCache)
            *scanMode.m_pPathCache = path;
    }

    const std::string sEntryPath = pCurrent->GetRootPath() + path.Join(n, false);
    const int nExists = PlatformFileExist(sEntryPath.c_str(), error);
    if (nExists == 2)
        return false;
    if (nExists == 1) {
        rpEntry = pCurrent;
        return true;
    }
    if (scanMode.m_bRecoveryMode || !rpLink)
        return true;

    // The link of the last component names a location that lacks the entry.
    CStorageLocation* const pLinkHolder = rpLink;
    const std::string sLinkPath = pLinkHolder->GetRootPath() + path.Join(n, true);
    if (IsStandardLayout(path) && n >= kOrphanDeleteDepth &&
        PlatformAccess(pCurrent->GetRootPath().c_str(), PlatformAccessExists)) {
        if (!DeleteLinkAndCredit(sLinkPath, *pLinkHolder, error))
            return false;
        SetExtError(error, "QVERR_DELETE_ORPHANED_EXTLINK", pLinkHolder->GetRootPath(),
                    pCurrent->GetRootPath(), std::string(pszPath));
        ReportError(pHolder, error);
        rpLink = nullptr;
        return true;
    }
    SetExtError(error, "QVERR_DETECT_ORPHANED_EXTLINK", pLinkHolder->GetRootPath(), pCurrent->GetRootPath(),
                std::string(pszPath));
    return false;
}

bool CExtendFSManager::GetPhysicalPath(const char* pszPath, std::string& sOut, CApiError& error)
{
    sOut.clear();
    LocationMap map;
    if (!TakeLocationMap(map, error))
        return false;
    CStorageLocation* pEntry = nullptr;
    CStorageLocation* pLink = nullptr;
    if (!LocateFileSystemEntry(map, pszPath, pEntry, pLink, error, g_DefaultScanModeInfo, nullptr))
        return false;
    if (!pEntry) {
        SetSystemErrorNumber(error, ENOENT, pszPath);
        return false;
    }
    sOut = pEntry->GetRootPath() + pszPath;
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
