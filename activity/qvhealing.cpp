#include "activity/qvhealing.h"

#include "qvlocale/resourcereader.h"

CQvHealing::CQvHealing(uint64_t nFlags, IHealingQueue* pQueue)
    : CGenericSystemActivity(healing::kActivityType), m_nFlags(nFlags), m_pQueue(pQueue)
{
    SetActivityType(healing::kActivityType);
    SetSubType(healing::SubTypeOf(nFlags));
    SetOwner(kSystemOwnerId, "");
}

void CQvHealing::HealOne(HealingEntry& entry)
{
    const int64_t nId = GetActivityId();
    m_pQueue->UpdateHealing(entry, healing::kEventStart, nId);
    // The pace the check would keep; nothing is checked yet.
    (void)m_pQueue->GetSpeedFactor(m_nFlags);
    m_pQueue->UpdateHealing(entry, healing::kEventInterrupted, nId);
}

void CQvHealing::Run()
{
    while (!IsStopRequested()) {
        HealingEntry entry;
        if (m_pQueue != nullptr && m_pQueue->NextHealing(entry, m_nFlags, GetActivityId())) {
            HealOne(entry);
            continue;
        }
        if (m_pQueue == nullptr || !m_pQueue->NeedHealing(m_nFlags))
            break;
        std::unique_lock<std::mutex> lock(m_WaitLock);
        m_Woken.wait_for(lock, m_tIdleWait, [this] { return IsStopRequested(); });
    }
    ReportStopReason(g_ResourceReader.getActivityName("SELF_HEALING").c_str());
    SetResultCode(0);
}

void CQvHealing::OnStop()
{
    std::lock_guard<std::mutex> lock(m_WaitLock);
    m_Woken.notify_all();
}
