// The VM replication groups from consoles against the real qvsystem_dc:
// audited adds, changes and deletes (audit table 58) by the administrator,
// the lists of groups and of possible sources for every operator, and the
// failure rules (an add goes on after a failed item, a delete or change
// stops at the first failure).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/vuvconfigmessages.h"

namespace opervmrgrouptest {

struct SGroup {
    int64_t nId;
    const char* pszSource;
    const char* pszDest;
    const char* pszPort;
};

class OperVmrGroup : public COperatorServerTest {
protected:
    CApiError Call(COperatorConsole& console, int nOperation, const std::vector<SGroup>& groups,
                   VMRGroup_Response_Msg& response)
    {
        VMRGroup_Request_Msg request;
        for (const SGroup& group : groups) {
            VMRGroupList& item = request.m_Items.emplace_back();
            item.m_lVmrgID = group.nId;
            item.m_sSource = group.pszSource;
            item.m_sDest = group.pszDest;
            item.m_sSourcePort = group.pszPort;
        }
        response.m_Items.clear();
        response.m_Error = CApiError();
        return console.Call(request, response, nOperation);
    }
    CApiError Write(COperatorConsole& console, int nOperation, const std::vector<SGroup>& groups)
    {
        VMRGroup_Response_Msg response;
        return Call(console, nOperation, groups, response);
    }
    static std::string Items(const VMRGroup_Response_Msg& response)
    {
        std::string sOut;
        for (const VMRGroupList& item : response.m_Items)
            sOut += std::to_string(item.m_lVmrgID) + "|" + item.m_sSource + "|" + item.m_sDest + "|" +
                    item.m_sSourcePort + "|" + item.m_sAccountNum + "|" + std::to_string(item.m_lAccountID) + "\n";
        return sOut;
    }
    void AddClients()
    {
        Query("INSERT INTO customer (account_id, account_num, company_name) VALUES (12, 'A012', 'Beta'), "
              "(11, 'A011', 'Acme')");
        Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV21'), "
              "(22, 'A012', 'QV22'), (23, 'A011', 'QV23')");
    }
    // A trigger that refuses changes of the group with the destination
    // 'refused'.
    void RefuseDestination()
    {
        Query("CREATE FUNCTION vmr_refuse() RETURNS trigger AS $$ BEGIN "
              "IF (TG_OP = 'DELETE' AND OLD.dest = 'refused') OR (TG_OP <> 'DELETE' AND NEW.dest = 'refused') "
              "THEN RAISE EXCEPTION 'refused group'; END IF; "
              "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        Query("CREATE TRIGGER vmr_refuse BEFORE INSERT OR UPDATE OR DELETE ON vmr_group FOR EACH ROW "
              "EXECUTE FUNCTION vmr_refuse()");
    }
    const std::string m_sGroups = "SELECT vmrg_id, source, dest, source_port FROM vmr_group ORDER BY vmrg_id";
    const std::string m_sAudit = "SELECT userid, type, table_id FROM qv_audit WHERE table_id = 58 ORDER BY id";
};

TEST_F(OperVmrGroup, TheAdministratorKeepsGroupsWithAuditRowsAndEveryoneLists)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    AddClients();
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // No group yet; the sources are every client by account id.
    VMRGroup_Response_Msg list;
    ASSERT_EQ(Call(viewer, 3, {}, list).m_nNumber, 0) << list.m_Error.m_sText;
    EXPECT_EQ(Items(list), "");
    ASSERT_EQ(Call(viewer, 4, {}, list).m_nNumber, 0) << list.m_Error.m_sText;
    ASSERT_EQ(list.m_Items.size(), 3u);
    EXPECT_EQ(list.m_Items[0].m_lVmrgID, 11);
    EXPECT_EQ(list.m_Items[1].m_lVmrgID, 11);
    EXPECT_EQ(list.m_Items[2].m_lVmrgID, 12);
    EXPECT_EQ(list.m_Items[2].m_sSource, "QV22");
    EXPECT_EQ(list.m_Items[2].m_sAccountNum, "A012");

    // Adds: one row and one audit row each; a source that is no client is
    // stored but not listed.
    ASSERT_EQ(Write(root, 0, {{0, "QV22", "dr-b.example.org", "5001"}, {0, "QV21", "dr-a.example.org", "5002"},
                              {0, "NOSUCH", "dr-c.example.org", "5003"}})
                  .m_nNumber,
              0);
    const std::string sFirst = Query("SELECT min(vmrg_id) FROM vmr_group");
    const int64_t nFirst = std::stoll(sFirst);
    EXPECT_EQ(Query(m_sGroups), std::to_string(nFirst) + "|QV22|dr-b.example.org|5001\n" +
                                    std::to_string(nFirst + 1) + "|QV21|dr-a.example.org|5002\n" +
                                    std::to_string(nFirst + 2) + "|NOSUCH|dr-c.example.org|5003\n");
    EXPECT_EQ(Query(m_sAudit), "root|1|58\nroot|1|58\nroot|1|58\n");
    ASSERT_EQ(Call(viewer, 3, {}, list).m_nNumber, 0);
    EXPECT_EQ(Items(list), std::to_string(nFirst + 1) + "|QV21|dr-a.example.org|5002|A011|11\n" +
                               std::to_string(nFirst) + "|QV22|dr-b.example.org|5001|A012|12\n");

    // A change rewrites the named group only, audited with the old values.
    ASSERT_EQ(Write(root, 2, {{nFirst, "QV23", "dr-z.example.org", "6000"}}).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT source, dest, source_port FROM vmr_group WHERE vmrg_id = " + std::to_string(nFirst)),
              "QV23|dr-z.example.org|6000\n");
    const std::string sRemark =
        Query("SELECT remark FROM qv_audit WHERE table_id = 58 AND type = 3 ORDER BY id DESC LIMIT 1");
    EXPECT_NE(sRemark.find("dr-b.example.org"), std::string::npos) << sRemark;
    EXPECT_NE(sRemark.find("dr-z.example.org"), std::string::npos) << sRemark;

    // A delete removes the named groups, each audited.
    ASSERT_EQ(Write(root, 1, {{nFirst + 2, "", "", ""}, {nFirst + 1, "", "", ""}}).m_nNumber, 0);
    EXPECT_EQ(Query(m_sGroups), std::to_string(nFirst) + "|QV23|dr-z.example.org|6000\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 58 AND type = 2"), "2\n");

    // Other roles may list but not write; a code beyond 4 is refused.
    const std::string sBefore = Query(m_sGroups) + Query(m_sAudit);
    for (const char* pszAccount : {"acctmgr", "dataop", "viewer"}) {
        SCOPED_TRACE(pszAccount);
        COperatorConsole other;
        ASSERT_TRUE(LogIn(other, pszAccount));
        for (int nOperation : {0, 1, 2})
            EXPECT_TRUE(HasKey(Write(other, nOperation, {{nFirst, "QV21", "x", "1"}}),
                               "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << nOperation;
        EXPECT_EQ(Call(other, 4, {}, list).m_nNumber, 0);
    }
    EXPECT_EQ(Query(m_sGroups) + Query(m_sAudit), sBefore);
    EXPECT_NE(Write(root, 5, {}).m_nNumber, 0);
}

TEST_F(OperVmrGroup, AnAddGoesOnAfterAFailureWhileDeletesAndChangesStop)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    AddClients();
    RefuseDestination();
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    // Add: the first item fails, the second is still added; the answer
    // carries the failure.
    const CApiError added = Write(root, 0, {{0, "QV21", "refused", "1"}, {0, "QV22", "ok-2", "2"}});
    EXPECT_EQ(added.m_nType, 0x304);
    EXPECT_NE(added.m_sText.find("refused group"), std::string::npos) << added.m_sText;
    EXPECT_EQ(Query("SELECT source, dest FROM vmr_group"), "QV22|ok-2\n");
    EXPECT_EQ(Query(m_sAudit), "root|1|58\n");

    // Three groups; the second (by its destination) refuses its delete, so
    // the third stays as well.
    Query("ALTER TABLE vmr_group DISABLE TRIGGER vmr_refuse");
    Query("DELETE FROM vmr_group");
    Query("INSERT INTO vmr_group (vmrg_id, source, dest, source_port) VALUES (101, 'QV21', 'one', '1'), "
          "(102, 'QV22', 'refused', '2'), (103, 'QV23', 'three', '3')");
    Query("ALTER TABLE vmr_group ENABLE TRIGGER vmr_refuse");
    const CApiError deleted = Write(root, 1, {{101, "", "", ""}, {102, "", "", ""}, {103, "", "", ""}});
    EXPECT_EQ(deleted.m_nType, 0x304);
    EXPECT_EQ(Query("SELECT vmrg_id FROM vmr_group ORDER BY vmrg_id"), "102\n103\n");

    // A change to a refused destination stops before the next item.
    const CApiError changed = Write(root, 2, {{103, "QV23", "refused", "3"}, {102, "QV22", "two", "2"}});
    EXPECT_EQ(changed.m_nType, 0x304);
    EXPECT_EQ(Query(m_sGroups), "102|QV22|refused|2\n103|QV23|three|3\n");

    // A list that cannot run: the database's error and no item.
    Query("ALTER TABLE vmr_group RENAME COLUMN dest TO dest_away");
    VMRGroup_Response_Msg list;
    EXPECT_EQ(Call(root, 3, {}, list).m_nType, 0x304);
    EXPECT_TRUE(list.m_Items.empty());
    Query("ALTER TABLE vmr_group RENAME COLUMN dest_away TO dest");
    // No client at all: an empty list of sources without an error.
    Query("DELETE FROM qvbox");
    ASSERT_EQ(Call(root, 4, {}, list).m_nNumber, 0) << list.m_Error.m_sText;
    EXPECT_TRUE(list.m_Items.empty());
}

}  // namespace opervmrgrouptest
