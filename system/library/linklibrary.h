// The link step of the library worker: candidate copies of a library
// entry's file become link stubs, backup set by backup set under each
// set's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

#include "system/library/librarytask.h"

class CApiError;
class IStoppableErrorHolder;

// The points of a task at which the host is asked whether to go on
// (ILinkLibraryHost::ContinueAt), each before the step it names.
enum class LinkLibraryStep {
    kStubWrite,    // the stub is written to the new file
    kDeltaChain,   // a delta candidate is taken out of its chain
    kStubCommit,   // the stub replaces the stored file
};

// What the link step needs of the library worker it runs in.  Called on
// the link worker's thread.
class ILinkLibraryHost {
public:
    // Appends to the library-files queue and wakes the workers.
    virtual void QueueLibraryFile(const LibraryTask& task) = 0;
    virtual int64_t HostActivityId() = 0;
    virtual bool HostStopRequested() = 0;
    // A yield request is pending (the current set is let go after the task
    // in progress).
    virtual bool HostYieldRequested() = 0;
    // With no set lock held: acknowledges the pending yield requests and
    // runs the activity's queued functions, while new requests come.
    virtual void HostYieldPoint() = 0;
    // The activity the delta-chain surgery reports to.
    virtual IStoppableErrorHolder* HostChainActivity() = 0;
    // Asked before each step named by LinkLibraryStep; false makes that
    // step fail with error (which the host sets), as a failed write or
    // commit would.  Tests stop here.
    virtual bool ContinueAt(LinkLibraryStep step, CApiError& error)
    {
        (void)step;
        (void)error;
        return true;
    }
    // Called once a task taken from the map is worked, dropped by its
    // failure or left by an exception, after everything it queued: what it
    // queued follows its work.
    virtual void TaskWorked(const LibraryTask& task) { (void)task; }

protected:
    ~ILinkLibraryHost() = default;
};

// The link worker's tasks by backup set (account, client, set), each set's
// tasks in arrival order.
using LinkSetKey = std::tuple<int64_t, int64_t, int64_t>;
using LinkTaskMap = std::map<LinkSetKey, std::deque<LibraryTask>>;
void AddLinkTask(LinkTaskMap& tasks, const LibraryTask& task);
// Every task of the map, in key order and each set's order; the map is
// left empty.
std::deque<LibraryTask> TakeLinkTasks(LinkTaskMap& tasks);

// One pass over the map.  For each set (in key order, until a stop): the
// director's lock of the set (mode 2, kind 25, "SYSBACKUP", the host's
// activity id); a set not granted keeps its tasks for the next pass.  With
// the lock: the set's directory store opened for writing, then its tasks
// from the front until a stop or a yield request (one task below); then
// the set's description is marked (flag bit 0), the lock let go, the
// yield point run, and the set counts as processed.  True when some set
// was processed.
//
// One task (pub_id P, flags the scope bit V): the library file of its
// scope must have a readable header; the stored file must be the
// generation that was recorded (its backup time, or its file size when
// none was recorded: else "RODOZIRIZ_FILES_NOT_IN_SYNC_ERR" and it keeps
// its data); its stub (library bits, delta and master bits cleared, V set,
// link id P) is written under a temporary name.  A delta or master is
// then taken out of its chain in steps around the commit
// (CDeltaChainRelease): its data copied to -G for a dependent that needs
// it, or the dependent rebuilt as a master, while G itself stays whole.
// Only then does the stub's commit replace the stored file; a failed
// commit puts the neighbours' links back, so every failure leaves every
// generation restorable.  On commit the recycled bases behind G go, the
// set's stored size changes by D + W (the stub's bytes W, D what the chain
// step freed or -S), the directory's description is marked, and the task
// goes to the library-files queue.  A stored file that already is the stub
// of P (the task run again after a stop or kill that came after its
// commit) is left as it is, and the task goes to the library-files queue
// again.  Every failure goes to errors (with the
// stored file's path; the chain step's to the host's chain activity) and
// drops the task.
// pBuffer holds kLinkLibraryBufferBytes.
constexpr int kLinkLibraryBufferBytes = 131072;
bool ProcessLinkLibraryPass(LinkTaskMap& tasks, ILinkLibraryHost& host, std::vector<CApiError>& errors,
                            unsigned char* pBuffer);
