#include "usertool/toolrun.h"

#include <chrono>
#include <clocale>
#include <iostream>
#include <memory>
#include <string>
#include <string.h>
#include <thread>
#include <vector>

#include <unicode/locid.h>

#include "api/apikeepalive.h"
#include "api/eventlog.h"
#include "api/apimanager.h"
#include "api/managercleanup.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/keytext.h"
#include "ombrixapi/records/versionrecords.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/keytranslator.h"
#include "qvlocale/resourcereader.h"
#include "usertool/toolcommandline.h"
#include "usertool/toolconfig.h"
#include "usertool/toolevents.h"
#include "usertool/toolinput.h"
#include "usertool/toollink.h"
#include "usertool/toolpassword.h"
#include "usertool/toolroles.h"
#include "usertool/toolsnapshot.h"

extern "C" const char qvsystem_locale_dat[];

namespace toolrun {
namespace {

constexpr int kStatusInit = -1;
constexpr int kStatusUnknown = -2;
constexpr int kStatusUsage = -3;
constexpr int kStatusFailed = -4;

bool InitToolLocale(CApiError& error)
{
    InstallKeyTranslator();
    if (!g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", error))
        return false;
    g_ResourceReader.setLocale(icu::Locale::getEnglish());
    setCurrentLanguage("en");
    std::setlocale(LC_ALL, "en_US");
    return true;
}

std::string Message(const char* pszKey, std::initializer_list<CKeyArg> args = {})
{
    return TranslateKey(pszKey, args).m_sText;
}

// The options' help, the role names and the forms of a password, then
// where the settings file is and what it holds.
void PrintHelp(std::ostream& out)
{
    out << Message("HELPMSG_TOOL_HELP") << '\n';
    out << Message("HELPMSG_TOOL_FORMS", {kToolRoleNames}) << '\n';
    out << Message("HELPMSG_TOOL_SETTINGS", {kUserToolConfigFile}) << '\n';
}

int Usage()
{
    PrintHelp(std::cerr);
    return kStatusUsage;
}

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

int Encode(ToolSettings& settings)
{
    if (!settings.bHasEncodeText)
        return 0;
    ReadValueFromInput(settings.sEncodeText, Message("HELPMSG_TOOL_PROMPT_ENCODE"));
    CApiError error;
    ToolPasswordKey key{};
    if (!ReadToolPasswordKey(key, error)) {
        std::cerr << error.m_sText << '\n';
        return kStatusInit;
    }
    CToolPasswordValue value(key);
    explicit_bzero(key.data(), key.size());
    std::string sText;
    if (!value.SetValue(settings.sEncodeText, false, error) || !value.GetPlainValue(sText, true, error)) {
        std::cerr << error.m_sText << '\n';
        return kStatusInit;
    }
    std::cout << sText << '\n';
    return 0;
}

bool DecodePassword(std::string& sPassword, CApiError& error)
{
    if (!IsToolPasswordText(sPassword))
        return true;
    ToolPasswordKey key{};
    if (!ReadToolPasswordKey(key, error))
        return false;
    CToolPasswordValue value(key);
    explicit_bzero(key.data(), key.size());
    std::string sPlain;
    if (!value.SetValue(sPassword, true, error) || !value.GetPlainValue(sPlain, false, error))
        return false;
    sPassword.swap(sPlain);
    return true;
}

// Which host and port a failure is of.
void AddHostTried(CApiError& error, const std::string& sHost, int nPort)
{
    error.AddErrorText(Message("HELPMSG_TOOL_HOST_TRIED", {sHost.c_str(), std::to_string(nPort).c_str()}).c_str());
}

// Connects to the first host of the list that answers.
bool ConnectToFirstHost(const ToolSettings& settings, std::shared_ptr<CQvSysConnection>& pConnection,
                        std::string& sHost, CApiError& error)
{
    ToolServerKey key;
    if (!ReadToolServerKey(key, error))
        return false;
    const std::vector<std::string> hosts = SplitHostList(settings.sHosts);
    if (hosts.empty()) {
        SetKeyError(error, 0x301, "QVERR_CONNECTION_NOT_VALID");
        return false;
    }
    for (const std::string& sCandidate : hosts) {
        error = CApiError();
        if (ConnectToServer(sCandidate, settings.nPort, key, pConnection, error)) {
            sHost = sCandidate;
            return true;
        }
        AddHostTried(error, sCandidate, settings.nPort);
    }
    return false;
}

// Works off the clean-up pool's queue before it stops: a closed manager
// keeps itself alive until the pool has shut it down, so one left queued
// would never be freed.  Waits at most ten seconds.
void FinishCleanup()
{
    constexpr auto kCleanupTime = std::chrono::seconds(10);
    const auto tEnd = std::chrono::steady_clock::now() + kCleanupTime;
    const auto waitFor = [&tEnd](const auto& condition) {
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= tEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    for (;;) {
        if (g_ManagerCleanup.GetQueueSize() != 0)
            g_ManagerCleanup.Start();
        const bool bIdle = waitFor([] {
            return g_ManagerCleanup.GetQueueSize() == 0 &&
                   g_ManagerCleanup.GetIdleThreads() == g_ManagerCleanup.GetRunningThreads();
        });
        g_ManagerCleanup.Stop();
        const bool bLeft = waitFor([] { return g_ManagerCleanup.GetRunningThreads() == 0; });
        if (!bIdle || !bLeft || g_ManagerCleanup.GetQueueSize() == 0)
            return;
    }
}

bool RunCommand(const ToolSettings& settings, CQvSysConnection& connection, CApiError& error)
{
    switch (settings.command) {
    case ToolCommand::List:
        return RunRoleCommand(connection, ToolRoleCommand::List, settings.sFirst, settings.nRoles, settings.bGroup,
                              std::cout, error);
    case ToolCommand::Add:
        return RunRoleCommand(connection, ToolRoleCommand::Add, settings.sFirst, settings.nRoles, settings.bGroup,
                              std::cout, error);
    case ToolCommand::Modify:
        return RunRoleCommand(connection, ToolRoleCommand::Modify, settings.sFirst, settings.nRoles,
                              settings.bGroup, std::cout, error);
    case ToolCommand::Delete:
        return RunRoleCommand(connection, ToolRoleCommand::Delete, settings.sFirst, settings.nRoles,
                              settings.bGroup, std::cout, error);
    case ToolCommand::SetStoragePassword: {
        std::string sPassword = settings.sFirst;
        ReadValueFromInput(sPassword, Message("HELPMSG_TOOL_PROMPT_STORAGE"));
        return SetSnapshotFilerPassword(connection, sPassword, error);
    }
    case ToolCommand::StorageStatus:
        std::cout << GetSnapshotStorageStatus(connection) << '\n';
        return true;
    case ToolCommand::StorageSupport: {
        std::string sPassword = settings.sSecond;
        ReadValueFromInput(sPassword, Message("HELPMSG_TOOL_PROMPT_STORAGE"));
        return SetSnapshotStorageSupport(connection, settings.sFirst, settings.bHasSecond ? &sPassword : nullptr,
                                         error);
    }
    case ToolCommand::ClusterStatus:
        PrintClusterStatus(connection, std::cout);
        return true;
    case ToolCommand::Test:
        break;
    }
    return true;
}

} // namespace
} // namespace toolrun

using namespace toolrun;

int RunUserTool(int argc, char** argv)
{
    SetEventLogSink(ToolEventSink);
    CApiError error;
    if (!InitToolLocale(error)) {
        std::cerr << error.m_sText << '\n';
        return kStatusInit;
    }
    if (argc <= 1)
        return Usage();
    ToolSettings settings;
    if (!ParseToolArguments(std::vector<std::string>(argv + 1, argv + argc), settings)) {
        if (!settings.sUnknownRole.empty())
            std::cerr << Message("HELPMSG_TOOL_UNKNOWN_ROLE", {settings.sUnknownRole.c_str(), kToolRoleNames}) << '\n';
        else if (settings.bBadSwitch)
            std::cerr << Message("HELPMSG_TOOL_BAD_SWITCH", {settings.sFirst.c_str()}) << '\n';
        else
            std::cerr << Message("HELPMSG_TOOL_UNKNOWN_OPTION", {settings.sUnknown.c_str()}) << '\n';
        return kStatusUnknown;
    }
    switch (settings.immediate) {
    case ToolImmediate::Version:
        std::cout << Message("HELPMSG_TOOL_VERSION", {usertool::g_Version.GetMinVersion(1).c_str()}) << '\n';
        return 0;
    case ToolImmediate::Help:
        PrintHelp(std::cout);
        return 0;
    case ToolImmediate::Encode:
        return Encode(settings);
    case ToolImmediate::None:
        break;
    }
    if (!HasRequiredSettings(settings))
        return Usage();
    if (settings.nPort < kLowestPort || settings.nPort > kHighestPort) {
        std::cerr << Message("HELPMSG_TOOL_BAD_PORT", {std::to_string(settings.nPort).c_str()}) << '\n';
        return kStatusUsage;
    }
    ReadValueFromInput(settings.sPassword, Message("HELPMSG_TOOL_PROMPT_PASSWORD"));
    if (!DecodePassword(settings.sPassword, error)) {
        std::cerr << error.m_sText << '\n';
        return kStatusInit;
    }

    g_ManagerCleanup.Start();
    StartKeepAliveThread();
    bool bOk = false;
    {
        std::shared_ptr<CQvSysConnection> pConnection;
        std::string sHost;
        if (ConnectToFirstHost(settings, pConnection, sHost, error)) {
            if (settings.command == ToolCommand::Test) {
                std::cout << "Connected: " << sHost << '\n';
                Version_Request_Msg request;
                Version_Response_Msg response;
                pConnection->Manager().CallOperation(&request, &response, 0, 0);
                bOk = true;
            } else if (LogInToServer(*pConnection, settings.sUser, settings.sPassword, error)) {
                bOk = RunCommand(settings, *pConnection, error);
            }
            // A channel the server closed (its handshake refused, say):
            // the failure is of that host too.
            if (!bOk && !pConnection->IsConnected())
                AddHostTried(error, sHost, settings.nPort);
        }
    }
    explicit_bzero(settings.sPassword.data(), settings.sPassword.size());
    g_QvSysManagerHandler.Stop();
    g_QvSysManagerHandler.JoinThreads();
    StopKeepAliveThread();
    FinishCleanup();
    if (bOk)
        return 0;
    std::cerr << error.m_sText << '\n';
    return kStatusFailed;
}
