// The validation manager (g_ValidationManager): the scheduled manager of
// schedule type 7.  One open run hands out the active backup sets that the
// run's schedule detail lists in scheduled_validation (a client with req_id
// 0 or NULL: all its active sets; else the one set), oldest validation first
// (backup_sets.last_validation, NULL as never), and keeps para1 system
// validations ("SYS_VALIDATE", activity/validation/sysvalidation.h) running across the
// nodes (activitytopup.h).  Each activity gets the run's para2 and its para3
// with kOptionScheduled added.
//
// A validation that ends without being asked to stop, and that could list
// every directory of its set, stamps the set's last_validation (the update
// SetLastValidation makes), which moves the set to the back of the next run.
//
// Locks: the run's mutex (activitytopup.h); SetLastValidation takes none.
#pragma once

#include <cstdint>
#include <string>

#include "system/scheduled/activitytopup.h"

// The next active set of the schedule detail that is not in handed, added to
// it, in the order last_validation (NULL as 0), client id, req_id, all
// ascending: true with the client id and the set's req_id.  False when every
// listed set is handed out or the query fails.  One query on the system
// database of the process's database manager; no lock.  The benchmark of the
// schedule picks calls it as the manager does.
bool NextBackupSet(int64_t nDetailId, HandedItems& handed, int64_t& nClientId, int64_t& nSetId);

class CValidationManager : public CActivityTopUpManager {
public:
    ~CValidationManager() override;

    // Sets last_validation of the client's set (req_id nSetId) to now
    // (seconds since 1970; the clock of SetClock); a database failure is
    // ignored.  Any thread; takes no lock.
    void SetLastValidation(int64_t nClientId, int64_t nSetId);
    // The clock of SetLastValidation; null: the system clock.  Before use.
    void SetClock(int64_t (*pfnNow)());

protected:
    void KeepRunParameters(const ScheduleStartInfo& info) override;
    bool NextItem(int64_t nDetailId, HandedItems& handed, TopUpItem& out) override;
    bool CountsOnNode(const ActivityInfo& info) override;
    int RemoteActivityType() override;
    std::string RemoteStartText(const TopUpItem& item) override;
    // StartSysValidationActivity with the set, the options and para2.
    bool StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                    CApiError& error) override;
    const char* EventText() override { return "Schedule Validation"; }

    // The run's para2 and options (para3 | kOptionScheduled); under m_Mutex.
    int64_t m_nPara2 = 0;
    int64_t m_nOptions = 0;

private:
    int64_t (*m_pfnNow)() = nullptr;
};

// The process's validation manager.
extern CValidationManager g_ValidationManager;
