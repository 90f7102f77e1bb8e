#include "qvsystem/operator/filerestore/keyattempts.h"

#include "api/eventlog.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/keys/operatorlimit.h"
#include "qvsystem/operator/operframe.h"

namespace keytrials {
namespace {

// The event row of a refusal: a warning of the server's administration.
constexpr int kRefusalEventType = 1;
constexpr int kRefusalEventCategory = 8;

COperatorLimit g_Trials(kKeyTrialLimit, kKeyTrialWindowSeconds);

} // namespace
} // namespace keytrials

bool TakeKeyTrial(const std::string& sOperator, CApiError& error)
{
    using namespace keytrials;
    const int64_t nWait = g_Trials.Admit(sOperator);
    if (nWait == 0)
        return true;
    operframe::SetKeyFailure(error, "QVERR_OPER_KEY_TRIALS_LIMITED", sOperator.c_str(), nWait);
    AddEventLog(kRefusalEventType, kRefusalEventCategory, error.m_nNumber, error.m_sText.c_str(), sOperator.c_str(),
                0, "");
    return false;
}

void SetKeyTrialClock(KeyTrialClock pfnClock)
{
    keytrials::g_Trials.SetClock(pfnClock);
}

void ClearKeyTrials()
{
    keytrials::g_Trials.Reset();
}
