// The id sequences of the main tables: numbered counters that hand out the
// keys of customers, clients, library files, locations, activities, billing
// rows, schedules and the other tables the system database does not number
// itself.  The local director owns one allocator (CLocalQvDirector's
// getNextSysID, getSysID, setSysID and RaiseSysID forward to it).
//
// Kinds 1 to 4 (account, client, public-file and location ids) are written
// to the store each time one of them changes; every other stored kind is
// written back by Save (the director's Shutdown) and seeded at each load
// from the largest key of its table, so an id that stands in a table is
// never handed out again.  Kinds without a column (10, 100 and any number
// not listed by the store) live in memory only.
//
// Locks: m_Mutex is held for the whole of every operation, the store's
// database work included (the database's own locks come under it); nothing
// of the director is taken under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Where the allocator keeps what outlives the process.  Called under the
// allocator's mutex, one call at a time.
class ISysIdStore {
public:
    virtual ~ISysIdStore() = default;
    // Reads the stored value of every stored kind into values (a value below
    // 0 reads as 0; without a stored row nothing is added).  False when the
    // values cannot be read; values is then unchanged.
    virtual bool Load(std::map<int64_t, int64_t>& values) = 0;
    // Adds the largest key of each seeding table that answered into seeds
    // (NULL, an empty table, reads as 0); a table that fails is skipped.
    virtual void Seed(std::map<int64_t, int64_t>& seeds) = 0;
    // Stores the value of one stored kind; false when it was not written (a
    // kind without a column among them).
    virtual bool Save(int64_t nKind, int64_t nValue) = 0;
    // Stores every stored kind's value in one write; kinds absent from
    // values keep their stored value.  False when it was not written.
    virtual bool SaveAll(const std::map<int64_t, int64_t>& values) = 0;
};

class CSysIDAllocator {
public:
    // The largest id a sequence hands out; a sequence standing there refuses
    // further ids.
    static constexpr int64_t kLargestId = 2147483647;
    // Lock ids of the backup-set locks: in memory only.
    static constexpr int64_t kLockIds = 100;

    // Whether the kind is written to the store each time it changes
    // (account, client, public-file and location ids).
    static constexpr bool IsWrittenThrough(int64_t nKind) { return nKind >= 1 && nKind <= 4; }

    CSysIDAllocator() = default;
    CSysIDAllocator(const CSysIDAllocator&) = delete;
    CSysIDAllocator& operator=(const CSysIDAllocator&) = delete;

    // Installs the store (null: every sequence in memory only, the
    // default) and makes the next operation load from it.
    void SetStore(std::shared_ptr<ISysIdStore> pStore);

    // The next id of the sequence, 1 to kLargestId; a sequence never used
    // (or set below 0) starts at 1.  A sequence at kLargestId stays there
    // and answers 0, which is written to the system log.  Loads first when
    // not loaded; a kind written through is stored before the id is
    // returned.
    int64_t GetNextID(int64_t nKind);
    // The current value: the last id handed out or set, the seed after a
    // load, 0 for a sequence never used.  Loads first when not loaded.
    int64_t GetID(int64_t nKind);
    // Makes nValue the current value unconditionally (the next id is
    // nValue + 1).  Loads first when not loaded; a kind written through is
    // stored.
    void SetID(int64_t nKind, int64_t nValue);
    // Raises the current value to nValue when it stands lower, in one hold
    // of the mutex, and answers the current value after it: concurrent
    // raises never lower a sequence.  Loads first when not loaded; a kind
    // written through is stored when it was raised.
    int64_t RaiseID(int64_t nKind, int64_t nAtLeast);

    // The next operation loads again (the director's Initialize and
    // Shutdown).
    void Invalidate();
    // Writes every stored kind back in one write; nothing when not loaded
    // or without a store.  A failure is not reported (the next load seeds
    // from the tables).
    void Save();
    // Whether the values were loaded since the last invalidation.
    bool IsLoaded();

private:
    // Under m_Mutex: merges the store's values and the seeds into memory,
    // never lowering a value held; loaded afterwards whatever the store
    // answered.
    void LoadUnlocked();
    void WriteThrough(int64_t nKind, int64_t nValue);

    std::mutex m_Mutex;   // everything below
    std::shared_ptr<ISysIdStore> m_pStore;
    bool m_bLoaded = false;
    std::map<int64_t, int64_t> m_Values;
};
