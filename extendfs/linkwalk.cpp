/*
 * Follows a logical path from one storage location to the next through link files, with small
 * helpers for logging and examining what is on disk. WalkLinkLevels takes one level at a time,
 * looks for a link under the root of the current location and moves to the location the link
 * names; the caller's LinkWalkState carries the starting point in and the result out. The mode
 * decides whether a bad link just fails the walk, is also deleted, or is handed back for repair.
 * ExamineBelowRoot works without links and checks one path under one root.
 */
#include "extendfs/linkwalk.h"

#include <sys/stat.h>

#include <cerrno>

#include "api/eventlog.h"
#include "extendfs/entrysteps.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkfile.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/qvdebug.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace extendfs {

namespace {

void LogUnreadableLink(const std::string& sLinkPath, const char* pszLogical)
{
    if (!Settings().GetBool(configid::kLogUnreadableLinks))
        return;
    // A record of its own, so the read error that the walk returns to its caller stays as it was.
    CApiError record;
    SetKeyError(record, kRecoveryRecordType, "QVERR_FAILED_OPEN_LINK");
    record.AddErrorText(sLinkPath.c_str());
    record.AddErrorText(pszLogical);
    LogApiError(record, "", 0, "");
}

}  // namespace

LinkWalkEnd WalkLinkLevels(const LocationMap& map, CExtFSPath& path, const char* pszLogical, size_t nFrom,
                           const LinkWalkOptions& options, LinkWalkState& state, CApiError& error)
{
    const size_t n = path.GetComponentCount();
    // A start of 0 counts as level 1. A start beyond the last level walks nothing and returns
    // Walked with the state unchanged.
    for (size_t k = nFrom >= 1 ? nFrom : 1; k <= n; ++k) {
        // The root changes with the walk while the logical prefix does not: if the link at level 2
        // names location 3, level 3 is looked up under the root of location 3, and index 1 of the
        // path records id 3.
        const std::string sLinkPath = state.pCurrent->GetRootPath() + path.Join(k, true);
        const int nExists = PlatformFileExist(sLinkPath.c_str(), error);
        if (nExists == 2)
            return LinkWalkEnd::Failed;
        if (nExists == 0) {
            // Levels count from 1 and component indexes from 0, hence k - 1 here and below.
            path.SetComponentLocation(k - 1, state.pCurrent->GetId());
            continue;
        }
        CLinkFile link;
        if (!link.Read(sLinkPath.c_str(), error)) {
            if (options.bLogUnreadable)
                LogUnreadableLink(sLinkPath, pszLogical);
            // pCurrent has not moved yet, so it still names the location that holds the bad link;
            // the levels before k are already recorded in the path.
            if (options.eMode == LinkWalkMode::Recover) {
                state.nBadLevel = k;
                return LinkWalkEnd::BadLink;
            }
            if (options.eMode == LinkWalkMode::Resolve && IsLinkFormatError(error)) {
                // A malformed link can never lead anywhere: remove it so
                // that the entry can be placed again.
                LogApiError(error, "", 0, "");
                TraceLinkAction("LocateFileSystemEntry found the link file is corrupted. The link file is going "
                                "to be deleted. ",
                                sLinkPath);
                // The deletion gets its own error object, so the caller still sees the format
                // error that failed the walk.
                CApiError ignored;
                DeleteLinkAndCredit(sLinkPath, *state.pCurrent, ignored);
            }
            return LinkWalkEnd::Failed;
        }
        auto it = map.find(link.GetLocationId());
        // An id mapped to a null location is treated like an id that is absent from the map.
        if (it == map.end() || !it->second) {
            SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
            error.AddErrorText(sLinkPath.c_str());
            if (options.bNameLogicalPath)
                error.AddErrorText(pszLogical);
            if (options.eMode == LinkWalkMode::Recover) {
                state.nBadLevel = k;
                return LinkWalkEnd::BadLink;
            }
            // The location may only be missing from this snapshot (not
            // loaded yet, or taken offline): the link stays for a later load
            // or for recovery mode to repair.
            if (options.eMode == LinkWalkMode::Resolve)
                LogApiError(error, "", 0, "");
            state.pLink = nullptr;
            return LinkWalkEnd::Failed;
        }
        // Must run before pCurrent moves on: pLink is the location holding the link, not the one
        // it names. When the last level has no link, pLink keeps the value the caller passed in.
        if (k == n)
            state.pLink = state.pCurrent;
        state.pCurrent = it->second;
        path.SetComponentLocation(k - 1, state.pCurrent->GetId());
    }
    return LinkWalkEnd::Walked;
}

CStorageLocation* LowestLocation(const LocationMap& map)
{
    // Null entries are passed over, so the result is null when the map holds no usable location.
    for (const auto& entry : map) {
        if (entry.second)
            return entry.second;
    }
    return nullptr;
}

void TraceLinkAction(const char* pszWhat, const std::string& sLinkPath, const CApiError* pError)
{
    if (!g_Debug.IsEnabled())
        return;
    g_Debug << __FILE__ << __LINE__ << pszWhat << sLinkPath;
    if (pError)
        g_Debug << " Err: " << pError->m_sText;
    g_Debug.EndLine(0);
}

void ReportRecoveryRecord(CApiErrorHolder* pHolder, const char* pszKey, const std::string& sText)
{
    CApiError record;
    SetKeyError(record, kRecoveryRecordType, pszKey);
    record.AddErrorText(sText.c_str());
    ReportError(pHolder, record);
}

namespace {

RealEntryKind LookupFailure(int* pErrno)
{
    // Reads errno first, so this must be called straight after the failed stat or lstat, before
    // another call can change it.
    const int nErrno = errno;
    if (nErrno == ENOENT || nErrno == ENOTDIR)
        return RealEntryKind::Missing;
    // An errno of 0 is reported as EIO, so an Error result comes with a nonzero number. For
    // Missing, *pErrno is left untouched.
    if (pErrno)
        *pErrno = nErrno != 0 ? nErrno : EIO;
    return RealEntryKind::Error;
}

}  // namespace

RealEntryKind ExamineBelowRoot(const std::string& sRoot, const std::string& sRelative, int* pErrno)
{
    // Holds the attributes of the component examined last. It is unset until the first successful
    // look-up, which is why bAny guards its use inside the loop.
    struct stat st;
    std::string sPath = sRoot;
    size_t nPos = 0;
    bool bAny = false;
    while (nPos < sRelative.size()) {
        // Skips leading, doubled and trailing separators: "a//b/" is examined as a, then b.
        if (sRelative[nPos] == '/') {
            ++nPos;
            continue;
        }
        size_t nEnd = sRelative.find('/', nPos);
        if (nEnd == std::string::npos)
            nEnd = sRelative.size();
        // Runs only when a further component follows, so the last one may be of another type. For
        // "a/b" with a regular file at a, the second round returns Missing; with a symbolic link
        // at a, it returns Other.
        if (bAny) {
            // The level walked so far must be a real directory.
            if (!S_ISDIR(st.st_mode))
                return S_ISLNK(st.st_mode) ? RealEntryKind::Other : RealEntryKind::Missing;
        }
        if (!sPath.empty() && sPath.back() != '/')
            sPath += '/';
        sPath.append(sRelative, nPos, nEnd - nPos);
        // lstat describes a symbolic link itself instead of its target, which lets the check above
        // stop at one.
        if (lstat(sPath.c_str(), &st) != 0)
            return LookupFailure(pErrno);
        bAny = true;
        nPos = nEnd;
    }
    if (!bAny) {
        // The root itself (which may well be a symbolic link set up on
        // purpose).
        if (stat(sRoot.c_str(), &st) != 0)
            return LookupFailure(pErrno);
    }
    if (S_ISDIR(st.st_mode))
        return RealEntryKind::Directory;
    if (S_ISREG(st.st_mode))
        return RealEntryKind::File;
    return RealEntryKind::Other;
}

}  // namespace extendfs
