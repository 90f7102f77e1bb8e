// The server as scripts/run.sh runs it, for a program that drives it from
// outside: its own PostgreSQL cluster, configuration and keys in a run
// directory, the programs of the calling build, the test key as the
// handshake key (the test client's channel knows it), one registered backup
// client and its logged-in connections.  No test framework: the tests wrap
// it in a fixture, the benchmarks use it as it is.
//
//   CScriptServer server(SScriptRun{sRunDir, sRunDir + "/run.err", 3, std::chrono::seconds(900)},
//                        SScriptClient{701, 801, "BENCH-CLIENT", "BENCHACC"});
//   if (!server.Start(sWhy) || !server.Register(sWhy)) ...
//   CTestClient client;
//   server.LogIn(client, sWhy);                 // logged in over the encrypted channel
//   ...
//   server.SessionsClosed(std::chrono::seconds(120));   // the session rows written
//   server.Stop();                              // as Ctrl-C; also the destructor
//
// The run can be stopped and started again on the same directory, which
// keeps the cluster, the storage and the client port.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/testclient.h"

class CServerRun;

namespace backupclient {

// The client's cookies and hardware id: a fixed pattern per seed.
template <size_t N>
void FillCookie(unsigned char (&bytes)[N], uint8_t nSeed)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<uint8_t>(nSeed + 11 * n);
}
constexpr uint8_t kPrivateCookieSeed = 0x41;
constexpr uint8_t kAccountCookieSeed = 0x52;
constexpr uint8_t kHardwareSeed = 0x63;

// The directory of the PostgreSQL server programs the script runs its
// cluster with ("" when none is installed: the script cannot run).
std::string PostgresServerBin();

// Where and how the script runs.
struct SScriptRun {
    std::string sRunDir;      // created; its contents are the script's
    std::string sErrorFile;   // the script's standard error
    int nJobs = 2;            // QV_JOBS: the script builds the server first when it is out of date
    std::chrono::seconds startDeadline{300};   // to build, make the cluster and start
    // The server's waits that the tests shorten (qvsystem/app/testpacing.h):
    // an activity's final status line (the server's own: 1000 ms), as the
    // test programs shorten it, and the seconds between two passes of the
    // schedule manager (0: the server's minute).
    int nFinalLinePauseMs = 10;
    // The billing listener's pause before it listens (the server's own:
    // 1000 ms), which the script waits out before it reports the start.
    int nBillingPauseMs = 0;
    int nSchedulePassSeconds = 0;
    // The seconds between two passes of the storage-lock poll, which runs
    // while qv_config 40 is on at the run's start (0: the server's minute).
    int nStorageLockSeconds = 0;
    // The seconds of the maintenance threads' pass, whose end runs the
    // scheduled work (0: the server's 300).
    int nPeriodicPassSeconds = 0;
    // Above 0: the server runs as that node of a cluster (the script's
    // --cluster-id); the node list, the run directory's
    // backup/cluster/config, is the test's.
    int nClusterId = 0;
    // Above 0: the command service qvcmdd runs beside the server on that
    // port (the script's --command-service and --command-port); its own
    // lines go into the run directory's qvcmdd.local.cfg.
    int nCommandPort = 0;
    // The folder of stopped clusters that fresh run directories copy
    // (QV_RUN_PG_TEMPLATES; "": the calling build's test-pg-templates).
    std::string sPgTemplates = std::string();
    // With nClusterId: the directory of the keys every node shares (the
    // script's --cluster-keys; "": none, the run's own).
    std::string sClusterKeys = std::string();
    // The script's --user-tool-settings: qvusertool.cfg in the run
    // directory, and the tool's command line among the lines after the
    // start's (NextLine).
    bool bUserToolSettings = false;
    // Variables ("NAME=value") of the server alone, not of the script's
    // other programs (QV_RUN_SERVER_ENV; such as the wrappers of a test
    // host, common/operatorservertest.h).
    std::vector<std::string> serverEnvironment = {};
    // The server's backup root (the script's --backup-root; "": the run
    // directory's backup/), which holds a cluster node's node list.
    std::string sBackupRoot = std::string();
    // "ADDR:PORT": the run's PostgreSQL also listens on TCP there (the
    // script's --db-listen), its socket then named by that port too.
    std::string sDbListen = std::string();
    // "HOST:PORT": the run uses that server's system database and makes no
    // cluster of its own (the script's --db, with sClusterKeys).
    std::string sDb = std::string();
    // The script chooses the ports itself, as when started by hand (no port
    // options; ClientPort is then the one its start line names), except
    // nOperatorPort above 0 (the script's --operator-port).
    bool bScriptPorts = false;
    int nOperatorPort = 0;
};

// The certificate of a run's database over TCP, in the cluster-key
// directory (the run's keys/ without one).
constexpr const char* kDatabaseCertificateFile = "database.crt";

// The registered client and its account.
struct SScriptClient {
    int64_t nAccount = 0;
    int64_t nBox = 0;
    std::string sClientNumber;
    std::string sAccountNumber;
};

// The statements that register the client and its account (an account
// row already there stays) on any server's database: its cookies, by
// default the seeds' patterns, and the hardware seed's id, valid from any
// address.
std::vector<std::string> ClientRegistrationStatements(const SScriptClient& client, const unsigned char (&aPrivate)[16],
                                                      const unsigned char (&aAccount)[16]);
std::vector<std::string> ClientRegistrationStatements(const SScriptClient& client);

// The platform the registered client announces unless told otherwise.
constexpr int16_t kScriptClientPlatform = 3;
// The kind a backup client announces at its login.
constexpr uint32_t kScriptClientKind = 101;

class CScriptServer {
public:
    CScriptServer(SScriptRun run, SScriptClient client);
    // Stops a run still going (Stop).
    ~CScriptServer();
    CScriptServer(const CScriptServer&) = delete;
    CScriptServer& operator=(const CScriptServer&) = delete;

    // Starts the script and waits until the server accepts clients, or,
    // with ready given, until that holds instead (a cluster node serves
    // clients only once it has joined); false with sWhy (the script's
    // standard error included).  The first start writes the handshake key
    // and picks the client port (unless bScriptPorts); a start after a stop
    // keeps both.
    bool Start(std::string& sWhy, const std::function<bool()>& ready = nullptr);
    // As Ctrl-C: SIGINT to the script's process group (the server stops,
    // then the script stops PostgreSQL).  Nothing when no run is going.
    void BeginStop();
    // Waits for the script (120 s) and then for its whole group (60 s);
    // false with sWhy when either is not over (both are waited for), or
    // when the server's standard error (the script's error file) holds a
    // ThreadSanitizer report: in a build with ThreadSanitizer the server
    // is instrumented too, and its reports are the run's (the next Start
    // empties the file).  True when no run is going.
    bool WaitStopped(std::string& sWhy);
    // The ThreadSanitizer reports in the script's error file ("" when none).
    std::string ThreadSanitizerReports() const;
    // BeginStop and WaitStopped.
    void Stop();
    // SIGKILL to the server's processes of the run (supervisor and worker
    // at once, so that no new worker is started); the script then stops
    // PostgreSQL by itself, which WaitStopped waits for.  The number of
    // processes killed.
    size_t KillServer();
    // The server's processes of the run still going (supervisor, worker).
    size_t ServerProcesses() const;
    // The server's worker: its process whose parent is the supervisor (0
    // when none runs, as between a worker's death and its restart).
    pid_t ServerWorker() const;

    // The seconds between two passes of the schedule manager from the next
    // Start on (0: the server's minute).
    void SetSchedulePassSeconds(int nSeconds) { m_run.nSchedulePassSeconds = nSeconds; }
    // The seconds between two passes of the storage-lock poll from the next
    // Start on (0: the server's minute).
    void SetStorageLockSeconds(int nSeconds) { m_run.nStorageLockSeconds = nSeconds; }

    // The rows of the registered client and its account; false with the
    // failing statement and psql's output.
    bool Register(std::string& sWhy) const;
    // The login the registered client sends (platform kScriptClientPlatform,
    // kind kScriptClientKind).
    TestClientLogin Login() const;
    // Connects and logs the client in, announcing the platform and the
    // client's kind (the session type of what it starts); false with sWhy.
    bool LogIn(CTestClient& client, std::string& sWhy, int16_t nPlatform = kScriptClientPlatform,
               uint32_t nKind = kScriptClientKind) const;

    // A statement on the script's database (with sDb, over TCP with the
    // run's password file and TLS, the server verified against the shared
    // certificate); the rows as psql prints them unaligned.
    bool Sql(const std::string& sStatement, std::string* pOut = nullptr) const;
    // Asks again every interval (each query is a psql process) until the
    // statement gives the text; false at the deadline.
    bool QueryBecomes(const std::string& sStatement, const std::string& sExpected, std::chrono::seconds timeout,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(500)) const;
    // Waits until the server has closed every session row of the client.
    bool SessionsClosed(std::chrono::seconds timeout,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(500)) const;

    const std::string& RunDir() const { return m_run.sRunDir; }
    const SScriptClient& Client() const { return m_client; }
    // The client that Register, Login, LogIn and SessionsClosed use from
    // now on (another client of the run; its account may be registered
    // already).
    void SetClient(const SScriptClient& client) { m_client = client; }
    // The key cookies Register writes and Login sends from now on (16
    // bytes each; by default those of kPrivateCookieSeed and
    // kAccountCookieSeed): a test whose client proves its keys against them
    // registers the cookies of those keys.
    void SetClientCookies(const std::array<unsigned char, 16>& privateCookie,
                          const std::array<unsigned char, 16>& accountCookie);
    int ClientPort() const { return m_nClientPort; }
    // The line with which the script said that the server accepts (its
    // ports), as the last Start read it.
    const std::string& AcceptsLine() const { return m_sAcceptsLine; }
    // The script's lines before that one, as the last Start read them.
    const std::string& StartOutput() const { return m_sStartOutput; }
    // The script's next line after those (without its line end); false
    // when none came in time.
    bool NextLine(std::string& sLine, std::chrono::milliseconds timeout);

private:
    bool WriteHandshakeKey(std::string& sWhy) const;
    std::vector<pid_t> ServerPids() const;

    SScriptRun m_run;
    SScriptClient m_client;
    int m_nClientPort = 0;
    bool m_bKeyWritten = false;
    std::string m_sAcceptsLine;
    std::string m_sStartOutput;
    std::unique_ptr<CServerRun> m_pRun;
    bool m_bOwnCookies = false;
    std::array<unsigned char, 16> m_PrivateCookie{};
    std::array<unsigned char, 16> m_AccountCookie{};
};

}  // namespace backupclient
