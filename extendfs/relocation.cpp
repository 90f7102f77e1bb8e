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
#include "extendfs/relocationbatch.h"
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

// The walk's look at the stop request before an entry: the progress's, or
// the activity's (reported here); true ends the walk.
bool StopBefore(IRelocationProgress* pProgress, IStoppableErrorHolder& activity, const std::string& sPath)
{
    if (pProgress)
        return pProgress->StopBeforeEntry(sPath);
    if (!activity.IsStopRequested())
        return false;
    RelocStopped(activity, sPath);
    return true;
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

// The source's copy of the step's directory: the names of its link files
// (without the suffix) and its other entries (appended to vNames).
bool ListSourceDirectory(RelocationStep& step, std::set<std::string>& links, std::vector<std::string>& vNames)
{
    CApiError error;
    CExtDirIterator lister(step.sFull, false, step.pSource);
    if (!lister.Open(error))
        return RelocFail(step.activity, error, nullptr);
    std::string sName;
    while (lister.Next(sName)) {
        if (IsLinkFileName(sName))
            links.insert(StripLinkSuffix(sName));
        else
            vNames.push_back(sName);
    }
    lister.Close();
    return true;
}

// The location of the group that takes the directory's new copy (one an
// interrupted call made first, else the chooser's; rpHolder once chosen),
// with the directory made there; null once the failure is reported.
CStorageLocation* MakeNewDirectory(RelocationStep& step, CStorageLocation*& rpHolder)
{
    CStorageLocation* pNew = EarlierCopyInGroup(step.map, step.sRel, step.nGroup, RealEntryKind::Directory);
    if (!pNew)
        pNew = step.manager.SelectDirectoryLocation(step.map, step.pHint, step.nGroup);
    if (!pNew || pNew == step.pSource || pNew->GetExtGroupId() != step.nGroup) {
        RelocNoTarget(step.activity, step.nGroup, step.sRel);
        return nullptr;
    }
    rpHolder = pNew;
    CApiError error;
    if (!CreateLocationDirectories(*pNew, step.sRel, error)) {
        RelocFail(step.activity, error, &step.sRel);
        return nullptr;
    }
    return pNew;
}

// The source's own links, copied into the new directory unless they name
// the new location (the entry then lies in the new directory itself); bFlush
// as CLinkFile::Write's.  A link that cannot be read or written ends the
// call: its entry would be out of reach once the parent's link moved and the
// source's links went.
bool CopySourceLinks(RelocationStep& step, const std::set<std::string>& links, CStorageLocation& newLocation,
                     bool bFlush)
{
    const std::string sNewDir = newLocation.GetRootPath() + step.sRel;
    for (const std::string& sLink : links) {
        CApiError error;
        CLinkFile link;
        const std::string sOld = step.sFull + "/" + sLink + kLinkSuffix;
        if (!link.Read(sOld.c_str(), error))
            return RelocFail(step.activity, error, &step.sRel);
        if (link.GetLocationId() != newLocation.GetId() &&
            !link.Write((sNewDir + "/" + sLink + kLinkSuffix).c_str(), newLocation, error, bFlush))
            return RelocFail(step.activity, error, &step.sRel);
    }
    return true;
}

// The end of a directory's step once nothing leads to the source's copy any
// more: the source's links go (they are copied where the directory lies now,
// or lie in a part of the directory that no resolution reads), and the
// source's copy too when it holds no other entry.
bool RemoveSourceLinks(RelocationStep& step, const std::set<std::string>& links,
                       const std::vector<std::string>& vNames)
{
    for (const std::string& sLink : links) {
        CApiError linkError;
        if (!DeleteLinkAndCredit(step.sFull + "/" + sLink + kLinkSuffix, *step.pSource, linkError))
            step.activity.AddError(linkError);
    }
    if (vNames.empty()) {
        CApiError error;
        if (!platformfs::DirectoryRemove(step.sFull.c_str(), error))
            return RelocFail(step.activity, error, nullptr);
        step.pSource->SubtractFiles(1);
    }
    return true;
}

// A directory whose copy lies on the source (see RelocateDirectoryTree).
bool RelocateDirectoryEntry(RelocationStep& step, CStorageLocation*& rpHolder, std::vector<std::string>& vNames)
{
    CApiError error;
    std::set<std::string> links;
    if (!ListSourceDirectory(step, links, vNames))
        return false;

    if (step.pHolder == step.pSource) {
        // The directory's own copy: make it anew in the group and fill it
        // with links before the parent's link moves to it.
        CStorageLocation* pNew = MakeNewDirectory(step, rpHolder);
        if (!pNew)
            return false;
        // Several links go in unforced and the new location's file system is
        // forced to disk once for all of them, before the parent's link
        // names the directory: until then no reader reaches them.  A single
        // link is forced on its own.
        const bool bForceOnce = links.size() + vNames.size() > 1;
        if (!CopySourceLinks(step, links, *pNew, !bForceOnce))
            return false;
        // The entries of the source's copy stay there until they are
        // relocated themselves: a link to the source for each.
        for (const std::string& sChild : vNames) {
            if (links.count(sChild) != 0)
                continue;
            if (!WriteLinkTo(*pNew, step.sRel + "/" + sChild + kLinkSuffix, *step.pSource, error, !bForceOnce))
                return RelocFail(step.activity, error, &step.sRel);
        }
        if (bForceOnce && !platformfs::FileSystemSync({pNew->GetRootPath()}, error))
            return RelocFail(step.activity, error, &step.sRel);

        // The parent's link names the new directory, or goes when the
        // parent lies on the new location.
        const std::string sParentLink = step.sRel + kLinkSuffix;
        const bool bLinked =
            step.pHint == pNew ? DeleteLinkIfPresent(step.pHint->GetRootPath() + sParentLink, *step.pHint, error)
                               : WriteLinkTo(*step.pHint, sParentLink, *pNew, error);
        if (!bLinked)
            return RelocFail(step.activity, error, &step.sRel);
    }

    return RemoveSourceLinks(step, links, vNames);
}

// Copies the source's file sRel to pTarget through a stored-file writer and
// commits it: pParent the location of the link that leads to it (or whose
// stale link goes, when it is pTarget), pReplaced the source when the commit
// removes the source's copy, null when the caller does.
bool CopyThroughWriter(RelocationStep& step, const std::string& sRel, CStorageLocation& target,
                       CStorageLocation* pParent, CStorageLocation* pReplaced, int64_t& rnBytes)
{
    CApiError error;
    struct SourceRef {
        ExtendBinaryFile* p;
        ~SourceRef()
        {
            if (p)
                p->Release();
        }
    } source{new ExtendBinaryFile(&step.manager, step.pSource, sRel,
                                  ExtendBinaryFile::FLAG_READ | ExtendBinaryFile::FLAG_CARRIED)};
    if (!source.p->Open(error, ExtendBinaryFile::EXISTS))
        return RelocFail(step.activity, error, &sRel);

    // The writer's destructor discards an uncommitted copy.
    CStoredFileWriter writer;
    std::string sTemp;
    if (!writer.Init(&step.manager, &target, sRel, pParent, sRel + kLinkSuffix, error, sTemp, pReplaced))
        return RelocFail(step.activity, error, &sRel);

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRelocationBlockSize]);
    if (!buffer) {
        SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", kRelocationBlockSize);
        return RelocFail(step.activity, error, nullptr);
    }
    for (;;) {
        if (step.activity.IsStopRequested())
            return RelocStopped(step.activity, sRel);
        const int32_t nRead = source.p->Read(buffer.get(), kRelocationBlockSize, error);
        if (nRead < 0)
            return RelocFail(step.activity, error, &sRel);
        if (nRead == 0)
            break;
        if (!writer.Write(buffer.get(), nRead, error))
            return RelocFail(step.activity, error, &sRel);
        rnBytes += nRead;
    }
    source.p->Release();
    source.p = nullptr;
    return writer.Close(CStoredFileWriter::CLOSE_COMMIT, &step.activity);
}

// A file whose copy on the source is the one its links lead to: copied into
// the group through a stored-file writer and committed.
// pBatch: the walk's batch; when it holds the file's parent directory, still
// unpublished, the source's copy is left to it (the source's copy of the
// parent is what the paths reach until the batch is flushed).
bool RelocateFileEntry(RelocationStep& step, const platformfs::_tag_stat_struct& st, CStorageLocation*& rpHolder,
                       int64_t& rnBytes, CRelocationBatch* pBatch)
{
    const int64_t nSize = st.size;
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

    const std::string sParent = step.path.Join(nComponents - 1, false);
    const bool bDefer = pBatch != nullptr && pBatch->HoldsDirectory(sParent);
    if (!CopyThroughWriter(step, step.sRel, *pTarget, step.pHint, bDefer ? nullptr : step.pSource, rnBytes))
        return false;
    if (bDefer)
        pBatch->AddSourceCopy(sParent, step.sRel.substr(sParent.size() + 1), st);
    return true;
}

enum class StepStart { Go, Done, Failed };

// What the start of a step found on the source.
struct EntryFound {
    RealEntryKind eKind = RealEntryKind::Missing;
    platformfs::_tag_stat_struct st{};
};

// The start every step shares: the map, the source, the entry on it, the
// hint and the entry's holder.  Done: nothing to do (the source is not
// loaded or in the group already, the entry is not on it); Failed: the error
// went to the activity.
StepStart BeginStep(RelocationStep& step, const std::string& sPath, int64_t nSourceId, CStorageLocation* pHint,
                    EntryFound& found)
{
    CApiError error;
    if (!CheckLogicalPath(sPath.c_str(), false, error)) {
        RelocFail(step.activity, error, nullptr);
        return StepStart::Failed;
    }
    step.path = CExtFSPath(sPath);
    step.manager.GetLocationMap(step.map);
    const auto itSource = step.map.find(nSourceId);
    if (itSource == step.map.end() || itSource->second->GetExtGroupId() == step.nGroup)
        return StepStart::Done;
    step.pSource = itSource->second;
    const size_t nComponents = step.path.GetComponentCount();
    step.sRel = step.path.Join(nComponents, false);
    step.sFull = step.pSource->GetRootPath() + step.sRel;

    const int nExists = PlatformFileExist(step.sFull.c_str(), error);
    if (nExists == 2) {
        RelocFail(step.activity, error, nullptr);
        return StepStart::Failed;
    }
    if (nExists == 0)
        return StepStart::Done;
    // Nothing below the root is followed: a symbolic link is no stored
    // entry, and copying what it points to would take data from elsewhere.
    found.eKind = ExamineBelowRoot(step.pSource->GetRootPath(), step.sRel);
    if (!platformfs::FileStatNoFollow(step.sFull.c_str(), found.st, error)) {
        RelocFail(step.activity, error, &step.sRel);
        return StepStart::Failed;
    }
    if (found.eKind != RealEntryKind::File && found.eKind != RealEntryKind::Directory) {
        const int nErrno = found.eKind == RealEntryKind::Missing ? ENOENT
                           : found.eKind == RealEntryKind::Other ? ELOOP
                                                                 : EIO;
        SetSystemErrorNumber(error, nErrno, step.sFull.c_str());
        RelocFail(step.activity, error, nullptr);
        return StepStart::Failed;
    }

    CStorageLocation* const pFirst = LowestOfMap(step.map);
    step.pHint = pHint;
    if (!step.pHint) {
        if (nComponents < 2) {
            step.pHint = pFirst;
        } else {
            CStorageLocation* pParent = nullptr;
            if (!LocatePath(step.map, step.path.Join(nComponents - 1, false), pParent, error)) {
                RelocFail(step.activity, error, &step.sRel);
                return StepStart::Failed;
            }
            step.pHint = pParent ? pParent : pFirst;
        }
    }
    if (!LocatePath(step.map, step.sRel, step.pHolder, error, step.pHint)) {
        RelocFail(step.activity, error, &step.sRel);
        return StepStart::Failed;
    }
    if (!step.pHolder) {
        SetSystemErrorNumber(error, ENOENT, step.sRel.c_str());
        RelocFail(step.activity, error, nullptr);
        return StepStart::Failed;
    }
    return StepStart::Go;
}

// One entry's move, once BeginStep found it (see RelocateDirectoryTree);
// pBatch: see RelocateFileEntry.
bool RelocateEntry(RelocationStep& step, const EntryFound& found, CStorageLocation*& rpHolder,
                   std::vector<std::string>& vNames, int64_t& rnBytes, CRelocationBatch* pBatch = nullptr)
{
    if (found.eKind == RealEntryKind::Directory)
        return RelocateDirectoryEntry(step, rpHolder, vNames);
    if (step.pHolder != step.pSource) {
        // A leftover copy: the links lead elsewhere.
        CApiError error;
        if (!step.pSource->DeleteOrTrashFile(step.sRel, error, &found.st))
            return RelocFail(step.activity, error, nullptr);
        return true;
    }
    return RelocateFileEntry(step, found.st, rpHolder, rnBytes, pBatch);
}

// Copies the source's small file sRel straight to its place in the new
// directory on target, which nothing leads to before the batch is published
// (so no temporary file and rename are needed; the batch forces it to disk
// first), and charges it there; a copy an interrupted walk left in its place
// is overwritten and its usage replaced, a stale link beside it removed.  A
// failure or a stop removes the copy again.  buffer: kRelocationBlockSize
// bytes; the stop request is looked at before each block.
bool CopyStraight(RelocationStep& step, const std::string& sRel, CStorageLocation& target, char* pBuffer,
                  int64_t& rnBytes)
{
    const std::string sSource = step.pSource->GetRootPath() + sRel;
    const std::string sTarget = target.GetRootPath() + sRel;
    CApiError error;
    platformfs::_tag_stat_struct old;
    const bool bOverwrites = PlatformFileExist(sTarget.c_str(), error) == 1 &&
                             platformfs::FileStatNoFollow(sTarget.c_str(), old, error);
    error.Clear();
    int fdIn = -1;
    if (!platformfs::FileOpen(sSource.c_str(), platformfs::FileModeRead, fdIn, error))
        return RelocFail(step.activity, error, &sRel);
    int fdOut = -1;
    if (!platformfs::FileOpen(sTarget.c_str(), platformfs::FileModeWrite | platformfs::FileModeTruncate, fdOut,
                              error)) {
        CApiError ignored;
        platformfs::FileClose(fdIn, ignored);
        return RelocFail(step.activity, error, &sRel);
    }
    int64_t nCopied = 0;
    bool bOk = true;
    bool bStopped = false;
    for (;;) {
        if (step.activity.IsStopRequested()) {
            bStopped = true;
            break;
        }
        unsigned nRead = 0;
        bOk = platformfs::FileRead(fdIn, pBuffer, kRelocationBlockSize, nRead, error);
        if (!bOk || nRead == 0)
            break;
        bOk = platformfs::FileWrite(fdOut, pBuffer, nRead, error);
        if (!bOk)
            break;
        nCopied += nRead;
    }
    CApiError closeError;
    platformfs::FileClose(fdIn, closeError);
    if (!platformfs::FileClose(fdOut, closeError) && bOk && !bStopped) {
        error = closeError;
        bOk = false;
    }
    if (bOk && !bStopped) {
        if (bOverwrites)
            target.UpdateData(nCopied - old.size, 0);
        else
            target.UpdateData(nCopied, 1);
        rnBytes += nCopied;
        if (!DeleteLinkIfPresent(sTarget + kLinkSuffix, target, error))
            return RelocFail(step.activity, error, &sRel);
        return true;
    }
    CApiError ignored;
    if (platformfs::FileDelete(sTarget.c_str(), ignored) && bOverwrites)
        target.UpdateData(-old.size, -1);
    return bStopped ? RelocStopped(step.activity, sRel) : RelocFail(step.activity, error, &sRel);
}

// Deletes a copy on the location that nothing leads to and credits it;
// a failure is reported and leaves it (charged).
void RemoveUnpublishedCopy(CStorageLocation& location, const std::string& sRel, IStoppableErrorHolder& activity)
{
    const std::string sPath = location.GetRootPath() + sRel;
    CApiError error;
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStatNoFollow(sPath.c_str(), st, error) || !platformfs::FileDelete(sPath.c_str(), error)) {
        activity.AddError(error);
        return;
    }
    location.UpdateData(-st.size, -1);
}

// Whether the source's entry sName of the step's directory is a small file
// that may be copied straight into the directory's new copy on pNew: a real
// file of at most kRelocationSmallFileSize bytes, no link of the source's
// directory naming it, and no copy an interrupted call left on another
// location of the group (which a single step takes again).
bool CopiesStraight(const RelocationStep& step, const std::string& sName, const std::set<std::string>& links,
                    const std::vector<CStorageLocation*>& vOtherCopies, platformfs::_tag_stat_struct& st)
{
    if (links.count(sName) != 0 || ExamineBelowRoot(step.sFull, sName) != RealEntryKind::File)
        return false;
    CApiError ignored;
    if (!platformfs::FileStatNoFollow((step.sFull + "/" + sName).c_str(), st, ignored) ||
        st.size > kRelocationSmallFileSize)
        return false;
    for (CStorageLocation* pOther : vOtherCopies) {
        if (ExamineBelowRoot(pOther->GetRootPath() + step.sRel, sName) != RealEntryKind::File)
            continue;
        return false;
    }
    return true;
}

// The walk's step for a directory whose own copy lies on the source: as
// RelocateDirectoryEntry, but its small files are copied into the new
// directory at once, nothing in it is forced yet, and the parent's link, the
// source's copies and their removal are left to the batch (relocationbatch.h).
// vNames: the entries still to walk one by one (directories, larger files,
// entries reached through a link); each has a link to the source in the new
// directory.
bool RelocateDirectoryInBatch(RelocationStep& step, CRelocationBatch& batch, IRelocationProgress* pProgress,
                              CStorageLocation*& rpHolder, std::vector<std::string>& vNames, int64_t& rnBytes)
{
    CApiError error;
    std::set<std::string> links;
    std::vector<std::string> vEntries;
    if (!ListSourceDirectory(step, links, vEntries))
        return false;
    CStorageLocation* pNew = MakeNewDirectory(step, rpHolder);
    if (!pNew)
        return false;
    // Nothing leads into the new directory before the batch is flushed: its
    // links are forced with the batch.
    if (!CopySourceLinks(step, links, *pNew, false))
        return false;

    CRelocationBatch::Directory directory;
    directory.sRel = step.sRel;
    directory.pHint = step.pHint;
    directory.pNew = pNew;
    directory.vSourceLinks.assign(links.begin(), links.end());
    std::vector<CStorageLocation*> vOtherCopies;
    for (const auto& [nId, pLocation] : step.map) {
        if (pLocation != pNew && pLocation->GetExtGroupId() == step.nGroup &&
            ExamineBelowRoot(pLocation->GetRootPath(), step.sRel) == RealEntryKind::Directory)
            vOtherCopies.push_back(pLocation);
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRelocationBlockSize]);
    if (!buffer) {
        SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", kRelocationBlockSize);
        return RelocFail(step.activity, error, nullptr);
    }
    bool bOk = true;
    for (const std::string& sEntry : vEntries) {
        platformfs::_tag_stat_struct st;
        if (CopiesStraight(step, sEntry, links, vOtherCopies, st)) {
            const std::string sFile = step.sRel + "/" + sEntry;
            int64_t nFileBytes = 0;
            bOk = (!pProgress || !pProgress->StopBeforeEntry(sFile)) &&
                  CopyStraight(step, sFile, *pNew, buffer.get(), nFileBytes);
            rnBytes += nFileBytes;
            if (!bOk)
                break;
            directory.vFiles.emplace_back(sEntry, st);
            if (pProgress)
                pProgress->EntryRelocated(sFile, nFileBytes);
            continue;
        }
        vNames.push_back(sEntry);
        if (links.count(sEntry) == 0 &&
            !WriteLinkTo(*pNew, step.sRel + "/" + sEntry + kLinkSuffix, *step.pSource, error, false)) {
            bOk = RelocFail(step.activity, error, &step.sRel);
            break;
        }
    }
    if (!bOk) {
        // Nothing leads to the copies made: they go again, so that a stopped
        // walk leaves each file in one place.
        for (const auto& [sEntry, st] : directory.vFiles)
            RemoveUnpublishedCopy(*pNew, step.sRel + "/" + sEntry, step.activity);
        return false;
    }
    batch.AddDirectory(*step.pSource, std::move(directory));
    return true;
}

// RelocateTree below one entry, with the batch: directories whose own copy
// lies on the source go into it; every other step runs as a single call,
// resolved from the new copies (which lead where the source's copies lead),
// and leaves the source's copy of a file whose directory is in the batch to
// the batch.
bool WalkTree(CRelocationBatch& batch, IRelocationProgress* pProgress, CExtendFSManager& manager,
              const std::string& sPath, int64_t nSourceId, int64_t nGroup, CStorageLocation* pHint,
              IStoppableErrorHolder& activity, int64_t& rnBytes)
{
    if (StopBefore(pProgress, activity, sPath))
        return false;
    RelocationStep step{manager, {}, nullptr, nullptr, nullptr, CExtFSPath(), {}, {}, nGroup, activity};
    EntryFound found;
    const StepStart eStart = BeginStep(step, sPath, nSourceId, pHint, found);
    if (eStart == StepStart::Done && pProgress)
        pProgress->EntryRelocated(sPath, 0);
    if (eStart != StepStart::Go)
        return eStart == StepStart::Done;
    CStorageLocation* pHolder = step.pHolder;
    std::vector<std::string> vNames;
    int64_t nBytes = 0;
    const bool bInBatch = found.eKind == RealEntryKind::Directory && step.pHolder == step.pSource;
    if (bInBatch) {
        if (!RelocateDirectoryInBatch(step, batch, pProgress, pHolder, vNames, nBytes))
            return false;
    } else if (!RelocateEntry(step, found, pHolder, vNames, nBytes, &batch)) {
        return false;
    }
    rnBytes += nBytes;
    if (pProgress)
        pProgress->EntryRelocated(sPath, bInBatch ? 0 : nBytes);
    if (!bInBatch && vNames.empty())
        return true;
    if (batch.IsFull() && !batch.Flush())
        return false;
    std::string sBase = sPath;
    platformfs::RemoveLastSlash(sBase);
    for (const std::string& sName : vNames) {
        if (!WalkTree(batch, pProgress, manager, sBase + "/" + sName, nSourceId, nGroup, pHolder, activity,
                      rnBytes))
            return false;
    }
    if (!pProgress && activity.IsStopRequested())
        return RelocStopped(activity, sPath);
    // The source's copy is empty once the batch is flushed, and goes then.
    batch.AddFinished(sPath, pHint);
    return !batch.IsFull() || batch.Flush();
}


// One directory of RelocateDirectories whose own copy lies on the source:
// its new copy made and filled, its parent's link not yet moved.
struct PreparedDirectory {
    explicit PreparedDirectory(const RelocationStep& first) : step(first) {}

    RelocationStep step;
    DirectoryRelocation* pOut = nullptr;
    std::set<std::string> links;
    CStorageLocation* pNew = nullptr;
    CLinkFile parentLink;
    std::string sParentLink;  // the parent's link file
    std::string sParentTemp;  // its new copy, not yet renamed into place
};

// The first part of RelocateDirectoryEntry for a directory whose own copy
// lies on the source: the new directory made and every link written into it
// unforced, and the parent's new link written to a temporary file; nothing
// leads to any of it yet.  False once the failure is reported (what was
// written stays where no path leads, as after a kill, and is taken again by
// the next call).
bool PrepareDirectory(PreparedDirectory& d)
{
    RelocationStep& step = d.step;
    CApiError error;
    std::vector<std::string>& vNames = d.pOut->vNames;
    if (!ListSourceDirectory(step, d.links, vNames))
        return false;
    d.pNew = MakeNewDirectory(step, d.pOut->pHolder);
    if (!d.pNew || !CopySourceLinks(step, d.links, *d.pNew, false))
        return false;
    for (const std::string& sChild : vNames) {
        if (d.links.count(sChild) != 0)
            continue;
        if (!WriteLinkTo(*d.pNew, step.sRel + "/" + sChild + kLinkSuffix, *step.pSource, error, false))
            return RelocFail(step.activity, error, &step.sRel);
    }
    d.sParentLink = step.pHint->GetRootPath() + step.sRel + kLinkSuffix;
    if (step.pHint == d.pNew)
        return true;
    d.parentLink.SetTargetPath(d.pNew->GetRootPath());
    d.parentLink.SetLocationId(d.pNew->GetId());
    if (!d.parentLink.WriteTemporary(d.sParentLink.c_str(), *step.pHint, d.sParentTemp, error))
        return RelocFail(step.activity, error, &step.sRel);
    return true;
}

void DropParentTemporary(PreparedDirectory& d)
{
    if (d.sParentTemp.empty())
        return;
    CApiError ignored;
    platformfs::FileDelete(d.sParentTemp.c_str(), ignored);
    d.sParentTemp.clear();
}

// The parent's link names the new directory, or goes when the parent lies
// on the new location.
bool MoveParentLink(PreparedDirectory& d)
{
    CApiError error;
    const bool bLinked = d.step.pHint == d.pNew
                             ? DeleteLinkIfPresent(d.sParentLink, *d.step.pHint, error)
                             : d.parentLink.Publish(d.sParentTemp, d.sParentLink.c_str(), *d.step.pHint, error);
    d.sParentTemp.clear();
    return bLinked || RelocFail(d.step.activity, error, &d.step.sRel);
}

// Forces the locations' file systems to disk; a failure fails each of the
// directories, reported with its path as its own call would report it.
bool SyncRoots(const std::set<CStorageLocation*>& locations, const std::vector<PreparedDirectory*>& vDirectories)
{
    CApiError error;
    if (ForceLocationsToDisk(locations, error))
        return true;
    for (PreparedDirectory* pDirectory : vDirectories) {
        CApiError copy = error;
        RelocFail(pDirectory->step.activity, copy, &pDirectory->step.sRel);
    }
    return false;
}

}  // namespace

void RelocateDirectories(CExtendFSManager& manager, int64_t nSourceId, std::vector<DirectoryRelocation>& entries,
                         IStoppableErrorHolder& activity)
{
    std::vector<PreparedDirectory> vPrepared;
    vPrepared.reserve(entries.size());
    std::set<CStorageLocation*> written;
    for (DirectoryRelocation& e : entries) {
        e.bOk = false;
        e.pHolder = nullptr;
        e.vNames.clear();
        e.nBytes = 0;
        PreparedDirectory d(RelocationStep{manager, {}, nullptr, nullptr, nullptr, CExtFSPath(), {}, {}, e.nGroup,
                                           activity});
        d.pOut = &e;
        EntryFound found;
        const StepStart eStart = BeginStep(d.step, e.sPath, nSourceId, e.pHint, found);
        if (eStart != StepStart::Go) {
            e.bOk = eStart == StepStart::Done;
            continue;
        }
        e.pHolder = d.step.pHolder;
        if (found.eKind != RealEntryKind::Directory || d.step.pHolder != d.step.pSource) {
            // Nothing to make anew: the single call's step.
            e.bOk = RelocateEntry(d.step, found, e.pHolder, e.vNames, e.nBytes);
            continue;
        }
        vPrepared.push_back(std::move(d));
        PreparedDirectory& prepared = vPrepared.back();
        if (!PrepareDirectory(prepared)) {
            DropParentTemporary(prepared);
            vPrepared.pop_back();
            continue;
        }
        written.insert(prepared.pNew);
        written.insert(prepared.step.pHint);
    }
    if (vPrepared.empty())
        return;

    // The new directories, their links and the parents' new links last
    // before any path leads to them.
    std::vector<PreparedDirectory*> vAll;
    for (PreparedDirectory& d : vPrepared)
        vAll.push_back(&d);
    if (!SyncRoots(written, vAll)) {
        for (PreparedDirectory& d : vPrepared)
            DropParentTemporary(d);
        return;
    }
    std::set<CStorageLocation*> hints;
    bool bSourceLinks = false;
    std::vector<PreparedDirectory*> vMoved;
    for (PreparedDirectory& d : vPrepared) {
        if (!MoveParentLink(d))
            continue;
        vMoved.push_back(&d);
        hints.insert(d.step.pHint);
        bSourceLinks = bSourceLinks || !d.links.empty();
    }
    // The parents' links last before the source's links they replace go
    // (a failure leaves those links where no path leads any more).
    if (bSourceLinks && !SyncRoots(hints, vMoved))
        return;
    for (PreparedDirectory* pDirectory : vMoved)
        pDirectory->pOut->bOk = RemoveSourceLinks(pDirectory->step, pDirectory->links, pDirectory->pOut->vNames);
}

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
    RelocationStep step{manager, {}, nullptr, nullptr, nullptr, CExtFSPath(), {}, {}, nGroup, activity};
    EntryFound found;
    const StepStart eStart = BeginStep(step, sPath, nSourceId, pHint, found);
    if (eStart != StepStart::Go)
        return eStart == StepStart::Done;
    rpHolder = step.pHolder;
    return RelocateEntry(step, found, rpHolder, vNames, rnBytes);
}

bool RelocateTree(CExtendFSManager& manager, const std::string& sPath, int64_t nSourceId, int64_t nGroup,
                  CStorageLocation* pHint, IStoppableErrorHolder& activity, int64_t& rnBytes, size_t nBatchEntries,
                  IRelocationProgress* pProgress)
{
    CRelocationBatch batch(manager, nSourceId, nGroup, activity, nBatchEntries);
    const bool bWalked = WalkTree(batch, pProgress, manager, sPath, nSourceId, nGroup, pHint, activity, rnBytes);
    // What the batch holds is whole, a failure or a stop of the walk
    // notwithstanding (a directory enters it complete): it is published.
    const bool bFlushed = batch.Flush();
    return bWalked && bFlushed;
}

}  // namespace extendfs
