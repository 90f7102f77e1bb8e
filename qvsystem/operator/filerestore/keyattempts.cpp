#include "qvsystem/operator/filerestore/keyattempts.h"

#include <ctime>
#include <deque>
#include <map>
#include <mutex>

#include "api/eventlog.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"

namespace keytrials {
namespace {

// The event row of a refusal: a warning of the server's administration.
constexpr int kRefusalEventType = 1;
constexpr int kRefusalEventCategory = 8;

std::mutex g_Mutex;
std::map<std::string, std::deque<int64_t>> g_Trials;
KeyTrialClock g_pfnClock = nullptr;

int64_t Now()
{
    return g_pfnClock != nullptr ? g_pfnClock() : static_cast<int64_t>(std::time(nullptr));
}

} // namespace
} // namespace keytrials

bool TakeKeyTrial(const std::string& sOperator, CApiError& error)
{
    using namespace keytrials;
    int64_t nWait = 0;
    {
        std::lock_guard lock(g_Mutex);
        const int64_t nNow = Now();
        std::deque<int64_t>& trials = g_Trials[sOperator];
        while (!trials.empty() && (trials.front() > nNow || nNow - trials.front() >= kKeyTrialWindowSeconds))
            trials.pop_front();
        if (static_cast<int>(trials.size()) < kKeyTrialLimit) {
            trials.push_back(nNow);
            return true;
        }
        nWait = kKeyTrialWindowSeconds - (nNow - trials.front());
    }
    operframe::SetKeyFailure(error, "QVERR_OPER_KEY_TRIALS_LIMITED", sOperator.c_str(), nWait);
    AddEventLog(kRefusalEventType, kRefusalEventCategory, error.m_nNumber, error.m_sText.c_str(), sOperator.c_str(),
                0, "");
    return false;
}

void SetKeyTrialClock(KeyTrialClock pfnClock)
{
    std::lock_guard lock(keytrials::g_Mutex);
    keytrials::g_pfnClock = pfnClock;
}

void ClearKeyTrials()
{
    std::lock_guard lock(keytrials::g_Mutex);
    keytrials::g_Trials.clear();
}
