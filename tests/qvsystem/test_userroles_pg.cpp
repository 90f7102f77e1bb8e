// The role upkeep of the login authenticator on a server database of the
// test's own: each change leaves user_role, qv_audit and the cache in step;
// a refused statement leaves all three as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvsystem/operator/login/unixauthenticator.h"
#include "upgradefixture.h"

namespace {

// Drives the process-wide g_LoginAuthenticator through adds, updates and deletes of role
// assignments and compares three views of the result as exact text: the user_role rows, the
// qv_audit rows and the roles the authenticator hands out. Table() and Audit() read the database
// directly, while Cached() asks the authenticator, so a cache that drifts from the table shows up
// as differing strings. Rows inserted with plain SQL bypass the authenticator: they leave no audit
// row and reach the cache only when it is next loaded after Invalidate(). Both tests depend on
// SetUp starting them with empty tables and an invalidated cache.
class UserRoleUpkeep : public CUpgradeTest {
protected:
    void SetUp() override
    {
        CUpgradeTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("DELETE FROM user_role"));
        ASSERT_TRUE(m_Db.Exec("DELETE FROM qv_audit"));
        // Comes after the deletes, so the next read loads the emptied table and not roles cached
        // earlier.
        g_LoginAuthenticator.Invalidate();
    }
    // The authenticator is a global that outlives the fixture; without this, roles cached here
    // could reach a later test.
    void TearDown() override { g_LoginAuthenticator.Invalidate(); }

    static UserRoleEntry Entry(const char* pszName, int64_t nRoles, bool bGroup)
    {
        UserRoleEntry entry;
        entry.m_sUserName = pszName;
        entry.m_sDomain = ".";
        entry.m_nRoleIds = nRoles;
        entry.m_bIsGroup = bGroup;
        return entry;
    }
    // The cache, one "name|roles|group" a line, in its order.
    static std::string Cached()
    {
        std::vector<UserRoleEntry> roles;
        CApiError error;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(g_LoginAuthenticator.GetUserRoles(roles, error)) << error.m_sText;
        std::string sText;
        for (const UserRoleEntry& role : roles)
            sText += role.m_sUserName + "|" + std::to_string(role.m_nRoleIds) + "|" + (role.m_bIsGroup ? "1" : "0") + "\n";
        return sText;
    }
    std::string Table()
    {
        // isgroup is the second sort key because a user and a group may share a name; the user's
        // row (0) then comes first.
        return m_Db.Query("SELECT username, role_ids, isgroup FROM user_role ORDER BY username, isgroup");
    }
    std::string Audit()
    {
        return m_Db.Query("SELECT userid, type, table_id, remark FROM qv_audit ORDER BY id");
    }
};

TEST_F(UserRoleUpkeep, AddUpdateAndDeleteKeepTableAuditAndCacheInStep)
{
    // Inserted before the authenticator is first used after SetUp's invalidation, so the cache
    // includes alice once it loads.
    m_Db.Exec("INSERT INTO user_role VALUES ('alice', '.', 2, 0)");
    CApiError error;
    // A user and a group of one name are two assignments; the same user
    // again is refused and writes nothing.
    ASSERT_TRUE(g_LoginAuthenticator.AddUserRole(Entry("staff", 0x21, false), "root", error)) << error.m_sText;
    ASSERT_TRUE(g_LoginAuthenticator.AddUserRole(Entry("staff", 0x10, true), "root", error)) << error.m_sText;
    // Asks for 0x01 where 0x21 is stored: had the refused add overwritten the row, the table below
    // would show 1 instead of 33.
    EXPECT_FALSE(g_LoginAuthenticator.AddUserRole(Entry("staff", 0x01, false), "root", error));
    EXPECT_NE(error.m_sText.find("A role assignment already exists for this user/group."), std::string::npos)
        << error.m_sText;
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(Table(), "alice|2|0\nstaff|33|0\nstaff|16|1\n");
    EXPECT_EQ(Cached(), "alice|2|0\nstaff|33|0\nstaff|16|1\n");

    // The refused add left its text and type in error, which the following calls reuse.
    error.Clear();
    ASSERT_TRUE(g_LoginAuthenticator.UpdateUserRole(Entry("staff", 0x01, true), "root", error)) << error.m_sText;
    ASSERT_TRUE(g_LoginAuthenticator.DeleteUserRole(Entry("alice", 0, false), "root", error)) << error.m_sText;
    // Neither an update nor a delete of an assignment that does not exist
    // fails or leaves an audit row.
    ASSERT_TRUE(g_LoginAuthenticator.UpdateUserRole(Entry("nobody", 0x01, false), "root", error)) << error.m_sText;
    ASSERT_TRUE(g_LoginAuthenticator.DeleteUserRole(Entry("alice", 0, true), "root", error)) << error.m_sText;
    EXPECT_EQ(Table(), "staff|33|0\nstaff|1|1\n");
    EXPECT_EQ(Cached(), "staff|33|0\nstaff|1|1\n");
    // Seven calls leave four rows: the duplicate add and the two changes without a match add none.
    // The old roles in the remarks come from the stored assignment, not the caller's entry:
    // alice's delete passes 0 but records 2.
    EXPECT_EQ(Audit(),
              "root|1|39|Insert: username='staff', domain='.', role_ids='33', isgroup='0'\n"
              "root|1|39|Insert: username='staff', domain='.', role_ids='16', isgroup='1'\n"
              "root|3|39|Update: username='staff', domain='.', role_ids: '16'->'1', isgroup='1'\n"
              "root|2|39|Delete: username='alice', domain='.', role_ids='2', isgroup='0'\n");

    // The cache follows the table again after an invalidation.
    m_Db.Exec("INSERT INTO user_role VALUES ('bob', '.', 12, 0)");
    // The direct insert is not seen yet, which shows that reads are served from the cache.
    EXPECT_EQ(Cached(), "staff|33|0\nstaff|1|1\n");
    g_LoginAuthenticator.Invalidate();
    // Bob's 12 is 0x04 + 0x08, so 0 remains. He comes last although Table() would sort him first,
    // as Cached() keeps the cache's own order.
    EXPECT_EQ(Cached(), "staff|33|0\nstaff|1|1\nbob|0|0\n") << "bits 0x04 and 0x08 are never taken from the table";
}

TEST_F(UserRoleUpkeep, ARefusedStatementLeavesTableAuditAndCacheAsTheyWere)
{
    m_Db.Exec("INSERT INTO user_role VALUES ('alice', '.', 2, 0)");
    // Also loads the cache before the fault is set, so the loop checks a filled cache.
    EXPECT_EQ(Cached(), "alice|2|0\n");
    FailOn("user_role", "INSERT OR UPDATE OR DELETE", "true");
    struct Case {
        const char* pszWhat;
        bool (CLoginAuthenticator::*pChange)(const UserRoleEntry&, const std::string&, CApiError&);
        UserRoleEntry entry;
    };
    // Update and delete name the existing alice, because on an absent assignment both succeed
    // without changing anything.
    const Case cases[] = {
        {"add", &CLoginAuthenticator::AddUserRole, Entry("bob", 1, false)},
        {"update", &CLoginAuthenticator::UpdateUserRole, Entry("alice", 1, false)},
        {"delete", &CLoginAuthenticator::DeleteUserRole, Entry("alice", 0, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // A fresh error for each case, so text left by an earlier one cannot satisfy the checks.
        CApiError error;
        EXPECT_FALSE((g_LoginAuthenticator.*c.pChange)(c.entry, "root", error));
        // A statement the database refuses gives type 0x304 with the database's own message,
        // unlike the 0x301 of a duplicate add.
        EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
        EXPECT_NE(error.m_sText.find("injected fault"), std::string::npos) << error.m_sText;
        EXPECT_EQ(Table(), "alice|2|0\n");
        EXPECT_EQ(Cached(), "alice|2|0\n");
        EXPECT_EQ(Audit(), "");
    }
    StopFailing("user_role");
}

} // namespace
