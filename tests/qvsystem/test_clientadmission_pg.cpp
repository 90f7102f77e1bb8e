// Client admission and login on a server database of the test's own: every
// refusal of canConnect and tryLogin leaves every row as it was, a first
// contact stores both cookies and the node's description, a template client
// makes clients until its count runs out and gives a known machine its own
// number back, a failure after the template copy leaves no client, the
// short login answers a weekly schedule, a reopened registration stores the
// new cookie, and no cookie, description or login data reaches an error
// text, the event log or the system log.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/keynumber.h"
#include "common/loopbacklistener.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/serverstoragefixture.h"
#include "common/soaploginpeer.h"
#include "common/tempdir.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvsystem/app/clientadmissionservices.h"
#include "qvsystem/director/clientcreation.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "sysrecords/recordfiles.h"
#include "system/links/soapintegration.h"

namespace {

EncCookie Cookie(uint8_t nSeed)
{
    EncCookie cookie{};
    for (size_t n = 0; n < cookie.size(); ++n)
        cookie[n] = static_cast<uint8_t>(nSeed + 7 * n + 1);
    return cookie;
}

HardwareDescription Description(uint8_t nSeed)
{
    HardwareDescription description{};
    for (size_t n = 0; n < description.size(); ++n)
        description[n] = static_cast<uint8_t>(nSeed + 13 * n + 3);
    return description;
}

template <typename Bytes>
std::string Hex(const Bytes& bytes)
{
    std::string sHex;
    char sz[3];
    for (uint8_t n : bytes) {
        std::snprintf(sz, sizeof(sz), "%02x", n);
        sHex += sz;
    }
    return sHex;
}

template <typename Bytes>
std::string Bytea(const Bytes& bytes)
{
    return "'\\x" + Hex(bytes) + "'::bytea";
}

const EncCookie kAccountCookie = Cookie(0x10);
const EncCookie kPrivateCookie = Cookie(0x40);
const HardwareDescription kMachine = Description(0x20);
const char kLoginData[] = "login-secret-4711";

// The server's services with the event-log rows also kept here.
class CRecordingServices : public CServerAdmissionServices {
public:
    void LogError(const CApiError& error, const char* pszWhere) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Logged += std::string(pszWhere) + ": " + error.m_sText + "\n";
        }
        CServerAdmissionServices::LogError(error, pszWhere);
    }
    void ClientCreated(int64_t nAccountId, int64_t nClientId) override
    {
        m_Created.push_back({nAccountId, nClientId});
        CServerAdmissionServices::ClientCreated(nAccountId, nClientId);
    }
    std::string Logged()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Logged;
    }

    std::vector<std::pair<int64_t, int64_t>> m_Created;

private:
    std::mutex m_Mutex;
    std::string m_Logged;
};

// A live storage location for the folders and record files of new clients
// and stored cookies.
class ClientAdmission : public CServerStorageTest {
protected:
    ClientAdmission() : CServerStorageTest("qvadmission_", true) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_PreviousSink = CPlatformLogger::SetSink([this](int, const char* pszText) {
            std::lock_guard<std::mutex> lock(m_SystemLogMutex);
            m_SystemLog += std::string(pszText) + "\n";
        });
        m_bSinkSet = true;
        m_Director.AttachAdmissionServices(&m_Services);
        m_Director.setSysID(CQvDirector::kBoxIds, 1000);
        m_Director.setSysID(CQvDirector::kLocationIds, 5000);
        CApiError error;
        ASSERT_TRUE(g_SOAPIntegrationManager.LoadSettings(error)) << error.m_sText;
        ASSERT_TRUE(Fixture());
    }

    void TearDown() override
    {
        if (m_bSinkSet)
            CPlatformLogger::SetSink(m_PreviousSink);
        CServerStorageTest::TearDown();
        g_StorageGroup.Invalidate();
    }

    // The physical path of a logical one on the location.
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    static std::string ClientFolder(int64_t nAccountId, int64_t nClientId)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccountId, nClientId);
        return sFolder;
    }

    bool Fixture()
    {
        const std::string sAcc = Bytea(kAccountCookie);
        const std::string sPriv = Bytea(kPrivateCookie);
        return m_Db.Exec("UPDATE var_data SET sys_id = 'X7'") &&
               m_Db.Exec("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES "
                         "(1, 'ACC', 0, " + sAcc + "), (2, 'LOCKED', 1, NULL), (3, 'MIGR', 16, NULL), "
                         "(4, 'SOLO', 0, NULL), (6, 'TWO', 0, NULL)") &&
               m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                         "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, "
                         "new_system_ip) VALUES "
                         "(101, 'ACC', 'C-OK', 1, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(102, 'ACC', 'C-SUSP', 2, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(103, 'ACC', 'C-DEACT', 3, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(104, 'ACC', 'C-REG', 4, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(105, 'ACC', 'C-PERIOD', 1, 0, " + sPriv + ", 0, 1000, 0, '', '', ''), "
                         "(106, 'ACC', 'C-NODE', 1, 2, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(107, 'ACC', 'C-TMPL0', 1, 4, NULL, 0, 0, 0, '', '', ''), "
                         "(108, 'ACC', 'C-NOADDR', 1, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(109, 'ACC', 'C-BADADDR', 1, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(110, 'ACC', 'C-TMPL', 1, 4 | 512, NULL, 0, 0, 3, '', '', ''), "
                         "(111, 'ACC', 'N-OPEN', 4, 2, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(112, 'ACC', 'N-ZERO', 0, 2, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(113, 'ACC', 'N-NOROW', 1, 2, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(201, 'LOCKED', 'L-1', 1, 0, NULL, 0, 0, 0, '', '', ''), "
                         "(301, 'MIGR', 'M-1', 3, 0, NULL, 0, 0, 0, 'NEWACC', 'NEWBOX', '192.0.2.9'), "
                         "(401, 'SOLO', 'S-1', 1, 0, NULL, 0, 0, 0, '', '', ''), "
                         "(601, 'TWO', 'T-1', 1, 0, " + sPriv + ", 0, 0, 0, '', '', ''), "
                         "(602, 'TWO', 'T-2', 1, 0, NULL, 0, 0, 0, '', '', '')") &&
               m_Db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) SELECT box_id, '0.0.0.0', "
                         "'255.255.255.255' FROM qvbox WHERE box_id NOT IN (101, 108, 109)") &&
               m_Db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES "
                         "(101, '10.0.0.1', '10.0.0.255'), (109, 'not-an-address', '')") &&
               m_Db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES "
                         "(101, 0, " + Bytea(kMachine) + "), (106, 0, " + Bytea(kMachine) + "), "
                         "(110, 0, NULL), (111, 0, NULL), (112, 0, NULL), (401, 0, NULL), (601, 0, NULL), "
                         "(107, 0, NULL)") &&
               m_Db.Exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (110, 1)") &&
               m_Db.Exec("INSERT INTO qvbox_size (box_id) VALUES (110)") &&
               m_Db.Exec("INSERT INTO billing_server (ip, status) VALUES ('192.0.2.1', 1)") &&
               m_Db.Exec("INSERT INTO history_box_num (old_box_num, new_box_num) VALUES ('C-OLD', 'C-OK')") &&
               m_Db.Exec("INSERT INTO history_customer_num (old_account_num, new_account_num) VALUES "
                         "('OLDACC', 'ACC')");
    }

    // Every row the admission reads or writes, one table after the other.
    std::string Rows()
    {
        std::string sRows;
        for (const char* pszTable : {"customer", "qvbox", "qvbox_cluster", "qvbox_address", "qvbox_quota",
                                     "qvbox_size", "location", "bandwidth", "clients_tools"})
            sRows += std::string(pszTable) + ":\n" +
                     m_Db.Query(std::string("SELECT * FROM ") + pszTable + " ORDER BY 1, 2, 3");
        return sRows;
    }

    SClientLogin Login(const char* pszClient, const char* pszAccount = "ACC")
    {
        SClientLogin login;
        login.sClientNumber = pszClient;
        login.sAccountNumber = pszAccount;
        login.privateCookie = kPrivateCookie;
        login.accountCookie = kAccountCookie;
        login.description = kMachine;
        login.sLoginData = kLoginData;
        return login;
    }

    // What the logs and texts must never hold.
    void ExpectNoSecretsIn(const std::string& sText, const std::vector<std::string>& secrets)
    {
        for (const std::string& sSecret : secrets)
            EXPECT_EQ(sText.find(sSecret), std::string::npos) << sSecret << " in:\n" << sText;
    }
    static std::vector<std::string> Secrets(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> hex = {Hex(kAccountCookie), Hex(kPrivateCookie), Hex(kMachine)};
        hex.insert(hex.end(), more.begin(), more.end());
        std::vector<std::string> secrets = {kLoginData,
                                            std::string(reinterpret_cast<const char*>(kPrivateCookie.data()), 6)};
        for (const std::string& sHex : hex) {
            // Either case, and the first half alone.
            std::string sUpper = sHex;
            for (char& c : sUpper)
                c = static_cast<char>(toupper(c));
            for (const std::string& s : {sHex, sUpper})
                secrets.insert(secrets.end(), {s, s.substr(0, s.size() / 2)});
        }
        return secrets;
    }

    std::string SystemLog()
    {
        std::lock_guard<std::mutex> lock(m_SystemLogMutex);
        return m_SystemLog;
    }
    std::string EventLog()
    {
        FlushEventLog();
        return m_Db.Query("SELECT * FROM event_log");
    }

    CLocalQvDirector m_Director;
    CRecordingServices m_Services;
    CPlatformLogger::Sink m_PreviousSink;
    bool m_bSinkSet = false;
    std::mutex m_SystemLogMutex;
    std::string m_SystemLog;
};

constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

} // namespace

TEST_F(ClientAdmission, EachRefusalOfCanConnectAndTryLoginChangesNoRowAndLeaksNothing)
{
    struct ConnectCase {
        const char* pszClient;
        const char* pszAccount;
        uint32_t nAddress;
        const char* pszKey;   // null: admitted
    };
    const uint32_t kInside = Address(10, 0, 0, 7);
    const ConnectCase connects[] = {
        {"C-OK", "OLDACC", kInside, "RODOZIRIZ_CLIENT_RENAME_INF"},
        {"C-OLD", "ACC", kInside, "RODOZIRIZ_CLIENT_RENAME_INF"},
        {"C-OK", "NOPE", kInside, "RODOZIRIZ_CONFIGURATION_ERR"},
        {"L-1", "LOCKED", kInside, "QVERR_CUSTOMER_LOCKED"},
        {"NOPE", "ACC", kInside, "RODOZIRIZ_CONFIGURATION_ERR"},
        {"C-SUSP", "ACC", kInside, "QVERR_BOX_SUSPENDED"},
        {"C-DEACT", "ACC", kInside, "QVERR_BOX_DEACTIVATED"},
        {"M-1", "MIGR", kInside, "RODOZIRIZ_MIGRATION_FINISHED_INF"},
        {"C-REG", "ACC", kInside, "RODOZIRIZ_REG_NOT_PERMITED_ERR"},
        {"C-OK", "ACC", Address(10, 0, 1, 7), "RODOZIRIZ_CONFIGURATION_ERR"},
        {"C-NOADDR", "ACC", kInside, "RODOZIRIZ_CONFIGURATION_ERR"},
        {"C-BADADDR", "ACC", Address(255, 255, 255, 255), "RODOZIRIZ_CONFIGURATION_ERR"},
        {"C-PERIOD", "ACC", kInside, "RODOZIRIZ_SERVICE_PERIOD_ERR"},
        {"C-OK", "ACC", kInside, nullptr},
        {"C-OK", "ACC", Address(10, 0, 0, 255), nullptr},
    };
    const std::string sBefore = Rows();
    std::string sTexts;
    for (const ConnectCase& c : connects) {
        SCOPED_TRACE(std::string(c.pszClient) + " " + (c.pszKey ? c.pszKey : "admitted"));
        CApiError error;
        const bool bAdmitted = m_Director.canConnect(c.pszClient, c.pszAccount, c.nAddress, error);
        EXPECT_EQ(bAdmitted, c.pszKey == nullptr) << error.m_sText;
        if (c.pszKey != nullptr) {
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
            EXPECT_EQ(error.m_nType, 769);
        }
        sTexts += error.m_sText + "\n";
        EXPECT_EQ(Rows(), sBefore);
    }
    EXPECT_NE(sTexts.find("NEWACC"), std::string::npos) << sTexts;
    EXPECT_NE(sTexts.find("10.0.1.7"), std::string::npos) << sTexts;
    EXPECT_NE(m_Services.Logged().find("C-BADADDR"), std::string::npos) << m_Services.Logged();

    struct LoginCase {
        const char* pszCase;
        SClientLogin login;
        const char* pszKey;
    };
    std::vector<LoginCase> logins;
    logins.push_back({"no customer", Login("C-OK", "NOPE"), "QVERR_HANDSHAKE_NO_CUSTOMER"});
    logins.push_back({"renamed", Login("C-OLD"), "RODOZIRIZ_CLIENT_RENAME_INF"});
    logins.push_back({"no client", Login("NOPE"), "QVERR_HANDSHAKE_NO_CLIENT"});
    logins.push_back({"account cookie", Login("C-OK"), "QVERR_HANDSHAKE_ACC_ENC"});
    logins.back().login.accountCookie = Cookie(0x77);
    logins.push_back({"template spent", Login("C-TMPL0"), "RODOZIRIZ_AUTO_REGISTRATION_ERR"});
    logins.back().login.description = Description(0x91);
    logins.push_back({"private cookie", Login("C-OK"), "QVERR_HANDSHAKE_PRIV_ENC"});
    logins.back().login.privateCookie = Cookie(0x78);
    logins.push_back({"two clients, no account cookie", Login("T-1", "TWO"), "QVERR_HANDSHAKE_ACC_ENC_MANDATORY"});
    logins.back().login.accountCookie = EncCookie{};
    logins.push_back({"no private cookie", Login("S-1", "SOLO"), "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY"});
    logins.back().login.accountCookie = EncCookie{};
    logins.back().login.privateCookie = EncCookie{};
    logins.push_back({"window open, not registering", Login("N-OPEN"), "RODOZIRIZ_QVCLIENT_UNREGISTERED_ERR"});
    logins.push_back({"registered again", Login("C-NODE"), "RODOZIRIZ_QVCLIENT_ALREADY_REGISTERED_ERR"});
    logins.back().login.bRegister = true;
    logins.push_back({"registering, not permitted", Login("N-ZERO"), "RODOZIRIZ_REG_NOT_PERMITED_ERR"});
    logins.back().login.bRegister = true;
    logins.push_back({"no node row", Login("N-NOROW"), "RODOZIRIZ_INVALID_BOX_CLUSTER_ID_ERR"});
    logins.push_back({"other machine", Login("C-NODE"), "QVERR_HANDSHAKE_HW_INFO_MISMATCH"});
    logins.back().login.description = Description(0x90);

    auto runLogins = [&] {
        for (const LoginCase& c : logins) {
            SCOPED_TRACE(c.pszCase);
            CApiError error;
            SClientLoginResult result;
            EXPECT_FALSE(m_Director.tryLogin(c.login, result, error));
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
            EXPECT_EQ(error.m_nType, 769);
            sTexts += error.m_sText + "\n";
            EXPECT_EQ(Rows(), sBefore);
        }
    };
    runLogins();
    EXPECT_EQ(sTexts.find(Hex(Description(0x90))), std::string::npos);

    // With the outside check enabled and its service unreachable it
    // refuses, and comes last: the same refusals as before, and a login
    // that passes every other check.
    int nClosedPort = 0;
    {
        const CLoopbackListener gone;  // a port nothing listens at once it is closed
        nClosedPort = gone.Port();
    }
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 1, timeout = 1, url = 'http://127.0.0.1:" +
                          std::to_string(nClosedPort) + "/check'"));
    CApiError error;
    ASSERT_TRUE(g_SOAPIntegrationManager.LoadSettings(error)) << error.m_sText;
    logins.push_back({"outside check", Login("C-OK"), "QVERR_SOAP_INTEGRATION_ERROR"});
    logins.push_back({"outside check at first contact", Login("S-1", "SOLO"), "QVERR_SOAP_INTEGRATION_ERROR"});
    logins.back().login.privateCookie = Cookie(0x55);
    runLogins();
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 0"));
    ASSERT_TRUE(g_SOAPIntegrationManager.LoadSettings(error)) << error.m_sText;

    const std::vector<std::string> secrets = Secrets({Hex(Cookie(0x77)), Hex(Cookie(0x78)), Hex(Cookie(0x55)),
                                                      Hex(Description(0x90))});
    ExpectNoSecretsIn(sTexts, secrets);
    ExpectNoSecretsIn(SystemLog(), secrets);
    ExpectNoSecretsIn(EventLog(), secrets);
    ExpectNoSecretsIn(m_Services.Logged(), secrets);
}

TEST_F(ClientAdmission, FirstContactStoresBothCookiesAndTheDescriptionThenComparesWithThem)
{
    const EncCookie account = Cookie(0x61);
    const EncCookie priv = Cookie(0x62);
    const HardwareDescription machine = Description(0x63);
    SClientLogin login = Login("S-1", "SOLO");
    login.accountCookie = account;
    login.privateCookie = priv;
    login.description = machine;
    CApiError error;
    SClientLoginResult result;
    ASSERT_TRUE(m_Director.tryLogin(login, result, error)) << error.m_sText;
    EXPECT_TRUE(result.bRegistrationStored);
    EXPECT_TRUE(result.sClientNumber.empty());
    EXPECT_TRUE(result.bUpgrade) << "the director's rollout allows every upgrade by default";
    EXPECT_EQ(m_Db.Query("SELECT encode(enc_cookie, 'hex') FROM customer WHERE account_num = 'SOLO'"),
              Hex(account) + "\n");
    EXPECT_EQ(m_Db.Query("SELECT encode(enc_cookie, 'hex') FROM qvbox WHERE box_id = 401"), Hex(priv) + "\n");
    EXPECT_EQ(m_Db.Query("SELECT box_cluster_id, encode(reg_no, 'hex') FROM qvbox_cluster WHERE box_id = 401"),
              "0|" + Hex(machine) + "\n");

    // The stored values now hold: another cookie is refused, the same login
    // passes without storing anything.
    SClientLogin other = login;
    other.privateCookie = Cookie(0x64);
    EXPECT_FALSE(m_Director.tryLogin(other, result, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_PRIV_ENC"));
    other = login;
    other.accountCookie = EncCookie{};
    EXPECT_FALSE(m_Director.tryLogin(other, result, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_ACC_ENC"));
    error.Clear();
    const std::string sBefore = Rows();
    ASSERT_TRUE(m_Director.tryLogin(login, result, error)) << error.m_sText;
    EXPECT_FALSE(result.bRegistrationStored);
    EXPECT_EQ(Rows(), sBefore);

    // A node without a row of its own, of a client without a row of node
    // 0, gets one.
    SClientLogin node = Login("T-2", "TWO");
    node.nNodeId = 3;
    node.description = machine;
    ASSERT_TRUE(m_Director.tryLogin(node, result, error)) << error.m_sText;
    EXPECT_TRUE(result.bRegistrationStored);
    EXPECT_EQ(m_Db.Query("SELECT box_cluster_id, encode(reg_no, 'hex') FROM qvbox_cluster WHERE box_id = 602"),
              "3|" + Hex(machine) + "\n");

    const std::vector<std::string> secrets = {Hex(account), Hex(priv), Hex(machine), kLoginData};
    ExpectNoSecretsIn(SystemLog(), secrets);
    ExpectNoSecretsIn(EventLog(), secrets);
}

TEST_F(ClientAdmission, ATemplateMakesClientsUntilItsCountRunsOutAndAKnownMachineGetsItsOwnNumber)
{
    std::vector<std::string> numbers;
    for (uint8_t nMachine = 1; nMachine <= 3; ++nMachine) {
        SCOPED_TRACE(nMachine);
        SClientLogin login = Login("C-TMPL");
        login.description = Description(nMachine);
        login.privateCookie = Cookie(nMachine);
        CApiError error;
        SClientLoginResult result;
        ASSERT_TRUE(m_Director.tryLogin(login, result, error)) << error.m_sText;
        EXPECT_EQ(result.sClientNumber, "QVCX7" + std::string("0100") + std::to_string(nMachine));
        EXPECT_TRUE(result.bRegistrationStored);
        EXPECT_TRUE(result.bOption);
        numbers.push_back(result.sClientNumber);
        EXPECT_EQ(m_Db.Query("SELECT multiple FROM qvbox WHERE box_id = 110"), std::to_string(3 - nMachine) + "\n");
        const std::string sNewId = std::to_string(1000 + nMachine);
        EXPECT_EQ(m_Db.Query("SELECT account_num, flags, template_qvbox_snum, encode(enc_cookie, 'hex') FROM qvbox "
                             "WHERE qvbox_snum = '" + result.sClientNumber + "'"),
                  "ACC|512|C-TMPL|" + Hex(Cookie(nMachine)) + "\n");
        EXPECT_EQ(m_Db.Query("SELECT encode(reg_no, 'hex') FROM qvbox_cluster WHERE box_id = " + sNewId),
                  Hex(Description(nMachine)) + "\n");
        EXPECT_EQ(m_Db.Query("SELECT from_addr, to_addr FROM qvbox_address WHERE box_id = " + sNewId),
                  "0.0.0.0|255.255.255.255\n");
        EXPECT_EQ(m_Db.Query("SELECT account_id FROM qvbox_quota WHERE box_id = " + sNewId), "1\n");
    }
    ASSERT_EQ(m_Services.m_Created.size(), 3u);
    EXPECT_EQ(m_Services.m_Created[2], std::make_pair(int64_t{1}, int64_t{1003}));

    // The second machine again: its own client, nothing made.
    SClientLogin again = Login("C-TMPL");
    again.description = Description(2);
    again.privateCookie = Cookie(2);
    CApiError error;
    SClientLoginResult result;
    const std::string sBefore = Rows();
    ASSERT_TRUE(m_Director.tryLogin(again, result, error)) << error.m_sText;
    EXPECT_EQ(result.sClientNumber, numbers[1]);
    EXPECT_EQ(Rows(), sBefore);

    // A fourth machine finds the count spent.
    SClientLogin fourth = Login("C-TMPL");
    fourth.description = Description(4);
    EXPECT_FALSE(m_Director.tryLogin(fourth, result, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_AUTO_REGISTRATION_ERR")) << error.m_sText;
    EXPECT_EQ(Rows(), sBefore);
}

// A client made from a template gets its folder and client library folder
// in storage and a record file that holds its number and stored cookie; a
// first contact that stores both cookies rewrites the client's and the
// customer's record files.
TEST_F(ClientAdmission, ANewClientGetsItsFoldersAndTheStoredCookiesReachTheRecordFiles)
{
    SClientLogin login = Login("C-TMPL");
    login.description = Description(7);
    login.privateCookie = Cookie(7);
    CApiError error;
    SClientLoginResult result;
    ASSERT_TRUE(m_Director.tryLogin(login, result, error)) << error.m_sText;
    ASSERT_EQ(m_Services.m_Created.size(), 1u);
    const int64_t nNewClient = m_Services.m_Created[0].second;
    std::string sLibraryFolder;
    g_sPathManager.GetAccountPath(sLibraryFolder, 1, nNewClient);
    EXPECT_TRUE(std::filesystem::is_directory(Physical(ClientFolder(1, nNewClient))));
    EXPECT_TRUE(std::filesystem::is_directory(Physical(sLibraryFolder)));
    RecordFileValues values;
    ASSERT_TRUE(LoadClientRecordFile(1, nNewClient, values, error)) << error.m_sText;
    EXPECT_EQ(values.sNumber, result.sClientNumber);
    EXPECT_EQ(Hex(values.cookie), Hex(Cookie(7)));
    EXPECT_FALSE(std::filesystem::exists(Physical(CustomerRecordFilePath(1))))
        << "the customer's cookie was stored before";

    // A first contact of an existing client (its folder made by an earlier
    // backup) stores both cookies and rewrites both files.
    std::filesystem::create_directories(Physical(ClientFolder(4, 401)));
    SClientLogin first = Login("S-1", "SOLO");
    first.accountCookie = Cookie(0x31);
    first.privateCookie = Cookie(0x32);
    ASSERT_TRUE(m_Director.tryLogin(first, result, error)) << error.m_sText;
    ASSERT_TRUE(LoadCustomerRecordFile(4, values, error)) << error.m_sText;
    EXPECT_EQ(values.sNumber, "SOLO");
    EXPECT_EQ(Hex(values.cookie), Hex(Cookie(0x31)));
    ASSERT_TRUE(LoadClientRecordFile(4, 401, values, error)) << error.m_sText;
    EXPECT_EQ(values.sNumber, "S-1");
    EXPECT_EQ(Hex(values.cookie), Hex(Cookie(0x32)));
    ExpectNoSecretsIn(EventLog(), {Hex(Cookie(0x31)), Hex(Cookie(0x32))});
}

TEST_F(ClientAdmission, AFailureAfterTheTemplateCopyLeavesNoClient)
{
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION refuse_registration() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN RAISE EXCEPTION 'registration refused by the test'; END $$"));
    ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON qvbox_cluster FOR EACH ROW "
                          "EXECUTE FUNCTION refuse_registration()"));
    const std::string sBefore = Rows();
    CApiError error;
    SClientLoginResult result;
    SClientLogin login = Login("C-TMPL");
    login.description = Description(0x44);
    EXPECT_FALSE(m_Director.tryLogin(login, result, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_sText.find("registration refused by the test"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Rows(), sBefore);
    EXPECT_TRUE(m_Services.m_Created.empty());

    // Once the fault is gone the same machine gets its client.
    ASSERT_TRUE(m_Db.Exec("DROP TRIGGER refuse ON qvbox_cluster"));
    error.Clear();
    ASSERT_TRUE(m_Director.tryLogin(login, result, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT multiple FROM qvbox WHERE box_id = 110"), "2\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox WHERE qvbox_snum = '" + result.sClientNumber + "'"), "1\n");
}

TEST_F(ClientAdmission, TheShortLoginAnswersTheWeeklyScheduleOfTheMostSpecificRow)
{
    // Sunday 00:00 and Wednesday 12:00 local time.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, cust_id, limit_tosystem, schedid_tosystem) VALUES "
                          "(0, 0, 10, 0), (0, 1, 20, 0), (401, 0, 30, 0), (101, 0, 40, 7)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit) VALUES "
                          "(7, 5040, 222), (7, 0, 111)"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET status = 0, multiple = 5 WHERE box_id = 108"));
    struct tm now {};
    const time_t tNow = time(nullptr);
    localtime_r(&tNow, &now);
    const int nWeekMinute = (now.tm_wday * 24 + now.tm_hour) * 60 + now.tm_min;

    struct Case {
        const char* pszClient;
        const char* pszAccount;
        int64_t nLimit;
        int32_t nMultiple;
    };
    const Case cases[] = {
        {"C-OK", "ACC", nWeekMinute >= 5040 ? 222 : 111, 0},
        {"C-NOADDR", "ACC", 20, 5},
        {"S-1", "SOLO", 30, 0},
        {"T-1", "TWO", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszClient);
        int64_t nLimit = -1;
        int32_t nMultiple = -1;
        CApiError error;
        ASSERT_TRUE(m_Director.GetClientBandwidth(c.pszClient, c.pszAccount, nLimit, error, nMultiple)) << error.m_sText;
        EXPECT_EQ(nLimit, c.nLimit);
        EXPECT_EQ(nMultiple, c.nMultiple);
    }
    int64_t nLimit = 0;
    int32_t nMultiple = 0;
    CApiError error;
    EXPECT_FALSE(m_Director.GetClientBandwidth("NOPE", "ACC", nLimit, error, nMultiple));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_NO_CLIENT"));
}

TEST_F(ClientAdmission, AReopenedRegistrationAdmitsTheClientAndStoresItsNewCookie)
{
    CApiError error;
    m_Director.BoxRegistration("ACC", "C-OK", true, 1, 10);
    EXPECT_EQ(m_Db.Query("SELECT reg_no IS NULL FROM qvbox_cluster WHERE box_id = 101"), "t\n");
    EXPECT_TRUE(m_Director.canConnect("C-OK", "ACC", Address(10, 0, 0, 9), error)) << error.m_sText;

    SClientLogin login = Login("C-OK");
    login.privateCookie = Cookie(0x99);
    SClientLoginResult result;
    ASSERT_TRUE(m_Director.tryLogin(login, result, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT encode(enc_cookie, 'hex') FROM qvbox WHERE box_id = 101"),
              Hex(Cookie(0x99)) + "\n");
    EXPECT_TRUE(result.bRegistrationStored);

    // Closed again after the reload, the client is back to its stored
    // status and cookie.
    m_Director.BoxRegistration("ACC", "C-OK", false, 0, 0);
    EXPECT_FALSE(m_Director.canConnect("C-OK", "ACC", Address(10, 0, 0, 9), error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_REG_NOT_PERMITED_ERR"));
    EXPECT_TRUE(m_Director.IsCustomerCacheLoaded());
    m_Director.InvalidateInternalCustomerList();
    EXPECT_FALSE(m_Director.IsCustomerCacheLoaded());
    error.Clear();
    EXPECT_TRUE(m_Director.canConnect("C-OK", "ACC", Address(10, 0, 0, 9), error)) << error.m_sText;
}

TEST_F(ClientAdmission, NodeRegistrationsFallBackToNodeZeroAndAreReadAgainAfterADeadline)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (108, 0, " +
                          Bytea(kMachine) + "), (108, 3, NULL)"));
    CClientEntry entry;
    entry.sClientNumber = "C-NOADDR";
    CApiError error;
    NodeRegistration three = entry.FindNodeRegistration(3, error);
    EXPECT_EQ(three.nNodeId, 3);
    EXPECT_FALSE(three.bHasDescription);
    EXPECT_EQ(three.description, HardwareDescription{});
    NodeRegistration five = entry.FindNodeRegistration(5, error);
    EXPECT_EQ(five.nNodeId, 0);
    EXPECT_TRUE(five.bHasDescription);
    EXPECT_EQ(five.description, kMachine);

    entry.SetRegistrationDeadline(0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_cluster WHERE box_id = 108 AND reg_no IS NOT NULL"), "1\n");
    ASSERT_TRUE(m_Db.Exec("DELETE FROM qvbox_cluster WHERE box_id = 108 AND box_cluster_id = 0"));
    EXPECT_EQ(entry.FindNodeRegistration(5, error).nNodeId, 0) << "read once until cleared";
    entry.SetRegistrationDeadline(time(nullptr) + 60);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_cluster WHERE reg_no IS NOT NULL AND box_id = 108"), "0\n");
    EXPECT_EQ(entry.FindNodeRegistration(5, error).nNodeId, -1);
    EXPECT_EQ(error.m_nNumber, 0);
}

TEST_F(ClientAdmission, ClientNumbersFollowTheIdBlocksUpToTheLimit)
{
    CApiError error;
    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    ASSERT_NE(pDatabase, nullptr);
    struct Case {
        int64_t nId;
        const char* pszNumber;
    };
    const Case cases[] = {{42, "QVCX700042"},     {99999, "QVCX799999"},     {100000, "Q01X700001"},
                          {199998, "Q01X799999"}, {199999, "Q02X700001"}, {9999900, "Q99X799999"}};
    for (const Case& c : cases) {
        std::string sNumber;
        ASSERT_TRUE(NewClientNumber(*pDatabase, sNumber, c.nId, error)) << error.m_sText;
        EXPECT_EQ(sNumber, c.pszNumber) << c.nId;
    }
    std::string sNumber;
    EXPECT_FALSE(NewClientNumber(*pDatabase, sNumber, 9999901, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_MAXIMUM_QVCLIENT_ID_REACHED"));
    EXPECT_FALSE(CreateClientFromTemplate(*pDatabase, "NOPE", 2000, "N", 2, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_FAILED_TO_GET_QVBOX_INFO"));
}

// A real login through the director with the outside check enabled at the
// SOAP peer (common/soaploginpeer.h): an empty answer lets it pass, a text
// refuses it with that text as the reason, a failed call refuses it; the
// peer got the login's client number, account number and login data.
TEST_F(ClientAdmission, TheOutsideCheckDecidesALoginThatPassesEveryOtherCheck)
{
    CSoapLoginPeer peer("urn:example:admission");
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 1, timeout = 5, namespace = 'urn:example:admission', "
                          "url = '" + peer.Url() + "'"));
    CApiError error;
    ASSERT_TRUE(g_SOAPIntegrationManager.LoadSettings(error)) << error.m_sText;
    const std::string sBefore = Rows();

    peer.Answer("Contract ended");
    SClientLoginResult result;
    EXPECT_FALSE(m_Director.tryLogin(Login("C-OK"), result, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_SOAP_INTEGRATION_LOGIN_REJECTED")) << error.m_sText;
    EXPECT_NE(error.m_sText.find("Contract ended"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Rows(), sBefore);

    peer.AnswerFault("service down");
    error = CApiError();
    EXPECT_FALSE(m_Director.tryLogin(Login("C-OK"), result, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_SOAP_INTEGRATION_ERROR")) << error.m_sText;
    EXPECT_NE(error.m_sText.find("service down"), std::string::npos) << error.m_sText;

    peer.Answer("");
    error = CApiError();
    EXPECT_TRUE(m_Director.tryLogin(Login("C-OK"), result, error)) << error.m_sText;

    const std::vector<SSoapLoginCall> calls = peer.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const SSoapLoginCall& call : calls) {
        EXPECT_EQ(call.sClientNumber, "C-OK");
        EXPECT_EQ(call.sAccountNumber, "ACC");
        EXPECT_EQ(call.sCookie, kLoginData);
    }
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 0"));
    ASSERT_TRUE(g_SOAPIntegrationManager.LoadSettings(error)) << error.m_sText;
    ExpectNoSecretsIn(SystemLog(), {kLoginData});
    ExpectNoSecretsIn(EventLog(), {kLoginData});
}
