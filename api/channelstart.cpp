#include "api/channelstart.h"

#include <atomic>
#include <string>

#include "api/eventlog.h"
#include "api/sendreceivebuffer.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Type word of the report: warning class, category 1.
constexpr int32_t kStartDeadlineWarning = 0x201;

std::atomic<ChannelClock> g_pfnChannelClock{nullptr};

CChannelStartReports& StartReports()
{
    static CChannelStartReports s_Reports;
    return s_Reports;
}

}  // namespace

ChannelClock SetChannelClock(ChannelClock pfnClock)
{
    return g_pfnChannelClock.exchange(pfnClock);
}

uint64_t ChannelClockMs()
{
    const ChannelClock pfnClock = g_pfnChannelClock.load();
    return pfnClock != nullptr ? pfnClock() : PlatformClockCount();
}

uint64_t ChannelStartDeadlineMs()
{
    const int nId = configid::kHandshakeDeadline;
    const long nSeconds = ConfigValueInRange(nId, Settings().GetLong(nId));
    return static_cast<uint64_t>(nSeconds > 0 ? nSeconds : ConfigDefaultLong(nId)) * 1000;
}

// ---------------------------------------------------------------------------
// reports

CChannelStartReports::CChannelStartReports(size_t nMaxSources)
    : m_nMaxSources(nMaxSources > 0 ? nMaxSources : 1)
{
}

bool CChannelStartReports::Count(uint64_t nSource, uint64_t tNow, uint64_t& nCloses)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_Sources.find(nSource);
    if (it == m_Sources.end()) {
        if (m_Sources.size() >= m_nMaxSources && !m_Reported.empty()) {
            m_Sources.erase(m_Reported.back());
            m_Reported.pop_back();
        }
        m_Reported.push_front(nSource);
        Source source;
        source.tReported = tNow;
        source.position = m_Reported.begin();
        m_Sources.emplace(nSource, source);
        nCloses = 1;
        return true;
    }
    Source& source = it->second;
    ++source.nUnreported;
    if (tNow >= source.tReported && tNow - source.tReported < kIntervalMs)
        return false;
    // The interval is over (or the clock went back): report now.
    nCloses = source.nUnreported;
    source.nUnreported = 0;
    source.tReported = tNow;
    m_Reported.splice(m_Reported.begin(), m_Reported, source.position);
    return true;
}

size_t CChannelStartReports::GetSourceCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Sources.size();
}

void ReportOverdueChannelStart(uint64_t nPeer, uint64_t nDeadlineMs)
{
    uint64_t nCloses = 0;
    if (!StartReports().Count(nPeer, ChannelClockMs(), nCloses))
        return;
    CApiError warning;
    SetKeyError(warning, kStartDeadlineWarning, "QVERR_CHANNEL_START_DEADLINE",
                static_cast<int64_t>(nDeadlineMs / 1000), static_cast<int64_t>(nCloses));
    LogApiError(warning, "", 0, DottedAddress(nPeer).c_str());
}
