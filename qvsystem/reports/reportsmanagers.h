// The scheduled managers of the reports: the reports sent by e-mail
// (g_SendReportsManager, schedule type 6) and those written to disk
// (g_DiskReportsManager, schedule type 9), registered with the schedule
// manager by the program (qvsystem/app/schedulemanagers.h).  Each runs one
// due entry at a time as one report run (CSendReports, sendreports.h) in
// the activity manager it is given (SetActivityManager); the two are the
// same class, the schedule type travels in the entry.
//
// Every call comes from the scheduler's thread, one at a time: the
// manager takes no lock; it reaches its run only by the activity's id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/schedule/schedule.h"

class CActivityManager;
class CGenericActivity;

class CReportsManager : public ISchedule {
public:
    // Makes the run of an entry (tests); the default is a CSendReports of
    // the entry's schedule type and detail id.
    using RunMaker = std::function<std::shared_ptr<CGenericActivity>(const ScheduleStartInfo& info)>;

    // The registry runs are started in and found again; without one no run
    // starts.
    void SetActivityManager(CActivityManager* pActivities) { m_pActivities = pActivities; }
    void SetRunMaker(RunMaker maker) { m_Maker = std::move(maker); }

    // Refused (false) while a run of this manager lasts.  Otherwise starts
    // the entry's run: true once it has started, even when it has already
    // ended (a false would leave the entry due, and it would run again);
    // false when the start failed (its error is written to the event log,
    // the manager is idle again).
    bool StartSchedule(const ScheduleStartInfo& info) override;
    // Asks the run to stop with the reason (2 end time, 5 shutdown) and
    // frees the manager at once; the run ends after its current report or
    // mail.  Nothing on an idle manager.
    void StopSchedule(int32_t nReason) override;
    // True, and the manager idle again, once the run has ended or was asked
    // to stop.
    bool IsScheduleFinished() override;
    void SetSpeed(int32_t nPercent) override;
    void ContinueSchedule() override;

    bool IsBusy() const { return m_bBusy; }
    // The id of the current run; 0 when idle.
    int64_t RunId() const { return m_ActivityIds.empty() ? 0 : m_ActivityIds.front(); }

private:
    CActivityManager* m_pActivities = nullptr;
    RunMaker m_Maker;
    bool m_bBusy = false;
    std::vector<int64_t> m_ActivityIds;
    int32_t m_nScheduleType = 0;
    int64_t m_nDetailId = 0;
};

// The manager of the mailed reports (schedule type 6) and of those written
// to disk (type 9): the same manager under the names the program knows.
class CSendReportsManager : public CReportsManager {};
class CDiskReportsManager : public CReportsManager {};

extern CSendReportsManager g_SendReportsManager;
extern CDiskReportsManager g_DiskReportsManager;
