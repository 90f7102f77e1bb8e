// The LDAP settings and two-factor users exchanges over a real group link:
// the server program is member 2 at 127.0.0.2 with a system database of its
// own; this test process is member 1 with another database, running the
// exchanges as the replication thread does (and, for an operator's change
// of a shared customer's setting here, as it runs the queued exchange).
// After one pass both hold the
// later settings and users of every shared customer and client; rows of a
// client shared on one side only are untouched; a member's failure ends the
// two-factor exchange with an event-log row here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/pgplugin.h"
#include "common/serverdatabase.h"
#include "common/serverrun.h"
#include "common/storedsecret.h"
#include "group/groupclient2fa.h"
#include "group/groupconnection.h"
#include "group/groupldapsettings.h"
#include "group/groupreplication.h"
#include "group/replicationdecision.h"
#include "groupmemberprogram.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "sysrecords/ldapsettings.h"

namespace {

// The same customer and clients on both sides: 100 and 101 shared, 102
// shared on this side only.
constexpr const char* kLdap2FAOwners[] = {
    "INSERT INTO customer (account_id, account_num, flag) VALUES (10, 'ACC-1', 48)",
    "INSERT INTO qvbox (box_id, account_num, flags) VALUES (100, 'ACC-1', 33), (101, 'ACC-1', 32), (102, 'ACC-1', 32)",
    "INSERT INTO clients_tools (box_id, last_users_update) VALUES (100, 0), (101, 0), (102, 0)",
};

class GroupLdap2FALink : public CGroupMemberProgramTest {
protected:
    GroupLdap2FALink() : CGroupMemberProgramTest("qvldap2fa_") {}

    void SetUp() override
    {
        InstallMember();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(ConfigureMember(false, 2, 200));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (2, '127.0.0.2')"));
        for (const char* pszSQL : kLdap2FAOwners)
            ASSERT_TRUE(Db().Exec(pszSQL)) << pszSQL;
        ASSERT_TRUE(Db().Exec("UPDATE qvbox SET flags = 1 WHERE box_id = 102"));
        ASSERT_TRUE(StartMember()) << ReadFile(ErrorFile());

        // This process: member 1 with a database of its own.
        ASSERT_TRUE(m_Local.Create(buildpaths::SqlDir(), false));
        ASSERT_EQ(m_Manager.AddDatabase(0, 1, "PostgreSQL", CServerDatabase::Host().c_str(), "",
                                        CServerDatabase::User().c_str(), "", m_Local.Name().c_str(),
                                        std::atol(CServerDatabase::Port().c_str()), nullptr),
                  0)
            << m_Manager.GetLastErrorText();
        DBManager::SetProcessManager(&m_Manager);
        ASSERT_TRUE(m_Local.Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2')"));
        ASSERT_TRUE(m_Local.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-20, '100')"));
        for (const char* pszSQL : kLdap2FAOwners)
            ASSERT_TRUE(m_Local.Exec(pszSQL)) << pszSQL;
        LinkAsMember(false, 1, 200);
    }
    void TearDown() override
    {
        UnlinkMember();
        FlushEventLog();
        DBManager::SetProcessManager(nullptr);
        CServerProgramTest::TearDown();
    }

    std::shared_ptr<Api_Manager> Link()
    {
        CApiError error;
        EXPECT_TRUE(GroupConnectionPool().GetConnection(2, m_Handle, error, true))
            << error.m_sText << ReadFile(ErrorFile());
        return m_Handle ? m_Handle->Link() : nullptr;
    }

    // The LDAP exchange of the replication thread with the member.
    void ExchangeLdapSettings(const std::shared_ptr<Api_Manager>& pLink)
    {
        GrpLdapSettings_Request_Msg unused;
        GrpLdapSettings_Response_Msg mine;
        GrpOnLdapSettings(nullptr, nullptr, &unused, &mine, kLdapSettingsCollect);
        ASSERT_EQ(mine.m_Error.m_nNumber, 0) << mine.m_Error.m_sText;
        GrpLdapSettings_Request_Msg request;
        request.m_Items = std::move(mine.m_Items);
        request.m_Header.m_nSendBack = 1;
        GrpLdapSettings_Response_Msg answer;
        pLink->CallOperation(&request, &answer, kLdapSettingsApply, 0);
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText << ReadFile(ErrorFile());
        GrpLdapSettings_Request_Msg back;
        back.m_Items = std::move(answer.m_Items);
        GrpLdapSettings_Response_Msg applied;
        GrpOnLdapSettings(nullptr, nullptr, &back, &applied, kLdapSettingsApply);
        ASSERT_EQ(applied.m_Error.m_nNumber, 0) << applied.m_Error.m_sText;
    }

    static std::string Ldap(CServerDatabase& db)
    {
        return db.Query("SELECT ldap_guid, address, password, flag, last_update FROM ldap_qvsys ORDER BY 1") +
               db.Query("SELECT d.account_id, s.ldap_guid, d.domain, d.last_update FROM ldap_customer d "
                        "LEFT JOIN ldap_qvsys s USING (ldap_id)") +
               db.Query("SELECT box_id, domain, username, last_update FROM ldap_qvbox ORDER BY 1");
    }
    static std::string Users(CServerDatabase& db)
    {
        return db.Query("SELECT box_id, user_name, email_addr FROM clients_users ORDER BY 1, 2") +
               db.Query("SELECT box_id, last_users_update FROM clients_tools ORDER BY 1");
    }

    CServerDatabase m_Local;
    CPgTestManager m_Manager;
    std::shared_ptr<CGroupConnection> m_Handle;
};

TEST_F(GroupLdap2FALink, OnePassBringsBothMembersToTheLaterSettingsAndUsers)
{
    // Here: the LDAP server and customer setting, client 100's older
    // setting; client 100's newer users, 102's (shared here only).
    ASSERT_TRUE(m_Local.Exec("INSERT INTO ldap_qvsys (ldap_guid, address, password, flag, last_update) VALUES "
                             "('g-1', 'ldap.a', 'enc:7Hq+/A==', 2, 100)"));
    ASSERT_TRUE(m_Local.Exec("INSERT INTO ldap_customer VALUES (10, 1, 'corp', 0, 100)"));
    ASSERT_TRUE(m_Local.Exec("INSERT INTO ldap_qvbox VALUES (100, 'corp', 'old', 0, 100)"));
    ASSERT_TRUE(m_Local.Exec("INSERT INTO clients_users VALUES (100, 'ann', 'a@x'), (102, 'carl', 'c@x')"));
    ASSERT_TRUE(m_Local.Exec("UPDATE clients_tools SET last_users_update = 300 WHERE box_id IN (100, 102)"));
    // There: client 100's newer setting, 101's newer users, 102's own.
    ASSERT_TRUE(Db().Exec("INSERT INTO ldap_qvbox VALUES (100, 'corp', 'new', 0, 200)"));
    ASSERT_TRUE(Db().Exec("INSERT INTO clients_users VALUES (100, 'old', 'o@x'), (101, 'bea', 'b@x'), "
                          "(102, 'dora', 'd@x')"));
    ASSERT_TRUE(Db().Exec("UPDATE clients_tools SET last_users_update = 400 WHERE box_id IN (101, 102)"));

    std::shared_ptr<Api_Manager> pLink = Link();
    ASSERT_TRUE(pLink);
    ExchangeLdapSettings(pLink);
    SyncClient2FAUsers(pLink);

    EXPECT_EQ(Ldap(m_Local), "g-1|ldap.a|enc:7Hq+/A==|2|100\n10|g-1|corp|100\n100|corp|new|200\n");
    EXPECT_EQ(Ldap(Db()), Ldap(m_Local));
    // 100 from here, 101 from there; 102 is shared on one side only, so
    // each keeps its own.
    EXPECT_EQ(Users(m_Local), "100|ann|a@x\n101|bea|b@x\n102|carl|c@x\n100|300\n101|400\n102|300\n");
    EXPECT_EQ(Users(Db()), "100|ann|a@x\n101|bea|b@x\n102|dora|d@x\n100|300\n101|400\n102|400\n");

    // A second pass changes nothing.
    const std::string sServer = Ldap(Db()) + Users(Db());
    ExchangeLdapSettings(pLink);
    SyncClient2FAUsers(pLink);
    EXPECT_EQ(Ldap(Db()) + Users(Db()), sServer);
}

// The replication thread's own passes: the administration pass queues both
// exchanges, the request pass runs them with the member.
TEST_F(GroupLdap2FALink, TheReplicationPassesRunBothExchangesWithTheMember)
{
    ASSERT_TRUE(m_Local.Exec("INSERT INTO ldap_qvbox VALUES (100, 'corp', 'old', 0, 100)"));
    ASSERT_TRUE(m_Local.Exec("INSERT INTO clients_users VALUES (100, 'ann', 'a@x')"));
    ASSERT_TRUE(m_Local.Exec("UPDATE clients_tools SET last_users_update = 300 WHERE box_id = 100"));
    ASSERT_TRUE(Db().Exec("INSERT INTO ldap_qvbox VALUES (100, 'corp', 'new', 0, 200)"));
    ASSERT_TRUE(Db().Exec("INSERT INTO clients_users VALUES (101, 'bea', 'b@x')"));
    ASSERT_TRUE(Db().Exec("UPDATE clients_tools SET last_users_update = 400 WHERE box_id = 101"));
    for (ReplicationRequest next; GetQvDirector().ReplicationNextRequest(next, false); next = {}) {
    }

    CGroupReplicationPasses passes([] { return int64_t{1000}; }, [] { return 0; });
    EXPECT_EQ(passes.ReplicationAdminPass(), 2);
    EXPECT_EQ(passes.ReplicationRequestPass(), 2);

    EXPECT_EQ(Ldap(m_Local), "100|corp|new|200\n");
    EXPECT_EQ(Ldap(Db()), Ldap(m_Local));
    EXPECT_EQ(Users(m_Local), "100|ann|a@x\n101|bea|b@x\n100|300\n101|400\n102|0\n");
    EXPECT_EQ(Users(Db()), Users(m_Local));
}

// An operator's change of a shared customer's LDAP setting here, through
// the settings body: one LDAP exchange queued, which the request pass runs,
// so the member holds the server and the setting, and later the removal's
// mark.
TEST_F(GroupLdap2FALink, ASharedCustomersSettingChangedHereReachesTheMemberByTheQueuedExchange)
{
    for (ReplicationRequest next; GetQvDirector().ReplicationNextRequest(next, false); next = {}) {
    }
    LdapSettings_Request_Msg add;
    LdapSettingsList server;
    server.m_sAddress = "ldap.a:389";
    server.m_sDomain = "corp";
    server.m_sUserName = "binder";
    UseInstallationSecretsKey();
    const std::string sPassword = StoredSecretUnderCurrentKey("binder-secret");
    server.m_sPassword = sPassword;
    server.m_nFlags = 2 | 8;  // a server of the group's, bound by DN
    add.m_Items.push_back(server);
    LdapSettings_Response_Msg added;
    OperOnLdapSettings(nullptr, nullptr, &add, &added, ldapsettings::kAddServers);
    CEncryptedValue::ClearStoredSecretsKey();
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    const std::string sGuid = m_Local.Query("SELECT ldap_guid FROM ldap_qvsys");

    LdapSettings_Request_Msg set;
    set.m_Header.m_nAccountID = 10;
    LdapSettingsList setting;
    setting.m_nLdapId = std::stoll(m_Local.Query("SELECT ldap_id FROM ldap_qvsys"));
    setting.m_sDomain = "corp.local";
    set.m_Items.push_back(setting);
    LdapSettings_Response_Msg stored;
    OperOnLdapSettings(nullptr, nullptr, &set, &stored, ldapsettings::kSetAccountSetting);
    ASSERT_EQ(stored.m_Error.m_nNumber, 0) << stored.m_Error.m_sText;
    std::vector<ReplicationRequest> queued;
    GetQvDirector().ReplicationGetRequests(queued);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front().nKind, replicationtype::kLdapSettings);

    CGroupReplicationPasses passes([] { return int64_t{1000}; }, [] { return 0; });
    EXPECT_EQ(passes.ReplicationRequestPass(), 1);
    EXPECT_EQ(Db().Query("SELECT ldap_guid, address, password FROM ldap_qvsys"),
              sGuid.substr(0, sGuid.size() - 1) + "|ldap.a:389|" + sPassword + "\n");
    EXPECT_EQ(Db().Query("SELECT d.account_id, s.ldap_guid = '" + sGuid.substr(0, sGuid.size() - 1) +
                         "', d.domain, d.flag & 1 FROM ldap_customer d JOIN ldap_qvsys s USING (ldap_id)"),
              "10|t|corp.local|0\n");

    // The setting is older than the removal (the later last_update wins).
    for (CServerDatabase* pDb : {&m_Local, &Db()})
        ASSERT_TRUE(pDb->Exec("UPDATE ldap_customer SET last_update = last_update - 60"));
    LdapSettings_Request_Msg remove;
    remove.m_Header.m_nAccountID = 10;
    LdapSettings_Response_Msg removed;
    OperOnLdapSettings(nullptr, nullptr, &remove, &removed, ldapsettings::kRemoveAccountSetting);
    ASSERT_EQ(removed.m_Error.m_nNumber, 0) << removed.m_Error.m_sText;
    EXPECT_EQ(m_Local.Query("SELECT account_id, ldap_id IS NULL, domain, flag & 1 FROM ldap_customer"),
              "10|t||1\n");
    EXPECT_EQ(passes.ReplicationRequestPass(), 1);
    EXPECT_EQ(Db().Query("SELECT account_id, domain, flag & 1 FROM ldap_customer"), "10||1\n");
}

TEST_F(GroupLdap2FALink, AMembersFailureEndsTheTwoFactorExchangeWithAnEventHere)
{
    ASSERT_TRUE(m_Local.Exec("INSERT INTO clients_users VALUES (100, 'ann', 'a@x')"));
    ASSERT_TRUE(m_Local.Exec("UPDATE clients_tools SET last_users_update = 300 WHERE box_id = 100"));
    ASSERT_TRUE(Db().Exec("INSERT INTO clients_users VALUES (100, 'old', 'o@x'), (101, 'bea', 'b@x')"));
    ASSERT_TRUE(Db().Exec("UPDATE clients_tools SET last_users_update = 400 WHERE box_id = 101"));
    ASSERT_TRUE(Db().Exec("CREATE FUNCTION twofa_link_fail() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "RAISE EXCEPTION 'injected at the member'; END $$"));
    ASSERT_TRUE(Db().Exec("CREATE TRIGGER twofa_link_users BEFORE INSERT ON clients_users FOR EACH ROW "
                          "EXECUTE FUNCTION twofa_link_fail()"));

    std::shared_ptr<Api_Manager> pLink = Link();
    ASSERT_TRUE(pLink);
    SyncClient2FAUsers(pLink);
    FlushEventLog();

    // The member kept its users and time of 100; the exchange ended before
    // 101 was fetched; the failure is an error event here.
    EXPECT_EQ(Users(Db()), "100|old|o@x\n101|bea|b@x\n100|0\n101|400\n102|0\n");
    EXPECT_EQ(Users(m_Local), "100|ann|a@x\n100|300\n101|0\n102|0\n");
    EXPECT_EQ(m_Local.Query("SELECT type FROM event_log WHERE ev_text LIKE '%injected at the member%'"), "2\n")
        << m_Local.Query("SELECT type, ev_text FROM event_log");
}

}  // namespace
