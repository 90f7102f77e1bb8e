// The command service's configuration file as its worker reads it, and the
// sink that takes the events of its transport and listener.
#include <gtest/gtest.h>

#include <syslog.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "commandlocale.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/tempdir.h"
#include "main/cmdeventsink.h"
#include "main/cmdserviceconfig.h"
#include "ombrixapi/apierror.h"
#include "util/config/secretsfile.h"

namespace cmdservice_config_test {

class CommandServiceConfig : public ::testing::Test, protected CTestDir {
protected:
    CommandServiceConfig() : CTestDir("qvcmddcfg_") {}

    bool Read(const std::string& sText, SCommandServiceConfig& config, bool& bRead, CApiError& error)
    {
        std::ofstream(Path("qvcmdd.cfg")) << sText;
        return ReadCommandServiceConfig(Path("qvcmdd.cfg").c_str(), config, bRead, error);
    }
};

// Only a whole number from 1 to 65535 moves the port; anything else, and a
// file that cannot be read, leave 4421.
TEST_F(CommandServiceConfig, OnlyAPortFrom1To65535ReplacesTheDefault)
{
    const std::pair<const char*, int> cases[] = {
        {"5000", 5000}, {"65535", 65535}, {"1", 1},       {"0", 4421},     {"-5", 4421},  {"65536", 4421},
        {"abc", 4421},  {"12ab", 4421},   {"", 4421},     {"0x20", 4421},  {"999999", 4421},
    };
    for (const auto& [pszValue, nPort] : cases) {
        SCOPED_TRACE(pszValue);
        SCommandServiceConfig config;
        bool bRead = false;
        CApiError error;
        ASSERT_TRUE(Read(std::string("command service port : ") + pszValue + "\n", config, bRead, error))
            << error.m_sText;
        EXPECT_TRUE(bRead);
        EXPECT_EQ(config.settings.nPort, nPort);
    }
    SCommandServiceConfig config;
    bool bRead = true;
    CApiError error;
    EXPECT_TRUE(ReadCommandServiceConfig(Path("missing.cfg").c_str(), config, bRead, error));
    EXPECT_FALSE(bRead);
    EXPECT_EQ(config.settings.nPort, 4421);
    EXPECT_EQ(config.sPrivateKeyFile, kDefaultPrivateKeyFile);
    EXPECT_EQ(config.sSecretsFile, kInstallationSecretsFile);
}

// The settings of the cores and the two protected files come from their
// keys; an allowed set or time limit that is present but bad stops the
// start instead of running with other commands or limits than meant.
TEST_F(CommandServiceConfig, TheCoresSettingsAndFilesComeFromTheirKeys)
{
    SCommandServiceConfig config;
    bool bRead = false;
    CApiError error;
    ASSERT_TRUE(Read("Command Service Private Key File : /keys/cmdd.der\n"
                     "Secrets File : /keys/secrets.cfg\n"
                     "Host Command Program : /usr/local/sbin/hostctl\n"
                     "Allowed Commands : 2, 22 29\n"
                     "Command Time Limit : 30\n"
                     "Command Service Client User : backup\n",
                     config, bRead, error))
        << error.m_sText;
    EXPECT_EQ(config.sPrivateKeyFile, "/keys/cmdd.der");
    EXPECT_EQ(config.sSecretsFile, "/keys/secrets.cfg");
    EXPECT_EQ(config.settings.sHostCommandProgram, "/usr/local/sbin/hostctl");
    EXPECT_EQ(config.settings.allowedCommands, (std::set<int32_t>{2, 22, 29}));
    EXPECT_EQ(config.settings.timeLimit, std::chrono::seconds(30));
    EXPECT_EQ(config.settings.sClientUser, "backup");

    CCommandServiceLocale locale;
    const std::pair<const char*, const char*> bad[] = {
        {"Allowed Commands : 2, two\n", "Allowed Commands"},
        {"Command Time Limit : 0\n", "Command Time Limit"},
        {"Command Time Limit : ten\n", "Command Time Limit"},
    };
    for (const auto& [pszLine, pszKey] : bad) {
        SCOPED_TRACE(pszLine);
        SCommandServiceConfig badConfig;
        CApiError badError;
        EXPECT_FALSE(Read(pszLine, badConfig, bRead, badError));
        EXPECT_EQ(badError.m_nNumber, KeyNumber("FAILED_TO_READ_FROM_CONFIG"));
        EXPECT_NE(badError.m_sText.find(pszKey), std::string::npos) << badError.m_sText;
    }
}

// Warnings and errors become one system-log line each with the extra text;
// the records of accepted and closed connections (information) are
// dropped; nothing is a failed event.
TEST(CommandServiceEventSink, WarningsAndErrorsAreLoggedAndInformationIsDropped)
{
    CCapturedLog log;
    SetEventLogSink(CommandServiceEventSink);
    AddEventLog(0, 1, 105300, "Accepted socket connection", "", 1, "127.0.0.1");
    AddEventLog(1, 1, 130007, "refused", "", 0, "127.0.0.1");
    AddEventLog(2, 7, 13, "denied", "", 0, "");
    SetEventLogSink(nullptr);
    EXPECT_EQ(log.Texts(LOG_WARNING), (std::vector<std::string>{"refused (127.0.0.1)"}));
    EXPECT_EQ(log.Texts(LOG_ERR), (std::vector<std::string>{"denied"}));
    EXPECT_TRUE(log.Texts(LOG_INFO).empty());
}

} // namespace cmdservice_config_test
