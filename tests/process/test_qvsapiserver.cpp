// The listener base of the server: notifications to all or one connection,
// the text limit, connection status records, the plain-connection rule, and
// a listener destroyed while notifications are still on their way.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/listenertest.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apiservermanager.h"

namespace {

using namespace std::chrono_literals;

// A listener with live encrypted clients.
class NotifyFixture : public ::testing::Test {
protected:
    void Connect(size_t nCount)
    {
        ASSERT_TRUE(m_Server.Start());
        for (size_t i = 0; i < nCount; ++i) {
            m_Clients.push_back(std::make_unique<CListenerTestClient>());
            CApiError error;
            ASSERT_TRUE(m_Clients.back()->ConnectEncrypted(m_Server.Port(), CHANNEL_ALLOW_SALSA20, error))
                << error.m_sText;
            ASSERT_EQ(m_Clients.back()->KeepAlive().m_nNumber, 0);
        }
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Server.GetConnectionCount() == nCount; }));
    }
    // Waits until every notification thread has posted.
    void WaitPosted()
    {
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Server.GetRunningNotifications() == 0; }));
    }

    CListenerTestServer m_Server;
    // Declared after the server: the clients go first.
    std::vector<std::unique_ptr<CListenerTestClient>> m_Clients;
};

TEST_F(NotifyFixture, NotifyAllReachesEveryConnectionOnce)
{
    Connect(3);
    const std::string sText = "Wartung um 22:00 \xE2\x80\x93 bitte abmelden";
    m_Server.Notify(7, -1, sText.c_str());
    for (auto& pClient : m_Clients)
        ASSERT_TRUE(ListenerWaitUntil([&] { return pClient->Dispatcher().NotificationCount() >= 1; }));
    WaitPosted();
    // A later round trip would have brought a duplicate along by now.
    for (auto& pClient : m_Clients) {
        EXPECT_EQ(pClient->KeepAlive().m_nNumber, 0);
        const auto notifications = pClient->Dispatcher().Notifications();
        ASSERT_EQ(notifications.size(), 1u);
        EXPECT_EQ(notifications[0].nType, 7);
        EXPECT_EQ(notifications[0].sText, sText);
        EXPECT_EQ(notifications[0].nItems, 0u);
    }
}

TEST_F(NotifyFixture, NotifyOneTargetOnlyAndUnknownTargetNothing)
{
    Connect(3);
    const std::vector<std::shared_ptr<Api_Manager>> connections = m_Server.GetConnections();
    ASSERT_EQ(connections.size(), 3u);
    int64_t nUnknown = 0;
    for (const auto& pManager : connections)
        nUnknown = std::max(nUnknown, pManager->GetUniqueID() + 1000);

    m_Server.Notify(1, nUnknown, "nobody");
    WaitPosted();
    // Accept order: the second connection is the second client's.
    m_Server.Notify(2, connections[1]->GetUniqueID(), "only you");
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Clients[1]->Dispatcher().NotificationCount() >= 1; }));
    WaitPosted();
    for (auto& pClient : m_Clients)
        EXPECT_EQ(pClient->KeepAlive().m_nNumber, 0);

    const auto received = m_Clients[1]->Dispatcher().Notifications();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].nType, 2);
    EXPECT_EQ(received[0].sText, "only you");
    EXPECT_EQ(m_Clients[0]->Dispatcher().NotificationCount(), 0u);
    EXPECT_EQ(m_Clients[2]->Dispatcher().NotificationCount(), 0u);
}

TEST_F(NotifyFixture, LongTextArrivesAsItsLongestWholeCharacterPrefixOfAtMost1023Bytes)
{
    Connect(1);
    const std::string kEuroSign = "\xE2\x82\xAC";  // three bytes
    std::string sEuros = "a";
    while (sEuros.size() < 1500)
        sEuros += kEuroSign;
    std::string sTwoByte;
    while (sTwoByte.size() < 1500)
        sTwoByte += "\xC3\xA4";
    std::string sFourByte = "ab";
    while (sFourByte.size() < 1500)
        sFourByte += "\xF0\x9F\x98\x80";
    struct {
        std::string sText;
        size_t nExpectedBytes;
    } const cases[] = {
        {std::string(2000, 'x'), 1023},
        {std::string(1023, 'y'), 1023},
        // 1 + 340 x 3 bytes: the 341st euro sign would end at byte 1024.
        {sEuros, 1021},
        // 511 two-byte characters; a cut by characters would keep 2046 bytes.
        {sTwoByte, 1022},
        // 2 + 255 x 4 bytes.
        {sFourByte, 1022},
    };
    size_t nReceived = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nExpectedBytes);
        m_Server.Notify(3, -1, c.sText.c_str());
        ++nReceived;
        ASSERT_TRUE(
            ListenerWaitUntil([&] { return m_Clients[0]->Dispatcher().NotificationCount() == nReceived; }));
        EXPECT_EQ(m_Clients[0]->Dispatcher().Notifications().back().sText, c.sText.substr(0, c.nExpectedBytes));
    }
}

TEST_F(NotifyFixture, NullTextIsSentEmpty)
{
    Connect(1);
    m_Server.Notify(4, -1, nullptr);
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Clients[0]->Dispatcher().NotificationCount() == 1; }));
    EXPECT_EQ(m_Clients[0]->Dispatcher().Notifications()[0].sText, "");
}

TEST(QvSApiServer, ListenerDestroyedRightAfterNotifyWaitsForItsThreads)
{
    auto pServer = std::make_unique<CListenerTestServer>();
    ASSERT_TRUE(pServer->Start());
    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(pServer->Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_EQ(client.KeepAlive().m_nNumber, 0);
    for (int i = 0; i < 20; ++i)
        pServer->Notify(i, -1, "going away");
    // The notification threads still use the listener; it waits for them.
    pServer.reset();
    EXPECT_TRUE(client.WaitDisconnected());
}

// ---------------------------------------------------------------------------
// the text cut

struct CutCase {
    const char* pszName;
    std::string sText;
    size_t nMaxCharacters;
    size_t nMaxBytes;
    std::string sExpected;
};

void PrintTo(const CutCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class CutUtf8Test : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutUtf8Test, CutsAtWholeCharacters)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(CQvSApiServer::CutUtf8(c.sText, c.nMaxCharacters, c.nMaxBytes), c.sExpected);
}

const std::string kEuro = "\xE2\x82\xAC";           // three bytes
const std::string kClef = "\xF0\x9D\x84\x9E";       // four bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, CutUtf8Test,
    ::testing::Values(CutCase{"ShortTextUnchanged", "abc", 5, std::string::npos, "abc"},
                      CutCase{"AsciiByCharacters", "abcdef", 4, std::string::npos, "abcd"},
                      CutCase{"ThreeByteCharacters", kEuro + kEuro + kEuro, 2, std::string::npos,
                              kEuro + kEuro},
                      CutCase{"FourByteCharacterCountsOnce", kClef + "x" + kClef, 2, std::string::npos,
                              kClef + "x"},
                      CutCase{"ByteLimitStopsBeforeASplitCharacter", "a" + kEuro + "b", 10, 3, "a"},
                      CutCase{"ByteLimitOnABoundary", "a" + kEuro + "b", 10, 4, "a" + kEuro},
                      CutCase{"ZeroCharacters", "abc", 0, std::string::npos, ""},
                      CutCase{"EmptyText", "", 3, std::string::npos, ""}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.pszName; });

// ---------------------------------------------------------------------------
// connection status and the listener rules

TEST(QvSApiServer, ConnectionStatusHasOneRecordPerConnection)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    std::vector<SysStatusList> records;
    server.GetConnectionStatus(records);
    EXPECT_TRUE(records.empty());

    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_EQ(client.KeepAlive().m_nNumber, 0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));
    const std::shared_ptr<Api_Manager> pConnection = server.GetConnections().front();
    const std::string sLongUser(150, 'u');
    pConnection->GetServerManager()->SetLogin(sLongUser.c_str(), "client 10.1.2.3");

    const time_t tBefore = time(nullptr);
    server.GetConnectionStatus(records);
    ASSERT_EQ(records.size(), 1u);
    const SysStatusList& record = records[0];
    EXPECT_EQ(record.m_nKind, 50);
    EXPECT_EQ(record.m_sText, "Connection from client 10.1.2.3 - in process: 0");
    EXPECT_EQ(std::string(record.m_szUser), std::string(30, 'u')) << "what the field carries on the wire";
    EXPECT_EQ(record.m_nConnectionId, pConnection->GetUniqueID());
    EXPECT_LE(record.m_nConnectedSince, static_cast<int64_t>(tBefore));
    EXPECT_GT(record.m_nConnectedSince, static_cast<int64_t>(tBefore) - 60);
    EXPECT_EQ(record.m_nQueuedSends, 0);
    EXPECT_EQ(record.m_nWaitingRequests, 0);

    // Names are cut at a character boundary to what the wire carries: 30
    // UTF-16 units, a character beyond the first plane taking two.
    const struct {
        std::string sUser;
        std::string sExpected;
    } kCuts[] = {
        {std::string(29, 'u') + "\xF0\x9F\x98\x80", std::string(29, 'u')},
        {std::string(28, 'u') + "\xF0\x9F\x98\x80x", std::string(28, 'u') + "\xF0\x9F\x98\x80"},
        {[] { std::string s; for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xC3\xA9"; return s; }()},
        {[] { std::string s; for (int i = 0; i < 40; ++i) s += "\xE2\x82\xAC"; return s; }(),
         [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xE2\x82\xAC"; return s; }()},
    };
    for (const auto& cut : kCuts) {
        pConnection->GetServerManager()->SetLogin(cut.sUser.c_str(), "client 10.1.2.3");
        std::vector<SysStatusList> cutRecords;
        server.GetConnectionStatus(cutRecords);
        ASSERT_EQ(cutRecords.size(), 1u);
        EXPECT_EQ(std::string(cutRecords[0].m_szUser), cut.sExpected) << cut.sUser;
    }

    // A derived listener's own kind; records are appended.
    server.SetStatusKind(53);
    server.GetConnectionStatus(records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].m_nKind, 53);
}

TEST(QvSApiServer, ListenerRules)
{
    CListenerTestServer server;
    EXPECT_TRUE(server.IsListenerEnabled());
    EXPECT_TRUE(server.AcceptsConnections());
    EXPECT_EQ(server.GetStatusKind(), 50);
    EXPECT_EQ(server.GetConnectionLogNumber(), 0);
    struct {
        const char* pszValue;
        bool bAllowed;
    } const cases[] = {{"0", false}, {"1", true}, {"2", true}, {"", false}};
    for (const auto& c : cases) {
        CListenerConfigGuard config(c.pszValue);
        EXPECT_EQ(server.AllowUnencrypted(), c.bAllowed) << c.pszValue;
    }
}

}  // namespace
