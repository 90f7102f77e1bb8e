// The guard against password guessing on the operator port.
#include "qvsystem/operator/login/loginguard.h"

#include <algorithm>
#include <utility>

CLoginGuard g_LoginGuard;

namespace {

// An address holds no line break, so the pair is told apart whatever the
// account's name.
std::string AccountKey(const std::string& sAddress, const std::string& sUser)
{
    return sAddress + '\n' + sUser;
}

}  // namespace

// A limit of 0 is raised to 1, so Bound does not empty a map that has just received an entry.
CLoginGuard::CLoginGuard(size_t nMaxEntries)
    : m_nMaxEntries(std::max<size_t>(nMaxEntries, 1)), m_Clock([] { return time(nullptr); })
{
}

// Searches the whole map for each entry it drops. RecordFailure adds at most one entry per map
// before calling it, so one pass is enough there.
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
    m_Accounts.clear();
    m_Connections.clear();
}

void CLoginGuard::Prune(time_t tNow)
{
    // Limits the full walk over both maps to once a minute, however many logins arrive.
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
    prune(m_Accounts);
    prune(m_Connections);
}

long CLoginGuard::WaitSeconds(const std::string& sAddress, const std::string& sUser, long nFirstDelay, long nCap)
{
    if (nFirstDelay <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_Mutex);
    const time_t tNow = m_Clock();
    Prune(tNow);
    const auto it = m_Accounts.find(AccountKey(sAddress, sUser));
    if (it == m_Accounts.end() || it->second.nCount <= 0)
        return 0;
    // With a first delay of 2 and a cap of 30, four failures give 2, 4, 8, 16; a fifth gives 32,
    // cut to 30. Stopping at the cap also keeps high counts from doubling on. A cap below the
    // first delay does not shorten it.
    long nDelay = nFirstDelay;
    for (int i = 1; i < it->second.nCount && nDelay < nCap; ++i)
        nDelay *= 2;
    nDelay = std::min(nDelay, std::max(nCap, nFirstDelay));
    // Counted from the last failure: with a delay of 8 and a failure at 100, an attempt at 103
    // must wait 5 more seconds.
    const time_t tFree = it->second.tLast + nDelay;
    return tFree > tNow ? static_cast<long>(tFree - tNow) : 0;
}

int CLoginGuard::RecordFailure(int64_t nConnection, const std::string& sAddress, const std::string& sUser)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const time_t tNow = m_Clock();
    Prune(tNow);
    SFailures& account = m_Accounts[AccountKey(sAddress, sUser)];
    // The count stops at 64, so a long run of failures cannot overflow it.
    account.nCount = std::min(account.nCount + 1, 64);
    account.tLast = tNow;
    Bound(m_Accounts);
    SFailures& connection = m_Connections[nConnection];
    ++connection.nCount;
    connection.tLast = tNow;
    // Copied out first, because Bound may erase this very entry and leave the reference dangling.
    const int nCount = connection.nCount;
    Bound(m_Connections);
    // A connection that has used up its attempts is ended by the caller.
    if (nCount >= kFailuresPerConnection)
        m_Connections.erase(nConnection);
    return nCount;
}

void CLoginGuard::RecordSuccess(int64_t nConnection, const std::string& sAddress, const std::string& sUser)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Other accounts at the same address keep their counts.
    m_Accounts.erase(AccountKey(sAddress, sUser));
    m_Connections.erase(nConnection);
}
