/*
 * Schedule calls do nothing here: a start returns false, a schedule counts as finished at once,
 * and the rest have empty bodies.
 */
#include "qvsystem/reports/diskreportsmanager.h"

CDiskReportsManager g_DiskReportsManager;

bool CDiskReportsManager::StartSchedule(const ScheduleStartInfo& /*info*/)
{
    return false;
}

void CDiskReportsManager::StopSchedule(int32_t /*nReason*/) {}

bool CDiskReportsManager::IsScheduleFinished()
{
    return true;
}

void CDiskReportsManager::SetSpeed(int32_t /*nPercent*/) {}

void CDiskReportsManager::ContinueSchedule() {}
