// The records that pass through the director's queue operations: the
// daily-administration, healing, replication and storage-retirement
// requests.  Plain values; the director and the managers that own the queues
// (system/) share them.
#pragma once

#include <cstdint>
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

// A backup set in the healing queue (NextHealing, UpdateHealing,
// NeedHealing).
struct HealingRequest {
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    int64_t nOptions = 0;
    int64_t nPriority = 0;   // smaller first
};

// One request of the replication queue: kinds 0, 1 and 2 of
// ReplicationAddBackupset.
struct ReplicationRequest {
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    int32_t nKind = 0;

    bool operator==(const ReplicationRequest& other) const
    {
        return nAccountId == other.nAccountId && nBoxId == other.nBoxId && nSetId == other.nSetId &&
               nKind == other.nKind;
    }
};

// One request of the retire-storage queue: a storage location to be emptied,
// and the client level being moved now (kRetireLibraryLevel for a library
// level; 0 while no level is in hand).
struct RetireStorageRequest {
    static constexpr int64_t kRetireLibraryLevel = -6;
    enum class EState { Pending, Running, Failed };

    int64_t nLocationId = 0;
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    EState eState = EState::Pending;
    int64_t nDoneCount = 0;
    int64_t nDoneBytes = 0;
};
