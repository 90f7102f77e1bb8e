#include "qvsystem/app/testpacing.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "activity/vdractivity/vdrclock.h"
#include "api/apikeepalive.h"
#include "qvsystem/app/application.h"
#include "qvsystem/maintenance/periodicpass.h"
#include "system/chain/activity.h"
#include "system/schedule/schedulemanager.h"
#include "system/snapshots/storagesnapshotmanager.h"

namespace {

constexpr int kMaxPassSeconds = 60;
constexpr int kMaxFinalLinePauseMs = 1000;
constexpr int kMaxBillingPauseMs = 1000;
constexpr int kMaxShutdownSecondMs = 1000;

// The text, decimal digits only, as a number from nLow to nHigh; nNone for
// anything else.
int WholeNumber(const char* psz, int nLow, int nHigh, int nNone)
{
    if (psz == nullptr || *psz < '0' || *psz > '9')
        return nNone;
    char* pEnd = nullptr;
    errno = 0;
    const long n = std::strtol(psz, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || n < nLow || n > nHigh)
        return nNone;
    return static_cast<int>(n);
}

} // namespace

STestPacing ParseTestPacing(const char* pszPassSeconds, const char* pszFinalLinePauseMs,
                            const char* pszStorageLockSeconds, const char* pszPeriodicPassSeconds,
                            const char* pszSnapshotBatchSeconds, const char* pszBillingPauseMs,
                            const char* pszShutdownSecondMs, const char* pszStandbySecondMs,
                            const char* pszKeepAliveGraceSeconds)
{
    STestPacing pacing;
    pacing.nPeriodicPassSeconds = WholeNumber(pszPeriodicPassSeconds, 1, kPeriodicPassSeconds, 0);
    pacing.nSnapshotBatchSeconds = WholeNumber(pszSnapshotBatchSeconds, 1, kMaxPassSeconds, 0);
    pacing.nStorageLockSeconds = WholeNumber(pszStorageLockSeconds, 1, kMaxPassSeconds, 0);
    pacing.nSchedulePassSeconds = WholeNumber(pszPassSeconds, 1, kMaxPassSeconds, 0);
    pacing.nFinalLinePauseMs = WholeNumber(pszFinalLinePauseMs, 0, kMaxFinalLinePauseMs, -1);
    pacing.nBillingPauseMs = WholeNumber(pszBillingPauseMs, 0, kMaxBillingPauseMs, -1);
    pacing.nShutdownSecondMs = WholeNumber(pszShutdownSecondMs, 1, kMaxShutdownSecondMs, 0);
    pacing.nStandbySecondMs = WholeNumber(pszStandbySecondMs, 1, kMaxShutdownSecondMs, 0);
    pacing.nKeepAliveGraceSeconds =
        WholeNumber(pszKeepAliveGraceSeconds, 1, static_cast<int>(CApiKeepAlive::kGraceSeconds), 0);
    return pacing;
}

void ApplyTestPacing(CScheduleManager& scheduler)
{
    const STestPacing pacing =
        ParseTestPacing(std::getenv("QV_TEST_SCHEDULE_PASS_SECONDS"), std::getenv("QV_TEST_FINAL_LINE_PAUSE_MS"),
                        std::getenv("QV_TEST_STORAGE_LOCK_SECONDS"), std::getenv("QV_TEST_PERIODIC_PASS_SECONDS"),
                        std::getenv("QV_TEST_SNAPSHOT_BATCH_SECONDS"), std::getenv("QV_TEST_BILLING_PAUSE_MS"),
                        std::getenv("QV_TEST_SHUTDOWN_SECOND_MS"), std::getenv("QV_TEST_STANDBY_SECOND_MS"),
                        std::getenv("QV_TEST_KEEPALIVE_GRACE_SECONDS"));
    if (pacing.nSchedulePassSeconds > 0)
        scheduler.SetPassSeconds(pacing.nSchedulePassSeconds);
    if (pacing.nFinalLinePauseMs >= 0)
        CActivity::SetFinalLinePause(std::chrono::milliseconds(pacing.nFinalLinePauseMs));
    if (pacing.nStorageLockSeconds > 0)
        CQvSystemApplication::SetStorageLockPassSeconds(pacing.nStorageLockSeconds);
    if (pacing.nPeriodicPassSeconds > 0)
        SetPeriodicPassSeconds(pacing.nPeriodicPassSeconds);
    if (pacing.nSnapshotBatchSeconds > 0)
        g_StorageSnapshotManager.SetBatchSeconds(pacing.nSnapshotBatchSeconds);
    if (pacing.nBillingPauseMs >= 0)
        CQvSystemApplication::s_BillingListenPause.Set(std::chrono::milliseconds(pacing.nBillingPauseMs));
    if (pacing.nShutdownSecondMs > 0)
        g_Application.SetShutdownClock(SSecondClock::Paced(std::chrono::milliseconds(pacing.nShutdownSecondMs)));
    if (pacing.nStandbySecondMs > 0)
        SetSystemVDRSecond(std::chrono::milliseconds(pacing.nStandbySecondMs));
    if (pacing.nKeepAliveGraceSeconds > 0)
        g_sKeepaliveWatchdog.SetGraceSeconds(pacing.nKeepAliveGraceSeconds);
}
