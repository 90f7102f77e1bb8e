/*
 * Moves the children of one logical directory into another, possibly across several locations.
 * MergeChildren lists the old directory and hands each logical name to MergeChild, which resolves
 * it on both sides with FindChild and then moves it, joins two directories or refuses.
 * MergeDirectory recurses through MergeChildren and removes the emptied source. The location map
 * and the error holder are the only shared state. An error is reported where it occurs, and a
 * plain false then travels upwards, so a caller must not report it again.
 */
#include "extendfs/treemerge.h"

#include <cerrno>
#include <set>
#include <vector>

#include "extendfs/entrysteps.h"
#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "extendfs/linkfile.h"
#include "extendfs/linkwalk.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"

namespace extendfs {

namespace {

// The names of a physical directory; false with the system error.
bool ReadNames(const std::string& sPhysical, std::vector<std::string>& vNames, CApiError& error)
{
    CDirectoryReader reader;
    if (!reader.Open(sPhysical.c_str())) {
        // A failed Open may leave errno at 0, which would read as no error, so EIO takes its
        // place.
        SetSystemErrorNumber(error, errno != 0 ? errno : EIO, sPhysical.c_str());
        return false;
    }
    std::string sName;
    // The whole listing is read before the caller changes anything, so renames and deletions
    // cannot disturb it.
    while (reader.ReadNext(sName))
        vNames.push_back(sName);
    return true;
}

bool IsLinkName(const std::string& sName)
{
    // The name must be longer than the suffix: "a.lnk" is a link name, ".lnk" alone is not, since
    // no child name would remain.
    const std::string sSuffix = kLinkSuffix;
    return sName.size() > sSuffix.size() && sName.compare(sName.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0;
}

// What lies at root(location) + sPath; Error with the system error set.
RealEntryKind Examine(const CStorageLocation& location, const std::string& sPath, CApiError& error)
{
    int nErrno = 0;
    const RealEntryKind eKind = ExamineBelowRoot(location.GetRootPath(), sPath, &nErrno);
    if (eKind == RealEntryKind::Error)
        SetSystemErrorNumber(error, nErrno, (location.GetRootPath() + sPath).c_str());
    return eKind;
}

}  // namespace

// One child of a logical directory: the location holding it, whether a link
// led there, and what lies there.
struct CTreeMerge::Child {
    // Borrowed, not owned: either the location of the directory itself or one from the map.
    CStorageLocation* pHolder = nullptr;
    bool bLinked = false;
    RealEntryKind eKind = RealEntryKind::Missing;
};

bool CTreeMerge::Fail(const CApiError& error)
{
    // Returning false lets callers report and leave in one statement.
    ReportError(m_pHolder, error);
    return false;
}

// For child "b" of "a" this looks for "a/b.lnk" on dir first. If that is a file, the child is
// "a/b" on the location it names, otherwise "a/b" on dir. The relative path is the same on both
// locations.
bool CTreeMerge::FindChild(CStorageLocation& dir, const std::string& sDir, const std::string& sName, Child& child,
                           CApiError& error) const
{
    const std::string sPath = sDir + "/" + sName;
    const std::string sLink = MakeLinkFileName(sPath);
    child = Child();
    child.pHolder = &dir;
    const RealEntryKind eLink = Examine(dir, sLink, error);
    if (eLink == RealEntryKind::Error)
        return false;
    if (eLink == RealEntryKind::File) {
        const std::string sLinkPhysical = dir.GetRootPath() + sLink;
        CLinkFile link;
        if (!link.Read(sLinkPhysical.c_str(), error))
            return false;
        const auto it = m_Map.find(link.GetLocationId());
        // An id that maps to a null pointer is treated like an unknown one.
        if (it == m_Map.end() || !it->second) {
            SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
            error.AddErrorText(sLinkPhysical.c_str());
            return false;
        }
        child.pHolder = it->second;
        child.bLinked = true;
    }
    child.eKind = Examine(*child.pHolder, sPath, error);
    // Missing is a success here. Together with bLinked it describes a link that leads nowhere,
    // which MergeChild handles on either side.
    return child.eKind != RealEntryKind::Error;
}

bool CTreeMerge::SpansLocations(const std::string& sPath, const CStorageLocation& home) const
{
    for (const auto& entry : m_Map) {
        if (!entry.second || entry.second == &home)
            continue;
        // An examination error also counts as a part held elsewhere. The merge then goes child by
        // child instead of by one rename, which would leave such a part behind at the old path.
        if (ExamineBelowRoot(entry.second->GetRootPath(), sPath) != RealEntryKind::Missing)
            return true;
    }
    return false;
}

// Works depth first and goes on with the siblings after a failure, so as much as possible is
// removed. Failed outranks NotEmpty, which outranks Gone: children ending Gone, NotEmpty and
// Failed make the result Failed.
CTreeMerge::Removal CTreeMerge::RemoveEmptyTree(CStorageLocation& location, const std::string& sPath)
{
    CApiError error;
    const RealEntryKind eKind = Examine(location, sPath, error);
    if (eKind == RealEntryKind::Missing)
        return Removal::Gone;
    if (eKind == RealEntryKind::Error) {
        Fail(error);
        return Removal::Failed;
    }
    if (eKind != RealEntryKind::Directory)
        return Removal::NotEmpty;
    const std::string sPhysical = location.GetRootPath() + sPath;
    std::vector<std::string> vNames;
    if (!ReadNames(sPhysical, vNames, error)) {
        Fail(error);
        return Removal::Failed;
    }
    Removal eResult = Removal::Gone;
    for (const std::string& sName : vNames) {
        const Removal eChild = RemoveEmptyTree(location, sPath + "/" + sName);
        if (eChild == Removal::Failed)
            eResult = Removal::Failed;
        else if (eChild == Removal::NotEmpty && eResult == Removal::Gone)
            eResult = Removal::NotEmpty;
    }
    if (eResult != Removal::Gone)
        return eResult;
    if (!platformfs::DirectoryRemove(sPhysical.c_str(), error)) {
        Fail(error);
        return Removal::Failed;
    }
    // A directory counts as one entry of its location.
    location.SubtractFiles(1);
    return Removal::Gone;
}

bool CTreeMerge::MergeChildren(CStorageLocation& oldDir, const std::string& sOld, CStorageLocation& newDir,
                               const std::string& sNew)
{
    CApiError error;
    std::vector<std::string> vNames;
    if (!ReadNames(oldDir.GetRootPath() + sOld, vNames, error))
        return Fail(error);
    // Lets the loop see whether a plain name has its link beside it, wherever the two stand in the
    // listing.
    const std::set<std::string> names(vNames.begin(), vNames.end());
    // One child that cannot move does not stop the others; it only makes the final result false.
    bool bWhole = true;
    std::vector<std::string> vShadowed;
    for (const std::string& sName : vNames) {
        std::string sChild = sName;
        if (IsLinkName(sName)) {
            // "x.lnk" is handled as the logical child "x", and FindChild then finds the link again
            // by itself.
            sChild.resize(sName.size() - std::string(kLinkSuffix).size());
        } else if (names.count(sName + kLinkSuffix) != 0) {
            // The link beside it stands for the child; this directory only
            // held the parents of deeper parts placed here.
            vShadowed.push_back(sName);
            continue;
        }
        if (!MergeChild(oldDir, sOld, newDir, sNew, sChild))
            bWhole = false;
    }
    // This waits until the linked children have been merged, because their deeper parts may still
    // lie below these directories before that.
    for (const std::string& sName : vShadowed)
        if (RemoveEmptyTree(oldDir, sOld + "/" + sName) == Removal::Failed)
            bWhole = false;
    return bWhole;
}

// Both directories must exist on entry. The single rename is tried only when source and target
// share a location and no other location holds a part of the source.
bool CTreeMerge::MergeDirectory(CStorageLocation& holder, const std::string& sOld, CStorageLocation& newHolder,
                                const std::string& sNew)
{
    CApiError error;
    const std::string sOldPhysical = holder.GetRootPath() + sOld;
    if (&holder == &newHolder && !SpansLocations(sOld, holder)) {
        // All of it on one location: one rename when the new one is empty.
        if (platformfs::FileRename((holder.GetRootPath() + sNew).c_str(), sOldPhysical.c_str(), error)) {
            // The rename replaced the empty target, so of two directories one is left.
            holder.SubtractFiles(1);
            return true;
        }
        // These two numbers only say that the target has entries, which calls for the merge by
        // children. Any other number is a real failure.
        if (error.m_nNumber != ENOTEMPTY && error.m_nNumber != EEXIST)
            return Fail(error);
        error = CApiError();
    }
    if (!MergeChildren(holder, sOld, newHolder, sNew))
        return false;
    if (!platformfs::DirectoryRemove(sOldPhysical.c_str(), error))
        return Fail(error);
    holder.SubtractFiles(1);
    return true;
}

// A child missing on the old side only loses its link, two directories are merged, any other pair
// is a clash, and a free name is taken by a rename on the holder. The old link goes last, since
// until then it is the way to the child.
bool CTreeMerge::MergeChild(CStorageLocation& oldDir, const std::string& sOld, CStorageLocation& newDir,
                            const std::string& sNew, const std::string& sName)
{
    CApiError error;
    Child oldChild;
    Child newChild;
    if (!FindChild(oldDir, sOld, sName, oldChild, error) || !FindChild(newDir, sNew, sName, newChild, error))
        return Fail(error);
    const std::string sOldChild = sOld + "/" + sName;
    const std::string sNewChild = sNew + "/" + sName;
    const std::string sNewLink = MakeLinkFileName(sNewChild);
    // True at once when no link led to the old child.
    const auto dropOldLink = [&]() {
        CApiError linkError;
        return !oldChild.bLinked || DeleteLinkFrom(oldDir, MakeLinkFileName(sOldChild), linkError) || Fail(linkError);
    };
    const auto clash = [&](CStorageLocation& holder) {
        CApiError clashError;
        SetExtError(clashError, "QVERR_FILE_ALREADY_EXISTS");
        clashError.AddErrorText((holder.GetRootPath() + sOldChild).c_str());
        return Fail(clashError);
    };
    // An old link that leads nowhere has nothing to move.
    if (oldChild.eKind == RealEntryKind::Missing)
        return dropOldLink();
    CStorageLocation& holder = *oldChild.pHolder;
    const bool bDirectory = oldChild.eKind == RealEntryKind::Directory;
    if (newChild.eKind != RealEntryKind::Missing) {
        if (bDirectory && newChild.eKind == RealEntryKind::Directory)
            return MergeDirectory(holder, sOldChild, *newChild.pHolder, sNewChild) && dropOldLink();
        return clash(holder);
    }

    // The name is free on the new side: the child moves on the location
    // that holds it, linked from the new directory's when that is another.
    const RealEntryKind eThere = Examine(holder, sNewChild, error);
    if (eThere == RealEntryKind::Error)
        return Fail(error);
    // A directory that no link leads to (an earlier merge's) is joined; any
    // other entry in the way stays, and so does the old child.
    if (eThere != RealEntryKind::Missing && !(bDirectory && eThere == RealEntryKind::Directory))
        return clash(holder);
    // The new side may already have a link to the right holder whose target is missing. It is
    // kept, as the rename will fill its target.
    const bool bLinkInPlace = newChild.bLinked && newChild.pHolder == &holder;
    // A link wins over an entry of the same name, so one naming another location would hide the
    // moved child.
    if (newChild.bLinked && !bLinkInPlace && !DeleteLinkFrom(newDir, sNewLink, error))
        return Fail(error);
    // With the child on location 2 and the new directory on 1, a link is written on 1. None is
    // needed when both are on the same location.
    const bool bWriteLink = &holder != &newDir && !bLinkInPlace;
    if (bWriteLink && !WriteLinkTo(newDir, sNewLink, holder, error))
        return Fail(error);
    const auto failAndUnlink = [&]() {
        Fail(error);
        CApiError ignored;
        // Only a link written by this call is withdrawn; one that was there before stays.
        if (bWriteLink)
            DeleteLinkFrom(newDir, sNewLink, ignored);
        return false;
    };
    // The link is kept even if this merge fails halfway, since children that have already moved
    // are reached through it.
    if (eThere == RealEntryKind::Directory)
        return MergeDirectory(holder, sOldChild, holder, sNewChild) && dropOldLink();
    if (bDirectory && SpansLocations(sOldChild, holder)) {
        // Parts of it lie on other locations: its children move one by one.
        if (!CreateLocationDirectories(holder, sNewChild, error))
            return failAndUnlink();
        return MergeDirectory(holder, sOldChild, holder, sNewChild) && dropOldLink();
    }
    {
        CApiError ignored;
        // The holder may not have the new parent directory yet, as the logical one lies on newDir.
        // A failure here shows up in the rename below.
        CreateLocationDirectories(holder, sNew, ignored);
    }
    if (!platformfs::FileRename((holder.GetRootPath() + sNewChild).c_str(), (holder.GetRootPath() + sOldChild).c_str(),
                                error))
        return failAndUnlink();
    return dropOldLink();
}

}  // namespace extendfs
