// Relocation of stored entries off a storage location (relocation.h):
// LocatePath, RelocateDirectoryTree and the walk RelocateTree.
#include "extendfs/relocation.h"

#include <cerrno>
#include <memory>
#include <new>
#include <set>

#include "extendfs/entrysteps.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkfile.h"
#include "extendfs/linkwalk.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "system/streams/stoppable.h"

namespace extendfs {

namespace {

CStorageLocation* LowestOfMap(const LocationMap& map)
{
    return map.empty() ? nullptr : map.begin()->second;
}

// Hands the error to the activity, with the logical path added when given;
// always false, so that a failing step reads "return Relocated...".
bool RelocFail(IStoppableErrorHolder& activity, CApiError& error, const std::string* pPath)
{
    if (pPath)
        AddPathText(error, pPath->c_str());
    activity.AddError(error);
    return false;
}

bool RelocStopped(IStoppableErrorHolder& activity, const std::string& sPath)
{
    CApiError error;
    SetExtError(error, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    return RelocFail(activity, error, &sPath);
}

// A location outside the target group was chosen: the group has no room.
bool RelocNoTarget(IStoppableErrorHolder& activity, int64_t nGroup, const std::string& sPath)
{
    CApiError error;
    SetExtError(error, "QVERR_RELOCATION_NO_TARGET_LOCATION", nGroup, sPath);
    activity.AddError(error);
    return false;
}

// Deletes the link file at the physical path and credits it to its
// location; a missing link is done.
bool DeleteLinkIfPresent(const std::string& sLink, CStorageLocation& location, CApiError& error)
{
    const int nExists = PlatformFileExist(sLink.c_str(), error);
    if (nExists == 2)
        return false;
    if (nExists == 0) {
        error = CApiError();
        return true;
    }
    return DeleteLinkAndCredit(sLink, location, error);
}

// A copy of the entry that an earlier, interrupted call left on a location
// of the group (a directory made and partly linked, a file moved into place
// before its link was written), lowest id first; null when there is none.
// Taking it again instead of a new choice leaves no unreachable copy
// behind.  A directory copy there that holds entries of its own is the
// location's share of the directory: taking it is consistent too, since
// links to entries lying in it are not written into it.
CStorageLocation* EarlierCopyInGroup(const LocationMap& map, const std::string& sRel, int64_t nGroup,
                                     RealEntryKind eKind)
{
    for (const auto& [nId, pLocation] : map) {
        if (pLocation->GetExtGroupId() == nGroup && ExamineBelowRoot(pLocation->GetRootPath(), sRel) == eKind)
            return pLocation;
    }
    return nullptr;
}

// What one call works on: the map, the source, the path and its hint.
struct RelocationStep {
    CExtendFSManager& manager;
    LocationMap map;
    CStorageLocation* pSource = nullptr;
    CStorageLocation* pHint = nullptr;
    CStorageLocation* pHolder = nullptr;
    CExtFSPath path;
    std::string sRel;   // the logical path without a trailing separator
    std::string sFull;  // its physical path on the source
    int64_t nGroup = 0;
    IStoppableErrorHolder& activity;
};

// A directory whose copy lies on the source (see RelocateDirectoryTree).
bool RelocateDirectoryEntry(RelocationStep& step, CStorageLocation*& rpHolder, std::vector<std::string>& vNames)
{
    CApiError error;
    CExtDirIterator lister(step.sFull, false, step.pSource);
    if (!lister.Open(error))
        return RelocFail(step.activity, error, nullptr);
    std::set<std::string> links;
    std::string sName;
    while (lister.Next(sName)) {
        if (IsLinkFileName(sName))
            links.insert(StripLinkSuffix(sName));
        else
            vNames.push_back(sName);
    }
    lister.Close();

    if (step.pHolder == step.pSource) {
        // The directory's own copy: make it anew in the group and fill it
        // with links before the parent's link moves to it.
        CStorageLocation* pNew = EarlierCopyInGroup(step.map, step.sRel, step.nGroup, RealEntryKind::Directory);
        if (!pNew)
            pNew = step.manager.SelectDirectoryLocation(step.map, step.pHint, step.nGroup);
        if (!pNew || pNew == step.pSource || pNew->GetExtGroupId() != step.nGroup)
            return RelocNoTarget(step.activity, step.nGroup, step.sRel);
        rpHolder = pNew;
        const std::string sNewDir = pNew->GetRootPath() + step.sRel;
        if (!CreateLocationDirectories(*pNew, step.sRel, error))
            return RelocFail(step.activity, error, &step.sRel);

        // The source's own links, copied unless they name the new location
        // (the entry then lies in the new directory itself).  A link that
        // cannot be read or written ends the call: its entry would be out of
        // reach once the parent's link moved and the source's links went.
        for (const std::string& sLink : links) {
            CLinkFile link;
            const std::string sOld = step.sFull + "/" + sLink + kLinkSuffix;
            if (!link.Read(sOld.c_str(), error))
                return RelocFail(step.activity, error, &step.sRel);
            if (link.GetLocationId() != pNew->GetId() &&
                !link.Write((sNewDir + "/" + sLink + kLinkSuffix).c_str(), *pNew, error))
                return RelocFail(step.activity, error, &step.sRel);
        }
        // The entries of the source's copy stay there until they are
        // relocated themselves: a link to the source for each.
        for (const std::string& sChild : vNames) {
            if (links.count(sChild) != 0)
                continue;
            if (!WriteLinkTo(*pNew, step.sRel + "/" + sChild + kLinkSuffix, *step.pSource, error))
                return RelocFail(step.activity, error, &step.sRel);
        }

        // The parent's link names the new directory, or goes when the
        // parent lies on the new location.
        const std::string sParentLink = step.sRel + kLinkSuffix;
        const bool bLinked =
            step.pHint == pNew ? DeleteLinkIfPresent(step.pHint->GetRootPath() + sParentLink, *step.pHint, error)
                               : WriteLinkTo(*step.pHint, sParentLink, *pNew, error);
        if (!bLinked)
            return RelocFail(step.activity, error, &step.sRel);
    }

    // The source's links are copied where the directory lies now (or lie
    // in a part of the directory that no resolution reads).
    for (const std::string& sLink : links) {
        CApiError linkError;
        if (!DeleteLinkAndCredit(step.sFull + "/" + sLink + kLinkSuffix, *step.pSource, linkError))
            step.activity.AddError(linkError);
    }

    if (vNames.empty()) {
        if (!platformfs::DirectoryRemove(step.sFull.c_str(), error))
            return RelocFail(step.activity, error, nullptr);
        step.pSource->SubtractFiles(1);
    }
    return true;
}

// A file whose copy on the source is the one its links lead to: copied into
// the group through a stored-file writer and committed.
bool RelocateFileEntry(RelocationStep& step, int64_t nSize, CStorageLocation*& rpHolder, int64_t& rnBytes)
{
    CApiError error;
    CStorageLocation* pTarget = EarlierCopyInGroup(step.map, step.sRel, step.nGroup, RealEntryKind::File);
    if (!pTarget) {
        const bool bChoose = nSize > kRelocationSmallFileSize || step.pHint->GetExtGroupId() != step.nGroup;
        pTarget = bChoose ? step.manager.SelectFileLocation(step.map, step.pHint, step.nGroup) : step.pHint;
    }
    if (!pTarget || pTarget == step.pSource || pTarget->GetExtGroupId() != step.nGroup)
        return RelocNoTarget(step.activity, step.nGroup, step.sRel);
    rpHolder = pTarget;

    const size_t nComponents = step.path.GetComponentCount();
    if (pTarget != step.pHint && !CreateLocationDirectories(*pTarget, step.path.Join(nComponents - 1, false), error))
        return RelocFail(step.activity, error, &step.sRel);

    struct SourceRef {
        ExtendBinaryFile* p;
        ~SourceRef()
        {
            if (p)
                p->Release();
        }
    } source{new ExtendBinaryFile(&step.manager, step.pSource, step.sRel,
                                  ExtendBinaryFile::FLAG_READ | ExtendBinaryFile::FLAG_CARRIED)};
    if (!source.p->Open(error, ExtendBinaryFile::EXISTS))
        return RelocFail(step.activity, error, &step.sRel);

    // The writer's destructor discards an uncommitted copy.
    CStoredFileWriter writer;
    std::string sTemp;
    if (!writer.Init(&step.manager, pTarget, step.sRel, step.pHint, step.sRel + kLinkSuffix, error, sTemp,
                     step.pSource))
        return RelocFail(step.activity, error, &step.sRel);

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRelocationBlockSize]);
    if (!buffer) {
        SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", kRelocationBlockSize);
        return RelocFail(step.activity, error, nullptr);
    }
    for (;;) {
        if (step.activity.IsStopRequested())
            return RelocStopped(step.activity, step.sRel);
        const int32_t nRead = source.p->Read(buffer.get(), kRelocationBlockSize, error);
        if (nRead < 0)
            return RelocFail(step.activity, error, &step.sRel);
        if (nRead == 0)
            break;
        if (!writer.Write(buffer.get(), nRead, error))
            return RelocFail(step.activity, error, &step.sRel);
        rnBytes += nRead;
    }
    source.p->Release();
    source.p = nullptr;
    return writer.Close(CStoredFileWriter::CLOSE_COMMIT, &step.activity);
}

}  // namespace

bool LocatePath(const LocationMap& map, const std::string& sPath, CStorageLocation*& rpHolder, CApiError& error,
                CStorageLocation* pStart)
{
    rpHolder = nullptr;
    if (!CheckLogicalPath(sPath.c_str(), false, error))
        return false;
    const CExtFSPath path(sPath);
    const size_t nComponents = path.GetComponentCount();
    CStorageLocation* pCurrent = LowestOfMap(map);
    size_t nFirst = 1;
    if (pStart && nComponents != 0) {
        pCurrent = pStart;
        nFirst = nComponents;
    }
    if (!pCurrent) {
        SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
        AddPathText(error, sPath.c_str());
        return false;
    }
    CApiError testError;
    if (map.size() > 1) {
        for (size_t k = nFirst; k <= nComponents; ++k) {
            const std::string sLink = pCurrent->GetRootPath() + path.Join(k, true);
            const int nExists = PlatformFileExist(sLink.c_str(), testError);
            if (nExists == 2) {
                error = testError;
                return false;
            }
            if (nExists == 0)
                continue;
            CLinkFile link;
            if (!link.Read(sLink.c_str(), error))
                return false;
            const auto it = map.find(link.GetLocationId());
            if (it == map.end()) {
                SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
                AddPathText(error, sLink.c_str());
                return false;
            }
            pCurrent = it->second;
        }
    }
    const std::string sFull = pCurrent->GetRootPath() + path.Join(nComponents, false);
    const int nExists = PlatformFileExist(sFull.c_str(), testError);
    if (nExists == 2) {
        error = testError;
        return false;
    }
    if (nExists == 1)
        rpHolder = pCurrent;
    return true;
}

bool RelocateDirectoryTree(CExtendFSManager& manager, const std::string& sPath, int64_t nSourceId, int64_t nGroup,
                           CStorageLocation* pHint, CStorageLocation*& rpHolder, std::vector<std::string>& vNames,
                           int64_t& rnBytes, IStoppableErrorHolder& activity)
{
    rpHolder = nullptr;
    vNames.clear();
    rnBytes = 0;
    CApiError error;
    if (!CheckLogicalPath(sPath.c_str(), false, error))
        return RelocFail(activity, error, nullptr);

    RelocationStep step{manager, {}, nullptr, nullptr, nullptr, CExtFSPath(sPath), {}, {}, nGroup, activity};
    manager.GetLocationMap(step.map);
    const auto itSource = step.map.find(nSourceId);
    if (itSource == step.map.end() || itSource->second->GetExtGroupId() == nGroup)
        return true;
    step.pSource = itSource->second;
    const size_t nComponents = step.path.GetComponentCount();
    step.sRel = step.path.Join(nComponents, false);
    step.sFull = step.pSource->GetRootPath() + step.sRel;

    const int nExists = PlatformFileExist(step.sFull.c_str(), error);
    if (nExists == 2)
        return RelocFail(activity, error, nullptr);
    if (nExists == 0)
        return true;
    // Nothing below the root is followed: a symbolic link is no stored
    // entry, and copying what it points to would take data from elsewhere.
    const RealEntryKind eKind = ExamineBelowRoot(step.pSource->GetRootPath(), step.sRel);
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStatNoFollow(step.sFull.c_str(), st, error))
        return RelocFail(activity, error, &step.sRel);
    if (eKind != RealEntryKind::File && eKind != RealEntryKind::Directory) {
        const int nErrno = eKind == RealEntryKind::Missing ? ENOENT : eKind == RealEntryKind::Other ? ELOOP : EIO;
        SetSystemErrorNumber(error, nErrno, step.sFull.c_str());
        return RelocFail(activity, error, nullptr);
    }

    CStorageLocation* const pFirst = LowestOfMap(step.map);
    step.pHint = pHint;
    if (!step.pHint) {
        if (nComponents < 2) {
            step.pHint = pFirst;
        } else {
            CStorageLocation* pParent = nullptr;
            if (!LocatePath(step.map, step.path.Join(nComponents - 1, false), pParent, error))
                return RelocFail(activity, error, &step.sRel);
            step.pHint = pParent ? pParent : pFirst;
        }
    }
    if (!LocatePath(step.map, step.sRel, step.pHolder, error, step.pHint))
        return RelocFail(activity, error, &step.sRel);
    if (!step.pHolder) {
        SetSystemErrorNumber(error, ENOENT, step.sRel.c_str());
        return RelocFail(activity, error, nullptr);
    }
    rpHolder = step.pHolder;

    if (eKind == RealEntryKind::Directory)
        return RelocateDirectoryEntry(step, rpHolder, vNames);
    if (step.pHolder != step.pSource) {
        // A leftover copy: the links lead elsewhere.
        if (!step.pSource->DeleteOrTrashFile(step.sRel, error, &st))
            return RelocFail(activity, error, nullptr);
        return true;
    }
    return RelocateFileEntry(step, st.size, rpHolder, rnBytes);
}

bool RelocateTree(CExtendFSManager& manager, const std::string& sPath, int64_t nSourceId, int64_t nGroup,
                  CStorageLocation* pHint, IStoppableErrorHolder& activity, int64_t& rnBytes)
{
    if (activity.IsStopRequested())
        return RelocStopped(activity, sPath);
    CStorageLocation* pHolder = nullptr;
    std::vector<std::string> vNames;
    int64_t nBytes = 0;
    if (!RelocateDirectoryTree(manager, sPath, nSourceId, nGroup, pHint, pHolder, vNames, nBytes, activity))
        return false;
    rnBytes += nBytes;
    if (vNames.empty())
        return true;
    std::string sBase = sPath;
    platformfs::RemoveLastSlash(sBase);
    for (const std::string& sName : vNames) {
        if (!RelocateTree(manager, sBase + "/" + sName, nSourceId, nGroup, pHolder, activity, rnBytes))
            return false;
    }
    if (activity.IsStopRequested())
        return RelocStopped(activity, sPath);
    // The source's copy is empty now and goes.
    const bool bOk =
        RelocateDirectoryTree(manager, sPath, nSourceId, nGroup, pHint, pHolder, vNames, nBytes, activity);
    rnBytes += nBytes;
    return bOk;
}

}  // namespace extendfs
