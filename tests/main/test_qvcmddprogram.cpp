// The program qvcmdd from outside, as real processes: its command line and
// exit statuses, the stored form of "--enc", "--hostname", the daemon's
// output file, the worker's listener (a peer of another user refused, root
// served), the stop on signals and the supervisor's retry on a taken port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unicode/ures.h>

#include "api/encryptedvalue.h"
#include "cmddrun.h"
#include "commandlocale.h"
#include "common/runprogram.h"
#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "system/links/commandlink.h"
#include "util/config/secretsfile.h"

namespace qvcmdd_program_test {

using namespace std::chrono_literals;

std::string HostName()
{
    char szName[256] = {};
    gethostname(szName, sizeof(szName) - 1);
    return szName;
}

class QvcmddProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Dir.Dir().empty());
        m_nPort = ClosedPort();
        m_Install.WriteConfig(m_nPort);
    }

    // Starts the program in the foreground with the configuration and waits
    // until its listener accepts.
    bool StartService(CServerRun& run)
    {
        return m_Install.Start(run, {"--no-daemon", "--config", m_Install.ConfigPath()}) &&
               WaitUntil([this] { return AcceptsConnections(m_nPort); }, 20s);
    }

    CTestDir m_Dir{"qvcmdd_"};
    CCmddInstall m_Install{m_Dir.Dir()};
    int m_nPort = 0;
};

// The options that end the program at once, with their statuses and texts.
TEST_F(QvcmddProgram, TheCommandLineEndsWithTheStatusAndTextOfEachOption)
{
    struct Case {
        std::vector<std::string> args;
        int nStatus;
        std::string sOut;  // the whole standard output
    };
    const std::string sVersion = "OMBRIX Nuvara Command Server service, version '14.0.0.0'\n";
    const Case cases[] = {
        {{"--version"}, 0, sVersion},
        {{"--version", "--bogus", "--config"}, 0, sVersion},
        {{"--lang", "en", "--version"}, 0, sVersion},
        // The language is looked at before every other option.
        {{"--version", "--lang", "de"}, 255,
         " --lang : invalid language. Please see ''--help'' for supported languages. \n"},
        {{"--version", "--lang"}, 255, "--lang : missing language\n"},
        {{"--config"}, 1, " --config : missing the config file parameter \n"},
        {{"--daemon", "--bogus"}, 1, "Unknown/Unsupported command line parameter: --bogus\n"},
        {{"--enc"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CCmddResult r = m_Install.RunToEnd(c.args);
        EXPECT_EQ(r.nStatus, c.nStatus);
        EXPECT_EQ(r.sOut, c.sOut);
    }
    const CCmddResult help = m_Install.RunToEnd({"--lang", "en", "--debug", "--help"});
    EXPECT_EQ(help.nStatus, 0);
    EXPECT_EQ(help.sOut.rfind("OMBRIX Nuvara Command Server service\n  Available options: \n", 0), 0u) << help.sOut;
    EXPECT_NE(help.sOut.find("   --lang [language] : binary language (supported: 'en')\n"), std::string::npos);
}

// The stored form decodes to the text under the installation's key, from
// the argument and from standard input; 12 + 2 x (16 + 16) characters for
// 12 characters and for none; a secrets file open to others is refused.
TEST_F(QvcmddProgram, EncPrintsTheStoredFormUnderTheInstallationsKey)
{
    const std::string sText = "s3cret-12chr";
    ASSERT_EQ(sText.size(), 12u);
    std::ofstream(m_Dir.Path("input.txt")) << sText << "\n";
    CApiError error;
    ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), error)) << error.m_sText;

    const auto decode = [](std::string sStored) {
        while (!sStored.empty() && sStored.back() == '\n')
            sStored.pop_back();
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        CApiError err;
        std::string sPlain;
        EXPECT_TRUE(value.SetValue(sStored.c_str(), true, err) && value.GetPlainValue(sPlain, false, err))
            << err.m_sText;
        return sPlain;
    };
    const CCmddResult fromArgument = m_Install.RunToEnd({"--config", m_Install.ConfigPath(), "--enc", sText});
    EXPECT_EQ(fromArgument.nStatus, 0) << fromArgument.sErr;
    ASSERT_EQ(fromArgument.sOut.size(), 76u + 1) << fromArgument.sOut;
    EXPECT_EQ(fromArgument.sOut.rfind("aes-256-cbc$", 0), 0u);
    EXPECT_EQ(decode(fromArgument.sOut), sText);

    std::string sFromInput;
    EXPECT_TRUE(RunProgram({"env", m_Install.Arguments({})[0], buildpaths::CommandServiceProgram(), "--config",
                            m_Install.ConfigPath(), "--enc", "-"},
                           m_Dir.Path("input.txt"), sFromInput));
    EXPECT_EQ(sFromInput.size(), 76u);
    EXPECT_EQ(decode(sFromInput), sText);
    // A fresh initialisation vector each time.
    EXPECT_NE(sFromInput, fromArgument.sOut.substr(0, 76));

    const CCmddResult empty = m_Install.RunToEnd({"--config", m_Install.ConfigPath(), "--enc", ""});
    EXPECT_EQ(empty.nStatus, 0);
    EXPECT_EQ(empty.sOut.size(), 76u + 1);
    EXPECT_EQ(decode(empty.sOut), "");
    CEncryptedValue::ClearStoredSecretsKey();

    chmod(m_Install.SecretsPath().c_str(), 0644);
    const CCmddResult refused = m_Install.RunToEnd({"--config", m_Install.ConfigPath(), "--enc", sText});
    EXPECT_EQ(refused.nStatus, 255);
    EXPECT_EQ(refused.sOut, "");
    EXPECT_NE(refused.sErr.find(m_Install.SecretsPath()), std::string::npos) << refused.sErr;
}

// "--hostname" runs command 22; a configuration that does not allow it
// gets the invalid-command text on standard error and 255.
TEST_F(QvcmddProgram, HostnamePrintsTheHostNameThroughTheCommandTable)
{
    const CCmddResult r = m_Install.RunToEnd({"--config", m_Install.ConfigPath(), "--hostname"});
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_EQ(r.sOut, HostName() + "\n");

    m_Install.WriteConfig(m_nPort, "Allowed Commands : 2\n");
    const CCmddResult refused = m_Install.RunToEnd({"--config", m_Install.ConfigPath(), "--hostname"});
    EXPECT_EQ(refused.nStatus, 255);
    EXPECT_EQ(refused.sOut, "");
    EXPECT_NE(refused.sErr.find("Invalid command - '22'."), std::string::npos) << refused.sErr;
}

// The processes whose working directory is sDir (a daemon works in its
// install root's var/log and has left the test's process group).
std::vector<pid_t> ProcessesIn(const std::string& sDir)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const pid_t nPid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (nPid <= 0)
            continue;
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path() / "cwd", linkError).string() == sDir)
            found.push_back(nPid);
    }
    return found;
}

// The daemon's files lie in the install root's var/log, owner-only; an
// "--outfile" without a value (the last argument) is ignored, and of two
// with values the later one counts.
TEST_F(QvcmddProgram, TheDaemonsOutputFileIsTheLastOneGivenAValue)
{
    const std::string sLogDir = m_Dir.Path("var/log");
    struct Case {
        std::vector<std::string> outfiles;
        std::string sTaken;
        std::string sNotTaken;
    };
    const Case cases[] = {
        {{"--outfile", "first.out", "--outfile"}, "first.out", "qvcmdd.out"},
        {{"--outfile", "first.out", "--outfile", "second.out"}, "second.out", "first.out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sTaken);
        std::filesystem::remove_all(sLogDir);
        std::vector<std::string> args{"--daemon", "--config", m_Install.ConfigPath()};
        args.insert(args.end(), c.outfiles.begin(), c.outfiles.end());
        const CCmddResult r = m_Install.RunToEnd(args);
        EXPECT_EQ(r.nStatus, 0) << r.sErr;
        EXPECT_TRUE(WaitUntil([this] { return AcceptsConnections(m_nPort); }, 20s));
        struct stat st {};
        EXPECT_EQ(lstat((sLogDir + "/" + c.sTaken).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_NE(lstat((sLogDir + "/" + c.sNotTaken).c_str(), &st), 0);
        // The supervisor first, so that no worker follows.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<pid_t> pids = ProcessesIn(sLogDir);
                for (pid_t nPid : pids)
                    kill(nPid, SIGKILL);
                return pids.empty();
            },
            20s));
    }
}

// A peer whose socket belongs to nobody is closed before its handshake and
// the refusal logged; root is served over the link the server uses.
TEST_F(QvcmddProgram, TheListenerRefusesAnotherUserAndServesRoot)
{
    CServerRun run("/usr/bin/env");
    ASSERT_TRUE(StartService(run)) << m_Install.ReadErrors();

    CServerRun client("/usr/bin/setpriv");
    const std::string sConnect =
        "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(m_nPort) + " && exec timeout 10 cat <&3";
    ASSERT_TRUE(client.Start({"--reuid=nobody", "--regid=nogroup", "--clear-groups", "bash", "-c", sConnect},
                             nullptr, m_Dir.Path("client.err")));
    std::string sOut;
    int nStatus = 0;
    ASSERT_TRUE(client.Finish(sOut, nStatus));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_NE(WEXITSTATUS(nStatus), 124) << "the connection stayed open";
    EXPECT_TRUE(WaitUntil([&] { return m_Install.ReadErrors().find("belongs to the user id 65534") != std::string::npos; }))
        << m_Install.ReadErrors();

    SCommandServiceKey key;
    key.m_Modulus = TestRsaKey().m_Modulus;
    key.m_Exponent = TestRsaKey().m_Exponent;
    MorvaConnection link(key, m_nPort);
    CApiError error;
    ASSERT_TRUE(link.Connect(error)) << error.m_sText;
    MorvaCommand_Request_Msg request;
    request.m_Header.m_nCommand = 22;
    MorvaCommand_Response_Msg reply;
    ASSERT_TRUE(link.SendRequest(&request, &reply, 0)) << reply.m_Error.m_sText;
    // The output's lines; its final newline gives an empty last one.
    ASSERT_EQ(reply.m_Items.size(), 2u);
    EXPECT_EQ(reply.m_Items[0].m_sValue, HostName());
    EXPECT_EQ(reply.m_Items[1].m_sValue, "");
    // No record of the connections reaches the system log as a failed event.
    EXPECT_EQ(m_Install.ReadErrors().find("FAILED TO ADD EVENT"), std::string::npos);
}

// Two stop signals in a row end the worker once: one end message, then the
// supervisor's next worker listens again.
TEST_F(QvcmddProgram, TwoStopSignalsStopTheWorkerOnce)
{
    CServerRun run("/usr/bin/env");
    ASSERT_TRUE(StartService(run)) << m_Install.ReadErrors();
    const pid_t nWorker = WaitForServerWorker(run.Pid(), -1);
    ASSERT_GT(nWorker, 0);
    kill(nWorker, SIGTERM);
    kill(nWorker, SIGTERM);
    const pid_t nNext = WaitForServerWorker(run.Pid(), nWorker);
    ASSERT_GT(nNext, 0);
    EXPECT_TRUE(WaitUntil([this] { return AcceptsConnections(m_nPort); }, 20s));
    const std::string sLog = m_Install.ReadErrors();
    EXPECT_EQ(CountOf(sLog, "Stopping Command Server Service."), 1) << sLog;
    EXPECT_EQ(CountOf(sLog, "Starting Command Server Service."), 2) << sLog;
}

// A port another process holds ends each worker with the listener's error
// (status 123, counted by the supervisor), and the supervisor tries again:
// once the port is free, a later worker listens.
TEST_F(QvcmddProgram, ATakenPortEndsTheWorkerAndTheSupervisorTriesAgain)
{
    const int nHolder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(nHolder, 0);
    const int nOn = 1;
    setsockopt(nHolder, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    ASSERT_EQ(BindTo(nHolder, LoopbackAddress(m_nPort)), 0);
    ASSERT_EQ(listen(nHolder, 1), 0);

    CServerRun run("/usr/bin/env");
    ASSERT_TRUE(m_Install.Start(run, {"--no-daemon", "--config", m_Install.ConfigPath()}));
    const std::string sFailure = "The command service cannot listen on 127.0.0.1 port " + std::to_string(m_nPort);
    std::string sOut;
    int nFailures = 0;
    for (std::string sLine; nFailures < 2 && run.ReadLine(sLine, 20s);)
        nFailures += sLine.find(sFailure) != std::string::npos ? 1 : 0;
    EXPECT_EQ(nFailures, 2);
    close(nHolder);
    EXPECT_TRUE(WaitUntil([this] { return AcceptsConnections(m_nPort); }, 20s)) << m_Install.ReadErrors();
}

} // namespace qvcmdd_program_test

namespace qvcmdd_program_test {

// The top-level message keys of a package's root bundle.
std::set<std::string> RootKeys(const char* pszPackage)
{
    std::set<std::string> keys;
    UErrorCode nStatus = U_ZERO_ERROR;
    UResourceBundle* pBundle = ures_openDirect(pszPackage, "root", &nStatus);
    EXPECT_TRUE(U_SUCCESS(nStatus)) << pszPackage << ": " << u_errorName(nStatus);
    if (U_FAILURE(nStatus))
        return keys;
    ures_resetIterator(pBundle);
    while (ures_hasNext(pBundle)) {
        UErrorCode nEntryStatus = U_ZERO_ERROR;
        UResourceBundle* pEntry = ures_getNextResource(pBundle, nullptr, &nEntryStatus);
        if (U_SUCCESS(nEntryStatus) && ures_getKey(pEntry) != nullptr)
            keys.insert(ures_getKey(pEntry));
        ures_close(pEntry);
    }
    ures_close(pBundle);
    return keys;
}

// Every key of the server's package that the built program holds as a text
// (the code it shares with the server can report it) is in the program's
// own package: main/locale/sharedkeys.txt lists the shared ones.
TEST(QvcmddPackage, HoldsEveryKeyTheProgramUses)
{
    const std::set<std::string> serverKeys = RootKeys("qvsystem_locale");
    std::set<std::string> programKeys;
    {
        CCommandServiceLocale locale;
        programKeys = RootKeys("qvcmdd_locale");
    }
    ASSERT_FALSE(serverKeys.empty());
    ASSERT_FALSE(programKeys.empty());

    // The program's bytes in one read, walked through a pointer: the program
    // is large, and unoptimised builds call a function per string member use.
    std::ifstream in(buildpaths::CommandServiceProgram(), std::ios::binary | std::ios::ate);
    std::string sProgram(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(sProgram.data(), static_cast<std::streamsize>(sProgram.size()));
    ASSERT_TRUE(in && !sProgram.empty());
    const char* const p = sProgram.data();
    const size_t nSize = sProgram.size();
    std::set<std::string> missing;
    size_t nHeld = 0;
    const auto isKeyChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    for (size_t i = 0; i < nSize;) {
        if (!isKeyChar(p[i])) {
            ++i;
            continue;
        }
        size_t nEnd = i;
        while (nEnd < nSize && isKeyChar(p[nEnd]))
            ++nEnd;
        // A whole string literal: NUL on both sides.
        if (i > 0 && p[i - 1] == '\0' && nEnd < nSize && p[nEnd] == '\0') {
            const std::string sWord(p + i, nEnd - i);
            if (serverKeys.count(sWord) != 0) {
                ++nHeld;
                if (programKeys.count(sWord) == 0)
                    missing.insert(sWord);
            }
        }
        i = nEnd;
    }
    EXPECT_GT(nHeld, 10u);
    EXPECT_TRUE(missing.empty()) << "add to main/locale/sharedkeys.txt: " << testing::PrintToString(missing);
    for (const char* pszKey : {"HELPMSG_HELP", "HELPMSG_SYSTEM_VERSION", "QVERR_PROTECTED_FILE_UNSAFE",
                               "QVERR_CONFIG_FILE_PATH", "RODOZIRIZ_ACCEPT_SOCKET_INF", "RODOZIRIZ_CLOSE_SOCKET_INF",
                               "QVERR_BEGIN_QVCMDD", "QVERR_END_QVCMDD"})
        EXPECT_EQ(programKeys.count(pszKey), 1u) << pszKey;
}

} // namespace qvcmdd_program_test
