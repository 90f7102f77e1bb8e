// The application object's simplest run: Initialize reads the configuration
// file, Start waits for the final stop, SetStopState never replaces a final
// stop and asks a command service (a stand-in on the loopback) to stop the
// host only at the final stop; status lines go to the local watchers, or on
// a leaf node into the batch for the director.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "common/callonthread.h"
#include "common/commandservicepeer.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/processpools.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "common/testnativearchive.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "group/groupconnection.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "process/activityevent.h"
#include "program/programoptions.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/serverversion.h"
#include "system/links/nativearchiveconnection.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace {

// Names the configuration file for the test's lifetime.
class CConfigurationName {
public:
    explicit CConfigurationName(const std::string& sPath)
    {
        std::memcpy(m_szSaved, g_pchConfigurationFileName, sizeof(m_szSaved));
        std::snprintf(g_pchConfigurationFileName, sizeof(g_pchConfigurationFileName), "%s", sPath.c_str());
    }
    ~CConfigurationName() { std::memcpy(g_pchConfigurationFileName, m_szSaved, sizeof(m_szSaved)); }
    CConfigurationName(const CConfigurationName&) = delete;
    CConfigurationName& operator=(const CConfigurationName&) = delete;

private:
    char m_szSaved[sizeof(g_pchConfigurationFileName)];
};

} // namespace

TEST(Application, SetStopStateNeverReplacesAFinalStop)
{
    struct Case {
        std::vector<int> states;
        int nFinal;
    };
    const Case cases[] = {
        {{}, 0}, {{2}, 2}, {{2, 3}, 3}, {{3, 0}, 0}, {{1, 2}, 1}, {{2, 1, 3, 0}, 1},
    };
    for (const Case& c : cases) {
        CQvSystemApplication application;
        for (int nState : c.states)
            application.SetStopState(nState);
        EXPECT_EQ(application.GetStopState(), c.nFinal) << ::testing::PrintToString(c.states);
    }
}

// The host is stopped once, at the first final stop; a restart of the
// service cycle (2, 3) keeps it running.
TEST(Application, OnlyTheFinalStopSendsTheHostCommand)
{
    struct Case {
        std::vector<int> states;
        size_t nSent;
    };
    const Case cases[] = {
        {{2}, 0}, {{3}, 0}, {{2, 3, 0}, 0}, {{1}, 1}, {{2, 1, 3, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        CCommandServicePeer peer;
        ASSERT_TRUE(peer.Start());
        CQvSystemApplication application;
        application.SetHostName("node-7");
        application.SetCommandService(CCommandServicePeer::Key(), peer.Port());
        for (int nState : c.states)
            application.SetStopState(nState);
        ASSERT_EQ(peer.Requests().size(), c.nSent);
        if (c.nSent == 1) {
            EXPECT_EQ(peer.Requests()[0].nCommand, 2);
            EXPECT_EQ(peer.Requests()[0].sInput, "");
            EXPECT_EQ(peer.Requests()[0].words, (std::vector<std::string>{"stop", "node-7"}));
        }
    }
}

// The command counts as sent only when the command service answers without
// an error; without a command service it fails at once.
TEST(Application, SendHostCommandNeedsAServiceThatRunsIt)
{
    CCommandServicePeer peer;
    ASSERT_TRUE(peer.Start());
    CQvSystemApplication application;
    application.SetHostName("node-7");
    application.SetCommandService(CCommandServicePeer::Key(), peer.Port());
    EXPECT_TRUE(application.SendHostCommand(true));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].words, (std::vector<std::string>{"restart", "node-7"}));
    // A reply with the command service's error: not sent (the event row is
    // looked at in test_application_start_pg.cpp).
    peer.FailWith(5);
    EXPECT_FALSE(application.SendHostCommand(false));
    peer.FailWith(0);
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Requests()[1].words, (std::vector<std::string>{"stop", "node-7"}));

    struct Case {
        const char* pszName;
        SCommandServiceKey key;
        int nPort;
    };
    const Case cases[] = {
        {"no key configured", SCommandServiceKey(), peer.Port()},
        {"nothing listening", CCommandServicePeer::Key(), ClosedPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CQvSystemApplication without;
        without.SetCommandService(c.key, c.nPort);
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_FALSE(without.SendHostCommand(false));
        without.SetStopState(kStopStateFinal);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(2));
    }
    EXPECT_EQ(peer.Requests().size(), 2u);

    // No host name: nothing is sent.
    CQvSystemApplication nameless;
    nameless.SetHostName("");
    nameless.SetCommandService(CCommandServicePeer::Key(), peer.Port());
    EXPECT_FALSE(nameless.SendHostCommand(false));
    EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST(Application, StartReturnsOnlyAfterTheFinalStop)
{
    CQvSystemApplication application;
    std::atomic<bool> bReturned{false};
    std::atomic<bool> bResult{false};
    std::thread runner([&] {
        CApiError error;
        bResult = application.Start(error);
        bReturned = true;
    });
    application.SetStopState(kStopStateClusterRestart);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bReturned) << "a restart state does not end the run";
    application.SetStopState(kStopStateFinal);
    EXPECT_TRUE(WaitUntil([&] { return bReturned.load(); }, std::chrono::seconds(5)));
    runner.join();
    RestartProcessPools();
    EXPECT_TRUE(bResult);
}

// The final stop's host command still goes out on the command link while
// the run ends, whether the stop asks for it or a shutdown sends it after
// its stop: Start waits for it, then stops the link's handler and leaves
// none of its threads behind.
TEST(Application, StartEndsTheCommandLinkOnlyAfterTheStopsHostCommand)
{
    struct Case {
        const char* pszName;
        bool bShutdown;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"final stop", false, {"stop", "node-7"}},
        {"shutdown with a restart", true, {"restart", "node-7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CCommandServicePeer peer;
        ASSERT_TRUE(peer.Start());
        peer.HoldAnswers(true);
        CQvSystemApplication application;
        application.SetHostName("node-7");
        application.SetCommandService(CCommandServicePeer::Key(), peer.Port());
        // The shutdown's seconds pass at once.
        std::atomic<time_t> now{std::time(nullptr)};
        SSecondClock fast;
        fast.Now = [&] { return now.load(); };
        fast.SleepSecond = [&](CSecondWake&) { ++now; };
        application.SetShutdownClock(fast);
        // A stopped handler is made to take links again as the run starts:
        // the sign that the run is under way before it is stopped.
        g_morvaManagerHandler.Stop();
        std::atomic<bool> bReturned{false};
        std::thread runner([&] {
            CApiError error;
            application.Start(error);
            bReturned = true;
        });
        EXPECT_TRUE(WaitUntil([] { return !g_morvaManagerHandler.IsStopping(); }));
        std::thread stopper([&] {
            if (c.bShutdown)
                EXPECT_TRUE(application.StartShutdown(kShutdownByOperator, true, 0, "alice", ""));
            else
                application.SetStopState(kStopStateFinal);
        });
        EXPECT_TRUE(WaitUntil([&] { return peer.Requests().size() == 1; }));
        EXPECT_EQ(application.GetStopState(), kStopStateFinal);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(bReturned) << "the run ended under the host command";
        EXPECT_FALSE(g_morvaManagerHandler.IsStopping());
        peer.HoldAnswers(false);
        stopper.join();
        EXPECT_TRUE(WaitUntil([&] { return bReturned.load(); }, std::chrono::seconds(5)));
        runner.join();
        ASSERT_EQ(peer.Requests().size(), 1u);
        EXPECT_EQ(peer.Requests()[0].words, c.words);
        EXPECT_TRUE(g_morvaManagerHandler.IsStopping());
        EXPECT_EQ(g_morvaManagerHandler.GetManagerThreadCount(), 0u);
        EXPECT_EQ(g_morvaManagerHandler.GetProcessingThreadCount(), 0u);
        RestartProcessPools();
        EXPECT_FALSE(g_morvaManagerHandler.IsStopping());
    }
}

// The links to the other group members go with the run: the pooled ones
// are let go and their handler leaves no thread behind.
TEST(Application, StartEndsTheGroupLinksWithTheRun)
{
    constexpr int64_t kMember = 4711;
    std::shared_ptr<CGroupConnection> pHandle =
        GroupConnectionPool().Add(kMember, std::make_shared<CGroupConnection>(nullptr));
    ASSERT_EQ(GroupConnectionPool().UserCounts(kMember).size(), 1u);
    GroupManagerHandler().Stop();
    CQvSystemApplication application;
    std::atomic<bool> bReturned{false};
    std::thread runner([&] {
        CApiError error;
        application.Start(error);
        bReturned = true;
    });
    // A stopped handler takes links again as the run starts.
    EXPECT_TRUE(WaitUntil([] { return !GroupManagerHandler().IsStopping(); }));
    application.SetStopState(kStopStateFinal);
    EXPECT_TRUE(WaitUntil([&] { return bReturned.load(); }, std::chrono::seconds(5)));
    runner.join();
    EXPECT_TRUE(GroupConnectionPool().UserCounts(kMember).empty());
    EXPECT_TRUE(GroupManagerHandler().IsStopping());
    EXPECT_EQ(GroupManagerHandler().GetManagerThreadCount(), 0u);
    EXPECT_EQ(GroupManagerHandler().GetProcessingThreadCount(), 0u);
    pHandle.reset();
    RestartProcessPools();
    EXPECT_FALSE(GroupManagerHandler().IsStopping());
}

TEST(Application, StartAfterAFinalStopReturnsAtOnce)
{
    CQvSystemApplication application;
    application.SetStopState(kStopStateFinal);
    CApiError error;
    EXPECT_TRUE(application.Start(error));
    EXPECT_EQ(error.m_nNumber, 0);
}

TEST(Application, InitializeReadsTheNamedConfigurationFile)
{
    CTestDir dir("qvapplication_test_");
    ASSERT_TRUE(dir.IsCreated());
    {
        std::ofstream(dir.Path("qvsys.cfg")) << "Database Host : db.example\nBackup Root : /srv/backup\n";
    }
    CConfigurationName name(dir.Path("qvsys.cfg"));
    CQvSystemApplication application;
    CApiError error;
    ASSERT_TRUE(application.ReadConfiguration(error)) << error.m_sText;
    ASSERT_NE(application.GetConfigFile().GetValue("database host"), nullptr);
    EXPECT_STREQ(application.GetConfigFile().GetValue("database host"), "db.example");
    EXPECT_STREQ(application.GetConfigFile().GetValue("Backup Root"), "/srv/backup");
}

TEST(Application, InitializeFailsOnAMissingFile)
{
    CTestDir dir("qvapplication_test_");
    ASSERT_TRUE(dir.IsCreated());
    const std::string sPath = dir.Path("missing.cfg");
    CConfigurationName name(sPath);
    CQvSystemApplication application;
    CApiError error;
    EXPECT_FALSE(application.Initialize(error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find(sPath), std::string::npos) << error.m_sText;
}

TEST(Application, VersionTextIsTheServersVersionFromTheVersionTable)
{
    EXPECT_EQ(QvBuildVersionText(), g_Version.GetMinVersion(qvproduct::kServer));
    EXPECT_EQ(CQvSystemApplication().GetVersionText(), g_Version.GetMinVersion(qvproduct::kServer));
}

TEST(Application, StatusLinesGoToTheLocalWatchersOnAServingNodeAndAreBatchedOnALeaf)
{
    SysMonitorLogList progress;
    progress.m_nKind = kMonitorKindProgress;
    SysMonitorLogList final = progress;
    final.m_nKind = kMonitorKindFinal;

    CQvSystemApplication application;
    EXPECT_TRUE(application.AddMonitorLog(1, final)) << "serving node: the event thread's queue, always true";

    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    g_ActivityEvent.Clear();
    EXPECT_TRUE(application.AddMonitorLog(1, progress)) << "leaf: kept in the batch";
    EXPECT_FALSE(application.AddMonitorLog(1, final)) << "leaf: released, and no link to the director";
    g_ClusterManager.SetClusterConfiguration(0, {});
}

namespace stopcalls_test {

// An outside server that takes a request and never answers it.
struct SSilentServer {
    // Opens a new link and asks on it on the call's thread (false: no link).
    std::function<bool(CCallOnThread&)> askOnNewLink;
    // The requests it has taken and left unanswered.
    std::function<int()> unanswered;
    // Drops every link: a call still waiting ends.
    std::function<void()> dropAll;
};

// A stop request ends the call waiting on the link to that server, so that
// its holder and the run's end go on; a resumed service cycle's new links
// wait for their answers again.
void ExpectTheStopEndsTheCallAndAResumedCycleWaits(const SSilentServer& server)
{
    CQvSystemApplication application;
    CCallOnThread waiting, waitsAgain;
    // Whatever fails below, no call is left waiting when they are joined.
    struct SDrop {
        const SSilentServer& server;
        ~SDrop() { server.dropAll(); }
    } drop{server};
    ASSERT_TRUE(server.askOnNewLink(waiting));
    ASSERT_TRUE(WaitUntil([&] { return server.unanswered() == 1; }));
    application.SetStopState(kStopStateClusterRestart, false);
    EXPECT_TRUE(WaitUntil([&] { return waiting.Returned(); }, std::chrono::seconds(2)))
        << "the call still waits after the stop";
    server.dropAll();
    waiting.Join();
    EXPECT_EQ(waiting.Error().m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"))
        << waiting.Error().m_sText;

    application.ResumeServiceCycle();
    ASSERT_TRUE(server.askOnNewLink(waitsAgain));
    EXPECT_FALSE(WaitUntil([&] { return waitsAgain.Returned(); }, std::chrono::milliseconds(500)))
        << "a call of the resumed cycle was ended: " << waitsAgain.Error().m_sText;
}

}  // namespace stopcalls_test

TEST(Application, AStopEndsTheCallsOnTheStandbyVMLinksAndAResumedCycleWaitsAgain)
{
    CTestVuvServer server;
    ASSERT_TRUE(server.Start());
    CTestVuvServer::InstallTestKey();
    CTestVuvServer::InstallVersionTexts();
    server.SetHandler(5282, [](CTestVuvServer&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
        return CTestVuvServer::kNoAnswer;
    });
    std::list<VUVConnection> links;
    stopcalls_test::ExpectTheStopEndsTheCallAndAResumedCycleWaits({
        [&](CCallOnThread& call) {
            CApiError error;
            VUVConnection& link = links.emplace_back();
            if (!link.Connect("127.0.0.1", server.Port(), error)) {
                ADD_FAILURE() << error.m_sText;
                return false;
            }
            call.Start([&link] {
                VUVPower_Request_Msg request;
                VUVPower_Response_Msg response;
                link.SendRequest(request, response, 0);
                return response.m_Error;
            });
            return true;
        },
        [&] { return server.RequestCount(5282); },
        [&] {
            for (const std::shared_ptr<Api_Manager>& pManager : server.GetConnections())
                pManager->Close(true);
        }});
    SetVuvServerPublicKey({}, {});
    SetVUVVersionTextSource(nullptr);
}

// The same for the native-archive links.
TEST(Application, AStopEndsTheCallsOnTheNativeArchiveLinksAndAResumedCycleWaitsAgain)
{
    UseInstallationSecretsKey();
    SetNativeArchivePlainLinkAllowed(true);
    CTestNativeArchive archive;
    ASSERT_TRUE(archive.Start());
    archive.AcceptKey("archive-key");
    archive.LeaveUnanswered(nativearchiveset::kRequest);
    std::list<std::shared_ptr<CNativeArchiveConnection>> links;
    stopcalls_test::ExpectTheStopEndsTheCallAndAResumedCycleWaits({
        [&](CCallOnThread& call) {
            CApiError error;
            std::shared_ptr<CNativeArchiveConnection>& pLink = links.emplace_back();
            if (!OpenNativeArchiveConnection("127.0.0.1", archive.Port(), pLink, error,
                                             StoredSecretUnderCurrentKey("archive-key").c_str(), false)) {
                ADD_FAILURE() << error.m_sText;
                return false;
            }
            call.Start([pLink] {
                NativeArchiveRequest_Request_Msg request;
                request.m_Header.m_sAccountNumber = "ACC";
                NativeArchiveRequest_Response_Msg response;
                pLink->Link()->CallOperation(&request, &response, 0, 0);
                return response.m_Error;
            });
            return true;
        },
        [&] { return archive.UnansweredCount(); },
        [&] {
            for (const std::shared_ptr<Api_Manager>& pManager : archive.GetConnections())
                pManager->Close(true);
        }});
    links.clear();
    SetNativeArchivePlainLinkAllowed(false);
    CEncryptedValue::ClearStoredSecretsKey();
}
