// The library clean-up activity ("CLEANLIB", type 119), which the
// clean-library manager starts once per schedule run with the library lock
// it took from the director (ids -1, -1, -2, read/write, lock type 26).
//
// Today the clean-up of the library itself is not built: Run announces the
// activity, lets go of the lock and ends, leaving the library as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system/systemactivity.h"

class CApiError;
class CBackupSetLock;

class CCleanLibrary : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 119;
    // The library lock's ids and lock type.
    static constexpr int64_t kLockAccountId = -1;
    static constexpr int64_t kLockClientId = -1;
    static constexpr int64_t kLockSetId = -2;
    static constexpr int32_t kLockType = 26;

    // pLock: the library lock, held until Run ends (or, when Run never
    // runs, until the activity goes).
    explicit CCleanLibrary(std::shared_ptr<CBackupSetLock> pLock);

    // Whether the activity still holds its lock.  Any thread.
    bool HoldsLock() const;

    void Run() override;

private:
    mutable std::mutex m_Lock; // a leaf: m_pLibraryLock
    std::shared_ptr<CBackupSetLock> m_pLibraryLock;
};

// Takes the library lock through the director (GetQvDirector): account -1,
// client -1, set -2, read/write, lock type 26, the display name of
// "CLEANLIB", activity id -1, no recovery exemption.  False with the
// director's refusal (for example "QVERR_QVSYS_READ_ONLY").
bool LockLibraryForCleaning(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error);
