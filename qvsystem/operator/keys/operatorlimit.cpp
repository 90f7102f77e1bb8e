// Per-operator request limits.
#include "qvsystem/operator/keys/operatorlimit.h"

#include <ctime>

namespace operatorlimit {

int64_t SystemNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace operatorlimit

COperatorLimit g_KeyConversionLimit(30, 60);

COperatorLimit::COperatorLimit(int nMax, int64_t nWindowSeconds)
    : m_nMax(nMax), m_nWindow(nWindowSeconds), m_pfnNow(&operatorlimit::SystemNow)
{
}

int64_t COperatorLimit::Admit(const std::string& sUser)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int64_t tNow = m_pfnNow();
    // Users whose last request left the window are forgotten.
    for (auto it = m_Times.begin(); it != m_Times.end();) {
        std::deque<int64_t>& times = it->second;
        // Times after now were counted before the clock was set back.
        while (!times.empty() && times.back() > tNow)
            times.pop_back();
        while (!times.empty() && times.front() <= tNow - m_nWindow)
            times.pop_front();
        it = times.empty() ? m_Times.erase(it) : std::next(it);
    }
    std::deque<int64_t>& times = m_Times[sUser];
    if (static_cast<int>(times.size()) >= m_nMax) {
        const int64_t nWait = times.front() + m_nWindow - tNow;
        return nWait > 0 ? nWait : 1;
    }
    times.push_back(tNow);
    return 0;
}

void COperatorLimit::SetClock(Clock pfnNow)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pfnNow = pfnNow != nullptr ? pfnNow : &operatorlimit::SystemNow;
}

void COperatorLimit::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Times.clear();
}
