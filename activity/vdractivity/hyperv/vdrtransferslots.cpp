#include "activity/vdractivity/hyperv/vdrtransferslots.h"

#include <chrono>
#include <utility>

bool CVDRTransferSlots::AcquireTransferSlot(const std::function<bool()>& isStopRequested)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    while (m_nInUse + 1 > kMaxTransfers) {
        if (isStopRequested && isStopRequested())
            return false;
        // Only a release wakes a waiter: a waiter that woke the next one
        // after each of its waits would keep the waiters waking each other
        // without end while all slots are taken.
        m_Changed.wait_for(lock, std::chrono::seconds(1));
    }
    ++m_nInUse;
    return true;
}

void CVDRTransferSlots::ReleaseTransferSlot()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_nInUse > 0)
            --m_nInUse;
    }
    m_Changed.notify_one();
}

uint32_t CVDRTransferSlots::InUse()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nInUse;
}

CTransferSlot::CTransferSlot(std::shared_ptr<CVDRTransferSlots> pSlots, const std::function<bool()>& isStopRequested)
    : m_pSlots(std::move(pSlots))
{
    m_bHeld = m_pSlots != nullptr && m_pSlots->AcquireTransferSlot(isStopRequested);
}

CTransferSlot::~CTransferSlot()
{
    if (m_bHeld)
        m_pSlots->ReleaseTransferSlot();
}
