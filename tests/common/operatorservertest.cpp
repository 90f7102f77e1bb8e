// Test support: the real server with the test's PAM and host accounts.
#include "common/operatorservertest.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/serverdatabase.h"
#include "common/waituntil.h"

namespace {

// Name, password, uid and gid of each account. The names must match those in kRoleRows, and
// grpuser's gid 2000 must stay the number that WriteOperatorTestHost gives to opsprimary. Names
// and passwords are written unescaped into colon-separated lines, so neither may hold a colon or a
// line break.
const std::vector<OperatorTestAccount> kAccounts = {
    {"root", "root-secret-1", 0, 0},
    {"dataop", "dataop-secret-2", 1001, 1001},
    {"grpuser", "grpuser-secret-3", 1002, 2000},     // primary group "opsprimary" (no member list)
    {"bigmember", "bigmember-secret-4", 1003, 1003}, // listed in "bigops", 3,000 members
    {"norole", "norole-secret-5", 1004, 1004},
    {"maskonly", "maskonly-secret-6", 1005, 1005},   // only bits the table never grants
    {"highonly", "highonly-secret-7", 1006, 1006},   // only bits above the low 32
    {"sysacct", "sysacct-secret-8", 500, 500},
    {"changer", "changer-secret-9", 1007, 1007},
    // 64 units: the password field holds no terminating unit.
    {"longpw", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1008, 1008},
    {"wide", "Gr\u00fc\u00dfe-\u5bc6\u7801-\u00e9", 1009, 1009},   // UTF-16 units beyond ASCII
    {"acctmgr", "acctmgr-secret-10", 1010, 1010},
    {"viewer", "viewer-secret-11", 1011, 1011},
    // A name longer than the 20 characters of the console's login field
    // (no role row: a case gives it its own).
    {"operator-with-long-name1", "longname-secret-12", 1012, 1012},
};

// Their role rows (root's is never taken: the built-in assignment wins).
const char kRoleRows[] =
    "INSERT INTO user_role (username, domain, role_ids, isgroup) VALUES "
    "('dataop', '.', 1, 0), ('opsprimary', '.', 2, 1), ('bigops', '.', 16, 1), "
    "('root', '.', 1, 0), ('maskonly', '.', 12, 0), ('highonly', '.', 4294967296, 0), "
    "('changer', '.', 32, 0), ('sysacct', '.', 1, 0), ('longpw', '.', 1, 0), "
    "('wide', '.', 1, 0), ('acctmgr', '.', 2, 0), ('viewer', '.', 32, 0)";

} // namespace

const std::vector<OperatorTestAccount>& OperatorTestAccounts()
{
    return kAccounts;
}

const char* OperatorTestPassword(const char* pszName)
{
    for (const OperatorTestAccount& a : kAccounts) {
        // Compared as std::string, since == on two char pointers would compare addresses.
        if (std::string(a.pszName) == pszName)
            return a.pszPassword;
    }
    // Empty rather than null for an unknown name, because callers turn the result into a
    // std::string, which must not be built from null.
    return "";
}

std::string FindWrapperLibrary(const std::string& sName)
{
    // The first readable file wins, in this order. sName may carry a subdirectory:
    // "pam_wrapper/pam_matrix.so" is tried as /usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so
    // first. A file that exists but cannot be read counts as not found, and the result is then
    // empty.
    for (const char* pszDir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        const std::string sPath = std::string(pszDir) + "/" + sName;
        if (access(sPath.c_str(), R_OK) == 0)
            return sPath;
    }
    return std::string();
}

std::string ReadWholeTestFile(const std::string& sPath)
{
    // A file that cannot be opened gives an empty string, so failure messages can use this even
    // when the server wrote nothing.
    std::ifstream in(sPath);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

const char* OperatorTestWrappersMissing()
{
    // The accounts need all three libraries, so one missing is enough for a reason. Callers pass
    // the text to GTEST_SKIP; null means go on.
    for (const char* pszLibrary : {"libpam_wrapper.so", "libnss_wrapper.so", "pam_wrapper/pam_matrix.so"})
        if (FindWrapperLibrary(pszLibrary).empty())
            return "pam_wrapper and nss_wrapper are not installed (scripts/deps.sh)";
    return nullptr;
}

void WriteOperatorTestHost(const std::string& sDir)
{
    // sDir must exist already. The streams close when the function returns, so the files are
    // complete on disk before a server is started on them.
    const std::string sMatrix = FindWrapperLibrary("pam_wrapper/pam_matrix.so");
    std::ofstream passdb(sDir + "/passdb");
    std::ofstream passwd(sDir + "/passwd");
    std::ofstream groups(sDir + "/group");
    for (const OperatorTestAccount& a : kAccounts) {
        // The third field limits the entry to the PAM service qvsystem, the name of the service
        // file written below. The passwd line has only "x" for the password: norole becomes
        // "norole:x:1004:1004:norole:/nonexistent:/bin/false".
        passdb << a.pszName << ":" << a.pszPassword << ":qvsystem\n";
        passwd << a.pszName << ":x:" << a.nUid << ":" << a.nGid << ":" << a.pszName << ":/nonexistent:/bin/false\n";
        // Gid 2000 gets its one line after the loop. A second line named grpuser with the same gid
        // could be found first, and the role row of opsprimary would then not apply.
        if (a.nGid != 2000)
            groups << a.pszName << ":x:" << a.nGid << ":\n";
    }
    // No members are listed, so grpuser belongs to this group only through the gid in its passwd
    // line.
    groups << "opsprimary:x:2000:\n";
    groups << "bigops:x:3000:";
    // The names member0 to member2999 come before bigmember and make the line about 31,900
    // characters long, so a group lookup with a small buffer has to grow it to reach the last
    // name.
    for (int i = 0; i < 3000; ++i)
        groups << "member" << i << ",";
    groups << "bigmember\n";
    // Needed before the two service files, since an ofstream does not create directories.
    mkdir((sDir + "/pam").c_str(), 0700);
    // "other" is the library's fall-back service; it refuses everything.
    std::ofstream(sDir + "/pam/other") << "auth required " << FindWrapperLibrary("security/pam_deny.so") << "\n";
    std::ofstream service(sDir + "/pam/qvsystem");
    // One line for each type, all on the same passdb: "auth" checks the password, "account" the
    // account, and "password" serves password changes.
    for (const char* pszType : {"auth", "account", "password"})
        service << pszType << " required " << sMatrix << " passdb=" << sDir << "/passdb\n";
    // pam_wrapper's start-up keeps two strings it never frees: left out of
    // the leak check, which would otherwise change every exit status of
    // the preloaded program (the supervisor reads its worker's).
    std::ofstream(sDir + "/lsan.supp") << "leak:libpam_wrapper.so\n";
}

std::vector<std::string> OperatorTestEnvironment(const std::string& sDir)
{
    // Options already set for the test run are kept, with the test's own added after a colon:
    // "detect_leaks=1" becomes "detect_leaks=1:verify_asan_link_order=0". The link order check has
    // to be off because LD_PRELOAD loads the wrappers ahead of the ASan runtime, which would
    // otherwise refuse to start.
    const char* pszAsan = getenv("ASAN_OPTIONS");
    const char* pszLsan = getenv("LSAN_OPTIONS");
    // The paths below are the files of WriteOperatorTestHost, so sDir must be the directory given
    // to it. The libraries must have been found before (OperatorTestWrappersMissing), or
    // LD_PRELOAD gets empty names.
    return {
        "LD_PRELOAD=" + FindWrapperLibrary("libpam_wrapper.so") + ":" + FindWrapperLibrary("libnss_wrapper.so"),
        "PAM_WRAPPER=1",
        "PAM_WRAPPER_SERVICE_DIR=" + sDir + "/pam",
        // Deep binding is off for ASan; this build of pam_wrapper reads
        // the variable under uid_wrapper's name.
        "PAM_WRAPPER_DISABLE_DEEPBIND=1",
        "UID_WRAPPER_DISABLE_DEEPBIND=1",
        "NSS_WRAPPER_DISABLE_DEEPBIND=1",
        "NSS_WRAPPER_PASSWD=" + sDir + "/passwd",
        "NSS_WRAPPER_GROUP=" + sDir + "/group",
        std::string("ASAN_OPTIONS=") + (pszAsan != nullptr ? std::string(pszAsan) + ":" : "") +
            "verify_asan_link_order=0",
        std::string("LSAN_OPTIONS=") + (pszLsan != nullptr ? std::string(pszLsan) + ":" : "") + "suppressions=" +
            sDir + "/lsan.supp",
    };
}

const char* OperatorTestRoleRows()
{
    // Rows with isgroup 1 name a group: grpuser and bigmember get their roles only through
    // opsprimary (2) and bigops (16). The value of highonly, 4294967296, is 2^32, so its low 32
    // bits are all zero. norole and the long-named operator have no row. The statement has no
    // conflict clause, so it is run once on a prepared database.
    return kRoleRows;
}

COperatorServerTest::COperatorServerTest()
    : CTestDir("qvoperserver_"), m_Install(Dir()), m_Run(buildpaths::ServerProgram())
{
}

void COperatorServerTest::SetUp()
{
    ASSERT_TRUE(IsCreated());
    // GTEST_SKIP leaves only this function, so a derived SetUp has to test IsSkipped() after
    // calling it. The host files are written only when nothing is missing.
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    if (const char* pszReason = OperatorTestWrappersMissing())
        GTEST_SKIP() << pszReason;
    m_sMatrix = FindWrapperLibrary("pam_wrapper/pam_matrix.so");
    WriteOperatorTestHost(Dir());
}

void COperatorServerTest::TearDown()
{
    if (HasFailure()) {
        const std::string sErrors = ReadWholeTestFile(ErrorFile());
        // Prints the last 6000 bytes: a text of 10000 starts at 4000, a shorter one at 0. Without
        // the size test the unsigned subtraction would wrap around and substr would throw.
        std::cout << "server's standard error (end):\n"
                  << sErrors.substr(sErrors.size() > 6000 ? sErrors.size() - 6000 : 0) << "\n";
    }
}

// A failed ASSERT ends only this function, so the caller has to check HasFatalFailure() before it
// uses the server. m_sConfigLines and m_ServerArguments must be filled before the call.
void COperatorServerTest::StartServer(long nDelay, bool bAllowPlain, const std::vector<std::string>& extraEnvironment,
                                      const std::string& sExtraConfig)
{
    // The ports are chosen first because Prepare takes them as configuration lines. They stay in
    // the members, where Connect and RestartServer read them.
    m_nPort = ClosedPort();
    m_nClientPort = ClosedPort();
    m_nBillingPort = ClosedPort();
    ASSERT_TRUE(m_Install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                  "Qv-Client Port : " + std::to_string(m_nClientPort) +
                                      "\nQv-Operator Port : " + std::to_string(m_nPort) +
                                      "\nQv-System Billing Port : " + std::to_string(m_nBillingPort) + "\n" +
                                      m_sConfigLines));
    CServerDatabase& db = m_Install.Database();
    // The rows go in after Prepare and before the server starts, so it finds them from its first
    // moment.
    ASSERT_TRUE(db.Exec(OperatorTestRoleRows()));
    // sExtraConfig is pasted behind the second row, so it must be empty or start with a comma, in
    // the form ", (id, 'value')". Its ids must differ from -1004 and 14, as PostgreSQL refuses an
    // upsert that touches one row twice.
    ASSERT_TRUE(db.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-1004, '" + std::to_string(nDelay) +
                        "'), (14, '" + (bAllowPlain ? "1" : "0") + "')" + sExtraConfig +
                        " ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = EXCLUDED.cfg_value"));
    std::vector<std::string> environment = OperatorTestEnvironment(Dir());
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    m_Run.SetEnvironment(environment);
    std::vector<std::string> arguments = {"--no-daemon", "--config", m_Install.ConfigPath()};
    arguments.insert(arguments.end(), m_ServerArguments.begin(), m_ServerArguments.end());
    ASSERT_TRUE(m_Run.Start(arguments, Dir().c_str(), ErrorFile()));
    COperatorConsole probe;
    CApiError error;
    // Waits for a whole encrypted connect, not just an open port. The text shown on failure is the
    // error of the last try.
    ASSERT_TRUE(WaitUntil([&] { return probe.Connect(m_nPort, error); }, kServerDeadline))
        << error.m_sText << ReadWholeTestFile(ErrorFile());
    // The client listener opens on its own, after the operator's.
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerDeadline))
        << "the client port does not accept connections" << ReadWholeTestFile(ErrorFile());
}

// Starts nothing: the directory is created, and the ports are chosen, in StartOtherServer.
SOtherOperatorServer::SOtherOperatorServer(const std::string& sDirectory)
    : sDir(sDirectory), Install(sDirectory), Run(buildpaths::ServerProgram())
{
}

void COperatorServerTest::StartOtherServer(SOtherOperatorServer& other, const std::string& sConfigLines)
{
    std::error_code ec;
    // The form with an error code does not throw on a file system error, and a directory that
    // exists already is no error.
    std::filesystem::create_directories(other.sDir, ec);
    other.nPort = ClosedPort();
    other.nClientPort = ClosedPort();
    ASSERT_TRUE(other.Install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                      "Qv-Client Port : " + std::to_string(other.nClientPort) +
                                          "\nQv-Operator Port : " + std::to_string(other.nPort) +
                                          "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n" +
                                          sConfigLines));
    CServerDatabase& db = other.Install.Database();
    ASSERT_TRUE(db.Exec(OperatorTestRoleRows()));
    // The same two settings as StartServer writes, fixed here at the values it writes for a delay
    // of 0 and no plain channels.
    ASSERT_TRUE(db.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-1004, '0'), (14, '0') "
                        "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = EXCLUDED.cfg_value"));
    // Dir() and not other.sDir: both servers read the host files that SetUp wrote, so the same
    // accounts and passwords hold on either one.
    other.Run.SetEnvironment(OperatorTestEnvironment(Dir()));
    ASSERT_TRUE(other.Run.Start({"--no-daemon", "--config", other.Install.ConfigPath()}, other.sDir.c_str(),
                                other.ErrorFile()));
    COperatorConsole probe;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return probe.Connect(other.nPort, error); }, kServerDeadline))
        << error.m_sText << ReadWholeTestFile(other.ErrorFile());
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(other.nClientPort); }, kServerDeadline))
        << "the client port does not accept connections" << ReadWholeTestFile(other.ErrorFile());
}

bool COperatorServerTest::LogInTo(const SOtherOperatorServer& other, COperatorConsole& console,
                                  const char* pszAccount)
{
    CApiError error;
    if (!console.Connect(other.nPort, error)) {
        // ADD_FAILURE and EXPECT are used because the ASSERT macros return without a value, which
        // a bool function cannot do.
        ADD_FAILURE() << error.m_sText;
        return false;
    }
    error = console.LoginW(pszAccount, OperatorTestPassword(pszAccount));
    EXPECT_EQ(error.m_nNumber, 0) << pszAccount << ": " << error.m_sText;
    return error.m_nNumber == 0;
}

void COperatorServerTest::RestartServer(int nSignal)
{
    // The negative pid signals the whole process group, so the worker gets the signal along with
    // its supervisor. The server must lead its own group for this.
    ASSERT_EQ(kill(-m_Run.Pid(), nSignal), 0);
    std::string sOut;
    int nStatus = 0;
    // The old server has to be gone before the new one starts, as both use the same ports. The
    // exit status is not tested, so a server ended by SIGKILL passes too.
    ASSERT_TRUE(m_Run.Finish(sOut, nStatus)) << "the server did not stop";
    // Nothing is prepared again: configuration, database and ports stay, and with them the rows a
    // case has written. m_ServerArguments is read anew, so a case may change it between the two
    // starts.
    std::vector<std::string> arguments = {"--no-daemon", "--config", m_Install.ConfigPath()};
    arguments.insert(arguments.end(), m_ServerArguments.begin(), m_ServerArguments.end());
    ASSERT_TRUE(m_Run.Start(arguments, Dir().c_str(), ErrorFile()));
    COperatorConsole probe;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return probe.Connect(m_nPort, error); }, kServerDeadline))
        << error.m_sText << ReadWholeTestFile(ErrorFile());
    // The client listener opens on its own, after the operator's.
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerDeadline))
        << "the client port does not accept connections" << ReadWholeTestFile(ErrorFile());
}

bool COperatorServerTest::Connect(COperatorConsole& console)
{
    CApiError error;
    const bool bConnected = console.Connect(m_nPort, error);
    EXPECT_TRUE(bConnected) << error.m_sText;
    return bConnected;
}

bool COperatorServerTest::LogIn(COperatorConsole& console, const char* pszAccount)
{
    // Connect has already recorded the failure, so none is added here.
    if (!Connect(console))
        return false;
    const CApiError error = console.LoginW(pszAccount, OperatorTestPassword(pszAccount));
    EXPECT_EQ(error.m_nNumber, 0) << pszAccount << ": " << error.m_sText;
    return error.m_nNumber == 0;
}

std::string COperatorServerTest::Query(const std::string& sSQL)
{
    return m_Install.Database().Query(sSQL);
}

std::string COperatorServerTest::QueryText(const std::string& sSQL)
{
    std::string s = Query(sSQL);
    // Drops one line end only: "5\n" becomes "5", and "a\nb\n" becomes "a\nb". The empty test
    // comes first because back() on an empty string is undefined.
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::string COperatorServerTest::EventsOf(const char* pszKey)
{
    // Ordered by ev_id so that the text is the same on each call and can be compared whole.
    return Query("SELECT userid, ex_text FROM event_log WHERE error = " + KeyNumberText(pszKey) + " ORDER BY ev_id");
}

bool COperatorServerTest::EventsBecome(const char* pszKey, const std::string& sRows)
{
    // The whole text has to match, line ends as Query gives them, so an extra row under the key
    // keeps this false until the deadline. It returns at the first match and does not see rows
    // that come later.
    return WaitUntil([&] { return EventsOf(pszKey) == sRows; }, kServerDeadline);
}
