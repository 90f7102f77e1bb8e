#include "api/channelstart.h"

#include <atomic>
#include <string>

#include "api/sourcereports.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Type word of the report: warning class, category 1.
constexpr int32_t kStartDeadlineWarning = 0x201;

std::atomic<ChannelClock> g_pfnChannelClock{nullptr};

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

void ReportOverdueChannelStart(uint64_t nPeer, uint64_t nDeadlineMs)
{
    CApiError warning;
    SetKeyError(warning, kStartDeadlineWarning, "QVERR_CHANNEL_START_DEADLINE",
                static_cast<int64_t>(nDeadlineMs / 1000));
    ReportFromSource(nPeer, warning, 0);
}
