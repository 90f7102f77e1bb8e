#include "main/cmdserviceprogram.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/encryptedvalue.h"
#include "main/cmdrequestserver.h"
#include "main/cmdserviceapplication.h"
#include "main/cmdserviceconfig.h"
#include "main/commandmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "program/qvversion.h"
#include "program/stopsignals.h"
#include "qvlocale/localizedstring.h"
#include "util/config/secretsfile.h"

// The command service's message package, embedded at build time.
extern "C" const char qvcmdd_locale_dat[];

namespace {

constexpr int kLogInformation = 0;
constexpr int kLogError = 2;
constexpr int kOptionFailed = 255;

int FailOption(const CApiError& error)
{
    std::fprintf(stderr, "%s\n", error.m_sText.c_str());
    std::fflush(stderr);
    return kOptionFailed;
}

// The configuration named so far by "--config", else the default.
bool ReadOptionConfig(SCommandServiceConfig& config, CApiError& error)
{
    std::string sPath = g_pchConfigurationFileName;
    if (sPath.empty())
        GetDefaultConfigFile(g_nProductionID, sPath);
    bool bRead = false;
    return ReadCommandServiceConfig(sPath.c_str(), config, bRead, error);
}

int PrintHostName()
{
    SCommandServiceConfig config;
    CApiError error;
    if (!ReadOptionConfig(config, error))
        return FailOption(error);
    g_CommandManager.Configure(config.settings);
    std::string sOutput;
    std::string sErrors;
    SProgramRun run;
    if (!g_CommandManager.RunCommand(kHostNameCommand, {}, nullptr, sOutput, sErrors, error, &run))
        return FailOption(error);
    if (run.nExitStatus != 0) {
        std::fprintf(stderr, "%s\n", sErrors.c_str());
        return kOptionFailed;
    }
    while (!sOutput.empty() && (sOutput.back() == '\n' || sOutput.back() == '\r'))
        sOutput.pop_back();
    std::printf("%s\n", sOutput.c_str());
    return 0;
}

bool ReadStandardInput(std::string& sText, CApiError& error)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error.SetSystemError();
            return false;
        }
        sText.append(buffer, static_cast<size_t>(n));
    }
    if (!sText.empty() && sText.back() == '\n')
        sText.pop_back();
    return true;
}

int PrintStoredForm(const char* pszText)
{
    CApiError error;
    std::string sPlain;
    if (std::strcmp(pszText, "-") == 0) {
        if (!ReadStandardInput(sPlain, error))
            return FailOption(error);
    } else {
        sPlain = pszText;
    }
    SCommandServiceConfig config;
    bool bOk = ReadOptionConfig(config, error) && LoadInstallationSecrets(config.sSecretsFile.c_str(), error);
    std::string sStored;
    if (bOk) {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        bOk = value.SetValueData(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), false,
                                 error) &&
              value.GetPlainValue(sStored, true, error);
    }
    std::fill(sPlain.begin(), sPlain.end(), '\0');
    CEncryptedValue::ClearStoredSecretsKey();
    if (!bOk)
        return FailOption(error);
    std::printf("%s\n", sStored.c_str());
    return 0;
}

int CommandServiceOption(int argc, char** argv, int& i)
{
    if (std::strcmp(argv[i], "--hostname") == 0)
        return PrintHostName();
    if (std::strcmp(argv[i], "--enc") == 0)
        return i + 1 < argc ? PrintStoredForm(argv[i + 1]) : 0;
    return kOwnOptionUnknown;
}

void LogText(const char* pszKey, int nLevel)
{
    const CTranslatedLocalizedString text(pszKey);
    g_PlatformLogger.LogMessage(text.m_sText.c_str(), 0, nLevel);
}

} // namespace

LanguagePackage CommandServiceLanguagePackage()
{
    return LanguagePackage{qvcmdd_locale_dat, "qvcmdd_locale", kEnglishOnlyLanguages};
}

ProgramOptionSet CommandServiceProgramOptions()
{
    static const CQvVersion version(kCommandServiceVersionTable);
    ProgramOptionSet set;
    set.sVersion = version.GetMinVersion(1);
    set.bVersionNewline = true;
    set.fnOwnOption = CommandServiceOption;
    return set;
}

int RunServiceProcess()
{
    CCommandServiceApplication application;
    InstallWorkerSignalTraps();
    CStopSignalRelay relay([&application] { application.SetStop(); });
    relay.Start();
    LogText("QVERR_BEGIN_QVCMDD", kLogInformation);

    bool bOk = UseDefaultConfigurationFile();
    CApiError error;
    if (!bOk)
        SetKeyError(error, 0x301, "QVERR_CONFIG_FILE_PATH");
    bOk = bOk && application.Initialize(g_pchConfigurationFileName, error) && application.Run(error);
    if (!bOk) {
        std::printf("%s\n", error.m_sText.c_str());
        std::fflush(stdout);
        g_PlatformLogger.LogMessage(error.m_sText.c_str(), 0, kLogError);
    }
    LogText("QVERR_END_QVCMDD", kLogInformation);
    relay.Stop();
    return bOk ? 0 : kWorkerStartFailedStatus;
}
