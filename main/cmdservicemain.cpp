// Entry point of the command service qvcmdd: fixes the install root, the
// program id, the debug file names, the system log, the event sink, the
// message language and the options once, in the process that becomes the
// supervisor (its workers inherit all of it through fork), then runs the
// supervisor in the foreground or detached.
#include <cstdio>
#include <string>

#include "api/eventlog.h"
#include "main/cmdeventsink.h"
#include "main/cmdserviceprogram.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "program/daemonstart.h"
#include "program/installroot.h"
#include "program/language.h"
#include "program/programoptions.h"
#include "qvlocale/keytranslator.h"

std::string m_sCommandServiceInstallRoot;

namespace {

// m_sCommandServiceInstallRoot: QVCMDD_HOME_DIR, else the directory of the
// running program.  False with the error text when that cannot be resolved.
bool SetInstallRoot(std::string& sError)
{
    return InitInstallRoot(kCommandServiceHomeVariable, m_sCommandServiceInstallRoot, sError);
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!SetInstallRoot(sError)) {
        std::fprintf(stderr, "%s\n", sError.c_str());
        return 1;
    }
    g_nProductionID = kCommandServiceProgramId;
    GDebug(g_Debug);
    g_PlatformLogger.OpenLog();
    SetEventLogSink(CommandServiceEventSink);
    InstallKeyTranslator();

    const int nLanguageStatus = InitLanguage(argc, argv, CommandServiceLanguagePackage());
    if (nLanguageStatus != 0)
        return nLanguageStatus;

    g_pchConfigurationFileName[0] = '\0';
    const int nOptionsStatus = HandleProgramOptions(argc, argv, CommandServiceProgramOptions());
    if (nOptionsStatus >= 0)
        return nOptionsStatus;
    const int nStatus = RunSupervisedProgram(g_bIsDaemon, RunServiceProcess, argc, argv);
    g_PlatformLogger.CloseLog();
    return nStatus;
}
