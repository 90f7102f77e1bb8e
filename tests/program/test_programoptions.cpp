// The shared options as a program sees them: what each prints and answers,
// the program's own options asked only for what no shared option matches,
// and the default configuration file of the program id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "program/programoptions.h"
#include "qvlocale/localizedstring.h"

namespace {

// Saves and restores what the options set.
class ProgramOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(m_szSavedName, g_pchConfigurationFileName, sizeof(m_szSavedName));
        m_bSavedDaemon = g_bIsDaemon;
        m_nSavedId = g_nProductionID;
        g_pchConfigurationFileName[0] = '\0';
        g_bIsDaemon = false;
    }
    void TearDown() override
    {
        std::memcpy(g_pchConfigurationFileName, m_szSavedName, sizeof(m_szSavedName));
        g_bIsDaemon = m_bSavedDaemon;
        g_nProductionID = m_nSavedId;
    }

    // Runs the options over the arguments; the status and what went to
    // standard output.
    static int Run(std::vector<std::string> args, const ProgramOptionSet& set, std::string& sOut)
    {
        args.insert(args.begin(), "qvprogram");
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        testing::internal::CaptureStdout();
        const int nStatus = HandleProgramOptions(static_cast<int>(argv.size()), argv.data(), set);
        sOut = testing::internal::GetCapturedStdout();
        return nStatus;
    }

    char m_szSavedName[sizeof(g_pchConfigurationFileName)] = {};
    bool m_bSavedDaemon = false;
    int32_t m_nSavedId = -1;
};

std::string Text(const char* pszKey, const std::string& sArgument = "")
{
    return sArgument.empty() ? CTranslatedLocalizedString(pszKey).m_sText
                             : CTranslatedLocalizedString(pszKey, CFormattableData(sArgument)).m_sText;
}

} // namespace

TEST_F(ProgramOptions, SharedOptionsPrintAndAnswer)
{
    ProgramOptionSet set;
    set.sVersion = "14.0.0.0";
    struct Case {
        std::vector<std::string> args;
        bool bNewline;
        int nStatus;
        std::string sOut;
    };
    const Case cases[] = {
        {{}, false, kProgramOptionsGoOn, ""},
        {{"--version", "--bogus"}, false, 0, Text("HELPMSG_SYSTEM_VERSION", "14.0.0.0")},
        {{"--version"}, true, 0, Text("HELPMSG_SYSTEM_VERSION", "14.0.0.0") + "\n"},
        {{"--help"}, false, 0, Text("HELPMSG_HELP") + "\n"},
        {{"--daemon", "--config"}, false, 1, Text("HELPMSG_CFG_MISSING_PARAM") + "\n"},
        {{"--bogus", "--version"}, false, 1, Text("HELPMSG_CFG_UNKNOWN_OPTION", "--bogus") + "\n"},
        {{"--lang", "de", "--no-daemon", "--outfile"}, false, kProgramOptionsGoOn, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        set.bVersionNewline = c.bNewline;
        std::string sOut;
        EXPECT_EQ(Run(c.args, set, sOut), c.nStatus);
        EXPECT_EQ(sOut, c.sOut);
    }

    std::string sOut;
    ASSERT_EQ(Run({"--config", "/etc/other.cfg", "--daemon"}, set, sOut), kProgramOptionsGoOn);
    EXPECT_STREQ(g_pchConfigurationFileName, "/etc/other.cfg");
    EXPECT_TRUE(g_bIsDaemon);
    EXPECT_TRUE(UseDefaultConfigurationFile()) << "a named file stays";
    EXPECT_STREQ(g_pchConfigurationFileName, "/etc/other.cfg");

    g_pchConfigurationFileName[0] = '\0';
    EXPECT_EQ(Run({"--config", std::string(kMaxConfigurationFileName + 1, 'c')}, set, sOut), 1);
    EXPECT_STREQ(g_pchConfigurationFileName, "") << "a name too long is not taken";
}

TEST_F(ProgramOptions, AProgramsOwnOptionsComeAfterTheSharedOnes)
{
    std::vector<std::string> seen;
    ProgramOptionSet set;
    set.fnOwnOption = [&seen](int argc, char** argv, int& i) {
        const std::string sOption = argv[i];
        seen.push_back(sOption);
        if (sOption == "--enc") {
            if (i + 1 < argc)
                seen.push_back(argv[++i]);
            return kProgramOptionsGoOn;
        }
        if (sOption == "--hostname")
            return 0;
        return kOwnOptionUnknown;
    };
    std::string sOut;
    EXPECT_EQ(Run({"--enc", "--debug", "--daemon"}, set, sOut), kProgramOptionsGoOn);
    EXPECT_EQ(seen, (std::vector<std::string>{"--enc", "--debug"})) << "the value is the program's";
    EXPECT_TRUE(g_bIsDaemon);

    seen.clear();
    EXPECT_EQ(Run({"--hostname", "--bogus"}, set, sOut), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"--hostname"}));

    seen.clear();
    EXPECT_EQ(Run({"--no-daemon", "--other"}, set, sOut), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"--other"})) << "shared options never reach it";
    EXPECT_EQ(sOut, Text("HELPMSG_CFG_UNKNOWN_OPTION", "--other") + "\n");
}

TEST_F(ProgramOptions, TheDefaultConfigurationFileIsTheProgramIds)
{
    const struct {
        int32_t nId;
        bool bOk;
        const char* pszName;
    } cases[] = {{0, true, "/etc/qvsys.cfg"}, {11, true, "/etc/qvcmdd.cfg"}, {5, false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nId);
        g_nProductionID = c.nId;
        g_pchConfigurationFileName[0] = '\0';
        EXPECT_EQ(UseDefaultConfigurationFile(), c.bOk);
        EXPECT_STREQ(g_pchConfigurationFileName, c.pszName);
    }
}
