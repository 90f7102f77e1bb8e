// New library entries: the work of the library worker's new-library queue.
// Each task is a stored file whose client asked for a library entry of a
// scope (system, account, client); the entry is found by the file's full
// signature or made, the file's data lands in the library file and the
// stored file becomes a link stub pointing at the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "system/library/librarytask.h"

class CApiError;

// The points of a task at which the host is asked whether to go on
// (INewLibraryHost::ContinueAt), each before the step it names.
enum class NewLibraryStep {
    kLinkCommit,      // commit of the stub that links to a wider entry
    kLibraryCopy,     // copy of the stored file to the library file's path
    kLibraryCommit,   // commit of that copy
    kStubCommit,      // commit of the stub that replaces the stored file
    kOldLibraryStub,  // the re-scoped entry's old library file becomes a stub
    kActivate,        // the entry becomes active with its stored size
};

// What the new-library step needs of the library worker it runs in.
// Called on the new-library worker's thread.
class INewLibraryHost {
public:
    // Appends to the library-files queue and wakes the workers.
    virtual void QueueLibraryFile(const LibraryTask& task) = 0;
    // Appends to the check-link queue and wakes the workers.
    virtual void QueueCheckLink(const CheckLinkTask& task) = 0;
    // A library entry was made for a file of nBytes: statistics counters 4
    // (entries) and 9 (their bytes), under the activity's status mutex.
    virtual void CountNewEntry(int64_t nBytes) = 0;
    // The activity's id and name, for the director's locks.
    virtual int64_t HostActivityId() = 0;
    // The activity's stop flag.
    virtual bool HostStopRequested() = 0;
    // Asked before each step named by NewLibraryStep; false makes that step
    // fail with error (which the host sets), as a failed write, commit or
    // update would.  The worker always goes on; tests stop here.
    virtual bool ContinueAt(NewLibraryStep step, CApiError& error)
    {
        (void)step;
        (void)error;
        return true;
    }
    // Called once a task taken from the batch is worked, dropped by its
    // failure or left by an exception, after everything it queued: what it
    // queued follows its work.
    virtual void TaskWorked(const LibraryTask& task) { (void)task; }

protected:
    ~INewLibraryHost() = default;
};

// One batch of the new-library worker: takes the director's library lock
// (all ids -1, mode 2, kind 24, "SYSBACKUP" with the host's activity id)
// and a pooled connection of the system database, and works tasks off the
// front of batch, one at a time, until it is empty or a stop is asked for
// (checked before each task); then lets the lock go.  Every failure goes to
// errors and drops its task (tasks are not retried).  False, with the batch
// untouched and the reason in errors, when the lock was not granted or no
// connection could be had (the caller waits a second and tries again).  An
// exception leaves the batch without the task it came from.  The batch
// takes no lock of its own: the host is called with only the director's
// lock held.
// pBuffer holds kNewLibraryBufferBytes.
//
// A task asking for a library entry (kLibraryWant*) finds or makes the
// entry of its full signature and scope (LibraryScopeOf):
// - an entry of another account or client: the task is dropped quietly;
// - an active entry of a wider scope: the stored file becomes a stub that
//   links to it (an entry not active is not linked to: the file stays);
// - otherwise the entry gets the task's scope (a new entry is inserted),
//   status 0, and its library file is built: the stored file's header is
//   checked (no link, delta or master bits; account scope needs the
//   account key, system scope the zero key), a copy of the stored file is
//   committed as the library file, and only then does the stub replace the
//   stored file; the entry becomes active last.  A crash or failure at any
//   point leaves each generation restorable: its stored file whole until
//   the stub is in place, the library file whole before that.  A failed
//   stub commit leaves the entry invalid (status 0) until a later copy
//   with the same request finds it and builds it again;
// - a task whose stored file already is the stub of the entry it finds
//   (run again after a stop or kill that came after the commit) changes
//   neither stored file nor scope: it queues again what follows the commit
//   and makes the entry active when it is not (ResumeCommittedStub).
// A task without a request but with a library id goes to the library-files
// queue; one with neither is dropped.
//
// The tasks are read ahead in chunks of at most kNewLibraryChunkTasks with
// distinct full signatures: their entries are looked up with one query and
// their new entries inserted (status 0) with one statement before the
// first of them is worked; each is then worked as above in turn, its
// activation after its own stub.  A stop or a crash in a chunk leaves new
// entries of status 0 without a library file, which the tasks (kept in the
// batch, or run again) find and build.
constexpr int kNewLibraryBufferBytes = 131072;
constexpr size_t kNewLibraryChunkTasks = 200;
bool ProcessNewLibraryBatch(std::deque<LibraryTask>& batch, INewLibraryHost& host, std::vector<CApiError>& errors,
                            unsigned char* pBuffer);
