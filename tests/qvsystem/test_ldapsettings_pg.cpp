// The LDAP settings body called in process, as the client login and the
// group code call it (no listener, no dispatcher), on a server database of
// the test's own with replication groups on unless a case turns them off:
// servers added with their own guids and answered with their stored
// passwords, a server in use refused deletion, removals of a shared
// customer's or client's setting kept as marked rows and queued for the
// group (an unshared one's, or any with the groups off, deleted), changes
// of shared settings queued as one LDAP exchange each (read off the
// director's replication queue), a modification without a password
// keeping the stored one, and the refusals that write nothing (a password
// that is not in the stored-secret form among them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/storedsecret.h"
#include "common/buildpaths.h"
#include "group/replicationdecision.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "sysrecords/ldapsettings.h"
#include "util/configids.h"

namespace ldapsettings_pg {

namespace {

LdapSettingsList Server(const std::string& sAddress, const std::string& sUser, const std::string& sPassword)
{
    LdapSettingsList item;
    item.m_sAddress = sAddress;
    item.m_sDescription = "directory of " + sAddress;
    item.m_sDomain = "test.local";
    item.m_sUserName = sUser;
    item.m_sPassword = sPassword;
    item.m_nFlags = 8;
    return item;
}

class LdapSettingsPg : public CServerDatabaseTest {
protected:
    LdapSettingsPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Settings.SetLong(configid::kGroupReplication, 1);
        UseInstallationSecretsKey();
        m_sFirst = StoredSecretUnderCurrentKey("first-secret");
        m_sSecond = StoredSecretUnderCurrentKey("second-secret");
        m_sThird = StoredSecretUnderCurrentKey("third-secret");
        // Customer 7 is shared (0x20), customer 8 is not; their clients 70
        // (shared) and 80.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, flag) VALUES (7, 'A7', 48), "
                              "(8, 'A8', 16)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES "
                              "(70, 'A7', 'C70', 33), (80, 'A8', 'C80', 1)"));
        Drain();
    }
    void TearDown() override
    {
        Drain();
        CEncryptedValue::ClearStoredSecretsKey();
    }

    // The kinds queued since the last drain, "6" for the LDAP exchange (the
    // queue holds one request of a kind); the queue emptied.
    std::string Drain()
    {
        std::vector<ReplicationRequest> queued;
        GetQvDirector().ReplicationGetRequests(queued);
        std::string sKinds;
        for (const ReplicationRequest& request : queued)
            sKinds += (sKinds.empty() ? "" : " ") + std::to_string(request.nKind);
        ReplicationRequest request;
        while (GetQvDirector().ReplicationNextRequest(request, false)) {
        }
        return sKinds;
    }

    LdapSettings_Response_Msg Call(int nOperation, const LdapSettingsReq& header = {},
                                   const std::vector<LdapSettingsList>& items = {})
    {
        LdapSettings_Request_Msg request;
        request.m_Header = header;
        for (const LdapSettingsList& item : items)
            request.m_Items.push_back(item);
        LdapSettings_Response_Msg response;
        EXPECT_EQ(OperOnLdapSettings(nullptr, nullptr, &request, &response, nOperation), 0);
        return response;
    }
    static LdapSettingsReq Header(int64_t nLdapId, int64_t nAccountId, int64_t nBoxId)
    {
        LdapSettingsReq header;
        header.m_nLdapId = nLdapId;
        header.m_nAccountID = nAccountId;
        header.m_nBoxId = nBoxId;
        return header;
    }
    std::string Rows(const std::string& sSQL) { return m_Db.Query(sSQL); }

    COverrideSettings m_Settings;
    // Passwords in the stored-secret form under the installation's key.
    std::string m_sFirst;
    std::string m_sSecond;
    std::string m_sThird;
};

}  // namespace

TEST_F(LdapSettingsPg, ServersAreAddedWithTheirOwnGuidsListedAsStoredAndDeletedOnlyWhenNoCustomerUsesThem)
{
    const LdapSettings_Response_Msg added =
        Call(ldapsettings::kAddServers, {},
             {Server("dir1:389", "svc", m_sFirst), Server("dir2", "other", m_sSecond)});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT address, username, password, flag, last_update > 0, length(ldap_guid) FROM ldap_qvsys "
                   "ORDER BY ldap_id"),
              "dir1:389|svc|" + m_sFirst + "|8|t|36\ndir2|other|" + m_sSecond + "|8|t|36\n");
    EXPECT_EQ(Rows("SELECT count(DISTINCT ldap_guid) FROM ldap_qvsys"), "2\n");
    EXPECT_EQ(Drain(), "") << "adding a server queues nothing";
    const std::string sFirst = Rows("SELECT min(ldap_id) FROM ldap_qvsys");
    const int64_t nFirst = std::stoll(sFirst);

    // An in-process caller reads the stored password; an id lists one.
    const LdapSettings_Response_Msg all = Call(ldapsettings::kListServers);
    ASSERT_EQ(all.m_Items.size(), 2u);
    EXPECT_EQ(all.m_Items[0].m_sPassword, m_sFirst);
    const LdapSettings_Response_Msg one = Call(ldapsettings::kListServers, Header(nFirst + 1, 0, 0));
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(one.m_Items[0].m_sAddress, "dir2");

    // Customer 8 uses the first server: no deletion until its setting goes.
    LdapSettingsList setting;
    setting.m_nLdapId = nFirst;
    setting.m_sDomain = "corp.local";
    setting.m_nFlags = 2;
    ASSERT_EQ(Call(ldapsettings::kSetAccountSetting, Header(0, 8, 0), {setting}).m_Error.m_nNumber, 0);
    const LdapSettings_Response_Msg refused = Call(ldapsettings::kDeleteServer, Header(nFirst, 0, 0));
    EXPECT_TRUE(HasKey(refused.m_Error, "ERR_LDAP_SERVER_IN_USE")) << refused.m_Error.m_sText;
    EXPECT_EQ(refused.m_Error.m_nType, 0x301);
    EXPECT_EQ(Rows("SELECT count(*) FROM ldap_qvsys"), "2\n");
    ASSERT_EQ(Call(ldapsettings::kRemoveAccountSetting, Header(0, 8, 0)).m_Error.m_nNumber, 0);
    ASSERT_EQ(Call(ldapsettings::kDeleteServer, Header(nFirst, 0, 0)).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT address FROM ldap_qvsys"), "dir2\n");
}

TEST_F(LdapSettingsPg, ARemovalKeepsAMarkedRowOnlyForASharedOwnerWhileGroupsAreOn)
{
    struct Case {
        const char* pszName;
        bool bGroups;
        int64_t nAccountId;
        int64_t nBoxId;
        bool bKept;  // the row stays, marked; else it is deleted
        const char* pszQueued;
    };
    const Case cases[] = {
        {"shared customer", true, 7, 0, true, "6"},
        {"unshared customer", true, 8, 0, false, ""},
        {"shared customer, groups off", false, 7, 0, false, ""},
        {"shared client", true, 0, 70, true, "6"},
        {"unshared client", true, 0, 80, false, ""},
        {"shared client, groups off", false, 0, 70, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Settings.SetLong(configid::kGroupReplication, c.bGroups ? 1 : 0);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM ldap_customer; DELETE FROM ldap_qvbox; "
                              "INSERT INTO ldap_customer (account_id, ldap_id, domain, flag) VALUES "
                              "(7, 1, 'corp.local', 2), (8, 1, 'corp.local', 2); "
                              "INSERT INTO ldap_qvbox (box_id, domain, username, flag) VALUES "
                              "(70, 'corp.local', 'alice', 2), (80, 'corp.local', 'bob', 2)"));
        Drain();
        const bool bCustomer = c.nAccountId > 0;
        const LdapSettings_Response_Msg removed =
            Call(bCustomer ? ldapsettings::kRemoveAccountSetting : ldapsettings::kRemoveClientSetting,
                 Header(0, c.nAccountId, c.nBoxId));
        ASSERT_EQ(removed.m_Error.m_nNumber, 0) << removed.m_Error.m_sText;
        const std::string sId = std::to_string(bCustomer ? c.nAccountId : c.nBoxId);
        EXPECT_EQ(Rows(bCustomer ? "SELECT ldap_id, flag, domain FROM ldap_customer WHERE account_id = " + sId
                                 : "SELECT domain, username, flag FROM ldap_qvbox WHERE box_id = " + sId),
                  !c.bKept ? "" : (bCustomer ? "|3|\n" : "||3\n"));
        EXPECT_EQ(Drain(), c.pszQueued);
        // A marked row is no setting.
        const LdapSettings_Response_Msg read =
            Call(bCustomer ? ldapsettings::kAccountSetting : ldapsettings::kClientSetting,
                 Header(0, c.nAccountId, c.nBoxId));
        EXPECT_EQ(read.m_Error.m_nNumber, 0);
        EXPECT_TRUE(read.m_Items.empty());
        // The other owner's row is untouched.
        const std::string sLeft = c.bKept ? "2\n" : "1\n";
        EXPECT_EQ(Rows("SELECT count(*) FROM ldap_customer") + Rows("SELECT count(*) FROM ldap_qvbox"),
                  bCustomer ? sLeft + "2\n" : "2\n" + sLeft);
    }
    // Each removal keeps to its own table, whatever ids the request holds.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO ldap_qvbox (box_id, domain) VALUES (0, 'zero')"));
    EXPECT_EQ(Call(ldapsettings::kRemoveAccountSetting, Header(0, 0, 0)).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT box_id, domain FROM ldap_qvbox ORDER BY 1"), "0|zero\n80|corp.local\n");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO ldap_customer (account_id, domain) VALUES (0, 'zero')"));
    EXPECT_EQ(Call(ldapsettings::kRemoveClientSetting, Header(0, 0, 0)).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT account_id, domain FROM ldap_customer ORDER BY 1"),
              "0|zero\n7|corp.local\n8|corp.local\n");
    EXPECT_EQ(Rows("SELECT box_id FROM ldap_qvbox ORDER BY 1"), "80\n");
}

TEST_F(LdapSettingsPg, ChangesOfSharedSettingsAreQueuedOnceEachAndOthersAreNot)
{
    ASSERT_EQ(Call(ldapsettings::kAddServers, {}, {Server("dir1", "svc", m_sFirst)}).m_Error.m_nNumber, 0);
    const int64_t nServer = std::stoll(Rows("SELECT ldap_id FROM ldap_qvsys"));
    LdapSettingsList setting;
    setting.m_nLdapId = nServer;
    setting.m_sDomain = "corp.local";
    setting.m_nFlags = 0;

    // A customer's setting: inserted, then updated; queued for the shared
    // customer only.
    ASSERT_EQ(Call(ldapsettings::kSetAccountSetting, Header(0, 7, 0), {setting}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Drain(), "6");
    setting.m_sDomain = "other.local";
    ASSERT_EQ(Call(ldapsettings::kSetAccountSetting, Header(0, 7, 0), {setting}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Drain(), "6");
    ASSERT_EQ(Call(ldapsettings::kSetAccountSetting, Header(0, 8, 0), {setting}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Drain(), "");
    EXPECT_EQ(Rows("SELECT account_id, ldap_id = " + std::to_string(nServer) +
                   ", domain FROM ldap_customer ORDER BY account_id"),
              "7|t|other.local\n8|t|other.local\n");

    // A server used by a shared customer is shared; its modification is
    // queued, and one without a password keeps the stored one.
    LdapSettingsList changed = Server("dir1:1389", "svc2", "");
    changed.m_nLdapId = nServer;
    ASSERT_EQ(Call(ldapsettings::kModifyServers, {}, {changed}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT address, username, password FROM ldap_qvsys"), "dir1:1389|svc2|" + m_sFirst + "\n");
    EXPECT_EQ(Drain(), "6");
    ASSERT_TRUE(m_Db.Exec("UPDATE ldap_customer SET ldap_id = NULL WHERE account_id = 7"));
    changed.m_sPassword = m_sThird;
    ASSERT_EQ(Call(ldapsettings::kModifyServers, {}, {changed}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT password FROM ldap_qvsys"), m_sThird + "\n");
    EXPECT_EQ(Drain(), "") << "no shared customer uses the server now";

    // Clients' settings: the shared client's queued, and a store over a
    // marked row makes it a setting again.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO ldap_qvbox (box_id, domain, username, flag) VALUES (70, '', '', 1)"));
    LdapSettingsList shared;
    shared.m_nBoxId = 70;
    shared.m_sDomain = "corp.local";
    shared.m_sUserName = "alice";
    shared.m_sPassword = "never stored";
    LdapSettingsList unshared = shared;
    unshared.m_nBoxId = 80;
    ASSERT_EQ(Call(ldapsettings::kStoreClientSettings, {}, {shared, unshared}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Drain(), "6");
    EXPECT_EQ(Rows("SELECT box_id, domain, username, flag FROM ldap_qvbox ORDER BY box_id"),
              "70|corp.local|alice|0\n80|corp.local|alice|0\n");
    EXPECT_EQ(Call(ldapsettings::kClientSetting, Header(0, 0, 70)).m_Items.size(), 1u);
}

TEST_F(LdapSettingsPg, RefusedRequestsWriteNothing)
{
    for (const int nOperation : {ldapsettings::kAddServers, ldapsettings::kModifyServers,
                                 ldapsettings::kSetAccountSetting, ldapsettings::kStoreClientSettings,
                                 ldapsettings::kValidateServers}) {
        const LdapSettings_Response_Msg noItem = Call(nOperation, Header(0, 7, 70));
        EXPECT_TRUE(HasKey(noItem.m_Error, "QVERR_MISSING_PARAMETER")) << nOperation << ": " << noItem.m_Error.m_sText;
        EXPECT_EQ(noItem.m_Error.m_nType, 0x301);
    }
    for (const int nOperation : {-1, 11, 99}) {
        const LdapSettings_Response_Msg unserved =
            Call(nOperation, {}, {Server("dir1", "svc", m_sFirst)});
        EXPECT_TRUE(HasKey(unserved.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }
    // A password that is not in the stored-secret form fails its decoding:
    // before any directory is asked, and before it could be stored in
    // clear (the first item stays, the second is refused).
    const LdapSettings_Response_Msg plain =
        Call(ldapsettings::kValidateServers, {}, {Server("127.0.0.1:1", "svc", "svc-secret")});
    EXPECT_NE(plain.m_Error.m_nNumber, 0);
    EXPECT_EQ(plain.m_Error.m_sText.find("svc-secret"), std::string::npos) << plain.m_Error.m_sText;
    const LdapSettings_Response_Msg added = Call(
        ldapsettings::kAddServers, {}, {Server("dir1", "svc", m_sFirst), Server("dir2", "svc", "svc-secret")});
    EXPECT_NE(added.m_Error.m_nNumber, 0);
    EXPECT_EQ(added.m_Error.m_sText.find("svc-secret"), std::string::npos) << added.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT address, password FROM ldap_qvsys"), "dir1|" + m_sFirst + "\n");
    LdapSettingsList clear = Server("dir1", "svc", "svc-secret");
    clear.m_nLdapId = std::stoll(Rows("SELECT ldap_id FROM ldap_qvsys"));
    EXPECT_NE(Call(ldapsettings::kModifyServers, {}, {clear}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT address, password FROM ldap_qvsys"), "dir1|" + m_sFirst + "\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM ldap_customer"), "0\n");
    EXPECT_EQ(Drain(), "");
    // A value in the stored-secret form is stored and listed as received,
    // even one this server's key does not open.
    const std::string sForeign = "aes-256-cbc$00112233445566778899aabbccddeeff";
    EXPECT_EQ(Call(ldapsettings::kAddServers, {}, {Server("dir3", "svc", sForeign)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT password FROM ldap_qvsys WHERE address = 'dir3'"), sForeign + "\n");
}

}  // namespace ldapsettings_pg
