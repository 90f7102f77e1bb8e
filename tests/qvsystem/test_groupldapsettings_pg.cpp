// The shared LDAP settings between two servers' databases: an exchange as
// the replication thread runs it (collect here, apply there with send_back
// 1, apply the answer here) brings both to the later setting; the server
// entries' bit 2 cases; a setting listed twice ends at its later entry;
// customers and clients that are not shared here (or
// a client under another account) are never written; a failing statement
// ends the call without showing the stored password.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "group/groupldapsettings.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "qvlocale/keyerror.h"
#include "twoserverdatabases.h"

namespace {

// What every entry type carries.
GrpLdapSettingsList LdapSettingsItem(int64_t nEntryType, const char* pszDomain, int64_t nFlag, int64_t nLastUpdate)
{
    GrpLdapSettingsList entry;
    entry.m_nEntryType = nEntryType;
    entry.m_sDomain = pszDomain;
    entry.m_nFlag = nFlag;
    entry.m_nLastUpdate = nLastUpdate;
    return entry;
}

GrpLdapSettingsList LdapServerItem(int64_t nLdapId, const char* pszGuid, const char* pszAddress, int64_t nFlag,
                                   int64_t nLastUpdate, const char* pszPassword = "enc:00")
{
    GrpLdapSettingsList entry = LdapSettingsItem(0, "corp", nFlag, nLastUpdate);
    entry.m_nLdapId = nLdapId;
    entry.m_sLdapGuid = pszGuid;
    entry.m_sAddress = pszAddress;
    entry.m_sDescription = "directory";
    entry.m_sUserName = "binder";
    entry.m_sPassword = pszPassword;
    return entry;
}

GrpLdapSettingsList LdapCustomerItem(int64_t nLdapId, const char* pszAccountNum, const char* pszDomain,
                                     int64_t nFlag, int64_t nLastUpdate)
{
    GrpLdapSettingsList entry = LdapSettingsItem(1, pszDomain, nFlag, nLastUpdate);
    entry.m_nLdapId = nLdapId;
    entry.m_sAccountNum = pszAccountNum;
    return entry;
}

GrpLdapSettingsList LdapClientItem(const char* pszAccountNum, int64_t nBoxId, const char* pszDomain,
                                   const char* pszUser, int64_t nFlag, int64_t nLastUpdate)
{
    GrpLdapSettingsList entry = LdapSettingsItem(2, pszDomain, nFlag, nLastUpdate);
    entry.m_sAccountNum = pszAccountNum;
    entry.m_nBoxId = nBoxId;
    entry.m_sUserName = pszUser;
    return entry;
}

class GroupLdapSettings : public CTwoServerDatabases {
protected:
    void AddRows() override
    {
        // One shared customer and two shared clients on both servers, under
        // other account ids; a customer and a client that only A shares.
        ASSERT_TRUE(Db(kServerA).Exec("INSERT INTO customer (account_id, account_num, flag) VALUES "
                                      "(10, 'ACC-1', 48), (11, 'ACC-2', 32)"));
        ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO customer (account_id, account_num, flag) VALUES "
                                      "(70, 'ACC-1', 32), (71, 'ACC-2', 0)"));
        ASSERT_TRUE(Db(kServerA).Exec("INSERT INTO qvbox (box_id, account_num, flags) VALUES "
                                      "(100, 'ACC-1', 33), (101, 'ACC-1', 32), (200, 'ACC-2', 32)"));
        ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO qvbox (box_id, account_num, flags) VALUES "
                                      "(100, 'ACC-1', 32), (101, 'ACC-1', 32), (200, 'ACC-2', 1)"));
    }

    // Runs the handler on the server; the response's error.
    CApiError Run(int nServer, GrpLdapSettings_Request_Msg& request, GrpLdapSettings_Response_Msg& response,
                  int nOperation)
    {
        RunOn(nServer, GrpOnLdapSettings, request, response, nOperation);
        return response.m_Error;
    }
    // Applies the entries on the server (send_back 0).
    CApiError ApplyOn(int nServer, std::initializer_list<GrpLdapSettingsList> entries)
    {
        auto request = RequestOf<GrpLdapSettings_Request_Msg>(entries);
        GrpLdapSettings_Response_Msg response;
        return Run(nServer, request, response, kLdapSettingsApply);
    }

    // One exchange started by the initiator with the peer, as the
    // replication thread runs it.
    void Exchange(int nInitiator, int nPeer)
    {
        GrpLdapSettings_Request_Msg unused;
        GrpLdapSettings_Response_Msg mine;
        ASSERT_EQ(Run(nInitiator, unused, mine, kLdapSettingsCollect).m_nNumber, 0) << mine.m_Error.m_sText;
        GrpLdapSettings_Request_Msg request;
        request.m_Items = std::move(mine.m_Items);
        request.m_Header.m_nSendBack = 1;
        GrpLdapSettings_Response_Msg answer;
        ASSERT_EQ(Run(nPeer, request, answer, kLdapSettingsApply).m_nNumber, 0) << answer.m_Error.m_sText;
        GrpLdapSettings_Request_Msg back;
        back.m_Items = std::move(answer.m_Items);
        GrpLdapSettings_Response_Msg done;
        ASSERT_EQ(Run(nInitiator, back, done, kLdapSettingsApply).m_nNumber, 0) << done.m_Error.m_sText;
        EXPECT_TRUE(done.m_Items.empty());
    }

    std::string Settings(int nServer)
    {
        return Db(nServer).Query(
                   "SELECT 's', ldap_guid, address, description, domain, username, password, flag, last_update "
                   "FROM ldap_qvsys ORDER BY ldap_guid") +
               Db(nServer).Query("SELECT 'c', c.account_num, coalesce(s.ldap_guid, '-'), d.domain, d.flag, "
                                 "d.last_update FROM ldap_customer d JOIN customer c USING (account_id) "
                                 "LEFT JOIN ldap_qvsys s USING (ldap_id) ORDER BY 2") +
               Db(nServer).Query("SELECT 'b', box_id, domain, username, flag, last_update FROM ldap_qvbox "
                                 "ORDER BY box_id");
    }
};

TEST_F(GroupLdapSettings, AnExchangeBringsBothServersToTheLaterSettings)
{
    // B has a server of its own first, so its copy of A's gets another id.
    ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_qvsys (ldap_guid, address, flag, last_update) "
                                  "VALUES ('g-local', 'ldap.b', 0, 5)"));
    ASSERT_TRUE(Db(kServerA).Exec(
        "INSERT INTO ldap_qvsys (ldap_guid, address, description, domain, username, password, flag, last_update) "
        "VALUES ('g-1', 'ldap.a:636', 'main', 'corp', 'binder', 'enc:9f3a+/==', 2, 100), "
        "('g-unused', 'ldap.x', '', '', '', 'enc:11', 2, 100)"));
    ASSERT_TRUE(Db(kServerA).Exec("INSERT INTO ldap_customer (account_id, ldap_id, domain, flag, last_update) "
                                  "VALUES (10, 1, 'corp', 0, 100), (11, 1, 'other', 0, 100)"));
    // Client 100: B's change is later; client 101: only B has one; client
    // 200 is shared on A only.
    ASSERT_TRUE(Db(kServerA).Exec("INSERT INTO ldap_qvbox VALUES (100, 'corp', 'old', 0, 100), "
                                  "(200, 'corp', 'solo', 0, 100)"));
    ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_qvbox VALUES (100, 'corp', 'new', 0, 200), "
                                  "(101, 'dept', 'u1', 0, 50)"));

    Exchange(kServerA, kServerB);

    // B: A's server (password as stored) and customer setting, the customer
    // naming B's own id of that server; its later client setting kept.  The
    // server no shared customer uses and ACC-2 (not shared on B) stay away.
    EXPECT_EQ(Settings(kServerB),
              "s|g-1|ldap.a:636|main|corp|binder|enc:9f3a+/==|2|100\n"
              "s|g-local|ldap.b|||||0|5\n"
              "c|ACC-1|g-1|corp|0|100\n"
              "b|100|corp|new|0|200\n"
              "b|101|dept|u1|0|50\n");
    EXPECT_EQ(Db(kServerB).Query("SELECT d.ldap_id = s.ldap_id, s.ldap_id <> 1 FROM ldap_customer d, ldap_qvsys s "
                                 "WHERE s.ldap_guid = 'g-1'"),
              "t|t\n");
    // A: B's later and new client settings.
    EXPECT_EQ(Settings(kServerA),
              "s|g-1|ldap.a:636|main|corp|binder|enc:9f3a+/==|2|100\n"
              "s|g-unused|ldap.x||||enc:11|2|100\n"
              "c|ACC-1|g-1|corp|0|100\n"
              "c|ACC-2|g-1|other|0|100\n"
              "b|100|corp|new|0|200\n"
              "b|101|dept|u1|0|50\n"
              "b|200|corp|solo|0|100\n");

    // A second exchange, either way round, changes nothing.
    const std::string sA = Settings(kServerA);
    const std::string sB = Settings(kServerB);
    Exchange(kServerB, kServerA);
    Exchange(kServerA, kServerB);
    EXPECT_EQ(Settings(kServerA), sA);
    EXPECT_EQ(Settings(kServerB), sB);

    // A later deletion on B (bit 1, empty domain, no server) travels; the
    // customer keeps its server.
    ASSERT_TRUE(Db(kServerB).Exec("UPDATE ldap_customer SET flag = 1, domain = '', ldap_id = NULL, "
                                  "last_update = 300"));
    ASSERT_TRUE(Db(kServerB).Exec("UPDATE ldap_qvbox SET flag = 1, domain = '', username = '', last_update = 300 "
                                  "WHERE box_id = 100"));
    Exchange(kServerB, kServerA);
    EXPECT_EQ(Db(kServerA).Query("SELECT coalesce(s.ldap_guid, '-'), d.domain, d.flag, d.last_update "
                                 "FROM ldap_customer d LEFT JOIN ldap_qvsys s USING (ldap_id) WHERE account_id = 10"),
              "g-1||1|300\n");
    EXPECT_EQ(Db(kServerA).Query("SELECT domain, username, flag, last_update FROM ldap_qvbox WHERE box_id = 100"),
              "||1|300\n");
}

TEST_F(GroupLdapSettings, ServerEntriesAreCreatedUpdatedOrLoseBitTwoByTheirFlagAndTime)
{
    struct {
        const char* pszCase;
        bool bLocal;            // B holds g-1: flag 2 or 0 as below, time 100, address "old"
        int64_t nLocalFlag;
        int64_t nEntryFlag;
        int64_t nEntryTime;
        const char* pszServer;  // B's g-1 afterwards
        bool bMapped;           // the customer entry names B's g-1
    } const kCases[] = {
        {"newer with bit 2", true, 2, 2, 101, "new|2|101\n", true},
        {"equal with bit 2", true, 2, 2, 100, "old|2|100\n", true},
        {"older with bit 2", true, 2, 2, 99, "old|2|100\n", true},
        {"unknown with bit 2", false, 0, 6, 50, "new|6|50\n", true},
        {"newer without bit 2", true, 6, 0, 101, "old|4|100\n", false},
        {"newer without bit 2, bit clear here", true, 4, 0, 101, "old|4|100\n", false},
        {"equal without bit 2", true, 2, 0, 100, "old|2|100\n", false},
        {"unknown without bit 2", false, 0, 0, 101, "", false},
    };
    int64_t nCustomerTime = 1000;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_TRUE(Db(kServerB).Exec("DELETE FROM ldap_qvsys; DELETE FROM ldap_customer"));
        if (c.bLocal) {
            ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_qvsys (ldap_guid, address, flag, last_update) VALUES "
                                          "('g-1', 'old', " + std::to_string(c.nLocalFlag) + ", 100)"));
        }
        const CApiError error = ApplyOn(kServerB, {LdapServerItem(7, "g-1", "new", c.nEntryFlag, c.nEntryTime),
                                                   LdapCustomerItem(7, "ACC-1", "corp", 0, ++nCustomerTime)});
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_EQ(Db(kServerB).Query("SELECT address, flag, last_update FROM ldap_qvsys"), c.pszServer);
        // The customer's setting is new on B: made with the mapped id or NULL.
        EXPECT_EQ(Db(kServerB).Query("SELECT d.ldap_id IS NOT NULL, coalesce(d.ldap_id = s.ldap_id, false) "
                                     "FROM ldap_customer d LEFT JOIN ldap_qvsys s ON s.ldap_guid = 'g-1'"),
                  c.bMapped ? "t|t\n" : "f|f\n");
    }

    // A server listed twice in one list that is new here is made once.
    ASSERT_TRUE(Db(kServerB).Exec("DELETE FROM ldap_qvsys"));
    ASSERT_EQ(ApplyOn(kServerB, {LdapServerItem(7, "g-2", "first", 2, 10), LdapServerItem(7, "g-2", "second", 2, 20)})
                  .m_nNumber,
              0);
    EXPECT_EQ(Db(kServerB).Query("SELECT address, last_update FROM ldap_qvsys"), "second|20\n");
}

// A list that names one server, customer or client twice (only a faulty
// peer sends one) ends at the later of the two and fails nothing: the
// second entry is weighed against what the first one wrote.
TEST_F(GroupLdapSettings, ASettingListedTwiceEndsAtTheLaterOfItsEntries)
{
    ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_qvsys (ldap_guid, address, flag, last_update) VALUES "
                                  "('g-1', 'old', 2, 100)"));
    const CApiError error = ApplyOn(kServerB, {LdapServerItem(7, "g-1", "later", 2, 200),
                                               LdapServerItem(7, "g-1", "earlier", 2, 150),
                                               LdapCustomerItem(7, "ACC-1", "later", 0, 300),
                                               LdapCustomerItem(7, "ACC-1", "earlier", 0, 250),
                                               LdapClientItem("ACC-1", 101, "later", "u2", 0, 300),
                                               LdapClientItem("ACC-1", 101, "earlier", "u1", 0, 250)});
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(Settings(kServerB),
              "s|g-1|later|directory|corp|binder|enc:00|2|200\n"
              "c|ACC-1|g-1|later|0|300\n"
              "b|101|later|u2|0|300\n");
}

TEST_F(GroupLdapSettings, OnlySettingsOfCustomersAndClientsSharedHereAreWritten)
{
    ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_customer VALUES (71, NULL, 'mine', 0, 10)"));
    ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_qvbox VALUES (200, 'mine', 'me', 0, 10)"));
    // A row with time 0 counts as none but is updated, not inserted twice.
    ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_customer VALUES (70, NULL, 'zero', 0, 0)"));
    const CApiError error = ApplyOn(
        kServerB, {LdapCustomerItem(0, "ACC-2", "theirs", 0, 500),    // not shared on B
                   LdapCustomerItem(0, "ACC-9", "theirs", 0, 500),    // no such customer
                   LdapCustomerItem(0, "ACC-1", "taken", 0, 500),     // shared: taken
                   LdapClientItem("ACC-2", 200, "theirs", "x", 0, 500),  // not shared on B
                   LdapClientItem("ACC-2", 100, "theirs", "x", 0, 500),  // B's 100 is ACC-1's
                   LdapClientItem("ACC-1", 300, "theirs", "x", 0, 500),  // no such client
                   LdapClientItem("ACC-1", 101, "taken", "y", 0, 500)});
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(Settings(kServerB),
              "c|ACC-1|-|taken|0|500\n"
              "c|ACC-2|-|mine|0|10\n"
              "b|101|taken|y|0|500\n"
              "b|200|mine|me|0|10\n");

    // Nor does B ever send them: only ACC-1's customer and client settings.
    GrpLdapSettings_Request_Msg unused;
    GrpLdapSettings_Response_Msg collected;
    ASSERT_EQ(Run(kServerB, unused, collected, kLdapSettingsCollect).m_nNumber, 0);
    ASSERT_EQ(collected.m_Items.size(), 2u);
    EXPECT_EQ(collected.m_Items[0].m_nEntryType, 2);
    EXPECT_EQ(collected.m_Items[0].m_nBoxId, 101);
    EXPECT_EQ(collected.m_Items[1].m_nEntryType, 1);
    EXPECT_EQ(collected.m_Items[1].m_sAccountNum, "ACC-1");
}

TEST_F(GroupLdapSettings, EmptyListsOtherTypesAndOperationsWriteNothing)
{
    ASSERT_TRUE(Db(kServerB).Exec("INSERT INTO ldap_qvbox VALUES (101, 'dept', 'u1', 0, 50)"));
    // An empty list with send_back 1 answers B's shared settings.
    GrpLdapSettings_Request_Msg empty;
    empty.m_Header.m_nSendBack = 1;
    GrpLdapSettings_Response_Msg answer;
    ASSERT_EQ(Run(kServerB, empty, answer, kLdapSettingsApply).m_nNumber, 0);
    ASSERT_EQ(answer.m_Items.size(), 1u);
    EXPECT_EQ(answer.m_Items[0].m_sAccountNum, "ACC-1");
    EXPECT_EQ(answer.m_Items[0].m_sUserName, "u1");

    GrpLdapSettingsList other = LdapClientItem("ACC-1", 100, "x", "y", 0, 900);
    other.m_nEntryType = 3;
    ASSERT_EQ(ApplyOn(kServerB, {other}).m_nNumber, 0);

    GrpLdapSettings_Request_Msg request;
    request.m_Items.push_back(LdapClientItem("ACC-1", 100, "x", "y", 0, 900));
    GrpLdapSettings_Response_Msg refused;
    const CApiError error = Run(kServerB, request, refused, 2);
    CApiError expected;
    SetKeyError(expected, 0x301, "QVERR_INVALID_OPERATION");
    EXPECT_EQ(error.m_nNumber, expected.m_nNumber);
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(Settings(kServerB), "b|101|dept|u1|0|50\n");
}

TEST_F(GroupLdapSettings, AFailingStatementEndsTheCallWithoutShowingThePassword)
{
    ASSERT_TRUE(Db(kServerB).Exec("ALTER TABLE ldap_qvsys ADD CONSTRAINT ldap_no_reject CHECK (address <> 'reject')"));
    const CApiError error = ApplyOn(kServerB, {LdapServerItem(7, "g-1", "reject", 2, 10, "enc:SECRET-77"),
                                               LdapCustomerItem(7, "ACC-1", "corp", 0, 10),
                                               LdapClientItem("ACC-1", 101, "corp", "u", 0, 10)});
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(error.m_sText.find("SECRET-77"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Settings(kServerB), "");
}

}  // namespace
