#include "qvsystem/reports/reportsmanagers.h"

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/reports/sendreports.h"
#include "system/chain/activitymanager.h"

CSendReportsManager g_SendReportsManager;
CDiskReportsManager g_DiskReportsManager;

bool CReportsManager::StartSchedule(const ScheduleStartInfo& info)
{
    if (m_bBusy)
        return false;
    m_ActivityIds.clear();
    m_bBusy = true;
    m_nScheduleType = info.schedule_type;
    m_nDetailId = info.detail_id;
    std::shared_ptr<CGenericActivity> pRun =
        m_Maker ? m_Maker(info) : std::make_shared<CSendReports>(info.schedule_type, info.detail_id);
    CApiError error;
    if (m_pActivities == nullptr) {
        SetKeyError(error, 0x301, "QVERR_FAILED_CREATE_ACTIVITY_ID");
    } else if (m_pActivities->StartActivity(pRun, error)) {
        m_ActivityIds.push_back(pRun->GetActivityId());
    }
    if (m_ActivityIds.empty()) {
        LogApiError(error, "", 0, "");
        m_bBusy = false;
        return false;
    }
    // Started: a run that has already ended is seen by the next
    // IsScheduleFinished, which frees the manager.
    return true;
}

void CReportsManager::StopSchedule(int32_t nReason)
{
    if (m_pActivities != nullptr) {
        for (int64_t nId : m_ActivityIds) {
            std::shared_ptr<CGenericActivity> pRun = m_pActivities->FindActivity(nId);
            if (pRun)
                pRun->StopWithReason(nReason, nullptr);
        }
    }
    m_ActivityIds.clear();
    m_bBusy = false;
}

bool CReportsManager::IsScheduleFinished()
{
    std::vector<int64_t> running;
    for (int64_t nId : m_ActivityIds) {
        std::shared_ptr<CGenericActivity> pRun = m_pActivities ? m_pActivities->FindActivity(nId) : nullptr;
        if (pRun && !pRun->IsStopRequested())
            running.push_back(nId);
    }
    m_ActivityIds = running;
    if (!m_ActivityIds.empty())
        return false;
    m_bBusy = false;
    return true;
}

void CReportsManager::SetSpeed(int32_t /*nPercent*/) {}

void CReportsManager::ContinueSchedule() {}
