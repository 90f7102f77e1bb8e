// The version exchange that opens every standby-VM link, against the test
// standby-VM server on loopback: which server versions are accepted, the
// Windows sign, an answer without a version, the upgrade rule with a
// temporary upgrade directory, the switch that ignores the version, and the
// MessageStatus questions of IsRequestSupported with their cache; the
// link's keep-alive tolerance under a watchdog with a clock of the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apikeepalive.h"
#include "api/apimanager.h"
#include "api/managerhandler.h"
#include "common/callonthread.h"
#include "common/keynumber.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/vuvupgradedir.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/vuv/vuvconfigmessages.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace vuvversion {
namespace {

class VuvVersion : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Server.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
    }
    void TearDown() override
    {
        SetVuvServerPublicKey({}, {});
        SetVUVVersionTextSource(nullptr);
    }

    CTestVuvServer m_Server;
};

VUVVersionList Version(int32_t nMajor, int32_t nMinor, int32_t nRelease, int32_t nBuild)
{
    VUVVersionList item;
    item.m_nMajor = nMajor;
    item.m_nMinor = nMinor;
    item.m_nRelease = nRelease;
    item.m_nBuild = nBuild;
    return item;
}

}  // namespace

TEST_F(VuvVersion, ServerVersionsAreAcceptedFromTheOldestAcceptedOn)
{
    struct Case {
        std::vector<VUVVersionList> answer;
        bool bConnected;
        const char* pszKey;  // null: no error
        std::array<int32_t, 4> remote;
        bool bWindows;
    };
    const Case cases[] = {
        {{Version(-13, 2, 0, 0)}, true, nullptr, {13, 2, 0, 0}, true},
        {{Version(13, 2, 0, 0)}, true, nullptr, {13, 2, 0, 0}, false},
        {{Version(14, 0, 0, 0), Version(1, 0, 0, 0)}, true, nullptr, {14, 0, 0, 0}, false},
        {{Version(13, 1, 9, 9)}, false, "ERR_VERSION_QVV_MIN", {13, 1, 9, 9}, false},
        {{Version(-12, 9, 0, 0)}, false, "ERR_VERSION_QVV_MIN", {12, 9, 0, 0}, true},
        {{}, false, "QVERR_VUV_VERSION_NO_ITEMS", {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.empty() ? std::string("no items") : std::to_string(c.answer[0].m_nMajor));
        m_Server.SetVersion(c.answer);
        m_Server.ClearRequests();
        VUVConnection link;
        CApiError error;
        EXPECT_EQ(link.Connect("127.0.0.1", m_Server.Port(), error), c.bConnected) << error.m_sText;
        if (c.pszKey == nullptr)
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        else
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        EXPECT_EQ(link.RemoteVersion(), c.remote);
        EXPECT_EQ(link.IsRemoteWindows(), c.bWindows);
        EXPECT_EQ(link.UpgradePackage(), "");
        EXPECT_EQ(link.UpgradePackageKind(), -1);

        // The request carries this server's version, then the oldest accepted.
        const auto asked = m_Server.RequestsOf(5248);
        ASSERT_EQ(asked.size(), 1u);
        const auto* pRequest = dynamic_cast<const VUVVersion_Request_Msg*>(asked[0].pMessage.get());
        ASSERT_NE(pRequest, nullptr);
        ASSERT_EQ(pRequest->m_Items.size(), 2u);
        EXPECT_EQ(pRequest->m_Items[0].m_nMajor, 14);
        EXPECT_EQ(pRequest->m_Items[0].m_nBuild, 2);
        EXPECT_EQ(pRequest->m_Items[1].m_nMajor, 13);
        EXPECT_EQ(pRequest->m_Items[1].m_nMinor, 2);
        link.Close();
    }
}

TEST_F(VuvVersion, AnOldServerNamesBothVersionsAndTheServer)
{
    m_Server.SetVersion(13, 1, 9, 9);
    VUVConnection link;
    CApiError error;
    EXPECT_FALSE(link.Connect("127.0.0.1", m_Server.Port(), error));
    EXPECT_EQ(error.m_nType, 3);
    for (const std::string& sPart :
         std::vector<std::string>{"13.1.9.9", "13.2.0.0", "127.0.0.1", std::to_string(m_Server.Port())})
        EXPECT_NE(error.m_sText.find(sPart), std::string::npos) << sPart << " in " << error.m_sText;
}

// Only the upgrade activity ignores the version: it reaches an old server,
// and the check's error stays in the record.
TEST_F(VuvVersion, IgnoringTheVersionReachesAnOldServer)
{
    m_Server.SetVersion(12, 0, 0, 0);
    VUVConnection link;
    CApiError error;
    ASSERT_TRUE(link.Connect("127.0.0.1", m_Server.Port(), error, true));
    EXPECT_TRUE(HasKey(error, "ERR_VERSION_QVV_MIN")) << error.m_sText;
    KeepAlive_Request_Msg ping;
    KeepAlive_Response_Msg pong;
    EXPECT_TRUE(link.SendRequest(ping, pong, 0)) << pong.m_Error.m_sText;
}

// This server is 14.1.0.2; the upgrade directory holds a full release of
// 14.1 for other releases of either platform.
TEST_F(VuvVersion, AServerThatAPackageAppliesToMustBeUpgradedFirst)
{
    CVuvUpgradeDir packages;
    const std::string sLinux = packages.Add("Default/app_rvdr_14.1_0_0_inst.lin64");
    const std::string sWindows = packages.Add("Default/app_rvdr_14.1_0_0_inst.win64");
    struct Case {
        VUVVersionList answer;
        bool bConnected;
        const char* pszKey;
        std::string sPackage;
    };
    const Case cases[] = {
        // Below the oldest accepted, but a package applies: the upgrade wins.
        {Version(13, 1, 9, 9), false, "ERR_VUV_CONN_UPGRADE", sLinux},
        // A negative first number: a Windows server of version 14.
        {Version(-14, 0, 0, 0), false, "ERR_VUV_CONN_UPGRADE", sWindows},
        {Version(14, 1, 0, 2), true, nullptr, ""},
        {Version(15, 0, 0, 0), true, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.m_nMajor);
        m_Server.SetVersion({c.answer});
        VUVConnection link;
        CApiError error;
        EXPECT_EQ(link.Connect("127.0.0.1", m_Server.Port(), error), c.bConnected) << error.m_sText;
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
            EXPECT_EQ(error.m_nType, 3);
            EXPECT_EQ(link.UpgradePackageKind(), 0);
        } else {
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            EXPECT_EQ(link.UpgradePackageKind(), -1);
        }
        EXPECT_EQ(link.UpgradePackage(), c.sPackage);
    }
}

TEST_F(VuvVersion, UnreadableVersionTextsAndAnUnreachableServerFailTheConnect)
{
    SetVUVVersionTextSource([](int32_t nProduct) -> std::string { return nProduct == 2 ? "14.x" : "13.2.0.0"; });
    {
        VUVConnection link;
        CApiError error;
        EXPECT_FALSE(link.Connect("127.0.0.1", m_Server.Port(), error));
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_PARSE_VERSION")) << error.m_sText;
        EXPECT_NE(error.m_sText.find("(Qv-System)"), std::string::npos) << error.m_sText;
    }
    SetVUVVersionTextSource([](int32_t nProduct) -> std::string { return nProduct == 2 ? "14.1.0.2" : ""; });
    {
        VUVConnection link;
        CApiError error;
        EXPECT_FALSE(link.Connect("127.0.0.1", m_Server.Port(), error));
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_PARSE_VERSION")) << error.m_sText;
        EXPECT_NE(error.m_sText.find("(Qv-VUV)"), std::string::npos) << error.m_sText;
    }
    EXPECT_EQ(m_Server.RequestCount(5248), 0u) << "nothing asked with an unreadable version";

    CTestVuvServer closed;
    ASSERT_TRUE(closed.Start());
    const int nPort = closed.Port();
    closed.Stop();
    VUVConnection link;
    CApiError error;
    EXPECT_FALSE(link.Connect("127.0.0.1", nPort, error));
    EXPECT_TRUE(HasKey(error, "VUV_CONNECTION_NOT_FOUND")) << error.m_sText;
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_NE(error.m_sText.find(std::to_string(nPort)), std::string::npos) << error.m_sText;

    VUVPower_Request_Msg request;
    VUVPower_Response_Msg response;
    EXPECT_FALSE(link.SendRequestWithFlags(request, response, 0, 0));
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << "only SendRequest reports the missing link";
    EXPECT_FALSE(link.SendRequest(request, response, 0));
    EXPECT_TRUE(HasKey(response.m_Error, "VUV_CONNECTION_NO_MANAGER")) << response.m_Error.m_sText;
}

TEST_F(VuvVersion, OnlyServersFrom13_1_1_0AreAskedAndOncePerMessage)
{
    m_Server.DenyMessage(5676);
    VUVMachineConfig_Request_Msg config;
    VUVPower_Request_Msg power;
    {
        VUVConnection unconnected;
        EXPECT_TRUE(unconnected.IsRequestSupported(config));
    }

    m_Server.SetVersion(13, 1, 0, 5);
    SetVUVVersionTextSource([](int32_t nProduct) -> std::string { return nProduct == 2 ? "14.1.0.2" : "13.0.0.0"; });
    {
        VUVConnection link;
        CApiError error;
        ASSERT_TRUE(link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
        EXPECT_TRUE(link.IsRequestSupported(config)) << "an older server is not asked";
        EXPECT_TRUE(link.IsRequestSupported(power));
        EXPECT_EQ(m_Server.RequestCount(5562), 0u);
    }

    m_Server.SetVersion(13, 1, 1, 0);
    VUVConnection link;
    CApiError error;
    ASSERT_TRUE(link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
    EXPECT_FALSE(link.IsRequestSupported(config));
    EXPECT_TRUE(link.IsRequestSupported(power));
    EXPECT_EQ(m_Server.RequestCount(5562), 2u);
    const auto asked = m_Server.RequestsOf(5562);
    ASSERT_EQ(asked.size(), 2u);
    const auto* pFirst = dynamic_cast<const MessageStatus_Request_Msg*>(asked[0].pMessage.get());
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->m_Header.m_nMessageId, 5676);
    EXPECT_EQ(pFirst->m_Header.m_nVersion, 2);

    // Answers come from the cache, also for another version of the same id.
    config.m_nVersion = 3;
    EXPECT_FALSE(link.IsRequestSupported(config));
    EXPECT_TRUE(link.IsRequestSupported(power));
    EXPECT_EQ(m_Server.RequestCount(5562), 2u);
}

// A silent server: the link is closed after as many unanswered keep-alive
// retries as its tolerance allows (the transport's 3 unless set; the
// memory files' transfers ask for 16).
TEST_F(VuvVersion, TheLinksKeepAliveToleranceDecidesHowLongASilentServerIsProbed)
{
    m_Server.SetHandler(10, [](CTestVuvServer&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
        return CTestVuvServer::kNoAnswer;
    });
    VUVConnection unconnected;
    unconnected.SetKeepAliveTolerance(16);
    EXPECT_EQ(unconnected.GetKeepAliveTolerance(), 0u);
    time_t closedAfter[2] = {0, 0};
    int nCase = 0;
    for (const uint64_t nTolerance : {uint64_t{0}, uint64_t{16}}) {
        SCOPED_TRACE(nTolerance);
        VUVConnection link;
        CApiError error;
        ASSERT_TRUE(link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
        EXPECT_EQ(link.GetKeepAliveTolerance(), 3u);
        if (nTolerance != 0) {
            link.SetKeepAliveTolerance(nTolerance);
            EXPECT_EQ(link.GetKeepAliveTolerance(), nTolerance);
        }
        CApiKeepAlive watchdog;
        std::atomic<time_t> now{time(nullptr)};
        const time_t base = now.load();
        watchdog.SetClock([&now] { return now.load(); });
        const std::shared_ptr<Api_Manager> pManager = link.Manager();
        ASSERT_NE(pManager, nullptr);
        watchdog.Add(pManager, false);
        int32_t nState = 0;
        int32_t nRetries = 0;
        int32_t nMostRetries = 0;
        for (time_t t = 5; t <= 4000 && link.IsConnected(); t += 5) {
            now = base + t;
            watchdog.RunPass();
            if (watchdog.GetEntryState(pManager->GetUniqueID(), nState, nRetries))
                nMostRetries = std::max(nMostRetries, nRetries);
            closedAfter[nCase] = t;
        }
        EXPECT_FALSE(link.IsConnected());
        EXPECT_EQ(nMostRetries, static_cast<int32_t>(nTolerance != 0 ? nTolerance : 3));
        watchdog.Remove(pManager);
        ++nCase;
    }
    EXPECT_GT(closedAfter[1], closedAfter[0]);
}

// A standby-VM server that has stopped answering while an operator request
// waits on its link: the program's stop ends the calls of the links'
// handler.  The waiting call ends at once with the stop's error; a later
// one, also on a link opened after the stop, ends once the server has been
// quiet for the stop's limit; once the service cycle resumes, a new link's
// call waits for its answer again.
TEST_F(VuvVersion, TheStopEndsTheCallsToAServerThatNeverAnswers)
{
    using namespace std::chrono_literals;
    constexpr auto kQuiet = 300ms;
    m_Server.SetHandler(5282, [](CTestVuvServer&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
        return CTestVuvServer::kNoAnswer;
    });
    // Later links of the other cases wait as usual, whatever happens here.
    struct Resume {
        ~Resume() { g_vuvManagerHandler.ResumeCalls(); }
    } resume;
    const auto ask = [](CCallOnThread& call, VUVConnection& link) {
        call.Start([&link] {
            VUVPower_Request_Msg request;
            VUVPower_Response_Msg response;
            link.SendRequest(request, response, 0);
            return response.m_Error;
        });
    };
    // The server drops every link: a call the stop left waiting ends.
    const auto dropAll = [this] {
        for (const std::shared_ptr<Api_Manager>& pManager : m_Server.GetConnections())
            pManager->Close(true);
    };
    const auto finish = [&dropAll](CCallOnThread& call) {
        if (!WaitUntil([&] { return call.Returned(); }, 5s))
            dropAll();
        call.Join();
    };
    const auto connect = [this](VUVConnection& link) {
        CApiError error;
        EXPECT_TRUE(link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
    };

    VUVConnection first;
    connect(first);
    CCallOnThread waiting;
    ask(waiting, first);
    ASSERT_TRUE(WaitUntil([&] { return m_Server.RequestCount(5282) == 1; }));
    g_vuvManagerHandler.EndCallsInFlight(kQuiet);
    EXPECT_TRUE(WaitUntil([&] { return waiting.Returned(); }, 2s)) << "the waiting call goes on";
    finish(waiting);
    EXPECT_EQ(waiting.Error().m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"))
        << waiting.Error().m_sText;

    VUVConnection later;
    connect(later);
    const auto tAsked = std::chrono::steady_clock::now();
    CCallOnThread onLater, again;
    ask(onLater, later);
    ask(again, first);
    EXPECT_TRUE(WaitUntil([&] { return onLater.Returned() && again.Returned(); }, 5s));
    finish(onLater);
    finish(again);
    EXPECT_GE(std::chrono::steady_clock::now() - tAsked, kQuiet);
    for (const CApiError* pError : {&onLater.Error(), &again.Error()})
        EXPECT_EQ(pError->m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << pError->m_sText;

    g_vuvManagerHandler.ResumeCalls();
    VUVConnection resumed;
    connect(resumed);
    CCallOnThread waitsAgain;
    ask(waitsAgain, resumed);
    EXPECT_FALSE(WaitUntil([&] { return waitsAgain.Returned(); }, kQuiet * 3))
        << "a call of the resumed cycle was ended: " << waitsAgain.Error().m_sText;
    dropAll();
    waitsAgain.Join();
}

}  // namespace vuvversion

