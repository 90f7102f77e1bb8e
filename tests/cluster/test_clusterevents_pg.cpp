// The cluster's event log on a database of the test's own: a row per event
// with the node's id, the message's number and filled-in text and the node's
// host (the "unknown" text beyond the list); with the database away the
// callers go on, the rows wait in a bounded queue, what does not fit is
// dropped with a line in the system log, and the count dropped is written
// to the event log once the database is back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "cluster/clustereventlog.h"
#include "cluster/clusterreform.h"
#include "cluster/clustermanager.h"
#include "common/buildpaths.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/pgplugin.h"
#include "common/serverconnection.h"
#include "common/tcpforwarder.h"
#include "common/waituntil.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/localizedstring.h"
#include "system/notify/snmpmanager.h"
#include "sysrecords/slaevent.h"

namespace {

// Runs each test against its own database, and clears the process-wide state that the database
// does not hold. Events are logged through global managers and queues that outlive a single test,
// so leftover service-level events are discarded before a test, and the cluster configuration goes
// back to id 0 with no nodes after it. The tests flush before they query, because rows are written
// behind the caller's back.
class ClusterEventLog : public CServerDatabaseTest {
protected:
    ClusterEventLog() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        DiscardSLAEvents();  // an earlier test's events, whose database is gone
    }
    void TearDown() override { g_ClusterManager.SetClusterConfiguration(0, {}); }

};

// Looks up database 0 of the process's manager. Without a manager it gives null, the same answer
// the overflow test uses to play a database that is away.
ApiDatabase* ProcessConnection()
{
    DBManager::ProcessManagerUser user;
    return user.Get() != nullptr ? user.Get()->TryGetConnection(0) : nullptr;
}

} // namespace

TEST_F(ClusterEventLog, RowsCarryTheNodeTheMessageAndItsNumber)
{
    // Taken before the first event, in whole seconds, so that the inclusive time range queried at
    // the end must cover all three rows.
    const long tBefore = static_cast<long>(time(nullptr));
    g_ClusterManager.SetClusterConfiguration(2, {"host-a", "host-b"});
    LogClusterEvent(clusterevent::kInformation, CTranslatedLocalizedString("QVERR_N1_START_JOIN"));
    // Kept in a variable because the same text is logged, expected in the row and searched for its
    // host.
    const CTranslatedLocalizedString lost("QVERR_N1_DISCONNECTED_FROM_LEAF", CFormattableData(int32_t{3}),
                                          CFormattableData("host-c"));
    LogClusterEvent(clusterevent::kWarning, lost);
    // A node beyond its list.
    g_ClusterManager.SetClusterConfiguration(4, {"host-a", "host-b"});
    // Id 4 with a list of two has no host to look up: the row keeps 4 as its system_id and carries
    // the STATUS_UNKNOWN text as its address.
    LogClusterEvent(clusterevent::kError, CTranslatedLocalizedString("QVERR_N1_CONNECTION_NOT_IDENTIFIED"));
    ASSERT_TRUE(FlushClusterEvents(kWaitUntilDefault));

    // The three events have the distinct types 0, 1 and 2, so ordering by ev_type fixes the row
    // order whatever second each was logged in. Node 2 gives host-b, since ids count from 1.
    EXPECT_EQ(m_Db.Query("SELECT system_id, ev_no, ev_type, ev_text, ipaddress FROM cluster_events ORDER BY ev_type"),
              "2|" + KeyNumberText("QVERR_N1_START_JOIN") + "|0|" +
                  CTranslatedLocalizedString("QVERR_N1_START_JOIN").m_sText + "|host-b\n" + "2|" +
                  KeyNumberText("QVERR_N1_DISCONNECTED_FROM_LEAF") + "|1|" + lost.m_sText + "|host-b\n" + "4|" +
                  KeyNumberText("QVERR_N1_CONNECTION_NOT_IDENTIFIED") + "|2|" +
                  CTranslatedLocalizedString("QVERR_N1_CONNECTION_NOT_IDENTIFIED").m_sText + "|" +
                  CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText + "\n");
    // The row was compared with this same text, so an unfilled message would have matched itself;
    // this shows that the argument really got into it.
    EXPECT_NE(lost.m_sText.find("host-c"), std::string::npos) << lost.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM cluster_events WHERE ev_time >= " + std::to_string(tBefore) +
                         " AND ev_time <= " + std::to_string(time(nullptr))),
              "3\n");
}

// Asking for the director link while there is none is a cluster event
// naming the director and its host; a node outside a cluster asks quietly.
TEST_F(ClusterEventLog, AMissingDirectorLinkIsLoggedWithTheDirectorsHost)
{
    g_ClusterManager.SetClusterConfiguration(2, {"host-a", "host-b"});
    g_ClusterManager.SetDirectorNodeId(1);
    g_ClusterManager.SetDirectorConnection(nullptr);
    // The asking itself logs the event. The message names director 1 and host-a, while the row
    // carries the asking node, 2 and host-b.
    EXPECT_EQ(g_ClusterManager.GetDirectorConnection(), nullptr);
    g_ClusterManager.SetClusterConfiguration(0, {});
    // The director id is still 1 here, so the silence comes from the node being outside a cluster
    // and not from a missing director. The query below has no filter, so a second row would fail
    // it.
    EXPECT_EQ(g_ClusterManager.GetDirectorConnection(), nullptr);
    // TearDown resets only the configuration, so the director id is put back here.
    g_ClusterManager.SetDirectorNodeId(0);
    ASSERT_TRUE(FlushClusterEvents(kWaitUntilDefault));
    const CTranslatedLocalizedString missing("QVERR_N1_FAILED_GET_QVDIRECTOR_CONNECTION", CFormattableData(int64_t{1}),
                                             CFormattableData("host-a"));
    EXPECT_NE(missing.m_sText.find("host-a"), std::string::npos) << missing.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT system_id, ev_no, ev_type, ev_text, ipaddress FROM cluster_events"),
              "2|" + KeyNumberText("QVERR_N1_FAILED_GET_QVDIRECTOR_CONNECTION") + "|0|" + missing.m_sText +
                  "|host-b\n");
}

TEST_F(ClusterEventLog, WithTheDatabaseAwayCallersGoOnAndOverflowIsReported)
{
    // Declared outside the block, as is the log, so that they outlive the writer whose callbacks
    // use them.
    std::atomic<bool> bAway{true};
    std::atomic<int> nSLA{0};
    CCapturedLog log;
    {
        CClusterEventWriter::SOptions options;
        // Service-level events count towards the limit too: "first", the 113 event and "second"
        // fill the three places, so "third" and "fourth" are refused.
        options.nQueueLimit = 3;
        options.retry = std::chrono::milliseconds(1);
        options.connection = [&bAway]() -> ApiDatabase* { return bAway ? nullptr : ProcessConnection(); };
        // Stands in for the real service-level writer, so the test counts deliveries and checks
        // that type and node arrive unchanged.
        options.slaWriter = [&nSLA](int nType, long nNode) {
            EXPECT_EQ(nType, 113);
            EXPECT_EQ(nNode, 3);
            ++nSLA;
        };
        CClusterEventWriter writer(options);

        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_TRUE(writer.Add(SClusterEventRow{100, 1, 7, 0, "first", "h"}));
        EXPECT_TRUE(writer.AddSLA(113, 3));
        EXPECT_TRUE(writer.Add(SClusterEventRow{101, 1, 7, 0, "second", "h"}));
        EXPECT_FALSE(writer.Add(SClusterEventRow{102, 1, 7, 0, "third", "h"}));
        EXPECT_FALSE(writer.Add(SClusterEventRow{103, 1, 7, 0, "fourth", "h"}));
        // Adding must not wait for the database, whether the row is queued or refused; the bound
        // is wide to allow for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
        EXPECT_EQ(writer.DroppedCount(), 2u);
        EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(50))) << "the rows wait for the database";
        // The service-level event waits in the queue with the rows, although its writer here needs
        // no database.
        EXPECT_EQ(nSLA.load(), 0);
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM cluster_events"), "0\n");

        bAway = false;
        ASSERT_TRUE(writer.Flush(kWaitUntilDefault));
        EXPECT_EQ(nSLA.load(), 1);
        // The times are those given to Add, not the time of writing, and the rows keep their order
        // after the wait.
        EXPECT_EQ(m_Db.Query("SELECT ev_time, ev_text FROM cluster_events ORDER BY ev_time"),
                  "100|first\n101|second\n");
    }
    size_t nDroppedLines = 0;
    for (const auto& line : log.Lines())
        if (line.second.find("CLUSTER EVENT DROPPED: 'third'") != std::string::npos ||
            line.second.find("CLUSTER EVENT DROPPED: 'fourth'") != std::string::npos)
            ++nDroppedLines;
    EXPECT_EQ(nDroppedLines, 2u);
    FlushEventLog();
    const std::string sReport =
        CTranslatedLocalizedString("QVERR_N1_EVENTS_DROPPED", CFormattableData(int64_t{2})).m_sText;
    // One row reports both drops with the count 2, rather than a row for each.
    EXPECT_EQ(m_Db.Query("SELECT type, error, ev_text FROM event_log WHERE error = " + KeyNumberText("QVERR_N1_EVENTS_DROPPED")),
              "1|" + KeyNumberText("QVERR_N1_EVENTS_DROPPED") + "|" + sReport + "\n");
}

// An insert whose connection loses the server (every pooled one still
// looks valid until it is used) keeps its row until the database is back,
// however many connections fail under it; a row the database refuses is
// dropped after its third try.
TEST_F(ClusterEventLog, ARowWaitsOutALostServerAndOnlyARefusedOneIsDropped)
{
    // The manager's connections go through this forwarder, so the test can take the server away
    // from the writer without stopping it.
    CTcpForwarder forwarder(CServerDatabase::Host(), std::atoi(CServerDatabase::Port().c_str()));
    ASSERT_TRUE(forwarder.Start());
    CPgTestManager manager;
    ASSERT_EQ(manager.AddDatabase(0, 4, "PostgreSQL", "127.0.0.1", "", CServerDatabase::User().c_str(), "",
                                  m_Db.Name().c_str(), forwarder.Port(), nullptr),
              0)
        << manager.GetLastErrorText();
    CCapturedLog log;
    CClusterEventWriter::SOptions options;
    options.retry = std::chrono::milliseconds(20);
    // The manager is captured by reference; it is declared before the writer and so is destroyed
    // after it.
    options.connection = [&manager] { return manager.TryGetConnection(0); };
    CClusterEventWriter writer(options);

    forwarder.Cut();
    EXPECT_TRUE(writer.Add(SClusterEventRow{200, 1, 7, 0, "while away", "h"}));
    // At a 20 ms retry, 500 ms leaves time for many more than three tries, so the zero drop count
    // below shows that tries lost with the connection do not count towards the limit for refused
    // rows.
    EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(500))) << "the row waits for the database";
    EXPECT_EQ(writer.DroppedCount(), 0u);
    forwarder.Restore();
    ASSERT_TRUE(writer.Flush(kWaitUntilDefault));
    EXPECT_EQ(writer.DroppedCount(), 0u);
    EXPECT_EQ(m_Db.Query("SELECT ev_time, ev_text FROM cluster_events"), "200|while away\n");

    // With the table renamed the connection stays good but the server answers the insert with an
    // error, which makes this a refusal and not a lost server.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE cluster_events RENAME TO cluster_events_away"));
    EXPECT_TRUE(writer.Add(SClusterEventRow{201, 1, 7, 0, "refused", "h"}));
    // The flush succeeds although nothing was written: a dropped row leaves the queue as a written
    // one does.
    ASSERT_TRUE(writer.Flush(kWaitUntilDefault));
    EXPECT_EQ(writer.DroppedCount(), 1u);
    size_t nDroppedLines = 0;
    for (const auto& line : log.Lines())
        nDroppedLines += line.second.find("CLUSTER EVENT DROPPED: 'refused'") != std::string::npos ? 1 : 0;
    EXPECT_EQ(nDroppedLines, 1u);
}

// The process's writer keeps the database manager while it writes a row: a
// program that unsets the manager before it frees the connections waits
// for the row in hand instead of freeing the connection under it.
TEST_F(ClusterEventLog, UnsettingTheDatabaseManagerWaitsForTheRowBeingWritten)
{
    ASSERT_TRUE(FlushClusterEvents(kWaitUntilDefault));
    // Holds each insert for half a second inside the server, which gives the test time to unset
    // the manager in the middle of a write.
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION slow_event() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(0.5); "
                          "RETURN NEW; END $$ LANGUAGE plpgsql"));
    ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER slow_event BEFORE INSERT ON cluster_events FOR EACH ROW "
                          "EXECUTE FUNCTION slow_event()"));
    g_ClusterManager.SetClusterConfiguration(1, {"host-a"});
    LogClusterEvent(clusterevent::kInformation, CTranslatedLocalizedString("QVERR_N1_START_JOIN"));
    // Unsetting the manager before the insert has begun would prove nothing, so this waits until
    // the server shows it running. The pattern is anchored at the start, so this polling SELECT
    // does not match itself.
    ASSERT_TRUE(WaitUntil([this] {
        return m_Db.Query("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
                          "'INSERT INTO cluster_events%'") == "1\n";
    }));
    DBManager* pManager = DBManager::GetProcessManager();
    // The row count is read right after this call with no flush between, so it is this call that
    // must have waited for the insert.
    DBManager::SetProcessManager(nullptr);
    // Written before the manager was given up.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM cluster_events"), "1\n");
    // Put back before the flush and for the tests that follow.
    DBManager::SetProcessManager(pManager);
    EXPECT_TRUE(FlushClusterEvents(kWaitUntilDefault));
}

TEST_F(ClusterEventLog, TheReformedClusterNoticeSendsTheTrapAndTheServiceLevelEvent)
{
    const SClusterReformNotice notice = MakeClusterReformNotice("machine", "node-b", 2, 1, 3);
    EXPECT_EQ(notice.sBody, CTranslatedLocalizedString("QVERR_N1_REFORM", CFormattableData("machine"),
                                                       CFormattableData("node-b"), CFormattableData(int32_t{2}),
                                                       CFormattableData(int64_t{1}), CFormattableData(int64_t{3}))
                                .m_sText);
    EXPECT_NE(notice.sSubject.find("node-b"), std::string::npos) << notice.sSubject;

    CQvSnmpManager::SSettings settings;
    settings.m_nMonitorMask = kSnmpEventClusterReformed;
    settings.m_Destinations = {"127.0.0.1"};
    g_SnmpManager.SetSettings(settings);
    // Traps recorded by earlier tests would spoil the count of one expected below.
    g_SnmpManager.ClearSentTraps();
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b", "node-c"});
    AnnounceClusterReformed(1);
    // The service-level event passes through the cluster event queue before it reaches its own, so
    // this flush must come before FlushSLAEvents.
    ASSERT_TRUE(FlushClusterEvents(kWaitUntilDefault));
    const std::vector<CQvSnmpManager::STrap> traps = g_SnmpManager.SentTraps();
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].m_nEvent, kSnmpEventClusterReformed);
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    EXPECT_EQ(m_Db.Query("SELECT type, cluster_name FROM sla_event"), "114|\n");
    // The settings and the recorded traps belong to a global manager, so they are cleared for
    // later tests.
    g_SnmpManager.SetSettings({});
    g_SnmpManager.ClearSentTraps();
}
