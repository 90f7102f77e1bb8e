// The program's scheduled managers by schedule type, registered with the
// schedule manager (system/schedule/schedulemanager.h) before its first Start.
#pragma once

class CScheduleManager;

// Registers every scheduled manager of the program with the scheduler by
// its schedule type: 1 healing, 2 daily administration, 3 clean library,
// 6 e-mailed reports, 7 validation, 8 empty trash, 9 reports on disk, 10
// file optimisation, 11 standby restores.  Idempotent; call
// before the scheduler's Start, while its thread does not run.
void RegisterScheduledManagers(CScheduleManager& scheduler);
