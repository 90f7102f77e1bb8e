// The guard against password guessing on the operator port.
#include "qvsystem/operator/login/loginguard.h"

#include <algorithm>
#include <utility>

CLoginGuard g_LoginGuard;

CLoginGuard::CLoginGuard(size_t nMaxEntries)
    : m_nMaxEntries(std::max<size_t>(nMaxEntries, 1)), m_Clock([] { return time(nullptr); })
{
}

template <typename Map>
void CLoginGuard::Bound(Map& entries)
{
    while (entries.size() > m_nMaxEntries) {
        auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.second.tLast < b.second.tLast;
        });
        entries.erase(oldest);
    }
}

void CLoginGuard::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = std::move(clock);
}

void CLoginGuard::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Addresses.clear();
    m_Connections.clear();
}

void CLoginGuard::Prune(time_t tNow)
{
    if (tNow - m_tLastPrune < 60)
        return;
    m_tLastPrune = tNow;
    auto prune = [tNow](auto& entries) {
        for (auto it = entries.begin(); it != entries.end();) {
            if (tNow - it->second.tLast >= kForgetSeconds)
                it = entries.erase(it);
            else
                ++it;
        }
    };
    prune(m_Addresses);
    prune(m_Connections);
}

long CLoginGuard::WaitSeconds(const std::string& sAddress, long nFirstDelay, long nCap)
{
    if (nFirstDelay <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_Mutex);
    const time_t tNow = m_Clock();
    Prune(tNow);
    const auto it = m_Addresses.find(sAddress);
    if (it == m_Addresses.end() || it->second.nCount <= 0)
        return 0;
    long nDelay = nFirstDelay;
    for (int i = 1; i < it->second.nCount && nDelay < nCap; ++i)
        nDelay *= 2;
    nDelay = std::min(nDelay, std::max(nCap, nFirstDelay));
    const time_t tFree = it->second.tLast + nDelay;
    return tFree > tNow ? static_cast<long>(tFree - tNow) : 0;
}

int CLoginGuard::RecordFailure(int64_t nConnection, const std::string& sAddress, bool bAddress)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const time_t tNow = m_Clock();
    Prune(tNow);
    if (bAddress) {
        SFailures& address = m_Addresses[sAddress];
        address.nCount = std::min(address.nCount + 1, 64);
        address.tLast = tNow;
        Bound(m_Addresses);
    }
    SFailures& connection = m_Connections[nConnection];
    ++connection.nCount;
    connection.tLast = tNow;
    const int nCount = connection.nCount;
    Bound(m_Connections);
    // A connection that has used up its attempts is ended by the caller.
    if (nCount >= kFailuresPerConnection)
        m_Connections.erase(nConnection);
    return nCount;
}

void CLoginGuard::RecordSuccess(int64_t nConnection, const std::string& sAddress)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Addresses.erase(sAddress);
    m_Connections.erase(nConnection);
}
