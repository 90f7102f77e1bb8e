#include "system/notify/snmpmanager.h"

#include <ctime>

CQvSnmpManager g_SnmpManager;

void CQvSnmpManager::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = false;
}

bool CQvSnmpManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

void CQvSnmpManager::SetSettings(const SSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Configured = settings;
    m_bLoaded = false;
}

std::vector<CQvSnmpManager::STrap> CQvSnmpManager::SentTraps()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::vector<STrap>(m_Sent.begin(), m_Sent.end());
}

void CQvSnmpManager::ClearSentTraps()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.clear();
}

void CQvSnmpManager::SendTrap(int64_t nEvent, int64_t nValue)
{
    SendTrapAt(nEvent, nValue, static_cast<int64_t>(std::time(nullptr)));
}

std::string CQvSnmpManager::TrapNumber(int64_t nEvent, int64_t nValue) const
{
    switch (nEvent) {
    case 0x1: return "1";
    case 0x2: return "2";
    case 0x4: return "3";
    case kSnmpEventMemoryLoad: return nValue > m_Loaded.m_nMaxMemoryLoad ? "5" : "";
    case kSnmpEventStorageLoad: return nValue > m_Loaded.m_nMaxDiskLoad ? "6" : "";
    case 0x20: return "7";
    case 0x40: return "4";
    case 0x80: return "8";
    case 0x100: return "9";
    case kSnmpEventHeartbeat: return "100";
    case 0x4000: return "14";
    case kSnmpEventClusterReformed: return "15";
    case kSnmpEventStorageLock: return nValue != 0 ? "16" : "17";
    case kSnmpEventCriticalStatus: return "22";
    default: return "";
    }
}

void CQvSnmpManager::SendTrapAt(int64_t nEvent, int64_t nValue, int64_t nNow)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bLoaded) {
        m_Loaded = m_Configured;
        if (m_Loaded.m_nHeartbeatSeconds > 0)
            m_Loaded.m_nMonitorMask |= kSnmpEventHeartbeat;
        m_LastSent.clear();
        m_bLoaded = true;
    }
    if (m_Loaded.m_Destinations.empty() || (m_Loaded.m_nMonitorMask & nEvent) == 0)
        return;
    int64_t& nLastSent = m_LastSent[nEvent];
    const int64_t nInterval =
        nEvent == kSnmpEventHeartbeat ? m_Loaded.m_nHeartbeatSeconds : m_Loaded.m_nTrapIntervalSeconds;
    // An interval of 0 limits nothing (two changes within one second both
    // go out); otherwise the interval's end is inclusive.
    if (nInterval > 0 && nNow - nLastSent <= nInterval)
        return;
    const std::string sTrap = TrapNumber(nEvent, nValue);
    if (sTrap.empty())
        return;
    // The trap transport comes with the notifications' own work; the trap
    // is recorded once for all destinations.
    m_Sent.push_back(STrap{nEvent, sTrap, nValue, nNow});
    if (m_Sent.size() > kKeptTraps)
        m_Sent.pop_front();
    nLastSent = nNow;
}
