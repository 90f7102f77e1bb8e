// Platform services: running commands, becoming a daemon, access tests, host
// look-ups, the poll set and the library loader, with real processes and
// files in a per-test directory.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "ombrixapi/apierror.h"
#include "platform/libraryloader.h"
#include "platform/platform.h"
#include "platform/pollset.h"
#include "qvlocale/localizedstring.h"
#include "common/tempdir.h"
#include "common/testlocale.h"

namespace {

// Gives the system's own text for an errno value, so the expected messages need no wording written
// out in the tests.
std::string SysText(int nErrno)
{
    return std::strerror(nErrno);
}

// The key is translated at the time of the call, so an expected text follows the language in force
// just as the tested function's text does.
std::string KeyText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// Truncates an existing file of that name, so a test may write the same script again. The body
// must be a complete sh script text, with its own line breaks.
void WriteScript(const std::string& sPath, const std::string& sBody)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << sBody;
    // Closed before the script is run: the text must have left the stream's buffer, and Linux can
    // refuse to execute a file that is still open for writing.
    out.close();
    chmod(sPath.c_str(), 0755);
}

// Runs fn in a child process, as the unprivileged user 65534 when the tests
// run as root, and returns the text it produced.
std::string RunUnprivileged(const std::function<std::string()>& fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string s;
        // The order matters: supplementary groups and group id go first, because after setuid the
        // process no longer has the right to change them. If a step fails, fn is not run and the
        // caller gets a text that matches no expectation.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            s = "cannot drop privileges";
        else
            s = fn();
        ssize_t n = write(fds[1], s.data(), s.size());
        (void)n;
        // Ends the child without exit handlers and without flushing stdio buffers copied from the
        // parent, which would otherwise print the parent's pending output twice.
        _exit(0);
    }
    // The parent has to give up its own copy of the write end; while that stayed open, the read
    // loop below would never see the end of the data.
    close(fds[1]);
    std::string sOut;
    char buf[512];
    ssize_t n;
    // Reads to the end before waitpid, so a child whose text is larger than the pipe can finish
    // its write instead of blocking while the parent waits for it.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        sOut.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return sOut;
}

// Real processes and files in a fresh directory, readable and searchable for
// the unprivileged child.
class PlatformTest : public ::testing::Test, protected CTestDir {
protected:
    PlatformTest() : CTestDir("qvplatform_test_") {}
    // A fatal failure here keeps the test body from running, so no test works with paths of a
    // directory that does not exist.
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
};

// ---- PlatformExec --------------------------------------------------------

TEST_F(PlatformTest, ExecOfBlankCommandLineFailsWithoutRunningAnything)
{
    for (const char* psz : {"", "   ", " \t\n "}) {
        CApiError err;
        // A value no program run here returns: finding -7 again afterwards shows that the exit
        // status is left alone when nothing was run.
        int nExit = -7;
        EXPECT_FALSE(PlatformExec(psz, nExit, err)) << '"' << psz << '"';
        EXPECT_EQ(err.m_nNumber, 101000);
        EXPECT_EQ(err.m_nType, 0x301);
        // The command line is repeated in parentheses exactly as passed in, blanks included: three
        // spaces give a text ending in "(   )".
        EXPECT_EQ(err.m_sText,
                  KeyText("RODOZIRIZ_API_PLATFORMEXEC_REGEX_ERR") + " (" + psz + ")");
        EXPECT_EQ(nExit, -7);
    }
}

TEST_F(PlatformTest, ExecReturnsTheExitStatus)
{
    WriteScript(Path("exit3.sh"), "exit 3\n");
    WriteScript(Path("exit0.sh"), "exit 0\n");
    // 255 is the largest status a process can exit with, and it has to arrive as 255, not as -1 or
    // as a failure to run.
    WriteScript(Path("exit255.sh"), "exit 255\n");
    const struct {
        std::string sCmd;
        int nExit;
    } cases[] = {
        {Path("exit3.sh"), 3},
        {"  " + Path("exit0.sh") + "  ", 0},
        {Path("exit255.sh"), 255},
    };
    for (const auto& c : cases) {
        CApiError err;
        int nExit = -1;
        // True means only that the program ran and exited by itself. A status of 3 is therefore
        // still a success here, with the error object left at number 0.
        EXPECT_TRUE(PlatformExec(c.sCmd.c_str(), nExit, err)) << c.sCmd << ": " << err.m_sText;
        EXPECT_EQ(nExit, c.nExit) << c.sCmd;
        EXPECT_EQ(err.m_nNumber, 0);
    }
}

TEST_F(PlatformTest, ExecSplitsWordsAtWhiteSpaceWithoutQuoting)
{
    std::string sOut = Path("args.txt");
    // The shell's printf repeats its format for each argument, so the file holds the argument
    // count and then every argument, each followed by a bar. This makes word borders and empty
    // arguments visible.
    WriteScript(Path("args.sh"), "printf '%s|' \"$#\" \"$@\" > '" + sOut + "'\n");
    CApiError err;
    int nExit = -1;
    // Leading, trailing and repeated blanks yield no empty words. The program gets five arguments:
    // a, b, "c with its opening quote, d" with its closing quote, and $HOME;x as one word.
    std::string sCmd = " \t" + Path("args.sh") + "  a\tb   \"c d\"  $HOME;x ";
    ASSERT_TRUE(PlatformExec(sCmd.c_str(), nExit, err)) << err.m_sText;
    EXPECT_EQ(nExit, 0);
    // No shell: quotes, variables and ";" reach the program unchanged.
    EXPECT_EQ(ReadFile(sOut), "5|a|b|\"c|d\"|$HOME;x|");
}

TEST_F(PlatformTest, ExecOfArgumentVectorPassesEachWordWhole)
{
    std::string sOut = Path("argv.txt");
    WriteScript(Path("argv.sh"), "printf '%s|' \"$#\" \"$@\" > '" + sOut + "'\nexit 4\n");
    CApiError err;
    int nExit = -1;
    // Four arguments follow the program, among them one with a space and an empty one. Nothing is
    // split or dropped, so the file starts with 4 and the empty word shows as two bars in a row.
    ASSERT_TRUE(PlatformExecArgv({Path("argv.sh"), "a b", "", "$HOME;x", "'q'"}, nExit, err)) << err.m_sText;
    EXPECT_EQ(nExit, 4);
    EXPECT_EQ(ReadFile(sOut), "4|a b||$HOME;x|'q'|");

    // No program: the error of an empty line, with the words shown.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{}, std::vector<std::string>{"", "x"}}) {
        CApiError empty;
        // An empty vector and a vector whose first word is empty are both treated as naming no
        // program, even if further words follow.
        EXPECT_FALSE(PlatformExecArgv(argv, nExit, empty));
        EXPECT_EQ(empty.m_nNumber, 101000);
        EXPECT_EQ(empty.m_sText, KeyText("RODOZIRIZ_API_PLATFORMEXEC_REGEX_ERR") + " (" + PlatformJoinArgv(argv) + ")");
    }
    CApiError missing;
    EXPECT_FALSE(PlatformExecArgv({Path("missing"), "one arg"}, nExit, missing));
    EXPECT_EQ(missing.m_nNumber, ENOENT);
    // The words are joined with single spaces and no quotes, so in the message "one arg" cannot be
    // told from two separate arguments. The text is for reading, not for running again.
    EXPECT_EQ(missing.m_sText, SysText(ENOENT) + " (" + Path("missing") + " one arg)");
}

TEST_F(PlatformTest, ExecOfMissingOrUnrunnableProgramReportsTheExecError)
{
    std::string sNoExec = Path("noexec.sh");
    WriteScript(sNoExec, "exit 0\n");
    // Takes away the execute permission that WriteScript gave, so the file is found but cannot be
    // started.
    chmod(sNoExec.c_str(), 0644);
    const struct {
        std::string sCmd;
        int nErrno;
    } cases[] = {
        {Path("missing") + " arg", ENOENT},
        {"qv_no_such_program_anywhere", ENOENT},
        {sNoExec, EACCES},
    };
    for (const auto& c : cases) {
        if (c.nErrno == EACCES && geteuid() == 0 && access(sNoExec.c_str(), X_OK) == 0)
            continue;  // cannot happen for a 0644 file, but root rules differ by system
        CApiError err;
        int nExit = -1;
        EXPECT_FALSE(PlatformExec(c.sCmd.c_str(), nExit, err)) << c.sCmd;
        // A failed start is reported as the errno of the exec and a false result, not as an exit
        // status that a program could also have returned.
        EXPECT_EQ(err.m_nNumber, c.nErrno) << c.sCmd;
        // Errors that come from the system have type 0x307 and the errno as their number; the
        // function's own errors, 101000 and 101001, have type 0x301.
        EXPECT_EQ(err.m_nType, 0x307);
        EXPECT_EQ(err.m_sText, SysText(c.nErrno) + " (" + c.sCmd + ")");
    }
}

TEST_F(PlatformTest, ExecOfProgramKilledBySignalFails)
{
    // The script's shell kills itself, and since no other shell stands between, the signal ends
    // the very process that PlatformExec waits for. SIGKILL cannot be caught, so there is no exit
    // status to return.
    WriteScript(Path("kill.sh"), "kill -KILL $$\n");
    CApiError err;
    int nExit = -1;
    std::string sCmd = Path("kill.sh");
    EXPECT_FALSE(PlatformExec(sCmd.c_str(), nExit, err));
    EXPECT_EQ(err.m_nNumber, 101001);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText, KeyText("RODOZIRIZ_API_PLATFORMEXEC_CMD_ABORT_ERR") + " (" + sCmd + ")");
}

TEST_F(PlatformTest, ExecFindsBareNamesOnlyAlongTheFixedSearchPath)
{
    // A "false" placed first in the caller's PATH must not be the one run.
    WriteScript(Path("false"), "exit 7\n");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the variable is set anew.
    std::string sOldPath = getenv("PATH") ? getenv("PATH") : "";
    QV_setenv("PATH", m_sDir.c_str(), 1);
    CApiError err;
    int nExit = -1;
    bool bOk = PlatformExec("false", nExit, err);
    // PATH is put back before the first assertion: a failing ASSERT leaves the function, and later
    // tests would then run with the changed search path.
    QV_setenv("PATH", sOldPath.c_str(), 1);
    ASSERT_TRUE(bOk) << err.m_sText;
    // The system's false exits with 1 and the planted script with 7, so the status tells which of
    // the two was run.
    EXPECT_EQ(nExit, 1);
}

TEST_F(PlatformTest, ExecChildInheritsNoDescriptorAboveStandardOnes)
{
    // Opened without close-on-exec on purpose, as a library might.
    int fdLeak = open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard descriptors, which a child may keep; the test needs one
    // above them.
    ASSERT_GE(fdLeak, 3);
    // The script looks for the descriptor's number in its own /proc entry and exits with 9 if it
    // is open there, otherwise with 0.
    WriteScript(Path("fds.sh"), "if [ -e /proc/$$/fd/" + std::to_string(fdLeak) + " ]; then exit 9; fi\nexit 0\n");
    CApiError err;
    int nExit = -1;
    bool bOk = PlatformExec(Path("fds.sh").c_str(), nExit, err);
    // The parent's descriptor is untouched.
    EXPECT_GE(fcntl(fdLeak, F_GETFD), 0);
    // The descriptor must not have been marked close-on-exec in the parent either: closing it is a
    // matter for the child alone, since other code in this process may rely on the flag.
    EXPECT_EQ(fcntl(fdLeak, F_GETFD) & FD_CLOEXEC, 0);
    close(fdLeak);
    ASSERT_TRUE(bOk) << err.m_sText;
    EXPECT_EQ(nExit, 0);
}

// ---- RunAsDaemon ---------------------------------------------------------

std::string g_sDaemonReport;

// Runs inside the detached process, where test assertions would reach nobody. It writes what it
// finds to a report file that the test process reads and checks.
void DaemonBody(int argc, char** argv)
{
    char szCwd[4096] = {};
    if (getcwd(szCwd, sizeof(szCwd)) == nullptr)
        szCwd[0] = '?';
    // The mask can only be read by setting another one, so umask(0) is used for its return value.
    // The report shows it in octal without a leading zero: 027 appears as 27.
    mode_t nMask = umask(0);
    std::ofstream out(g_sDaemonReport + ".tmp");
    out << "argc=" << argc << " argv1=" << argv[1] << "\n"
        << "cwd=" << szCwd << "\n"
        << "umask=" << std::oct << nMask << std::dec << "\n"
        << "leader=" << (getsid(0) == getpid() ? 1 : 0) << "\n"
        << "sid=" << getsid(0) << "\n";
    out.close();
    printf("to stdout\n");
    // Standard output is a file here and therefore buffered in blocks; without the flush the line
    // could still be missing when the test reads the file.
    fflush(stdout);
    fprintf(stderr, "to stderr\n");
    // The report gets its final name only when complete. WaitForFile tests for existence alone, so
    // writing straight to that name could let the test read half a report.
    rename((g_sDaemonReport + ".tmp").c_str(), g_sDaemonReport.c_str());
}

// Starts RunAsDaemon in a child; returns the child's exit status.
int StartDaemonChild(const std::string& sPrivate, const std::string& sReport, bool* pbReturned)
{
    // RunAsDaemon changes the working directory, file mask, session and standard streams of its
    // process, and the private directory is a process-wide setting. The fork keeps all this away
    // from the other tests.
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child before the daemon starts, so DaemonBody finds the path in the memory it
        // inherits. The variable of the test process stays as it was.
        g_sDaemonReport = sReport;
        PlatformSetPrivateDir(sPrivate);
        PlatformSetDaemonOutputFiles("d.out", "d.err");
        char szArg0[] = "prog";
        char szArg1[] = "one";
        char* argv[] = {szArg0, szArg1, nullptr};
        // When the process detaches, the one started here ends inside this call, so the waitpid
        // below does not wait for the daemon. The code 42 can then only come from a false result.
        bool bResult = RunAsDaemon(DaemonBody, 2, argv);
        // Only reached in the daemon (true) or when nothing was detached.
        _exit(bResult ? 0 : 42);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (pbReturned != nullptr)
        *pbReturned = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 42;
    // Yields -1 if the child was ended by a signal, which no exit status can equal.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

bool WaitForFile(const std::string& sPath)
{
    // 500 rounds of 10 ms: gives up after about five seconds, so a daemon that never reports fails
    // the test instead of hanging it.
    for (int i = 0; i < 500; ++i) {
        if (access(sPath.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(PlatformTest, DaemonDetachesAndWritesToPrivateFiles)
{
    // Neither of the two directory levels exists yet, so both have to be created, and the mode of
    // each is checked below.
    std::string sPrivate = Path("priv/log");
    std::string sReport = Path("report.txt");
    // The zero says only that the started process ended normally. The daemon runs on independently
    // of it, which is why the report has to be waited for.
    EXPECT_EQ(StartDaemonChild(sPrivate, sReport, nullptr), 0);
    ASSERT_TRUE(WaitForFile(sReport));
    std::string sText = ReadFile(sReport);
    EXPECT_NE(sText.find("argc=2 argv1=one\n"), std::string::npos) << sText;
    EXPECT_NE(sText.find("cwd=" + sPrivate + "\n"), std::string::npos) << sText;
    EXPECT_NE(sText.find("umask=27\n"), std::string::npos) << sText;
    // New session, but not its leader (cannot regain a terminal).
    EXPECT_NE(sText.find("leader=0\n"), std::string::npos) << sText;
    // The line break is part of the search text, so a session id of 12 is not found in 123. The
    // daemon must not share the session of the tests.
    EXPECT_EQ(sText.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << sText;

    struct stat sb;
    ASSERT_EQ(stat(sPrivate.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(Path("priv").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    for (const char* psz : {"d.out", "d.err"}) {
        ASSERT_EQ(stat((sPrivate + "/" + psz).c_str(), &sb), 0) << psz;
        // Mask 027 alone would leave 0640 of a file created with 0666, so 0600 has to come from
        // the way the output files are created.
        EXPECT_EQ(sb.st_mode & 0777, 0600u) << psz;
    }
    // The daemon may still be flushing; its report was written last but one.
    for (int i = 0; i < 100 && ReadFile(sPrivate + "/d.err").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(sPrivate + "/d.out"), "to stdout\n");
    EXPECT_EQ(ReadFile(sPrivate + "/d.err"), "to stderr\n");
}

TEST_F(PlatformTest, DaemonRefusesOutputFileThatIsASymbolicLink)
{
    std::string sPrivate = Path("priv");
    ASSERT_EQ(mkdir(sPrivate.c_str(), 0700), 0);
    std::string sVictim = Path("victim");
    {
        std::ofstream(sVictim) << "keep";
    }
    // The link bears the name that StartDaemonChild sets for standard output. If it were followed,
    // the daemon would write to or empty the file it points at.
    ASSERT_EQ(symlink(sVictim.c_str(), (sPrivate + "/d.out").c_str()), 0);
    bool bReturned = false;
    StartDaemonChild(sPrivate, Path("report.txt"), &bReturned);
    EXPECT_TRUE(bReturned) << "RunAsDaemon should fail before detaching";
    EXPECT_EQ(ReadFile(sVictim), "keep");
    // No report means that DaemonBody did not run. Checking at once is enough, because bReturned
    // shows that nothing was detached that could still write one.
    EXPECT_NE(access(Path("report.txt").c_str(), F_OK), 0);
}

TEST(PlatformPrivateDir, RelativeNamesGoIntoThePrivateDirectory)
{
    std::string sOld = PlatformGetPrivateDir();
    EXPECT_FALSE(sOld.empty());
    // The default lies under the install root, never in a shared directory.
    EXPECT_TRUE(sOld.size() > 8 && sOld.compare(sOld.size() - 8, 8, "/var/log") == 0) << sOld;
    // The closing slash is dropped, so file names can be appended with exactly one slash between.
    PlatformSetPrivateDir("/srv/qv/var/log/");
    EXPECT_EQ(PlatformGetPrivateDir(), "/srv/qv/var/log");
    EXPECT_EQ(PlatformPrivateFilePath("qvsystem.out"), "/srv/qv/var/log/qvsystem.out");
    // An absolute name is the caller's own choice and is returned unchanged, not placed under the
    // private directory.
    EXPECT_EQ(PlatformPrivateFilePath("/var/tmp/chosen.out"), "/var/tmp/chosen.out");
    // The setting applies to the whole process and would otherwise carry over to later tests.
    PlatformSetPrivateDir(sOld);
}

// ---- access tests --------------------------------------------------------

TEST_F(PlatformTest, FileExistDistinguishesMissingFromUnreachable)
{
    std::string sFile = Path("file");
    {
        std::ofstream(sFile) << "x";
    }
    CApiError err;
    // There are three answers: 1 for a file that is there, 0 for one that is missing, and 2 when
    // the system does not let the caller find out. Only the last one fills the error object.
    EXPECT_EQ(PlatformFileExist(sFile.c_str(), err), 1);
    EXPECT_EQ(PlatformFileExist(Path("missing").c_str(), err), 0);
    EXPECT_EQ(err.m_nNumber, 0);

    // A directory without search permission, tested by an unprivileged user.
    std::string sLocked = Path("locked");
    ASSERT_EQ(mkdir(sLocked.c_str(), 0700), 0);
    {
        std::ofstream(sLocked + "/inner") << "x";
    }
    // Done after the inner file is created. Mode 0644 on a directory lets its names be listed but
    // no path through it be followed, so testing the inner file gives EACCES instead of ENOENT.
    chmod(sLocked.c_str(), 0644);
    std::string sInner = sLocked + "/inner";
    std::string sResult = RunUnprivileged([&] {
        CApiError e;
        int n = PlatformFileExist(sInner.c_str(), e);
        std::ostringstream os;
        // The hex switch comes after the error number, so that is printed in decimal and only the
        // type in hexadecimal. The last field is PlatformAccess, which can only say no where
        // PlatformFileExist answers 2.
        os << n << "|" << e.m_nNumber << "|" << std::hex << e.m_nType << "|" << e.m_sText << "|"
           << PlatformAccess(sInner.c_str(), PlatformAccessExists);
        return os.str();
    });
    std::ostringstream expected;
    expected << "2|" << EACCES << "|307|" << SysText(EACCES) << " (" << sInner << ")|0";
    EXPECT_EQ(sResult, expected.str());
}

TEST_F(PlatformTest, AccessChecksTheRequestedMode)
{
    std::string sFile = Path("ro");
    {
        std::ofstream(sFile) << "x";
    }
    chmod(sFile.c_str(), 0444);
    // Root passes most permission checks whatever the file mode, so the modes mean something only
    // to an unprivileged process.
    std::string sResult = RunUnprivileged([&] {
        std::string s;
        for (int t : {0, 1, 2, 3, 9})
            s += PlatformAccess(sFile.c_str(), static_cast<enumPlatformAccessType>(t)) ? '1' : '0';
        return s;
    });
    // One digit for each type in the order of the loop: 0 and 1 are granted on a 0444 file, 2 and
    // 3 are refused, and 9 is granted for this existing file.
    EXPECT_EQ(sResult, "11001");
    EXPECT_FALSE(PlatformAccess(Path("missing").c_str(), PlatformAccessExists));
}

// ---- identity, time and host ---------------------------------------------

TEST(PlatformIdentity, ConfigFilePathByProgramId)
{
    int32_t nOld = g_nProductionID;
    // The tests start out with no program id set. A test that changes this global has to put it
    // back, or this check fails.
    EXPECT_EQ(nOld, -1);
    const struct {
        int32_t nId;
        bool bOk;
        const char* pszPath;
    } cases[] = {{0, true, "/etc/qvsys.cfg"}, {11, true, "/etc/qvcmdd.cfg"}, {-1, false, "unchanged"},
                 {5, false, "unchanged"}};
    for (const auto& c : cases) {
        g_nProductionID = c.nId;
        // The text filled in beforehand shows that an id without a configuration file, such as 5,
        // leaves the caller's buffer as it was; the string variant below is held to the same rule.
        char szOut[256] = "unchanged";
        EXPECT_EQ(GetConfigFilePath(szOut), c.bOk) << c.nId;
        EXPECT_STREQ(szOut, c.pszPath);
        std::string sPath = "unchanged";
        // This function takes the id as an argument, while GetConfigFilePath reads the global.
        // Both have to give the same path for the same id.
        EXPECT_EQ(GetDefaultConfigFile(c.nId, sPath), c.bOk) << c.nId;
        EXPECT_EQ(sPath, c.pszPath) << c.nId;
    }
    g_nProductionID = nOld;
}

TEST(PlatformTime, ClocksAgree)
{
    double dNow = PlatformHighResTime();
    uint64_t nMs = PlatformClockCount();
    // One clock counts in seconds and the other in milliseconds, both from the same epoch. They
    // are read one after the other, so a difference of up to a second is accepted.
    EXPECT_NEAR(dNow * 1000.0, static_cast<double>(nMs), 1000.0);
    EXPECT_NEAR(dNow, static_cast<double>(time(nullptr)), 2.0);

    xtime xt;
    SetBoostXTime(xt, 30);
    EXPECT_NEAR(static_cast<double>(xt.sec), static_cast<double>(time(nullptr) + 30), 2.0);
    // The nanoseconds stay below one full second; any excess has to be carried into the seconds,
    // or the value is no valid point in time.
    EXPECT_GE(xt.nsec, 0);
    EXPECT_LT(xt.nsec, 1000000000);

    struct tm tmNeg, tmZero;
    PlatformLocalTime(-5, &tmNeg);
    PlatformLocalTime(0, &tmZero);
    // A negative time is treated as 0, so both calls give the same local time. Converting it back
    // has to yield 0 in whatever time zone the tests run.
    EXPECT_EQ(QV_mktime(&tmNeg), QV_mktime(&tmZero));
    EXPECT_EQ(QV_mktime(&tmZero), 0);
}

TEST(PlatformHost, NamesAddressesAndServices)
{
    std::string sName;
    EXPECT_TRUE(GetHostName(sName));
    EXPECT_FALSE(sName.empty());
    EXPECT_EQ(GetHostName(), sName);
    EXPECT_EQ(PlatformGetFullHostName(sName), sName);
    EXPECT_EQ(PlatformGetDomainName(sName, "corp"), sName);
    EXPECT_FALSE(PlatformIsDomainName(sName, "corp"));

    std::string sVersion;
    EXPECT_TRUE(PlatformGetSystemVersion(sVersion));
    EXPECT_EQ(sVersion.rfind("Linux ", 0), 0u) << sVersion;

    char szAddr[4096] = {};
    // A host without a usable address skips these checks. Otherwise the text is a comma-separated
    // list with no empty entry at either end or in between.
    if (PlatformHostIpAddr(szAddr)) {
        std::string s(szAddr);
        ASSERT_FALSE(s.empty());
        EXPECT_NE(s.back(), ',');
        EXPECT_NE(s.front(), ',');
        EXPECT_EQ(s.find(",,"), std::string::npos);
        std::stringstream ss(s);
        std::string sOne;
        while (std::getline(ss, sOne, ',')) {
            unsigned a, b, c, d;
            char szRest[4];
            EXPECT_EQ(sscanf(sOne.c_str(), "%u.%u.%u.%u%1s", &a, &b, &c, &d, szRest), 4) << sOne;
        }
    }

    int nPort = 0;
    if (access("/etc/services", R_OK) == 0) {
        EXPECT_TRUE(PlatformGetPortbyName("ssh", 1, nPort));
        EXPECT_EQ(nPort, 22);
        EXPECT_TRUE(PlatformGetPortbyName("domain", 0, nPort));
        EXPECT_EQ(nPort, 53);
    }
    EXPECT_FALSE(PlatformGetPortbyName("qv-no-such-service", 1, nPort));
}

TEST(PlatformEnvironment, SetAndUnsetUnderTheLock)
{
    EXPECT_EQ(QV_setenv("QV_PLATFORM_TEST_VAR", "one", 1), 0);
    EXPECT_STREQ(getenv("QV_PLATFORM_TEST_VAR"), "one");
    // With 0 as its last argument the call keeps an existing value and still reports success, so a
    // return of 0 does not prove that the value was set.
    EXPECT_EQ(QV_setenv("QV_PLATFORM_TEST_VAR", "two", 0), 0);
    EXPECT_STREQ(getenv("QV_PLATFORM_TEST_VAR"), "one");
    EXPECT_EQ(QV_unsetenv("QV_PLATFORM_TEST_VAR"), 0);
    EXPECT_EQ(getenv("QV_PLATFORM_TEST_VAR"), nullptr);
}

// ---- CPollSet ------------------------------------------------------------

TEST(PollSet, TwoWakesEndOneWaitOnly)
{
    // Wakes do not add up: both calls before the first Wait leave one pending wake. The first Wait
    // uses it up and returns early, and the second runs its full 50 ms.
    CPollSet set;
    set.Wake();
    set.Wake();
    bool bTimedOut = false;
    auto t0 = std::chrono::steady_clock::now();
    set.Wait(5000, bTimedOut);
    EXPECT_FALSE(bTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Cleared before each Wait, so that a value left from an earlier call cannot decide the next
    // check.
    bTimedOut = false;
    set.Wait(50, bTimedOut);
    EXPECT_TRUE(bTimedOut);
    // A wake after the pending one was consumed counts again.
    set.Wake();
    bTimedOut = false;
    set.Wait(5000, bTimedOut);
    EXPECT_FALSE(bTimedOut);
}

TEST(PollSet, WakeFromAnotherThreadEndsABlockingWait)
{
    CPollSet set;
    std::atomic<bool> bDone{false};
    std::thread waker([&] {
        // The pause makes it likely that Wait is already blocking when the wake comes. Should the
        // wake come first, it stays pending and ends the Wait as well, so the result does not
        // depend on timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        set.Wake();
        bDone = true;
    });
    bool bTimedOut = false;
    set.Wait(10000, bTimedOut);
    EXPECT_FALSE(bTimedOut);
    // Wait may return before the thread has set its flag, so the flag is read only after the join,
    // which also ends the thread's use of the set.
    waker.join();
    EXPECT_TRUE(bDone);
}

TEST(PollSet, ResultsDescribeEachEntry)
{
    CPollSet set;
    int pReadable[2], pWritable[2], pHangUp[2];
    ASSERT_EQ(pipe(pReadable), 0);
    ASSERT_EQ(pipe(pWritable), 0);
    ASSERT_EQ(pipe(pHangUp), 0);
    ASSERT_EQ(write(pReadable[1], "a", 1), 1);
    // With its only write end closed and no data in it, the pipe reports a hang-up at the read
    // end.
    close(pHangUp[1]);

    // More entries than the initial capacity: the owner grows the arrays.
    set.Reserve(40);
    EXPECT_GE(set.m_nCapacity, 40);
    // Fetched after Reserve, because growing the arrays may move them and leave an older pointer
    // invalid.
    pollfd* e = set.Entries();
    e[1] = {pReadable[0], POLLIN, 0};
    e[2] = {pWritable[1], POLLOUT, 0};
    e[3] = {pHangUp[0], POLLIN, 0};
    e[4] = {pWritable[0], POLLIN, 0};  // nothing to read
    // The count includes slot 0, which the test leaves alone. Results begin with slot 1, so entry
    // i is found at r[i - 1].
    set.m_nCount = 5;
    bool bTimedOut = false;
    int n = set.Wait(1000, bTimedOut);
    EXPECT_FALSE(bTimedOut);
    // The return value counts the ready entries, 3 of the 4; the idle one still gets a result,
    // with mask 0.
    EXPECT_EQ(n, 3);
    PollResult* r = set.Results();
    EXPECT_EQ(r[0].fd, pReadable[0]);
    // Waiting data gives 9, room to write 2 and a hang-up without data 4. Callers see these values
    // in place of the poll flags.
    EXPECT_EQ(r[0].mask, 9);
    EXPECT_EQ(r[1].fd, pWritable[1]);
    EXPECT_EQ(r[1].mask, 2);
    EXPECT_EQ(r[2].fd, pHangUp[0]);
    EXPECT_EQ(r[2].mask, 4);
    EXPECT_EQ(r[3].fd, pWritable[0]);
    EXPECT_EQ(r[3].mask, 0);
    // The write end of the third pipe is left out because it was closed above; its number might
    // belong to another file by now.
    for (int fd : {pReadable[0], pReadable[1], pWritable[0], pWritable[1], pHangUp[0]})
        close(fd);
}

// ---- CPlatformLibraryLoader ------------------------------------------------

bool IsLoaded(const char* pszLib)
{
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, but that handle
    // counts as a reference. Without the dlclose below, the check itself would keep the library in
    // the process.
    void* h = dlopen(pszLib, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

TEST(LibraryLoader, LoadsOneLibraryAtATime)
{
    const char* pszFirst = "libbz2.so.1.0";
    const char* pszSecond = "liblzma.so.5";
    // If something else in the process holds one of the libraries, Unload cannot make it disappear
    // and the checks below would fail for no fault of the loader.
    if (IsLoaded(pszFirst) || IsLoaded(pszSecond) || access("/usr/lib/x86_64-linux-gnu/libbz2.so.1.0", F_OK) != 0)
        GTEST_SKIP() << "test libraries are absent or already part of the process";

    CPlatformLibraryLoader loader;
    std::string sError;
    EXPECT_EQ(loader.GetSymbol("BZ2_bzlibVersion"), nullptr);
    ASSERT_TRUE(loader.Load(pszFirst, sError)) << sError;
    EXPECT_NE(loader.GetSymbol("BZ2_bzlibVersion"), nullptr);
    EXPECT_EQ(loader.GetSymbol("qv_no_such_symbol"), nullptr);

    // The same path again: not opened a second time, so one Unload frees it.
    ASSERT_TRUE(loader.Load(pszFirst, sError));
    loader.Unload();
    EXPECT_FALSE(IsLoaded(pszFirst));
    EXPECT_EQ(loader.GetSymbol("BZ2_bzlibVersion"), nullptr);

    // Another path closes the first.
    ASSERT_TRUE(loader.Load(pszFirst, sError));
    ASSERT_TRUE(loader.Load(pszSecond, sError)) << sError;
    EXPECT_FALSE(IsLoaded(pszFirst));
    EXPECT_TRUE(IsLoaded(pszSecond));
    EXPECT_NE(loader.GetSymbol("lzma_version_string"), nullptr);
    loader.Unload();
    EXPECT_FALSE(IsLoaded(pszSecond));
}

TEST(LibraryLoader, FailureNamesThePath)
{
    CPlatformLibraryLoader loader;
    std::string sError;
    const char* pszPath = "/nonexistent/libqv_missing.so";
    EXPECT_FALSE(loader.Load(pszPath, sError));
    // The loader's text, then the path in parentheses right after it.
    const std::string sTail = std::string("(") + pszPath + ")";
    // Fatal, because the checks below subtract the tail's length and one more from the size; a
    // shorter text would make that unsigned result wrap around.
    ASSERT_GT(sError.size(), sTail.size());
    EXPECT_EQ(sError.substr(sError.size() - sTail.size()), sTail) << sError;
    // The path follows the loader's text directly, unlike the command errors above, which put a
    // space before the parenthesis.
    EXPECT_NE(sError[sError.size() - sTail.size() - 1], ' ') << sError;
    EXPECT_NE(sError.find("No such file"), std::string::npos) << sError;
    EXPECT_EQ(loader.GetSymbol("anything"), nullptr);
}

// ---- message texts -----------------------------------------------------------

TEST(PlatformMessages, KeysHaveTheirNumbersAndTexts)
{
    // The German texts are split after \xA4 and \xBC because the letters that follow, d and b, are
    // hexadecimal digits and would be taken into the escape.
    const struct {
        const char* pszKey;
        int64_t nNumber;
        const char* pszEnglish;
        const char* pszGerman;
    } cases[] = {
        {"RODOZIRIZ_API_PLATFORMEXEC_REGEX_ERR", 101000, "The command line names no program",
         "Die Befehlszeile nennt kein Programm"},
        {"RODOZIRIZ_API_PLATFORMEXEC_CMD_ABORT_ERR", 101001, "The command was ended by a signal",
         "Der Befehl wurde durch ein Signal beendet"},
        {"QVERR_SHORT_DATA_READ", 101003, "Too few bytes read (truncated/corrupted file).",
         "Zu wenige Bytes gelesen (abgeschnittene/besch\xC3\xA4" "digte Datei)."},
        {"QVERR_CANNOT_TRUNCATE_PATH", 101004, "The path has no existing parent directory",
         "Der Pfad hat kein vorhandenes \xC3\xBC" "bergeordnetes Verzeichnis"},
    };
    for (const auto& c : cases) {
        // Built before the German locale is set up below. That locale lasts until the end of the
        // loop pass, so the next key is looked up in English again.
        CTranslatedLocalizedString en(c.pszKey);
        EXPECT_EQ(en.m_nNumber, c.nNumber) << c.pszKey;
        EXPECT_EQ(en.m_sText, c.pszEnglish);
        CTestLocale german(CTestLocale::German);
        EXPECT_EQ(CTranslatedLocalizedString(c.pszKey).m_sText, c.pszGerman);
    }
    // The argument takes the place of the number in the message. This key's own number is
    // negative, so it has to be kept as a signed value.
    CTranslatedLocalizedString mem("QVERR_NOT_ENOUGH_MEMORY", CFormattableData(int32_t(512)));
    EXPECT_EQ(mem.m_nNumber, -1072693201);
    EXPECT_EQ(mem.m_sText, "Failed to allocate 512 bytes of memory.");
}

}  // namespace
