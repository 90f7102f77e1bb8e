// The daily administration activity ("SYSADMIN", activity type 103) of one
// client or of one backup set with a pending request.  The daily
// administration manager (system/scheduled/) chooses the client, takes the
// backup-set lock and starts it; the activity reports its start and its end
// back to the manager through ISysAdminReport.
//
// Today the administration's own work on the stored data is not done: the
// activity announces what it was asked (a scheduled start, a full or a
// regular scan), holds the lock while it runs, and ends reporting the work
// as still owed.  It never reports the work as done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "system/systemactivity.h"

class CBackupSetLock;

// Where the activity reports its start and end: the administration
// manager's UpdateClientAdminState (mode, flags owed, client id, set id or -1
// for the whole client, start the next one).  Called on the activity's
// thread with no lock of the activity held.
class ISysAdminReport {
public:
    virtual ~ISysAdminReport() = default;
    virtual bool UpdateClientAdminState(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                        bool bStartNext) = 0;
};

class CQvSysAdmin : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 103;
    static constexpr const char* kActivityKey = "SYSADMIN";
    // The backup-set lock's owner code (lock type) of an administration.
    static constexpr int32_t kLockType = 10;
    // Option bits of nFlags this activity reads (the bits below them are the
    // administration's own work bits).
    static constexpr int64_t kOptionNoScan = 0x20000;
    static constexpr int64_t kOptionFullScan = 0x40000;
    static constexpr int64_t kOptionScheduled = 0x80000;
    // Reported modes.
    static constexpr int kModeStarted = 3;
    static constexpr int kModeEndedWithWork = 4;
    static constexpr int kModeStoppedByUser = 8;

    // nSetId: the set's number, or -1 for the whole client.  pLock: the
    // backup-set lock its starter took, held until the body ends.  pReport
    // (may be null: nothing reported) must outlive the activity's body.
    CQvSysAdmin(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nFlags,
                std::shared_ptr<CBackupSetLock> pLock, const std::string& sClientNumber,
                ISysAdminReport* pReport);

    // Reports mode 3; announces the start (MON_MSG_ACTIVITY_SCHEDULED for a
    // scheduled one) and the scan it was asked for (none, full or regular);
    // lets go of the lock; then reports mode 8 when a user stopped it (stop
    // reason 1), else mode 4 with the work still owed (its flags without the
    // scheduled and no-scan bits, which belong to one start only).
    void Run() override;

    int64_t GetAccountId() const { return m_nAccountId; }
    int64_t GetBoxId() const { return m_nBoxId; }
    int64_t GetSetId() const { return m_nSetId; }
    int64_t GetFlags() const { return m_nFlags; }

private:
    const int64_t m_nAccountId;
    const int64_t m_nBoxId;
    const int64_t m_nSetId;
    const int64_t m_nFlags;
    std::shared_ptr<CBackupSetLock> m_pLock;   // the body's thread only
    ISysAdminReport* const m_pReport;
};
