// New library entries: the work of the library worker's new-library queue.
// Each task is a stored file whose client asked for a library entry of a
// scope (system, account, client); the entry is found by the file's full
// signature or made, the file's data lands in the library file and the
// stored file becomes a link stub pointing at the entry.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "system/library/librarytask.h"

class CApiError;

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

protected:
    ~INewLibraryHost() = default;
};

// One batch of the new-library worker: takes the director's library lock
// (all ids -1, kind 24) and works tasks off the front of batch, one at a
// time, until it is empty or a stop is asked for.  Every failure goes to
// errors (the task is dropped).  False, with the batch untouched, when the
// lock was not granted (the caller waits a second and tries again).
// pBuffer holds kNewLibraryBufferBytes.
constexpr int kNewLibraryBufferBytes = 131072;
bool ProcessNewLibraryBatch(std::deque<LibraryTask>& batch, INewLibraryHost& host, std::vector<CApiError>& errors,
                            unsigned char* pBuffer);
