// The start of a synchronisation session and the client's question about
// files whose storage it has not had confirmed.
//
// SyncDir (422, version 9):
//   operation 2, the stamp query: one item, the set number and the stamp of
//   the set's description (0 with the load's error when it cannot be read);
//   a set number below 1 gets "QVERR_INVALID_DIR_LOCATION" and no item.
//   operation 1, the start, in this order (every refusal leaves the session
//   without an activity and every lock it took released):
//     1. a set number below 1: "QVERR_OPERATION_UNEXPECTED" ("SyncDir");
//     2. set flags 0x40000000 or 0x80000000: "RODOZIRIZ_DISABLED_FEATURE_ERR"
//        ("Shared/Attached");
//     3. an activity still running on the connection:
//        "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION";
//     4. the set's lock (kind 6, read access on a read-only server
//        (setting 18), else read/write; the recovery check skipped);
//     5. a rebuild when the set's description is missing or setting 19 asks
//        for one at every start: refused on a read-only server
//        ("QVERR_QVSYS_READ_ONLY" with the set's path); the global rebuild
//        lock (ids -7, kind 15, read/write) in up to kRebuildLockAttempts
//        attempts with the pause between two of them (its last refusal
//        with the path); the mount probe; then, with the extended file
//        system's link cache switched off and emptied, the set flagged
//        kSyncDirSetCreated, the levels "data/", customer, client and set
//        listed; a set directory with entries has its description loaded
//        in recovery mode, one listed whole and empty is removed; a level
//        that cannot be listed ends the rebuild there and removes nothing.
//        Errors met go to the event log.  The link cache is switched on
//        again whatever happened, and the global lock let go.  A missing
//        description of a set not found: "RODOZIRIZ_SET_NOT_FOUND_ERR"
//        with the path;
//     6. the set's description: a strict start (flags 0x8 or 0x200) needs
//        it to load and to pass the synchronisation check with the
//        request's stamp (status bit 0 allows one hour ahead); a non-strict
//        one refuses only a set still waiting for its initial import;
//     7. the size cookie: in step clears kSyncDirSizeMismatch, out of step
//        refuses a strict start (with the path) and sets the bit otherwise;
//     8. a connection that is gone: "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START";
//     9. CSyncActivity (activity/sync/syncactivity.h), holding the session, the
//        request and the set's lock, started as the session's activity; the
//        director records it as the lock's owner.
//   Any other operation: "QVERR_INVALID_OPERATION".
//
// SyncUnconfirmed (4182, version 1; operation 0): under the set's read lock
// (kind 2 with backup flag 0x400, else 1) each item comes back in order with
// its status: 0 no stored file under its ids (ids below 1 included), 2
// stored with an unreadable data header, 1 stored, with the header's backup
// time and the stored file's size.  A generation kept in its directory's
// file store counts as stored there (its entry's size).  A set number below 1:
// "QVERR_INVALID_DIR_LOCATION", no items.
#pragma once

#include <cstdint>
#include <functional>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The operations of SyncDir.
constexpr int kSyncDirOpStart = 1;
constexpr int kSyncDirOpStamp = 2;
// The lock kinds of the start and of the rebuild.
constexpr int32_t kSyncLockType = 6;
constexpr int32_t kSyncRebuildLockType = 15;
// The ids of the global rebuild lock.
constexpr int64_t kSyncRebuildLockId = -7;
constexpr int kRebuildLockAttempts = 10;
// The lock kinds of SyncUnconfirmed: the higher one with the backup flag.
constexpr int32_t kUnconfirmedLockType = 1;
constexpr int32_t kUnconfirmedLockTypeHigh = 2;
constexpr int64_t kUnconfirmedHighLockFlag = 0x400;

// The pause between two attempts at the global rebuild lock: one second
// unless replaced.  Returns the former pause; an empty one restores the
// second.  Tests only, while no start runs.
using SyncRebuildPause = std::function<void()>;
SyncRebuildPause SetSyncRebuildPause(SyncRebuildPause pause);

int SysOnSyncDir(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
int SysOnSyncUnconfirmed(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
