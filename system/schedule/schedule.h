// What the schedule manager (schedulemanager.h) needs of a scheduled
// manager: the healing, daily administration, clean-library, report,
// validation, empty-trash, file-optimisation and standby-restore managers
// each implement ISchedule, and the program registers them with the
// schedule manager by schedule type before it starts the scheduler.
//
// Every call comes from the scheduler's thread, one at a time; a manager
// must accept them while its own activities run in other threads.
#pragma once

#include <cstdint>

// The start of one due schedule, filled from its schedule_details row at the
// moment of the start.
struct ScheduleStartInfo {
    int32_t schedule_type = 0;
    int64_t detail_id = 0;
    bool allow_speed_control = false;
    // The low 32 bits of the row's para1 to para3; their meaning belongs to
    // each manager.  0 when the row cannot be read.
    int32_t para1 = 0;
    int32_t para2 = 0;
    int32_t para3 = 0;
};

class ISchedule {
public:
    // Starts the manager's work for one due schedule; true when started.
    // False leaves the schedule due: the scheduler asks again next pass.
    virtual bool StartSchedule(const ScheduleStartInfo& info) = 0;
    // Stops every activity the manager started for its schedule, handing
    // the reason code (2 end time, 5 shutdown) to each activity's stop.
    virtual void StopSchedule(int32_t nReason) = 0;
    // True when nothing the manager started for its schedule still runs.
    virtual bool IsScheduleFinished() = 0;
    // The speed limit in percent for the running schedule (100: none).  A
    // manager may ignore it.
    virtual void SetSpeed(int32_t nPercent) = 0;
    // Called in every pass while the schedule runs and has not finished; a
    // manager may start further work here.
    virtual void ContinueSchedule() = 0;
    virtual ~ISchedule() = default;
};

// A manager that runs several schedules of its type at once (the standby
// restores, schedule type 11) implements this beside ISchedule: before it
// asks whether a run finished or stops it, the scheduler names the schedule
// the call concerns.
class IPerDetailSchedule {
public:
    virtual void SetCurrentDetailId(int64_t nDetailId) = 0;
    virtual ~IPerDetailSchedule() = default;
};
