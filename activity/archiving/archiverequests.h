// Stored archive requests (table archive_request): the requests to archive
// a backup set to the archiving server that an archiving activity made and
// that failed or stopped, as operators delete them and start them again.
//
// A request is guarded by the director's backup-set lock of ids (-2, -2,
// minus the archive id), mode generic, lock type 9, under the activity name
// of "ZEKARCHIVING": the activity working on the request holds it, so a
// deletion cannot run beside it.  While the row exists the set keeps the
// persistent lock of type 7 (kPersistentLockArchiveRequest) that the
// request's locker releases; the set's requests share that lock, and only
// the last of them gives it back (system/lockers/archiverequestlock.h).
//
// Errors: a message key is type 0x301, a database failure type 0x304 (the
// connection's number, -2 when it has none, and its text).  No state of
// its own beyond the audit hook; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ApiPreparedStatement;
class CApiError;
class CGenericActivity;
class CZekArchivingActivity;
class IAccessLocker;

// The audit table number of archive_request.
constexpr int kArchiveRequestAuditTable = 21;
// The director's lock type of archiving work.
constexpr int32_t kArchiveRequestLockType = 9;

// The audited delete the deletion runs: deletes the rows of table nTable
// that the condition (SQL text without WHERE, with its bound parameters)
// matches, one audit row per row with the entries' values, as the acting
// user; false with the error filled.  The server installs the audit
// manager's; while none is installed every deletion is refused with
// "QVERR_ARCHIVE_REQUEST_AUDIT_MISSING" and nothing is deleted.
using ArchiveRequestAuditedDeleteFn = bool (*)(CApiError& error, const std::string& sUser,
                                               const ApiPreparedStatement& condition, int nTable,
                                               const std::vector<std::string>& entries);
void SetArchiveRequestAuditedDelete(ArchiveRequestAuditedDeleteFn pfnDelete);
// The audited insert of a new request's row: each pair sets a column to a
// parameter of the values statement; one audit row with the entries' values,
// as the acting user; false with the error filled.  The server installs the
// audit manager's; while none is installed every insert is refused with
// "QVERR_ARCHIVE_REQUEST_AUDIT_MISSING" and nothing is inserted.
using ArchiveRequestAuditedInsertFn = bool (*)(CApiError& error, const std::string& sUser,
                                               const ApiPreparedStatement& values, int nTable,
                                               const std::vector<std::pair<std::string, std::string>>& pairs,
                                               const std::vector<std::string>& entries);
void SetArchiveRequestAuditedInsert(ArchiveRequestAuditedInsertFn pfnInsert);
// Runs the installed audited insert (or refuses as above).
bool AuditedInsertArchiveRequest(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                                 const std::vector<std::pair<std::string, std::string>>& pairs,
                                 const std::vector<std::string>& entries);
// Runs the installed audited delete of table archive_request (or refuses as
// above) with the audit entries of a request's deletion.
bool AuditedDeleteArchiveRequest(CApiError& error, const std::string& sUser, int64_t nArchiveId);

// What a stored request names.
struct StoredArchiveRequest {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nOptions = 0;
    int64_t nStatus = 0;
    int64_t nZekArchiveId = 0;
};

// Reads the request's row with its client's and account's ids.  No row:
// false with "QVERR_LOAD_ARCHIVE_REQUEST_FAILED" {archive id}; a database
// failure: false with it.
bool LoadArchiveRequest(int64_t nArchiveId, StoredArchiveRequest& request, CApiError& error);

// The option bits of a stored request started again: the stored bits
// without 0x02, 0x08, 0x10, 0x20 and 0x40; then 0x08 when the given bits
// hold 0x08, else 0x02 when they hold 0x02; 0x10 when they hold 0x10; and
// always 0x20000 (the job keeps its own request row).
int64_t RestartedArchiveOptions(int64_t nStoredOptions, int64_t nGivenOptions);

// The options word of a backup client's archive request: the client's word
// without 0x4 (the server's setting 12 decides the snapshot locker), 0x8 (it
// would name another archive) and 0x20000, then 0x4 when bSnapshotSetting
// and always 0x20000 (the job keeps its own request row).
int64_t ClientArchiveRequestOptions(int64_t nClientOptions, bool bSnapshotSetting);

// The storage locker of a stored request, not locked.  With
// bTryPointInTime first a point-in-time copy for pActivity (may be null):
// when one is made the set's persistent lock of type 7 is given back (not
// while another request of the set remains) and it is the locker.  Else with option 0x4 a snapshot locker (resuming when the
// stage is above 2; resuming with bTryPointInTime, the agent's response is
// loaded again, and when it cannot be the result is none with its error),
// else a persistent locker of the set.  None with LoadArchiveRequest's
// error.
std::unique_ptr<IAccessLocker> CreateLockerForArchiveRequest(int64_t nArchiveId, bool bTryPointInTime,
                                                             CGenericActivity* pActivity, CApiError& error);

// Deletes the request's spool file of archive items ("pitc_<id>.dat" in the
// snapshot folder); true when it is gone or never existed, false with
// "QVERR_ARCHIVE_SPOOL_DELETE_FAILED" (the file, the id, the system's text).
bool DeleteArchiveSpoolFile(int64_t nArchiveId, CApiError& error);

// Deletes a stored request for an operator (sUser, the audit's user):
//  1. the director's lock of the request (see above; an activity working on
//     it refuses: the director's error, false);
//  2. its locker (CreateLockerForArchiveRequest; a failure, such as a
//     missing row, goes to the event log and the deletion goes on);
//  3. the audited delete of the row (table 21, "archive_id = :id"; audit
//     entries archive_id, box_id, set_id, session_label, zek_archive_id);
//     a failure goes to the event log too: false with it;
//  4. the locker's Unlock (the set's persistent lock given back, unless
//     another request of the set remains) and the spool file; their
//     failures only go to the event log.
// True when the row is deleted (also when there was none).  The lock is
// released on return; blocks while the director displaces weaker holders.
bool DeleteArchiveRequest(int64_t nArchiveId, const std::string& sUser, CApiError& error);
