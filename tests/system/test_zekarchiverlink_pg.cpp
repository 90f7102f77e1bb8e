// The archiving link (system/links/zekarchiverconnection.h) against the
// scripted archiving server (common/zekarchiver/testzekarchiver.h) over real
// loopback sockets, with the registration in a temporary zek_server of the
// test database: the login and the version check, the pool, the dedicated
// link's end, the refusals that send nothing, the plain channel, the
// archiving server's notices, the message-support check, the
// registration's own link and the job requests (with the file data's wait
// for the data flow and the escrowed keys' setting).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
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
#include "common/callonthread.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/storedsecret.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/zeksizerecords.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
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

// The id SetUp gives the scripted archiving server together with TestCookie(), and the one
// RegisterHere writes into zek_server; a login is accepted when both sides agree. It must not be
// 0, because a row with system 0 counts as no registration.
constexpr int64_t kSystemId = 7;

// Sixteen different bytes, 0xC0 up to 0xC0 + 15 = 0xCF, so that a cookie that was cut, shifted or
// reordered on its way no longer compares equal. All of them lie above 0x7F, so a path that
// handles the cookie as plain ASCII text would show as well.
Bytes TestCookie()
{
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(0xC0 + i);
    return cookie;
}

// Looks a message key up through the localized strings and returns the number a CApiError carries
// for it. The cases can so compare errors by key and go on working when the numbers are assigned
// anew.
int32_t KeyNumber(const char* pszKey)
{
    return static_cast<int32_t>(CTranslatedLocalizedString(pszKey).m_nNumber);
}

// The plain-link warnings the event log got: (type, text).
std::vector<std::pair<int, std::string>> g_PlainLinkEvents;
// Event log sink for the plain-link case. It is handed over as a plain function and can capture
// nothing, so it collects into g_PlainLinkEvents, which the case clears before it sets the sink.
// Events with another number are dropped, and a null text is kept as an empty one because a
// std::string cannot be built from null.
void RecordPlainLinkEvent(int nType, int, int64_t nError, const char* pszText, const char*, int64_t, const char*)
{
    if (nError == KeyNumber("QVERR_ZEK_PLAIN_LINK"))
        g_PlainLinkEvents.emplace_back(nType, pszText != nullptr ? pszText : "");
}

// Each case runs against its own scripted server and its own shadowed tables. The link pool, the
// archiver's public key, the consent to plain links, the stored-secrets key and
// g_zekManagerHandler belong to the whole process instead; a case that changes them relies on
// TearDown to put them back for the next one.
class ZekArchiverLinkPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be asked for here; going on would send SQL without a usable database. googletest
        // still runs TearDown afterwards, so the calls there are also made on a server that was
        // not started.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Both tables are shadowed before the first statement that writes to them, so the inserts
        // here and the DELETE in RegisterColumn stay within the case's own copies.
        ShadowTable("zek_server");
        ShadowTable("qvbox");
        // These two rows are the client list the cases count on: 2 items with SN-ONE first. The
        // type column is left out, and the column test expects 0 for it. A case that adds a client
        // must also change the number of items it expects.
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags, description) VALUES "
             "(11, 'A1', 'SN-ONE', 3, 'first'), (12, 'A1', 'SN-TWO', 0, 'second')");
        ASSERT_TRUE(m_Archiver.Start());
        m_Archiver.AddSystem(kSystemId, "this node", TestCookie());
        CTestZekArchiver::InstallTestKey();
        // Register needs this key, since EncodeZekCookie enciphers the cookie under the
        // stored-secrets key and the link code reads the row back with the same one.
        UseInstallationSecretsKey();
    }
    void TearDown() override
    {
        // The handles of a case are locals of its body and are gone by now, so a link still in the
        // pool means that something kept a holder. It is an EXPECT because the cleanup below has
        // to run in that case too.
        EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u) << "a case left pooled links";
        SetZekArchiverPublicKey({}, {});
        SetZekPlainLinkAllowed(false);
        CEncryptedValue::ClearStoredSecretsKey();
        m_Archiver.Stop();
        // The links' handler threads end with the case, as with a run of
        // the server.
        g_zekManagerHandler.Stop();
        // The handler is reset once its threads have ended. It serves the whole process, and one
        // case calls EndCallsInFlight on it, which goes on ending later calls too; without a fresh
        // start here the following cases would meet that state.
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
        CPgTestFixture::TearDown();
    }

    // The row as the registration writes it: the cookie in stored form
    // (bRaw: its 16 bytes, as rows written before that form were).
    void Register(int nPort, int64_t nSystemId, const Bytes& cookie, int nActive = 1, bool bRaw = false)
    {
        // Either form ends as hex digits for decode() in RegisterColumn. The raw cookie of 16
        // bytes gives 32 digits; the stored form replaces them below.
        std::string sColumn = ToHex(cookie);
        if (!bRaw) {
            std::string sStored;
            CApiError error;
            // An assertion that fails here leaves Register before the row is written, while the
            // calling case goes on with whatever row was there before.
            ASSERT_TRUE(EncodeZekCookie(cookie.data(), sStored, error)) << error.m_sText;
            // The stored form is a text but the column holds bytes, so its characters travel as
            // hex digits: an "a" goes as 61 and decode() turns it back.
            sColumn = ToHex(FromText(sStored));
        }
        RegisterColumn(nPort, nSystemId, sColumn, nActive);
    }
    // Writes the cookie column byte for byte as given, which lets a case store something no
    // registration would produce. sColumnHex must be an even number of hex digits or decode()
    // fails. The DELETE comes first, so the table holds exactly one row afterwards.
    void RegisterColumn(int nPort, int64_t nSystemId, const std::string& sColumnHex, int nActive = 1)
    {
        Exec("DELETE FROM zek_server");
        Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
             std::to_string(nPort) + ", " + std::to_string(nSystemId) + ", decode('" + sColumnHex + "', 'hex'), " +
             std::to_string(nActive) + ")");
    }
    // Takes the port from the running server. A case that stops the server reads the port
    // beforehand and calls Register itself.
    void RegisterHere() { Register(m_Archiver.Port(), kSystemId, TestCookie()); }

    // The ids of the requests the archiving server got, in order.
    std::vector<int32_t> RequestIds()
    {
        // Comparing this whole list, rather than a count for one id, also finds a request too many
        // or one out of order.
        std::vector<int32_t> ids;
        for (const CTestZekArchiver::Request& request : m_Archiver.Requests())
            ids.push_back(request.nId);
        return ids;
    }

    // googletest builds a new fixture object for each test, so recorded requests, handlers and the
    // scripted version do not carry over from one case to the next. Within a case they do, hence
    // the calls of ClearRequests between rounds.
    CTestZekArchiver m_Archiver;
};

// Both kinds of link go through the same four requests; they differ in the login's operation and
// in whether the pool holds them. The first round's handle ends with the round, so its pooled link
// is gone before the dedicated round expects a pool size of 0.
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
        // The order carries meaning: the version has to be known before the link can tell which
        // client-list form applies, and the question whether the archiving server supports that
        // form has to be answered before the list goes.
        EXPECT_EQ(RequestIds(), (std::vector<int32_t>{kLogin, kCheckVer, kMessageStatus, kUpdateClientStatusV2}));
        const std::vector<CTestZekArchiver::Request> requests = m_Archiver.Requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[0].nOperation, c.nLoginOperation);
        EXPECT_EQ(requests[0].nSystemId, kSystemId);
        // The row holds the cookie in its enciphered form, so finding the 16 plain bytes here
        // shows that it was deciphered before the login was built.
        EXPECT_EQ(requests[0].cookie, TestCookie());
        EXPECT_EQ(requests[3].nOperation, kZekClientStatusOpAll);
        EXPECT_EQ(requests[3].nItems, 2u);
        EXPECT_EQ(g_ArchiverConnectionPool.Size(), c.bDedicated ? 0u : 1u);

        // One client: operation 1 and its row alone; the support of the
        // message was asked once and is not asked again.
        pConnection->UpdateClientStatus("SN-TWO");
        // The requests were not cleared since the link was made, so the four from before are still
        // counted: 4 + 1 = 5. A second support question would make it 6.
        const std::vector<CTestZekArchiver::Request> after = m_Archiver.Requests();
        ASSERT_EQ(after.size(), 5u);
        EXPECT_EQ(after[4].nId, kUpdateClientStatusV2);
        EXPECT_EQ(after[4].nOperation, kZekClientStatusOpOne);
        EXPECT_EQ(after[4].nItems, 1u);
        EXPECT_EQ(after[4].sFirstSerial, "SN-TWO");
    }
}

// Dedicated links are used so that no round can be handed a link that was made under the version
// of the round before.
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
            // The login has already been accepted when the version turns out too low. No support
            // question and no client list may follow it, and the link has to be closed, not just
            // left out of the result.
            EXPECT_EQ(RequestIds(), (std::vector<int32_t>{kLogin, kCheckVer}));
            // The archiving server notices the closing on its own thread, a little after the call
            // has returned, so the count is waited for and not read once.
            EXPECT_TRUE(WaitUntil([&] { return m_Archiver.LiveConnections() == 0; }));
            continue;
        }
        ASSERT_NE(pConnection, nullptr);
        EXPECT_EQ(pConnection->GetArchiverVersion(), c.version);
        EXPECT_EQ(m_Archiver.RequestCount(c.nClientList), 1u);
        // Looks for the form that should not have gone: for 13.9 the second form must count 0, for
        // 14.0 the first. Without this check a link that sent both forms would pass.
        EXPECT_EQ(m_Archiver.RequestCount(c.nClientList == kUpdateClientStatus ? kUpdateClientStatusV2
                                                                                : kUpdateClientStatus),
                  0u);
    }
}

// Sent and expected rows are matched by box id, so the case does not depend on the order of the
// items. The third client fills what the other two leave at 0 or in plain ASCII: type 2, flags 5
// and a description with umlauts and a euro sign.
TEST_F(ZekArchiverLinkPg, TheClientListCarriesEveryColumnOfEveryClientInBothForms)
{
    RegisterHere();
    // The description is written here by code points and in the expectation by its UTF-8 bytes, u
    // umlaut as C3 BC and the euro sign as E2 82 AC, so the comparison covers the encoding from
    // the database to the message.
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, type, flags, description) VALUES "
         "(13, 'A2', 'SN-THREE', 2, 5, 'B\u00fcro Z\u00fcrich \u20ac 3')");
    struct Client {
        int64_t nBoxId;
        std::string sSerial, sAccount, sDescription;
        int64_t nType, nFlags;
    };
    std::map<int64_t, Client> expected;
    // The hex escapes end at the letter after them because "r" is no hex digit. A letter from a to
    // f in that place would join the escape and change the byte.
    for (const Client& c : {Client{11, "SN-ONE", "A1", "first", 0, 3}, Client{12, "SN-TWO", "A1", "second", 0, 0},
                            Client{13, "SN-THREE", "A2", "B\xC3\xBCro Z\xC3\xBCrich \xE2\x82\xAC 3", 2, 5}})
        expected[c.nBoxId] = c;
    for (const ZekArchiverVersion version : {ZekArchiverVersion{13, 9, 0, 0}, ZekArchiverVersion{14, 0, 0, 0}}) {
        SCOPED_TRACE(version[0]);
        m_Archiver.SetVersion(version);
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
        const bool bSecond = version[0] >= 14;
        const std::vector<CTestZekArchiver::Request> lists =
            m_Archiver.RequestsOf(bSecond ? kUpdateClientStatusV2 : kUpdateClientStatus);
        ASSERT_EQ(lists.size(), 1u);
        std::map<int64_t, Client> got;
        // Each form is read through its own item type, because the serial has another field name
        // in the two and the account exists in the second alone. Both are brought into Client, so
        // one loop below can check them.
        if (bSecond) {
            for (const ZekUpdateClientStatus_v2List& item :
                 *MessageItems<ZekUpdateClientStatus_v2List>(lists[0].pMessage.get()))
                got[item.m_lBoxId] = {item.m_lBoxId, item.m_sSnum, item.m_sAccountNum, item.m_sDescription,
                                      item.m_lType, item.m_lFlags};
        } else {
            // The first form has no account.
            for (const ZekUpdateClientStatusList& item :
                 *MessageItems<ZekUpdateClientStatusList>(lists[0].pMessage.get()))
                got[item.m_lBoxId] = {item.m_lBoxId, item.m_szSnum, expected[item.m_lBoxId].sAccount,
                                      item.m_sDescription, item.m_lType, item.m_lFlags};
        }
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [nBoxId, c] : expected) {
            SCOPED_TRACE(nBoxId);
            const Client& g = got[nBoxId];
            EXPECT_EQ(g.sSerial, c.sSerial);
            EXPECT_EQ(g.sAccount, c.sAccount);
            EXPECT_EQ(g.sDescription, c.sDescription);
            EXPECT_EQ(g.nType, c.nType);
            EXPECT_EQ(g.nFlags, c.nFlags);
        }
    }
}

TEST_F(ZekArchiverLinkPg, ARefusedLoginGivesTheArchivingServersErrorAndNoLink)
{
    // The system id is the right one and the cookie has the right length, so it is stored and read
    // back normally and the refusal can come from the archiving server alone. The link is asked
    // for as a pooled one, which gives the check of the pool size its sense.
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

// A row is either the 16 raw bytes or the stored text. The raw one must still log in, while a
// column that can be read as neither must stop before a connection is used, with an error of its
// own.
TEST_F(ZekArchiverLinkPg, TheCookieIsReadFromItsStoredFormOrNotAtAll)
{
    // A row still raw (before the runtime upgrade) logs in all the same.
    Register(m_Archiver.Port(), kSystemId, TestCookie(), 1, true);
    {
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
        // Nothing was sent earlier in this case, so the first recorded request is the login, the
        // one that carries the cookie.
        EXPECT_EQ(m_Archiver.Requests().front().cookie, TestCookie());
    }
    struct Case {
        const char* pszWhat;
        std::string sColumnHex;
    };
    std::string sOtherKey;
    {
        // Another stored-secrets key is put in place just long enough to encipher the cookie under
        // it. The installation's key has to be back before the loop, or the first row would be
        // readable after all.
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
        // The cookie is read before anything goes out. If an unreadable one were sent on, the
        // archiving server would refuse the login and the error would point at the wrong side.
        EXPECT_TRUE(m_Archiver.Requests().empty());
    }
}

// A registration counts when there is a row with a port, a system id and the active mark; each row
// of the table takes away one of these. Both kinds of link are asked for, since they must refuse
// alike.
TEST_F(ZekArchiverLinkPg, WithoutARegistrationNothingIsSent)
{
    struct Case {
        const char* pszWhat;
        int nPort;
        int64_t nSystemId;
        int nActive;
    };
    const int nPort = m_Archiver.Port();
    // In the first row the port -1 is a marker for an empty table and is not written to the
    // database; the loop tests for it before it calls Register.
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
    // An empty request list alone would also fit a connection that was opened and given up before
    // the login. The connection count rules that out.
    EXPECT_EQ(m_Archiver.GetConnectionCount(), 0u);
}

TEST_F(ZekArchiverLinkPg, AnAbsentArchivingServerIsNamedByItsAddress)
{
    // The port is read while the server is still up. After Stop nothing listens on it, so the row
    // names a valid registration whose connection fails.
    const int nPort = m_Archiver.Port();
    m_Archiver.Stop();
    Register(nPort, kSystemId, TestCookie());
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, false));
    EXPECT_EQ(pConnection, nullptr);
    // The case pins no number, just that one is set; what an administrator needs is the address in
    // the text.
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("127.0.0.1"), std::string::npos) << error.m_sText;
}

// Covers a key that does not match, no key at all and a key file that could not be read. In all
// three the refusal must come before the login, because the login carries the cookie.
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
        // An empty key stands for an installation that has none. It gets its own error number,
        // apart from the one for a key file that exists but cannot be used, so that the two can be
        // told apart from the error alone.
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
        // The noted key problem belongs to the whole process and is cleared here by setting the
        // empty key, before the final check.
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
    // The right public key is installed and the registration is valid, so the server's choice of
    // cipher is the one thing left that can make this link fail.
    m_Archiver.SetCipherFlags(CHANNEL_ALLOW_NONE);
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    EXPECT_FALSE(GetZekArchiverConnection(pConnection, error, true));
    EXPECT_EQ(pConnection, nullptr);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(m_Archiver.RequestCount(kLogin), 0u);
}

// A plain link takes two decisions, the setting and the installation's consent, and the archiving
// server must allow it too. The case adds them one at a time. The public key is removed first,
// which shows that a plain link gets by without one.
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
    // The same error object served the refused call before; it is emptied so that a message shown
    // below belongs to this attempt.
    error = CApiError();
    g_PlainLinkEvents.clear();
    SetEventLogSink(&RecordPlainLinkEvent);
    const bool bOpened = GetZekArchiverConnection(pConnection, error, true);
    // The sink is taken out before the first assertion, because a failing ASSERT leaves the
    // function at once and the later cases would go on writing into g_PlainLinkEvents.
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
    // pConnection still holds its plain link here. A dedicated request opens a link of its own,
    // and as the recorded requests were cleared just before, an empty list shows that no login
    // went out on it.
    std::shared_ptr<CZekArchiverConnection> pRefused;
    EXPECT_FALSE(GetZekArchiverConnection(pRefused, error, true));
    EXPECT_TRUE(m_Archiver.Requests().empty());
}

// Follows one pool through its states: one link with eight handles, a second link for the ninth,
// room again on the first, both closed by the server, a third link, and at last an empty pool.
TEST_F(ZekArchiverLinkPg, ThePoolSharesALinkAmongEightHoldersAndDropsClosedOnes)
{
    RegisterHere();
    std::vector<std::shared_ptr<CZekArchiverConnection>> held;
    for (int i = 0; i < 8; ++i) {
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, false)) << error.m_sText;
        // The local handle ends with the round, so eight handles remain after the loop, one in
        // each element of held.
        held.push_back(pConnection);
    }
    for (const auto& pConnection : held)
        EXPECT_EQ(pConnection.get(), held[0].get());
    EXPECT_EQ(m_Archiver.RequestCount(kLogin), 1u);
    // Each further holder of the pooled link sends the client list again.
    EXPECT_EQ(m_Archiver.RequestCount(kUpdateClientStatusV2), 8u);
    // The pool does hold a link at this point, but one with eight holders and no room. False
    // therefore means that no link can be handed out, not that the pool is empty.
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
    // Both links have room now, the first with seven holders and the second with one. The choice
    // falls on the first because it is the older, and no new login is counted.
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
    // The two closed links stay in the pool as long as they have holders, so the fresh one makes
    // three. Letting go of held, pAgain and pNinth below takes both out again: 3 - 2 = 1.
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 3u);
    held.clear();
    pAgain.reset();
    pNinth.reset();
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 1u);
    // The link that remains has a single holder, pFresh, and so has room; compare the false above,
    // where eight holders filled it.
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
    // Giving up one of two handles must leave the link open, which the live count of 1 shows; it
    // drops to 0 when pCopy goes as well.
    pConnection.reset();
    // The test archiving server counts a link once its own thread has taken
    // it in, and a link of the case before may still be closing there.
    EXPECT_TRUE(WaitUntil([&] { return m_Archiver.LiveConnections() == 1; }));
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
    // The notices go to the links the archiving server has taken in: this
    // one, once its own thread has it.
    ASSERT_TRUE(WaitUntil([&] { return m_Archiver.LiveConnections() == 1; }));
    // The value 1 opens the flow, while 0 and 2 both close it. The order makes each notice change
    // the state, open to closed, open, closed and open again, so no wait can succeed on the state
    // left by the notice before.
    for (const int64_t nValue : {0, 1, 2, 1}) {
        SCOPED_TRACE(nValue);
        m_Archiver.SendDataQueue(nValue);
        EXPECT_TRUE(WaitUntil([&] { return pConnection->IsDataFlowOpen() == (nValue == 1); }));
    }

    EXPECT_TRUE(pConnection->CheckJobActive(5, error));
    m_Archiver.SendJobTerminated(5);
    // The notice arrives on the link's own thread, so the check is repeated until it has taken
    // effect. Each try gets its own error object; the call after the loop then fetches the error
    // that is examined.
    ASSERT_TRUE(WaitUntil([&] {
        CApiError check;
        return !pConnection->CheckJobActive(5, check);
    }));
    CApiError ended;
    EXPECT_FALSE(pConnection->CheckJobActive(5, ended));
    EXPECT_EQ(ended.m_nNumber, KeyNumber("QVERR_JOB_TERMINATED_ON_ZEK"));
    EXPECT_NE(ended.m_sText.find('5'), std::string::npos) << ended.m_sText;
    CApiError other;
    // The notice concerns one job: 6 stays active while 5 is refused. ForgetJob takes the id off
    // again, after which a job that is given the number 5 counts as active.
    EXPECT_TRUE(pConnection->CheckJobActive(6, other));
    pConnection->ForgetJob(5);
    EXPECT_TRUE(pConnection->CheckJobActive(5, other));

    // A closed link lets no sender wait.
    m_Archiver.SendDataQueue(0);
    ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsDataFlowOpen(); }));
    m_Archiver.DropAll();
    // The last notice had closed the flow, yet it must read as open once the link is down. A
    // sender waiting on it then wakes, tries to send and gets the error of the lost link instead
    // of waiting for a notice that cannot come.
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
        // The second form is refused from the fixed set alone, although this scripted server would
        // take the message; the count of 0 questions below confirms that it was not consulted.
        EXPECT_FALSE(old.IsMessageSupported(clientListV2));
        EXPECT_FALSE(old.IsMessageSupported(status));
        EXPECT_EQ(m_Archiver.RequestCount(kMessageStatus), 0u);
        pLink.reset();
    }
    ASSERT_TRUE(OpenZekArchiverLink("127.0.0.1", m_Archiver.Port(), pLink, error)) << error.m_sText;
    CZekArchiverConnection newer(pLink, {13, 1, 0, 1}, nullptr);
    // The archiving server sends the termination notice and has no handler
    // for it.
    Api_EmptyMessage jobEnd(zekmessageset::kJobTerminated, 1), login(kLogin, 2);
    EXPECT_FALSE(newer.IsMessageSupported(jobEnd));
    // The second call must answer from memory, for a no just as for the yes that follows. Four
    // calls for two ids therefore give two questions.
    EXPECT_FALSE(newer.IsMessageSupported(jobEnd));
    EXPECT_TRUE(newer.IsMessageSupported(login));
    EXPECT_TRUE(newer.IsMessageSupported(login));
    EXPECT_EQ(m_Archiver.RequestCount(kMessageStatus), 2u);
    // A major version 0 asks nothing and knows everything.
    CZekArchiverConnection unknown(pLink, {0, 9, 0, 0}, nullptr);
    // The archiving server has just said that it does not take this message, and the answer here
    // is still yes: with major version 0 neither the server nor an earlier answer is consulted.
    EXPECT_TRUE(unknown.IsMessageSupported(jobEnd));
    EXPECT_EQ(m_Archiver.RequestCount(kMessageStatus), 2u);
}

// The registration has no cookie to log in with yet, so its link stops after the connection
// itself. The case shows what such a link can do, the version check and the list of unregistered
// systems, and what it holds back.
TEST_F(ZekArchiverLinkPg, TheRegistrationsLinkIsEncryptedAndNotLoggedIn)
{
    COverrideSettings settings;
    settings.SetLong(configid::kArchiverLinkFlag, 1);  // not for this link
    // The setting above asks for a plain link and the server refuses plain ones, so a link that
    // opens here can only be an encrypted one.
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
    // The length in the answer marks the end of the range, so a wrong length fails the comparison
    // just as wrong bytes do.
    EXPECT_EQ(Bytes(answer.m_Items[0].m_abCookie, answer.m_Items[0].m_abCookie + answer.m_Items[0].m_nCookieLen),
              TestCookie());

    // A request that needs a logged-in link does not leave this one.
    ZekCertificate_Request_Msg certificates;
    ZekCertificate_Response_Msg none;
    pLink->CallOperation(&certificates, &none, 0, 0);
    EXPECT_NE(none.m_Error.m_nNumber, 0);
    // The error must arise on this side: the count of 0 shows that the request was held back, and
    // not refused by the archiving server.
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kCertificate), 0u);
    pLink->Close(true);

    // An absent archiving server: the address in the error.
    const int nPort = m_Archiver.Port();
    m_Archiver.Stop();
    EXPECT_FALSE(OpenZekArchiverLink("127.0.0.1", nPort, pLink, error));
    // pLink still pointed to the first link when the call began. A failed open has to empty it, so
    // that a caller cannot go on with a link from before.
    EXPECT_EQ(pLink, nullptr);
    EXPECT_NE(error.m_sText.find("127.0.0.1"), std::string::npos) << error.m_sText;
}

// The version texts of a case: this server 14.1.0.2, the oldest accepted
// archiving server 12.0.0.0, so that the client-list forms of the older
// versions can be seen; the earlier source comes back with the case.
class CLowMinimumVersions {
public:
    // The version source belongs to the whole process. The constructor swaps it and keeps the one
    // it replaces. Product 9 gives the oldest archiving server that is accepted, every other
    // product the version of this server.
    CLowMinimumVersions()
        : m_pfnEarlier(SetZekVersionTextSource([](int32_t nProduct) {
              return std::string(nProduct == 9 ? "12.0.0.0" : "14.1.0.2");
          }))
    {
    }
    // Runs on an early return as well, so a failed assertion in the case does not leave the low
    // versions in place for the cases after it.
    ~CLowMinimumVersions() { SetZekVersionTextSource(m_pfnEarlier); }
    // A copy would put the earlier source back a second time, possibly while the first object
    // still needs its own in place, so copying is ruled out.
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
        // The comparison above has shown that the client list is the last request, so back() is
        // that list.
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
    // Cleared once the link is known to be down, so the login and the client list do not count and
    // an empty list at the end means that the lost request did not leave.
    m_Archiver.ClearRequests();
    Api_EmptyMessage request(zekmessageset::kJobControl, 1), response(zekmessageset::kJobControl, 1);
    // SendRequest reports through the response's m_Error. The text names the message by id,
    // version and operation, here 4212, 1 and 0, which tells a reader of the error which request
    // was lost.
    pConnection->SendRequest(request, response, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_CONNECTION_NOT_VALID"));
    EXPECT_NE(response.m_Error.m_sText.find("ApiMsg: 4212 Ver: 1 Op: 0"), std::string::npos)
        << response.m_Error.m_sText;
    EXPECT_TRUE(m_Archiver.Requests().empty());
}

// An archiving server that has stopped answering while a holder waits for
// the answer to its request: the program's stop ends the calls of the
// links' handler.  The waiting call ends at once with the stop's error; a
// later one, also on a link opened after the stop, ends once the server
// has been quiet for the stop's limit.  Without it each would wait for as
// long as the server stays connected, and the run's end with it.
TEST_F(ZekArchiverLinkPg, TheStopEndsTheCallsToAnArchivingServerThatNeverAnswers)
{
    using namespace std::chrono_literals;
    // The limit is used from both sides: the call that is already waiting must end without regard
    // to it, and the later calls may not end before it. It is far below the 2 and 5 second waits,
    // so a slow machine does not upset the result.
    constexpr auto kQuiet = 300ms;
    RegisterHere();
    // The server takes the request and records it but sends no answer, while the link stays
    // connected. A caller therefore cannot tell it from a server that is merely slow.
    m_Archiver.SetHandler(zekmessageset::kMaxChainLen,
                          [](CTestZekArchiver&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
                              return static_cast<int>(API_DISPATCH_NO_SEND);
                          });
    // A call on its own thread: its error once it has returned.
    const auto ask = [](CCallOnThread& call, const std::shared_ptr<CZekArchiverConnection>& pLink) {
        // The handle is captured by value, so the thread keeps the link alive until the call
        // returns. The length and the error are the thread's own; the case reads the error through
        // CCallOnThread.
        call.Start([pLink] {
            int64_t nLength = 0;
            CApiError error;
            pLink->MaxChainLength(nLength, error);
            return error;
        });
    };
    // Ends a call the stop left waiting (the server drops every link), so
    // that a failure does not hang the case.
    const auto finish = [this](CCallOnThread& call) {
        // Join would block for as long as the call does. After five seconds the links are dropped,
        // which makes the call return, so a failure is reported instead of hanging the run.
        if (!WaitUntil([&] { return call.Returned(); }, 5s))
            m_Archiver.DropAll();
        call.Join();
    };

    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    CCallOnThread waiting;
    ask(waiting, pConnection);
    // The request has to be with the server before the stop. Otherwise the call could start after
    // it and would be one of the later calls, which end at the quiet limit and not at once.
    ASSERT_TRUE(WaitUntil([&] { return m_Archiver.RequestCount(zekmessageset::kMaxChainLen) == 1; }));
    g_zekManagerHandler.EndCallsInFlight(kQuiet);
    EXPECT_TRUE(WaitUntil([&] { return waiting.Returned(); }, 2s)) << "the waiting call goes on";
    finish(waiting);
    EXPECT_EQ(waiting.Error().m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"))
        << waiting.Error().m_sText;

    // A link opened after the stop logs in as usual (the server answers);
    // its unanswered call, like a later one on the first link, ends at the
    // quiet limit.
    std::shared_ptr<CZekArchiverConnection> pLater;
    ASSERT_TRUE(GetZekArchiverConnection(pLater, error, true)) << error.m_sText;
    // Taken before either call starts and compared after both have returned, so the difference
    // covers the whole time the calls took and may not be below the 300 ms limit.
    const auto tAsked = std::chrono::steady_clock::now();
    CCallOnThread later, again;
    ask(later, pLater);
    ask(again, pConnection);
    EXPECT_TRUE(WaitUntil([&] { return later.Returned() && again.Returned(); }, 5s));
    finish(later);
    finish(again);
    EXPECT_GE(std::chrono::steady_clock::now() - tAsked, kQuiet);
    for (const CApiError* pError : {&later.Error(), &again.Error()})
        EXPECT_EQ(pError->m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << pError->m_sText;
    pConnection.reset();
    pLater.reset();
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
    // Two rows for one operation and three for the other: the number of items tells to which
    // question an answer belongs, so one delivered to the wrong thread is noticed.
    m_Archiver.SetSizes({set, set}, {client, client, client});
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::shared_ptr<CZekArchiverConnection>> holders(kThreads);
    for (auto& pHolder : holders) {
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pHolder, error, false)) << error.m_sText;
        // Eight is as many holders as one pooled link takes, so all the threads share a single
        // link. With a ninth thread a second link would be opened and this check would fail.
        ASSERT_EQ(pHolder.get(), holders[0].get());
    }
    m_Archiver.ClearRequests();
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Round and thread number together decide the operation: in round 0 thread 0 asks
                // per set, thread 1 per client, and in round 1 the other way round. Threads in the
                // same round thus expect answers of different length.
                const bool bPerSet = (i + t) % 2 == 0;
                ZekSize_Request_Msg request;
                ZekSize_Response_Msg answer;
                holders[t]->SendRequest(request, answer, bPerSet ? kZekSizeOpPerSet : kZekSizeOpPerClient);
                // Wrong answers are counted in an atomic and checked after the join, so the
                // threads share no other result.
                if (answer.m_Error.m_nNumber != 0 || answer.m_Items.size() != (bPerSet ? 2u : 3u))
                    ++nWrong;
            }
        });
    // Alternates between closing and opening while the threads send. The last value is 19 % 2 = 1,
    // so the flow is left open. Size requests are not file data and must all get their answers
    // regardless.
    for (int i = 0; i < 20; ++i)
        m_Archiver.SendDataQueue(i % 2);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nWrong.load(), 0);
    // 8 threads with 50 rounds make 400 requests; fewer would mean that one was lost, more that
    // one was sent twice.
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kSize), static_cast<size_t>(kThreads * kRounds));
    EXPECT_GE(m_Archiver.RequestCount(kMessageStatus), 1u);
    EXPECT_LE(m_Archiver.RequestCount(kMessageStatus), static_cast<size_t>(kThreads));
    m_Archiver.SendDataQueue(1);
    EXPECT_TRUE(WaitUntil([&] { return holders[0]->IsDataFlowOpen(); }));
    holders.clear();
    EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u);
}

// ---- the job requests ----

using zekmessageset::kJobCheckFileEncryption;
using zekmessageset::kJobControl;
using zekmessageset::kJobFileData;
using zekmessageset::kJobGeneration;
using zekmessageset::kJobInitialise;
using zekmessageset::kJobLibrary;
using zekmessageset::kJobScanDir;
using zekmessageset::kJobScanFile;
using zekmessageset::kJobSelectAccount;
using zekmessageset::kJobSelectBackupSet;
using zekmessageset::kJobSelectClient;
using zekmessageset::kJobStartArchiving;
using zekmessageset::kMaxChainLen;

// Returns the header of the last recorded request with this id by value, so later requests do not
// change it. H has to be the header type that belongs to nId; the operation is handed out only if
// a pointer is given.
template <class H>
H LastHeader(CTestZekArchiver& archiver, int32_t nId, int32_t* pOperation = nullptr)
{
    return ZekLastHeader<H>(archiver, nId, pOperation);
}

// Makes a handler that fills the answer's header through the given function. R has to be named at
// the call, as in Answer<ZekJobLibraryResp>(...), because it cannot be deduced from a lambda.
template <class R>
CTestZekArchiver::Handler Answer(std::function<void(R&)> fill)
{
    return ZekAnswer<R>(std::move(fill));
}

// Sixteen consecutive values, 0x10 to 0x1F for nFirst 0x10, so that a shifted or shortened block
// is noticed. The cast wraps the values past 0xFF.
Bytes Block16(unsigned char nFirst)
{
    Bytes block(16);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(nFirst + i);
    return block;
}

// Record fields are plain char arrays and may contain zero bytes, so the length is given and not
// searched for. The result can be compared with Bytes; p must have n readable bytes.
Bytes BytesOf(const char* p, size_t n)
{
    return Bytes(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(p) + n);
}

// Runs one job from start to end on a dedicated link and checks both directions for each request:
// the handlers set here fix the answer, and LastHeader shows what the archiving server received.
// The job id 42 from InitialiseJob is used by the requests after it.
TEST_F(ZekArchiverLinkPg, EachJobRequestCarriesItsValuesAndTakesItsAnswer)
{
    RegisterHere();
    m_Archiver.SetHandler(kMaxChainLen, Answer<ZekMaxChainLenResp>([](auto& a) { a.m_lMaxChainLen = 17; }));
    m_Archiver.SetHandler(kJobInitialise, Answer<ZekJobInitialiseResp>([](auto& a) { a.m_lJobId = 42; }));
    m_Archiver.SetHandler(kJobStartArchiving,
                          Answer<ZekJobStartArchivingResp>([](auto& a) { a.m_lZekArchiveId = 9001; }));
    // Numbers come back sign-extended from 32 bits.
    m_Archiver.SetHandler(kJobScanDir, Answer<ZekJobScanDirResp>([](auto& a) { a.m_lZekDirId = -2; }));
    m_Archiver.SetHandler(kJobLibrary, Answer<ZekJobLibraryResp>([](auto& a) { a.m_lZekLibraryId = 33; }));
    m_Archiver.SetHandler(kJobCheckFileEncryption, Answer<ZekJobCheckFileEncryptionResp>([](auto& a) {
                              for (int i = 0; i < 16; ++i)
                                  a.m_abIV[i] = static_cast<char>(0xA0 + i);
                          }));
    m_Archiver.SetHandler(kJobGeneration, Answer<ZekJobGenerationResp>([](auto& a) {
                              a.m_lZekGenerationId = 44;
                              a.m_lChainLength = 3;
                          }));
    m_Archiver.SetHandler(kJobFileData, Answer<ZekJobFileDataResp>([](auto& a) { a.m_lArchiveRef = 55; }));

    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    // Making the link has already sent one client list. It is removed here, so that the single
    // status request counted after SelectClient is the one the selection sent.
    m_Archiver.ClearRequests();
    // Starts at -1, a value no request uses, so a 0 read back was really taken from the request.
    int32_t nOperation = -1;

    int64_t nChain = 0;
    ASSERT_TRUE(pConnection->MaxChainLength(nChain, error)) << error.m_sText;
    EXPECT_EQ(nChain, 17);
    int64_t nJob = 0;
    ASSERT_TRUE(pConnection->InitialiseJob(nJob, error, 2.5)) << error.m_sText;
    EXPECT_EQ(nJob, 42);
    const auto init = LastHeader<ZekJobInitialiseReq>(m_Archiver, kJobInitialise, &nOperation);
    EXPECT_EQ(nOperation, 0);
    EXPECT_EQ(init.m_lJobId, 0);
    EXPECT_EQ(init.m_dExtraValue, 2.5);

    // No customer cookie: 16 zero bytes.
    ASSERT_TRUE(pConnection->SelectAccount(nJob, "Firm", "A1", nullptr, error)) << error.m_sText;
    const auto account = LastHeader<ZekJobSelectAccountReq>(m_Archiver, kJobSelectAccount);
    EXPECT_EQ(account.m_lJobId, 42);
    EXPECT_EQ(account.m_sCompanyName, "Firm");
    EXPECT_EQ(account.m_sAccountNum, "A1");
    EXPECT_EQ(account.m_nEncCookieLen, 16);
    EXPECT_EQ(BytesOf(account.m_abEncCookie, 16), Bytes(16, 0));

    const Bytes clientCookie = Block16(0x10);
    // The four numbers differ, so two swapped ones would show. The keys "ck" and "ak" are not
    // examined here; whether they travel depends on a setting, which the case on escrowed keys
    // covers.
    ASSERT_TRUE(pConnection->SelectClient(nJob, "SN-ONE", 3, 49, 250, 7, "first", clientCookie.data(), 1, "ck", 2,
                                          "ak", error))
        << error.m_sText;
    const auto client = LastHeader<ZekJobSelectClientReq>(m_Archiver, kJobSelectClient);
    EXPECT_EQ(client.m_sClientNum, "SN-ONE");
    EXPECT_EQ(client.m_sDescription, "first");
    EXPECT_EQ(BytesOf(client.m_abEncCookie, 16), clientCookie);
    EXPECT_EQ(client.m_lClientType, 3);
    EXPECT_EQ(client.m_lCountry, 49);
    EXPECT_EQ(client.m_lEmployees, 250);
    EXPECT_EQ(client.m_lIndustry, 7);
    // The selection is followed by that client's status alone.
    const std::vector<CTestZekArchiver::Request> status = m_Archiver.RequestsOf(kUpdateClientStatusV2);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].sFirstSerial, "SN-ONE");
    EXPECT_EQ(status[0].nItems, 1u);

    ASSERT_TRUE(pConnection->SelectBackupSet(nJob, 8, 0x21, "first", "middle", "last", error)) << error.m_sText;
    const auto set = LastHeader<ZekJobSelectBackupSetReq>(m_Archiver, kJobSelectBackupSet);
    EXPECT_EQ(set.m_lSetId, 8);
    EXPECT_EQ(set.m_lSetType, 0x21);
    EXPECT_EQ(set.m_sNameFirst, "first");
    EXPECT_EQ(set.m_sNameMiddle, "middle");
    EXPECT_EQ(set.m_sNameLast, "last");
    // The archiving server takes 1,022 characters of each part.
    const std::string sLong(1030, 'n');
    // Names of 1,030 characters are accepted and cut to 1,022 each, the last eight dropped,
    // without an error to the caller.
    ASSERT_TRUE(pConnection->SelectBackupSet(nJob, 8, 0, sLong, sLong, sLong, error)) << error.m_sText;
    const auto longSet = LastHeader<ZekJobSelectBackupSetReq>(m_Archiver, kJobSelectBackupSet);
    EXPECT_EQ(longSet.m_sNameFirst, std::string(1022, 'n'));
    EXPECT_EQ(longSet.m_sNameMiddle, std::string(1022, 'n'));
    EXPECT_EQ(longSet.m_sNameLast, std::string(1022, 'n'));

    int64_t nArchive = 0;
    // The values 11 to 15 and the two texts differ because the parameters do not land in fields of
    // the same number: 13, the third value, goes to m_lSetDescValue5, and "text2" goes to
    // m_sSetDescText3. The archive id 77 goes out in the request while 9001 comes back, and the
    // missing account cookie becomes 16 zero bytes.
    ASSERT_TRUE(pConnection->StartArchiving(nJob, 77, 0x2, 11, 12, 13, 14, 15, "text2", "text3", clientCookie.data(),
                                            nullptr, "label", nArchive, error, 1.5))
        << error.m_sText;
    EXPECT_EQ(nArchive, 9001);
    const auto start = LastHeader<ZekJobStartArchivingReq>(m_Archiver, kJobStartArchiving);
    EXPECT_EQ(start.m_lArchiveFlags, 0x2);
    // Set values 1 to 4 first, in the record's wire order, 5 last.
    EXPECT_EQ(start.m_nSetDescValue2, 11);
    EXPECT_EQ(start.m_lSetDescValue3, 12);
    EXPECT_EQ(start.m_lSetDescValue5, 13);
    EXPECT_EQ(start.m_lSetDescValue4, 14);
    EXPECT_EQ(start.m_lSetDescValue1, 15);
    EXPECT_EQ(start.m_sSetDescText3, "text2");
    EXPECT_EQ(start.m_sSetDescText2, "text3");
    EXPECT_EQ(BytesOf(start.m_abClientEncCookie, 16), clientCookie);
    EXPECT_EQ(BytesOf(start.m_abAccountEncCookie, 16), Bytes(16, 0));
    EXPECT_EQ(start.m_dExtraValue, 1.5);
    EXPECT_EQ(start.m_sSessionLabel, "label");
    EXPECT_EQ(start.m_lZekArchiveId, 77);

    int64_t nDir = 0;
    ASSERT_TRUE(pConnection->ScanDirectory(nJob, "C:\\data", 0x10, 1, nDir, error)) << error.m_sText;
    EXPECT_EQ(nDir, -2);
    const auto dir = LastHeader<ZekJobScanDirReq>(m_Archiver, kJobScanDir);
    EXPECT_EQ(dir.m_sDirPath, "C:\\data");
    EXPECT_EQ(dir.m_lDirTypeWord, 0x10);
    EXPECT_EQ(dir.m_lClearFlag2, 1);

    // Library files: operation 1 sends, operation 0 asks; the size as a
    // floating-point number.
    const Bytes signature = Block16(0x30);
    struct LibraryCase {
        bool bSend;
        int32_t nOperation;
    };
    // Sending and asking use the same message with the same fields, so the operation is all that
    // tells them apart for the archiving server.
    for (const LibraryCase& c : {LibraryCase{true, 1}, LibraryCase{false, 0}}) {
        SCOPED_TRACE(c.nOperation);
        int64_t nLibrary = 0;
        const bool bDone = c.bSend ? pConnection->SendLibraryFile(nJob, 501, signature.data(), 4096, nLibrary, error)
                                   : pConnection->QueryLibraryFile(nJob, 501, signature.data(), 4096, nLibrary, error);
        ASSERT_TRUE(bDone) << error.m_sText;
        EXPECT_EQ(nLibrary, 33);
        const auto library = LastHeader<ZekJobLibraryReq>(m_Archiver, kJobLibrary, &nOperation);
        EXPECT_EQ(nOperation, c.nOperation);
        EXPECT_EQ(library.m_lLibraryFileId, 501);
        EXPECT_EQ(library.m_dFileSize, 4096.0);
        EXPECT_EQ(BytesOf(library.m_abFullSignature, 16), signature);
    }

    std::array<unsigned char, 16> iv{};
    ASSERT_TRUE(pConnection->CheckFileEncryption(nJob, 5, 6, 7, iv, error)) << error.m_sText;
    EXPECT_EQ(iv[0], 0xA0);
    EXPECT_EQ(iv[15], 0xAF);
    const auto encryption = LastHeader<ZekJobCheckFileEncryptionReq>(m_Archiver, kJobCheckFileEncryption);
    EXPECT_EQ(encryption.m_lZekDirId, 5);
    EXPECT_EQ(encryption.m_lZekFileId, 6);
    EXPECT_EQ(encryption.m_lZekGenerationId, 7);

    int64_t nOut1 = 0, nOut2 = 0;
    // Sending goes as operation 1 with both times 0 and hands out a generation id and a chain
    // length. The question below is operation 0, carries the two times and hands out the id alone;
    // its m_lBaseLookup stays 0.
    ASSERT_TRUE(pConnection->SendGeneration(nJob, 5, 6, 1000, 300, 200, true, nOut1, nOut2, error)) << error.m_sText;
    EXPECT_EQ(nOut1, 44);
    EXPECT_EQ(nOut2, 3);
    auto generation = LastHeader<ZekJobGenerationReq>(m_Archiver, kJobGeneration, &nOperation);
    EXPECT_EQ(nOperation, 1);
    EXPECT_EQ(generation.m_lBackupTime, 1000);
    EXPECT_EQ(generation.m_dFirstSize, 300.0);
    EXPECT_EQ(generation.m_dSecondSize, 200.0);
    EXPECT_EQ(generation.m_lFirstTime, 0);
    EXPECT_EQ(generation.m_lSecondTime, 0);
    EXPECT_EQ(generation.m_lBaseLookup, 1);
    ASSERT_TRUE(pConnection->QueryGeneration(nJob, 5, 6, 1000, 300, 200, 1600000000, 1700000000, nOut1, error))
        << error.m_sText;
    EXPECT_EQ(nOut1, 44);
    generation = LastHeader<ZekJobGenerationReq>(m_Archiver, kJobGeneration, &nOperation);
    EXPECT_EQ(nOperation, 0);
    EXPECT_EQ(generation.m_lFirstTime, 1600000000);
    EXPECT_EQ(generation.m_lSecondTime, 1700000000);
    EXPECT_EQ(generation.m_lBaseLookup, 0);

    // The last block is answered; each send counts in the caller's message.
    ZekJobFileData_Request_Msg data;
    data.m_Header.m_lJobId = nJob;
    data.m_Header.m_lDataRef = 44;
    int64_t nRef = 0;
    // SendFileData raises m_lBlockNo in the caller's message before it sends, from 0 to 1 here, so
    // the archiving server sees the first block as number 1. A caller keeps one message for a
    // whole file so that the count goes on.
    ASSERT_TRUE(pConnection->SendFileData(data, kZekFileDataOpLast, nRef, error)) << error.m_sText;
    EXPECT_EQ(nRef, 55);
    EXPECT_EQ(data.m_Header.m_lBlockNo, 1);
    const auto block = LastHeader<ZekJobFileDataReq>(m_Archiver, kJobFileData, &nOperation);
    EXPECT_EQ(nOperation, kZekFileDataOpLast);
    EXPECT_EQ(block.m_lBlockNo, 1);
    EXPECT_EQ(block.m_lDataRef, 44);

    ASSERT_TRUE(pConnection->EndJob(nJob, error)) << error.m_sText;
    EXPECT_EQ(LastHeader<ZekJobControlReq>(m_Archiver, kJobControl).m_lJobId, 42);
}

TEST_F(ZekArchiverLinkPg, TheArchivingServersErrorsComeBackAndAScanDirectoryErrorNamesThePath)
{
    RegisterHere();
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    m_Archiver.Refuse(kJobScanDir, 812, "directory refused");
    // 99 is a value the server does not send, so finding it afterwards proves that the failed call
    // left the output alone.
    int64_t nDir = 99;
    EXPECT_FALSE(pConnection->ScanDirectory(1, "D:\\stored\\dir", 0, 0, nDir, error));
    EXPECT_EQ(error.m_nNumber, 812);
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_NE(error.m_sText.find("directory refused"), std::string::npos) << error.m_sText;
    // The path is added to the archiving server's own text, so one message says both why and
    // where.
    EXPECT_NE(error.m_sText.find("D:\\stored\\dir"), std::string::npos) << error.m_sText;
    EXPECT_EQ(nDir, 99) << "no output on an error";

    // A refused job end keeps the id for a later try.
    m_Archiver.Refuse(kJobControl, 813, "busy");
    error = CApiError();
    EXPECT_FALSE(pConnection->EndJob(1, error));
    EXPECT_EQ(error.m_nNumber, 813);
    // A failed selection sends no client status.
    m_Archiver.Refuse(kJobSelectClient, 814, "no such client");
    m_Archiver.ClearRequests();
    // The client status follows a successful selection alone. The requests were cleared just
    // before, so the count of 0 shows that the refused selection stopped there.
    EXPECT_FALSE(pConnection->SelectClient(1, "SN-ONE", 0, 0, 0, 0, "", nullptr, 0, "", 0, "", error));
    EXPECT_EQ(error.m_nNumber, 814);
    EXPECT_EQ(m_Archiver.RequestCount(kUpdateClientStatusV2), 0u);
}

// Goes from an empty map to an answer with a file of its own and then to the flag. The map is both
// input and output: its names are joined to the answer by file id, and it can grow through the
// call.
TEST_F(ZekArchiverLinkPg, ScanFilesSendsTheMapInOrderAndNamesTheAnswersFiles)
{
    RegisterHere();
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;

    // An empty map: one request with no items, and nothing back.
    std::map<int64_t, std::string> files;
    // Starts with one entry, so that the empty result shows that the call clears what was in the
    // vector.
    std::vector<SZekScannedFile> scanned{SZekScannedFile{}};
    ASSERT_TRUE(pConnection->ScanFiles(3, 9, true, files, scanned, error)) << error.m_sText;
    EXPECT_TRUE(scanned.empty());
    std::vector<CTestZekArchiver::Request> requests = m_Archiver.RequestsOf(kJobScanFile);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(MessageItems<ZekJobScanFileList>(requests[0].pMessage.get())->size(), 0u);
    EXPECT_EQ(MessageHeader<ZekJobScanFileReq>(requests[0].pMessage.get())->m_lJobId, 3);

    // The answer names a file the map lacks: it joins the map unnamed.
    m_Archiver.SetHandler(kJobScanFile, [](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                           Abstract_Api_Structure* pResponse, int) {
        auto* pAnswer = MessageItems<ZekJobScanFileList>(pResponse);
        // Each item is copied, so the recorded request stays as it was sent and can still be
        // examined after the answer. The file id 10 gives the archiver's file id 1010.
        for (ZekJobScanFileList item : *MessageItems<ZekJobScanFileList>(pRequest)) {
            item.m_lZekFileId = 1000 + item.m_lFileId;
            item.m_lFileFlags = kZekScanFileKnown;
            pAnswer->push_back(item);
        }
        ZekJobScanFileList stranger;
        stranger.m_lZekDirId = 9;
        stranger.m_lFileId = 77;
        stranger.m_lZekFileId = 1077;
        pAnswer->push_back(stranger);
        return 0;
    });
    // Written with 20 before 10. A std::map is ordered by its key, so the file with id 10 goes
    // first, which the checks below rely on.
    files = {{20, "b.txt"}, {10, "a.txt"}};
    ASSERT_TRUE(pConnection->ScanFiles(3, 9, false, files, scanned, error)) << error.m_sText;
    requests = m_Archiver.RequestsOf(kJobScanFile);
    ASSERT_EQ(requests.size(), 2u);
    const auto* pSent = MessageItems<ZekJobScanFileList>(requests[1].pMessage.get());
    ASSERT_EQ(pSent->size(), 2u);
    EXPECT_EQ((*pSent)[0].m_lFileId, 10);
    EXPECT_EQ((*pSent)[0].m_sFileName, "a.txt");
    EXPECT_EQ((*pSent)[0].m_lZekDirId, 9);
    EXPECT_EQ((*pSent)[0].m_lZekFileId, 0);
    EXPECT_EQ((*pSent)[0].m_lFileFlags, 0);
    EXPECT_EQ((*pSent)[1].m_lFileId, 20);
    // Two files asked for and one the server added make three entries, in the order of the answer.
    ASSERT_EQ(scanned.size(), 3u);
    EXPECT_EQ(scanned[0].nFileId, 10);
    EXPECT_EQ(scanned[0].nZekFileId, 1010);
    EXPECT_EQ(scanned[0].sName, "a.txt");
    EXPECT_EQ(scanned[0].nFlags, kZekScanFileKnown);
    EXPECT_EQ(scanned[2].nFileId, 77);
    EXPECT_EQ(scanned[2].sName, "");
    EXPECT_EQ(files.count(77), 1u);

    // The flag travels as 2.
    files = {{10, "a.txt"}};
    ASSERT_TRUE(pConnection->ScanFiles(3, 9, true, files, scanned, error)) << error.m_sText;
    requests = m_Archiver.RequestsOf(kJobScanFile);
    EXPECT_EQ((*MessageItems<ZekJobScanFileList>(requests.back().pMessage.get()))[0].m_lFileFlags, 2);
}

// Once the notice is known, each request of the job must fail on this side. The table calls them
// all with job 5 and mostly empty values, which do not matter because the refusal comes first.
TEST_F(ZekArchiverLinkPg, ATerminatedJobIsRefusedBeforeAnythingIsSentAndItsEndIsTrue)
{
    RegisterHere();
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    m_Archiver.SendJobTerminated(5);
    ASSERT_TRUE(WaitUntil([&] {
        CApiError check;
        return !pConnection->CheckJobActive(5, check);
    }));
    m_Archiver.ClearRequests();
    const int32_t nTerminated = KeyNumber("QVERR_JOB_TERMINATED_ON_ZEK");
    int64_t n1 = 0, n2 = 0;
    std::map<int64_t, std::string> files{{1, "f"}};
    std::vector<SZekScannedFile> scanned;
    std::array<unsigned char, 16> iv{};
    ZekJobFileData_Request_Msg data;
    data.m_Header.m_lJobId = 5;
    struct Case {
        const char* pszName;
        std::function<bool(CApiError&)> call;
    };
    // The functions capture by reference and write to the variables declared above, which
    // therefore have to outlive the table. SendFileData takes its job id from the message's
    // header, set to 5 before.
    const std::vector<Case> cases = {
        {"SelectAccount", [&](CApiError& e) { return pConnection->SelectAccount(5, "F", "A", nullptr, e); }},
        {"SelectClient",
         [&](CApiError& e) { return pConnection->SelectClient(5, "S", 0, 0, 0, 0, "", nullptr, 0, "", 0, "", e); }},
        {"SelectBackupSet", [&](CApiError& e) { return pConnection->SelectBackupSet(5, 1, 0, "a", "b", "c", e); }},
        {"StartArchiving",
         [&](CApiError& e) {
             return pConnection->StartArchiving(5, 0, 0, 0, 0, 0, 0, 0, "", "", nullptr, nullptr, "", n1, e);
         }},
        {"ScanDirectory", [&](CApiError& e) { return pConnection->ScanDirectory(5, "d", 0, 0, n1, e); }},
        {"ScanFiles", [&](CApiError& e) { return pConnection->ScanFiles(5, 1, false, files, scanned, e); }},
        {"SendLibraryFile", [&](CApiError& e) { return pConnection->SendLibraryFile(5, 1, nullptr, 0, n1, e); }},
        {"QueryLibraryFile", [&](CApiError& e) { return pConnection->QueryLibraryFile(5, 1, nullptr, 0, n1, e); }},
        {"CheckFileEncryption", [&](CApiError& e) { return pConnection->CheckFileEncryption(5, 1, 2, 3, iv, e); }},
        {"SendGeneration",
         [&](CApiError& e) { return pConnection->SendGeneration(5, 1, 2, 3, 4, 5, false, n1, n2, e); }},
        {"QueryGeneration",
         [&](CApiError& e) { return pConnection->QueryGeneration(5, 1, 2, 3, 4, 5, 6, 7, n1, e); }},
        {"SendFileData block", [&](CApiError& e) { return pConnection->SendFileData(data, 0, n1, e); }},
        {"SendFileData last", [&](CApiError& e) { return pConnection->SendFileData(data, 2, n1, e); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CApiError refused;
        EXPECT_FALSE(c.call(refused));
        EXPECT_EQ(refused.m_nNumber, nTerminated) << refused.m_sText;
        EXPECT_EQ(refused.m_nType, 0x301);
    }
    // The job was known to have ended before the call, so the refusal comes before the count. A
    // job that ends while the sender waits is another matter: there the block has already been
    // counted.
    EXPECT_EQ(data.m_Header.m_lBlockNo, 0) << "a refused block is not counted";
    // The end of the job is not sent, succeeds and forgets the id.
    EXPECT_TRUE(pConnection->EndJob(5, error)) << error.m_sText;
    EXPECT_TRUE(m_Archiver.Requests().empty());
    EXPECT_TRUE(pConnection->CheckJobActive(5, error));
}

// A sender on its own thread meets a closed flow and is released in three ways, one for each
// round, and at the end by the loss of the link. Just the first of these lets the block go out.
TEST_F(ZekArchiverLinkPg, FileDataWaitsWhileTheFlowIsClosedUntilItOpensTheJobEndsOrTheSenderStops)
{
    RegisterHere();
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
    // The flow is tested again every 10 ms instead of every second.
    pConnection->SetDataFlowPollInterval(std::chrono::milliseconds(10));

    struct Case {
        const char* pszName;
        int64_t nJobId;
        const char* pszErrorKey;  // null: posted
    };
    for (const Case& c : {Case{"the flow opens", 1, nullptr}, Case{"the job ends", 2, "QVERR_JOB_TERMINATED_ON_ZEK"},
                          Case{"the sender stops", 3, "QVERR_ZEK_JOB_STOPPED"}}) {
        SCOPED_TRACE(c.pszName);
        m_Archiver.SendDataQueue(0);
        ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsDataFlowOpen(); }));
        m_Archiver.ClearRequests();
        ZekJobFileData_Request_Msg data;
        data.m_Header.m_lJobId = c.nJobId;
        data.m_Header.m_lDataRef = 70;
        data.m_Header.m_nDataLen = 3;
        std::memcpy(data.m_Header.m_Data, "abc", 3);
        std::atomic<bool> bStop{false};
        std::atomic<bool> bDone{false};
        // bResult and sendError are plain variables. The sender writes them and this thread reads
        // them after join(), which makes that well defined; for the polling in between there is
        // the atomic bDone.
        bool bResult = false;
        CApiError sendError;
        std::thread sender([&] {
            int64_t nOut = 0;
            bResult = pConnection->SendFileData(data, kZekFileDataOpBlock, nOut, sendError,
                                                [&] { return bStop.load(); });
            bDone = true;
        });
        // Still waiting after many polls, with nothing sent.
        EXPECT_FALSE(WaitUntil([&] { return bDone.load(); }, std::chrono::milliseconds(200)));
        EXPECT_EQ(m_Archiver.RequestCount(kJobFileData), 0u);
        if (c.nJobId == 1)
            m_Archiver.SendDataQueue(1);
        else if (c.nJobId == 2)
            m_Archiver.SendJobTerminated(2);
        else
            bStop = true;  // nothing wakes it: the next poll sees it
        EXPECT_TRUE(WaitUntil([&] { return bDone.load(); }));
        sender.join();
        if (c.pszErrorKey == nullptr) {
            EXPECT_TRUE(bResult) << sendError.m_sText;
            // A block that is not the last is posted without an answer, so the call can return
            // before the archiving server has recorded it. Reading the count once could come too
            // early.
            ASSERT_TRUE(WaitUntil([&] { return m_Archiver.RequestCount(kJobFileData) == 1; }));
            int32_t nOperation = -1;
            const auto block = LastHeader<ZekJobFileDataReq>(m_Archiver, kJobFileData, &nOperation);
            EXPECT_EQ(nOperation, kZekFileDataOpBlock);
            EXPECT_EQ(block.m_lBlockNo, 1);
            EXPECT_EQ(block.m_lDataRef, 70);
            EXPECT_EQ(BytesOf(block.m_Data, 3), BytesOf("abc", 3));
        } else {
            EXPECT_FALSE(bResult);
            EXPECT_EQ(sendError.m_nNumber, KeyNumber(c.pszErrorKey)) << sendError.m_sText;
            EXPECT_EQ(m_Archiver.RequestCount(kJobFileData), 0u);
        }
        // The caller keeps its own message, counted once.
        EXPECT_EQ(data.m_Header.m_lBlockNo, 1);
    }

    // A closed flow on a link that goes down: the sender returns and
    // nothing goes; after that the link is reported as not valid.
    m_Archiver.SendDataQueue(0);
    ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsDataFlowOpen(); }));
    std::atomic<bool> bDone{false};
    std::thread sender([&] {
        ZekJobFileData_Request_Msg data;
        data.m_Header.m_lJobId = 4;
        int64_t nOut = 0;
        CApiError ignored;
        pConnection->SendFileData(data, kZekFileDataOpBlock, nOut, ignored);
        bDone = true;
    });
    // First makes sure that the sender is really waiting. If the links were dropped before it
    // started, the case would merely repeat the check of a lost link that follows.
    EXPECT_FALSE(WaitUntil([&] { return bDone.load(); }, std::chrono::milliseconds(100)));
    m_Archiver.DropAll();
    EXPECT_TRUE(WaitUntil([&] { return bDone.load(); }));
    sender.join();
    ZekJobFileData_Request_Msg data;
    int64_t nOut = 0;
    // The link is down by now, and a closed flow reads as open on such a link, so this call does
    // not wait but comes back with the error for a connection that is not valid.
    EXPECT_FALSE(pConnection->SendFileData(data, kZekFileDataOpLast, nOut, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_CONNECTION_NOT_VALID")) << error.m_sText;
    EXPECT_EQ(error.m_nType, 0x301);
}

// Bit 0x4 of the setting decides about the keys. On a plain link with the bit set the selection as
// a whole is refused; it is not sent without the keys, which would look like a success to the
// caller.
TEST_F(ZekArchiverLinkPg, EscrowedKeysTravelOnlyWhenTheSettingAsksAndNeverOnAPlainLink)
{
    RegisterHere();
    m_Archiver.AllowPlain(true);
    SetZekPlainLinkAllowed(true);
    COverrideSettings settings;
    struct Case {
        const char* pszName;
        long nEscrow;     // setting -21
        bool bPlain;      // setting -9
        bool bSent;       // the selection goes out
        bool bKeys;       // with the keys
    };
    // The value 0x3 sets the two bits below the one that counts, so a test for a setting other
    // than 0 would fail in the second round.
    for (const Case& c : {Case{"off", 0, false, true, false}, Case{"other bits", 0x3, false, true, false},
                          Case{"on", 0x4, false, true, true}, Case{"off, plain", 0, true, true, false},
                          Case{"on, plain", 0x4, true, false, false}}) {
        SCOPED_TRACE(c.pszName);
        settings.SetLong(configid::kKeyEscrowSettings, c.nEscrow);
        // Has to be set before the link is made, because this setting decides whether the link is
        // plain; IsPlain() below confirms that the round got the kind it asked for.
        settings.SetLong(configid::kArchiverLinkFlag, c.bPlain ? 1 : 0);
        std::shared_ptr<CZekArchiverConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(GetZekArchiverConnection(pConnection, error, true)) << error.m_sText;
        EXPECT_EQ(pConnection->IsPlain(), c.bPlain);
        m_Archiver.ClearRequests();
        const bool bSelected =
            pConnection->SelectClient(1, "SN-ONE", 0, 0, 0, 0, "d", nullptr, 3, "client-key", 4, "account-key", error);
        EXPECT_EQ(bSelected, c.bSent) << error.m_sText;
        if (!c.bSent) {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_ZEK_KEYS_ON_PLAIN_LINK"));
            EXPECT_EQ(error.m_nType, 0x301);
            // The error text may end up in places where a key must not be seen, so it has to do
            // without the key's value.
            EXPECT_EQ(error.m_sText.find("client-key"), std::string::npos) << error.m_sText;
            EXPECT_TRUE(m_Archiver.Requests().empty());
            continue;
        }
        const auto client = LastHeader<ZekJobSelectClientReq>(m_Archiver, kJobSelectClient);
        // Without the setting the key types go as 0 and the keys as empty texts. The call passes 3
        // and 4, values other than 0, so a type that slipped through would show.
        EXPECT_EQ(client.m_nClientKeyType, c.bKeys ? 3 : 0);
        EXPECT_EQ(client.m_sClientKey, c.bKeys ? "client-key" : "");
        EXPECT_EQ(client.m_nAccountKeyType, c.bKeys ? 4 : 0);
        EXPECT_EQ(client.m_sAccountKey, c.bKeys ? "account-key" : "");
    }
}

}  // namespace
}  // namespace zekarchiverlink
