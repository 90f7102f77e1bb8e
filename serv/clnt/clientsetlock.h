// The backup-set lock of a client's request, taken from the director and
// refused in the client's terms: a set that another activity holds is
// answered "ACCESS_DENIED_LOCKED_ERR" ("Access denied - Backup set is
// locked.") with the holder's name, where the director refuses with
// "RODOZIRIZ_ACCESS_REVOKED_ERR" (its text for the activities it displaces)
// and the entries of its lock table.  Every other refusal (read-only
// server, recovery, time-out) stands as the director gave it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CApiError;
class CBackupSetLock;

// CQvDirector::LockBackupSet with the activity id -1.
bool LockClientSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                   const std::string& sName, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                   bool bIgnoreRecovery = false);
// CQvDirector::LockBackupSetNow: for a question the client waits for, which
// displaces nobody and waits for nobody.
bool LockClientSetNow(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                      const std::string& sName, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error);
