/*
 * Runs one recovery request from start to interruption: StartRecoveryActivity hands the activity
 * to the manager, and Run reports event 4, gives up the lock, reports event 2 and sets result code
 * 0.
 */
#include "activity/recoveryactivity.h"

#include <utility>

#include "ombrixapi/apierror.h"
#include "qvlocale/resourcereader.h"
#include "system/activitymanager.h"

CQvRecovery::CQvRecovery(int64_t nAccountId, int64_t nClientId, int64_t nSetId, std::string sSetName,
                         std::shared_ptr<void> pOwnership, int32_t nMode, IRecoveryReport* pReport)
    : CGenericSystemActivity(kActivityType),
      m_nAccountId(nAccountId),
      m_nClientId(nClientId),
      m_nSetId(nSetId),
      m_sSetName(std::move(sSetName)),
      m_nMode(nMode),
      m_pOwnership(std::move(pOwnership)),
      m_pReport(pReport)
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    // Reads the member, because the parameter sSetName has been moved from by now.
    SetDescription(m_sSetName.c_str());
}

void CQvRecovery::Report(int32_t nEvent)
{
    if (m_pReport != nullptr)
        m_pReport->UpdateRequest(m_nClientId, m_nSetId, nEvent, true);
}

void CQvRecovery::Run()
{
    // Set id 0 stands for the libraries, so no backup set is attached then.
    if (m_nSetId > 0)
        SetBackupSet(m_nSetId);
    Report(kEventStarted);
    // No rescan is made: the request is left pending, never reported done.
    std::shared_ptr<void> pOwnership = std::move(m_pOwnership);
    // This activity's share of the lock goes before event 2, so a receiver of that event no longer
    // finds it held here.
    pOwnership.reset();
    Report(kEventInterrupted);
    ReportStopReason(g_ResourceReader.getActivityName("DRECOVERY").c_str());
    SetResultCode(0);
}

bool StartRecoveryActivity(CActivityManager& manager, const std::shared_ptr<CQvRecovery>& pActivity,
                           CApiError& error)
{
    return manager.StartActivity(pActivity, error);
}
