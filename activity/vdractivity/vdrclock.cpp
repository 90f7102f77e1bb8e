#include "activity/vdractivity/vdrclock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/platform.h"

namespace {

std::atomic<int64_t> g_nVDRSecondMs{1000};

class CSystemVDRClock : public IVDRClock {
public:
    int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }
    uint64_t Milliseconds() override { return PlatformClockCount(); }
    void SleepSeconds(int64_t nSeconds) override
    {
        if (nSeconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(nSeconds * g_nVDRSecondMs.load()));
    }
};

} // namespace

IVDRClock& SystemVDRClock()
{
    static CSystemVDRClock* pClock = new CSystemVDRClock;
    return *pClock;
}

void SetSystemVDRSecond(std::chrono::milliseconds second)
{
    g_nVDRSecondMs = second.count() < 1 ? 1 : static_cast<int64_t>(second.count());
}
