// The storage group of each client: which external storage group holds a
// client's data (qvbox.ext_group_id; 0 for none).  One process-wide cache,
// g_StorageGroup, read by everything that opens a client's stored data and
// emptied by the director whenever customers or clients may have changed
// (Initialize, InvalidateInternalCustomerList, a new client) and by the
// operator's client changes.
//
// Locks: m_Mutex is held for GetClientGroup (with its load on the database,
// whose locks come under it) and Invalidate; nothing else is taken under it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

class CQvStorageGroup {
public:
    CQvStorageGroup() = default;
    CQvStorageGroup(const CQvStorageGroup&) = delete;
    CQvStorageGroup& operator=(const CQvStorageGroup&) = delete;

    // The storage group of the client.  Loads every client of qvbox first
    // when the cache is not loaded (on the pooled connection of database 0
    // of the process's database manager); a failed load changes nothing
    // and is tried again by the next call.  A client without an entry gets
    // one with 0 (kept until the next load) and reads 0.  Never fails.
    int64_t GetClientGroup(int64_t nClientId);
    // The storage group of the customer (customer.ext_group_id), asked of
    // the database at each call, not cached; 0 for no row, a NULL value or
    // a failed query.
    static int64_t GetAccountGroup(int64_t nAccountId);
    // The next GetClientGroup loads again; the entries stay until then.
    void Invalidate();
    // Whether the cache holds the table now.
    bool IsLoaded();

private:
    // Reads every client's group of qvbox into the map and sets the loaded
    // flag; a row's box_id that comes again keeps its last row's group.
    // False, with map and flag as they were, when no connection or no result
    // set is had.  Only with m_Mutex held (it takes no lock itself).
    bool Load();

    std::mutex m_Mutex;   // everything below
    std::map<int64_t, int64_t> m_Groups;
    bool m_bLoaded = false;
};

// The process's storage-group cache.
extern CQvStorageGroup g_StorageGroup;
