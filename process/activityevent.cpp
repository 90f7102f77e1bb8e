/*
 * Keeps only the newest status line per activity and kind, and hands the whole batch to the caller
 * when a line is final or the last release is old enough. One mutex covers both the map and the
 * release time, so storing a line and deciding on a release are one step.
 */
#include "process/activityevent.h"

#include <exception>

#include "platform/threadstart.h"

CActivityEvent g_ActivityEvent;

CActivityEvent::CActivityEvent(Clock pfnClock) : m_pfnClock(pfnClock), m_tLastRelease(Now()) {}

time_t CActivityEvent::Now() const
{
    return m_pfnClock != nullptr ? m_pfnClock() : time(nullptr);
}

void CActivityEvent::Add(int64_t nActivityId, const SysMonitorLogList& line, std::vector<SysMonitorLogList>& out)
{
    out.clear();
    // The inner casts stop sign extension: activity -1 with kind 1 gives 0x1FFFFFFFF, not a key
    // whose kind half is overwritten.
    const uint64_t nKey = (static_cast<uint64_t>(static_cast<uint32_t>(line.m_nKind)) << 32) |
                          static_cast<uint32_t>(nActivityId);
    try {
        std::lock_guard<std::mutex> lock(m_Lock);
        SysMonitorLogList& kept = m_Batch[nKey];
        kept = line;
        kept.m_nActivityId = nActivityId;
        const time_t tNow = Now();
        // With a release at 100, a line at 102 waits and one at 103 releases.
        if (line.m_nKind != kMonitorKindFinal && tNow - m_tLastRelease <= kReleaseSeconds)
            return;
        out.reserve(m_Batch.size());
        for (auto& entry : m_Batch)
            out.push_back(std::move(entry.second));
        m_Batch.clear();
        m_tLastRelease = tNow;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        out.clear();
    }
}

void CActivityEvent::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Batch.clear();
    m_tLastRelease = Now();
}
