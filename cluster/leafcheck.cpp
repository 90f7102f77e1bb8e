// A leaf's checks against its director.
#include "cluster/leafcheck.h"

#include <cstdlib>
#include <ctime>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/remotedirector.h"

namespace {

constexpr int64_t kClockTolerance = 30;
constexpr int32_t kLeafErrorType = 0x301;
constexpr int32_t kLeafWarningType = 0x201;

// ctime_r ends its text with a newline, which the loop strips so the result fits inside a message.
// A time whose year it cannot express gives null, and the bare number of seconds is returned
// instead.
std::string ClockText(int64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    char szText[64] = {};
    if (ctime_r(&t, szText) == nullptr)
        return std::to_string(nTime);
    std::string sText = szText;
    while (!sText.empty() && (sText.back() == '\n' || sText.back() == '\r'))
        sText.pop_back();
    return sText;
}

} // namespace

// The version decides first: a negative answer means the exchange failed, a positive one that the
// versions differ, and either ends the check before the clocks are read. sError is written only
// for differing versions. A clock mismatch is reported but still returns kPassed.
ELeafCheck CheckLeafAgainstDirector(CRemoteDirector& director, const LeafCheckOptions& options, std::string& sError)
{
    CApiError error;
    const int32_t nCompared = director.CompareVersion(options.sOwnVersion, error);
    if (nCompared < 0)
        return ELeafCheck::kExchangeFailed;
    if (nCompared > 0) {
        CApiError differs;
        SetKeyError(differs, kLeafErrorType, "QVERR_N1_VERSION_DIFFERS", options.sOwnVersion);
        sError = differs.m_sText;
        return ELeafCheck::kVersionDiffers;
    }

    auto now = [&options] { return options.now ? options.now() : static_cast<int64_t>(time(nullptr)); };
    const int64_t nBefore = now();
    const int64_t nDirector = director.getCurrentTime();
    const int64_t nAfter = now();
    // The director's answer is compared with the midpoint of the local times before and after the
    // call, so that the call's own duration weighs little. With 1000 before and 1010 after, the
    // midpoint is 1005: a director at 1035 is exactly 30 off and passes quietly, one at 1036
    // causes the warning.
    const int64_t nMiddle = (nBefore + nAfter) / 2;
    if (std::llabs(nMiddle - nDirector) > kClockTolerance) {
        CApiError warning;
        SetKeyError(warning, kLeafWarningType, "QVERR_N1_TIME_MISMATCH", options.sHostName, ClockText(nMiddle),
                    ClockText(nDirector));
        if (options.report)
            options.report(warning);
        else
            LogApiError(warning, "", 0, "N+1 Manager");
    }
    return ELeafCheck::kPassed;
}

bool WaitForDirectorRun(CRemoteDirector& director, const std::function<bool()>& keepWaiting,
                        const std::function<void()>& pause)
{
    // keepWaiting is asked before every query, the first included, so a stop already requested
    // returns false without calling the director.
    while (keepWaiting()) {
        const int32_t nStatus = director.getDirectorStatus();
        if (nStatus == CQvDirector::kStatusReady)
            return true;
        // Only a negative status ends the wait as a failure; a positive one means asking again
        // after the pause.
        if (nStatus < 0)
            return false;
        pause();
    }
    return false;
}
