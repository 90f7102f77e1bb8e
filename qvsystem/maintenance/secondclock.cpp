// The system's clock of whole seconds.
#include "qvsystem/maintenance/secondclock.h"

#include <chrono>
#include <thread>

SSecondClock SSecondClock::System()
{
    SSecondClock clock;
    clock.Now = [] { return std::time(nullptr); };
    clock.SleepSecond = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    return clock;
}
