// The real server program stopped while its database is away: a PostgreSQL
// server of the test's own (the shared test server is never stopped) is shut
// down under the running server, the process group gets SIGTERM, and every
// process ends in time with the worker's clean status.  Once the database is
// back, the next start runs normally and finds what was committed before.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/encryptionbuffer.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "common/pgcluster.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "common/buildpaths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stop's wait for the database, shortened from the server's 10 s by its
// configuration key, and how long the whole group may take to end after
// SIGTERM with the database away: that wait and the rest of the stop, well
// below the 10 s the stop would wait without the key.
constexpr int kShortDatabaseWaitSeconds = 1;
constexpr auto kStopBound = std::chrono::seconds(kShortDatabaseWaitSeconds) + 7s;
// How long a group that overran the bound is given before it is killed.
constexpr auto kStopDeadline = 30s;

class StopWithoutDatabaseTest : public ::testing::Test, protected CTestDir {
protected:
    StopWithoutDatabaseTest() : CTestDir("qvstopnodb_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        // The worker outlives its supervisor: the test becomes its parent.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        int nStatus = 0;
        const auto tEnd = Clock::now() + kServerRunDeadline;
        while (waitpid(-1, &nStatus, WNOHANG) >= 0 && Clock::now() < tEnd)
            std::this_thread::sleep_for(5ms);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    std::string ErrorFile() const { return Path("stderr.txt"); }

    // Starts the server and waits until its run answers on the client port;
    // the worker's process id, or -1.
    pid_t StartAndWaitForTheRun(CServerRun& run, const CServerInstall& install, int nClientPort)
    {
        if (!run.Start({"--no-daemon", "--config", install.ConfigPath()}, Dir().c_str(), ErrorFile()))
            return -1;
        CListenerTestClient client;
        CApiError error;
        if (!WaitUntil([&] { return client.ConnectEncrypted(nClientPort, CHANNEL_ALLOW_SALSA20, error); },
                       kServerRunDeadline) ||
            client.KeepAlive().m_nNumber != 0)
            return -1;
        client.Close();
        return WaitForServerWorker(run.Pid(), -1);
    }

    // SIGTERM to the group; the worker's wait status once the supervisor
    // and the worker have ended, or -1 when one of them did not end within
    // the bound.  pElapsed: the time from the signal to the worker's end.
    static int StopGroup(CServerRun& run, pid_t nWorker, Clock::duration* pElapsed)
    {
        const auto tSignal = Clock::now();
        if (kill(-run.Pid(), SIGTERM) != 0)
            return -1;
        int nStatus = 0;
        if (!run.WaitForEnd(nStatus, tSignal + kStopDeadline)) {
            kill(-run.Pid(), SIGKILL);
            return -1;
        }
        int nWorkerStatus = -1;
        pid_t r = 0;
        while ((r = waitpid(nWorker, &nWorkerStatus, WNOHANG)) == 0 && Clock::now() < tSignal + kStopDeadline)
            std::this_thread::sleep_for(5ms);
        if (pElapsed != nullptr)
            *pElapsed = Clock::now() - tSignal;
        if (r == nWorker)
            return nWorkerStatus;
        // A worker that hangs goes now, not after the test.
        kill(nWorker, SIGKILL);
        waitpid(nWorker, &nWorkerStatus, 0);
        return -1;
    }
};

} // namespace

TEST_F(StopWithoutDatabaseTest, GroupEndsInTimeAndTheNextStartFindsWhatWasCommitted)
{
    CPgCluster cluster;
    const std::string sWhyNot = cluster.Create();
    if (!sWhyNot.empty())
        GTEST_SKIP() << sWhyNot;
    const int nClientPort = ClosedPort();
    CServerInstall install(Dir(), cluster.Host(), cluster.Port());
    ASSERT_TRUE(install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                "Qv-Client Port : " + std::to_string(nClientPort) +
                                    "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                    "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                    "\nStop Database Wait Seconds : " + std::to_string(kShortDatabaseWaitSeconds) +
                                    "\n"));
    CServerDatabase& db = install.Database();
    // A row committed before the outage.
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, scan_flag) VALUES (7, 0)"));
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, '')"));   // its customer

    {
        CServerRun run(buildpaths::ServerProgram());
        const pid_t nWorker = StartAndWaitForTheRun(run, install, nClientPort);
        ASSERT_GT(nWorker, 0) << ReadFile(ErrorFile());
        // The run's own rows are in: the mark of a running server and the
        // running monitor's row.
        ASSERT_TRUE(WaitUntil([&] {
            return db.Query("SELECT stop_type FROM var_data") == "1\n" &&
                   db.Query("SELECT count(*) FROM slahistory WHERE client = 'System'") == "1\n";
        }, kServerRunDeadline));

        ASSERT_TRUE(cluster.Stop());
        Clock::duration elapsed{};
        const int nWorkerStatus = StopGroup(run, nWorker, &elapsed);
        ASSERT_NE(nWorkerStatus, -1) << "the group did not end within " << kStopDeadline.count() << " s";
        EXPECT_LT(elapsed, kStopBound) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                                       << " ms with a database wait of " << kShortDatabaseWaitSeconds << " s";
        // It gave the database up at its limit, and said so.
        EXPECT_NE(ReadFile(ErrorFile()).find("The system database could not be reached during the stop"),
                  std::string::npos)
            << ReadFile(ErrorFile());
        ASSERT_TRUE(WIFEXITED(nWorkerStatus)) << nWorkerStatus;
        EXPECT_EQ(WEXITSTATUS(nWorkerStatus), 0) << "the status of a clean stop" << ReadFile(ErrorFile());
        EXPECT_TRUE(LiveGroupMembers(run.Pid()).empty());
    }

    ASSERT_TRUE(cluster.Start());
    // Only what the stop itself would have written is missing: the stop
    // mark stays, so the next start treats the run as one that ended
    // without its end (every client checked once more).
    EXPECT_EQ(db.Query("SELECT stop_type FROM var_data"), "1\n");
    EXPECT_EQ(db.Query("SELECT count(*) FROM slahistory WHERE client = 'System'"), "1\n");

    CServerRun second(buildpaths::ServerProgram());
    const pid_t nWorker = StartAndWaitForTheRun(second, install, nClientPort);
    ASSERT_GT(nWorker, 0) << ReadFile(ErrorFile());
    EXPECT_TRUE(WaitUntil([&] { return db.Query("SELECT box_id, scan_flag FROM qvbox") == "7|65536\n"; },
                          kServerRunDeadline))
        << db.Query("SELECT box_id, scan_flag FROM qvbox");
    const int nWorkerStatus = StopGroup(second, nWorker, nullptr);
    ASSERT_TRUE(WIFEXITED(nWorkerStatus)) << nWorkerStatus;
    EXPECT_EQ(WEXITSTATUS(nWorkerStatus), 0);
    EXPECT_EQ(db.Query("SELECT stop_type FROM var_data"), "0\n") << "the second stop ran through its end";
    EXPECT_EQ(db.Query("SELECT count(*) FROM slahistory WHERE client = 'System'"), "2\n");
}
