// The real qv_user_tool against the real server: tables of command lines
// with their standard output, standard error and exit status, the role
// rows they leave (user_role), the snapshot-storage commands on fixture
// rows, a password read from standard input and one in the text form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/opensslcli.h"
#include "common/operatorclusterfixture.h"
#include "common/operatorservertest.h"
#include "common/programrun.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "usertool/toolroles.h"

namespace usertool_pg {
namespace {

constexpr const char* kToolKey = "00112233445566778899AABBCCDDEEFF";

// Writes the tool's settings into the directory: "tool.cfg" with a password
// key, "nokey.cfg" without; both name the public half of the test key as
// DER.  "pem.cfg" names it as PEM (as scripts/run.sh writes it), "badpem.cfg"
// a PEM file whose body is not base64.
void WriteToolSettingsInto(const std::string& sDir)
{
    const std::string sKeyFile = sDir + "/server.pub.der", sPemFile = sDir + "/server.pub.pem";
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out", sKeyFile}));
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-out", sPemFile}));
    std::ofstream(sDir + "/bad.pub.pem") << "-----BEGIN PUBLIC KEY-----\nMIIC*IjANBg\n-----END PUBLIC KEY-----\n";
    // A key of the right form that the server does not hold: a byte of
    // the modulus changed.
    std::string sOther = ReadWholeTestFile(sKeyFile);
    ASSERT_GT(sOther.size(), 100u);
    sOther[sOther.size() / 2] = static_cast<char>(sOther[sOther.size() / 2] ^ 0x5A);
    std::ofstream(sDir + "/other.pub.der", std::ios::binary) << sOther;
    const std::pair<const char*, std::string> files[] = {
        {"tool.cfg", std::string("Tool Password Key : ") + kToolKey + "\nServer Public Key File : " + sKeyFile + "\n"},
        {"nokey.cfg", "Server Public Key File : " + sKeyFile + "\n"},
        {"pem.cfg", "Server Public Key File : " + sPemFile + "\n"},
        {"badpem.cfg", "Server Public Key File : " + sDir + "/bad.pub.pem\n"},
        {"otherkey.cfg", "Server Public Key File : " + sDir + "/other.pub.der\n"},
    };
    for (const auto& [pszName, sLines] : files) {
        const std::string sPath = sDir + "/" + pszName;
        std::ofstream(sPath) << sLines;
        ASSERT_EQ(chmod(sPath.c_str(), 0600), 0);
    }
}

class UserToolRun : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteToolSettingsInto(Dir());
    }
    // One run of the tool with the arguments ("PORT" is the server's
    // operator port, "ROOTPW" root's password).
    CProgramRun Tool(std::vector<std::string> args, const std::string& sInput = "",
                     const std::string& sSettings = "tool.cfg")
    {
        for (std::string& s : args) {
            if (s == "PORT")
                s = std::to_string(m_nPort);
            else if (s == "ROOTPW")
                s = OperatorTestPassword("root");
            else if (s == "DATAPW")
                s = OperatorTestPassword("dataop");
        }
        args.insert(args.begin(), buildpaths::UserToolProgram());
        return RunProgramCaptured(args, sInput, {"QV_USER_TOOL_CONFIG=" + Path(sSettings)}, Dir());
    }
    // The role rows as the tool's list prints them, sorted.
    std::string RoleLines()
    {
        std::istringstream rows(Query("SELECT isgroup, username, role_ids FROM user_role"));
        std::vector<std::string> lines;
        for (std::string sRow; std::getline(rows, sRow);) {
            const size_t a = sRow.find('|'), b = sRow.rfind('|');
            std::string sRoles;
            FormatRoleNames(std::stoll(sRow.substr(b + 1)), sRoles);
            lines.push_back(std::string(sRow.substr(0, a) != "0" ? "GROUP " : "USER ") + sRow.substr(a + 1, b - a - 1) +
                            " " + sRoles);
        }
        std::sort(lines.begin(), lines.end());
        std::string s;
        for (const std::string& line : lines)
            s += line + "\n";
        return s;
    }
    // The server's own answer to a console's RoleAssign list, in the
    // tool's format and order.
    std::string ServerRoleLines()
    {
        COperatorConsole root;
        if (!LogIn(root, "root"))
            return "no login";
        RoleAssign_Request_Msg request;
        RoleAssign_Response_Msg response;
        root.Call(request, response, 3);
        std::string s;
        for (const RoleAssignList& item : response.m_Items) {
            std::string sRoles;
            FormatRoleNames(item.m_nRoleIds, sRoles);
            s += std::string(item.m_nIsGroup != 0 ? "GROUP " : "USER ") + item.m_sUserName + " " + sRoles + "\n";
        }
        return s;
    }
};

struct ToolCase {
    const char* pszName;
    std::vector<std::string> args;
    int nStatus;
    const char* pszOut;      // exact standard output; null: not checked
    const char* pszErrHas;   // text that standard error holds; null: empty
};

// Standard error without the transport's log lines ("<time> OMBRIX[<pid>]
// <level>: ..."), which reach it when no system log runs.
std::string ToolErrors(const std::string& sErr)
{
    std::istringstream in(sErr);
    std::string sKept;
    for (std::string sLine; std::getline(in, sLine);) {
        if (sLine.find(" OMBRIX[") == std::string::npos)
            sKept += sLine + "\n";
    }
    return sKept;
}

void ExpectRun(const CProgramRun& run, const ToolCase& c)
{
    EXPECT_EQ(run.nStatus, c.nStatus) << run.sErr;
    if (c.pszOut != nullptr) {
        EXPECT_EQ(run.sOut, c.pszOut);
    }
    if (c.pszErrHas == nullptr)
        EXPECT_EQ(ToolErrors(run.sErr), "");
    else
        EXPECT_NE(ToolErrors(run.sErr).find(c.pszErrHas), std::string::npos) << run.sErr;
}

TEST_F(UserToolRun, CommandLinesRolesAndLogins)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sBefore = RoleLines();
    const ToolCase cases[] = {
        {"no arguments", {}, 253, "", "  Available options: \n"},
        {"version, then anything", {"--VERSION", "bogus"}, 0, "OMBRIX User Role Management Tool, version '13.2.0.0'\n",
         nullptr},
        {"unknown before version", {"bogus", "-v"}, 254, "", "Unknown/Unsupported command line parameter: bogus\n"},
        {"-h alone sets no host", {"-h"}, 253, "", "del_group <GROUP>                  : delete group role\n\n"},
        {"--enc last", {"--enc"}, 0, "", nullptr},
        {"del_user without a name", {"-h", "127.0.0.1", "-u", "root", "-p", "x", "del_user"}, 253, "", "Available"},
        {"test needs no login", {"-H", "127.0.0.1", "--PORT", "PORT", "TEST"}, 0, "Connected: 127.0.0.1\n", nullptr},
        {"host list falls back", {"-h", ";no-such-host.invalid;;127.0.0.1;", "-n", "PORT", "test"}, 0,
         "Connected: 127.0.0.1\n", nullptr},
        {"only a separator", {"-h", ";", "-n", "PORT", "-U", "root", "-p", "ROOTPW"}, 252, "", ""},
        {"nobody listens", {"-h", "127.0.0.1", "-n", "1", "-U", "root", "-p", "ROOTPW", "list"}, 252, "",
         " (host 127.0.0.1, port 1)\n"},
        {"the last host's error names it", {"-h", "127.0.0.1;127.0.0.2", "-n", "1", "test"}, 252, "",
         " (host 127.0.0.2, port 1)\n"},
        {"port above the range", {"-h", "127.0.0.1", "-n", "99999", "test"}, 253, "",
         "The port 99999 is not a port number (1 to 65535)\n"},
        {"port 0", {"-h", "127.0.0.1", "-n", "0", "-U", "root", "-p", "ROOTPW"}, 253, "", "The port 0 is not"},
        {"wrong password", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "guess"}, 252, "",
         "cannot authenticate"},
        {"text form that does not decode",
         {"-h", "127.0.0.1", "-n", "1", "-U", "root", "-p", "OMBRIX-TOOL-PASSWORD:00"}, 255, "",
         "Data decoding error - invalid data. (invalid length)\n"},
        {"add with roles", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW", "add_user", "bob",
                            "DATA_OPERATOR;;EXPORT_CRI"}, 0, "", nullptr},
        {"add again", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW", "add_user", "bob", "EXPORT_CRI"},
         252, "", "A role assignment already exists"},
        // A role name the tool does not take (misspelt, in lower case, or
        // one it cannot grant) is refused before anything is connected:
        // bob keeps his roles, eve gets none.
        {"modify with a misspelt role", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW", "modify_user",
                                         "bob", "DATA_OPERATR"}, 254, "",
         "Unknown role name: DATA_OPERATR (the tool takes VIEW_LOGS, DATA_OPERATOR, ACCOUNT_MANAGER, EXPORT_CRI, "
         "joined by \";\"); nothing was written\n"},
        {"modify with a lower-case role", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW",
                                           "MODIFY_USER", "bob", "ACCOUNT_MANAGER;data_operator"}, 254, "",
         "Unknown role name: data_operator ("},
        {"add granting the administrator's role", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW",
                                                   "add_user", "eve", "EXPORT_CRI;ROLE_ADMINISTRATOR"}, 254, "",
         "Unknown role name: ROLE_ADMINISTRATOR ("},
        {"modify", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW", "MODIFY_USER", "bob",
                    "ACCOUNT_MANAGER"}, 0, "", nullptr},
        {"group without permissions", {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW", "add_group",
                                       "ops"}, 0, "", nullptr},
        {"not an administrator", {"-h", "127.0.0.1", "-n", "PORT", "-U", "dataop", "-p", "DATAPW", "add_user", "eve",
                                  "DATA_OPERATOR"}, 252, "", "not allowed"},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ExpectRun(Tool(c.args), c);
        const std::string sName = c.pszName;
        if (sName == "add with roles" || (c.nStatus == 254 && sName.find(" role") != std::string::npos)) {
            EXPECT_EQ(QueryText("SELECT role_ids FROM user_role WHERE username = 'bob' AND isgroup = 0"), "49")
                << "nothing written";
        }
    }
    // The server's public key as PEM, as scripts/run.sh prints its path.
    ExpectRun(Tool({"-h", "127.0.0.1", "-n", "PORT", "test"}, "", "pem.cfg"),
              {"PEM key", {}, 0, "Connected: 127.0.0.1\n", nullptr});
    ExpectRun(Tool({"-h", "127.0.0.1", "-n", "PORT", "test"}, "", "badpem.cfg"),
              {"PEM key not base64", {}, 252, "", "holds no RSA public key in DER or PEM form"});
    // The server refuses the channel of a key it does not hold: the
    // connection fails, test included, with an error that says so and
    // names the host and port.
    const std::string sTried = " (host 127.0.0.1, port " + std::to_string(m_nPort) + ")\n";
    for (const char* pszCommand : {"list", "test"}) {
        SCOPED_TRACE(pszCommand);
        const CProgramRun refused =
            Tool({"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW", pszCommand}, "", "otherkey.cfg");
        ExpectRun(refused, {"a key the server does not hold", {}, 252, "", sTried.c_str()});
        // Standard error holds the tool's message alone: no log line of the
        // transport before it.
        const std::string& sErrors = refused.sErr;
        EXPECT_EQ(sErrors.rfind("The server refused the encrypted channel: the server's key does not match the "
                                "tool's \"Server Public Key File\" " + Path("other.pub.der"), 0),
                  0u)
            << sErrors;
        EXPECT_EQ(std::count(sErrors.begin(), sErrors.end(), '\n'), 1) << sErrors;
        EXPECT_EQ(sErrors.find("Connection not valid"), std::string::npos) << sErrors;
    }
    EXPECT_EQ(QueryText("SELECT role_ids FROM user_role WHERE username = 'bob' AND isgroup = 0"), "34");
    EXPECT_EQ(QueryText("SELECT role_ids FROM user_role WHERE username = 'ops' AND isgroup = 1"), "0");
    EXPECT_EQ(QueryText("SELECT count(*) FROM user_role WHERE username = 'eve'"), "0");

    // list prints every row; the password comes from standard input.
    const CProgramRun listed =
        Tool({"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "-"}, std::string(OperatorTestPassword("root")) + "\n");
    ASSERT_EQ(listed.nStatus, 0) << listed.sErr;
    EXPECT_EQ(listed.sOut, ServerRoleLines());
    EXPECT_NE(listed.sOut.find("USER bob VIEW_LOGS;ACCOUNT_MANAGER\n"), std::string::npos) << listed.sOut;
    // A row without VIEW_LOGS (the server refuses it the audit trail) is
    // not shown with it.
    EXPECT_NE(listed.sOut.find("GROUP ops (none)\n"), std::string::npos) << listed.sOut;

    // A password in the text form, made by --enc from standard input.
    const CProgramRun encoded = Tool({"--enc", "-"}, OperatorTestPassword("root"));
    ASSERT_EQ(encoded.nStatus, 0) << encoded.sErr;
    ASSERT_EQ(encoded.sOut.rfind("OMBRIX-TOOL-PASSWORD:", 0), 0u) << encoded.sOut;
    const std::string sText = encoded.sOut.substr(0, encoded.sOut.size() - 1);
    ExpectRun(Tool({"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", sText, "del_user", "bob"}),
              {"text form", {}, 0, "", nullptr});
    ExpectRun(Tool({"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", sText, "del_group", "ops"}),
              {"text form", {}, 0, "", nullptr});
    EXPECT_EQ(RoleLines(), sBefore);
    // Without the key neither form works, and nothing is connected.
    ExpectRun(Tool({"--enc", "x"}, "", "nokey.cfg"), {"no key", {}, 255, "", "Tool Password Key"});
    ExpectRun(Tool({"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", sText}, "", "nokey.cfg"),
              {"no key", {}, 255, "", "Tool Password Key"});
    // Settings open to others are refused.
    ASSERT_EQ(chmod(Path("tool.cfg").c_str(), 0644), 0);
    ExpectRun(Tool({"--enc", "x"}),
              {"open settings", {}, 255, "", ("The tool settings " + Path("tool.cfg") + " must be a regular file").c_str()});

    // No password reached the server's output.
    EXPECT_EQ(ReadWholeTestFile(ErrorFile()).find(OperatorTestPassword("root")), std::string::npos);
}

TEST(UserToolHelp, TheHelpNamesTheSettingsFileItsLinesAndTheirForms)
{
    // Both the asked-for help (standard output) and the usage (standard
    // error) go on after the options' seventeen lines with the role names
    // and the password's forms, and end with the settings.
    const CTestDir dir("qvusertoolhelp_");
    ASSERT_TRUE(dir.IsCreated());
    const CProgramRun help = RunProgramCaptured({buildpaths::UserToolProgram(), "--help"}, "", {}, dir.Dir());
    const CProgramRun usage = RunProgramCaptured({buildpaths::UserToolProgram()}, "", {}, dir.Dir());
    EXPECT_EQ(help.nStatus, 0);
    EXPECT_EQ(usage.nStatus, 253);
    EXPECT_EQ(ToolErrors(usage.sErr), help.sOut);
    const char* const lines[] = {
        ("    del_group <GROUP>                  : delete group role\n\n"
         "  <PERMISSIONS>: role names joined by \";\", written exactly so: VIEW_LOGS, DATA_OPERATOR, ACCOUNT_MANAGER, "
         "EXPORT_CRI\n"),
        "\n  -p -, --enc -: the password is read from standard input (on a terminal: asked for, not shown)\n\n",
        "\n\n  Settings: the file /etc/qvusertool.cfg (or the one QV_USER_TOOL_CONFIG names), mode 0600,",
        "\n    Tool Password Key : <32 hexadecimal digits>",
        "\n    Server Public Key File : <path>",
        "PEM or DER\n\n",
    };
    for (const char* pszLine : lines)
        EXPECT_NE(help.sOut.find(pszLine), std::string::npos) << pszLine << "\n" << help.sOut;
    EXPECT_EQ(help.sOut.rfind("OMBRIX User Role Management Tool\n  Available options: \n", 0), 0u) << help.sOut;
}

// Starts the tool with the arguments after its name, this process's
// environment and the settings variable, its descriptors as the actions
// set them; 0 when it could not be started.
pid_t SpawnTool(std::vector<std::string> args, const std::string& sSettingsVariable,
                const posix_spawn_file_actions_t& actions)
{
    const std::string sTool = buildpaths::UserToolProgram();
    args.insert(args.begin(), sTool);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** p = environ; *p != nullptr; ++p)
        environment.emplace_back(*p);
    environment.push_back(sSettingsVariable);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, sTool.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

TEST_F(UserToolRun, APasswordReadFromStandardInputIsNotInTheProcessList)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, Path("ps.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = SpawnTool({"-h", "127.0.0.1", "-n", std::to_string(m_nPort), "-U", "root", "-p", "-", "list"},
                                "QV_USER_TOOL_CONFIG=" + Path("tool.cfg"), actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_NE(pid, 0);
    close(fds[0]);
    // While it waits for the password: its command line as ps shows it.
    std::string sCommandLine;
    for (int i = 0; i < 500 && sCommandLine.find(" list") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sCommandLine = ReadWholeTestFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(sCommandLine.begin(), sCommandLine.end(), '\0', ' ');
    }
    EXPECT_NE(sCommandLine.find("-p - list"), std::string::npos) << sCommandLine;
    EXPECT_EQ(sCommandLine.find(OperatorTestPassword("root")), std::string::npos);
    const std::string sPassword = std::string(OperatorTestPassword("root")) + "\n";
    EXPECT_EQ(write(fds[1], sPassword.data(), sPassword.size()), static_cast<ssize_t>(sPassword.size()));
    close(fds[1]);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_NE(ReadWholeTestFile(Path("ps.out")).find("USER root "), std::string::npos);
}

// The tool on a pseudo-terminal: what the terminal shows, read as it comes.
class CToolOnTerminal {
public:
    CToolOnTerminal() { m_bOpen = openpty(&m_nMaster, &m_nTerminal, nullptr, nullptr, nullptr) == 0; }
    ~CToolOnTerminal()
    {
        if (m_Pid > 0 && !m_bEnded) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, &m_nStatus, 0);
        }
        if (m_bOpen) {
            close(m_nMaster);
            close(m_nTerminal);
        }
    }
    CToolOnTerminal(const CToolOnTerminal&) = delete;
    CToolOnTerminal& operator=(const CToolOnTerminal&) = delete;

    // Starts the tool with the terminal as its standard input, output and
    // error.
    bool Start(const std::vector<std::string>& args, const std::string& sSettingsVariable)
    {
        if (!m_bOpen)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const int nFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_adddup2(&actions, m_nTerminal, nFd);
        posix_spawn_file_actions_addclose(&actions, m_nMaster);
        m_Pid = SpawnTool(args, sSettingsVariable, actions);
        posix_spawn_file_actions_destroy(&actions);
        return m_Pid > 0;
    }
    // Reads what the terminal shows until it holds sText (true) or the
    // wait has passed.
    bool WaitForShown(const std::string& sText, std::chrono::seconds wait)
    {
        const auto tEnd = std::chrono::steady_clock::now() + wait;
        while (m_sShown.find(sText) == std::string::npos && std::chrono::steady_clock::now() < tEnd)
            ReadSome();
        return m_sShown.find(sText) != std::string::npos;
    }
    // Waits for the tool's end (reading on meanwhile); false when it does not
    // end within the wait.
    bool WaitForEnd(std::chrono::seconds wait)
    {
        const auto tEnd = std::chrono::steady_clock::now() + wait;
        while (!m_bEnded && std::chrono::steady_clock::now() < tEnd) {
            m_bEnded = waitpid(m_Pid, &m_nStatus, WNOHANG) == m_Pid;
            ReadSome();
        }
        ReadSome();
        return m_bEnded;
    }
    bool Type(const std::string& sText)
    {
        return write(m_nMaster, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
    }
    // Whether the terminal echoes what is typed.
    bool Echoes() const
    {
        struct termios settings {};
        return tcgetattr(m_nTerminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    pid_t Pid() const { return m_Pid; }
    int Status() const { return m_nStatus; }
    const std::string& Shown() const { return m_sShown; }

private:
    void ReadSome()
    {
        pollfd poll_fd{m_nMaster, POLLIN, 0};
        if (poll(&poll_fd, 1, 20) <= 0)
            return;
        char buffer[512];
        const ssize_t nRead = read(m_nMaster, buffer, sizeof(buffer));
        if (nRead > 0)
            m_sShown.append(buffer, static_cast<size_t>(nRead));
    }

    bool m_bOpen = false;
    int m_nMaster = -1;
    int m_nTerminal = -1;
    pid_t m_Pid = 0;
    bool m_bEnded = false;
    int m_nStatus = 0;
    std::string m_sShown;
};

// On a terminal "-p -" asks for the password and reads it without echo:
// what the terminal shows holds the prompt and the listing, never the
// password, and the terminal echoes again afterwards, also when the tool
// is ended by a signal while it waits.
TEST_F(UserToolRun, APasswordAskedForOnATerminalIsNotEchoed)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> args = {"-h", "127.0.0.1", "-n", std::to_string(m_nPort), "-U", "root", "-p", "-",
                                           "list"};
    const std::string sSettings = "QV_USER_TOOL_CONFIG=" + Path("tool.cfg");
    {
        CToolOnTerminal terminal;
        ASSERT_TRUE(terminal.Echoes());
        ASSERT_TRUE(terminal.Start(args, sSettings));
        ASSERT_TRUE(terminal.WaitForShown("Password: ", std::chrono::seconds(30))) << terminal.Shown();
        ASSERT_TRUE(terminal.Type(std::string(OperatorTestPassword("root")) + "\n"));
        ASSERT_TRUE(terminal.WaitForEnd(std::chrono::seconds(60))) << terminal.Shown();
        EXPECT_TRUE(WIFEXITED(terminal.Status()) && WEXITSTATUS(terminal.Status()) == 0)
            << terminal.Status() << terminal.Shown();
        EXPECT_NE(terminal.Shown().find("USER root "), std::string::npos) << terminal.Shown();
        EXPECT_EQ(terminal.Shown().find(OperatorTestPassword("root")), std::string::npos) << terminal.Shown();
        EXPECT_TRUE(terminal.Echoes()) << "echo is back";
    }
    {
        CToolOnTerminal terminal;
        ASSERT_TRUE(terminal.Start(args, sSettings));
        ASSERT_TRUE(terminal.WaitForShown("Password: ", std::chrono::seconds(30))) << terminal.Shown();
        EXPECT_FALSE(terminal.Echoes());
        ASSERT_EQ(kill(terminal.Pid(), SIGTERM), 0);
        ASSERT_TRUE(terminal.WaitForEnd(std::chrono::seconds(30))) << terminal.Shown();
        EXPECT_TRUE(WIFSIGNALED(terminal.Status()) && WTERMSIG(terminal.Status()) == SIGTERM) << terminal.Status();
        EXPECT_TRUE(terminal.Echoes()) << "echo is back after the signal";
    }
}

TEST_F(UserToolRun, SnapshotStorageIsSwitchedOnTheFixtureRowsAndTheClusterIsShown)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // The switch is a fresh installation's row; a setting of its name under
    // another id, a filer of another kind, a ZFS filer not on the local
    // address, and the location the feature needs.
    EXPECT_EQ(QueryText("SELECT cfg_name || '|' || cfg_value FROM qv_config WHERE cfg_id = 79"), "UseSnapshot|0");
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO qv_config (cfg_id, cfg_value, cfg_name) VALUES (78, '1', 'UseSnapshot')"
        " ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = EXCLUDED.cfg_value, cfg_name = EXCLUDED.cfg_name;"
        "INSERT INTO storage_filer (filer_type, filer_addr) VALUES (3, '192.0.2.1'), (4, '127.0.0.2');"
        "INSERT INTO storage_locations (path) VALUES ('/zdata/root/')"));
    const std::vector<std::string> root = {"-h", "127.0.0.1", "-n", "PORT", "-U", "root", "-p", "ROOTPW"};
    auto With = [&root](std::vector<std::string> more) {
        std::vector<std::string> args = root;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string sSwitch = "SELECT cfg_value FROM qv_config WHERE cfg_id = 79";
    const ToolCase before[] = {
        {"status of nothing", With({"get_snapshot_storage_status"}), 0, "0\n", nullptr},
        {"status refused to a data operator: \"0\" all the same",
         {"-h", "127.0.0.1", "-n", "PORT", "-U", "dataop", "-p", "DATAPW", "get_snapshot_storage_status"}, 0, "0\n",
         nullptr},
        {"cluster refused to a data operator: nothing, status 0",
         {"-h", "127.0.0.1", "-n", "PORT", "-U", "dataop", "-p", "DATAPW", "get_cluster_status"}, 0, nullptr,
         nullptr},
        {"switch refused to a data operator",
         {"-h", "127.0.0.1", "-n", "PORT", "-U", "dataop", "-p", "DATAPW", "set_snapshot_storage_support", "0"}, 252, "",
         "not allowed"},
        {"off when off", With({"set_snapshot_storage_support", "0"}), 0, "", nullptr},
        {"on without a password",
         With({"set_snapshot_storage_support", "1"}), 252, "",
         " (No FreeBSD ZFS storage found) (No password is given for the new filer)\n"},
    };
    for (const ToolCase& c : before) {
        SCOPED_TRACE(c.pszName);
        ExpectRun(Tool(c.args), c);
    }
    EXPECT_EQ(QueryText(sSwitch), "1") << "the switch goes on before what it needs is made";
    EXPECT_EQ(QueryText("SELECT count(*) FROM storage_filer"), "2");

    // With a password the filer and its volume are made; the location
    // cannot be moved here (the server finds no /zdata/root/ on this host),
    // so the run fails, the switch on.
    const CProgramRun made = Tool(With({"set_snapshot_storage_support", "1", "-"}), "host-secret-1\n");
    EXPECT_EQ(made.nStatus, 252);
    EXPECT_NE(made.sErr.find("(/zdata/root/)"), std::string::npos) << made.sErr;
    EXPECT_EQ(made.sErr.find("host-secret"), std::string::npos) << made.sErr;
    EXPECT_EQ(QueryText(sSwitch), "1");
    const std::string sFiler =
        QueryText("SELECT filer_id FROM storage_filer WHERE filer_type = 4 AND filer_addr = '127.0.0.1'");
    ASSERT_FALSE(sFiler.empty());
    EXPECT_EQ(QueryText("SELECT filer_param1 FROM storage_filer WHERE filer_id = " + sFiler), "root");
    const std::string sVolume = QueryText("SELECT vol_id FROM storage_volume WHERE filer_id = " + sFiler +
                                          " AND vol_name = 'storage' AND vol_path = '/'");
    ASSERT_FALSE(sVolume.empty());
    // The location on the volume, as an installation puts it: now switching
    // on only sets the switch.
    ASSERT_TRUE(m_Install.Database().Exec("UPDATE storage_locations SET vol_id = " + sVolume +
                                          " WHERE path = '/zdata/root/'"));
    ExpectRun(Tool(With({"set_snapshot_storage_support", "1"})), {"on", {}, 0, "", nullptr});
    EXPECT_EQ(QueryText(sSwitch), "1");
    EXPECT_EQ(QueryText("SELECT cfg_value FROM qv_config WHERE cfg_id = 78"), "1");
    EXPECT_EQ(QueryText("SELECT count(*) FROM storage_filer"), "3");
    EXPECT_EQ(QueryText("SELECT count(*) FROM storage_volume"), "1");

    const std::string sStoredBefore = QueryText("SELECT filer_param2 FROM storage_filer WHERE filer_id = " + sFiler);
    const ToolCase after[] = {
        {"status when on", With({"GET_SNAPSHOT_STORAGE_STATUS"}), 0, "1\n", nullptr},
        {"on when on", With({"set_snapshot_storage_support", "1"}), 0, "", nullptr},
        {"password", With({"set_snapshot_storage_pwd", "host-secret-2"}), 0, "", nullptr},
        // A switch other than 1 and 0 is refused and changes nothing.
        {"'on' is no switch", With({"set_snapshot_storage_support", "on"}), 254, "",
         "The snapshot storage switch on is neither 1 (on) nor 0 (off); nothing was written\n"},
        {"'10' is no switch", With({"set_snapshot_storage_support", "10", "pw"}), 254, "", "switch 10 is neither"},
        {"status still on", With({"get_snapshot_storage_status"}), 0, "1\n", nullptr},
        {"off", With({"set_snapshot_storage_support", "0"}), 0, "", nullptr},
        {"status when off", With({"get_snapshot_storage_status"}), 0, "0\n", nullptr},
    };
    for (const ToolCase& c : after) {
        SCOPED_TRACE(c.pszName);
        ExpectRun(Tool(c.args), c);
    }
    EXPECT_EQ(QueryText(sSwitch), "0");
    EXPECT_NE(QueryText("SELECT filer_param2 FROM storage_filer WHERE filer_id = " + sFiler), sStoredBefore);
    EXPECT_EQ(QueryText("SELECT count(*) FROM storage_volume"), "1") << "switching off keeps the volume";

    // The cluster: one line per node, "<name>: <state>".
    const CProgramRun cluster = Tool(With({"get_cluster_status"}));
    EXPECT_EQ(cluster.nStatus, 0) << cluster.sErr;
    std::istringstream lines(cluster.sOut);
    for (std::string sLine; std::getline(lines, sLine);) {
        const size_t nColon = sLine.rfind(": ");
        ASSERT_NE(nColon, std::string::npos) << sLine;
        EXPECT_EQ(sLine.find_first_not_of("0123456789", nColon + 2), std::string::npos) << sLine;
    }
    const std::string sOutput = ReadWholeTestFile(ErrorFile());
    EXPECT_EQ(sOutput.find("host-secret"), std::string::npos);
}

class UserToolCluster : public COperatorClusterTest {
protected:
    UserToolCluster() : COperatorClusterTest("qvusertoolcluster_") {}
};

TEST_F(UserToolCluster, TheClusterStatusListsEveryNodeAsTheDirectorAnswers)
{
    WriteToolSettingsInto(Dir());
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    ClusterStatus_Request_Msg request;
    ClusterStatus_Response_Msg response;
    ASSERT_EQ(root.Call(request, response, 2).m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 3u);
    std::string sExpected;
    for (const ClusterStatusList& node : response.m_Items)
        sExpected += node.m_sHost + ": " + std::to_string(node.m_nNodeState) + "\n";

    const CProgramRun run = RunProgramCaptured(
        {buildpaths::UserToolProgram(), "-h", "127.0.0.1", "-n", std::to_string(m_pCluster->Node(m_nDirector).nOperatorPort),
         "-U", "root", "-p", "-", "get_cluster_status"},
        std::string(OperatorTestPassword("root")) + "\n", {"QV_USER_TOOL_CONFIG=" + Dir() + "/tool.cfg"}, Dir());
    EXPECT_EQ(run.nStatus, 0) << run.sErr;
    EXPECT_EQ(run.sOut, sExpected);
}

} // namespace
} // namespace usertool_pg
