// Outgoing group links against the group listener of this process over
// loopback, plain and encrypted, on the test PostgreSQL server: version,
// sequences and login on a new link; the pool sharing one link among 8
// users and opening another for the ninth; handles that outlive a Clear;
// the partner's hold honoured by PostWhenReady.  Both ends share one
// configuration and one database here, so the member list names this
// server as member 1 and its loopback address under member 2 as well (the
// address gate before login wants a peer listed under another member).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/testrsakey.h"
#include "group/groupconnection.h"
#include "group/groupmessages.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvsystem/listeners/groupserver.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "serverlistenertest.h"
#include "util/configids.h"

namespace {

using CRunningGroupListener = CRunningListener<CQvSysGroupServer>;

class GroupLinks : public CPgTestFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_audit"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.1')");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kServerGroupCode, 815);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        const bool bEncrypted = GetParam();
        m_Settings.SetLong(configid::kGroupRefusesPlain, bEncrypted ? 1 : 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        SetGroupLinkKey(TestRsaKey().m_Modulus, TestRsaKey().m_Exponent);
        m_pListener = std::make_unique<CRunningGroupListener>(TestRsaKey().m_PrivateKeyDer,
                                                              [] { return int64_t{9}; }, g_GroupCreator);
        ASSERT_TRUE(m_pListener->Start());
        m_Settings.SetLong(configid::kGroupPort, m_pListener->Port());
    }
    void TearDown() override
    {
        GroupConnectionPool().Clear();
        m_pListener.reset();
        CPgTestFixture::TearDown();
    }

    std::shared_ptr<CGroupConnection> Get(bool bPooled)
    {
        std::shared_ptr<CGroupConnection> handle;
        CApiError error;
        EXPECT_TRUE(GroupConnectionPool().GetConnection(1, handle, error, bPooled)) << error.m_sText;
        return handle;
    }
    // The listener's connection objects that logged in.
    std::vector<std::shared_ptr<CGroupServer>> LoggedIn()
    {
        std::vector<std::shared_ptr<CGroupServer>> servers;
        for (const auto& pManager : (*m_pListener)->GetConnections())
            if (auto pServer = std::dynamic_pointer_cast<CGroupServer>(pManager->GetServerManager()))
                if (pServer->IsLoggedIn())
                    servers.push_back(pServer);
        return servers;
    }

    COverrideSettings m_Settings;
    std::unique_ptr<CRunningGroupListener> m_pListener;
};

TEST_P(GroupLinks, PooledLinksServeEightUsersEachAndOutliveAClear)
{
    std::vector<std::shared_ptr<CGroupConnection>> handles;
    for (int i = 0; i < 8; ++i) {
        handles.push_back(Get(true));
        ASSERT_TRUE(handles.back());
    }
    EXPECT_EQ(GroupConnectionPool().UserCounts(1), std::vector<int>({8}));
    for (const auto& pHandle : handles)
        EXPECT_EQ(pHandle.get(), handles.front().get());
    EXPECT_TRUE(handles.front()->IsConnected());
    // The peer sees a logged-in member 1 with its login name.
    ASSERT_TRUE(ListenerWaitUntil([&] { return LoggedIn().size() == 1; }));
    EXPECT_EQ(LoggedIn().front()->PeerMemberId(), 1);
    EXPECT_EQ(LoggedIn().front()->GetUserName(), "GROUP(1)");

    // The ninth user gets a second link; a released place is taken again.
    handles.push_back(Get(true));
    EXPECT_NE(handles.back().get(), handles.front().get());
    EXPECT_EQ(GroupConnectionPool().UserCounts(1), std::vector<int>({8, 1}));
    handles.erase(handles.begin() + 2);
    EXPECT_EQ(GroupConnectionPool().UserCounts(1), std::vector<int>({7, 1}));
    handles.push_back(Get(true));
    EXPECT_EQ(handles.back().get(), handles.front().get());
    EXPECT_EQ(GroupConnectionPool().UserCounts(1), std::vector<int>({8, 1}));

    // A Clear frees no link in use: the handles keep theirs until released.
    CGroupConnection* pFirst = handles.front().get();
    GroupConnectionPool().Clear();
    EXPECT_TRUE(GroupConnectionPool().UserCounts(1).empty());
    EXPECT_TRUE(pFirst->IsConnected());
    std::shared_ptr<Api_Manager> link = pFirst->Link();
    handles.clear();
    EXPECT_TRUE(ListenerWaitUntil([&] { return !link->IsConnected(); }));
}

TEST_P(GroupLinks, AHeldLinkPostsAfterTheHoldLimitOrAtOnceWhenGoneOn)
{
    std::shared_ptr<CGroupConnection> handle = Get(false);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(GroupConnectionPool().UserCounts(1).empty());  // dedicated
    ASSERT_TRUE(ListenerWaitUntil([&] { return LoggedIn().size() == 1; }));
    std::shared_ptr<CGroupServer> pServer = LoggedIn().front();

    CGroupConnection::SetHoldLimit(std::chrono::milliseconds(400));
    pServer->SendFileQueue(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return handle->SendState() == 0; }));
    auto post = [&] {
        auto* pMessage = new KeepAlive_Request_Msg();
        const auto tStart = std::chrono::steady_clock::now();
        handle->PostWhenReady(pMessage, 0);
        return std::chrono::steady_clock::now() - tStart;
    };
    const auto tHeld = post();
    EXPECT_GE(tHeld, std::chrono::milliseconds(350));
    EXPECT_LT(tHeld, std::chrono::seconds(5));
    // Still held; the partner goes on during the wait: sent at once.
    CGroupConnection::SetHoldLimit(std::chrono::seconds(30));
    std::thread goOn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pServer->SendFileQueue(1);
    });
    const auto tResumed = post();
    goOn.join();
    EXPECT_LT(tResumed, std::chrono::seconds(10));
    EXPECT_EQ(handle->SendState(), 1);
    CGroupConnection::SetHoldLimit(std::chrono::seconds(120));
}

// The test's hold clock: a time the test moves, and how often it was read.
std::atomic<int64_t> g_nHoldClockMs{0};
std::atomic<int> g_nHoldClockReads{0};
std::chrono::steady_clock::time_point HoldClockNow()
{
    g_nHoldClockReads.fetch_add(1);
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_nHoldClockMs.load()));
}

TEST_P(GroupLinks, AHeldLinkWaitsAtMostOneHundredAndTwentySecondsOfTheHoldClock)
{
    std::shared_ptr<CGroupConnection> handle = Get(false);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(ListenerWaitUntil([&] { return LoggedIn().size() == 1; }));
    std::shared_ptr<CGroupServer> pServer = LoggedIn().front();
    g_nHoldClockMs.store(5000000);
    CGroupConnection::SetHoldClock(&HoldClockNow);
    struct RestoreClock {
        ~RestoreClock() { CGroupConnection::SetHoldClock(nullptr); }
    } restore;

    // Held: nothing goes before the clock has moved 120 s; then it goes.
    auto postInThread = [&](std::atomic<bool>& bDone) {
        return std::thread([&] {
            handle->PostWhenReady(new KeepAlive_Request_Msg(), 0);
            bDone.store(true);
        });
    };
    pServer->SendFileQueue(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return handle->SendState() == 0; }));
    std::atomic<bool> bSent{false};
    g_nHoldClockReads.store(0);
    std::thread poster = postInThread(bSent);
    // The second read is the wait's first look after it took its start.
    const bool bWaiting = ListenerWaitUntil([&] { return g_nHoldClockReads.load() >= 2; });
    EXPECT_TRUE(bWaiting);
    g_nHoldClockMs.fetch_add(119900);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(bSent.load()) << "sent before the hold limit";
    g_nHoldClockMs.fetch_add(100);
    EXPECT_TRUE(ListenerWaitUntil([&] { return bSent.load(); }, std::chrono::seconds(10)));
    if (!bSent.load())
        pServer->SendFileQueue(1);  // let the thread go
    poster.join();
    EXPECT_EQ(handle->SendState(), 0);

    // Still held, the clock standing: FileQueue 1 lets the next one go.
    std::atomic<bool> bResumed{false};
    std::thread resumed = postInThread(bResumed);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bResumed.load());
    pServer->SendFileQueue(1);
    EXPECT_TRUE(ListenerWaitUntil([&] { return bResumed.load(); }, std::chrono::seconds(10)));
    if (!bResumed.load())
        g_nHoldClockMs.fetch_add(200000);  // let the thread go
    resumed.join();
    EXPECT_TRUE(handle->IsConnected());
}

TEST_P(GroupLinks, RefusalsOfThePartnerComeBackAndCloseTheLink)
{
    // The member named has no address.
    std::shared_ptr<CGroupConnection> handle;
    CApiError error;
    EXPECT_FALSE(GroupConnectionPool().GetConnection(5, handle, error, true));
    EXPECT_NE(error.m_nNumber, 0);
    // The partner is not the member named (both ends read one -19 here):
    // refused at login, no link kept.
    Exec("INSERT INTO qvsys_group VALUES (5, '127.0.0.1')");
    m_Settings.SetLong(configid::kReplicationServerId, 5);
    EXPECT_FALSE(GroupConnectionPool().GetConnection(1, handle, error, true));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_FALSE(handle);
    EXPECT_TRUE(GroupConnectionPool().UserCounts(1).empty());
    EXPECT_TRUE(LoggedIn().empty());
}

TEST_P(GroupLinks, ALinkTriesEveryAddressAndComesFromTheListenAddress)
{
    // A listener bound to 127.0.0.3 alone; links leave from 127.0.0.2, the
    // address listed for this server.  Of the member's three addresses two
    // refuse the port; the link is made on the third, whichever order.
    CRunningGroupListener bound(TestRsaKey().m_PrivateKeyDer, [] { return int64_t{10}; }, g_GroupCreator);
    bound->SetBindAddress(0x7F000003);
    ASSERT_TRUE(bound.Start());
    m_Settings.SetLong(configid::kGroupPort, bound.Port());
    Exec("DELETE FROM qvsys_group");
    Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.4'), (1, '127.0.0.5'), (1, '127.0.0.3'), "
         "(1, '127.0.0.2'), (2, '127.0.0.2')");
    SetGroupLinkSource(0x7F000002);
    for (int i = 0; i < 4; ++i) {
        std::shared_ptr<CGroupConnection> handle = Get(false);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->Link()->GetPeerAddressText(), "127.0.0.3");
    }
    // From an address that is not listed the partner refuses the login.
    SetGroupLinkSource(0x7F000006);
    std::shared_ptr<CGroupConnection> handle;
    CApiError error;
    EXPECT_FALSE(GroupConnectionPool().GetConnection(1, handle, error, false));
    EXPECT_NE(error.m_nNumber, 0);
    SetGroupLinkSource(0);
}

TEST_P(GroupLinks, MembersAreListedOnlyWhileReplicationIsOnAndTheGroupHasTwo)
{
    std::vector<int64_t> ids{9};
    CApiError error;
    ASSERT_TRUE(GroupConnectionPool().LoadGroups(ids, error)) << error.m_sText;
    EXPECT_EQ(ids, std::vector<int64_t>({1, 2}));
    Exec("DELETE FROM qvsys_group WHERE grp_id = 2");
    EXPECT_FALSE(GroupConnectionPool().LoadGroups(ids, error));
    EXPECT_NE(error.m_nNumber, 0);
    m_Settings.SetLong(configid::kGroupReplication, 0);
    CApiError off;
    ids = {9};
    EXPECT_TRUE(GroupConnectionPool().LoadGroups(ids, off));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(off.m_nNumber, 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, GroupLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
