// The server program itself: what its options print and how it exits, and
// its supervisor and worker processes as real processes (restarts a second
// apart, a stop by SIGTERM to the worker or to the whole process group).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/encryptionbuffer.h"
#include "common/buildpaths.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "common/rawframes.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testlocale.h"
#include "common/waituntil.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/serverversion.h"


namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program under test, built beside the tests.
const char* const kServerProgram = buildpaths::ServerProgram();

// How long a run of the program may take before the test gives up on it.
constexpr auto kProgramDeadline = 30s;

std::string Text(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

std::string Text(const char* pszKey, const CFormattableData& arg)
{
    return CTranslatedLocalizedString(pszKey, arg).m_sText;
}

class ProgramEntryTest : public ::testing::Test, protected CTestDir {
protected:
    ProgramEntryTest() : CTestDir("qvprogram_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    std::string ErrorFile() const { return Path("stderr.txt"); }
};

// The supervisor tests become the parent of the workers that their
// supervisor leaves behind, so that they can wait for them.
class SupervisorProcessTest : public ProgramEntryTest {
protected:
    void SetUp() override
    {
        ProgramEntryTest::SetUp();
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        // Whatever is left of the runs ends here.
        int nStatus = 0;
        const auto tEnd = Clock::now() + kProgramDeadline;
        while (waitpid(-1, &nStatus, WNOHANG) >= 0 && Clock::now() < tEnd)
            std::this_thread::sleep_for(5ms);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Waits for a live child of the supervisor other than nOld; -1 when none
    // appeared in time.
    static pid_t WaitForWorker(pid_t nSupervisor, pid_t nOld) { return WaitForServerWorker(nSupervisor, nOld); }

    static bool Alive(pid_t nGroup, pid_t nPid)
    {
        const std::vector<pid_t> members = LiveGroupMembers(nGroup);
        return std::find(members.begin(), members.end(), nPid) != members.end();
    }
};

} // namespace

TEST_F(ProgramEntryTest, OptionsPrintTheirTextsAndEndWithTheirStatus)
{
    const std::string s255(255, 'c'), s256(256, 'c');
    std::string sGermanUnknown;
    {
        CTestLocale german(CTestLocale::German);
        sGermanUnknown = Text("HELPMSG_CFG_UNKNOWN_OPTION", "--bogus") + "\n";
    }
    const std::string sVersion = Text("HELPMSG_SYSTEM_VERSION", g_Version.GetMinVersion(qvproduct::kServer));
    struct Case {
        std::vector<std::string> args;
        int nStatus;
        std::string sOut;
    };
    const Case cases[] = {
        {{"--version"}, 0, sVersion},
        {{"--help"}, 0, Text("HELPMSG_HELP") + "\n"},
        {{"--help", "--bogus"}, 0, Text("HELPMSG_HELP") + "\n"},
        {{"--config"}, 1, Text("HELPMSG_CFG_MISSING_PARAM") + "\n"},
        {{"--config", s256}, 1, Text("HELPMSG_CFG_NAME_TOO_LONG", int32_t{255}) + "\n"},
        {{"--config", s255, "--version"}, 0, sVersion},
        {{"--no-daemon", "--debug", "--outfile", Path("o"), "--errfile", Path("e"), "--logfile", Path("l"),
          "--lang", "en", "--version"},
         0, sVersion},
        {{"--bogus"}, 1, Text("HELPMSG_CFG_UNKNOWN_OPTION", "--bogus") + "\n"},
        {{"--config", "x", "daemon"}, 1, Text("HELPMSG_CFG_UNKNOWN_OPTION", "daemon") + "\n"},
        // "--lang" is looked at before every other option.
        {{"--version", "--lang"}, 255, "--lang : missing language\n"},
        {{"--help", "--lang", "xx"}, 255,
         " --lang : invalid language. Please see ''--help'' for supported languages. \n"},
        {{"--lang", "de", "--lang", "en", "--bogus"}, 1, sGermanUnknown},
        // French is chosen, but the catalogue knows no French: English stays.
        {{"--lang", "de", "--lang", "fr", "--bogus"}, 1, Text("HELPMSG_CFG_UNKNOWN_OPTION", "--bogus") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CServerRun run(kServerProgram);
        ASSERT_TRUE(run.Start(c.args, Dir().c_str(), ErrorFile()));
        std::string sOut;
        int nStatus = 0;
        ASSERT_TRUE(run.Finish(sOut, nStatus));
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), c.nStatus);
        EXPECT_EQ(sOut, c.sOut);
    }
}

TEST_F(ProgramEntryTest, InstallRootThatCannotBeUsedEndsWithOne)
{
    struct Case {
        const char* pszHome;
        std::string sError;
    };
    const Case cases[] = {
        {"relative/home", "QVSHOME_DIR must be an absolute path: 'relative/home'\n"},
        {"", "QVSHOME_DIR must be an absolute path: ''\n"},
        {"/nonexistent-qvsystem-home", "Failed to resolve path: /nonexistent-qvsystem-home\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszHome);
        CServerRun run(kServerProgram);
        ASSERT_TRUE(run.Start({"--version"}, c.pszHome, ErrorFile()));
        std::string sOut;
        int nStatus = 0;
        ASSERT_TRUE(run.Finish(sOut, nStatus));
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 1);
        EXPECT_EQ(sOut, "");
        EXPECT_EQ(ReadFile(ErrorFile()), c.sError);
    }
}

TEST_F(SupervisorProcessTest, UnreadableConfigurationRestartsTheWorkerEachSecondUntilSigtermToTheGroup)
{
    const std::string sConfig = Path("missing.cfg");
    CServerRun run(kServerProgram);
    ASSERT_TRUE(run.Start({"--no-daemon", "--config", sConfig}, Dir().c_str(), ErrorFile()));

    // Each worker prints why it failed, then ends with 123.
    std::string sLine;
    ASSERT_TRUE(run.ReadLine(sLine, kProgramDeadline)) << ReadFile(ErrorFile());
    const auto tFirst = Clock::now();
    EXPECT_NE(sLine.find(sConfig), std::string::npos) << sLine;
    ASSERT_TRUE(run.ReadLine(sLine, kProgramDeadline));
    const auto tSecond = Clock::now();
    EXPECT_NE(sLine.find(sConfig), std::string::npos) << sLine;
    EXPECT_GE(tSecond - tFirst, 900ms) << "the next worker starts a second after the last one ended";

    ASSERT_EQ(kill(-run.Pid(), SIGTERM), 0);
    int nStatus = 0;
    ASSERT_TRUE(run.WaitForEnd(nStatus, Clock::now() + kProgramDeadline));
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << nStatus;
    EXPECT_EQ(WTERMSIG(nStatus), SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(run.Pid()).empty(); }))
        << "a worker outlived the supervisor";

    // In the foreground the log's lines are on standard error too, each with
    // its time and level: here the workers' error, once per worker.
    std::istringstream errors(ReadFile(ErrorFile()));
    const std::regex logLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Qv-System\[\d+\] error: .*)");
    size_t nLogged = 0;
    for (std::string sErrorLine; std::getline(errors, sErrorLine);)
        if (std::regex_match(sErrorLine, logLine) && sErrorLine.find(sConfig) != std::string::npos)
            ++nLogged;
    EXPECT_GE(nLogged, 2u) << ReadFile(ErrorFile());
}

// A handshake key file that holds no RSA private key ends every worker with
// the key's name (and 123, so the supervisor starts the next one a second
// later), before the database is reached.
TEST_F(SupervisorProcessTest, HandshakeKeyThatIsNoRsaKeyEndsEachWorkerWithItsCause)
{
    const auto WriteProtected = [&](const std::string& sName, const std::string& sText) {
        std::ofstream(Path(sName), std::ios::binary) << sText;
        chmod(Path(sName).c_str(), 0600);
    };
    WriteProtected("secrets.cfg", "Stored Secrets Key : 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n");
    WriteProtected("handshake.der", "-----BEGIN PRIVATE KEY-----\n");
    std::ofstream(Path("qvsys.cfg")) << "Secrets File : " << Path("secrets.cfg") << "\n"
                                     << "Handshake Key File : " << Path("handshake.der") << "\n";
    CServerRun run(kServerProgram);
    ASSERT_TRUE(run.Start({"--no-daemon", "--config", Path("qvsys.cfg")}, Dir().c_str(), ErrorFile()));

    std::string sLine;
    ASSERT_TRUE(run.ReadLine(sLine, kProgramDeadline)) << ReadFile(ErrorFile());
    EXPECT_NE(sLine.find("Handshake Key File"), std::string::npos) << sLine;
    ASSERT_TRUE(run.ReadLine(sLine, kProgramDeadline)) << "the next worker fails the same way";
    EXPECT_NE(sLine.find("Handshake Key File"), std::string::npos) << sLine;

    ASSERT_EQ(kill(-run.Pid(), SIGTERM), 0);
    int nStatus = 0;
    ASSERT_TRUE(run.WaitForEnd(nStatus, Clock::now() + kProgramDeadline));
    EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(run.Pid()).empty(); }));
}

TEST_F(SupervisorProcessTest, SigtermStopsTheRunningWorkerAloneOrWithItsSupervisor)
{
    // A worker that gets through its start-up: an installation of its own.
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CServerInstall install(Dir());
    ASSERT_TRUE(install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir()));
    const std::string sConfig = install.ConfigPath();
    // Each worker that has got through its start-up writes this trace line.
    const std::string sTrace = Path("trace.log");
    const auto StartedWorkers = [&] {
        const std::string sText = ReadFile(sTrace);
        size_t nCount = 0;
        for (size_t n = sText.find("Starting qvsystem service daemon."); n != std::string::npos;
             n = sText.find("Starting qvsystem service daemon.", n + 1))
            ++nCount;
        return nCount;
    };
    CServerRun run(kServerProgram);
    ASSERT_TRUE(run.Start({"--config", sConfig, "--debug", "--logfile", sTrace}, Dir().c_str(), ErrorFile()));
    const pid_t nSupervisor = run.Pid();

    // A SIGTERM to the worker alone stops it (status 0, not counted), and the
    // supervisor starts a new one a second later.
    const pid_t nFirst = WaitForWorker(nSupervisor, -1);
    ASSERT_GT(nFirst, 0) << ReadFile(ErrorFile());
    ASSERT_TRUE(WaitUntil([&] { return StartedWorkers() >= 1; }, kProgramDeadline)) << ReadFile(ErrorFile());
    const auto tSignal = Clock::now();
    ASSERT_EQ(kill(nFirst, SIGTERM), 0);
    const pid_t nSecond = WaitForWorker(nSupervisor, nFirst);
    ASSERT_GT(nSecond, 0);
    EXPECT_GE(Clock::now() - tSignal, 900ms);
    EXPECT_FALSE(Alive(nSupervisor, nFirst));
    ASSERT_TRUE(WaitUntil([&] { return StartedWorkers() >= 2; }, kProgramDeadline)) << ReadFile(ErrorFile());

    // A SIGTERM to the group ends the supervisor by the signal, and the
    // worker by a normal stop.
    ASSERT_EQ(kill(-nSupervisor, SIGTERM), 0);
    int nStatus = 0;
    ASSERT_TRUE(run.WaitForEnd(nStatus, Clock::now() + kProgramDeadline));
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << nStatus;
    EXPECT_EQ(WTERMSIG(nStatus), SIGTERM);
    // The worker is now a child of this test.
    int nWorkerStatus = -1;
    const auto tEnd = Clock::now() + kProgramDeadline;
    pid_t r = 0;
    while ((r = waitpid(nSecond, &nWorkerStatus, WNOHANG)) == 0 && Clock::now() < tEnd)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(r, nSecond) << "the worker did not end";
    ASSERT_TRUE(WIFEXITED(nWorkerStatus)) << nWorkerStatus;
    EXPECT_EQ(WEXITSTATUS(nWorkerStatus), 0) << ReadFile(ErrorFile());
    EXPECT_TRUE(LiveGroupMembers(nSupervisor).empty());
}

// The whole server: a real installation and database, the listeners of a
// stand-alone server answering over the loopback, and a clean stop of the
// process group.
TEST_F(SupervisorProcessTest, ServerRunsAnswersAndStopsOnSigtermToTheGroup)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    const int nClientPort = ClosedPort();
    const int nOperatorPort = ClosedPort();
    const int nBillingPort = ClosedPort();
    CServerInstall install(Dir());
    ASSERT_TRUE(install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                "Qv-Client Port : " + std::to_string(nClientPort) +
                                    "\nQv-Operator Port : " + std::to_string(nOperatorPort) +
                                    "\nQv-System Billing Port : " + std::to_string(nBillingPort) + "\n"));
    CServerRun run(kServerProgram);
    ASSERT_TRUE(run.Start({"--no-daemon", "--config", install.ConfigPath()}, Dir().c_str(), ErrorFile()));

    // A KeepAlive round trip over an encrypted client connection.
    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return client.ConnectEncrypted(nClientPort, CHANNEL_ALLOW_SALSA20, error); },
                          kProgramDeadline))
        << error.m_sText << ReadFile(ErrorFile());
    EXPECT_EQ(client.KeepAlive().m_nNumber, 0);

    // The preparation before the run has recorded this version and marks
    // the database as in use by a running server.
    CServerDatabase& db = install.Database();
    EXPECT_EQ(db.Query("SELECT qv_version FROM qv_data"), "14.1.0.2\n");
    EXPECT_EQ(db.Query("SELECT stop_type FROM var_data"), "1\n");

    // The operator port answers a locate request over UDP.
    CRawRequest request;
    request.nVersion = 6;
    request.nSequence = 41;
    request.nMessageId = 4;
    const std::vector<unsigned char> datagram = EncodeRequestFrame(request);
    const int nUdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nUdp, 0);
    const sockaddr_in to = LoopbackAddress(nOperatorPort);
    std::vector<unsigned char> answer(65536);
    ssize_t nAnswer = -1;
    ASSERT_TRUE(WaitUntil([&] {
        sendto(nUdp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        pollfd entry{nUdp, POLLIN, 0};
        if (poll(&entry, 1, 200) <= 0)
            return false;
        nAnswer = recv(nUdp, answer.data(), answer.size(), MSG_DONTWAIT);
        return nAnswer > 0;
    }, kProgramDeadline));
    close(nUdp);
    answer.resize(static_cast<size_t>(nAnswer));
    CMemoryArchive memory(answer.data(), answer.size(), 0);
    CRawResponseHead head;
    ASSERT_TRUE(ReadResponseHead(memory.Archive(), head));
    Locate_Response_Msg locate;
    ASSERT_TRUE(locate.Read(&memory.Archive(), 3));
    std::vector<std::string> items;
    for (const LocateList& item : locate.m_Items)
        items.push_back(item.m_sText);
    EXPECT_NE(std::find(items.begin(), items.end(), "#VERSION:14.1.0.2"), items.end())
        << ::testing::PrintToString(items);
    EXPECT_NE(std::find(items.begin(), items.end(), "#ALLOW_UNENCRYPTED_CONNECTION:false"), items.end())
        << ::testing::PrintToString(items);
    client.Close();

    // SIGTERM to the group: the supervisor dies by it, the worker stops.
    const pid_t nWorker = WaitForWorker(run.Pid(), -1);
    ASSERT_GT(nWorker, 0);
    const auto tSignal = Clock::now();
    ASSERT_EQ(kill(-run.Pid(), SIGTERM), 0);
    int nStatus = 0;
    ASSERT_TRUE(run.WaitForEnd(nStatus, Clock::now() + kProgramDeadline));
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGTERM) << nStatus;
    int nWorkerStatus = -1;
    pid_t r = 0;
    while ((r = waitpid(nWorker, &nWorkerStatus, WNOHANG)) == 0 && Clock::now() < tSignal + kProgramDeadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(r, nWorker) << "the worker did not end";
    EXPECT_LT(Clock::now() - tSignal, 10s) << "both end within seconds";
    ASSERT_TRUE(WIFEXITED(nWorkerStatus)) << nWorkerStatus;
    EXPECT_EQ(WEXITSTATUS(nWorkerStatus), 0) << ReadFile(ErrorFile());

    // What the first start left in the database and the backup root.
    EXPECT_EQ(db.Query("SELECT stop_type FROM var_data"), "0\n") << "the run ended through its end";
    // The running monitor recorded the one run of this serving node.
    EXPECT_EQ(db.Query("SELECT count(*), min(reboot), min(to_date - from_date) >= 0 FROM slahistory "
                       "WHERE client = 'System'"),
              "1|0|t\n");
    EXPECT_EQ(db.Query("SELECT path, max_files FROM storage_locations"), install.BackupRoot() + "/|10000000\n");
    EXPECT_TRUE(std::ifstream(install.BackupRoot() + "/Storage_Label.txt").good());
    EXPECT_EQ(db.Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -18"), "1\n");
    // The run's activities logged their sessions and the stop closed every
    // one of them.
    EXPECT_EQ(db.Query("SELECT count(*) > 0, count(*) FILTER (WHERE completion = -2) FROM connection_log"), "t|0\n")
        << db.Query("SELECT session_id, session_type, completion FROM connection_log");
    // Only the connection's own records and the version that the fresh
    // database did not know yet: no other warning and no error.
    EXPECT_EQ(db.Query("SELECT type, error, ev_text, ex_text FROM event_log WHERE type > 0"),
              "1|" + std::to_string(CTranslatedLocalizedString("RODOZIRIZ_SERVICE_VERSION_CHANGED").m_nNumber) + "|" +
                  CTranslatedLocalizedString("RODOZIRIZ_SERVICE_VERSION_CHANGED",
                                             CFormattableData(g_Version.GetProductName(qvproduct::kServer)),
                                             CFormattableData("14.1.0.2"))
                      .m_sText +
                  "|\n")
        << db.Query("SELECT type, error, ev_text, ex_text FROM event_log");
}

// A worker killed without its stop leaves the database marked as in use;
// the next worker's start hands every client to its next administration
// run (scan flag 0x10000) and its clean stop clears the mark.
TEST_F(SupervisorProcessTest, WorkerKilledWithoutItsStopHasEveryClientCheckedByTheNextStart)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CServerInstall install(Dir());
    ASSERT_TRUE(install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                "Qv-Client Port : " + std::to_string(ClosedPort()) +
                                    "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                    "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n"));
    CServerDatabase& db = install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, scan_flag) VALUES (1, 0), (2, 3)"));
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, '')"));   // their customer
    const auto Marker = [&] { return db.Query("SELECT stop_type FROM var_data"); };
    const auto Flags = [&] { return db.Query("SELECT box_id, scan_flag FROM qvbox ORDER BY box_id"); };
    CServerRun run(kServerProgram);
    ASSERT_TRUE(run.Start({"--no-daemon", "--config", install.ConfigPath()}, Dir().c_str(), ErrorFile()));

    const pid_t nFirst = WaitForWorker(run.Pid(), -1);
    ASSERT_GT(nFirst, 0) << ReadFile(ErrorFile());
    ASSERT_TRUE(WaitUntil([&] { return Marker() == "1\n"; }, kProgramDeadline)) << ReadFile(ErrorFile());
    EXPECT_EQ(Flags(), "1|0\n2|3\n") << "the first start followed a clean stop";

    ASSERT_EQ(kill(nFirst, SIGKILL), 0);
    const pid_t nSecond = WaitForWorker(run.Pid(), nFirst);
    ASSERT_GT(nSecond, 0) << ReadFile(ErrorFile());
    EXPECT_EQ(Marker(), "1\n") << "nobody ended the killed run";
    ASSERT_TRUE(WaitUntil([&] { return Flags() == "1|65536\n2|65539\n"; }, kProgramDeadline))
        << Flags() << ReadFile(ErrorFile());

    ASSERT_EQ(kill(-run.Pid(), SIGTERM), 0);
    int nStatus = 0;
    ASSERT_TRUE(run.WaitForEnd(nStatus, Clock::now() + kProgramDeadline));
    int nWorkerStatus = -1;
    pid_t r = 0;
    const auto tEnd = Clock::now() + kProgramDeadline;
    while ((r = waitpid(nSecond, &nWorkerStatus, WNOHANG)) == 0 && Clock::now() < tEnd)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(r, nSecond) << "the worker did not end";
    EXPECT_EQ(Marker(), "0\n");
    EXPECT_EQ(Flags(), "1|65536\n2|65539\n");
}
