// The schedule manager's statements on the system database (schedule
// tables of sql/472_schedules.sql), on pooled connections of the process's
// database manager.  A failed read answers as the scheduler expects (see
// each); writes ignore their failure.  Any thread; no state.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct ScheduleList;
struct SpeedControlList;

namespace schedulestore {

// The schedule_details row of the key into row (box_id, req_id and
// last_start_time 0); false when the query fails or finds no row.
bool ReadSchedule(int32_t nType, int64_t nDetailId, ScheduleList& row);

// last_start_time of the key in schedule_status: true with the value (0
// without a row); false when the query fails.
bool ReadLastStart(int32_t nType, int64_t nDetailId, int64_t& tLastStart);

// Every speed_control row in the order the database returns them; empty
// when the query fails.
std::vector<SpeedControlList> ReadSpeedWindows();

// The keys of every schedule_details row; false (keys empty) when the query
// fails.
bool ReadScheduleKeys(std::vector<std::pair<int32_t, int64_t>>& keys);

// Records the start of a run that ended: updates the key's schedule_status
// row or inserts one.  Writes nothing when reading the row fails.
void WriteLastStart(int32_t nType, int64_t nDetailId, int64_t tLastStart);

// Deletes every schedule_status row without its schedule_details row.
void DeleteOrphanedStatus();

// The scheduler's start: deletes the status rows of the schedules of
// categories 6 and 4, then sets from_time of every category-4 schedule to
// tReboot.
void ApplyRebootTime(int64_t tReboot);

}  // namespace schedulestore
