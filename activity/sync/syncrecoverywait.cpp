// The synchronisation's wait for a disaster-recovery rescan of its set.
#include "activity/sync/syncrecoverywait.h"

#include <atomic>
#include <thread>

#include "activity/recovery/recoveryactivity.h"
#include "activity/sync/syncactivity.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/localizedstring.h"

namespace {

std::atomic<ISyncRecoveryRequests*> g_pSyncRecoveryRequests{nullptr};

constexpr int32_t kStatePending = 2;
constexpr int32_t kStateFinished = 5;
constexpr int32_t kEventStartFailed = 1;
constexpr int kWaitSteps = 30;

}  // namespace

ISyncRecoveryRequests* SetSyncRecoveryRequests(ISyncRecoveryRequests* pRequests)
{
    return g_pSyncRecoveryRequests.exchange(pRequests);
}

ISyncRecoveryRequests* GetSyncRecoveryRequests()
{
    return g_pSyncRecoveryRequests.load();
}

void CSyncActivity::WaitForRecovery()
{
    ISyncRecoveryRequests* pRequests = GetSyncRecoveryRequests();
    if (pRequests == nullptr || !pRequests->IsRecovery())
        return;
    SetStatusKey(kMonitorKindStatus, "MON_MSG_SYNC_WAITING_FOR_DR");
    while (IsUp()) {
        const int32_t nState = pRequests->GetRequestState(m_nClientID, m_nSetId);
        if (nState == 0 || nState == kStateFinished)
            return;
        if (nState == kStatePending) {
            auto pRescan = std::make_shared<CQvRecovery>(m_nAccountID, m_nClientID, m_nSetId, m_sSetName,
                                                         nullptr, pRequests->Reporter());
            CApiError error;
            if (!pRequests->StartActivity(pRescan, error)) {
                Report(error);
                pRequests->UpdateRequest(m_nClientID, m_nSetId, kEventStartFailed, true);
            } else {
                std::lock_guard<std::mutex> lock(m_StateMutex);
                m_pRescan = std::move(pRescan);
            }
        }
        for (int i = 0; i < kWaitSteps && IsUp(); ++i)
            std::this_thread::sleep_for(pRequests->WaitStep());
    }
}
