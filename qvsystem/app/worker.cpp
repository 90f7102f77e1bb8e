#include "qvsystem/app/worker.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "api/eventlog.h"
#include "api/securerandom.h"
#include "api/sourcereports.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "program/programoptions.h"
#include "program/stopsignals.h"
#include "program/supervisor.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

// Service states reported to the service-control hook.
constexpr int kServiceRunning = 2;
constexpr int kServiceStopping = 3;
constexpr int kServiceStopped = 4;

constexpr int kWorkerLogError = 2;

std::atomic<int> s_nServiceStatus{kServiceRunning};

// System-log level of an error record: information, warning, else error.
int WorkerLogLevelOf(const CApiError& error)
{
    switch (error.Severity()) {
    case 1:
        return 0;
    case 2:
        return 1;
    default:
        return 2;
    }
}

void ReportServiceStatus(int nStatus)
{
    s_nServiceStatus.store(nStatus);
    CApiError error;
    if (!PlatformSetServiceState(nStatus, error))
        g_PlatformLogger.LogMessage(error.m_sText.c_str(), 0, WorkerLogLevelOf(error));
}

void PrintAndLogWorkerError(const CApiError& error)
{
    std::printf("%s\n", error.m_sText.c_str());
    std::fflush(stdout);
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), 0, WorkerLogLevelOf(error));
}

// Fills g_pchConfigurationFileName with the built-in default when "--config"
// gave none.
bool ChooseConfigurationFile()
{
    if (UseDefaultConfigurationFile())
        return true;
    const CTranslatedLocalizedString text("QVERR_CONFIG_FILE_PATH");
    std::printf("%s\n", text.m_sText.c_str());
    std::fflush(stdout);
    g_PlatformLogger.LogMessage(text.m_sText.c_str(), 0, kWorkerLogError);
    return false;
}

// Everything after the traps; answers the exit status.  The relay is stopped
// once the run has ended and before the database goes: a stop it is still
// carrying out (the host command to the command service, whose failure is an
// event) ends first.
int RunWorkerSteps(CStopSignalRelay& relay)
{
    if (g_bIsDaemon) {
        CApiError error;
        if (!PlatformRegisterServiceHandler(ServiceCallback, error) ||
            !PlatformSetServiceState(kServiceRunning, error)) {
            g_PlatformLogger.LogMessage(error.m_sText.c_str(), 0, WorkerLogLevelOf(error));
            return 0;
        }
    }

    const char* pszCipherError = "<UNKNOWN>";
    if (!InitEncryptionModule(pszCipherError)) {
        const std::string sText = std::string("Failed to initialise encryption module: ") +
                                  (pszCipherError ? pszCipherError : "<UNKNOWN>");
        g_PlatformLogger.LogMessage(sText.c_str(), -1, kWorkerLogError);
        if (g_bIsDaemon)
            ReportServiceStatus(kServiceStopped);
        return 0;
    }

    bool bFailed = !ChooseConfigurationFile();
    if (!bFailed) {
        CApiError error;
        if (!g_Application.Initialize(error) || !g_Application.Start(error)) {
            PrintAndLogWorkerError(error);
            bFailed = true;
        } else {
            relay.Stop();
            // The run has stopped.  The event writer may still be writing
            // the last events, and the source reports may hold counts of
            // events whose minute is not over: they are written first, and
            // taking the manager away waits for a writer still inside an
            // insert (later events go to the system log).  Then nothing
            // uses the connections any more.
            ReportHeldBackFromSources(true);
            FlushEventLog();
            DBManager::SetProcessManager(nullptr);
            g_DBManager.RemoveAllDatabases();
        }
    }
    if (g_bIsDaemon)
        ReportServiceStatus(kServiceStopped);
    if (bFailed)
        return kWorkerFailedStatus;
    // After an operator's power-off the supervisor starts no new worker.
    return g_Application.IsStoppedForGood() ? kWorkerStoppedForGoodStatus : 0;
}

} // namespace

bool InitEncryptionModule(const char*& pszError)
{
    return COmbrixEncClassBase::CheckSelfTest(pszError);
}

int WorkerMain()
{
    InstallWorkerSignalTraps();
    CStopSignalRelay relay([] { g_Application.SetStopState(kStopStateFinal); });
    relay.Start();
    const int nStatus = RunWorkerSteps(relay);
    relay.Stop();
    return nStatus;
}

void ServiceCallback(int nRequest)
{
    if (nRequest == 1) {
        g_Application.SetStopState(kStopStateFinal);
        ReportServiceStatus(kServiceStopping);
    } else if (nRequest == 2) {
        ReportServiceStatus(s_nServiceStatus.load());
    }
}
