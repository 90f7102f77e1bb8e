// The contact, backup-policy, monitoring, restore-reason and device requests
// of a logged-in client over a real client connection, against a system
// database of the test's own: what each stores or answers for the session's
// own client, the levels of the policy, the centres and the tracing, the
// wipe's one suspension and the passwords decoded for the client.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "ombrixapi/records/backuppolicyrecords.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clientcontactrecords.h"
#include "ombrixapi/records/restorereasonrecords.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/devicerequests.h"

namespace clientdevices_pg {

constexpr const char* kNumber = "100000000020";

std::string Now(int64_t nDelta = 0)
{
    return std::to_string(static_cast<int64_t>(time(nullptr)) + nDelta);
}

class ClientDevicesTest : public CServerDatabaseTest {
protected:
    ClientDevicesTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'ACC1')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, email_addr) VALUES (70, 'old@example.org')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, location_id, description) "
                              "VALUES (20, 'ACC1', '" + std::string(kNumber) + "', 70, 'first'), "
                              "(21, 'ACC1', 'OTHER', 0, 'other')"));
        unsigned char key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(i * 7 + 1);
        CEncryptedValue::SetStoredSecretsKey(key);
        SetClientAuditedUpdate([](CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                                  int nTable, const std::vector<std::pair<std::string, std::string>>& assignments) {
            return g_sAuditManager.AuditedUpdate(error, sUser, condition, nTable, assignments);
        });
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, kNumber, "ACC1"));
    }
    void TearDown() override
    {
        m_Client.Connection().Close();
        m_Server.Finish();
        SetClientAuditedUpdate(nullptr);
        CEncryptedValue::ClearStoredSecretsKey();
    }

    std::string Q(const std::string& s) { return m_Db.Query(s); }
    void Exec(const std::string& s) { ASSERT_TRUE(m_Db.Exec(s)) << s; }

    std::string Stored(const std::string& sPlain)
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        CApiError error;
        EXPECT_TRUE(value.SetValue(sPlain.c_str(), false, error)) << error.m_sText;
        return value.GetStoredText();
    }

    std::unique_ptr<QvClientContact_Response_Msg> Contact(const std::string& sEmail, const std::string& sDescription)
    {
        QvClientContact_Request_Msg request;
        QvClientContactList item;
        item.m_sEmail = sEmail;
        item.m_sDescription = sDescription;
        request.m_Items.push_back(item);
        return m_Client.Call<QvClientContact_Response_Msg>(request, 0);
    }
    std::unique_ptr<QvSBackupPolicy_Response_Msg> Policy(int nOperation)
    {
        QvSBackupPolicy_Request_Msg request;
        return m_Client.Call<QvSBackupPolicy_Response_Msg>(request, nOperation);
    }
    std::unique_ptr<NOCSettings_Response_Msg> Centres()
    {
        NOCSettings_Request_Msg request;
        return m_Client.Call<NOCSettings_Response_Msg>(request, 0);
    }
    std::unique_ptr<BoxGeoLocInfo_Response_Msg> Locate(int nOperation, bool bItem = true)
    {
        BoxGeoLocInfo_Request_Msg request;
        if (bItem) {
            BoxGeoLocInfoList item;
            item.m_dLatitude = 48.5;
            item.m_dLongitude = 9.25;
            item.m_nLocationTime = 1700000000;
            std::strcpy(item.m_szCountry, "DE");
            item.m_sCity = "Ulm";
            item.m_sIpAddress = "192.0.2.7";
            request.m_Items.push_back(item);
        }
        return m_Client.Call<BoxGeoLocInfo_Response_Msg>(request, nOperation);
    }
    std::unique_ptr<BoxRemoteWipe_Response_Msg> Wipe(int nOperation, int64_t nStatus = -1)
    {
        BoxRemoteWipe_Request_Msg request;
        if (nStatus >= 0) {
            BoxRemoteWipeList item;
            item.m_nStatus = nStatus;
            item.m_nErrors = 3;
            item.m_nWipeEndTime = 1700000500;
            request.m_Items.push_back(item);
        }
        return m_Client.Call<BoxRemoteWipe_Response_Msg>(request, nOperation);
    }
    std::unique_ptr<BoxDeviceLock_Response_Msg> Lock(int nOperation, int64_t nStatus = -1)
    {
        BoxDeviceLock_Request_Msg request;
        if (nStatus >= 0) {
            BoxDeviceLockList item;
            item.m_nStatus = nStatus;
            request.m_Items.push_back(item);
        }
        return m_Client.Call<BoxDeviceLock_Response_Msg>(request, nOperation);
    }

    CTestClientServer m_Server;
    CTestClient m_Client;
};

}  // namespace clientdevices_pg

using namespace clientdevices_pg;

TEST_F(ClientDevicesTest, ContactChangesTheLocationsAddressOnlyWhenItDiffersAndTheDescriptionOnlyWhenAskedFor)
{
    const std::string sBefore = Q("SELECT xmin FROM location WHERE id = 70");
    EXPECT_EQ(Contact("old@example.org", "")->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT xmin FROM location WHERE id = 70"), sBefore) << "an equal address was written";
    // Without the flag the description is ignored, without error.
    EXPECT_EQ(Contact("", "ignored")->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT description, flags FROM qvbox WHERE box_id = 20"), "first|0\n");
    Exec("UPDATE qvbox SET flags = 134217729 WHERE box_id IN (20, 21)");
    const auto pAnswer = Contact("new@example.org", "Laptop");
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    EXPECT_EQ(Q("SELECT email_addr FROM location WHERE id = 70"), "new@example.org\n");
    EXPECT_EQ(Q("SELECT box_id, description, flags FROM qvbox ORDER BY box_id"), "20|Laptop|1\n21|other|134217729\n");
    // Taken once: the flag is gone.
    EXPECT_EQ(Contact("", "again")->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT description FROM qvbox WHERE box_id = 20"), "Laptop\n");
    // Under two-factor protection the address the passcodes go to stays.
    ClientLoginDetails details = m_Server.OnlySession()->LoginDetails();
    details.m_bTwoFactorRequired = true;
    m_Server.OnlySession()->SetLoginDetails(details);
    EXPECT_EQ(Contact("thief@example.org", "")->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT email_addr FROM location WHERE id = 70"), "new@example.org\n");
    // A client without a location changes no location.
    details.m_bTwoFactorRequired = false;
    m_Server.OnlySession()->SetLoginDetails(details);
    Exec("UPDATE qvbox SET location_id = 0 WHERE box_id = 20");
    EXPECT_EQ(Contact("x@example.org", "")->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT email_addr FROM location"), "new@example.org\n");
    // An empty list does nothing.
    QvClientContact_Request_Msg request;
    EXPECT_EQ(m_Client.Call<QvClientContact_Response_Msg>(request, 0)->m_Error.m_nNumber, 0);
}

TEST_F(ClientDevicesTest, PolicyComesFromTheClientsRowOrTheCustomersDefaultAndItsTextInPiecesOf1024)
{
    auto pNone = Policy(kBackupPolicyOpHeader);
    EXPECT_EQ(pNone->m_Error.m_nNumber, 0);
    EXPECT_EQ(pNone->m_Header.m_nFlags, 0);
    EXPECT_EQ(std::string(pNone->m_Header.m_Cookie, 16), std::string(16, '\0'));
    const std::string sText = std::string(1024, 'a') + std::string(1024, 'b') + std::string(452, 'c');
    Exec("INSERT INTO client_backup_policy (account_id, box_id, flags, cookie, policy_text) VALUES "
         "(1, 20, 1, '\\x00000000000000000000000000000000', 'own'), "
         "(1, 0, 5, '\\x0102030405060708090a0b0c0d0e0f10', '" + sText + "')");
    auto pDefault = Policy(kBackupPolicyOpWithText);
    EXPECT_EQ(pDefault->m_Error.m_nNumber, 0) << pDefault->m_Error.m_sText;
    EXPECT_EQ(pDefault->m_Header.m_nFlags, 5);
    EXPECT_EQ(pDefault->m_Header.m_Cookie[15], 0x10);
    ASSERT_EQ(pDefault->m_Items.size(), 3u);
    EXPECT_EQ(pDefault->m_Items[0].m_sTextPiece, std::string(1024, 'a'));
    EXPECT_EQ(pDefault->m_Items[2].m_sTextPiece, std::string(452, 'c'));
    // A cookie of its own: the client's row.
    Exec("UPDATE client_backup_policy SET cookie = '\\x0a000000000000000000000000000000' WHERE box_id = 20");
    auto pOwn = Policy(kBackupPolicyOpWithText);
    EXPECT_EQ(pOwn->m_Header.m_nFlags, 1);
    EXPECT_EQ(pOwn->m_Header.m_Cookie[0], 0x0a);
    ASSERT_EQ(pOwn->m_Items.size(), 1u);
    EXPECT_EQ(pOwn->m_Items[0].m_sTextPiece, "own");
    // A character across byte 1024 goes whole into the second piece.
    const std::string sEuro = "\xE2\x82\xAC";
    const std::string sWide = std::string(1022, 'w') + sEuro + "tail";
    Exec("UPDATE client_backup_policy SET policy_text = '" + sWide + "' WHERE box_id = 20");
    auto pWide = Policy(kBackupPolicyOpWithText);
    ASSERT_EQ(pWide->m_Items.size(), 2u);
    EXPECT_EQ(pWide->m_Items[0].m_sTextPiece, std::string(1022, 'w'));
    EXPECT_EQ(pWide->m_Items[1].m_sTextPiece, sEuro + "tail");
}

TEST_F(ClientDevicesTest, CentresAreListedOncePerAddressWithTheMonitoredValueOfTheNearestLevel)
{
    Exec("INSERT INTO monitoring_settings (noc_id, noc_addr, noc_sys_name, connect_freq, last_sync) VALUES "
         "(1, 'noc.example.org', 'old', 10, " + Now(-100) + "), (2, 'NOC.Example.org', 'new', 20, " + Now(-10) +
         "), (3, 'quiet.example.org', 'q', 30, " + Now(-5) + "), (4, 'gone.example.org', 'g', 40, " +
         Now(-864001) + "), (5, 'own.example.org', 'o', 50, " + Now(-1) + ")");
    Exec("INSERT INTO monitoring_clients (noc_id, acc_id, box_id, monitored) VALUES "
         "(2, NULL, NULL, 1), (1, NULL, NULL, 1), (3, 1, NULL, 0), (4, NULL, NULL, 1), "
         "(5, 1, NULL, 1), (5, NULL, 20, 0), (5, NULL, 21, 1), (3, 2, NULL, 1)");
    auto pAnswer = Centres();
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    ASSERT_EQ(pAnswer->m_Items.size(), 1u);
    EXPECT_EQ(pAnswer->m_Items[0].m_nNocId, 2);
    EXPECT_EQ(pAnswer->m_Items[0].m_sNocSysName, "new");
    EXPECT_EQ(pAnswer->m_Items[0].m_nConnectFreq, 20);
    EXPECT_EQ(pAnswer->m_Items[0].m_nMonitored, 1);
    EXPECT_EQ(Q("SELECT noc_id FROM monitoring_settings ORDER BY noc_id"), "1\n2\n3\n5\n");
    // The client's own row overrides its account's: once it says 1, listed.
    Exec("UPDATE monitoring_clients SET monitored = 2 WHERE noc_id = 5 AND box_id = 20");
    pAnswer = Centres();
    ASSERT_EQ(pAnswer->m_Items.size(), 2u);
    EXPECT_EQ(pAnswer->m_Items[0].m_nNocId, 5);
    EXPECT_EQ(pAnswer->m_Items[0].m_nMonitored, 2);
}

TEST_F(ClientDevicesTest, AMonitoredValueOfMinusOneLeavesTheChoiceToTheNextLevel)
{
    Exec("INSERT INTO monitoring_settings (noc_id, noc_addr, noc_sys_name, connect_freq, last_sync) VALUES "
         "(1, 'a.example.org', 'a', 10, " + Now(-30) + "), (2, 'b.example.org', 'b', 20, " + Now(-20) +
         "), (3, 'c.example.org', 'c', 30, " + Now(-10) + ")");
    // 1: the client says -1, its account 4.  2: client and account -1, every
    // client 6.  3: -1 at every level, so not monitored.
    Exec("INSERT INTO monitoring_clients (noc_id, acc_id, box_id, monitored) VALUES "
         "(1, NULL, 20, -1), (1, 1, NULL, 4), (2, NULL, 20, -1), (2, 1, NULL, -1), (2, NULL, NULL, 6), "
         "(3, NULL, 20, -1), (3, 1, NULL, -1), (3, NULL, NULL, -1)");
    const auto pAnswer = Centres();
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    std::string sCentres;
    for (const NOCSettingsList& centre : pAnswer->m_Items)
        sCentres += std::to_string(centre.m_nNocId) + ":" + std::to_string(centre.m_nMonitored) + " ";
    EXPECT_EQ(sCentres, "2:6 1:4 ");
}

// When the centres' client rows cannot be read, every centre read goes back
// with the database error, none dropped and its monitored value 0.
TEST_F(ClientDevicesTest, AnUnreadableMonitoredValueSendsEveryCentreReadWithTheError)
{
    Exec("INSERT INTO monitoring_settings (noc_id, noc_addr, noc_sys_name, connect_freq, last_sync) VALUES "
         "(1, 'a.example.org', 'a', 10, " + Now(-30) + "), (2, 'A.example.org', 'twin', 20, " + Now(-40) +
         "), (3, 'c.example.org', 'c', 30, " + Now(-10) + ")");
    Exec("ALTER TABLE monitoring_clients RENAME TO monitoring_clients_away");
    const auto pAnswer = Centres();
    Exec("ALTER TABLE monitoring_clients_away RENAME TO monitoring_clients");
    EXPECT_NE(pAnswer->m_Error.m_nNumber, 0);
    EXPECT_EQ(pAnswer->m_Error.m_nType, 772);
    std::string sCentres;
    for (const NOCSettingsList& centre : pAnswer->m_Items)
        sCentres += std::to_string(centre.m_nNocId) + ":" + std::to_string(centre.m_nMonitored) + " ";
    EXPECT_EQ(sCentres, "3:0 1:0 ");
}

TEST_F(ClientDevicesTest, RestoreReasonsAreRowsOfTheSessionsClientUpToTheFirstThatFails)
{
    Exec("ALTER TABLE restore_reason ADD CONSTRAINT no_bad CHECK (req_name <> 'bad')");
    RestoreReason_Request_Msg request;
    for (const char* pszName : {"Daily", "bad", "Weekly"}) {
        RestoreReasonList item;
        item.m_nClientID = 21;
        item.m_nBackupSetId = 7;
        item.m_sBackupSetName = pszName;
        item.m_nReason = 4;
        item.m_dFilesTotal = 12.9;
        item.m_dSizeTotal = 1.5e12;
        item.m_nStartTime = 1700000000;
        item.m_nTenantId = 9;
        item.m_sTenantName = "t";
        request.m_Items.push_back(item);
    }
    const auto pAnswer = m_Client.Call<RestoreReason_Response_Msg>(request, 0);
    EXPECT_NE(pAnswer->m_Error.m_nNumber, 0);
    EXPECT_NE(pAnswer->m_Error.m_sText.find("violates check constraint"), std::string::npos) << pAnswer->m_Error.m_sText;
    EXPECT_EQ(Q("SELECT box_id, req_id, req_name, reason, pnum_tot, psize_tot, tstart, tenant_id, tenant_name "
                "FROM restore_reason"),
              "20|7|Daily|4|12|1500000000000|1700000000|9|t\n");
}

TEST_F(ClientDevicesTest, LocationsAreStoredForEveryCentreThatTracesTheClientByTheNearestSetting)
{
    // No centre: nothing stored, no error; the setting is the default.
    EXPECT_EQ(Locate(0)->m_Error.m_nNumber, 0);
    auto pSetting = Locate(4, false);
    ASSERT_EQ(pSetting->m_Items.size(), 1u);
    EXPECT_EQ(pSetting->m_Items[0].m_nTraceFlags, 0);
    EXPECT_EQ(pSetting->m_Items[0].m_nInterval, 30);
    Exec("INSERT INTO monitoring_settings (noc_id, last_sync) VALUES (1, " + Now() + "), (2, " + Now() + "), (3, " +
         Now() + ")");
    // Centre 1: the client's row leaves it to the account's (traced, 60).
    Exec("INSERT INTO client_geo_location (noc_id, box_id, trace_device, geo_interval) VALUES (1, 20, 2, 99)");
    Exec("INSERT INTO client_trace_config (account_id, noc_id, trace_device, geo_interval) VALUES "
         "(1, 1, 1, 60), (NULL, 2, 3, 15), (NULL, 3, 0, 45)");
    EXPECT_EQ(Locate(0)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT noc_id, trace_device, geo_interval, geo_latitude, geo_country, geo_city, geo_ip_address, "
                "status_date > 0 FROM client_geo_location ORDER BY noc_id"),
              "1|2|99|48.5|DE|Ulm|192.0.2.7|t\n2|2|15|48.5|DE|Ulm|192.0.2.7|t\n");
    pSetting = Locate(4, false);
    ASSERT_EQ(pSetting->m_Items.size(), 1u);
    EXPECT_EQ(pSetting->m_Items[0].m_nTraceFlags, 3);
    EXPECT_EQ(pSetting->m_Items[0].m_nInterval, 15);
    // Under the centre's default flags 1 a new row stores 0.
    Exec("DELETE FROM client_geo_location WHERE noc_id = 2");
    Exec("UPDATE client_trace_config SET trace_device = 1 WHERE noc_id = 2");
    EXPECT_EQ(Locate(0)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT trace_device FROM client_geo_location WHERE noc_id = 2"), "0\n");
    // The smallest interval counts even when it is 0 and comes first (centre
    // 1 now says 0, centres 2 and 3 say 15 and 45): the client is given 30.
    Exec("UPDATE client_trace_config SET geo_interval = 0 WHERE noc_id = 1");
    pSetting = Locate(4, false);
    ASSERT_EQ(pSetting->m_Items.size(), 1u);
    EXPECT_EQ(pSetting->m_Items[0].m_nInterval, 30);
    for (const int nOperation : {1, 2, 3})
        EXPECT_EQ(Locate(nOperation)->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION")) << nOperation;
}

TEST_F(ClientDevicesTest, AWipeOrderIsFetchedDecodedAndItsDoneReportSuspendsTheClientOnce)
{
    auto pNone = Wipe(3);
    ASSERT_EQ(pNone->m_Items.size(), 1u);
    EXPECT_EQ(pNone->m_Items[0].m_nCommand, 0);
    Exec("INSERT INTO client_remote_wipe (box_id, remote_wipe, command, req_id, path, user_name, password, status) "
         "VALUES (20, 0, 8, 5, 'C:\\\\old', 'u0', 'plain-one', 1), "
         "(20, 1, 4, 6, 'C:\\\\data', 'u1', '" + Stored("wipe-secret") + "', 1), "
         "(21, 1, 2, 9, 'other', 'x', 'x', 1)");
    auto pOrder = Wipe(3);
    EXPECT_EQ(pOrder->m_Error.m_nNumber, 0) << pOrder->m_Error.m_sText;
    ASSERT_EQ(pOrder->m_Items.size(), 1u);
    EXPECT_EQ(pOrder->m_Items[0].m_nWipeFlags, 1);
    EXPECT_EQ(pOrder->m_Items[0].m_nCommand, 4);
    // The last row read gives the request fields (rows come in insertion order here).
    EXPECT_EQ(pOrder->m_Items[0].m_nRequestId, 6);
    EXPECT_EQ(pOrder->m_Items[0].m_sPassword, "wipe-secret");
    // A report without items stores nothing.
    EXPECT_EQ(Wipe(0)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT count(*) FROM client_remote_wipe WHERE status_date > 0"), "0\n");
    // A report of 2 is stored; the first report of 4 suspends, once.
    EXPECT_EQ(Wipe(0, 2)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT status, errors, wipe_end_time FROM client_remote_wipe WHERE box_id = 20 LIMIT 1"),
              "2|3|1700000500\n");
    EXPECT_EQ(Q("SELECT status FROM qvbox WHERE box_id = 20"), "0\n");
    Exec("UPDATE client_remote_wipe SET command = 0 WHERE box_id = 20 AND req_id = 5");
    Exec("UPDATE client_remote_wipe SET command = 4 WHERE box_id = 20 AND req_id = 5");
    const auto pDone = Wipe(0, 4);
    EXPECT_EQ(pDone->m_Error.m_nNumber, 0) << pDone->m_Error.m_sText;
    EXPECT_EQ(Q("SELECT status FROM qvbox ORDER BY box_id"), "2\n0\n");
    EXPECT_EQ(Wipe(0, 4)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT userid, table_name FROM qv_audit"), "remote-wipe|qvbox\n");
    EXPECT_EQ(Q("SELECT DISTINCT status FROM client_remote_wipe WHERE box_id = 20"), "4\n");
}

TEST_F(ClientDevicesTest, ADoneReportWithoutTheSuspendBitOnlyStoresTheStatus)
{
    Exec("INSERT INTO client_remote_wipe (box_id, remote_wipe, command, status) VALUES (20, 1, 8, 1)");
    EXPECT_EQ(Wipe(0, 4)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT status FROM qvbox WHERE box_id = 20"), "0\n");
    EXPECT_EQ(Q("SELECT status FROM client_remote_wipe"), "4\n");
    EXPECT_EQ(Q("SELECT count(*) FROM qv_audit"), "0\n");
    for (const int nOperation : {1, 2})
        EXPECT_EQ(Wipe(nOperation)->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION")) << nOperation;
}

// Without the audited update the suspension is refused with the audit's
// error, which names the table; the client stays as it is.
TEST_F(ClientDevicesTest, ASuspendWithoutTheAuditedUpdateIsRefusedNamingTheTable)
{
    SetClientAuditedUpdate(nullptr);
    Exec("INSERT INTO client_remote_wipe (box_id, remote_wipe, command, status) VALUES (20, 1, 4, 1)");
    const auto pDone = Wipe(0, 4);
    EXPECT_EQ(pDone->m_Error.m_nNumber, KeyNumber("QVERR_AUDIT_INVALID_REQUEST"));
    EXPECT_EQ(pDone->m_Error.m_sText, "The audited change of table 10 was refused: invalid table or column list.");
    EXPECT_EQ(Q("SELECT status FROM qvbox WHERE box_id = 20"), "0\n");
}

TEST_F(ClientDevicesTest, ALockOrderIsTheFirstRowThatLocksAndItsStatusIsStored)
{
    Exec("INSERT INTO client_lock_config (box_id, lock_device, lock_password) VALUES (20, 0, 'a'), (21, 1, 'b')");
    auto pNone = Lock(3);
    EXPECT_EQ(pNone->m_Error.m_nNumber, 0);
    EXPECT_TRUE(pNone->m_Items.empty());
    Exec("INSERT INTO client_lock_config (box_id, lock_device, lock_password, status) VALUES (20, 1, '" +
         Stored("unlock-me") + "', 3), (20, 1, 'second', 0)");
    auto pOrder = Lock(3);
    ASSERT_EQ(pOrder->m_Items.size(), 1u);
    EXPECT_EQ(pOrder->m_Items[0].m_nLockDevice, 1);
    EXPECT_EQ(pOrder->m_Items[0].m_sLockPassword, "unlock-me");
    EXPECT_EQ(pOrder->m_Items[0].m_nStatus, 3);
    EXPECT_EQ(Lock(0)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT count(*) FROM client_lock_config WHERE status_date > 0"), "0\n");
    EXPECT_EQ(Lock(0, 6)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Q("SELECT box_id, status, status_date > 0 FROM client_lock_config ORDER BY box_id, lock_device"),
              "20|6|t\n20|6|t\n20|6|t\n21|0|f\n");
    // A stored password that does not decode sends the coder's error and no item.
    Exec("UPDATE client_lock_config SET lock_password = 'aes-256-cbc$ZZ' WHERE box_id = 20");
    auto pBad = Lock(3);
    EXPECT_NE(pBad->m_Error.m_nNumber, 0);
    EXPECT_TRUE(pBad->m_Items.empty());
}
