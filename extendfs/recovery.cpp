// Recovery mode of path resolution and listing: a bad link is replaced by
// the links of its directory rebuilt from what the locations hold, an entry
// is linked to the location that really holds it, links without an entry are
// deleted and duplicate copies of a file go to the trash.  Every repair is
// reported as an information record to the caller's holder (else the event
// log) and charged or credited to the location it happens on.
#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "extendfs/diriterator.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "extendfs/linkfile.h"
#include "extendfs/linktargetset.h"
#include "extendfs/entrysteps.h"
#include "extendfs/linkwalk.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/pathdirectories.h"

namespace extendfs {

namespace {

// The directory's path below a root: without a trailing separator, and with
// one separator before the name when it is not the root itself.
std::string RelinkChildPath(const std::string& sDirectory, const std::string& sName)
{
    return sDirectory.empty() ? sName : sDirectory + "/" + sName;
}

std::string RelinkDirectoryForm(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// Names of a location root that belong to the location, not to the tree.
bool IsRootOwnName(const std::string& sDirectory, const std::string& sName)
{
    return sDirectory.empty() && (sName == kLocationTmpDir || sName == kLocationTrashDir);
}

// Deletes a link the repair found wrong: traced, credited to its location,
// a failure reported, a success reported as a deleted orphaned link.
void DeleteRepairedLink(const std::string& sLinkPath, CStorageLocation& holder, const char* pszTrace,
                     CApiErrorHolder* pHolder)
{
    if (pszTrace)
        TraceLinkAction(pszTrace, sLinkPath);
    CApiError error;
    if (!DeleteLinkAndCredit(sLinkPath, holder, error)) {
        ReportError(pHolder, error);
        return;
    }
    ReportRecoveryRecord(pHolder, "QVERR_RECOVERY_DEL_ORPHANED_LINK", sLinkPath);
}

// Writes a link at sLinkPath on pOn naming pTarget (charged to pOn); a
// failure is reported, a success reported as a re-link.
bool WriteRepairLink(const std::string& sLinkPath, CStorageLocation& on, const CStorageLocation& target,
                     CApiErrorHolder* pHolder)
{
    CLinkFile link;
    link.SetTargetPath(target.GetRootPath());
    link.SetLocationId(target.GetId());
    CApiError error;
    if (!link.Write(sLinkPath.c_str(), on, error)) {
        ReportError(pHolder, error);
        return false;
    }
    ReportRecoveryRecord(pHolder, "QVERR_RECOVERY_RELINK_INFO", sLinkPath);
    return true;
}

}  // namespace

bool CExtendFSManager::SelectLocationsForPath(const LocationMap& map, std::vector<CStorageLocation*>& vOut,
                                              const char* pszPath, CLinkTargetSet* pTargetSet)
{
    vOut.clear();
    std::vector<int64_t> vIds;
    bool bExact = false;
    if (pTargetSet && pszPath && pTargetSet->Find(pszPath, vIds, bExact)) {
        for (const auto& [nId, pLocation] : map) {
            if (pLocation && std::find(vIds.begin(), vIds.end(), nId) != vIds.end())
                vOut.push_back(pLocation);
        }
        return bExact;
    }
    for (const auto& entry : map) {
        if (entry.second)
            vOut.push_back(entry.second);
    }
    return false;
}

void CExtendFSManager::FindLocationsHolding(const LocationMap& map, std::vector<CStorageLocation*>& vOut,
                                            const std::string& sPath, int64_t nLeaveOutId,
                                            CLinkTargetSet* pTargetSet, CApiError* pUnexamined)
{
    vOut.clear();
    CApiError refused;
    if (!CheckLogicalPath(sPath.c_str(), true, refused))
        return;
    std::vector<CStorageLocation*> vCandidates;
    std::vector<CStorageLocation*> vHolding;
    if (SelectLocationsForPath(map, vCandidates, sPath.c_str(), pTargetSet)) {
        vHolding = vCandidates;
    } else {
        bool bAllExamined = true;
        for (CStorageLocation* pLocation : vCandidates) {
            int nErrno = EIO;
            const RealEntryKind eKind = ExamineBelowRoot(pLocation->GetRootPath(), sPath, &nErrno);
            if (eKind == RealEntryKind::File || eKind == RealEntryKind::Directory)
                vHolding.push_back(pLocation);
            if (eKind == RealEntryKind::Error) {
                if (bAllExamined && pUnexamined)
                    SetSystemErrorNumber(*pUnexamined, nErrno, (pLocation->GetRootPath() + sPath).c_str());
                bAllExamined = false;
            }
        }
        // A location that could not be examined may hold it too: such a
        // list is no answer to remember.
        if (pTargetSet && !vHolding.empty() && bAllExamined)
            pTargetSet->Remember(sPath, vHolding);
    }
    for (auto it = vHolding.rbegin(); it != vHolding.rend(); ++it) {
        if ((*it)->GetId() != nLeaveOutId)
            vOut.push_back(*it);
    }
}

namespace {

// The names of one physical directory, link files under their own names,
// sorted; a directory that cannot be opened is reported (the system error
// and the path) and gives false.
bool ReadRelinkNames(const std::string& sPath, std::vector<std::string>& vNames, CApiErrorHolder* pHolder)
{
    vNames.clear();
    CExtDirIterator reader(sPath, false, nullptr);
    CApiError error;
    if (!reader.Open(error)) {
        ReportError(pHolder, error);
        return false;
    }
    std::string sName;
    while (reader.Next(sName))
        vNames.push_back(sName);
    std::sort(vNames.begin(), vNames.end());
    return true;
}

// Reports that root + sRelative could not be examined.
void ReportUnexamined(CApiErrorHolder* pHolder, int nErrno, const std::string& sPhysical)
{
    CApiError error;
    SetSystemErrorNumber(error, nErrno, sPhysical.c_str());
    ReportError(pHolder, error);
}

}  // namespace

bool CExtendFSManager::RelinkDirectory(const LocationMap& map, const std::string& sDirectory,
                                       CStorageLocation* pHome, CLinkTargetSet* pTargetSet,
                                       CApiErrorHolder* pHolder)
{
    if (!pHome)
        return false;
    CApiError refused;
    if (!CheckLogicalPath(sDirectory.c_str(), true, refused)) {
        ReportError(pHolder, refused);
        return false;
    }
    const std::string sDir = RelinkDirectoryForm(sDirectory);
    const std::string sHomeDir = pHome->GetRootPath() + sDir;

    // Everything is listed before anything is changed: a repair made from a
    // listing that is short of names would link entries twice or delete the
    // links of entries it did not see.
    //
    // What the home location holds: entries, and names that have a link.
    std::set<std::string> present;
    std::set<std::string> linked;
    int nErrno = EIO;
    const RealEntryKind eHome = ExamineBelowRoot(pHome->GetRootPath(), sDir, &nErrno);
    if (eHome == RealEntryKind::Directory) {
        std::vector<std::string> vNames;
        if (!ReadRelinkNames(sHomeDir, vNames, pHolder))
            return false;
        for (const std::string& sName : vNames) {
            if (IsLinkFileName(sName))
                linked.insert(StripLinkSuffix(sName));
            else
                present.insert(sName);
        }
    } else if (eHome == RealEntryKind::Error) {
        ReportUnexamined(pHolder, nErrno, sHomeDir);
        return false;
    } else if (eHome != RealEntryKind::Missing) {
        // Never repair through a symbolic link or a special file.
        return true;
    }

    // What the other holders hold, highest id first.
    CApiError unexamined;
    std::vector<CStorageLocation*> vOthers;
    FindLocationsHolding(map, vOthers, sDir, pHome->GetId(), pTargetSet, &unexamined);
    if (unexamined.m_nNumber != 0) {
        ReportError(pHolder, unexamined);
        return false;
    }
    std::vector<std::pair<CStorageLocation*, std::vector<std::string>>> vListed;
    for (CStorageLocation* pOther : vOthers) {
        nErrno = EIO;
        const RealEntryKind eKind = ExamineBelowRoot(pOther->GetRootPath(), sDir, &nErrno);
        if (eKind == RealEntryKind::Error) {
            ReportUnexamined(pHolder, nErrno, pOther->GetRootPath() + sDir);
            return false;
        }
        if (eKind != RealEntryKind::Directory)
            continue;
        vListed.emplace_back(pOther, std::vector<std::string>());
        if (!ReadRelinkNames(pOther->GetRootPath() + sDir, vListed.back().second, pHolder))
            return false;
    }

    if (eHome == RealEntryKind::Missing) {
        CApiError ignored;
        int nCreated = 0;
        CreatePathDirectories(sHomeDir, ignored, &nCreated);
        if (nCreated > 0)
            pHome->AddFiles(nCreated);
    }
    for (const auto& [pOther, vNames] : vListed) {
        for (const std::string& sName : vNames) {
            if (IsRootOwnName(sDir, sName))
                continue;
            const std::string sChild = RelinkChildPath(sDir, sName);
            if (IsLinkFileName(sName)) {
                // Links of this directory belong on its home location only.
                DeleteRepairedLink(pOther->GetRootPath() + sChild, *pOther, nullptr, pHolder);
                continue;
            }
            if (ExamineBelowRoot(pOther->GetRootPath(), sChild) == RealEntryKind::Other)
                continue;  // a symbolic link is never linked to
            if (present.count(sName) == 0 && linked.count(sName) == 0) {
                // The highest-id location found holding a name wins its link.
                if (WriteRepairLink(pHome->GetRootPath() + sChild + kLinkSuffix, *pHome, *pOther, pHolder))
                    linked.insert(sName);
            }
            present.insert(sName);
        }
    }

    for (const std::string& sName : linked) {
        if (present.count(sName) == 0)
            DeleteRepairedLink(pHome->GetRootPath() + RelinkChildPath(sDir, sName) + kLinkSuffix, *pHome, nullptr,
                               pHolder);
    }
    return true;
}

bool CExtendFSManager::RecoverFromBadLink(const LocationMap& map, CExtFSPath& path, const char* pszPath,
                                          LinkWalkState& state, bool bNameLogicalPath, CApiError& error,
                                          const ScanModeInfo& scanMode, CApiErrorHolder* pHolder)
{
    const size_t nLevel = state.nBadLevel;
    CStorageLocation* const pHome = state.pCurrent;
    const std::string sBadLink = pHome->GetRootPath() + path.Join(nLevel, true);
    ReportError(pHolder, error);
    TraceLinkAction("LocateFileSystemEntry found an invalid link file. The link file is going to be deleted. ",
                    sBadLink, &error);
    CApiError deletion;
    if (!DeleteLinkAndCredit(sBadLink, *pHome, deletion))
        ReportError(pHolder, deletion);
    RelinkDirectory(map, path.Join(nLevel - 1, false), pHome, scanMode.m_pTargetSet, pHolder);

    // The links of that directory are whole again: walk once more from the
    // top, and give up at the first link that still cannot be followed.
    state = LinkWalkState();
    state.pCurrent = LowestLocation(map);
    LinkWalkOptions options;
    options.eMode = LinkWalkMode::Strict;
    options.bNameLogicalPath = bNameLogicalPath;
    return WalkLinkLevels(map, path, pszPath, 1, options, state, error) == LinkWalkEnd::Walked;
}

void CExtendFSManager::RecoverEntryCopies(const LocationMap& map, const CExtFSPath& path,
                                          CStorageLocation* pCurrent, CStorageLocation*& rpEntry,
                                          CStorageLocation*& rpLink, CLinkTargetSet* pTargetSet,
                                          CApiErrorHolder* pHolder)
{
    const std::string sPath = path.Join(path.GetComponentCount(), false);
    std::vector<CStorageLocation*> vOthers;
    FindLocationsHolding(map, vOthers, sPath, pCurrent->GetId(), pTargetSet);

    if (!rpEntry && !vOthers.empty()) {
        CStorageLocation* const pLinkHome = rpLink ? rpLink : pCurrent;
        CStorageLocation* const pHolding = vOthers.front();
        if (pHolding == pLinkHome) {
            // The entry lies beside its own link: the link is wrong.
            DeleteRepairedLink(pLinkHome->GetRootPath() + sPath + kLinkSuffix, *pLinkHome,
                            "LocateFileSystemEntry found an orphaned link file. The link file is going to be "
                            "deleted. ",
                            pHolder);
            rpLink = nullptr;
        } else if (WriteRepairLink(pLinkHome->GetRootPath() + sPath + kLinkSuffix, *pLinkHome, *pHolding,
                                   pHolder)) {
            rpLink = pLinkHome;
        }
        rpEntry = pHolding;
        vOthers.erase(vOthers.begin());
    }
    if (!rpEntry && rpLink) {
        // A link to an entry that exists nowhere.
        DeleteRepairedLink(rpLink->GetRootPath() + sPath + kLinkSuffix, *rpLink,
                        "LocateFileSystemEntry found an orphaned link file. The link file is going to be deleted. ",
                        pHolder);
        rpLink = nullptr;
    }

    // Copies of a file on other locations are duplicates.  A directory of
    // the same name elsewhere is not: it holds that location's share of the
    // directory's entries, which the directory's links reach.
    for (CStorageLocation* pOther : vOthers) {
        if (ExamineBelowRoot(pOther->GetRootPath(), sPath) != RealEntryKind::File)
            continue;
        // A failed removal reports its own error with the same texts.
        CApiError record;
        if (pOther->DeleteOrTrashFile(sPath, record))
            SetKeyError(record, kRecoveryRecordType, "QVERR_RECOVERY_DUPLICATE");
        record.AddErrorText(pOther->GetRootPath().c_str());
        record.AddErrorText(sPath.c_str());
        ReportError(pHolder, record);
    }
}

}  // namespace extendfs
