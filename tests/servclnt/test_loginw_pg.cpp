// The client login over a real connection (the test client's two LoginW
// exchanges) against a system database of the test's own and the process's
// director: what an accepted login answers and records (flags, the session's
// ids, kind and grants, the registration of a template's new machine), that
// every refusal leaves the session logged out with an event-log row, and
// what the classifier lets through before and after the login.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/bandwidthcontrol.h"
#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/loginw.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/links/soapintegration.h"

namespace loginw_pg {

constexpr uint8_t kPrivateSeed = 0x40;
constexpr uint8_t kAccountSeed = 0x10;
constexpr uint8_t kMachineSeed = 0x20;

template <size_t N>
void Fill(unsigned char (&bytes)[N], uint8_t nSeed, uint8_t nStep)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<uint8_t>(nSeed + nStep * n + 1);
}

template <size_t N>
std::string Bytea(const unsigned char (&bytes)[N])
{
    std::string sHex = "'\\x";
    char sz[3];
    for (unsigned char n : bytes) {
        std::snprintf(sz, sizeof sz, "%02x", n);
        sHex += sz;
    }
    return sHex + "'::bytea";
}

class LoginWTest : public CServerDatabaseTest {
protected:
    LoginWTest() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        GetQvDirector().InvalidateInternalCustomerList();
        GetQvDirector().setSysID(CQvDirector::kBoxIds, 1000);
        GetQvDirector().setSysID(CQvDirector::kLocationIds, 5000);
        m_bAttached = true;
        CApiError error;
        ASSERT_TRUE(g_SOAPIntegrationManager.LoadSettings(error)) << error.m_sText;
        ASSERT_TRUE(Fixture());
        Connect();
    }
    void TearDown() override
    {
        Disconnect();
        GetQvDirector().setSystemActivitiesState(true);
        g_Configure.SetActivityDisabled(101, false);
        if (m_bAttached)
            GetQvDirector().InvalidateInternalCustomerList();
    }

    // A new connection on a new listener (the session of a case).
    void Connect()
    {
        Disconnect();
        m_pServer = std::make_unique<CTestClientServer>();
        m_pClient = std::make_unique<CTestClient>();
        ASSERT_TRUE(m_pServer->Start());
        CApiError error;
        ASSERT_TRUE(m_pClient->Connect(m_pServer->Port(), error)) << error.m_sText;
        m_pSession = m_pServer->OnlySession();
        ASSERT_NE(m_pSession, nullptr);
    }
    void Disconnect()
    {
        m_pSession.reset();
        if (m_pClient)
            m_pClient->Connection().Close();
        if (m_pServer)
            m_pServer->Finish();
        m_pClient.reset();
        m_pServer.reset();
    }
    // The next case of a table: a new session, no event rows or client
    // attributes of the one before, the director's settings back.
    void NextCase()
    {
        GetQvDirector().setSystemActivitiesState(true);
        g_Configure.SetActivityDisabled(101, false);
        GetQvDirector().InvalidateInternalCustomerList();
        FlushEventLog();
        ASSERT_TRUE(m_Db.Exec("DELETE FROM event_log") && m_Db.Exec("DELETE FROM qvclientinfo"));
        Connect();
    }

    bool Fixture()
    {
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        Fill(aPrivate, kPrivateSeed, 7);
        Fill(aAccount, kAccountSeed, 7);
        Fill(aMachine, kMachineSeed, 13);
        const std::string sPriv = Bytea(aPrivate);
        const std::string sMachine = Bytea(aMachine);
        return m_Db.Exec("UPDATE var_data SET sys_id = 'X7'") &&
               m_Db.Exec("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES "
                         "(1, 'ACC', 0, " + Bytea(aAccount) + "), (2, 'OTHER', 0, " + Bytea(aAccount) + ")") &&
               m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                         "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, "
                         "new_system_ip) VALUES "
                         "(20, 'ACC', 'C-OK', 1, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(21, 'ACC', 'C-SUSP', 2, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(22, 'ACC', 'C-FAR', 1, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(23, 'ACC', 'C-REG', 4, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(24, 'ACC', 'C-TMPL', 1, 4 | 512, NULL, 0, 0, 3, '', '', ''), "
                         "(25, 'ACC', 'C-NEW', 1, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(30, 'OTHER', 'O-1', 1, 0, " + sPriv + ", 0, 0, 0, '', '', '')") &&
               m_Db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) SELECT box_id, '0.0.0.0', "
                         "'255.255.255.255' FROM qvbox WHERE box_id <> 22") &&
               m_Db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES "
                         "(22, '10.0.0.1', '10.0.0.255')") &&
               m_Db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES "
                         "(20, 0, " + sMachine + "), (21, 0, " + sMachine + "), (22, 0, " + sMachine + "), "
                         "(23, 0, " + sMachine + "), (24, 0, NULL), (25, 0, NULL), (30, 0, " + sMachine + ")") &&
               m_Db.Exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (24, 1)") &&
               m_Db.Exec("INSERT INTO qvbox_size (box_id) VALUES (24)") &&
               m_Db.Exec("INSERT INTO billing_server (ip, status) VALUES ('192.0.2.1', 1)");
    }

    // The client's received-at attribute, so many seconds before now.
    bool ReceivedAgo(int64_t nBoxId, int64_t nSeconds)
    {
        return m_Db.Exec("INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES (" +
                         std::to_string(nBoxId) + ", 0, 10, 'Received', '" +
                         std::to_string(static_cast<int64_t>(time(nullptr)) - nSeconds) + "')");
    }

    static TestClientLogin Login(const char* pszNumber, const char* pszAccount = "ACC", uint32_t nKind = 102)
    {
        TestClientLogin login;
        login.sClientNumber = pszNumber;
        login.sAccountNumber = pszAccount;
        login.nKind = nKind;
        login.nPlatform = 3;
        Fill(login.aPrivateCookie, kPrivateSeed, 7);
        Fill(login.aAccountCookie, kAccountSeed, 7);
        Fill(login.aHardware, kMachineSeed, 13);
        return login;
    }

    std::string EventRows(int64_t nNumber)
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, userid, ex_text FROM event_log WHERE error = " + std::to_string(nNumber) +
                          " ORDER BY ev_id");
    }

    std::unique_ptr<CTestClientServer> m_pServer;
    std::unique_ptr<CTestClient> m_pClient;
    std::shared_ptr<CClientServer> m_pSession;
    bool m_bAttached = false;
};

TEST_F(LoginWTest, AcceptedLoginsAnswerTheirFlagsAndFillTheSession)
{
    struct Case {
        const char* pszName;
        const char* pszNumber;
        uint32_t nKind;
        int64_t nReceivedAgo;  // -1: no attribute row
        int64_t nFlags;
    };
    const Case cases[] = {
        {"fresh restore client", "C-OK", 102, 0, 0},
        {"received within a day", "C-OK", 102, 86300, 0},
        {"received more than a day ago", "C-OK", 102, 86500, 0x1},
        {"received more than a day ahead", "C-OK", 102, -86500, 0x1},
        {"no received-at attribute", "C-OK", 102, -1, 0x1},
        {"administration kind", "C-OK", 103, 0, 0x1},
        {"backup kind, backups allowed", "C-OK", 101, 0, 0},
        {"first contact of the node stores its registration", "C-NEW", 102, 0, 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NextCase();
        ASSERT_FALSE(HasFatalFailure());
        const int64_t nBox = std::string(c.pszNumber) == "C-OK" ? 20 : 25;
        if (c.nReceivedAgo >= 0 || c.nReceivedAgo < -1) {
            ASSERT_TRUE(ReceivedAgo(nBox, c.nReceivedAgo));
        }
        const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, Login(c.pszNumber, "ACC", c.nKind));
        ASSERT_NE(answers.pHandshake, nullptr);
        ASSERT_EQ(answers.pHandshake->m_Error.m_nNumber, 0) << answers.pHandshake->m_Error.m_sText;
        // The challenge: the server's clock, the nonce back, the connection.
        EXPECT_LE(std::abs(static_cast<int64_t>(answers.challenge.nSessionValue) - time(nullptr)), 2);
        EXPECT_EQ(answers.challenge.aNonce[0], 0x11);
        EXPECT_EQ(answers.challenge.aNonce[3], 0x44);
        EXPECT_EQ(answers.challenge.nConnectionId, static_cast<uint32_t>(m_pSession->ConnectionNumber()));
        EXPECT_EQ(answers.pHandshake->m_Header.m_nLoginFlags, 0);
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
        EXPECT_EQ(answers.pAccept->m_Header.m_nLoginFlags, c.nFlags);
        EXPECT_EQ(answers.pAccept->m_Header.m_nLoginDataLength, 0);

        EXPECT_TRUE(m_pSession->IsLoggedIn());
        EXPECT_EQ(m_pSession->GetUserName(), c.pszNumber);
        EXPECT_EQ(m_pSession->GetSecondText(), "ACC");
        EXPECT_EQ(m_pSession->GetOriginText(), "127.0.0.1");
        const ClientSessionIds ids = m_pSession->SessionIds();
        EXPECT_EQ(ids.nAccountId, 1);
        EXPECT_EQ(ids.nClientId, nBox);
        const ClientLoginDetails details = m_pSession->LoginDetails();
        EXPECT_EQ(details.m_nClientKind, static_cast<int32_t>(c.nKind));
        EXPECT_EQ(details.m_nClientPlatform, 3);
        EXPECT_FALSE(details.m_bTwoFactorRequired);
        EXPECT_EQ(m_pSession->ActivityId(), m_pSession->ConnectionNumber());
        EXPECT_EQ(EventRows(KeyNumber("RODOZIRIZ_LOGIN_ACCEPT_INF")), "0|" + std::string(c.pszNumber) + "|127.0.0.1\n");
    }
}

// The values of the first-exchange block arrive as they were meant: a clock
// whose low 16 bits are 0xFFFF gives a challenge the client echoes as it
// read it (it was refused), and a limit whose bytes hold that unit (-1: no
// limit) is sent as one that travels.
namespace {
time_t g_tLoginTestClock = 0;
}  // namespace

TEST_F(LoginWTest, TheFirstExchangeCarriesNoValueTheClientWouldReadOtherwise)
{
    const struct {
        const char* pszName;
        uint32_t nClock;
        int64_t nLimit;     // -2: no bandwidth row
        int32_t nRead;      // the limit the client reads
        uint32_t nSession;  // the challenge the client reads
    } cases[] = {
        {"plain clock, no limit row", 0x6543210A, -2, 0, 0x6543210A},
        {"low 16 bits 0xFFFF", 0x6544FFFF, -2, 0, 0x6544FFFE},
        {"limit -1 (no limit)", 0x6543210A, -1, 0, 0x6543210A},
        {"limit 65535", 0x6543210A, 65535, 65534, 0x6543210A},
        {"limit 0x1FFFF", 0x6543210A, 0x1FFFF, 0x1FFFE, 0x6543210A},
        {"limit 300000", 0x6543210A, 300000, 300000, 0x6543210A},
    };
    SetLoginClock([] { return g_tLoginTestClock; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        NextCase();
        ASSERT_FALSE(HasFatalFailure());
        g_tLoginTestClock = static_cast<time_t>(c.nClock);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM bandwidth"));
        if (c.nLimit != -2) {
            ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, limit_tosystem) VALUES (20, " +
                                  std::to_string(c.nLimit) + ")"));
        }
        const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, Login("C-OK"));
        ASSERT_NE(answers.pHandshake, nullptr);
        ASSERT_EQ(answers.pHandshake->m_Error.m_nNumber, 0) << answers.pHandshake->m_Error.m_sText;
        EXPECT_EQ(answers.challenge.nSessionValue, c.nSession);
        EXPECT_EQ(answers.challenge.nBandwidthLimit, c.nRead);
        ASSERT_NE(answers.pAccept, nullptr);
        EXPECT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
        EXPECT_TRUE(m_pSession->IsLoggedIn());
    }
    SetLoginClock(nullptr);
}

// A new machine logging in with a template's number: the director makes
// its client, the answer carries the new number scrambled, the login goes
// on under it, and deletions need the second factor.
TEST_F(LoginWTest, ATemplatesNewMachineIsRegisteredAndLogsInUnderItsNewNumber)
{
    // A machine no client of the account knows.
    TestClientLogin login = Login("C-TMPL");
    Fill(login.aHardware, 0x55, 13);
    const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, login);
    ASSERT_NE(answers.pAccept, nullptr);
    ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    char szNumber[64];
    ASSERT_GT(GetAssignedClientNumber(kDefaultLoginScramblerKey, answers.pAccept->m_Header, szNumber, sizeof szNumber),
              0u);
    const std::string sNew = szNumber;
    EXPECT_EQ(m_Db.Query("SELECT box_id, template_qvbox_snum FROM qvbox WHERE qvbox_snum = '" + sNew + "'"),
              "1001|C-TMPL\n");
    // Registration stored and the template's login option.
    EXPECT_EQ(answers.pAccept->m_Header.m_nLoginFlags, 0x1 | 0x2 | 0x10);
    EXPECT_TRUE(m_pSession->IsLoggedIn());
    EXPECT_EQ(m_pSession->GetUserName(), sNew);
    EXPECT_EQ(m_pSession->SessionIds().nClientId, 1001);
    EXPECT_TRUE(m_pSession->LoginDetails().m_bTwoFactorRequired);
    EXPECT_EQ(EventRows(KeyNumber("RODOZIRIZ_NEW_QVCLIENT_INF")), "0|" + sNew + "|127.0.0.1\n");
}

// Every refusal leaves the session logged out, without ids, and the failed
// request in the event log.
TEST_F(LoginWTest, EveryRefusalLeavesTheSessionLoggedOutWithAnEventRow)
{
    struct Case {
        const char* pszName;
        TestClientLogin login;
        const char* pszKey;  // null: the director's own refusal
        bool bHandshakeRefused;
        bool bActivitiesOff = false;
        bool bBackupsOff = false;
    };
    TestClientLogin wrongEcho = Login("C-OK");
    wrongEcho.nEchoOffset = 1;
    TestClientLogin noHandshake = Login("C-OK");
    noHandshake.bHandshake = false;
    TestClientLogin wrongCookie = Login("C-OK");
    wrongCookie.aPrivateCookie[0] ^= 0xFF;
    const Case cases[] = {
        {"unknown client", Login("C-NONE"), nullptr, true},
        {"suspended client", Login("C-SUSP"), nullptr, true},
        {"address outside the client's range", Login("C-FAR"), nullptr, true},
        {"another customer's account number", Login("O-1", "ACC"), nullptr, false},
        {"wrong private cookie", wrongCookie, nullptr, false},
        {"challenge not echoed", wrongEcho, "RODOZIRIZ_LOGIN_REJECT_ERR", false},
        {"no handshake, no echo of the creation time", noHandshake, "RODOZIRIZ_LOGIN_REJECT_ERR", false},
        {"system activities disabled", Login("C-OK"), "RODOZIRIZ_SYSTEM_ACTIVITY_DISABLE_ERR", true, true},
        {"backup while backups are off", Login("C-OK", "ACC", 101), "RODOZIRIZ_BACKUP_ACTIVITY_DISABLE_ERR", false,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NextCase();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ReceivedAgo(20, 0));
        GetQvDirector().setSystemActivitiesState(!c.bActivitiesOff);
        g_Configure.SetActivityDisabled(101, c.bBackupsOff);
        const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, c.login);
        // The director refuses some at the handshake already.
        const bool bAtHandshake = answers.pHandshake && answers.pHandshake->m_Error.m_nNumber != 0;
        if (c.bHandshakeRefused) {
            EXPECT_TRUE(bAtHandshake);
        }
        const LoginW_Response_Msg* pRefused = bAtHandshake ? answers.pHandshake.get() : answers.pAccept.get();
        ASSERT_NE(pRefused, nullptr);
        EXPECT_NE(pRefused->m_Error.m_nNumber, 0);
        if (c.pszKey != nullptr) {
            EXPECT_EQ(pRefused->m_Error.m_nNumber, KeyNumber(c.pszKey)) << pRefused->m_Error.m_sText;
        }
        if (bAtHandshake) {
            EXPECT_EQ(answers.pAccept, nullptr);
            EXPECT_EQ(pRefused->m_Header.m_nLoginDataLength, 0);
        }
        EXPECT_FALSE(m_pSession->IsLoggedIn());
        EXPECT_EQ(m_pSession->SessionIds().nClientId, 0);
        EXPECT_EQ(m_pSession->SessionIds().nAccountId, 0);
        EXPECT_EQ(EventRows(KeyNumber("RODOZIRIZ_LOGIN_ACCEPT_INF")), "");
        FlushEventLog();
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE error = " +
                             std::to_string(pRefused->m_Error.m_nNumber) + " AND ev_text LIKE '%ApiMsg: 24 Ver: 2%'"),
                  "1\n");
        // The session still answers its pre-login requests.
        KeepAlive_Request_Msg keepAlive;
        EXPECT_EQ(m_pClient->Call<KeepAlive_Response_Msg>(keepAlive, 0)->m_Error.m_nNumber, 0);
    }
}

// The accepted login puts the client's send limit on the connection; a
// handshake alone does not.
TEST_F(LoginWTest, TheAcceptedLoginLimitsWhatTheConnectionSendsToTheClient)
{
    ASSERT_TRUE(ReceivedAgo(20, 0));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, limit_toclient) VALUES (20, 64)"));
    const std::shared_ptr<Api_Manager> pConnection = m_pSession->GetConnection();
    ASSERT_NE(pConnection, nullptr);
    TestClientLogin refused = Login("C-OK");
    refused.nEchoOffset = 1;
    ASSERT_NE(m_pClient->LogIn(kDefaultLoginScramblerKey, refused).pAccept, nullptr);
    EXPECT_EQ(pConnection->GetBandwidthControl(), nullptr);

    const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, Login("C-OK"));
    ASSERT_NE(answers.pAccept, nullptr);
    ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    CBandwidthControl* pControl = pConnection->GetBandwidthControl();
    ASSERT_NE(pControl, nullptr);
    EXPECT_EQ(pControl, g_BandWidthManager.GetClientControl(20));
    EXPECT_EQ(pControl->GetCurrentLimit(), 64 * 1024);
    // The session still talks under the limit.
    KeepAlive_Request_Msg keepAlive;
    EXPECT_EQ(m_pClient->Call<KeepAlive_Response_Msg>(keepAlive, 0)->m_Error.m_nNumber, 0);
}

// The customer's LDAP setting: the flags, and whether the session must give
// LDAP credentials before its guarded requests (no LDAP server is reachable
// here: such a request is refused).  Without a setting the login is as
// before.
TEST_F(LoginWTest, TheCustomersLdapSettingFlagsTheLoginAndGuardsTheSession)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO ldap_qvsys (address, domain, username) VALUES ('127.0.0.1:1', 'CORP', "
                          "'binder')"));
    struct Case {
        const char* pszName;
        const char* pszAccountSetting;   // flag of ldap_customer's row; null: none
        const char* pszClientSetting;    // flag of ldap_qvbox's row; null: none
        uint32_t nKind;
        int16_t nPlatform;
        int64_t nFlags;
        bool bRequired;
    };
    const Case cases[] = {
        {"no setting: as before", nullptr, "0", 101, 3, 0, false},
        {"setting, client without one, backup kind", "0", nullptr, 101, 3, 0x4 | 0x8, true},
        {"setting, client with one", "0", "0", 102, 3, 0x4, true},
        {"the client's setting removed while shared counts as none", "0", "1", 102, 3, 0x4 | 0x8, true},
        {"the customer's setting removed while shared counts as none", "1", nullptr, 101, 3, 0, false},
        {"a platform without LDAP", "0", nullptr, 101, 50, 0, false},
        {"a kind LDAP does not guard", "0", nullptr, 108, 3, 0x4 | 0x8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NextCase();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ReceivedAgo(20, 0));
        ASSERT_TRUE(m_Db.Exec("DELETE FROM ldap_customer; DELETE FROM ldap_qvbox"));
        if (c.pszAccountSetting != nullptr) {
            ASSERT_TRUE(m_Db.Exec("INSERT INTO ldap_customer (account_id, ldap_id, domain, flag) SELECT 1, ldap_id, "
                                  "'CORP', " + std::string(c.pszAccountSetting) + " FROM ldap_qvsys"));
        }
        if (c.pszClientSetting != nullptr) {
            ASSERT_TRUE(m_Db.Exec("INSERT INTO ldap_qvbox (box_id, domain, username, flag) VALUES (20, 'CORP', "
                                  "'alice', " + std::string(c.pszClientSetting) + ")"));
        }
        TestClientLogin login = Login("C-OK", "ACC", c.nKind);
        login.nPlatform = c.nPlatform;
        const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
        EXPECT_EQ(answers.pAccept->m_Header.m_nLoginFlags, c.nFlags);
        EXPECT_TRUE(m_pSession->IsLoggedIn());
        EXPECT_EQ(m_pSession->IsLdapRequired(), c.bRequired);

        // A request the LDAP gate guards.
        StartBackup_Request_Msg start;
        start.m_Header.m_nBackupSetId = 0;   // refused by the start itself when it gets there
        const auto answer = m_pClient->Call<StartBackup_Response_Msg>(start, 0);
        if (c.bRequired)
            EXPECT_EQ(answer->m_Error.m_sText, "LDAP validation failed.");
        else
            EXPECT_EQ(answer->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_DIR_LOCATION")) << answer->m_Error.m_sText;
        // Requests outside the gate pass either way.
        ActivityStatus_Request_Msg status;
        EXPECT_EQ(m_pClient->Call<ActivityStatus_Response_Msg>(status, 1)->m_Error.m_nNumber, 0);
    }
}

// A setting that cannot be read refuses the login with its error.
TEST_F(LoginWTest, AnUnreadableLdapSettingRefusesTheLogin)
{
    ASSERT_TRUE(ReceivedAgo(20, 0));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO ldap_customer (account_id, domain) VALUES (1, 'CORP')"));
    ASSERT_TRUE(m_Db.Exec("DROP TABLE ldap_qvbox"));
    const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, Login("C-OK", "ACC", 101));
    ASSERT_NE(answers.pAccept, nullptr);
    EXPECT_NE(answers.pAccept->m_Error.m_sText.find("ldap_qvbox"), std::string::npos)
        << answers.pAccept->m_Error.m_sText;
    EXPECT_FALSE(m_pSession->IsLoggedIn());
    EXPECT_EQ(EventRows(KeyNumber("RODOZIRIZ_LOGIN_ACCEPT_INF")), "");
}

// A second LoginW on a logged-in session is refused and changes nothing.
TEST_F(LoginWTest, ASecondLoginIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(ReceivedAgo(20, 0));
    const TestClientLoginAnswers first = m_pClient->LogIn(kDefaultLoginScramblerKey, Login("C-OK"));
    ASSERT_NE(first.pAccept, nullptr);
    ASSERT_EQ(first.pAccept->m_Error.m_nNumber, 0) << first.pAccept->m_Error.m_sText;
    const ClientSessionIds before = m_pSession->SessionIds();
    const time_t tChallenge = m_pSession->GetLoginStamp();

    TestClientLogin other = Login("C-REG");
    other.nNode = 5;
    other.nPlatform = 9;
    const TestClientLoginAnswers second = m_pClient->LogIn(kDefaultLoginScramblerKey, other);
    ASSERT_NE(second.pHandshake, nullptr);
    EXPECT_EQ(second.pHandshake->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_LOGIN_REJECT_ERR"));
    EXPECT_TRUE(m_pSession->IsLoggedIn());
    EXPECT_EQ(m_pSession->GetUserName(), "C-OK");
    EXPECT_EQ(m_pSession->SessionIds().nClientId, before.nClientId);
    EXPECT_EQ(m_pSession->SessionIds().nBoxClusterId, 0);
    EXPECT_EQ(m_pSession->LoginDetails().m_nClientPlatform, 3);
    EXPECT_EQ(m_pSession->GetLoginStamp(), tChallenge);
    // The working session is not marked as a failed login (which the
    // watchdog would close).
    const std::shared_ptr<Api_Manager> connection = m_pSession->GetConnection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->GetFailedLoginTime(), 0);
}

// Before the login every request of the table but the four pre-login ones
// is unauthorised and reaches no handler; after it an operation the table
// does not list is unknown.
TEST_F(LoginWTest, TheClassifierOpensTheTableOnlyAfterTheLogin)
{
    const int64_t nUnauthorized = KeyNumber("QVERR_UNAUTHORIZED_REQUEST");
    const int64_t nUnknown = KeyNumber("QVERR_UNKNOWN_OPERATION");
    CApiMessageTable& table = TestClientMessages();
    auto callEvery = [&](bool bLoggedIn) {
        for (const ApiMessageEntry* pRow : table.Entries()) {
            const int nId = pRow->nMessageId;
            if (nId == 10 || nId == 5562 || nId == 24 || nId == 4318)
                continue;
            SCOPED_TRACE(std::to_string(nId) + "/" + std::to_string(pRow->nVersion));
            std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(nId, pRow->nVersion, Api_Creator::kRequest));
            std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(nId, pRow->nVersion, 2));
            ASSERT_NE(pRequest, nullptr);
            if (!bLoggedIn) {
                m_pClient->Connection().Manager()->CallOperation(pRequest.get(), pResponse.get(),
                                                               pRow->operations[0].nOperation == kAnyOperation
                                                                   ? 0
                                                                   : pRow->operations[0].nOperation,
                                                               0);
                EXPECT_EQ(pResponse->m_Error.m_nNumber, nUnauthorized) << pResponse->m_Error.m_sText;
            } else if (pRow->operations.Flags(99) < 0) {   // rows that take every operation answer it themselves
                m_pClient->Connection().Manager()->SendRequest(pRequest.get(), pResponse.get(), 99, 0);
                EXPECT_EQ(pResponse->m_Error.m_nNumber, nUnknown) << pResponse->m_Error.m_sText;
            }
        }
    };
    callEvery(false);
    EXPECT_FALSE(m_pSession->IsLoggedIn());
    ASSERT_TRUE(ReceivedAgo(20, 0));
    const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, Login("C-OK"));
    ASSERT_NE(answers.pAccept, nullptr);
    ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    callEvery(true);
    // LoginW itself in another operation: unauthorised before, unknown after.
    LoginW_Request_Msg login;
    EXPECT_EQ(m_pClient->CallWithParts<LoginW_Response_Msg>(login, 1, 1)->m_Error.m_nNumber, nUnknown);
}

}  // namespace loginw_pg

namespace loginw_pg {

// LoginCookie before the login: a block below the limit replaces the
// earlier one, one at the limit is refused and the earlier one stays; an
// accepting login uses it up.
TEST_F(LoginWTest, ALoginCookieBelowTheLimitIsKeptForTheNextLoginOnly)
{
    struct Case {
        int32_t nLength;
        int64_t nError;  // 0 or the refusal
        size_t nKept;
    };
    const int64_t nTooLong = KeyNumber("QVERR_INVALID_BUFFER_SIZE");
    const Case cases[] = {{100, 0, 100}, {16535, 0, 16535}, {16536, nTooLong, 16535}, {20000, nTooLong, 16535},
                          {0, 0, 0}, {7, 0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nLength);
        auto pCookie = std::make_unique<LoginCookie_Request_Msg>();
        pCookie->m_Header.m_nCookieLength = c.nLength;
        pCookie->m_Header.m_Cookie[0] = 'k';
        EXPECT_EQ(m_pClient->Call<LoginCookie_Response_Msg>(*pCookie, 0)->m_Error.m_nNumber, c.nError);
        EXPECT_EQ(m_pSession->GetLoginCookieSize(), c.nKept);
    }
    // Another operation is no pre-login request.
    auto pCookie = std::make_unique<LoginCookie_Request_Msg>();
    EXPECT_EQ(m_pClient->CallWithParts<LoginCookie_Response_Msg>(*pCookie, 1, 1)->m_Error.m_nNumber,
              KeyNumber("QVERR_UNAUTHORIZED_REQUEST"));
    EXPECT_EQ(m_pSession->GetLoginCookieSize(), 7u);

    ASSERT_TRUE(ReceivedAgo(20, 0));
    const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, Login("C-OK"));
    ASSERT_NE(answers.pAccept, nullptr);
    ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    EXPECT_EQ(m_pSession->GetLoginCookieSize(), 0u);
}

}  // namespace loginw_pg
