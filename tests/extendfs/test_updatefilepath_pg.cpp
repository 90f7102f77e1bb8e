// The path of a client's, an account's or the system's update file, from the
// numbers of the system database's rows.
#include <gtest/gtest.h>

#include <string>

#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"

namespace {

// Checks which update file path is chosen for a pair of account and client ids, and what is left
// in the path when none can be given. SetUp fills the two tables with usable and unusable numbers
// and sets the upgrade directory; the lookup is static and receives neither, so both must be in
// place before it is called.
class UpdateFilePath : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked before any statement runs.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("qvbox");
        ShadowTable("customer");
        // Only client 5 has a number fit for a file name; the others hold a parent path, a slash
        // or nothing.
        Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (5, 'C-0005'), (6, '../etc'), (7, 'a/b'), (8, '')");
        Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'ACC3'), (4, 'x..y')");
        m_Settings.SetUpgradeDir("/srv/upgrade/");
    }

    COverrideSettings m_Settings;
};

TEST_F(UpdateFilePath, ClientBeforeAccountBeforeSystem)
{
    struct Case {
        int64_t nAccountId;
        int64_t nClientId;
        const char* pszPath;   // null: refused, the path then the directory alone
    };
    // An id of 0 means none is given. A client id decides alone, so {3, 5} yields the client's
    // file and {3, 99} is refused although account 3 exists.
    const Case cases[] = {
        {3, 5, "/srv/upgrade/update_C-0005.xml"},
        {0, 5, "/srv/upgrade/update_C-0005.xml"},
        {3, 0, "/srv/upgrade/update_ACC3.xml"},
        {0, 0, "/srv/upgrade/update.xml"},
        {3, 99, nullptr},   // no such client: the account does not stand in
        {98, 0, nullptr},
        {0, 6, nullptr},
        {0, 7, nullptr},
        {0, 8, nullptr},
        {4, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A value no case expects, so a path left untouched is noticed.
        std::string sPath = "unchanged";
        CApiError error;
        const bool bFound = CPathManager::GetUpdateFilePath(sPath, c.nAccountId, c.nClientId, error);
        if (c.pszPath != nullptr) {
            EXPECT_TRUE(bFound) << c.nAccountId << "/" << c.nClientId << ": " << error.m_sText;
            EXPECT_EQ(sPath, c.pszPath);
        } else {
            EXPECT_FALSE(bFound) << c.nAccountId << "/" << c.nClientId;
            EXPECT_EQ(sPath, "/srv/upgrade/");   // the upgrade directory alone
            EXPECT_NE(error.m_nNumber, 0) << c.nAccountId << "/" << c.nClientId;
        }
    }
}

TEST_F(UpdateFilePath, MissingRowsAndDatabaseFailuresAreTold)
{
    std::string sPath;
    CApiError client;
    ASSERT_FALSE(CPathManager::GetUpdateFilePath(sPath, 0, 99, client));
    CApiError account;
    ASSERT_FALSE(CPathManager::GetUpdateFilePath(sPath, 98, 0, account));
    // Different numbers let a caller tell a missing client from a missing account.
    EXPECT_NE(client.m_nNumber, account.m_nNumber);
    EXPECT_EQ(client.m_sText, "Failed to get Qv-Client information (ID = 99).");
    EXPECT_EQ(account.m_sText, "Failed to get Account information (ID = 98).");
    EXPECT_EQ(sPath, "/srv/upgrade/");

    Exec("DROP TABLE qvbox");
    // The new table lacks qvbox_snum. Client 5 was found before, so this failure comes from the
    // query and not from a missing row.
    Exec("CREATE TEMP TABLE qvbox (box_id bigint)");   // the query fails
    CApiError failed;
    ASSERT_FALSE(CPathManager::GetUpdateFilePath(sPath, 0, 5, failed));
    EXPECT_EQ(failed.m_nType, 0x304);
}

} // namespace
