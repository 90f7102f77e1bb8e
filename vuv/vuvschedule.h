// The standby virtual machines that backups of some set types feed: which
// set types they are built from, and the start of their standby restore at
// the end of a backup, a validation or a deletion.
#pragma once

#include <cstdint>

class CApiError;

// The set types standby machines are built from: 24, 29 and 32.
bool IsVUVSetType(int64_t nSetType);
// The schedule type of the standby restore schedules, and the category of
// those that start at the end of a backup, validation or deletion of the
// set (the scheduler runs the others).
constexpr int64_t kVUVScheduleType = 11;
constexpr int64_t kVUVAfterBackupCategory = 6;

// Starts the standby restore of the set (StartVUVActivity, vuvstart.h; the
// newest generations, every machine) when its first standby restore
// schedule (scheduled_validation joined with schedule_details of schedule
// type 11, as the database returns them) has category 6; any other
// category, or no such schedule: nothing, true.  False with a DB error
// when the schedule cannot be read, and false with the start's error when
// the restore cannot be started.  nRestorePoint: the restore point passed
// on (callers pass 0).
bool StartScheduledVUV(int64_t nAccountId, int64_t nClientId, int64_t nSetNumber, int64_t nRestorePoint,
                       CApiError& error);
