// ProcessLinkLibraryPass: candidates become link stubs, set by set.
#include "system/library/linklibrary.h"

#include <memory>
#include <string>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/cqvrecycle.h"
#include "qvdelta/deltachainrelease.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "system/library/linkstub.h"
#include "system/stores/deltatail.h"
#include "system/stores/dirstore.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"

namespace librarylink {

constexpr int32_t kLinkLockType = 25;
const char* const kLinkActivityName = "SYSBACKUP";
constexpr int32_t kLinkErrorType = 0x301;
constexpr int32_t kNotInSyncType = 0x101;
// Cleared in a stub's header: the library bits, delta and master.
constexpr uint64_t kStubClearedBits = 0xEC000;
// Bit 0 of a directory description's flags: library links changed below.
constexpr uint64_t kDescriptionLinked = 0x1;

// What one set's pass keeps between its tasks.
struct SetContext {
    ILinkLibraryHost& host;
    std::vector<CApiError>& errors;
    // Shared by the set's tasks, one after the other; each stub's header and ACL overwrite it.
    unsigned char* pBuffer;
    CDirStore& store;
    // False when the store failed to open: tasks are still linked, but MarkDirectory does nothing.
    bool bStoreOpen;
    // The client's storage group, used for the stub's new file and as the hint of the chain step.
    long nGroup;
    // Directory of the last committed task, so that a run of tasks in one directory marks its
    // description once.
    int64_t nLastDirectory = 0;
};

std::string StoredPath(const LibraryTask& task)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, task.nAccountId, task.nClientId, task.nSetId, task.nApplicationId,
                              task.nDirectoryId, task.nFileId, task.nGeneration);
    return sPath;
}

// The library file of entry P for the scope bit.
std::string LibraryPath(const LibraryTask& task)
{
    // The flags are compared whole, not masked: only exactly 0x80000 or 0x40000 selects the
    // account or client path, and other values use the system path with both ids 0.
    std::string sPath;
    if (task.nFlags == kHeaderLibAccount)
        g_sPathManager.GetIdDirName(sPath, task.nAccountId, 0, task.nPublicId);
    else if (task.nFlags == kHeaderLibClient)
        g_sPathManager.GetIdDirName(sPath, task.nAccountId, task.nClientId, task.nPublicId);
    else
        g_sPathManager.GetIdDirName(sPath, 0, 0, task.nPublicId);
    return sPath;
}

void Report(SetContext& context, CApiError& error, const std::string& sPath)
{
    // The list stores a copy of the error, so the path has to be added before the push.
    storeditems::FailWithPath(error, sPath);
    context.errors.push_back(error);
}

bool Commit(extendfs::CStoredFileWriter& writer, CApiError& error)
{
    // The writer reports into the holder, of which the first error is handed on; the general
    // commit error is set only when the number is still 0.
    CSimpleErrorHolder holder;
    if (writer.Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &holder))
        return true;
    if (!holder.m_Errors.empty())
        error = holder.m_Errors.front();
    if (error.m_nNumber == 0)
        extendfs::SetExtError(error, "QVERR_LIBRARY_COMMIT_FAILED");
    return false;
}

// Marks the directory's description in the set's directory store.
void MarkDirectory(SetContext& context, const LibraryTask& task)
{
    if (!context.bStoreOpen)
        return;
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    const int64_t nApplication = task.nApplicationId;
    const int64_t nDirectory = task.nDirectoryId;
    if (!context.store.GetEntry(nApplication, nDirectory, desc, error))
        return;
    // The bit is added to the entry just read, so the description's other flags are written back
    // as they were.
    desc.flags |= kDescriptionLinked;
    if (!context.store.PutEntry(nApplication, nDirectory, desc, error))
        context.errors.push_back(error);
}

void AddSetSize(const LibraryTask& task, int64_t nChange)
{
    if (nChange != 0)
        GetQvDirector().AddBackupSize(task.nClientId, task.nSetId, nChange, 0, __FILE__, __LINE__);
}

// The reader of the stored file, released at the end.
struct Reader {
    // Covers the early returns of LinkOne. Close sets the pointer to null, so an explicit Close
    // followed by the destructor releases the file once.
    ~Reader() { Close(); }
    void Close()
    {
        if (p != nullptr)
            p->Release();
        p = nullptr;
    }
    extendfs::ExtendBinaryFile* p = nullptr;
};

// Gives no result: errors go to the context's list, except that a failed chain preparation reports
// to the host's chain activity. The caller counts the task as worked in either case.
void LinkOne(SetContext& context, const LibraryTask& task)
{
    CApiError error;
    // Checked before the id is used in the library path, since 0 and -1 stand for "no entry".
    if (task.nPublicId < 1) {
        SetKeyError(error, kLinkErrorType, "QVERR_LINK_LIBRARY_ID_INVALID", task.nPublicId);
        context.errors.push_back(error);
        return;
    }
    // 1. The library file must be there to link to.
    extendfs::CDataHeader libraryHeader;
    const std::string sLibraryPath = LibraryPath(task);
    // The loaded header isn't used further; the call only proves that the entry is there and
    // readable before anything is done to the candidate, whose data the stub gives up.
    if (!LoadFileHeaderByPath(sLibraryPath, libraryHeader, error, 0, nullptr)) {
        context.errors.push_back(error);
        return;
    }
    // 2. The stored file.
    const std::string sPath = StoredPath(task);
    Reader reader;
    reader.p = storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error);
    if (reader.p == nullptr) {
        // Keeps the low byte of the type and puts 0x100 above it: a type of 0x301 becomes 0x101.
        error.m_nType = (error.m_nType & 0xFF) | 0x100;
        Report(context, error, sPath);
        return;
    }
    // Taken while the file is open, because the size is needed after the reader is closed, for the
    // size change and for the chain step.
    const int64_t nSize = reader.p->GetSize();
    extendfs::CDataHeader header;
    // CopyLinkStub reads the name and ACL on from where this leaves the reader, so nothing may
    // move the position in between.
    if (!reader.p->Seek(0, 0, error) || !extendfs::ReadFileHeaderFromReader(*reader.p, header, error)) {
        Report(context, error, sPath);
        return;
    }
    // A library bit of any scope counts here. A stub whose link id isn't P goes on to the checks
    // below and is rewritten for P if it passes them.
    if ((header.fileFlags & static_cast<uint64_t>(kHeaderLibMask)) != 0 && header.libraryLinkId == task.nPublicId) {
        // Linked already (the task run again after a stop or a kill that
        // came after its commit): only what follows the commit is queued
        // again.
        context.host.QueueLibraryFile(task);
        return;
    }
    // Kept before the header is turned into the stub's: the delta bit, cleared there, still
    // decides below whether a chain step is needed.
    const extendfs::CDataHeader original = header;
    // 3. Still the generation that was recorded.
    const bool bInSync = task.nBackupTime == 0 ? static_cast<int64_t>(header.fileSize) == task.nFileSize
                                               : header.backupTime == task.nBackupTime;
    // A task with backup time 0 and size 4096 passes when the header's fileSize is 4096; with a
    // non-zero time only the times are compared and the size isn't looked at.
    if (!bInSync) {
        SetKeyError(error, kNotInSyncType, "RODOZIRIZ_FILES_NOT_IN_SYNC_ERR");
        Report(context, error, sPath);
        return;
    }
    // 4, 5. The stub under a temporary name.
    long nGroup = context.nGroup;
    std::string sTempPath;
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(
        g_sPathManager.GetExtendFS()->CreateFile(sPath.c_str(), true, error, nGroup, sTempPath, nullptr, false));
    if (!pWriter) {
        Report(context, error, sPath);
        return;
    }
    // Clearing comes first so that a stub never carries two scope bits: flags 0x2C001 with V
    // 0x40000 become 0x00001, then 0x40001.
    header.fileFlags = (header.fileFlags & ~kStubClearedBits) | static_cast<uint64_t>(task.nFlags);
    header.libraryLinkId = task.nPublicId;
    int64_t nWritten = 0;
    // The host is asked first, so a refusal writes nothing. CopyLinkStub changes header further
    // but not original, and returns in nWritten the bytes that count towards the set's size.
    if (!context.host.ContinueAt(LinkLibraryStep::kStubWrite, error) ||
        !CopyLinkStub(*reader.p, *pWriter, header, context.pBuffer, kLinkLibraryBufferBytes, nWritten, error)) {
        Report(context, error, sPath);
        return;
    }
    // 6, 7. What the stored file's data leaves behind.  A delta or master
    // is taken out of its chain in steps around the commit: until the
    // commit, G stays whole at its place (a copy under -G or a rebuilt
    // dependent serves the chain), so a failed commit loses nothing.
    int64_t nChange = -nSize;
    // Stays null for a plain file: then there is nothing to undo or complete, and nChange keeps
    // the whole stored size as freed.
    std::unique_ptr<CDeltaChainRelease> pRelease;
    if ((original.fileFlags & extendfs::kFileFlagsDelta) != 0) {
        extendfs::CDeltaHeader delta;
        int64_t nInfoFromEnd = 0;
        if (!storeditems::ReadDeltaTail(*reader.p, original, delta, nInfoFromEnd, error, true)) {
            Report(context, error, sPath);
            return;
        }
        // The tail was the last thing needed from the open file; the chain step works from the
        // key, the original header and delta.
        reader.Close();
        if (!context.host.ContinueAt(LinkLibraryStep::kDeltaChain, error)) {
            Report(context, error, sPath);
            return;
        }
        StoredFileKey key;
        key.nAccountId = task.nAccountId;
        key.nBoxId = task.nClientId;
        key.nSetId = task.nSetId;
        key.nApplicationId = task.nApplicationId;
        key.nDirectoryId = task.nDirectoryId;
        key.nFileId = task.nFileId;
        key.nGeneration = task.nGeneration;
        RecycleCreateHint hint;
        hint.nExtGroup = context.nGroup;
        pRelease = std::make_unique<CDeltaChainRelease>(key, context.host.HostChainActivity(), hint);
        extendfs::CDataHeader chainHeader = original;
        // Hands the stored file's size to the chain step in a copy of the header, so original
        // stays as it was read.
        chainHeader.userValue = nSize;
        if (!pRelease->Prepare(chainHeader, delta)) {
            // Reported by the chain code; what stays done is a dependent
            // rebuilt as a master.
            AddSetSize(task, pRelease->SizeChange());
            return;
        }
    }
    // Does nothing after the chain branch; a plain file is let go here, before the commit puts the
    // stub at its path.
    reader.Close();
    // 8. The stub takes the stored file's place.
    if (!context.host.ContinueAt(LinkLibraryStep::kStubCommit, error) || !Commit(*pWriter, error)) {
        if (pRelease) {
            pRelease->Undo();
            // Read after Undo, so that the set's size follows what the undo left in place, such as
            // a dependent that stays rebuilt.
            AddSetSize(task, pRelease->SizeChange());
        }
        Report(context, error, sPath);
        return;
    }
    if (pRelease) {
        // Runs only after the commit, since it gives up what Undo would have needed. The size
        // change is read afterwards and replaces the starting value of -nSize.
        pRelease->Complete();
        nChange = pRelease->SizeChange();
    }
    // A plain file of 10000 bytes whose stub takes 300 changes the set's size by -9700.
    AddSetSize(task, nChange + nWritten);
    if (task.nDirectoryId != context.nLastDirectory)
        MarkDirectory(context, task);
    context.nLastDirectory = task.nDirectoryId;
    // Queued last, so that the link row is only asked for once the stub is in place. If the run
    // ends between commit and this call, a repeated task finds the stub and queues the row then.
    context.host.QueueLibraryFile(task);
}

// The set's own description, marked once its tasks are done.
void MarkSet(const LinkSetKey& key)
{
    std::string sPath;
    // The zero ids after the set make the path name the set itself.
    g_sPathManager.GetSetPath(sPath, std::get<0>(key), std::get<1>(key), std::get<2>(key), 0, 0, 0, 0);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!desc.Load(sPath, error))
        return;
    desc.flags |= kDescriptionLinked;
    desc.Save(sPath, error);
}

}  // namespace librarylink

void AddLinkTask(LinkTaskMap& tasks, const LibraryTask& task)
{
    // The first task of a set creates its list; adding at the back keeps arrival order.
    tasks[LinkSetKey(task.nAccountId, task.nClientId, task.nSetId)].push_back(task);
}

std::deque<LibraryTask> TakeLinkTasks(LinkTaskMap& tasks)
{
    std::deque<LibraryTask> out;
    for (auto& entry : tasks)
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    tasks.clear();
    return out;
}

bool ProcessLinkLibraryPass(LinkTaskMap& tasks, ILinkLibraryHost& host, std::vector<CApiError>& errors,
                            unsigned char* pBuffer)
{
    bool bProcessed = false;
    // The loop header doesn't advance the iterator: each path through the body either erases the
    // entry or steps past it.
    for (auto it = tasks.begin(); it != tasks.end() && !host.HostStopRequested();) {
        if (it->second.empty()) {
            it = tasks.erase(it);
            continue;
        }
        // The ids are copied out of the key, so they don't depend on the map entry.
        const auto [nAccount, nClient, nSet] = it->first;
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        // A refused lock isn't added to errors, because nothing is lost: the set's tasks stay in
        // the map.
        if (!GetQvDirector().LockBackupSet(nAccount, nClient, nSet, kLockModeReadWrite, librarylink::kLinkLockType,
                                           librarylink::kLinkActivityName, pLock, error, host.HostActivityId())) {
            ++it;   // waits for the next pass
            continue;
        }
        {
            CDirStore store(nAccount, nClient, nSet, &g_sPathManager);
            CApiError storeError;
            const bool bOpen = store.Open(storeError, CDirStore::MODE_READ_WRITE);
            // Not a reason to skip the set: its tasks are linked all the same, only the directory
            // marks are left out.
            if (!bOpen)
                errors.push_back(storeError);
            librarylink::SetContext context{host,  errors, pBuffer, store, bOpen,
                               static_cast<long>(g_StorageGroup.GetClientGroup(nClient))};
            std::deque<LibraryTask>& list = it->second;
            while (!list.empty() && !host.HostStopRequested() && !host.HostYieldRequested()) {
                // Copied before pop_front destroys the element, as LinkOne and TaskWorked still
                // need it.
                const LibraryTask task = list.front();
                list.pop_front();
                try {
                    librarylink::LinkOne(context, task);
                } catch (...) {
                    // The task is already off its list, so the host has to hear of it here before
                    // the exception leaves the pass; the tasks behind it stay in the map.
                    host.TaskWorked(task);
                    throw;
                }
                host.TaskWorked(task);
            }
            // Done while the set's lock is still held, and also when its tasks failed or a stop
            // came before the first one.
            librarylink::MarkSet(it->first);
            // Must come before the yield point, which requires that no set lock is held: callers
            // released there may want this very set.
            pLock.reset();
            host.HostYieldPoint();
            store.Close();
        }
        // Counts a set once its lock was granted, even if no task was worked; false means that no
        // set with tasks got its lock.
        bProcessed = true;
        // After a stop or yield request the rest of the list stays for a later pass; this pass
        // goes on with the next set instead of taking the same one again.
        it = it->second.empty() ? tasks.erase(it) : std::next(it);
    }
    return bProcessed;
}
