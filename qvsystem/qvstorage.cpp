/*
 * Holds file-system changes back while the storage is locked.
 */
#include "qvsystem/qvstorage.h"

#include <chrono>

CQvStorage g_QvStorage;

void CQvStorage::Lock()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLocked.store(true, std::memory_order_release);
}

void CQvStorage::Unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bLocked.store(false, std::memory_order_release);
    }
    m_Unlocked.notify_all();
}

void CQvStorage::WaitWhileLocked()
{
    if (!m_bLocked.load(std::memory_order_acquire))
        return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    // A wake-up or a one-second timeout does not end the wait by itself; the flag is tested again,
    // so a spurious wake-up lets nobody through.
    while (m_bLocked.load(std::memory_order_acquire))
        m_Unlocked.wait_for(lock, std::chrono::seconds(1));
}

void FSChangeCallback()
{
    g_QvStorage.WaitWhileLocked();
}
