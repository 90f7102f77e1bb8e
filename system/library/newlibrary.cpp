// ProcessNewLibraryBatch: the batch under the director's library lock and
// the routing of one task (lookup, new entry, link or re-scope).
#include "system/library/newlibrary.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/library/newlibrarysteps.h"
#include "system/library/publicfiles.h"

namespace {

// The director's lock of the library worker: every id -1, read/write.
constexpr int64_t kLibraryLockIds = -1;
constexpr int32_t kLibraryLockType = 24;
const char* const kLibraryActivityName = "SYSBACKUP";

bool OfAnotherOwner(const PublicFileEntry& entry, const LibraryScope& scope)
{
    return (entry.nAccountId != 0 && scope.nAccountId != 0 && entry.nAccountId != scope.nAccountId) ||
           (entry.nClientId != 0 && scope.nClientId != 0 && entry.nClientId != scope.nClientId);
}

bool IsWiderThan(const PublicFileEntry& entry, const LibraryScope& scope)
{
    return (scope.nAccountId != 0 && entry.nAccountId == 0) || (scope.nClientId != 0 && entry.nClientId == 0);
}

// What the read-ahead of a chunk found for one task: the entry its lookup
// gives, and the id of the new entry already inserted for it (0: none).
struct Prepared {
    PublicFileEntry entry;
    int32_t nNewId = 0;
};

bool WantsEntry(const LibraryTask& task)
{
    if ((task.nFlags & kLibraryWantMask) == 0)
        return false;
    for (const unsigned char c : task.fullSig)
        if (c != 0)
            return true;
    return false;
}

std::string SignatureOf(const LibraryTask& task)
{
    return std::string(reinterpret_cast<const char*>(task.fullSig), sizeof task.fullSig);
}

void NewEntry(NewLibraryBatchContext& context, LibraryTask& task, const LibraryScope& scope, int32_t nInsertedId)
{
    CApiError error;
    int32_t nId = nInsertedId;
    if (nId == 0) {
        nId = GetQvDirector().getNextSysID(CQvDirector::kPublicFileIds);
        if (nId < 1) {
            SetKeyError(error, kNewLibraryErrorType, "QVERR_INVALID_LIBRARY_ID", nId);
            context.errors.push_back(error);
            return;
        }
        if (!InsertPublicFile(context.database, nId, task, scope, static_cast<int64_t>(std::time(nullptr)),
                              error)) {
            context.errors.push_back(error);
            return;
        }
    }
    context.host.CountNewEntry(task.nFileSize);
    task.nPublicId = nId;
    BuildLibraryFile(context, task, scope, nullptr);
}

// pPrepared: what the chunk's read-ahead found (null: look up now).
void ProcessTask(NewLibraryBatchContext& context, LibraryTask& task, const Prepared* pPrepared)
{
    if ((task.nFlags & kLibraryWantMask) == 0) {
        if (task.nPublicId > 0)
            context.host.QueueLibraryFile(task);
        return;
    }
    const LibraryScope scope = LibraryScopeOf(task);
    PublicFileEntry entry;
    CApiError error;
    if (pPrepared != nullptr) {
        entry = pPrepared->entry;
    } else if (!LookupPublicFile(context.database, entry, task.fullSig, task.nPublicId, scope.nAccountId == 0,
                                 task.nAccountId, error)) {
        context.errors.push_back(error);
        return;
    }
    if (!entry.bFound) {
        NewEntry(context, task, scope, pPrepared != nullptr ? pPrepared->nNewId : 0);
        return;
    }
    task.nPublicId = entry.nPublicId;
    if (OfAnotherOwner(entry, scope))
        return;
    if (IsStubOfEntry(task, entry.nPublicId)) {
        // Run again after its stub's commit: the entry is neither reset
        // nor built a second time.
        ResumeCommittedStub(context, task, entry, !IsWiderThan(entry, scope));
        return;
    }
    if (IsWiderThan(entry, scope)) {
        // A library file that is being built or was found damaged must not
        // take the place of this copy's data.
        if (entry.nStatus == kPublicFileActive)
            LinkToWiderEntry(context, task, entry);
        return;
    }
    if (!RescopePublicFile(context.database, entry.nPublicId, scope, static_cast<int64_t>(std::time(nullptr)),
                           error)) {
        context.errors.push_back(error);
        return;
    }
    BuildLibraryFile(context, task, scope, &entry);
}

// The read-ahead of the next tasks of the batch (at most nMax, no full
// signature twice, so that no task's entry is changed by another of the
// chunk): their entries with one query, and the new entries they make
// inserted with one statement (status 0, as each would be before its
// library file is built; ids from the sequence in task order).  Nothing of
// a stored file is touched here.  An empty result when the query failed
// (each task then looks up on its own); a failed insert leaves the new
// entries to be inserted one by one.
std::vector<Prepared> PrepareChunk(NewLibraryBatchContext& context, const std::deque<LibraryTask>& batch,
                                   size_t nMax)
{
    std::vector<const unsigned char*> sigs;
    std::set<std::string> seen;
    size_t nTasks = 0;
    for (; nTasks < batch.size() && nTasks < nMax; ++nTasks) {
        const LibraryTask& task = batch[nTasks];
        if (!WantsEntry(task))
            continue;
        if (!seen.insert(SignatureOf(task)).second)
            break;
        sigs.push_back(task.fullSig);
    }
    if (sigs.size() < 2)
        return {};
    PublicFileRows rows;
    CApiError error;
    if (!ReadPublicFiles(context.database, sigs, rows, error))
        return {};
    std::vector<Prepared> prepared(nTasks);
    std::vector<NewPublicFile> inserts;
    for (size_t n = 0; n < nTasks; ++n) {
        const LibraryTask& task = batch[n];
        if (!WantsEntry(task))
            continue;
        const LibraryScope scope = LibraryScopeOf(task);
        const auto it = rows.find(SignatureOf(task));
        if (it != rows.end())
            PickPublicFile(it->second, prepared[n].entry, task.nPublicId, scope.nAccountId == 0, task.nAccountId);
        if (prepared[n].entry.bFound)
            continue;
        const int32_t nId = GetQvDirector().getNextSysID(CQvDirector::kPublicFileIds);
        if (nId < 1)
            continue;   // asked again, and reported, when the task is worked
        prepared[n].nNewId = nId;
        inserts.push_back(NewPublicFile{nId, &task, scope});
    }
    if (!InsertPublicFiles(context.database, inserts, static_cast<int64_t>(std::time(nullptr)), error))
        for (Prepared& p : prepared)
            p.nNewId = 0;
    return prepared;
}

}  // namespace

bool ProcessNewLibraryBatch(std::deque<LibraryTask>& batch, INewLibraryHost& host, std::vector<CApiError>& errors,
                            unsigned char* pBuffer)
{
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    if (!GetQvDirector().LockBackupSet(kLibraryLockIds, kLibraryLockIds, kLibraryLockIds, kLockModeReadWrite,
                                       kLibraryLockType, kLibraryActivityName, pLock, error, host.HostActivityId())) {
        errors.push_back(error);
        return false;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        errors.push_back(error);
        return false;
    }
    NewLibraryBatchContext context{host, *pDatabase, errors, pBuffer};
    while (!batch.empty() && !host.HostStopRequested()) {
        // The tasks stay in the batch until each is worked: a stop or an
        // exception leaves the rest of the chunk queued.
        const std::vector<Prepared> prepared = PrepareChunk(context, batch, kNewLibraryChunkTasks);
        const size_t nChunk = std::max<size_t>(prepared.size(), 1);
        for (size_t n = 0; n < nChunk && !batch.empty(); ++n) {
            if (n > 0 && host.HostStopRequested())
                break;
            LibraryTask task = batch.front();
            batch.pop_front();
            try {
                ProcessTask(context, task, prepared.empty() ? nullptr : &prepared[n]);
            } catch (...) {
                host.TaskWorked(task);
                throw;
            }
            host.TaskWorked(task);
        }
    }
    return true;
}
