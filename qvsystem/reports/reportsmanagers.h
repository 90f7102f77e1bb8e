// The scheduled managers of the reports: the reports sent by e-mail
// (g_SendReportsManager, schedule type 6) and those written to disk
// (g_DiskReportsManager, schedule type 9).  The reports themselves are not
// made on this server yet, so both are the same idle manager: a due
// schedule starts nothing, so it is not marked as run and no
// schedule_status row is written for it.  Registered with the schedule
// manager by the program (qvsystem/app/schedulemanagers.h).
#pragma once

#include "system/schedule/schedule.h"

class CReportsManager : public ISchedule {
public:
    // False: no report is made yet, nothing started.
    bool StartSchedule(const ScheduleStartInfo& info) override;
    void StopSchedule(int32_t nReason) override;
    // True: nothing of this manager runs.
    bool IsScheduleFinished() override;
    void SetSpeed(int32_t nPercent) override;
    void ContinueSchedule() override;
};

extern CReportsManager g_SendReportsManager;
extern CReportsManager g_DiskReportsManager;
