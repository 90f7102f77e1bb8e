// The telemetry servers and the clients' keys for them: over the real
// server program the administrator saves servers and keys (keys stored only
// as "aes-256-cbc$" texts, never in an event row), an unknown identifier or
// client number refuses its item, an empty key keeps the stored one, every
// operator lists them with the keys empty, and a logged-in backup client
// gets its own servers and plain keys only.  In process, on a fake clock, a
// save removes the servers no save has named for 3 days.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/testclient.h"
#include "ombrixapi/operator/telemetrymessages.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "qvsystem/operator/monitoring/opertelemetry.h"
#include "serv/clnt/recordtext.h"
#include "serverprogramfixture.h"

namespace opertelemetry_pg {

namespace {

constexpr const char* kApiKey20 = "api-key-20-Vx81";
constexpr const char* kPrivateKey20 = "private-key-20-Lq02";

TelemetryServerSettingsList Server(const char* pszGuid, const char* pszAddress)
{
    TelemetryServerSettingsList item;
    item.m_sNocGuid = pszGuid;
    item.m_sServerAddr = pszAddress;
    return item;
}

TelemetryKeysList Key(const char* pszGuid, const char* pszBox, const char* pszApi, const char* pszPrivate)
{
    TelemetryKeysList item;
    item.m_sNocGuid = pszGuid;
    CopyRecordText(item.m_szQvBoxNumber, pszBox);
    item.m_sApiKey = pszApi;
    item.m_sPrivateKey = pszPrivate;
    return item;
}

class TelemetryServer : public COperatorServerTest {
protected:
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }

    // Client 20 ("C-20" of "ACC", able to log in as a backup client) and
    // client 30 of another customer.
    void SeedClients()
    {
        for (const std::string& sSQL : serverprogram::ClientTwentyRows("First"))
            Seed(sSQL);
        Seed("INSERT INTO customer (account_id, account_num, status, enc_cookie, company_name) VALUES "
             "(2, 'AC2', 0, NULL, 'Second')");
        Seed("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (30, 'AC2', 'C-30')");
    }

    void LogInBackupClient(CTestClient& client)
    {
        CApiError error;
        ASSERT_TRUE(client.Connect(m_nClientPort, error)) << error.m_sText;
        LoginScramblerKey key;
        ASSERT_TRUE(ReadTestClientScramblerKey(m_Install.ConfigPath(), key, error)) << error.m_sText;
        const TestClientLoginAnswers answers = client.LogIn(key, serverprogram::ClientTwentyLogin());
        ASSERT_NE(answers.pAccept, nullptr) << ReadWholeTestFile(ErrorFile());
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    static TelemetryServerSettings_Response_Msg Servers(COperatorConsole& console, int nOperation,
                                                        const std::vector<TelemetryServerSettingsList>& items,
                                                        int64_t nServerId = 0, const char* pszGuid = "")
    {
        TelemetryServerSettings_Request_Msg request;
        request.m_Header.m_lServerID = nServerId;
        request.m_Header.m_sNocGuid = pszGuid;
        for (const TelemetryServerSettingsList& item : items)
            request.m_Items.push_back(item);
        TelemetryServerSettings_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static TelemetryKeys_Response_Msg Keys(COperatorConsole& console, int nOperation,
                                           const std::vector<TelemetryKeysList>& items, const char* pszGuid = "",
                                           const char* pszBox = "")
    {
        TelemetryKeys_Request_Msg request;
        request.m_Header.m_sNocGuid = pszGuid;
        request.m_Header.m_sQvBoxNumber = pszBox;
        for (const TelemetryKeysList& item : items)
            request.m_Items.push_back(item);
        TelemetryKeys_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
};

std::string KeyRows(const TelemetryKeys_Response_Msg& answer)
{
    std::string sRows;
    for (const TelemetryKeysList& item : answer.m_Items)
        sRows += item.m_sNocGuid + "|" + RecordFieldText(item.m_szQvBoxNumber) + "|" + item.m_sApiKey + "|" +
                 item.m_sPrivateKey + "\n";
    return sRows;
}

} // namespace

TEST_F(TelemetryServer, KeysAreStoredCodedListedEmptyAndGivenToTheirClientOnly)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(SeedClients());
    COperatorConsole root, viewer, manager;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(manager, "acctmgr"));

    // Servers: added, one saved again under its identifier with a new
    // address; listed by id, by identifier and all.
    ASSERT_EQ(Servers(root, 1, {Server("g-1", "tm1.example.com"), Server("g-2", "tm2.example.com")}).m_Error.m_nNumber,
              0);
    ASSERT_EQ(Servers(root, 1, {Server("g-1", "tm1b.example.com"), Server("g-2", "tm2.example.com")}).m_Error.m_nNumber,
              0);
    EXPECT_EQ(Query("SELECT server_id, noc_guid, server_addr FROM telemetry_server_settings ORDER BY server_id"),
              "1|g-1|tm1b.example.com\n2|g-2|tm2.example.com\n");
    EXPECT_EQ(Servers(viewer, 2, {}, 2).m_Items.size(), 1u);
    const TelemetryServerSettings_Response_Msg byGuid = Servers(viewer, 2, {}, 0, "g-1");
    ASSERT_EQ(byGuid.m_Items.size(), 1u);
    EXPECT_EQ(byGuid.m_Items[0].m_lServerID, 1);
    EXPECT_EQ(byGuid.m_Items[0].m_sServerAddr, "tm1b.example.com");
    EXPECT_EQ(Servers(viewer, 2, {}).m_Items.size(), 2u);

    // Keys: client 20 at both servers, client 30 at the first.
    const TelemetryKeys_Response_Msg saved =
        Keys(root, 1, {Key("g-1", "C-20", kApiKey20, kPrivateKey20), Key("g-2", "C-20", "api-20b", "priv-20b"),
                       Key("g-1", "C-30", "api-30", "priv-30")});
    ASSERT_EQ(saved.m_Error.m_nNumber, 0) << saved.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT server_id, box_id, api_key LIKE 'aes-256-cbc$%', private_key LIKE 'aes-256-cbc$%', "
                    "api_key LIKE '%api-%' OR private_key LIKE '%priv%' FROM telemetry_keys ORDER BY key_id"),
              "1|20|t|t|f\n2|20|t|t|f\n1|30|t|t|f\n");

    // An identifier no server has, or a client number no client has, is
    // stored with id 0 in its place.
    const TelemetryKeys_Response_Msg unknown =
        Keys(root, 1, {Key("g-9", "C-20", "a", "p"), Key("g-2", "C-99", "a", "p")});
    EXPECT_EQ(unknown.m_Error.m_nNumber, 0) << unknown.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT server_id, box_id FROM telemetry_keys WHERE key_id > 3 ORDER BY key_id"), "0|20\n2|0\n");
    Query("DELETE FROM telemetry_keys WHERE key_id > 3");
    ASSERT_EQ(Keys(root, 1, {Key("g-2", "C-30", "api-30b", "priv-30b")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM telemetry_keys"), "4\n");

    // The lists: keys always empty; the filters alone, together, neither.
    struct ListCase {
        const char* pszGuid;
        const char* pszBox;
        const char* pszRows;
    };
    const ListCase kLists[] = {
        {"", "", "g-1|C-20||\ng-2|C-20||\ng-1|C-30||\ng-2|C-30||\n"},
        {"g-1", "", "g-1|C-20||\ng-1|C-30||\n"},
        {"", "C-20", "g-1|C-20||\ng-2|C-20||\n"},
        {"g-2", "C-30", "g-2|C-30||\n"},
        {"g-9", "", ""},
    };
    for (const ListCase& c : kLists) {
        SCOPED_TRACE(std::string(c.pszGuid) + "/" + c.pszBox);
        const TelemetryKeys_Response_Msg listed = Keys(viewer, 2, {}, c.pszGuid, c.pszBox);
        EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        EXPECT_EQ(KeyRows(listed), c.pszRows);
    }

    // A save with an empty key keeps that stored key and changes the other.
    const std::string sApiBefore = Query("SELECT api_key FROM telemetry_keys WHERE key_id = 3");
    ASSERT_EQ(Keys(root, 1, {Key("g-1", "C-30", "", "priv-30-new")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT api_key FROM telemetry_keys WHERE key_id = 3"), sApiBefore);
    EXPECT_EQ(Query("SELECT count(*) FROM telemetry_keys"), "4\n");

    // Changes are the administrator's.
    for (COperatorConsole* pConsole : {&viewer, &manager}) {
        EXPECT_TRUE(HasKey(Keys(*pConsole, 1, {Key("g-1", "C-20", "x", "y")}).m_Error,
                           "QVERR_USER_NOT_ALLOWED_OPERATION"));
        EXPECT_TRUE(HasKey(Keys(*pConsole, 0, {}, "g-1", "C-20").m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
        EXPECT_TRUE(HasKey(Servers(*pConsole, 0, {}, 1).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
        EXPECT_TRUE(HasKey(Servers(*pConsole, 1, {}).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    }
    EXPECT_EQ(Query("SELECT count(*) FROM telemetry_keys"), "4\n");

    // The backup client gets its own two servers with plain keys.
    CTestClient client;
    ASSERT_NO_FATAL_FAILURE(LogInBackupClient(client));
    TelemetryServerInfo_Request_Msg ask;
    const auto info = client.Call<TelemetryServerInfo_Response_Msg>(ask, 0);
    ASSERT_EQ(info->m_Error.m_nNumber, 0) << info->m_Error.m_sText;
    ASSERT_EQ(info->m_Items.size(), 2u);
    EXPECT_EQ(info->m_Items[0].m_sServerAddress, "tm1b.example.com");
    EXPECT_EQ(info->m_Items[0].m_sApiKey, kApiKey20);
    EXPECT_EQ(info->m_Items[0].m_sPrivateKey, kPrivateKey20);
    EXPECT_EQ(info->m_Items[1].m_sServerAddress, "tm2.example.com");
    EXPECT_EQ(info->m_Items[1].m_sApiKey, "api-20b");
    // A key stored plain (from before the coded form) is handed out as it is.
    Seed("UPDATE telemetry_keys SET private_key = 'plain-old' WHERE key_id = 2");
    const auto again = client.Call<TelemetryServerInfo_Response_Msg>(ask, 0);
    ASSERT_EQ(again->m_Items.size(), 2u);
    EXPECT_EQ(again->m_Items[1].m_sPrivateKey, "plain-old");

    // Deleting: a key nobody has changes nothing; then client 20's at g-2.
    EXPECT_EQ(Keys(root, 0, {}, "g-9", "C-20").m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM telemetry_keys"), "4\n");
    EXPECT_EQ(Keys(root, 0, {}, "g-2", "C-20").m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT key_id FROM telemetry_keys ORDER BY key_id"), "1\n3\n6\n");
    EXPECT_EQ(client.Call<TelemetryServerInfo_Response_Msg>(ask, 0)->m_Items.size(), 1u);
    // A server deleted: its keys stay, but no client gets them.
    EXPECT_EQ(Servers(root, 0, {}, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM telemetry_keys"), "3\n");
    EXPECT_TRUE(client.Call<TelemetryServerInfo_Response_Msg>(ask, 0)->m_Items.empty());

    // No key reached an event row.
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%key-20%' OR ex_text LIKE '%key-20%'"),
              "0\n");
}

namespace {

int64_t s_tNow = 0;
int64_t FakeNow()
{
    return s_tNow;
}

class TelemetryInProcess : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("telemetry_server_settings");
        SetTelemetryClock(&FakeNow);
    }
    void TearDown() override
    {
        SetTelemetryClock(nullptr);
        CPgTestFixture::TearDown();
    }
    TelemetryServerSettings_Response_Msg Save(const std::vector<TelemetryServerSettingsList>& items)
    {
        TelemetryServerSettings_Request_Msg request;
        for (const TelemetryServerSettingsList& item : items)
            request.m_Items.push_back(item);
        TelemetryServerSettings_Response_Msg response;
        EXPECT_EQ(OperOnTelemetryServerSettings(nullptr, nullptr, &request, &response, 1), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return response;
    }
};

} // namespace

// A server no save names is kept for exactly 3 days; a save that names it
// refreshes it; an empty save only cleans up.
TEST_F(TelemetryInProcess, ServersNotNamedForThreeDaysGoWithTheNextSave)
{
    const int64_t kDays3 = 259200;
    s_tNow = 1000000;
    Save({Server("a", "a.example"), Server("b", "b.example")});
    s_tNow += kDays3 / 2;
    Save({Server("b", "b2.example")});
    EXPECT_EQ(Rows("SELECT noc_guid, server_addr, last_connection FROM telemetry_server_settings ORDER BY noc_guid", 3),
              "a|a.example|1000000\nb|b2.example|1129600\n");
    // Exactly 3 days after a's save: still there.
    s_tNow = 1000000 + kDays3;
    Save({});
    EXPECT_EQ(Rows("SELECT noc_guid FROM telemetry_server_settings ORDER BY noc_guid", 1), "a\nb\n");
    // One second later an empty save removes it, b stays.
    s_tNow += 1;
    Save({});
    EXPECT_EQ(Rows("SELECT noc_guid FROM telemetry_server_settings ORDER BY noc_guid", 1), "b\n");
    s_tNow = 1129600 + kDays3 + 1;
    Save({Server("c", "c.example")});
    EXPECT_EQ(Rows("SELECT noc_guid FROM telemetry_server_settings ORDER BY noc_guid", 1), "c\n");
}

} // namespace opertelemetry_pg
