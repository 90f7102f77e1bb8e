// The director's retire-storage queue: the storage locations whose stored
// data is to be moved to the other locations of their storage group, one
// request per location, handed out in the order they were added.  The
// queue outlives the process in table retire_storage (one row per
// location with the level reached): read on first use (rows in location
// order, each pending; a failed read is tried again at the next use) and
// written by every change.  A write that fails leaves the queue in memory
// as changed, for this run.
//
// Locks: m_Mutex is taken before the database's locks and is otherwise a
// leaf.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "qvsystem/director/directorrecords.h"

class CRetireStorageQueue {
public:
    // Adds a pending request for the location; a location already queued
    // keeps its request (a failed one becomes pending again).
    void Add(int64_t nLocationId);
    // Removes the location's request, whatever its state.
    void Cancel(int64_t nLocationId);
    // The oldest pending request, marked running; false when none is
    // pending.
    bool Next(RetireStorageRequest& out);
    // The end of a running request: done (removed) or failed (kept, not
    // handed out again until added again).  A request of no queued location
    // changes nothing.
    void Status(const RetireStorageRequest& request, bool bOk);
    // Records the level in hand (the request's ids) and what was moved so
    // far.
    void Progress(const RetireStorageRequest& request, int64_t nDoneCount, int64_t nDoneBytes);
    // Every request, oldest first.
    std::vector<RetireStorageRequest> List();

private:
    // The queued request of the location, or null.  Under m_Mutex.
    RetireStorageRequest* Find(int64_t nLocationId);
    // Reads the table unless read already.  Under m_Mutex.
    void EnsureLoaded();
    // Runs one change of the table (the location and the level as its
    // parameters).  Under m_Mutex.
    void Write(const char* pszSQL, const RetireStorageRequest& request);

    std::mutex m_Mutex;   // the members below
    std::vector<RetireStorageRequest> m_Requests;
    bool m_bLoaded = false;
};
