// Test support: the channels' clock (api/channelstart.h) for the life of the
// object, moved on by the test, so that no test waits for a deadline or a
// report interval itself.  It only ever runs forward, ten minutes past where
// the last object of the process left it, so that the intervals of earlier
// tests are long over.  The source reports (api/sourcereports.h) that
// earlier tests held back are written when the clock is installed, and this
// test's when it is removed, so that no test sees another's.
//
//   CTestChannelClock clock;
//   clock.Advance(CSourceReports::kIntervalMs);
#pragma once

#include <atomic>
#include <cstdint>

#include "api/channelstart.h"
#include "api/eventlog.h"
#include "api/sourcereports.h"

class CTestChannelClock {
public:
    static constexpr uint64_t kMinute = CSourceReports::kIntervalMs;

    CTestChannelClock()
    {
        s_tNow += 10 * kMinute;
        m_pfnPrevious = SetChannelClock(&Now);
        WriteHeldBack();
    }
    ~CTestChannelClock()
    {
        WriteHeldBack();
        SetChannelClock(m_pfnPrevious);
    }
    CTestChannelClock(const CTestChannelClock&) = delete;
    CTestChannelClock& operator=(const CTestChannelClock&) = delete;

    void Advance(uint64_t nMs) { s_tNow += nMs; }

private:
    static void WriteHeldBack()
    {
        ReportHeldBackFromSources(true);
        FlushEventLog();
    }
    static uint64_t Now() { return s_tNow.load(); }
    static inline std::atomic<uint64_t> s_tNow{5'000'000};
    ChannelClock m_pfnPrevious = nullptr;
};
