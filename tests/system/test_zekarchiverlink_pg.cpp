// The archiving link (system/links/zekarchiverconnection.h) against the
// scripted archiving server (common/zekarchiver/testzekarchiver.h) over real
// loopback sockets, with the registration in a temporary zek_server of the
// test database: the login and the version check, the pool, the dedicated
// link's end, the refusals that send nothing, the plain channel, the
// archiving server's notices, the message-support check and the
// registration's own link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/apiemptymessage.h"
#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/managerhandler.h"
#include "common/bytes.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/storedsecret.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/zeksizerecords.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "qvlocale/localizedstring.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekcookie.h"
#include "system/links/zekprotocol.h"
#include "util/configids.h"

namespace zekarchiverlink {
namespace {

using zekmessageset::kCheckVer;
using zekmessageset::kLogin;
using zekmessageset::kMessageStatus;
using zekmessageset::kUpdateClientStatus;
using zekmessageset::kUpdateClientStatusV2;

constexpr int64_t kSystemId = 7;

Bytes TestCookie()
{
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(0xC0 + i);
    return cookie;
}

int32_t KeyNumber(const char* pszKey)
{
    return static_cast<int32_t>(CTranslatedLocalizedString(pszKey).m_nNumber);
}

// The plain-link warnings the event log got: (type, text).
std::vector<std::pair<int, std::string>> g_PlainLinkEvents;
void RecordPlainLinkEvent(int nType, int, int64_t nError, const char* pszText, const char*, int64_t, const char*)
{
    if (nError == KeyNumber("QVERR_ZEK_PLAIN_LINK"))
        g_PlainLinkEvents.emplace_back(nType, pszText != nullptr ? pszText : "");
}

class ZekArchiverLinkPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("zek_server");
        ShadowTable("qvbox");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags, description) VALUES "
             "(11, 'A1', 'SN-ONE', 3, 'first'), (12, 'A1', 'SN-TWO', 0, 'second')");
        ASSERT_TRUE(m_Archiver.Start());
        m_Archiver.AddSystem(kSystemId, "this node", TestCookie());
        CTestZekArchiver::InstallTestKey();
        UseInstallationSecretsKey();
    }
    void TearDown() override
    {
        EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u) << "a case left pooled links";
        SetZekArchiverPublicKey({}, {});
        SetZekPlainLinkAllowed(false);
        CEncryptedValue::ClearStoredSecretsKey();
        m_Archiver.Stop();
        // The links' handler threads end with the case, as with a run of
        // the server.
        g_zekManagerHandler.Stop();
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
        CPgTestFixture::TearDown();
    }

    // The row as the registration writes it: the cookie in stored form
    // (bRaw: its 16 bytes, as rows written before that form were).
    void Register(int nPort, int64_t nSystemId, const Bytes& cookie, int nActive = 1, bool bRaw = false)
    {
        std::string sColumn = ToHex(cookie);
        if (!bRaw) {
            std::string sStored;
            CApiError error;
            ASSERT_TRUE(EncodeZekCookie(cookie.data(), sStored, error)) << error.m_sText;
            sColumn = ToHex(FromText(sStored));
        }
        RegisterColumn(nPort, nSystemId, sColumn, nActive);
    }
    void RegisterColumn(int nPort, int64_t nSystemId, const std::string& sColumnHex, int nActive = 1)
    {
        Exec("DELETE FROM zek_server");
        Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
             std::to_string(nPort) + ", " + std::to_string(nSystemId) + ", decode('" + sColumnHex + "', 'hex'), " +
             std::to_string(nActive) + ")");
    }
    void RegisterHere() { Register(m_Archiver.Port(), kSystemId, TestCookie()); }

    // The ids of the requests the archiving server got, in order.
    std::vector<int32_t> RequestIds()
    {
        std::vector<int32_t> ids;
        for (const CTestZekArchiver::Request& request : m_Archiver.Requests())
            ids.push_back(request.nId);
        return ids;
    }

    CTestZekArchiver m_Archiver;
};

TEST_F(ZekArchiverLinkPg, LogsInChecksTheVersionAndSendsTheClientList)
{
    RegisterHere();
    struct Case {
        bool bDedicated;
        int32_t nLoginOperation;
    };
    for (const Case c : {Case{false, kZekLoginOpPooled}, Case{true, kZekLoginOpDedicated}}) {
        SCOPED_TRACE(c.bDedicated);
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, c.bDedicated)) << error.m_sText;
        ASSERT_NE(pConnection, nullptr);
        EXPECT_TRUE(pConnection->IsConnected());
        EXPECT_EQ(pConnection->GetArchiverVersion(), (ZekArchiverVersion{14, 1, 0, 0}));
        EXPECT_EQ(RequestIds(), (std::vector<int32_t>{kLogin, kCheckVer, kMessageStatus, kUpdateClientStatusV2}));
        const std::vector<CTestZekArchiver::Request> requests = m_Archiver.Requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[0].nOperation, c.nLoginOperation);
        EXPECT_EQ(requests[0].nSystemId, kSystemId);
        EXPECT_EQ(requests[0].cookie, TestCookie());
        EXPECT_EQ(requests[3].nOperation, kZekClientStatusOpAll);
        EXPECT_EQ(requests[3].nItems, 2u);
        EXPECT_EQ(g_ArchiverConnectionPool.Size(), c.bDedicated ? 0u : 1u);

        // One client: operation 1 and its row alone; the support of the
        // message was asked once and is not asked again.
        pConnection->UpdateClientStatus("SN-TWO");
        const std::vector<CTestZekArchiver::Request> after = m_Archiver.Requests();
        ASSERT_EQ(after.size(), 5u);
        EXPECT_EQ(after[4].nId, kUpdateClientStatusV2);
        EXPECT_EQ(after[4].nOperation, kZekClientStatusOpOne);
        EXPECT_EQ(after[4].nItems, 1u);
        EXPECT_EQ(after[4].sFirstSerial, "SN-TWO");
    }
}

TEST_F(ZekArchiverLinkPg, TheVersionDecidesWhetherTheLinkIsMadeAndWhichClientListGoes)
{
    RegisterHere();
    struct Case {
        const char* pszWhat;
        ZekArchiverVersion version;
        bool bOld;
        bool bLinked;
        int32_t nClientList;  // 0: none
    };
    const Case cases[] = {
        {"the oldest accepted version", {13, 2, 0, 0}, false, true, kUpdateClientStatus},
        {"below 14: the first form", {13, 9, 0, 0}, false, true, kUpdateClientStatus},
        {"14: the second form", {14, 0, 0, 0}, false, true, kUpdateClientStatusV2},
        {"a build below the oldest", {13, 1, 9, 9}, false, false, 0},
        {"an archiving server without the version exchange", {14, 1, 0, 0}, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        m_Archiver.SetVersion(c.version);
        m_Archiver.SetOldArchiver(c.bOld);
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        EXPECT_EQ(GetZekArchiverConnection(pConnection, error, true), c.bLinked) << error.m_sText;
        if (!c.bLinked) {
            EXPECT_EQ(pConnection, nullptr);
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_WRONG_ZEK_VERSION"));
            EXPECT_EQ(error.m_nType, 0x301);
            EXPECT_NE(error.m_sText.find("13.2.0.0"), std::string::npos) << error.m_sText;
            EXPECT_EQ(RequestIds(), (std::vector<int32_t>{kLogin, kCheckVer}));
            EXPECT_TRUE(WaitUntil([&] { return m_Archiver.LiveConnections() == 0; }));
            continue;
        }
        ASSERT_NE(pConnection, nullptr);
        EXPECT_EQ(pConnection->GetArchiverVersion(), c.version);
        EXPECT_EQ(m_Archiver.RequestCount(c.nClientList), 1u);
        EXPECT_EQ(m_Archiver.RequestCount(c.nClientList == kUpdateClientStatus ? kUpdateClientStatusV2
                                                                                : kUpdateClientStatus),
                  0u);
    }
}

TEST_F(ZekArchiverLinkPg, ARefusedLoginGivesTheArchivingServersErrorAndNoLink)
{
    Register(m_Archiver.Port(), kSystemId, Bytes(16, 0x01));
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, false));
    EXPECT_EQ(pConnection, nullptr);
    EXPECT_EQ(error.m_nNumber, CTestZekArchiver::kLoginRefused);
    EXPECT_EQ(error.m_sText, "unknown system or cookie");
    // No version check after the refusal, the link closed, nothing pooled.
    EXPECT_EQ(RequestIds(), (std::vector<int32_t>{kLogin}));
    EXPECT_TRUE(WaitUntil([&] { return m_Archiver.LiveConnections() == 0; }));
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u);
}

TEST_F(ZekArchiverLinkPg, TheCookieIsReadFromItsStoredFormOrNotAtAll)
{
    // A row still raw (before the runtime upgrade) logs in all the same.
    Register(m_Archiver.Port(), kSystemId, TestCookie(), 1, true);
    {
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
        EXPECT_EQ(m_Archiver.Requests().front().cookie, TestCookie());
    }
    struct Case {
        const char* pszWhat;
        std::string sColumnHex;
    };
    std::string sOtherKey;
    {
        CEncryptedValue::SetStoredSecretsKey(Pattern(32, 99).data());
        CApiError error;
        ASSERT_TRUE(EncodeZekCookie(TestCookie().data(), sOtherKey, error));
        UseInstallationSecretsKey();
    }
    const Case cases[] = {
        {"a stored text under another key", ToHex(FromText(sOtherKey))},
        {"a stored text that is no text", ToHex(FromText("aes-256-cbc$ZZZZ"))},
        {"neither form", "0102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        RegisterColumn(m_Archiver.Port(), kSystemId, c.sColumnHex);
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, true));
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_ZEK_COOKIE_UNREADABLE")) << error.m_sText;
        EXPECT_TRUE(m_Archiver.Requests().empty());
    }
}

TEST_F(ZekArchiverLinkPg, WithoutARegistrationNothingIsSent)
{
    struct Case {
        const char* pszWhat;
        int nPort;
        int64_t nSystemId;
        int nActive;
    };
    const int nPort = m_Archiver.Port();
    const Case cases[] = {
        {"no row", -1, 0, 0},
        {"port 0", 0, kSystemId, 1},
        {"system 0", nPort, 0, 1},
        {"not active", nPort, kSystemId, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        if (c.nPort < 0)
            Exec("DELETE FROM zek_server");
        else
            Register(c.nPort, c.nSystemId, TestCookie(), c.nActive);
        for (const bool bDedicated : {false, true}) {
            std::shared_ptr<CZekArchiverConnection> pConnection;
            CApiError error;
            EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, bDedicated));
            EXPECT_EQ(pConnection, nullptr);
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_NOT_REGISTERED_TO_ZEK")) << error.m_sText;
            EXPECT_EQ(error.m_nType, 0x301);
        }
    }
    EXPECT_TRUE(m_Archiver.Requests().empty());
    EXPECT_EQ(m_Archiver.GetConnectionCount(), 0u);
}

TEST_F(ZekArchiverLinkPg, AnAbsentArchivingServerIsNamedByItsAddress)
{
    const int nPort = m_Archiver.Port();
    m_Archiver.Stop();
    Register(nPort, kSystemId, TestCookie());
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, false));
    EXPECT_EQ(pConnection, nullptr);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("127.0.0.1"), std::string::npos) << error.m_sText;
}

TEST_F(ZekArchiverLinkPg, AnotherKeyOrNoKeySendsNothing)
{
    RegisterHere();
    {
        CTestZekArchiver::InstallWrongKey();
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, true));
        EXPECT_EQ(pConnection, nullptr);
        EXPECT_NE(error.m_nNumber, 0);
    }
    {
        SetZekArchiverPublicKey({}, {});
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, true));
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_ZEK_NO_LINK_KEY"));
    }
    {
        // A key file the installation could not read: the refusal names it.
        SetZekArchiverKeyProblem("/etc/archiver-key.der");
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, true));
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_ZEK_LINK_KEY_UNUSABLE"));
        EXPECT_NE(error.m_sText.find("/etc/archiver-key.der"), std::string::npos) << error.m_sText;
        SetZekArchiverPublicKey({}, {});
    }
    EXPECT_TRUE(m_Archiver.Requests().empty());
}

// An archiving server that would choose the plain cipher inside the
// encrypted handshake is refused: the link offers none, and no login is
// sent.
TEST_F(ZekArchiverLinkPg, AnArchiverChoosingThePlainCipherIsRefused)
{
    RegisterHere();
    m_Archiver.SetCipherFlags(CHANNEL_ALLOW_NONE);
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, true));
    EXPECT_EQ(pConnection, nullptr);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(m_Archiver.RequestCount(kLogin), 0u);
}

TEST_F(ZekArchiverLinkPg, APlainLinkNeedsTheInstallationsConsentAndNoKey)
{
    RegisterHere();
    m_Archiver.AllowPlain(true);
    SetZekArchiverPublicKey({}, {});
    COverrideSettings settings;
    settings.SetLong(configid::kArchiverLinkFlag, 1);
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    // Setting -9 alone opens nothing: not even a connection is made.
    EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, true));
    EXPECT_EQ(pConnection, nullptr);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_ZEK_PLAIN_LINK_REFUSED")) << error.m_sText;
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(m_Archiver.AcceptedConnections(), 0u);

    // With the consent each plain link is a warning in the event log.
    SetZekPlainLinkAllowed(true);
    error = CApiError();
    g_PlainLinkEvents.clear();
    SetEventLogSink(&RecordPlainLinkEvent);
    const bool bOpened = GetZekArchiverConnection(pConnection, error, true);
    SetEventLogSink(nullptr);
    ASSERT_TRUE(bOpened) << error.m_sText;
    ASSERT_EQ(g_PlainLinkEvents.size(), 1u);
    EXPECT_EQ(g_PlainLinkEvents[0].first, 1) << "a warning";
    EXPECT_NE(g_PlainLinkEvents[0].second.find("127.0.0.1"), std::string::npos) << g_PlainLinkEvents[0].second;
    EXPECT_TRUE(pConnection->IsConnected());
    EXPECT_EQ(m_Archiver.RequestCount(kLogin), 1u);

    // An archiving server that takes only encrypted channels refuses it.
    m_Archiver.AllowPlain(false);
    m_Archiver.ClearRequests();
    std::shared_ptr<CZekArchiverConnection> pRefused;
    EXPECT_FALSE(GetZekArchiverConnection(pRefused, error, true));
    EXPECT_TRUE(m_Archiver.Requests().empty());
}

TEST_F(ZekArchiverLinkPg, ThePoolSharesALinkAmongEightHoldersAndDropsClosedOnes)
{
    RegisterHere();
    std::vector<std::shared_ptr<CZekArchiverConnection>> held;
    for (int i = 0; i < 8; ++i) {
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, false)) << error.m_sText;
        held.push_back(pConnection);
    }
    for (const auto& pConnection : held)
        EXPECT_EQ(pConnection.get(), held[0].get());
    EXPECT_EQ(m_Archiver.RequestCount(kLogin), 1u);
    // Each further holder of the pooled link sends the client list again.
    EXPECT_EQ(m_Archiver.RequestCount(kUpdateClientStatusV2), 8u);
    EXPECT_FALSE(HasPooledZekArchiverConnection());

    // The ninth opens a second link, appended to the pool.
    std::shared_ptr<CZekArchiverConnection> pNinth;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pNinth, error, false)) << error.m_sText;
    EXPECT_NE(pNinth.get(), held[0].get());
    EXPECT_EQ(m_Archiver.RequestCount(kLogin), 2u);
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 2u);

    // With room on the first again, the oldest link is handed out.
    held.pop_back();
    std::shared_ptr<CZekArchiverConnection> pAgain;
    ASSERT_TRUE(GetZekArchiverConnection(pAgain, error, false));
    EXPECT_EQ(pAgain.get(), held[0].get());
    EXPECT_EQ(m_Archiver.RequestCount(kLogin), 2u);

    // A link the archiving server closed is never handed out again; it
    // leaves the pool with its last holder.
    CZekArchiverConnection* pFirst = held[0].get();
    m_Archiver.DropAll();
    ASSERT_TRUE(WaitUntil([&] { return !pFirst->IsConnected() && !pNinth->IsConnected(); }));
    EXPECT_FALSE(HasPooledZekArchiverConnection());
    std::shared_ptr<CZekArchiverConnection> pFresh;
    ASSERT_TRUE(GetZekArchiverConnection(pFresh, error, false)) << error.m_sText;
    EXPECT_NE(pFresh.get(), pFirst);
    EXPECT_TRUE(pFresh->IsConnected());
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 3u);
    held.clear();
    pAgain.reset();
    pNinth.reset();
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 1u);
    EXPECT_TRUE(HasPooledZekArchiverConnection());

    // The last handle closes the link.
    pFresh.reset();
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return m_Archiver.LiveConnections() == 0; }));
}

TEST_F(ZekArchiverLinkPg, ADedicatedLinkClosesWithItsLastHolder)
{
    RegisterHere();
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    std::shared_ptr<CZekArchiverConnection> pCopy = pConnection;
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u);
    EXPECT_FALSE(HasPooledZekArchiverConnection());
    pConnection.reset();
    EXPECT_EQ(m_Archiver.LiveConnections(), 1u);
    pCopy.reset();
    EXPECT_TRUE(WaitUntil([&] { return m_Archiver.LiveConnections() == 0; }));
}

TEST_F(ZekArchiverLinkPg, TheArchivingServersNoticesSteerTheDataFlowAndEndJobs)
{
    RegisterHere();
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    EXPECT_TRUE(pConnection->IsDataFlowOpen());
    for (const int64_t nValue : {0, 1, 2, 1}) {
        SCOPED_TRACE(nValue);
        m_Archiver.SendDataQueue(nValue);
        EXPECT_TRUE(WaitUntil([&] { return pConnection->IsDataFlowOpen() == (nValue == 1); }));
    }

    EXPECT_TRUE(pConnection->CheckJobActive(5, error));
    m_Archiver.SendJobTerminated(5);
    ASSERT_TRUE(WaitUntil([&] {
        CApiError check;
        return !pConnection->CheckJobActive(5, check);
    }));
    CApiError ended;
    EXPECT_FALSE(pConnection->CheckJobActive(5, ended));
    EXPECT_EQ(ended.m_nNumber, KeyNumber("QVERR_JOB_TERMINATED_ON_ZEK"));
    EXPECT_NE(ended.m_sText.find('5'), std::string::npos) << ended.m_sText;
    CApiError other;
    EXPECT_TRUE(pConnection->CheckJobActive(6, other));
    pConnection->ForgetJob(5);
    EXPECT_TRUE(pConnection->CheckJobActive(5, other));

    // A closed link lets no sender wait.
    m_Archiver.SendDataQueue(0);
    ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsDataFlowOpen(); }));
    m_Archiver.DropAll();
    EXPECT_TRUE(WaitUntil([&] { return !pConnection->IsConnected() && pConnection->IsDataFlowOpen(); }));
}

TEST_F(ZekArchiverLinkPg, MessageSupportIsAskedOncePerIdOfANewerArchivingServer)
{
    std::shared_ptr<Api_Manager> pLink;
    CApiError error;
    ASSERT_TRUE(OpenZekArchiverLink("127.0.0.1", m_Archiver.Port(), pLink, error)) << error.m_sText;
    {
        // Up to 13.1.0.0 the fixed set answers and nothing is asked.
        CZekArchiverConnection old(pLink, {13, 1, 0, 0}, nullptr);
        Api_EmptyMessage clientList(kUpdateClientStatus, 2), clientListV2(kUpdateClientStatusV2, 1),
            status(kMessageStatus, 1);
        EXPECT_TRUE(old.IsMessageSupported(clientList));
        EXPECT_FALSE(old.IsMessageSupported(clientListV2));
        EXPECT_FALSE(old.IsMessageSupported(status));
        EXPECT_EQ(m_Archiver.RequestCount(kMessageStatus), 0u);
        pLink.reset();
    }
    ASSERT_TRUE(OpenZekArchiverLink("127.0.0.1", m_Archiver.Port(), pLink, error)) << error.m_sText;
    CZekArchiverConnection newer(pLink, {13, 1, 0, 1}, nullptr);
    Api_EmptyMessage jobEnd(zekmessageset::kJobControl, 1), login(kLogin, 2);
    EXPECT_FALSE(newer.IsMessageSupported(jobEnd));  // the archiving server has no handler for it
    EXPECT_FALSE(newer.IsMessageSupported(jobEnd));
    EXPECT_TRUE(newer.IsMessageSupported(login));
    EXPECT_TRUE(newer.IsMessageSupported(login));
    EXPECT_EQ(m_Archiver.RequestCount(kMessageStatus), 2u);
    // A major version 0 asks nothing and knows everything.
    CZekArchiverConnection unknown(pLink, {0, 9, 0, 0}, nullptr);
    EXPECT_TRUE(unknown.IsMessageSupported(jobEnd));
    EXPECT_EQ(m_Archiver.RequestCount(kMessageStatus), 2u);
}

TEST_F(ZekArchiverLinkPg, TheRegistrationsLinkIsEncryptedAndNotLoggedIn)
{
    COverrideSettings settings;
    settings.SetLong(configid::kArchiverLinkFlag, 1);  // not for this link
    m_Archiver.AllowPlain(false);
    std::shared_ptr<Api_Manager> pLink;
    CApiError error;
    ASSERT_TRUE(OpenZekArchiverLink("127.0.0.1", m_Archiver.Port(), pLink, error)) << error.m_sText;
    ZekArchiverVersion version{};
    ASSERT_TRUE(CheckZekArchiverVersion(pLink, version, error)) << error.m_sText;
    EXPECT_EQ(version, (ZekArchiverVersion{14, 1, 0, 0}));

    ZekListUnregSystems_Request_Msg question;
    ZekListUnregSystems_Response_Msg answer;
    pLink->CallOperation(&question, &answer, 0, 0);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    ASSERT_EQ(answer.m_Items.size(), 1u);
    EXPECT_EQ(answer.m_Items[0].m_lSystemId, kSystemId);
    EXPECT_EQ(Bytes(answer.m_Items[0].m_abCookie, answer.m_Items[0].m_abCookie + answer.m_Items[0].m_nCookieLen),
              TestCookie());

    // A request that needs a logged-in link does not leave this one.
    ZekCertificate_Request_Msg certificates;
    ZekCertificate_Response_Msg none;
    pLink->CallOperation(&certificates, &none, 0, 0);
    EXPECT_NE(none.m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kCertificate), 0u);
    pLink->Close(true);

    // An absent archiving server: the address in the error.
    const int nPort = m_Archiver.Port();
    m_Archiver.Stop();
    EXPECT_FALSE(OpenZekArchiverLink("127.0.0.1", nPort, pLink, error));
    EXPECT_EQ(pLink, nullptr);
    EXPECT_NE(error.m_sText.find("127.0.0.1"), std::string::npos) << error.m_sText;
}

// The version texts of a case: this server 14.1.0.2, the oldest accepted
// archiving server 12.0.0.0, so that the client-list forms of the older
// versions can be seen; the earlier source comes back with the case.
class CLowMinimumVersions {
public:
    CLowMinimumVersions()
        : m_pfnEarlier(SetZekVersionTextSource([](int32_t nProduct) {
              return std::string(nProduct == 9 ? "12.0.0.0" : "14.1.0.2");
          }))
    {
    }
    ~CLowMinimumVersions() { SetZekVersionTextSource(m_pfnEarlier); }
    CLowMinimumVersions(const CLowMinimumVersions&) = delete;
    CLowMinimumVersions& operator=(const CLowMinimumVersions&) = delete;

private:
    ZekVersionTextSource m_pfnEarlier;
};

TEST_F(ZekArchiverLinkPg, EachArchiverVersionTakesItsClientListForm)
{
    RegisterHere();
    CLowMinimumVersions versions;
    struct Case {
        ZekArchiverVersion version;
        int32_t nClientList;      // 0: none
        size_t nStatusQuestions;  // MessageStatus requests while the link is made
    };
    const Case cases[] = {
        {{12, 3, 9, 9}, 0, 0},
        {{12, 4, 0, 0}, kUpdateClientStatus, 0},
        {{13, 1, 0, 0}, kUpdateClientStatus, 0},
        {{13, 1, 0, 1}, kUpdateClientStatus, 1},
        {{13, 1, 9, 9}, kUpdateClientStatus, 1},
        {{13, 2, 0, 0}, kUpdateClientStatus, 1},
        {{14, 0, 0, 0}, kUpdateClientStatusV2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.version));
        m_Archiver.SetVersion(c.version);
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
        std::vector<int32_t> expected{kLogin, kCheckVer};
        expected.insert(expected.end(), c.nStatusQuestions, kMessageStatus);
        if (c.nClientList != 0)
            expected.push_back(c.nClientList);
        EXPECT_EQ(RequestIds(), expected);
        if (c.nClientList == 0)
            continue;
        const CTestZekArchiver::Request list = m_Archiver.Requests().back();
        EXPECT_EQ(list.nOperation, kZekClientStatusOpAll);
        EXPECT_EQ(list.nItems, 2u);
        EXPECT_EQ(list.sFirstSerial, "SN-ONE");

        // The same id again on this link asks nothing more.
        pConnection->UpdateClientStatus("SN-TWO");
        EXPECT_EQ(m_Archiver.RequestCount(kMessageStatus), c.nStatusQuestions);
        EXPECT_EQ(m_Archiver.Requests().back().sFirstSerial, "SN-TWO");
    }
}

TEST_F(ZekArchiverLinkPg, ARequestOnALostLinkComesBackNamingIt)
{
    RegisterHere();
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    m_Archiver.DropAll();
    ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsConnected(); }));
    m_Archiver.ClearRequests();
    Api_EmptyMessage request(zekmessageset::kJobControl, 1), response(zekmessageset::kJobControl, 1);
    pConnection->SendRequest(request, response, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_CONNECTION_NOT_VALID"));
    EXPECT_NE(response.m_Error.m_sText.find("ApiMsg: 4212 Ver: 1 Op: 0"), std::string::npos)
        << response.m_Error.m_sText;
    EXPECT_TRUE(m_Archiver.Requests().empty());
}

// Eight holders of one pooled link send at once while the archiving server
// pauses and resumes the data flow: every answer reaches its own sender,
// and the first use of the message id is asked about at most once per
// thread that found it unknown (scripts/tsan.sh runs this case too).
TEST_F(ZekArchiverLinkPg, EightHoldersSendOnOnePooledLinkAtOnce)
{
    RegisterHere();
    ZekSizeList set;
    set.m_sBoxSerial = "SN-ONE";
    set.m_nSetNumber = 3;
    ZekSizeList client;
    client.m_sBoxSerial = "SN-TWO";
    m_Archiver.SetSizes({set, set}, {client, client, client});
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::shared_ptr<CZekArchiverConnection>> holders(kThreads);
    for (auto& pHolder : holders) {
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pHolder, error, false)) << error.m_sText;
        ASSERT_EQ(pHolder.get(), holders[0].get());
    }
    m_Archiver.ClearRequests();
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const bool bPerSet = (i + t) % 2 == 0;
                ZekSize_Request_Msg request;
                ZekSize_Response_Msg answer;
                holders[t]->SendRequest(request, answer, bPerSet ? kZekSizeOpPerSet : kZekSizeOpPerClient);
                if (answer.m_Error.m_nNumber != 0 || answer.m_Items.size() != (bPerSet ? 2u : 3u))
                    ++nWrong;
            }
        });
    for (int i = 0; i < 20; ++i)
        m_Archiver.SendDataQueue(i % 2);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nWrong.load(), 0);
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kSize), static_cast<size_t>(kThreads * kRounds));
    EXPECT_GE(m_Archiver.RequestCount(kMessageStatus), 1u);
    EXPECT_LE(m_Archiver.RequestCount(kMessageStatus), static_cast<size_t>(kThreads));
    m_Archiver.SendDataQueue(1);
    EXPECT_TRUE(WaitUntil([&] { return holders[0]->IsDataFlowOpen(); }));
    holders.clear();
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u);
}

}  // namespace
}  // namespace zekarchiverlink
