// The records that pass through the director's queue operations: the
// daily-administration, healing, replication and storage-retirement
// requests.  Plain values; the director and the managers that own the queues
// (system/) share them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// A client or backup set due for daily administration (NextSysAdm,
// registerSysAdmin).  A set id below 1 stands for the whole client.
struct SysAdminRequest {
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    int64_t nOptions = 0;
    std::string sText;   // the client number, or the set's name
};

// One row of the healing queue (table qvset_healing) as the healing manager
// lists and hands it out, and as NextHealing, UpdateHealing and NeedHealing
// pass it between a healing activity, the director and the manager.  Times
// are seconds since 1970.
struct HealingEntry {
    int64_t acc_id = 0;   // the client's customer; filled by NextHealing only
    int64_t box_id = 0;
    int64_t req_id = 0;
    // Where an interrupted run stopped: the row's "a/b/c" text.
    int64_t breakpoint[3] = {0, 0, 0};
    int64_t checked_files = 0;
    int64_t errors = 0;
    int64_t warnings = 0;
    int64_t fixed = 0;
    // True while the run has not yet reached the breakpoint it resumes from
    // (the activity clears it).
    bool resume_pending = false;
    int64_t checked_size = 0;
    int64_t checked_qvsize = 0;
    int64_t priority = 0;
    int64_t original_priority = 0;
    int64_t healing_start = 0;
    int64_t healing_end = 0;
    int64_t last_try = 0;
    int64_t last_end = 0;
    // Derived by the list: -1 urgent, 0 ready, 1 attempted recently, 2 the
    // client is deactivated.
    int64_t wait_class = 0;
    // Derived: 0 not running (never run, or interrupted), 2 completed, 3
    // running.
    int64_t run_state = 0;
    int64_t score = 0;   // derived ageing score: (priority + 1) x seconds since the last attempt
    std::string description;
    uint64_t options = 0;
    int64_t activity_id = 0;
    // True when the run resumes an interrupted one (the row had a breakpoint).
    bool resumed = false;
};

// One request of the replication queue: the set (below 1: the client
// level), what to do with it (kind) and the group member it concerns.
// nNotBefore (seconds since the epoch; 0: at once) holds a retry back until
// that time: an interrupted send is queued again with it instead of a
// thread waiting for it.  It is not part of a request's identity: a request
// equal in the five fields is the same request whatever its time.
struct ReplicationRequest {
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    int32_t nKind = 0;
    int64_t nMemberId = 0;
    int64_t nNotBefore = 0;

    bool operator==(const ReplicationRequest& other) const
    {
        return nAccountId == other.nAccountId && nBoxId == other.nBoxId && nSetId == other.nSetId &&
               nKind == other.nKind && nMemberId == other.nMemberId;
    }
};

// One piece of a storage location being retired, by its four ids: the
// location, then account, client and set (kRetireLibraryLevel marks a
// library folder).  The seven kinds, by the folder they name on the
// location: (L,0,0,0) "data/"; (L,-6,0,0) the public library; (L,A,0,0) an
// account; (L,A,-6,0) its library; (L,A,B,0) a client; (L,A,B,-6) its
// library; (L,A,B,S) a backup set.  Ordered by the ids in that order.
struct RetireStorageRequest {
    static constexpr int64_t kRetireLibraryLevel = -6;

    int64_t nLocationId = 0;
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nSetId = 0;

    // The kind's rank, 1 ("data/") to 7 (a set), from the ids alone: the
    // higher the rank, the sooner the piece is moved.
    int Rank() const
    {
        if (nAccountId == 0)
            return 1;
        if (nAccountId < 0)
            return 2;
        if (nBoxId == 0)
            return 3;
        if (nBoxId < 0)
            return 4;
        if (nSetId == 0)
            return 5;
        return nSetId < 0 ? 6 : 7;
    }
    bool operator==(const RetireStorageRequest& o) const
    {
        return nLocationId == o.nLocationId && nAccountId == o.nAccountId && nBoxId == o.nBoxId &&
               nSetId == o.nSetId;
    }
    bool operator!=(const RetireStorageRequest& o) const { return !(*this == o); }
    bool operator<(const RetireStorageRequest& o) const
    {
        if (nLocationId != o.nLocationId)
            return nLocationId < o.nLocationId;
        if (nAccountId != o.nAccountId)
            return nAccountId < o.nAccountId;
        if (nBoxId != o.nBoxId)
            return nBoxId < o.nBoxId;
        return nSetId < o.nSetId;
    }
};

// What the director keeps of a piece: the time of its last attempt (seconds
// since 1970; 0 after loading or adding; kInProgress while an activity
// works on it) and the running activity's progress.
struct RetireStorageEntry {
    static constexpr int64_t kInProgress = -1;

    int64_t tAttempt = 0;
    int64_t nFolders = 0;   // folders processed
    int64_t nBytes = 0;     // bytes moved

    bool operator==(const RetireStorageEntry& o) const
    {
        return tAttempt == o.tAttempt && nFolders == o.nFolders && nBytes == o.nBytes;
    }
};

using RetireStorageMap = std::map<RetireStorageRequest, RetireStorageEntry>;

// The status words a leaf reports about itself every few seconds and the
// director keeps with the leaf's link: bytes per second sent and received,
// the activity count, the start time of the private library thread and
// nine figures of that thread's monitor record, in that order.
struct LeafStatusReport {
    static constexpr int kWords = 13;
    int64_t aWords[kWords] = {};
};
