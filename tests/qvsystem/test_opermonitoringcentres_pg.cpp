// The monitoring centres' requests against the real server with logged-in
// consoles: two centres (by their GUIDs) replace their tracing settings and
// their wipe and lock orders, each only for the clients it watches, and
// read back what changed; a request with an unwatched client is refused
// whole.  The order passwords reach the database only in the stored-secret
// form, come back to no console and into no log, while the backup client
// still gets its lock password.  The NOC details answer the inherited
// storage-history interval and the tool bits derived from the quotas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/testclient.h"
#include "ombrixapi/operator/nocdetailmessages.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "qvsystem/operator/clients/quotatools.h"
#include "serverprogramfixture.h"

namespace opermonitoringcentres_pg {

namespace {

constexpr const char* kGuidA = "6f1c2a7e-centre-a";
constexpr const char* kGuidB = "0b9d44c1-centre-b";
constexpr const char* kWipeSecret = "wipe-pass-Q7x";
constexpr const char* kLockSecret = "lock-pass-Z3k";

class OperMonitoringCentresServer : public COperatorServerTest {
protected:
    template <class Response, class Request>
    Response Call(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }

    // Client 20 of account 1 ("ACC", able to log in as a backup client),
    // clients 30 and 31 of account 2, client 40 of account 3.  Centre A
    // (noc 1) watches every client but 40, centre B (noc 2) account 2's.
    void SeedClients()
    {
        for (const std::string& sSQL : serverprogram::ClientTwentyRows("First"))
            Seed(sSQL);
        Seed("INSERT INTO customer (account_id, account_num, company_name) VALUES (2, 'AC2', 'Second'), "
             "(3, 'AC3', 'Third')");
        Seed("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (30, 'AC2', 'C-30'), (31, 'AC2', 'C-31'), "
             "(40, 'AC3', 'C-40')");
        Seed(std::string("INSERT INTO monitoring_settings (noc_id, noc_guid) VALUES (1, '") + kGuidA + "'), (2, '" +
             kGuidB + "'), (3, '')");
        Seed("INSERT INTO monitoring_clients (noc_id, acc_id, box_id, monitored) VALUES (1, NULL, NULL, 1), "
             "(1, NULL, 40, 0), (2, 2, NULL, 1), (3, NULL, NULL, 1)");
    }

    // The backup client 20 logged in on the client port.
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
};

BoxGeoLocInfoList Trace(int64_t nAccount, int64_t nClient, int64_t nFlags, int64_t nInterval)
{
    BoxGeoLocInfoList item;
    item.m_nAccountID = nAccount;
    item.m_nClientID = nClient;
    item.m_nTraceFlags = nFlags;
    item.m_nInterval = nInterval;
    return item;
}

BoxGeoLocInfo_Request_Msg Tracing(const char* pszGuid, std::vector<BoxGeoLocInfoList> items, int64_t nSince = 0)
{
    BoxGeoLocInfo_Request_Msg request;
    request.m_Header.m_sCentreGuid = pszGuid;
    request.m_Header.m_nSince = nSince;
    for (BoxGeoLocInfoList& item : items)
        request.m_Items.push_back(item);
    return request;
}

BoxRemoteWipeList Wipe(int64_t nClient, int64_t nCommand, int64_t nStatus, int64_t nStatusDate, const char* pszPassword)
{
    BoxRemoteWipeList item;
    item.m_nClientID = nClient;
    item.m_nWipeFlags = 1;
    item.m_nRequestTime = 1000;
    item.m_nCommand = nCommand;
    item.m_nRequestId = 77;
    item.m_sPath = "/data";
    item.m_nStatus = nStatus;
    item.m_nStatusDate = nStatusDate;
    item.m_sUserName = "centre-user";
    item.m_sPassword = pszPassword;
    item.m_sRequestedFrom = "desk";
    return item;
}

BoxRemoteWipe_Request_Msg Wipes(const char* pszGuid, const std::vector<BoxRemoteWipeList>& items, int64_t nSince = 0)
{
    BoxRemoteWipe_Request_Msg request;
    request.m_Header.m_sCentreGuid = pszGuid;
    request.m_Header.m_nSince = nSince;
    for (const BoxRemoteWipeList& item : items)
        request.m_Items.push_back(item);
    return request;
}

BoxDeviceLock_Request_Msg Locks(const char* pszGuid, int64_t nClient, int32_t nLock, const char* pszPassword)
{
    BoxDeviceLock_Request_Msg request;
    request.m_Header.m_sCentreGuid = pszGuid;
    if (nClient != 0) {
        BoxDeviceLockList& item = request.m_Items.emplace_back();
        item.m_nBoxId = nClient;
        item.m_nLockDevice = nLock;
        item.m_sLockPassword = pszPassword;
    }
    return request;
}

// The scrambled tools value of a plain mask, as a bytea literal.
std::string ToolsLiteral(uint32_t nMask)
{
    quotatools::PlainTools plain;
    plain.nMask = nMask;
    char tools[quotatools::kToolsSize];
    quotatools::Scramble(plain, tools);
    std::string s = "'\\x";
    char sz[3];
    for (char c : tools) {
        std::snprintf(sz, sizeof sz, "%02x", static_cast<unsigned char>(c));
        s += sz;
    }
    return s + "'::bytea";
}

}  // namespace

// Tracing settings of two centres: each keeps its own rows, a second
// identical request updates them, a smaller one deletes the rest, an
// unwatched client or account refuses the request with nothing stored;
// locations listed since a time, tracing switched off with the locations
// kept; rights and unknown centres.
TEST_F(OperMonitoringCentresServer, TracingSettingsFollowEachCentresRequestsForTheClientsItWatches)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(SeedClients());
    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const auto Settings = [&] {
        return Query("SELECT noc_id, coalesce(account_id::text, 'default'), trace_device, geo_interval FROM "
                     "client_trace_config ORDER BY noc_id, account_id NULLS FIRST") +
               "--\n" +
               Query("SELECT noc_id, box_id, trace_device, geo_interval FROM client_geo_location ORDER BY noc_id, "
                     "box_id");
    };

    auto first = Tracing(kGuidA, {Trace(0, 0, 1, 60), Trace(2, 0, 1, 30), Trace(0, 30, 3, 10), Trace(1, 20, 1, 5)});
    EXPECT_TRUE(HasKey(Call<BoxGeoLocInfo_Response_Msg>(viewer, first, 1).m_Error,
                       "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Settings(), "--\n");
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, first, 1).m_Error.m_nNumber, 0);
    const std::string sIds = Query("SELECT id FROM client_trace_config ORDER BY id") + "|" +
                             Query("SELECT id FROM client_geo_location ORDER BY id");
    // The same request again updates the same rows, the default too.
    first.m_Items[0].m_nInterval = 90;
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, first, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT id FROM client_trace_config ORDER BY id") + "|" +
                  Query("SELECT id FROM client_geo_location ORDER BY id"),
              sIds);
    auto second = Tracing(kGuidB, {Trace(0, 30, 1, 20)});
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, second, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Settings(), "1|default|1|90\n1|2|1|30\n--\n1|20|1|5\n1|30|3|10\n2|30|1|20\n");

    // Refusals, each before anything is written: B does not watch client
    // 20 (account 1) nor account 3, A's own row of client 40 says no.
    struct Refusal {
        const char* pszGuid;
        BoxGeoLocInfoList item;
        int64_t nNamed;
    };
    for (const Refusal& refusal : {Refusal{kGuidB, Trace(1, 20, 1, 1), 20}, Refusal{kGuidB, Trace(3, 0, 1, 1), 3},
                                   Refusal{kGuidA, Trace(3, 40, 1, 1), 40}}) {
        auto request = Tracing(refusal.pszGuid, {Trace(0, 31, 1, 1), refusal.item});
        const CApiError error = Call<BoxGeoLocInfo_Response_Msg>(manager, request, 1).m_Error;
        EXPECT_TRUE(HasKey(error, "QVERR_NOC_NOT_WATCHED")) << error.m_sText;
        EXPECT_NE(error.m_sText.find(std::to_string(refusal.nNamed)), std::string::npos) << error.m_sText;
    }
    EXPECT_EQ(Settings(), "1|default|1|90\n1|2|1|30\n--\n1|20|1|5\n1|30|3|10\n2|30|1|20\n");

    // Unknown, empty and a centre's GUID with a different case name no
    // centre: nothing happens, no error (the empty GUID of centre 3 too).
    for (const char* pszGuid : {"no-such-centre", "", "6F1C2A7E-CENTRE-A"}) {
        auto request = Tracing(pszGuid, {});
        EXPECT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, request, 1).m_Error.m_nNumber, 0) << pszGuid;
    }
    EXPECT_EQ(Settings(), "1|default|1|90\n1|2|1|30\n--\n1|20|1|5\n1|30|3|10\n2|30|1|20\n");

    // Locations reported by the clients' side; A lists its own since a
    // time and then only newer ones.
    Seed("UPDATE client_geo_location SET geo_latitude = 52.5, geo_longitude = 13.25, geo_country = 'DEU', "
         "geo_city = 'Town', geo_ip_address = '192.0.2.4', geo_time = 90, status_date = 100 WHERE box_id = 20");
    Seed("UPDATE client_geo_location SET status_date = 200 WHERE box_id = 30");
    auto list = Tracing(kGuidA, {}, 0);
    const auto all = Call<BoxGeoLocInfo_Response_Msg>(viewer, list, 2);
    EXPECT_TRUE(HasKey(all.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    const auto listed = Call<BoxGeoLocInfo_Response_Msg>(manager, list, 2);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_nLatestStatusDate, 200);
    ASSERT_EQ(listed.m_Items.size(), 2u);
    for (const BoxGeoLocInfoList& item : listed.m_Items) {
        EXPECT_EQ(item.m_nTraceFlags, 0);
        if (item.m_nClientID == 20) {
            EXPECT_EQ(item.m_nAccountID, 1);
            EXPECT_DOUBLE_EQ(item.m_dLatitude, 52.5);
            EXPECT_DOUBLE_EQ(item.m_dLongitude, 13.25);
            EXPECT_STREQ(item.m_szCountry, "DEU");
            EXPECT_EQ(item.m_sCity, "Town");
            EXPECT_EQ(item.m_sIpAddress, "192.0.2.4");
            EXPECT_EQ(item.m_nLocationTime, 90);
        } else {
            EXPECT_EQ(item.m_nClientID, 30);
            EXPECT_EQ(item.m_nAccountID, 2);
        }
    }
    list.m_Header.m_nSince = listed.m_Header.m_nLatestStatusDate;
    const auto none = Call<BoxGeoLocInfo_Response_Msg>(manager, list, 2);
    EXPECT_TRUE(none.m_Items.empty());
    EXPECT_EQ(none.m_Header.m_nLatestStatusDate, 0);
    Seed("UPDATE client_geo_location SET status_date = 300 WHERE box_id = 20");
    const auto newer = Call<BoxGeoLocInfo_Response_Msg>(manager, list, 2);
    ASSERT_EQ(newer.m_Items.size(), 1u);
    EXPECT_EQ(newer.m_Items[0].m_nClientID, 20);
    EXPECT_EQ(newer.m_Header.m_nLatestStatusDate, 300);

    // A smaller request deletes A's rows it does not name, B's stay.
    auto smaller = Tracing(kGuidA, {Trace(0, 30, 1, 15)});
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, smaller, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Settings(), "--\n1|30|1|15\n2|30|1|20\n");
    // Tracing off: A's settings go, its location rows stay untraced (30's
    // went with the request that did not name it).
    auto again = Tracing(kGuidA, {Trace(2, 0, 1, 30), Trace(0, 31, 1, 30)});
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, again, 1).m_Error.m_nNumber, 0);
    auto off = Tracing(kGuidA, {});
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, off, 3).m_Error.m_nNumber, 0);
    EXPECT_EQ(Settings(), "--\n1|31|0|30\n2|30|1|20\n");
    // An empty replacement deletes every row of the centre.
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, off, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Settings(), "--\n2|30|1|20\n");
    // A key named twice in one request keeps one row, the later values.
    auto twice = Tracing(kGuidB, {Trace(2, 0, 1, 5), Trace(0, 31, 1, 7), Trace(2, 0, 1, 6), Trace(0, 31, 1, 9)});
    ASSERT_EQ(Call<BoxGeoLocInfo_Response_Msg>(manager, twice, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Settings(), "2|2|1|6\n--\n2|31|1|9\n");

    // The client's operations and unknown ones are refused on this port.
    for (int nOperation : {0, 4}) {
        auto request = Tracing(kGuidA, {});
        EXPECT_TRUE(HasKey(Call<BoxGeoLocInfo_Response_Msg>(manager, request, nOperation).m_Error,
                           "QVERR_INVALID_OPERATION"))
            << nOperation;
    }
}

// Wipe and lock orders of two centres: stored per centre and client,
// updated in place, the rest deleted; a command 0 is no order; an older
// status date keeps the stored status; passwords stored encoded, an empty
// one keeping the stored, never answered or logged; the backup client gets
// its lock password and reports its status, which the centre reads back.
TEST_F(OperMonitoringCentresServer, WipeAndLockOrdersKeepTheirSecretsAndReachTheClient)
{
    m_ServerArguments.push_back("--debug");
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(SeedClients());
    COperatorConsole manager, data;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    const auto Orders = [&] {
        return Query("SELECT noc_id, box_id, command, status, status_date, user_name, password <> '' FROM "
                     "client_remote_wipe ORDER BY noc_id, box_id");
    };

    auto first = Wipes(kGuidA, {Wipe(20, 1, 1, 10, kWipeSecret), Wipe(30, 1, 1, 10, kWipeSecret),
                                Wipe(31, 0, 1, 10, kWipeSecret)});
    EXPECT_TRUE(HasKey(Call<BoxRemoteWipe_Response_Msg>(data, first, 1).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    ASSERT_EQ(Call<BoxRemoteWipe_Response_Msg>(manager, first, 1).m_Error.m_nNumber, 0);
    const std::string sIds = Query("SELECT id FROM client_remote_wipe ORDER BY id");
    ASSERT_EQ(Call<BoxRemoteWipe_Response_Msg>(manager, first, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT id FROM client_remote_wipe ORDER BY id"), sIds);
    auto second = Wipes(kGuidB, {Wipe(30, 2, 3, 50, kWipeSecret)});
    ASSERT_EQ(Call<BoxRemoteWipe_Response_Msg>(manager, second, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Orders(), "1|20|1|1|10|centre-user|t\n1|30|1|1|10|centre-user|t\n2|30|2|3|50|centre-user|t\n");
    EXPECT_EQ(Query("SELECT count(*) FROM client_remote_wipe WHERE password NOT LIKE 'aes-256-cbc$%' OR "
                    "password LIKE '%" + std::string(kWipeSecret) + "%'"),
              "0\n");

    // Refused whole: B does not watch client 20.
    auto unwatched = Wipes(kGuidB, {Wipe(30, 2, 3, 50, ""), Wipe(20, 1, 1, 1, "x")});
    EXPECT_TRUE(HasKey(Call<BoxRemoteWipe_Response_Msg>(manager, unwatched, 1).m_Error, "QVERR_NOC_NOT_WATCHED"));
    EXPECT_EQ(Orders(), "1|20|1|1|10|centre-user|t\n1|30|1|1|10|centre-user|t\n2|30|2|3|50|centre-user|t\n");

    // A keeps client 20 only (30's command is now 0): an older status date
    // keeps status and date, a newer one takes both; the empty password
    // keeps the stored one.
    const std::string sStored = Query("SELECT password FROM client_remote_wipe WHERE noc_id = 1 AND box_id = 20");
    auto older = Wipes(kGuidA, {Wipe(20, 5, 2, 5, ""), Wipe(30, 0, 1, 10, kWipeSecret)});
    ASSERT_EQ(Call<BoxRemoteWipe_Response_Msg>(manager, older, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Orders(), "1|20|5|1|10|centre-user|t\n2|30|2|3|50|centre-user|t\n");
    EXPECT_EQ(Query("SELECT password FROM client_remote_wipe WHERE noc_id = 1 AND box_id = 20"), sStored);
    auto newer = Wipes(kGuidA, {Wipe(20, 5, 2, 40, "")});
    ASSERT_EQ(Call<BoxRemoteWipe_Response_Msg>(manager, newer, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Orders(), "1|20|5|2|40|centre-user|t\n2|30|2|3|50|centre-user|t\n");

    // Changes since a time: A's own, without the password.
    auto since = Wipes(kGuidA, {}, 0);
    const auto changed = Call<BoxRemoteWipe_Response_Msg>(manager, since, 2);
    ASSERT_EQ(changed.m_Error.m_nNumber, 0) << changed.m_Error.m_sText;
    ASSERT_EQ(changed.m_Items.size(), 1u);
    EXPECT_EQ(changed.m_Items[0].m_nAccountID, 1);
    EXPECT_EQ(changed.m_Items[0].m_nClientID, 20);
    EXPECT_EQ(changed.m_Items[0].m_sPath, "/data");
    EXPECT_EQ(changed.m_Items[0].m_sRequestedFrom, "desk");
    EXPECT_TRUE(changed.m_Items[0].m_sPassword.empty());
    EXPECT_EQ(changed.m_Header.m_nLatestStatusDate, 40);
    since.m_Header.m_nSince = 40;
    EXPECT_TRUE(Call<BoxRemoteWipe_Response_Msg>(manager, since, 2).m_Items.empty());

    // Lock orders: A locks client 20, B may not; the empty password of the
    // second request keeps the stored one.
    auto lock = Locks(kGuidA, 20, 1, kLockSecret);
    ASSERT_EQ(Call<BoxDeviceLock_Response_Msg>(manager, lock, 1).m_Error.m_nNumber, 0);
    auto refused = Locks(kGuidB, 20, 1, "other");
    EXPECT_TRUE(HasKey(Call<BoxDeviceLock_Response_Msg>(manager, refused, 1).m_Error, "QVERR_NOC_NOT_WATCHED"));
    auto keep = Locks(kGuidA, 20, 1, "");
    ASSERT_EQ(Call<BoxDeviceLock_Response_Msg>(manager, keep, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT noc_id, box_id, lock_device, lock_password LIKE 'aes-256-cbc$%', lock_password LIKE '%" +
                    std::string(kLockSecret) + "%' FROM client_lock_config"),
              "1|20|1|t|f\n");

    // The backup client gets the plain password and reports its status.
    CTestClient client;
    ASSERT_NO_FATAL_FAILURE(LogInBackupClient(client));
    BoxDeviceLock_Request_Msg ask;
    const auto order = client.Call<BoxDeviceLock_Response_Msg>(ask, 3);
    ASSERT_EQ(order->m_Error.m_nNumber, 0) << order->m_Error.m_sText;
    ASSERT_EQ(order->m_Items.size(), 1u);
    EXPECT_EQ(order->m_Items[0].m_sLockPassword, kLockSecret);
    BoxDeviceLock_Request_Msg report;
    report.m_Items.emplace_back().m_nStatus = 6;
    ASSERT_EQ(client.Call<BoxDeviceLock_Response_Msg>(report, 0)->m_Error.m_nNumber, 0);
    auto lockSince = Locks(kGuidA, 0, 0, "");
    const auto locks = Call<BoxDeviceLock_Response_Msg>(manager, lockSince, 2);
    ASSERT_EQ(locks.m_Error.m_nNumber, 0) << locks.m_Error.m_sText;
    ASSERT_EQ(locks.m_Items.size(), 1u);
    EXPECT_EQ(locks.m_Items[0].m_nBoxId, 20);
    EXPECT_EQ(locks.m_Items[0].m_nAccountID, 1);
    EXPECT_EQ(locks.m_Items[0].m_nLockDevice, 1);
    EXPECT_EQ(locks.m_Items[0].m_nStatus, 6);
    EXPECT_TRUE(locks.m_Items[0].m_sLockPassword.empty());
    EXPECT_GT(locks.m_Header.m_nLatestStatusDate, 0);
    auto empty = Locks(kGuidA, 0, 0, "");
    ASSERT_EQ(Call<BoxDeviceLock_Response_Msg>(manager, empty, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM client_lock_config"), "0\n");
    // A client named twice in one request keeps one row, the later values.
    auto twice = Locks(kGuidB, 30, 1, "first");
    twice.m_Items.push_back(twice.m_Items[0]);
    twice.m_Items[1].m_nLockDevice = 2;
    ASSERT_EQ(Call<BoxDeviceLock_Response_Msg>(manager, twice, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT noc_id, box_id, lock_device FROM client_lock_config"), "2|30|2\n");
    EXPECT_TRUE(HasKey(Call<BoxDeviceLock_Response_Msg>(manager, empty, 0).m_Error, "QVERR_INVALID_OPERATION"));
    EXPECT_TRUE(HasKey(Call<BoxRemoteWipe_Response_Msg>(manager, since, 3).m_Error, "QVERR_INVALID_OPERATION"));

    // Neither the passwords nor the centres' GUIDs reach the server's log.
    const std::string sLog = ReadWholeTestFile(ErrorFile());
    for (const char* pszSecret : {kWipeSecret, kLockSecret, kGuidA, kGuidB})
        EXPECT_EQ(sLog.find(pszSecret), std::string::npos) << pszSecret;
}

// NOC details: filters compared whole, the interval inherited client ->
// account -> server default (5 or less: 1440), tool bits following the
// quotas, clients without joined rows answered with zeros.
TEST_F(OperMonitoringCentresServer, NocDetailsAnswerInheritedIntervalsAndDerivedToolBits)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(SeedClients());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    Seed("INSERT INTO storage_his_settings (cust_id, box_id, interval) VALUES (0, 0, 5), (2, 0, 60), (2, 31, 15)");
    Seed("INSERT INTO clients_tools (box_id, tools, local_capacity, vuv_local_cnt, vuv_remote_cnt) VALUES (30, " +
         ToolsLiteral(0x10001) + ", 0, 0, 0), (31, " + ToolsLiteral(0x40002) + ", 5, 1, 0)");
    Seed("INSERT INTO qvbox_size (box_id, prot_size, lib_size, qv_size) VALUES (31, 100, 20, 3)");

    struct Case {
        int64_t nAccountId;
        const char* pszAccountNum;
        int64_t nBoxId;
        const char* pszNumber;
        const char* pszExpected;  // box|interval|tools|capacity|local|remote|prot|stored a line, by box
    };
    const Case kCases[] = {
        {0, "", 0, "", "20|1440|0|0|0|0|0|0\n30|60|1|0|0|0|0|0\n31|15|196610|5|1|0|100|23\n40|1440|0|0|0|0|0|0\n"},
        {2, "", 0, "", "30|60|1|0|0|0|0|0\n31|15|196610|5|1|0|100|23\n"},
        {0, "AC2", 0, "", "30|60|1|0|0|0|0|0\n31|15|196610|5|1|0|100|23\n"},
        {0, "AC", 0, "", ""},
        {0, "", 31, "", "31|15|196610|5|1|0|100|23\n"},
        {0, "", 0, "C-3", ""},
        {0, "", 0, "C-30", "30|60|1|0|0|0|0|0\n"},
        {1, "AC2", 0, "", ""},
    };
    for (const Case& c : kCases) {
        NOCClientDetails_Request_Msg request;
        request.m_Header.m_lAccountID = c.nAccountId;
        std::snprintf(request.m_Header.m_szAccountNum, sizeof request.m_Header.m_szAccountNum, "%s", c.pszAccountNum);
        request.m_Header.m_lBoxID = c.nBoxId;
        std::snprintf(request.m_Header.m_szQvBoxNumber, sizeof request.m_Header.m_szQvBoxNumber, "%s", c.pszNumber);
        const auto answer = Call<NOCClientDetails_Response_Msg>(viewer, request, 0);
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::vector<std::string> lines;
        for (const NOCClientDetailsList& item : answer.m_Items)
            lines.push_back(std::to_string(item.m_lBoxID) + "|" + std::to_string(item.m_lInterval) + "|" +
                            std::to_string(item.m_lTools) + "|" +
                            std::to_string(static_cast<int64_t>(item.m_dLocalCapacity)) + "|" +
                            std::to_string(item.m_lVuvLocalCnt) + "|" + std::to_string(item.m_lVuvRemoteCnt) + "|" +
                            std::to_string(static_cast<int64_t>(item.m_dProtSize)) + "|" +
                            std::to_string(static_cast<int64_t>(item.m_dStoredSize)) + "\n");
        std::sort(lines.begin(), lines.end());
        std::string sAnswered;
        for (const std::string& sLine : lines)
            sAnswered += sLine;
        EXPECT_EQ(sAnswered, c.pszExpected) << c.nAccountId << " '" << c.pszAccountNum << "' " << c.nBoxId << " '"
                                            << c.pszNumber << "'";
    }

    // Customers: their own interval, else the default.
    NOCCustomerDetails_Request_Msg customers;
    const auto answer = Call<NOCCustomerDetails_Response_Msg>(viewer, customers, 0);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    std::string sCustomers;
    for (const NOCCustomerDetailsList& item : answer.m_Items)
        sCustomers += std::to_string(item.m_lAccountID) + "|" + item.m_szAccountNum + "|" + item.m_sCompanyName +
                      "|" + std::to_string(item.m_lInterval) + "\n";
    EXPECT_NE(sCustomers.find("1|ACC|First|1440\n"), std::string::npos) << sCustomers;
    EXPECT_NE(sCustomers.find("2|AC2|Second|60\n"), std::string::npos) << sCustomers;
    std::snprintf(customers.m_Header.m_szAccountNum, sizeof customers.m_Header.m_szAccountNum, "AC");
    EXPECT_TRUE(Call<NOCCustomerDetails_Response_Msg>(viewer, customers, 0).m_Items.empty());
    std::snprintf(customers.m_Header.m_szAccountNum, sizeof customers.m_Header.m_szAccountNum, "AC3");
    const auto one = Call<NOCCustomerDetails_Response_Msg>(viewer, customers, 0);
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(one.m_Items[0].m_lAccountID, 3);

    // Without a default row the default is 1440 too; another operation
    // is none of the message's.
    Seed("DELETE FROM storage_his_settings WHERE cust_id = 0 AND box_id = 0");
    Seed("UPDATE storage_his_settings SET interval = 0 WHERE cust_id = 2 AND box_id = 0");
    NOCClientDetails_Request_Msg own;
    own.m_Header.m_lBoxID = 30;
    const auto inherited = Call<NOCClientDetails_Response_Msg>(viewer, own, 0);
    ASSERT_EQ(inherited.m_Items.size(), 1u);
    EXPECT_EQ(inherited.m_Items[0].m_lInterval, 1440);
    EXPECT_EQ(inherited.m_Items[0].m_sAccountNum, "AC2");
    EXPECT_EQ(inherited.m_Items[0].m_sCompanyName, "Second");
    EXPECT_NE(Call<NOCClientDetails_Response_Msg>(viewer, own, 1).m_Error.m_nNumber, 0);
}

}  // namespace opermonitoringcentres_pg
