#include "activity/vdractivity/vdrclock.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/platform.h"

namespace {

class CSystemVDRClock : public IVDRClock {
public:
    int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }
    uint64_t Milliseconds() override { return PlatformClockCount(); }
    void SleepSeconds(int64_t nSeconds) override
    {
        if (nSeconds > 0)
            std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    }
};

} // namespace

IVDRClock& SystemVDRClock()
{
    static CSystemVDRClock* pClock = new CSystemVDRClock;
    return *pClock;
}
