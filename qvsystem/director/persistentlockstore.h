// The rows of table persistent_locks (sql/350_persistent_locks.sql): one per
// persistent lock, with its ids, its persistent lock type, its status and
// the message shown in refusals.  A row of type 2 stays while table
// cdrequests has a row of its set, one of type 7 while archive_request has
// one; a row of any type but 1, 2 and 7 is stale.
#pragma once

#include <cstdint>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsetlocks.h"

class IPersistentLockStore {
public:
    virtual ~IPersistentLockStore() = default;
    // Replaces rows by every stored row; false with the database error
    // (type 0x304, the driver's number or -2) when they cannot be read.
    virtual bool LoadAll(std::vector<PersistentLockEntry>& rows, CApiError& error) = 0;
    // Whether a stored lock of that type still has its reason: type 1
    // always, types 2 and 7 while their request table has a row of the
    // set (also when that cannot be counted), any other type never.
    virtual bool IsPersistentLockWanted(int64_t nClientId, int64_t nSetId, int32_t nType) = 0;
    // Stores a new row added now (nAddDate, seconds since 1970); false with
    // the database error.
    virtual bool Insert(const PersistentLockEntry& lock, int64_t nAddDate, CApiError& error) = 0;
    // Deletes the rows of exactly these ids and type; false with the
    // database error.
    virtual bool Delete(const LockIds& ids, int32_t nType, CApiError& error) = 0;
    // Sets the status of the rows the ids select: every row for account 0,
    // else the account's rows for client 0, else the client's rows for set
    // 0, else the set's rows (any type).  False with the database error.
    virtual bool UpdateStatus(const LockIds& ids, int32_t nStatus, CApiError& error) = 0;
};

// The store in the system database, through the pooled connection of the
// process's database manager.
class CPersistentLockStore : public IPersistentLockStore {
public:
    bool LoadAll(std::vector<PersistentLockEntry>& rows, CApiError& error) override;
    bool IsPersistentLockWanted(int64_t nClientId, int64_t nSetId, int32_t nType) override;
    bool Insert(const PersistentLockEntry& lock, int64_t nAddDate, CApiError& error) override;
    bool Delete(const LockIds& ids, int32_t nType, CApiError& error) override;
    bool UpdateStatus(const LockIds& ids, int32_t nStatus, CApiError& error) override;
};
