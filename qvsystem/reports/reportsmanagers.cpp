#include "qvsystem/reports/reportsmanagers.h"

CReportsManager g_SendReportsManager;
CReportsManager g_DiskReportsManager;

bool CReportsManager::StartSchedule(const ScheduleStartInfo& /*info*/)
{
    return false;
}

void CReportsManager::StopSchedule(int32_t /*nReason*/) {}

bool CReportsManager::IsScheduleFinished()
{
    return true;
}

void CReportsManager::SetSpeed(int32_t /*nPercent*/) {}

void CReportsManager::ContinueSchedule() {}
