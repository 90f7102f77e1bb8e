// How the code below the application hands work to the library worker (the
// after-backup processing activity of system/library/, which sits above
// this layer): backed-up files that may go into the common-file library,
// removals of library rows, and the backup sessions' statistics.
//
// The application installs the running worker when it has started it and
// removes it before it stops it; until then (and in programs without one)
// InstalledLibraryQueues answers null and callers queue nothing.  Tests
// install their own.
//
// The worker's calls that queue a task return once the task is kept across
// a kill (its row in the system database): they may wait for the database,
// two seconds at most for a connection.
#pragma once

#include <cstdint>
#include <memory>

#include "system/libraryservice/storedfilerecord.h"

class ILibraryQueues {
public:
    // The eleven statistics counters of a backup session, in this order:
    // plain, delta and library-link file counts, two further counts, plain,
    // delta and library-link byte counts, three further values.
    static constexpr int kBackupCounters = 11;

    virtual ~ILibraryQueues() = default;

    // A stored file that may become a library candidate: queued when its
    // size reaches setting 94 (KiB, compared as value x 1024 bytes),
    // dropped silently below.  True when it was queued.  Any thread.
    virtual bool AddLibraryCandidate(const StoredFileRecord& record) = 0;
    // A stored file the client asked a library entry for (attribute flags
    // 0x07000000) goes to the new-library work, any other (a link into the
    // library) to the library-files rows.  Any thread.
    virtual void AddReceivedFile(const StoredFileRecord& record) = 0;
    // Removal of the lib_files / private_files rows of an id path (zero
    // trailing ids name the enclosing file, directory, application or set).
    // Refused (false, logged) when the account id is 0 or a non-zero id
    // follows a zero one: such a path would select rows of other clients.
    // Any thread.
    virtual bool QueueLibFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                      int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                      int64_t nGeneration) = 0;
    virtual bool QueuePrivateFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                          int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                          int64_t nGeneration) = 0;
    // A backup session's counter growth since its last report, added to
    // the worker's totals; with bRefresh the totals also go into the
    // worker's monitor record.  Any thread.
    virtual void AddStatistics(const int64_t (&differences)[kBackupCounters], bool bRefresh) = 0;
    // private_files insert attempts since the scheduled work last cleaned
    // private files up: raised by the library work, read and reset by the
    // scheduled work.  Any thread.
    virtual void AddPrivateFilesAdded(int64_t nRows) = 0;
    virtual int64_t GetPrivateFilesAdded() = 0;
    virtual void ResetPrivateFilesAdded() = 0;
};

// Makes pQueues the installed worker (null removes it).  Any thread.
void InstallLibraryQueues(std::shared_ptr<ILibraryQueues> pQueues);
// The installed worker, shared for the caller's use, or null.  Any thread.
std::shared_ptr<ILibraryQueues> InstalledLibraryQueues();
