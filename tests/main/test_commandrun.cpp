// Running the command service's numbered commands with real processes: the
// arguments reach the program unchanged (no shell), input and both outputs
// are serviced together, the exit status is no failure, refused numbers
// start nothing, a missing program fails with ENOENT, the host command
// program must be root's, and a run past its time limit is killed with its
// children.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commandlocale.h"
#include "common/keynumber.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "main/commandmanager.h"
#include "main/commandtable.h"
#include "main/commandsettings.h"
#include "main/morvacommand.h"
#include "main/programrunner.h"
#include "ombrixapi/apierror.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t kEcho = 29;
constexpr int32_t kGrep = 35;
constexpr int32_t kTr = 38;
constexpr int32_t kShell = 40;

SCommandServiceSettings Allowing(std::set<int32_t> numbers)
{
    SCommandServiceSettings settings;
    settings.allowedCommands = std::move(numbers);
    return settings;
}

// A process that is gone, or a zombie no one has reaped yet.
bool ProcessEnded(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string sPid, sName, sState;
    stat >> sPid >> sName >> sState;
    return sState == "Z" || sState == "X";
}

void WriteScript(const std::string& sPath, const std::string& sBody, mode_t nMode)
{
    std::ofstream(sPath) << "#!/bin/sh\n" << sBody << "\n";
    ASSERT_EQ(chmod(sPath.c_str(), nMode), 0);
}

} // namespace

TEST(CommandRun, ArgumentsReachTheProgramUnchangedAndOutputSplitsIntoLines)
{
    const CCommandManager commands(Allowing({kEcho}));
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    } cases[] = {
        {{"a", "b c"}, {"a b c", ""}},
        {{}, {"", ""}},
        {{"x; touch /tmp/qvcmd_never", "$HOME", "a  b", "`id`", "*"},
         {"x; touch /tmp/qvcmd_never $HOME a  b `id` *", ""}},
    };
    for (const Case& c : cases) {
        std::string sOut, sErr;
        CApiError error;
        ASSERT_TRUE(commands.RunCommand(kEcho, c.arguments, nullptr, sOut, sErr, error)) << error.m_sText;
        EXPECT_EQ(error.m_nNumber, 0);
        EXPECT_EQ(SplitOutputLines(sOut), c.lines) << sOut;
        EXPECT_EQ(sErr, "");
    }
    EXPECT_NE(access("/tmp/qvcmd_never", F_OK), 0) << "no shell ran the argument";

    EXPECT_EQ(SplitOutputLines(""), std::vector<std::string>{""});
    EXPECT_EQ(SplitOutputLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(CommandRun, InputIsWrittenAndClosedAndExitStatusIsNoFailure)
{
    const CCommandManager commands(Allowing({kTr, kGrep, kShell}));
    std::string sOut, sErr;
    CApiError error;
    const std::string sInput = "hello world\n";
    ASSERT_TRUE(commands.RunCommand(kTr, {"a-z", "A-Z"}, &sInput, sOut, sErr, error)) << error.m_sText;
    EXPECT_EQ(sOut, "HELLO WORLD\n");

    // grep finds nothing: status 1, still a run.
    sOut.clear();
    SProgramRun run;
    const std::string sLines = "one\ntwo\n";
    ASSERT_TRUE(commands.RunCommand(kGrep, {"nothing-matches"}, &sLines, sOut, sErr, error, &run));
    EXPECT_EQ(run.nExitStatus, 1);
    EXPECT_EQ(SplitOutputLines(sOut), std::vector<std::string>{""});

    sOut.clear();
    ASSERT_TRUE(commands.RunCommand(kShell, {"-c", "echo out; echo err >&2; exit 3"}, nullptr, sOut, sErr, error,
                                    &run));
    EXPECT_EQ(run.nExitStatus, 3);
    EXPECT_EQ(sOut, "out\n");
    EXPECT_EQ(sErr, "err\n");

    // A program that never reads its input ends all the same.
    sOut.clear();
    const std::string sLarge(4 * 1024 * 1024, 'x');
    ASSERT_TRUE(commands.RunCommand(kShell, {"-c", "echo ignored"}, &sLarge, sOut, sErr, error)) << error.m_sText;
    EXPECT_EQ(sOut, "ignored\n");
}

TEST(CommandRun, LargeOutputsOnBothPipesAndLargeInputDoNotDeadlock)
{
    const CCommandManager commands(Allowing({kTr, kShell}));
    std::string sOut, sErr;
    CApiError error;
    // 200 KB of standard error before anything on standard output.
    ASSERT_TRUE(commands.RunCommand(
        kShell, {"-c", "head -c 204800 /dev/zero | tr '\\0' e >&2; echo done; head -c 300000 /dev/zero"}, nullptr,
        sOut, sErr, error))
        << error.m_sText;
    EXPECT_EQ(sErr, std::string(204800, 'e'));
    EXPECT_EQ(sOut, "done\n" + std::string(300000, '\0'));

    // Input larger than a pipe while the program answers as it reads.
    sOut.clear();
    const std::string sInput(3 * 1024 * 1024, 'a');
    ASSERT_TRUE(commands.RunCommand(kTr, {"a", "b"}, &sInput, sOut, sErr, error)) << error.m_sText;
    EXPECT_EQ(sOut, std::string(sInput.size(), 'b'));
}

TEST(CommandRun, RefusedNumbersStartNothing)
{
    CCommandServiceLocale locale;
    CTestDir dir;
    const std::string sMarker = dir.Path("started");
    SCommandServiceSettings settings;  // the default: 2 and 22 only
    settings.sHostCommandProgram = "";  // as "Host Command Program :" with no value
    const CCommandManager commands(settings);
    struct Case {
        int32_t nCommand;
        const char* pszKey;
        const char* pszText;
    } cases[] = {
        {41, "QVERR_QVCMDD_INVALID_COMMAND", "Invalid command - '41'."},
        {0, "QVERR_QVCMDD_INVALID_COMMAND", "Invalid command - '0'."},
        {-1, "QVERR_QVCMDD_INVALID_COMMAND", "Invalid command - '-1'."},
        {1000000, "QVERR_QVCMDD_INVALID_COMMAND", "Invalid command - '1000000'."},
        {kShell, "QVERR_QVCMDD_INVALID_COMMAND", "Invalid command - '40'."},  // in the table, not allowed
        {kHostCommand, "QVERR_QVCMDD_HOST_PROGRAM_UNSET", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nCommand);
        std::string sOut, sErr;
        CApiError error;
        EXPECT_FALSE(commands.RunCommand(c.nCommand, {"-c", "touch " + sMarker}, nullptr, sOut, sErr, error));
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        if (c.pszText != nullptr) {
            EXPECT_EQ(error.m_sText, c.pszText);
        }
        EXPECT_EQ(sOut, "");
    }
    EXPECT_EQ(KeyNumber("QVERR_QVCMDD_INVALID_COMMAND"), static_cast<int32_t>(0xC01002BBu));
    EXPECT_NE(access(sMarker.c_str(), F_OK), 0);
}

TEST(CommandRun, AProgramThatIsNotInstalledFailsWithENOENT)
{
    // Command 2 runs the table's jail administration program unless the
    // configuration names another one.
    if (access(kDefaultHostCommandProgram, F_OK) != 0) {
        const CCommandManager defaults{SCommandServiceSettings()};
        std::string sOut, sErr;
        CApiError error;
        EXPECT_FALSE(defaults.RunCommand(kHostCommand, {"stop", "h"}, nullptr, sOut, sErr, error));
        EXPECT_EQ(error.m_nNumber, ENOENT) << error.m_sText;
        EXPECT_NE(error.m_sText.find(kDefaultHostCommandProgram), std::string::npos) << error.m_sText;
        EXPECT_EQ(CommandTable().at(kHostCommand), kDefaultHostCommandProgram);
    }

    constexpr int32_t kJailExec = 6;  // /usr/sbin/jexec, not on this system
    if (access("/usr/sbin/jexec", F_OK) == 0)
        GTEST_SKIP() << "/usr/sbin/jexec exists here";
    const CCommandManager commands(Allowing({kJailExec}));
    std::string sOut, sErr;
    CApiError error;
    EXPECT_FALSE(commands.RunCommand(kJailExec, {"x"}, nullptr, sOut, sErr, error));
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_EQ(error.m_nType, 0x307);
    EXPECT_NE(error.m_sText.find("/usr/sbin/jexec"), std::string::npos) << error.m_sText;
    EXPECT_EQ(sOut, "");
    EXPECT_EQ(sErr, "");
}

TEST(CommandRun, TheHostCommandRunsOnlyARootOwnedProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own and give away the test programs";
    CCommandServiceLocale locale;
    CTestDir dir;
    const std::string sGood = dir.Path("hostctl");
    WriteScript(sGood, "echo \"$1|$2\"", 0755);
    const std::string sOthers = dir.Path("others");
    WriteScript(sOthers, "echo no", 0755);
    ASSERT_EQ(chown(sOthers.c_str(), 65534, 65534), 0);
    const std::string sWritable = dir.Path("writable");
    WriteScript(sWritable, "echo no", 0775);

    struct Case {
        std::string sProgram;
        const char* pszKey;  // null: it runs
        int nSystemError;
    } cases[] = {
        {sGood, nullptr, 0},
        {"", "QVERR_QVCMDD_HOST_PROGRAM_UNSET", 0},
        {"hostctl", "QVERR_QVCMDD_HOST_PROGRAM_UNSAFE", 0},
        {sOthers, "QVERR_QVCMDD_HOST_PROGRAM_UNSAFE", 0},
        {sWritable, "QVERR_QVCMDD_HOST_PROGRAM_UNSAFE", 0},
        {dir.Dir(), "QVERR_QVCMDD_HOST_PROGRAM_UNSAFE", 0},
        {dir.Path("missing"), nullptr, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sProgram);
        SCommandServiceSettings settings;
        settings.sHostCommandProgram = c.sProgram;
        const CCommandManager commands(settings);
        std::string sOut, sErr;
        CApiError error;
        const bool bRan = commands.RunCommand(kHostCommand, {"stop", "node 7"}, nullptr, sOut, sErr, error);
        if (c.pszKey == nullptr && c.nSystemError == 0) {
            EXPECT_TRUE(bRan) << error.m_sText;
            EXPECT_EQ(sOut, "stop|node 7\n");
        } else if (c.pszKey != nullptr) {
            EXPECT_FALSE(bRan);
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        } else {
            EXPECT_FALSE(bRan);
            EXPECT_EQ(error.m_nNumber, c.nSystemError) << error.m_sText;
        }
    }
}

TEST(CommandRun, ARunPastItsTimeLimitIsKilledWithItsChildren)
{
    CCommandServiceLocale locale;
    SCommandServiceSettings settings = Allowing({kShell});
    settings.timeLimit = 300ms;
    const CCommandManager commands(settings);
    std::string sOut, sErr;
    CApiError error;
    SProgramRun run;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(commands.RunCommand(kShell, {"-c", "sleep 60 & echo $!; echo begun >&2; sleep 60"}, nullptr, sOut,
                                     sErr, error, &run));
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 10s);
    EXPECT_TRUE(HasKey(error, "QVERR_QVCMDD_COMMAND_TIMED_OUT")) << error.m_sText;
    EXPECT_TRUE(run.bTimedOut);
    EXPECT_EQ(run.nSignal, SIGKILL);
    EXPECT_EQ(sErr, "begun\n") << "what it wrote until then is kept";
    const pid_t child = static_cast<pid_t>(std::atol(sOut.c_str()));
    ASSERT_GT(child, 0) << sOut;
    EXPECT_TRUE(WaitUntil([child] { return ProcessEnded(child); }, 10s)) << "the background child was killed too";
}

TEST(CommandRun, PipesHeldByAChildAreClosedSoonAfterTheProgramEnds)
{
    SProgramRun run;
    CApiError error;
    SRunLimits limits;
    limits.linger = 200ms;
    const auto tStart = std::chrono::steady_clock::now();
    // The background sleep keeps standard output open after the shell ends.
    ASSERT_TRUE(RunProgram("/bin/sh", {"-c", "sleep 30 & echo $!"}, nullptr, limits, run, error))
        << error.m_sText;
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 10s);
    EXPECT_EQ(run.nExitStatus, 0);
    EXPECT_FALSE(run.bTimedOut);
    // The run does not stop the children it leaves; this one is the test's.
    const pid_t child = static_cast<pid_t>(std::atol(run.sOutput.c_str()));
    if (child > 0)
        kill(child, SIGKILL);
}

TEST(CommandSettings, AllowedCommandsAreReadAsAListOfNumbers)
{
    struct Case {
        const char* pszValue;
        bool bOk;
        std::set<int32_t> numbers;
    } cases[] = {
        {"2, 22", true, {2, 22}},
        {"2,22,40", true, {2, 22, 40}},
        {" 5  7 ", true, {5, 7}},
        {"", true, {}},
        {"2, x", false, {99}},
        {"2.5", false, {99}},
        {"99999999999", false, {99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszValue);
        std::set<int32_t> numbers{99};
        EXPECT_EQ(ParseAllowedCommands(c.pszValue, numbers), c.bOk);
        EXPECT_EQ(numbers, c.numbers);
    }
    const SCommandServiceSettings defaults;
    EXPECT_EQ(defaults.allowedCommands, (std::set<int32_t>{2, 22}));
    EXPECT_EQ(defaults.timeLimit, std::chrono::seconds(600));
    EXPECT_EQ(defaults.nPort, 4421);
}
