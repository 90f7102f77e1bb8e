#include "api/managercleanup.h"

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "platform/qvdebug.h"

CManagerClean g_ManagerCleanup;

namespace {

// Catalogue number of "QVERR_START_MANAGER_CLEAN", used when no resource
// package is installed.
constexpr long kStartManagerCleanNumber = 104601;
// Catalogue number of "QVERR_MANAGER_CLEAN_STOP_TIMEOUT", used when no
// resource package is installed.
constexpr long kCleanStopTimeoutNumber = 119510;
// Event code of the clean-up step in the manager's event history.
constexpr unsigned kEventCleanup = 6;

}  // namespace

CManagerClean::CManagerClean()
    : m_Pool(kIdleLimit, &CManagerClean::Clean, &CManagerClean::LogExtraStart)
{
}

CManagerClean::~CManagerClean() = default;

void CManagerClean::Start()
{
    m_Pool.Start();
}

void CManagerClean::Stop()
{
    m_Pool.Stop();
}

bool CManagerClean::StopAndWait(std::chrono::milliseconds timeout)
{
    if (m_Pool.FinishAndStop(timeout))
        return true;
    CApiError error;
    error.SetError(kCleanStopTimeoutNumber, true, "QVERR_MANAGER_CLEAN_STOP_TIMEOUT", 0x301);
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), static_cast<long>(error.m_nNumber), 1);
    return false;
}

void CManagerClean::Add(std::shared_ptr<Api_Manager> manager)
{
    m_Pool.Add(std::move(manager));
}

void CManagerClean::Clean(std::shared_ptr<Api_Manager>& manager)
{
    if (!manager)
        return;
    const long nId = static_cast<long>(manager->GetUniqueID());
    g_Debug.TraceObjectEvent(nId, kEventCleanup, "Cleanup");
    if (g_Debug.IsEnabled())
        g_Debug << "Starting to clean: " << nId;
    g_Debug.EndLine(0);
    manager->Shutdown();
    // Normally the last reference: the manager and its dispatcher are
    // destroyed here, on the pool's thread.
    manager.reset();
    if (g_Debug.IsEnabled())
        g_Debug << "Finished clean: " << nId;
    g_Debug.EndLine(0);
}

void CManagerClean::LogExtraStart()
{
    CApiError error;
    error.SetError(kStartManagerCleanNumber, true, "QVERR_START_MANAGER_CLEAN", 0x301);
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), static_cast<long>(error.m_nNumber), 1);
}
