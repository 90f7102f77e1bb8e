/*
 * Loads stored archive requests, works out their option words, chooses the storage locker for one
 * and deletes a request together with its lock and spool file. Inserting and deleting rows is left
 * to two function pointers installed at run time, kept in atomics so that one thread may install
 * them while another calls. DeleteArchiveRequest ties the parts together and depends on its order:
 * director's lock, locker built while the row can still be read, row deleted, then set unlocked
 * and spool file removed. Once the row is gone, later failures are logged and the deletion still
 * counts as done.
 */
#include "activity/archiving/archiverequests.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/lockers/archiverequestlock.h"
#include "system/lockers/persistentlocker.h"
#include "system/lockers/pitclocker.h"
#include "system/lockers/pitcfiles.h"
#include "system/lockers/snapshotlocker.h"

// A named namespace: the unity build joins this file with other activities.
namespace archiverequests {
namespace {

constexpr int32_t kKeyErrorType = 0x301;
// Option bits of a job.
constexpr int64_t kOptionSnapshot = 0x4;
// Together 0x7A: the bits that belong to a single run, which RestartedArchiveOptions does not
// carry over from the stored word.
constexpr int64_t kOptionRunBits = 0x02 | 0x08 | 0x10 | 0x20 | 0x40;
constexpr int64_t kOptionOwnRequest = 0x20000;
// The stage of a status word, and the last stage before archiving started.
constexpr int64_t kStageMask = 0xFFFF;
constexpr int64_t kLastStageBeforeArchiving = 2;

std::atomic<ArchiveRequestAuditedDeleteFn> g_pfnAuditedDelete{nullptr};
std::atomic<ArchiveRequestAuditedInsertFn> g_pfnAuditedInsert{nullptr};
// Option bits a backup client may not set itself.
constexpr int64_t kClientForbiddenOptions = 0x4 | 0x8 | kOptionOwnRequest;
// The activity type index of the archiving activity, for a point-in-time
// copy.
constexpr int kArchivingTypeIndex = 35;

// The director's lock of the request (see the header).
bool LockRequest(int64_t nArchiveId, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    // The id goes in negated, so request 42 is locked as (-2, -2, -42).
    return GetQvDirector().LockBackupSet(-2, -2, -nArchiveId, kLockModeGeneric, kArchiveRequestLockType,
                                         g_ResourceReader.getActivityName("ZEKARCHIVING"), pLock, error);
}

void LogFailure(const CApiError& error)
{
    LogApiError(error, "", 0, "");
}

}  // namespace
}  // namespace archiverequests

void SetArchiveRequestAuditedDelete(ArchiveRequestAuditedDeleteFn pfnDelete)
{
    archiverequests::g_pfnAuditedDelete.store(pfnDelete);
}

void SetArchiveRequestAuditedInsert(ArchiveRequestAuditedInsertFn pfnInsert)
{
    archiverequests::g_pfnAuditedInsert.store(pfnInsert);
}

bool AuditedInsertArchiveRequest(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                                 const std::vector<std::pair<std::string, std::string>>& pairs,
                                 const std::vector<std::string>& entries)
{
    // Loaded once, so the null test and the call use the same pointer even when the setter runs in
    // between.
    const ArchiveRequestAuditedInsertFn pfnInsert = archiverequests::g_pfnAuditedInsert.load();
    if (pfnInsert == nullptr) {
        SetKeyError(error, archiverequests::kKeyErrorType, "QVERR_ARCHIVE_REQUEST_AUDIT_MISSING");
        return false;
    }
    return pfnInsert(error, sUser, values, kArchiveRequestAuditTable, pairs, entries);
}

bool AuditedDeleteArchiveRequest(CApiError& error, const std::string& sUser, int64_t nArchiveId)
{
    const ArchiveRequestAuditedDeleteFn pfnDelete = archiverequests::g_pfnAuditedDelete.load();
    if (pfnDelete == nullptr) {
        SetKeyError(error, archiverequests::kKeyErrorType, "QVERR_ARCHIVE_REQUEST_AUDIT_MISSING");
        return false;
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "archive_id = :id";
    condition.SetLong(":id", nArchiveId);
    return pfnDelete(error, sUser, condition, kArchiveRequestAuditTable,
                     {"archive_id", "box_id", "set_id", "session_label", "zek_archive_id"});
}

int64_t ClientArchiveRequestOptions(int64_t nClientOptions, bool bSnapshotSetting)
{
    // A client word of 0x1E keeps 0x12; the result is 0x20012 with the setting off and 0x20016
    // with it on.
    int64_t nOptions = nClientOptions & ~archiverequests::kClientForbiddenOptions;
    if (bSnapshotSetting)
        nOptions |= archiverequests::kOptionSnapshot;
    return nOptions | archiverequests::kOptionOwnRequest;
}

bool LoadArchiveRequest(int64_t nArchiveId, StoredArchiveRequest& request, CApiError& error)
{
    ApiPreparedStatement query;
    // These are inner joins, so a request whose box or customer row is missing is reported as not
    // found too.
    query.m_sSQL = "SELECT a.account_id, b.box_id, r.set_id, r.archive_options, r.status, r.zek_archive_id "
                   " FROM archive_request r, qvbox b, customer a "
                   " WHERE r.box_id = b.box_id AND b.account_num = a.account_num "
                   " AND archive_id = :id";
    query.SetLong(":id", nArchiveId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, archiverequests::kKeyErrorType, "QVERR_LOAD_ARCHIVE_REQUEST_FAILED", nArchiveId);
        return false;
    }
    request.nAccountId = sysdb::ColumnLong(*rows, 0);
    request.nClientId = sysdb::ColumnLong(*rows, 1);
    request.nSetId = sysdb::ColumnLong(*rows, 2);
    request.nOptions = sysdb::ColumnLong(*rows, 3);
    request.nStatus = sysdb::ColumnLong(*rows, 4);
    request.nZekArchiveId = sysdb::ColumnLong(*rows, 5);
    return true;
}

int64_t RestartedArchiveOptions(int64_t nStoredOptions, int64_t nGivenOptions)
{
    // Stored 0x46 with given 0x1A: stripping leaves 0x04, then 0x08 and 0x10 are added, giving
    // 0x2001C. The given 0x02 is dropped because 0x08 takes precedence, and given bits outside
    // 0x02, 0x08 and 0x10 have no effect.
    int64_t nOptions = nStoredOptions & ~archiverequests::kOptionRunBits;
    if ((nGivenOptions & 0x08) != 0)
        nOptions |= 0x08;
    else if ((nGivenOptions & 0x02) != 0)
        nOptions |= 0x02;
    if ((nGivenOptions & 0x10) != 0)
        nOptions |= 0x10;
    return nOptions | archiverequests::kOptionOwnRequest;
}

std::unique_ptr<IAccessLocker> CreateLockerForArchiveRequest(int64_t nArchiveId, bool bTryPointInTime,
                                                             CGenericActivity* pActivity, CApiError& error)
{
    StoredArchiveRequest request;
    if (!LoadArchiveRequest(nArchiveId, request, error))
        return nullptr;
    if (bTryPointInTime) {
        auto pCopy = std::make_unique<CPITCLocker>(pActivity);
        // A copy that cannot be prepared is no error: it is discarded, and the choice goes on with
        // the lockers below. The set's lock is given back only after the copy has been made.
        if (pCopy->Prepare(archiverequests::kArchivingTypeIndex, nArchiveId)) {
            ReleaseArchiveRequestLock(nArchiveId, request.nAccountId, request.nClientId, request.nSetId);
            return pCopy;
        }
    }
    if ((request.nOptions & archiverequests::kOptionSnapshot) != 0) {
        // Only the low 16 bits hold the stage: status 0x10003 gives stage 3 and resumes, 0x10002
        // gives stage 2 and starts afresh.
        const bool bResume =
            (request.nStatus & archiverequests::kStageMask) > archiverequests::kLastStageBeforeArchiving;
        auto pSnapshot = std::make_unique<CSnapshotLocker>(nArchiveId, request.nAccountId, request.nClientId,
                                                           request.nSetId, bResume, pActivity);
        // DeleteArchiveRequest passes bTryPointInTime as false, so removing a request does not
        // depend on the agent's response being loadable.
        if (bResume && bTryPointInTime && !pSnapshot->LoadResponse(error))
            return nullptr;
        return pSnapshot;
    }
    return std::make_unique<CPersistentLocker>(nArchiveId, request.nAccountId, request.nClientId, request.nSetId);
}

bool DeleteArchiveSpoolFile(int64_t nArchiveId, CApiError& error)
{
    const std::string sPath = GetPitcSpoolFileName(nArchiveId);
    // Without a path there is no file to remove, which counts as success.
    if (sPath.empty())
        return true;
    if (std::remove(sPath.c_str()) == 0 || errno == ENOENT)
        return true;
    // Kept at once, because building the message may itself change errno.
    const int nErrno = errno;
    SetKeyError(error, archiverequests::kKeyErrorType, "QVERR_ARCHIVE_SPOOL_DELETE_FAILED", sPath, nArchiveId,
                std::string(std::strerror(nErrno)));
    return false;
}

bool DeleteArchiveRequest(int64_t nArchiveId, const std::string& sUser, CApiError& error)
{
    // Asked before any lock is taken, so a deletion that must be refused does not disturb the
    // director's other holders.
    if (archiverequests::g_pfnAuditedDelete.load() == nullptr) {
        SetKeyError(error, archiverequests::kKeyErrorType, "QVERR_ARCHIVE_REQUEST_AUDIT_MISSING");
        return false;
    }
    // Declared ahead of the locker and so destroyed after it: the request stays locked until the
    // unlocking and the spool file are dealt with.
    std::shared_ptr<CBackupSetLock> pLock;
    if (!archiverequests::LockRequest(nArchiveId, pLock, error))
        return false;

    // Later and lesser failures get error objects of their own, so the caller's error is not
    // filled when the deletion succeeds. The locker has to be built now because its ids come from
    // the row deleted below.
    CApiError lockerError;
    std::unique_ptr<IAccessLocker> pLocker = CreateLockerForArchiveRequest(nArchiveId, false, nullptr, lockerError);
    if (!pLocker)
        archiverequests::LogFailure(lockerError);

    // Returning here leaves the set's lock and the spool file as they were, since the request may
    // still exist and need both.
    if (!AuditedDeleteArchiveRequest(error, sUser, nArchiveId)) {
        archiverequests::LogFailure(error);
        return false;
    }

    if (pLocker) {
        CApiError unlockError;
        // Unlocking follows the delete, so the set does not lose its lock while the row is still
        // there.
        if (!pLocker->Unlock(unlockError))
            archiverequests::LogFailure(unlockError);
        pLocker.reset();
    }
    // Removed last: a stop before this point leaves a file without a request, not a request whose
    // items are lost.
    CApiError spoolError;
    if (!DeleteArchiveSpoolFile(nArchiveId, spoolError))
        archiverequests::LogFailure(spoolError);
    return true;
}
