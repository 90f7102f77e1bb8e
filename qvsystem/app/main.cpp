// Entry point of the storage server qvsystem_dc: fixes the install root,
// the program id, the debug file names, the system log, the message
// language and the options (the log's copy on standard error in the
// foreground) once, in the process that becomes the supervisor
// (its workers inherit all of it through fork), then runs the supervisor in
// the foreground or detached.
#include <cstdio>
#include <string>

#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/qvdebug.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/app/installroot.h"
#include "qvsystem/app/language.h"
#include "qvsystem/app/programoptions.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/app/supervisor.h"
#include "qvsystem/app/testfaults.h"
#include "qvsystem/app/testpacing.h"
#include "qvsystem/app/worker.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/schedule/schedulemanager.h"

namespace {

// Exit status of the detached supervisor or worker (RunAsDaemon's function
// returns nothing).
int s_nDaemonStatus = 0;

int service_main()
{
    return RunSupervisor(ProcessSupervisorHooks(WorkerMain));
}

void DaemonMain(int, char**)
{
    s_nDaemonStatus = service_main();
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!InitInstallRoot(sError)) {
        std::fprintf(stderr, "%s\n", sError.c_str());
        return 1;
    }
    // The database driver plug-ins load only from the install root.
    if (!g_DBManager.SetLibraryDirectory(m_sQVSInstallRoot.c_str())) {
        std::fprintf(stderr, "Failed to resolve path: %s\n", m_sQVSInstallRoot.c_str());
        return 1;
    }
    DBManager::SetProcessManager(&g_DBManager);

    g_nProductionID = 0;
    GDebug(g_Debug);
    g_PlatformLogger.OpenLog();
    InstallKeyTranslator();
    InstallServerHooks();
    ApplyTestPacing(g_ScheduleManager);
    ApplyTestFileFaults();

    const int nLanguageStatus = InitLanguage(argc, argv);
    if (nLanguageStatus != 0)
        return nLanguageStatus;

    g_FSChangeIntercept = FSChangeCallback;

    g_pchConfigurationFileName[0] = '\0';
    const int nOptionsStatus = HandleProgramOptions(argc, argv);
    if (nOptionsStatus >= 0)
        return nOptionsStatus;
    // In the foreground whoever started the server reads its log on
    // standard error as well.
    CPlatformLogger::SetForeground(!g_bIsDaemon);

    if (!g_bIsDaemon)
        return service_main();
    if (!RunAsDaemon(DaemonMain, argc, argv)) {
        std::fprintf(stderr, "Failed to start in the background\n");
        return 1;
    }
    return s_nDaemonStatus;
}
