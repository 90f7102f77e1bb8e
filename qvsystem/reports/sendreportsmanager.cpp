/*
 * Defines the global CSendReportsManager, whose schedule methods do nothing: starting is answered
 * with false, being finished with true.
 */
#include "qvsystem/reports/sendreportsmanager.h"

CSendReportsManager g_SendReportsManager;

bool CSendReportsManager::StartSchedule(const ScheduleStartInfo& /*info*/)
{
    return false;
}

void CSendReportsManager::StopSchedule(int32_t /*nReason*/) {}

bool CSendReportsManager::IsScheduleFinished()
{
    return true;
}

void CSendReportsManager::SetSpeed(int32_t /*nPercent*/) {}

void CSendReportsManager::ContinueSchedule() {}
