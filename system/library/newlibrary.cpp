// ProcessNewLibraryBatch: the batch under the director's library lock and
// the routing of one task (lookup, new entry, link or re-scope).
#include "system/library/newlibrary.h"

#include <ctime>
#include <memory>
#include <string>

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

void NewEntry(NewLibraryBatchContext& context, LibraryTask& task, const LibraryScope& scope)
{
    CApiError error;
    const int32_t nId = GetQvDirector().getNextSysID(CQvDirector::kPublicFileIds);
    if (nId < 1) {
        SetKeyError(error, kNewLibraryErrorType, "QVERR_INVALID_LIBRARY_ID", nId);
        context.errors.push_back(error);
        return;
    }
    if (!InsertPublicFile(context.database, nId, task, scope, static_cast<int64_t>(std::time(nullptr)), error)) {
        context.errors.push_back(error);
        return;
    }
    context.host.CountNewEntry(task.nFileSize);
    task.nPublicId = nId;
    BuildLibraryFile(context, task, scope, nullptr);
}

void ProcessTask(NewLibraryBatchContext& context, LibraryTask& task)
{
    if ((task.nFlags & kLibraryWantMask) == 0) {
        if (task.nPublicId > 0)
            context.host.QueueLibraryFile(task);
        return;
    }
    const LibraryScope scope = LibraryScopeOf(task);
    PublicFileEntry entry;
    CApiError error;
    if (!LookupPublicFile(context.database, entry, task.fullSig, task.nPublicId, scope.nAccountId == 0,
                          task.nAccountId, error)) {
        context.errors.push_back(error);
        return;
    }
    if (!entry.bFound) {
        NewEntry(context, task, scope);
        return;
    }
    task.nPublicId = entry.nPublicId;
    if (OfAnotherOwner(entry, scope))
        return;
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
        LibraryTask task = batch.front();
        batch.pop_front();
        ProcessTask(context, task);
    }
    return true;
}
