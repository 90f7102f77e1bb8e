#include "vuv/rvdrmanager.h"

CRVDRManager g_RVDRManager;

bool CRVDRManager::StartSchedule(const ScheduleStartInfo& info)
{
    m_nCurrentDetailId.store(info.detail_id);
    return false;
}

void CRVDRManager::StopSchedule(int32_t /*nReason*/) {}

bool CRVDRManager::IsScheduleFinished()
{
    return true;
}

void CRVDRManager::SetSpeed(int32_t /*nPercent*/) {}

void CRVDRManager::ContinueSchedule() {}

void CRVDRManager::SetCurrentDetailId(int64_t nDetailId)
{
    m_nCurrentDetailId.store(nDetailId);
}
