/*
 * Limits sending to a number of bytes per one-second window, with the limit either fixed or taken
 * from a weekly schedule and scaled by a percentage. Send asks GetCurrentLimit for the allowance,
 * reserves room in the window, then calls the sender with no lock held. The schedule and the
 * window have separate mutexes, and the limit is worked out before the window is locked, so the
 * two are not nested. A resulting limit of 0 or less means no throttling.
 */
#include "api/bandwidthcontrol.h"

#include <algorithm>

#include "api/sendreceivebuffer.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kMinutesPerWeek = 7 * 24 * 60;

time_t SystemNow()
{
    return time(nullptr);
}

} // namespace

bool UDsmaller(const _bandwidth_schedule_detail& a, const _bandwidth_schedule_detail& b)
{
    return a.nWeekMinute < b.nWeekMinute;
}

CBandwidthControl::CBandwidthControl() : m_pfnNow(SystemNow), m_pfnClockMs(PlatformClockCount)
{
}

CBandwidthControl::CBandwidthControl(const std::vector<_bandwidth_schedule_detail>& schedule)
    : CBandwidthControl()
{
    SetSchedule(schedule);
}

void CBandwidthControl::SetTimeSources(NowFunction pfnNow, ClockFunction pfnClockMs)
{
    m_pfnNow = pfnNow ? pfnNow : SystemNow;
    m_pfnClockMs = pfnClockMs ? pfnClockMs : PlatformClockCount;
}

void CBandwidthControl::SetLimit(int64_t nBytesPerSecond)
{
    m_bScheduled = false;
    m_tNextChange = 0;
    m_nLimit = nBytesPerSecond;
}

void CBandwidthControl::SetSchedule(const std::vector<_bandwidth_schedule_detail>& schedule)
{
    m_bScheduled = false;
    {
        std::lock_guard<std::mutex> lock(m_muxSchedule);
        m_Schedule = schedule;
        // A stable sort keeps entries of the same minute in the order given, so unique retains the
        // first: of two entries at 600, the earlier one in the input wins.
        std::stable_sort(m_Schedule.begin(), m_Schedule.end(), UDsmaller);
        m_Schedule.erase(std::unique(m_Schedule.begin(), m_Schedule.end(),
                                     [](const _bandwidth_schedule_detail& a,
                                        const _bandwidth_schedule_detail& b) {
                                         return a.nWeekMinute == b.nWeekMinute;
                                     }),
                         m_Schedule.end());
    }
    // Zero makes the next GetCurrentLimit evaluate the new schedule at once.
    m_tNextChange = 0;
    m_bScheduled = true;
}

void CBandwidthControl::SetPercent(int64_t nPercent)
{
    if (nPercent <= 0)
        nPercent = 1;
    else if (nPercent > 100)
        nPercent = 100;
    m_nPercent = nPercent;
}

int64_t CBandwidthControl::GetCurrentLimit()
{
    const double dFactor = static_cast<double>(m_nPercent.load()) / 100.0;

    if (m_bScheduled) {
        const time_t tNow = m_pfnNow();
        if (tNow >= m_tNextChange) {
            std::lock_guard<std::mutex> lock(m_muxSchedule);
            // Another thread may have evaluated the boundary meanwhile.
            if (tNow >= m_tNextChange) {
                if (m_Schedule.empty()) {
                    m_bScheduled = false;
                    m_nLimit = 0;
                    m_tNextChange = 0;
                    return 0;
                }
                struct tm tmNow {};
                PlatformLocalTime(static_cast<long>(tNow), &tmNow);
                // Minutes since Sunday 00:00 local time: Monday 08:30 gives (1 * 24 + 8) * 60 + 30
                // = 1950.
                const int64_t m = (static_cast<int64_t>(tmNow.tm_wday) * 24 + tmNow.tm_hour) * 60 +
                                  tmNow.tm_min;
                size_t i = 0;
                while (i < m_Schedule.size() && m_Schedule[i].nWeekMinute <= m)
                    ++i;
                int64_t c;
                // Here i is the first entry later than m. With entries at 480 and 1080 and m =
                // 600, i is 1: entry 0 applies until 1080.
                if (i > 0 && i < m_Schedule.size()) {
                    m_nLimit = m_Schedule[i - 1].nLimit;
                    c = m_Schedule[i].nWeekMinute;
                } else {
                    // Before the first entry or after the last: the last entry
                    // of the week goes on across the week's end.
                    m_nLimit = m_Schedule.back().nLimit;
                    c = m_Schedule.front().nWeekMinute;
                }
                // A start earlier in the week than m belongs to next week: c = 480 and m = 9000
                // give 480 + 10080 - 9000 = 1560 minutes.
                m_tNextChange = tNow + 60 * ((c >= m ? c : c + kMinutesPerWeek) - m);
            }
        }
    }
    // The percentage is applied on each call, so SetPercent takes effect without waiting for a
    // schedule boundary.
    return static_cast<int64_t>(static_cast<double>(m_nLimit.load()) * dFactor);
}

long CBandwidthControl::Send(VirtualSender* pSender, const void* pData, unsigned nLen,
                             bool& bThrottled)
{
    if (!pSender->IsConnected())
        return 0;
    bThrottled = false;
    const int64_t nAllowed = GetCurrentLimit();
    if (nAllowed <= 0)
        return pSender->Send(pData, nLen);

    // The room is taken from the window before the bytes go to the sender,
    // so threads sending at once never get more than the window allows; what
    // the sender does not take is given back to the same window.
    int64_t nOffer = 0;
    uint64_t nWindow = 0;
    {
        std::lock_guard<std::mutex> lock(m_muxWindow);
        const uint64_t nNow = m_pfnClockMs();
        if (nNow < m_nWindowStart.load()) {
            // The clock count went back: the window starts anew from 0.
            m_nWindowStart = 0;
        }
        if (nNow - m_nWindowStart.load() >= 1000) {
            m_nWindowStart = nNow;
            m_nSentInWindow = 0;
            ++m_nWindowNumber;
        }
        const int64_t nSent = m_nSentInWindow.load();
        // The flag tells a full window from a sender that took nothing, as both return 0.
        if (nSent >= nAllowed) {
            bThrottled = true;
            return 0;
        }
        // With 1000 allowed and 900 used, a 400-byte call offers 100; the caller must send the
        // rest later.
        nOffer = std::min<int64_t>(nLen, nAllowed - nSent);
        m_nSentInWindow = nSent + nOffer;
        nWindow = m_nWindowNumber;
    }
    const long nMoved = pSender->Send(pData, static_cast<unsigned>(nOffer));
    // A negative result counts as nothing moved, so the whole offer is given back.
    const int64_t nUnused = nOffer - std::max<long>(nMoved, 0);
    if (nUnused > 0) {
        std::lock_guard<std::mutex> lock(m_muxWindow);
        // If another thread has opened a new window meanwhile, its count never included this
        // offer, and subtracting would allow too much.
        if (nWindow == m_nWindowNumber)
            m_nSentInWindow -= nUnused;
    }
    return nMoved;
}

bool CBandwidthControl::IsOverLimit()
{
    const int64_t nAllowed = GetCurrentLimit();
    if (nAllowed <= 0)
        return false;
    std::lock_guard<std::mutex> lock(m_muxWindow);
    const uint64_t nNow = m_pfnClockMs();
    const uint64_t nStart = m_nWindowStart.load();
    // A clock that went back is measured from 0, as in Send, but the window is left unchanged.
    // After 1000 ms the old count no longer matters, because the next throttled Send starts
    // afresh.
    const uint64_t nElapsed = nNow >= nStart ? nNow - nStart : nNow;
    return nElapsed < 1000 && m_nSentInWindow.load() >= nAllowed;
}
