/*
 * Runs scripts/run.sh as a child process and works with the server it brings up through the
 * script's output lines, psql statements and test client connections. Start turns the run settings
 * into a command line, then waits for the accepting line or for the caller's own condition.
 * Stopping and finding the server's processes work on the script's process group, whose id is the
 * script's pid. The key flag and the client port outlive a stop, so the same object can start
 * again on its directory. Registration and login take their cookies from the same members, so both
 * sides agree on them.
 */
#include "common/backupclient/scriptserver.h"

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"

namespace backupclient {

namespace fs = std::filesystem;

// Takes the first entry that holds bin/initdb; directory order is unspecified, so with several
// installed it may be either. With the error code given, a missing directory makes the loop run
// zero times and the result is "".
std::string PostgresServerBin()
{
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(e.path() / "bin" / "initdb"))
            return (e.path() / "bin").string();
    return {};
}

CScriptServer::CScriptServer(SScriptRun run, SScriptClient client)
    : m_run(std::move(run)), m_client(std::move(client))
{
}

// May block for up to 180 s (120 for the script, 60 for its group), and the reason of a failed
// stop is dropped. A caller that needs the reason calls WaitStopped first.
CScriptServer::~CScriptServer() { Stop(); }

bool CScriptServer::WriteHandshakeKey(std::string& sWhy) const
{
    // The script keeps a handshake key it finds: the test key.
    const std::string sKeys = m_run.sRunDir + "/keys";
    std::error_code ec;
    // A failure is not reported here: the stream below then cannot open, and its check sets sWhy.
    // A directory already there is no error.
    fs::create_directories(sKeys, ec);
    chmod(sKeys.c_str(), 0700);
    {
        // The block ends the stream's life, so the file is closed before its mode is set and
        // before the script looks for it.
        const std::vector<unsigned char>& der = TestRsaKey().m_PrivateKeyDer;
        std::ofstream key(sKeys + "/handshake.der", std::ios::binary | std::ios::trunc);
        key.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        if (!key) {
            sWhy = "cannot write " + sKeys + "/handshake.der";
            return false;
        }
    }
    chmod((sKeys + "/handshake.der").c_str(), 0600);
    return true;
}

bool CScriptServer::Start(std::string& sWhy, const std::function<bool()>& ready)
{
    // Set only after a successful write, so a failed one is tried again at the next Start.
    if (!m_bKeyWritten) {
        if (!WriteHandshakeKey(sWhy))
            return false;
        m_bKeyWritten = true;
    }
    // 0 means that no port was picked yet, so a restart keeps the first one. With bScriptPorts it
    // stays 0 until the accepting line has been read.
    if (m_nClientPort == 0 && !m_run.bScriptPorts)
        m_nClientPort = ClosedPort();
    // The build directory is the parent of the key directory: /b/keys gives /b.
    const std::string sBuild = fs::path(buildpaths::TestKeyDir()).parent_path().string();
    // env reads its arguments in a fixed order: the -u removals, the NAME=value assignments, then
    // the program and its options. Whatever is added below has to keep to that order.
    m_pRun = std::make_unique<CServerRun>("/usr/bin/env");
    // The caller's libpq settings (PGPORT above all) would move the script's
    // own cluster away from where its server looks; the server's shorter
    // waits pass through the script.  A fresh run directory's cluster is a
    // copy of one kept in the build directory (made by the first run that
    // needs it), not a cluster made and loaded anew.
    std::vector<std::string> args = {"-u", "PGHOST", "-u", "PGPORT", "-u", "PGUSER", "-u", "PGDATABASE",
                                     "-u", "PGPASSWORD", "-u", "PGOPTIONS", "-u", "QV_RUN_SERVER_ENV",
                                     "-u", "QV_TEST_SCHEDULE_PASS_SECONDS",
                                     "-u", "QV_TEST_STORAGE_LOCK_SECONDS", "-u", "QV_TEST_PERIODIC_PASS_SECONDS",
                                     "QV_RUN_DIR=" + m_run.sRunDir, "QV_RUN_BUILD_DIR=" + sBuild,
                                     "QV_RUN_PG_TEMPLATES=" + (m_run.sPgTemplates.empty()
                                                                   ? sBuild + "/test-pg-templates"
                                                                   : m_run.sPgTemplates),
                                     "QV_JOBS=" + std::to_string(m_run.nJobs),
                                     "QV_TEST_FINAL_LINE_PAUSE_MS=" + std::to_string(m_run.nFinalLinePauseMs),
                                     "QV_TEST_BILLING_PAUSE_MS=" + std::to_string(m_run.nBillingPauseMs)};
    // The three waits below are removed by -u above and assigned only when above 0. At 0 the
    // script thus sees no such variable even if the caller has one set; at 5 the assignment wins,
    // since env applies it after the removals.
    if (m_run.nSchedulePassSeconds > 0)
        args.push_back("QV_TEST_SCHEDULE_PASS_SECONDS=" + std::to_string(m_run.nSchedulePassSeconds));
    if (m_run.nStorageLockSeconds > 0)
        args.push_back("QV_TEST_STORAGE_LOCK_SECONDS=" + std::to_string(m_run.nStorageLockSeconds));
    if (m_run.nPeriodicPassSeconds > 0)
        args.push_back("QV_TEST_PERIODIC_PASS_SECONDS=" + std::to_string(m_run.nPeriodicPassSeconds));
    // The other ports too, as the script would choose them (free at this
    // start), without the interpreter it starts per port.
    args.insert(args.end(), {"/bin/bash", std::string(buildpaths::SourceDir()) + "/scripts/run.sh"});
    // Without bScriptPorts the client port is the kept one, while the other two are picked anew at
    // each start and nOperatorPort is not looked at.
    if (!m_run.bScriptPorts)
        args.insert(args.end(), {"--client-port", std::to_string(m_nClientPort), "--operator-port",
                                 std::to_string(ClosedPort()), "--billing-port", std::to_string(ClosedPort())});
    else if (m_run.nOperatorPort > 0)
        args.insert(args.end(), {"--operator-port", std::to_string(m_run.nOperatorPort)});
    if (m_run.nClusterId > 0)
        args.insert(args.end(), {"--cluster-id", std::to_string(m_run.nClusterId)});
    // The key directory is passed on only together with a cluster id.
    if (m_run.nClusterId > 0 && !m_run.sClusterKeys.empty())
        args.insert(args.end(), {"--cluster-keys", m_run.sClusterKeys});
    if (!m_run.sBackupRoot.empty())
        args.insert(args.end(), {"--backup-root", m_run.sBackupRoot});
    if (!m_run.sDbListen.empty())
        args.insert(args.end(), {"--db-listen", m_run.sDbListen});
    if (!m_run.sDb.empty())
        args.insert(args.end(), {"--db", m_run.sDb});
    if (m_run.nCommandPort > 0)
        args.insert(args.end(), {"--command-service", "--command-port", std::to_string(m_run.nCommandPort)});
    if (m_run.bUserToolSettings)
        args.push_back("--user-tool-settings");
    if (!m_run.serverEnvironment.empty()) {
        const std::string sEnvFile = m_run.sErrorFile + ".serverenv";
        // Written afresh at each start, so variables of an earlier run do not linger in the file.
        std::ofstream out(sEnvFile, std::ios::trunc);
        for (const std::string& sVariable : m_run.serverEnvironment)
            out << sVariable << '\n';
        if (!out) {
            sWhy = "cannot write " + sEnvFile;
            return false;
        }
        // Among the assignments, before the script.
        args.insert(std::find(args.begin(), args.end(), "/bin/bash"), "QV_RUN_SERVER_ENV=" + sEnvFile);
    }
    if (!m_pRun->Start(args, nullptr, m_run.sErrorFile)) {
        sWhy = "cannot start scripts/run.sh";
        return false;
    }
    // One deadline for everything the script does from here on, building included; both ways of
    // waiting below share it.
    const auto tEnd = std::chrono::steady_clock::now() + m_run.startDeadline;
    if (ready) {
        // The script's lines are read on (its output must not fill up)
        // while the condition is asked; a script that ended fails.
        std::string sLine;
        // The read's 100 ms limit also paces the questions while the script is silent. Lines read
        // here are dropped: m_sAcceptsLine and m_sStartOutput keep their former values, and a port
        // the script chose is not learned.
        while (std::chrono::steady_clock::now() < tEnd && !LiveGroupMembers(m_pRun->Pid()).empty()) {
            if (ready())
                return true;
            m_pRun->ReadLine(sLine, std::chrono::milliseconds(100));
        }
        sWhy = "the server did not become ready\n" + ReadFile(m_run.sErrorFile);
        return false;
    }
    // The ports the script chose: the client port is the start line's.
    const std::string sAccepts =
        "qvsystem_dc accepts: client port " + (m_run.bScriptPorts ? std::string() : std::to_string(m_nClientPort));
    std::string sLine;
    m_sStartOutput.clear();
    // Each read gets only what is left of the deadline, so a talkative script cannot extend it:
    // with 300 s allowed and 40 s gone, the next read waits at most 260 s.
    while (std::chrono::steady_clock::now() < tEnd &&
           m_pRun->ReadLine(sLine, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       tEnd - std::chrono::steady_clock::now()))) {
        if (sLine.rfind(sAccepts, 0) == 0) {
            m_sAcceptsLine = sLine;
            // Here sAccepts ends just before the number, and atoi stops at the first character
            // that is no digit: a rest of "4100, ..." gives 4100.
            if (m_run.bScriptPorts)
                m_nClientPort = std::atoi(sLine.c_str() + sAccepts.size());
            return true;
        }
        m_sStartOutput += sLine + "\n";
    }
    sWhy = "the script did not report the server\n" + ReadFile(m_run.sErrorFile);
    return false;
}

bool CScriptServer::NextLine(std::string& sLine, std::chrono::milliseconds timeout)
{
    return m_pRun && m_pRun->ReadLine(sLine, timeout);
}

// The negative pid addresses the whole process group. The guard matters: with a pid of 0, kill
// would signal the caller's own group. Returns at once; WaitStopped does the waiting.
void CScriptServer::BeginStop()
{
    if (m_pRun && m_pRun->Pid() > 0)
        kill(-m_pRun->Pid(), SIGINT);
}

// Collects every problem in sWhy instead of leaving at the first, so the group is still waited for
// when the script overruns. The script's exit status does not decide the result.
bool CScriptServer::WaitStopped(std::string& sWhy)
{
    if (!m_pRun || m_pRun->Pid() <= 0)
        return true;
    int nStatus = 0;
    sWhy.clear();
    if (!m_pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + std::chrono::seconds(120)))
        sWhy = "the script did not end";
    // A group keeps its leader's pid as its id while a member lives, so this works after the
    // script itself has ended.
    if (!WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, std::chrono::seconds(60)))
        sWhy += std::string(sWhy.empty() ? "" : "; ") + "a process of the script's group stays";
    // Only after the group check, which still needs the pid. From here on no run is going, and a
    // further stop returns true at once.
    m_pRun.reset();
    // Read after the waits, so that reports written while the server exits are found too.
    const std::string sReports = ThreadSanitizerReports();
    if (!sReports.empty())
        sWhy += std::string(sWhy.empty() ? "" : "; ") + "ThreadSanitizer reports of the server:\n" + sReports;
    return sWhy.empty();
}

std::string CScriptServer::ThreadSanitizerReports() const
{
    // The leading :: reaches the global function; the bare name would find this member instead.
    return ::ThreadSanitizerReports(m_run.sErrorFile);
}

void CScriptServer::Stop()
{
    BeginStop();
    std::string sWhy;
    WaitStopped(sWhy);
}

std::vector<pid_t> CScriptServer::ServerPids() const
{
    std::vector<pid_t> servers;
    if (!m_pRun || m_pRun->Pid() <= 0)
        return servers;
    for (const pid_t nPid : LiveGroupMembers(m_pRun->Pid())) {
        // The kernel ends comm with a newline, trimmed below, and cuts names to 15 characters; the
        // 11 of the name compared here fit whole.
        std::string sName = ReadFile("/proc/" + std::to_string(nPid) + "/comm");
        while (!sName.empty() && sName.back() == '\n')
            sName.pop_back();
        if (sName == "qvsystem_dc")
            servers.push_back(nPid);
    }
    return servers;
}

// Gathers the pids before the first signal and returns how many were found; 0 when no run is
// going.
size_t CScriptServer::KillServer()
{
    const std::vector<pid_t> servers = ServerPids();
    for (const pid_t nPid : servers)
        kill(nPid, SIGKILL);
    return servers.size();
}

size_t CScriptServer::ServerProcesses() const
{
    return ServerPids().size();
}

// Picks the server process whose parent is a server but whose grandparent is not. With script 100,
// supervisor 120 and worker 121, 120 is passed over because 100 is no server, and 121 is returned;
// a child of 121 would fail the second test.
pid_t CScriptServer::ServerWorker() const
{
    const std::vector<pid_t> servers = ServerPids();
    // The parent is the fourth field of /proc/PID/stat, after the name in
    // parentheses (which may hold spaces).
    const auto parent = [](pid_t nPid) {
        const std::string sStat = ReadFile("/proc/" + std::to_string(nPid) + "/stat");
        // The name itself may hold parentheses, so the last one ends it: "12 (a) b) S 7" leaves "
        // S 7", parent 7. Text that does not parse gives 0, which is no server's pid.
        const size_t nName = sStat.rfind(')');
        char cState = 0;
        int nParent = 0;
        if (nName == std::string::npos || std::sscanf(sStat.c_str() + nName + 1, " %c %d", &cState, &nParent) != 2)
            return pid_t{0};
        return static_cast<pid_t>(nParent);
    };
    const auto isServer = [&](pid_t nPid) { return std::find(servers.begin(), servers.end(), nPid) != servers.end(); };
    // The supervisor's parent is the script; the worker's is the supervisor.
    for (const pid_t nPid : servers) {
        const pid_t nParent = parent(nPid);
        if (isServer(nParent) && !isServer(parent(nParent)))
            return nPid;
    }
    return 0;
}

bool CScriptServer::Sql(const std::string& sStatement, std::string* pOut) const
{
    // The host and port of a "HOST:PORT" text, split at its last colon.
    const auto split = [](const std::string& sAt) {
        // The last colon, so an IPv6 host keeps its own: "::1:5433" gives "::1" and "5433". The
        // colon is required; without one both halves are the whole text.
        const size_t nColon = sAt.rfind(':');
        return std::make_pair(sAt.substr(0, nColon), sAt.substr(nColon + 1));
    };
    // PGPASSWORD would take precedence over the password file used below, and PGOPTIONS would
    // change the session's settings.
    std::vector<std::string> args = {"/usr/bin/env", "-u", "PGPORT", "-u", "PGOPTIONS", "-u", "PGPASSWORD"};
    // libpq takes a host that begins with a slash as a socket directory, so the run directory has
    // to be an absolute path. The port then selects the socket file in it, which is why sDbListen
    // changes only the port.
    std::string sHost = m_run.sRunDir + "/pg/socket";
    std::string sPort = "5432";
    if (!m_run.sDb.empty()) {
        std::tie(sHost, sPort) = split(m_run.sDb);
        // verify-full also checks the host name, so the host in sDb must be one the certificate
        // names.
        args.insert(args.end(), {"PGPASSFILE=" + m_run.sRunDir + "/keys/pgpass", "PGSSLMODE=verify-full",
                                 "PGSSLROOTCERT=" + m_run.sClusterKeys + "/" + kDatabaseCertificateFile});
    } else if (!m_run.sDbListen.empty()) {
        sPort = split(m_run.sDbListen).second;
    }
    // -X keeps the user's psqlrc out; -q and -At leave the bare values, which QueryBecomes
    // compares as text.
    args.insert(args.end(), {PsqlProgram(), "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", sHost, "-p", sPort, "-U",
                             "postgres", "-d", "qvsystem", "-c", sStatement});
    std::string sOut;
    const bool bOk = RunProgram(args, "", sOut);
    // Filled on failure too: Register builds its message from it.
    if (pOut != nullptr)
        *pOut = sOut;
    return bOk;
}

// Asks at least once, even with a timeout of 0, and treats a failing statement as "not yet". The
// deadline is checked only after a query, so the call may overrun it by an interval and a query.
bool CScriptServer::QueryBecomes(const std::string& sStatement, const std::string& sExpected,
                                 std::chrono::seconds timeout, std::chrono::milliseconds interval) const
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string sOut;
        if (Sql(sStatement, &sOut) && sOut == sExpected)
            return true;
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

// Counts the client's rows without an end time, so it also holds at once when no session row
// exists yet.
bool CScriptServer::SessionsClosed(std::chrono::seconds timeout, std::chrono::milliseconds interval) const
{
    return QueryBecomes("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + m_client.sClientNumber +
                            "' AND end_session_time IS NULL",
                        "0", timeout, interval);
}

// Only the account's insert tolerates an existing row, which lets several clients share one
// account. The numbers go between quotes as they are and must not contain a quote.
std::vector<std::string> ClientRegistrationStatements(const SScriptClient& client, const unsigned char (&aPrivate)[16],
                                                      const unsigned char (&aAccount)[16])
{
    unsigned char aMachine[32];
    FillCookie(aMachine, kHardwareSeed);
    // Taking the array by reference keeps its type, so sizeof is the full 16 or 32 bytes, not a
    // pointer's size. Bytes 12 34 (hex) become '\x1234'::bytea.
    const auto bytea = [](const auto& bytes) { return "'\\x" + ToHex(bytes, sizeof bytes) + "'::bytea"; };
    const std::string sBox = std::to_string(client.nBox);
    const std::string sAccount = std::to_string(client.nAccount);
    return {
        "INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES (" + sAccount + ", '" +
            client.sAccountNumber + "', 0, " + bytea(aAccount) + ") ON CONFLICT (account_id) DO NOTHING",
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, service_start_date, "
        "service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) VALUES (" +
            sBox + ", '" + client.sAccountNumber + "', '" + client.sClientNumber + "', 1, 0, " +
            bytea(aPrivate) + ", 0, 0, 0, '', '', '')",
        "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox + ", '0.0.0.0', '255.255.255.255')",
        "INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " + bytea(aMachine) +
            ")",
        "INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " + sAccount + ")",
        "INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")"};
}

std::vector<std::string> ClientRegistrationStatements(const SScriptClient& client)
{
    unsigned char aPrivate[16], aAccount[16];
    FillCookie(aPrivate, kPrivateCookieSeed);
    FillCookie(aAccount, kAccountCookieSeed);
    return ClientRegistrationStatements(client, aPrivate, aAccount);
}

bool CScriptServer::Register(std::string& sWhy) const
{
    unsigned char aPrivate[16], aAccount[16];
    FillCookie(aPrivate, kPrivateCookieSeed);
    FillCookie(aAccount, kAccountCookieSeed);
    if (m_bOwnCookies) {
        std::copy(m_PrivateCookie.begin(), m_PrivateCookie.end(), aPrivate);
        std::copy(m_AccountCookie.begin(), m_AccountCookie.end(), aAccount);
    }
    const std::vector<std::string> statements = ClientRegistrationStatements(m_client, aPrivate, aAccount);
    // Each statement is a psql call of its own, so rows inserted before a failure stay: if the
    // third fails, the first two remain.
    for (const std::string& s : statements) {
        std::string sOut;
        if (!Sql(s, &sOut)) {
            sWhy = s + ": " + sOut;
            return false;
        }
    }
    return true;
}

TestClientLogin CScriptServer::Login() const
{
    TestClientLogin login;
    login.sClientNumber = m_client.sClientNumber;
    login.sAccountNumber = m_client.sAccountNumber;
    login.nKind = kScriptClientKind;
    login.nPlatform = kScriptClientPlatform;
    FillCookie(login.aPrivateCookie, kPrivateCookieSeed);
    FillCookie(login.aAccountCookie, kAccountCookieSeed);
    FillCookie(login.aHardware, kHardwareSeed);
    // The same choice as in Register; were the two to differ, the login would send cookies other
    // than the registered ones. The hardware id comes from the seed in both.
    if (m_bOwnCookies) {
        std::copy(m_PrivateCookie.begin(), m_PrivateCookie.end(), login.aPrivateCookie);
        std::copy(m_AccountCookie.begin(), m_AccountCookie.end(), login.aAccountCookie);
    }
    return login;
}

// Rows already registered do not change, so this belongs before Register. The cookies stay in
// force after SetClient as well.
void CScriptServer::SetClientCookies(const std::array<unsigned char, 16>& privateCookie,
                                     const std::array<unsigned char, 16>& accountCookie)
{
    m_bOwnCookies = true;
    m_PrivateCookie = privateCookie;
    m_AccountCookie = accountCookie;
}

bool CScriptServer::LogIn(CTestClient& client, std::string& sWhy, int16_t nPlatform, uint32_t nKind) const
{
    CApiError error;
    if (!client.Connect(m_nClientPort, error)) {
        sWhy = "connect: " + error.m_sText;
        return false;
    }
    // The key is read from the run directory's configuration at each login. A failure from here on
    // leaves the connection open in the caller's client.
    LoginScramblerKey key;
    if (!ReadTestClientScramblerKey(m_run.sRunDir + "/qvsys.cfg", key, error)) {
        sWhy = "scrambler key: " + error.m_sText;
        return false;
    }
    TestClientLogin login = Login();
    login.nPlatform = nPlatform;
    login.nKind = nKind;
    const TestClientLoginAnswers answers = client.LogIn(key, login);
    // Must come before the error number is read: without an accept answer there is nothing to look
    // into.
    if (answers.pAccept == nullptr) {
        sWhy = "the login's handshake was refused";
        return false;
    }
    if (answers.pAccept->m_Error.m_nNumber != 0) {
        sWhy = "login: " + answers.pAccept->m_Error.m_sText;
        return false;
    }
    return true;
}

}  // namespace backupclient
