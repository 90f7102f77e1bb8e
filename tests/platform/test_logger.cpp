// System log writer: levels, identities, the capture sink, and the copy of
// each line on standard error in the foreground or without a log daemon.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logger.h"
#include "platform/logline.h"
#include "platform/platform.h"
#include "common/capturedlog.h"
#include "common/tempdir.h"

TEST(PlatformLogger, LevelsMapToSyslogPriorities)
{
    const struct {
        int nLevel;
        int nPriority;
    } cases[] = {{0, LOG_INFO}, {1, LOG_WARNING}, {2, LOG_ERR}, {7, LOG_ERR}, {-1, LOG_ERR}};
    CCapturedLog log;
    for (const auto& c : cases) {
        EXPECT_EQ(CPlatformLogger::PriorityOfLevel(c.nLevel), c.nPriority) << c.nLevel;
        g_PlatformLogger.LogMessage(("level " + std::to_string(c.nLevel)).c_str(), -1, c.nLevel);
    }
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first, cases[i].nPriority);
        EXPECT_EQ(lines[i].second, "level " + std::to_string(cases[i].nLevel));
    }
}

TEST(PlatformLogger, TextIsLoggedVerbatimNotAsFormat)
{
    CCapturedLog log;
    g_PlatformLogger.LogMessage("100% done %s %n", -1, 0);
    g_PlatformLogger.LogMessage(nullptr, -1, 2);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "100% done %s %n");
    EXPECT_EQ(lines[1].second, "");
}

TEST(PlatformLogger, IdentityByProgramId)
{
    const struct {
        int nId;
        const char* pszIdentity;
    } cases[] = {{0, "Qv-System"}, {11, "qvcmdd"}, {-1, "OMBRIX"}, {5, "OMBRIX"}};
    for (const auto& c : cases)
        EXPECT_STREQ(CPlatformLogger::IdentityOf(c.nId), c.pszIdentity) << c.nId;

    const int32_t nSaved = g_nProductionID;
    g_nProductionID = 11;
    g_PlatformLogger.OpenLog();
    EXPECT_STREQ(CPlatformLogger::CurrentIdentity(), "qvcmdd");
    g_nProductionID = 0;
    g_PlatformLogger.OpenLog();
    EXPECT_STREQ(CPlatformLogger::CurrentIdentity(), "Qv-System");
    g_PlatformLogger.CloseLog();
    g_nProductionID = nSaved;
}

TEST(PlatformLogger, RemovedSinkNoLongerReceives)
{
    std::vector<std::string> lines;
    auto previous = CPlatformLogger::SetSink(
        [&lines](int, const char* pszText) { lines.emplace_back(pszText); });
    g_PlatformLogger.LogMessage("captured", -1, 0);
    CPlatformLogger::SetSink(previous);
    // Goes to syslog (no daemon needed: syslog drops it silently).
    g_PlatformLogger.LogMessage("not captured", -1, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "captured");
}

// A line still being written through a sink when it is replaced: SetSink
// returns only after that line has ended, so the replaced sink's storage may
// go away at once (the capture guard of another thread's lines).
TEST(PlatformLogger, ReplacingASinkWaitsForLinesStillBeingWritten)
{
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bFinished{false};
    auto previous = CPlatformLogger::SetSink([&](int, const char*) {
        bEntered = true;
        while (!bRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bFinished = true;
    });
    std::thread writer([] { g_PlatformLogger.LogMessage("slow line", -1, 0); });
    while (!bEntered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bRelease = true;
    });
    CPlatformLogger::SetSink(previous);
    EXPECT_TRUE(bFinished);
    releaser.join();
    writer.join();
}

namespace {

// Standard error of this process goes to a file while the guard lives.
class CCapturedStandardError {
public:
    explicit CCapturedStandardError(const std::string& sPath) : m_sPath(sPath)
    {
        std::fflush(stderr);
        m_nSaved = dup(STDERR_FILENO);
        const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
    }
    ~CCapturedStandardError() { Restore(); }
    CCapturedStandardError(const CCapturedStandardError&) = delete;
    CCapturedStandardError& operator=(const CCapturedStandardError&) = delete;

    // Standard error back where it was; the lines written so far.
    std::vector<std::string> Lines()
    {
        Restore();
        std::ifstream in(m_sPath);
        std::vector<std::string> lines;
        for (std::string sLine; std::getline(in, sLine);)
            lines.push_back(sLine);
        return lines;
    }

private:
    void Restore()
    {
        if (m_nSaved < 0)
            return;
        std::fflush(stderr);
        dup2(m_nSaved, STDERR_FILENO);
        close(m_nSaved);
        m_nSaved = -1;
    }
    std::string m_sPath;
    int m_nSaved = -1;
};

// A local socket bound at a path of the test directory, standing in for
// the log daemon's.
class CLogSocket {
public:
    CLogSocket(const std::string& sPath, int nType)
    {
        m_fd = socket(AF_UNIX, nType | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", sPath.c_str());
        m_bBound = m_fd >= 0 &&
                   bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                   (nType != SOCK_STREAM || listen(m_fd, 4) == 0);
    }
    ~CLogSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CLogSocket(const CLogSocket&) = delete;
    CLogSocket& operator=(const CLogSocket&) = delete;
    bool IsBound() const { return m_bBound; }

private:
    int m_fd = -1;
    bool m_bBound = false;
};

class PlatformLoggerStandardErrorTest : public ::testing::Test, protected CTestDir {
protected:
    PlatformLoggerStandardErrorTest() : CTestDir("qvlogger_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    void TearDown() override
    {
        CPlatformLogger::SetForeground(false);
        CPlatformLogger::SetSystemLogSocket(CPlatformLogger::DefaultSystemLogSocket());
    }
};

} // namespace

// In the foreground every line goes to standard error as well, even with a
// log daemon there, each with its UTC time, the identity and process id, and
// its level.
TEST_F(PlatformLoggerStandardErrorTest, ForegroundCopiesEachLineWithTimeAndLevel)
{
    CLogSocket daemon(Path("log"), SOCK_DGRAM);
    ASSERT_TRUE(daemon.IsBound());
    CPlatformLogger::SetSystemLogSocket(Path("log"));
    CPlatformLogger::SetForeground(true);

    // The system clock, as the logger reads it: time() reads a coarser clock
    // that may still show the second before a line's.
    const std::time_t tBefore = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    CCapturedStandardError captured(Path("stderr.txt"));
    g_PlatformLogger.LogMessage("the worker has started", -1, 0);
    g_PlatformLogger.LogMessage("disk almost full", -1, 1);
    g_PlatformLogger.LogMessage("the database cannot be reached", -1, 2);
    const std::vector<std::string> lines = captured.Lines();
    const std::time_t tAfter = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

    const std::regex form(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}Z (\S+)\[(\d+)\] (\w+): (.*)$)");
    const struct {
        const char* pszLevel;
        const char* pszText;
    } expected[] = {{"info", "the worker has started"},
                    {"warning", "disk almost full"},
                    {"error", "the database cannot be reached"}};
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, form));
        std::tm tm{};
        tm.tm_year = std::stoi(m[1]) - 1900;
        tm.tm_mon = std::stoi(m[2]) - 1;
        tm.tm_mday = std::stoi(m[3]);
        tm.tm_hour = std::stoi(m[4]);
        tm.tm_min = std::stoi(m[5]);
        tm.tm_sec = std::stoi(m[6]);
        const std::time_t tLine = timegm(&tm);
        EXPECT_GE(tLine, tBefore);
        EXPECT_LE(tLine, tAfter);
        EXPECT_EQ(m[7], CPlatformLogger::CurrentIdentity());
        EXPECT_EQ(std::stol(m[8]), static_cast<long>(getpid()));
        EXPECT_EQ(m[9], expected[i].pszLevel);
        EXPECT_EQ(m[10], expected[i].pszText);
    }
}

// Out of the foreground a line goes to standard error only while the log
// daemon's socket takes no connection; the socket is looked at afresh once
// its path changes.
TEST_F(PlatformLoggerStandardErrorTest, WithoutAReachableLogDaemonLinesGoToStandardError)
{
    CLogSocket datagram(Path("dgram"), SOCK_DGRAM);
    CLogSocket stream(Path("stream"), SOCK_STREAM);
    ASSERT_TRUE(datagram.IsBound());
    ASSERT_TRUE(stream.IsBound());
    std::ofstream(Path("plain")) << "not a socket\n";
    const struct {
        std::string sSocket;
        bool bCopied;
    } cases[] = {
        {Path("dgram"), false},   {Path("missing"), true}, {Path("stream"), false},
        {Path("plain"), true},    {"", true},              {Path("dgram"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sSocket);
        CPlatformLogger::SetSystemLogSocket(c.sSocket);
        CCapturedStandardError captured(Path("stderr.txt"));
        g_PlatformLogger.LogMessage("a line", -1, 2);
        const std::vector<std::string> lines = captured.Lines();
        if (c.bCopied) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(" error: a line"), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << lines[0];
        }
    }
}

// A test's sink takes the line instead of the system log and its copy.
TEST_F(PlatformLoggerStandardErrorTest, SinkTakesTheLineInsteadOfStandardError)
{
    CPlatformLogger::SetForeground(true);
    CCapturedStandardError captured(Path("stderr.txt"));
    {
        CCapturedLog log;
        g_PlatformLogger.LogMessage("to the sink", -1, 1);
        EXPECT_EQ(log.Texts(LOG_WARNING), std::vector<std::string>{"to the sink"});
    }
    EXPECT_TRUE(captured.Lines().empty());
}

// Every line of a text gets the prefix, so each output line has its time
// and level; carriage returns are dropped and a closing line break adds no
// empty line.
TEST(LogLine, EachLineOfTheTextCarriesTimeIdentityAndLevel)
{
    // 2024-03-01 09:15:02.417 UTC
    const auto tWhen = std::chrono::system_clock::from_time_t(1709284502) +
                       std::chrono::milliseconds(417);
    const std::string sPrefix = "2024-03-01T09:15:02.417Z Qv-System[812] ";
    const struct {
        int nPriority;
        const char* pszText;
        std::string sExpected;
    } cases[] = {
        {LOG_ERR, "plain", sPrefix + "error: plain\n"},
        {LOG_INFO, "", sPrefix + "info: \n"},
        {LOG_WARNING, "first\nsecond", sPrefix + "warning: first\n" + sPrefix + "warning: second\n"},
        {LOG_INFO, "windows\r\nline\n", sPrefix + "info: windows\n" + sPrefix + "info: line\n"},
        {LOG_CRIT, "100% %s", sPrefix + "critical: 100% %s\n"},
        {42, "unknown priority", sPrefix + "error: unknown priority\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLogLines(tWhen, c.nPriority, "Qv-System", 812, c.pszText), c.sExpected)
            << c.pszText;
}
