// The disaster-recovery rescan activity ("DRECOVERY", type 132): it works on
// one recovery request of table qvset_recovery, a backup set (client id, set
// id) or the libraries (0, 0), and tells the recovery manager how it went
// through the reporter its starter hands in.
//
// Today the rescan itself (rebuilding the records of the set or of the
// libraries from what lies in storage) is not built: Run reports the start
// (event 4) and then an interrupted end (event 2), both counted, so the
// request stays pending and no stored data is touched.  It never reports a
// request as done (events 5 and 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "system/systemactivity.h"

class CActivityManager;
class CApiError;

// Where a recovery activity reports its request's events (the recovery
// manager's UpdateRequest: 4 runs, 2 interrupted, 5 finished, 0 finished
// without counting).  Called on the activity's thread with no lock of the
// activity held.
class IRecoveryReport {
public:
    virtual ~IRecoveryReport() = default;
    virtual void UpdateRequest(int64_t nClientId, int64_t nSetId, int32_t nEvent, bool bCounted) = 0;
};

class CQvRecovery : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 132;
    // Events reported to the recovery manager.
    static constexpr int32_t kEventStarted = 4;
    static constexpr int32_t kEventInterrupted = 2;

    // pOwnership: the backup-set lock its starter took (any object; may be
    // null), held until Run ends.  pReport may be null (nothing reported);
    // it must outlive the activity.  The last argument is kept for the
    // rescan's modes (0 today).
    CQvRecovery(int64_t nAccountId, int64_t nClientId, int64_t nSetId, std::string sSetName,
                std::shared_ptr<void> pOwnership, int32_t nMode, IRecoveryReport* pReport);

    // Reports event 4, then (no rescan yet) event 2, both counted; lets go
    // of the lock and sets its completion code.
    void Run() override;

    int64_t AccountId() const { return m_nAccountId; }
    int64_t ClientId() const { return m_nClientId; }
    int64_t SetId() const { return m_nSetId; }
    const std::string& SetName() const { return m_sSetName; }
    int32_t Mode() const { return m_nMode; }

private:
    void Report(int32_t nEvent);

    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetId;
    const std::string m_sSetName;
    const int32_t m_nMode;
    std::shared_ptr<void> m_pOwnership;   // the body's thread only once started
    IRecoveryReport* const m_pReport;
};

// Starts the activity through the activity manager.  False with the
// manager's refusal in error; the activity and with it the lock are then
// dropped.
bool StartRecoveryActivity(CActivityManager& manager, const std::shared_ptr<CQvRecovery>& pActivity,
                           CApiError& error);
