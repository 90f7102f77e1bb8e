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
#include "program/daemonstart.h"
#include "program/installroot.h"
#include "program/language.h"
#include "program/programoptions.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/app/serverprogram.h"
#include "qvsystem/app/testeventlog.h"
#include "qvsystem/app/testfaults.h"
#include "qvsystem/app/testpacing.h"
#include "qvsystem/app/worker.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/arrays/arraydirs.h"
#include "system/schedule/schedulemanager.h"

int main(int argc, char** argv)
{
    std::string sError;
    if (!InitInstallRoot(kServerHomeVariable, m_sQVSInstallRoot, sError)) {
        std::fprintf(stderr, "%s\n", sError.c_str());
        return 1;
    }
    // The database driver plug-ins load only from the install root.
    if (!g_DBManager.SetLibraryDirectory(m_sQVSInstallRoot.c_str())) {
        std::fprintf(stderr, "Failed to resolve path: %s\n", m_sQVSInstallRoot.c_str());
        return 1;
    }
    DBManager::SetProcessManager(&g_DBManager);
    // The storage arrays' plug-ins load from the install root as well.
    storagearrays::SetInstallRoot(m_sQVSInstallRoot);

    g_nProductionID = 0;
    GDebug(g_Debug);
    g_PlatformLogger.OpenLog();
    InstallKeyTranslator();
    InstallServerHooks();
    ApplyTestPacing(g_ScheduleManager);
    ApplyTestFileFaults();
    ApplyTestEventLog();

    const int nLanguageStatus = InitLanguage(argc, argv, ServerLanguagePackage());
    if (nLanguageStatus != 0)
        return nLanguageStatus;

    g_FSChangeIntercept = FSChangeCallback;

    g_pchConfigurationFileName[0] = '\0';
    const int nOptionsStatus = HandleProgramOptions(argc, argv, ServerProgramOptions());
    if (nOptionsStatus >= 0)
        return nOptionsStatus;
    // In the foreground whoever started the server reads its log on
    // standard error as well.
    return RunSupervisedProgram(g_bIsDaemon, WorkerMain, argc, argv);
}
