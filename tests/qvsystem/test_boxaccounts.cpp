// The client/account look-ups against the test PostgreSQL server.  Each test
// makes its own temporary qvbox and customer tables on the one connection of
// the process's database manager, so it sees only its own rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/database/boxaccounts.h"

namespace {

constexpr int64_t kBigAccount = 5000000000;  // beyond 32 bits
constexpr int64_t kBigBox = 6000000000;

class BoxAccounts : public CPgTestFixture {
protected:
    void CreateTables()
    {
        Exec("CREATE TEMP TABLE qvbox (box_id BIGINT, qvbox_snum VARCHAR(64), "
             "account_num VARCHAR(64))");
        Exec("CREATE TEMP TABLE customer (account_id BIGINT, account_num VARCHAR(64))");
        Exec("INSERT INTO customer VALUES (10, 'ACC-10'), (20, 'ACC-20'), (30, 'ACC-30'), (" +
             std::to_string(kBigAccount) + ", 'ACC-BIG')");
        Exec("INSERT INTO qvbox VALUES (1, 'SN-1', 'ACC-10'), (2, 'SN-2', 'ACC-20'), "
             "(3, 'SN-3', 'ACC-10'), (4, 'SN-4', 'ACC-NONE'), (" +
             std::to_string(kBigBox) + ", E'SN-O\\'Brien', 'ACC-BIG')");
    }
};

// The map with each list sorted: the query fixes no row order.
BoxAccountMap Sorted(BoxAccountMap accounts)
{
    for (auto& entry : accounts)
        std::sort(entry.second.begin(), entry.second.end());
    return accounts;
}

} // namespace

TEST_F(BoxAccounts, AccountNumberOfSerial)
{
    CreateTables();
    const struct {
        const char* pszSerial;
        const char* pszAccount;
    } cases[] = {
        {"SN-1", "ACC-10"},
        {"SN-4", "ACC-NONE"},  // a client whose account has no customer row
        {"SN-O'Brien", "ACC-BIG"},
        {"SN-9", ""},
        {"", ""},
        {"x' OR '1'='1", ""},  // bound as a value, never as SQL
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBoxAccountNumber(c.pszSerial), c.pszAccount) << c.pszSerial;
}

TEST_F(BoxAccounts, AccountNumberIsEmptyWhenTheQueryFails)
{
    // No qvbox table in this session (unless a permanent one exists, which
    // would have no such client either).
    EXPECT_EQ(GetBoxAccountNumber("SN-1"), "");
}

TEST_F(BoxAccounts, MapOfEveryAccountOrOfOne)
{
    CreateTables();
    const BoxAccountMap all = {{10, {1, 3}}, {20, {2}}, {kBigAccount, {kBigBox}}};
    const struct {
        int64_t nAccountId;
        BoxAccountMap expected;
    } cases[] = {
        {0, all},
        {-5, all},
        {10, {{10, {1, 3}}}},
        {kBigAccount, {{kBigAccount, {kBigBox}}}},
        {30, {}},   // an account without clients
        {999, {}},  // no such account
    };
    for (const auto& c : cases) {
        BoxAccountMap accounts = {{77, {77}}};  // earlier contents go
        CApiError err;
        EXPECT_TRUE(LoadBoxAccountMap(accounts, err, c.nAccountId)) << err.m_sText;
        EXPECT_EQ(err.m_nNumber, 0);
        EXPECT_EQ(Sorted(accounts), c.expected) << c.nAccountId;
    }
}

TEST_F(BoxAccounts, FailedQueryFillsTheErrorRecord)
{
    // A customer table without the columns the query reads.
    Exec("CREATE TEMP TABLE qvbox (box_id BIGINT, qvbox_snum VARCHAR(64), account_num VARCHAR(64))");
    Exec("CREATE TEMP TABLE customer (other INTEGER)");
    BoxAccountMap accounts = {{77, {77}}};
    CApiError err;
    EXPECT_FALSE(LoadBoxAccountMap(accounts, err, 10));
    EXPECT_TRUE(accounts.empty());
    EXPECT_EQ(err.m_nType, 0x304);
    const int nExpected = m_pDb->GetLastError() != 0 ? m_pDb->GetLastError() : -2;
    EXPECT_EQ(err.m_nNumber, nExpected);
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_EQ(err.m_sText, m_pDb->GetErrorString());
    EXPECT_NE(err.m_sText.find("account_id"), std::string::npos) << err.m_sText;
}

TEST(BoxAccountsWithoutDatabase, NoManagerIsReported)
{
    ASSERT_EQ(DBManager::GetProcessManager(), nullptr);
    EXPECT_EQ(GetBoxAccountNumber("SN-1"), "");
    BoxAccountMap accounts = {{77, {77}}};
    CApiError err;
    EXPECT_FALSE(LoadBoxAccountMap(accounts, err, 0));
    EXPECT_TRUE(accounts.empty());
    EXPECT_EQ(err.m_nType, 0x304);
    EXPECT_EQ(err.m_nNumber, -2);
    EXPECT_EQ(err.m_sText, "No connection to the system database is available");
}
