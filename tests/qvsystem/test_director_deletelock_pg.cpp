// The director's delete lock over delete_lock rows of the test's own
// (temporary tables of the fixture's connection): which lock a client is
// under, and that an unreadable table locks (deletions wait) and is logged.
// Also the bound of plausible stored sizes the director sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/nulldirectorservices.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"

namespace {

// Keeps each error reported through the installed services in memory, so a test can check that
// something was logged as well as that nothing was.
class CReportedErrors : public CNullDirectorServices {
public:
    void ReportError(const CApiError& error, const std::string& sOperation) override
    {
        m_Reports.push_back(sOperation + ": " + std::to_string(error.m_nType));
    }
    std::vector<std::string> m_Reports;
};

class DirectorDeleteLock : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it is
        // checked again here before the table and the services are touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("delete_lock");
        // Read before the exchange, because the recorder is a member of the fixture and ends with
        // the test, while the installed pointer lives on.
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&m_Reported);
    }
    void TearDown() override
    {
        // A skipped test returned from SetUp before the exchange: m_pPrevious is still null, and
        // restoring it would install no services.
        if (!IsSkipped())
            SetDirectorServices(m_pPrevious);
        CPgTestFixture::TearDown();
    }

    CReportedErrors m_Reported;
    IDirectorServices* m_pPrevious = nullptr;
    CLocalQvDirector m_Director;
};

TEST_F(DirectorDeleteLock, TheAccountsLockComesFirstThenTheClientsOwn)
{
    struct Case {
        const char* pszCase;
        const char* pszRows;   // (account_id, box_id, state), or empty
        int64_t nClientId;
        // 0 is no lock, 1 the whole account's, 2 the client's own. With (1, 5, 1) stored before
        // (1, 0, 1), client 5 still gets 1, so row order does not decide.
        int32_t nLock;
    };
    const Case cases[] = {
        {"no rows", "", 5, 0},
        {"the whole account and the client", "(1, 5, 1), (1, 0, 1)", 5, 1},
        {"the whole account by NULL", "(1, NULL, 1)", 5, 1},
        {"the client only", "(1, 5, 1)", 5, 2},
        {"the client among others", "(1, 3, 1), (1, 5, 1), (1, 9, 1)", 5, 2},
        {"other clients of the account", "(1, 3, 1), (1, 9, 1)", 5, 0},
        {"not in force (states 0, 2, 3)", "(1, 0, 0), (1, 5, 2), (1, 5, 3)", 5, 0},
        {"another account's lock", "(2, 0, 1), (2, 5, 1)", 5, 0},
        {"the whole account for any client", "(1, 0, 1)", 77, 1},
    };
    for (const Case& c : cases) {
        Exec("DELETE FROM delete_lock");
        // An empty list would leave VALUES without a tuple, which is a syntax error.
        if (*c.pszRows != '\0')
            Exec(std::string("INSERT INTO delete_lock (account_id, box_id, state) VALUES ") + c.pszRows);
        EXPECT_EQ(m_Director.CheckDeleteLock(1, c.nClientId), c.nLock) << c.pszCase;
    }
    // A failed read also answers with the account's lock, so only the empty list shows that the 1s
    // above came from rows.
    EXPECT_TRUE(m_Reported.m_Reports.empty());
}

TEST_F(DirectorDeleteLock, AnUnreadableTableLocksTheAccountAndIsLogged)
{
    // The table stays but the column is gone, so a query naming state fails.
    Exec("ALTER TABLE delete_lock RENAME COLUMN state TO other_state");
    EXPECT_EQ(m_Director.CheckDeleteLock(1, 5), CQvDirector::kDeleteLockAccount);
    // Fatal on a mismatch, since the next line reads element 0.
    ASSERT_EQ(m_Reported.m_Reports.size(), 1u);
    // rfind from position 0 matches only at the start; the error type after the prefix is left
    // open.
    EXPECT_EQ(m_Reported.m_Reports[0].rfind("CheckDeleteLock: ", 0), 0u) << m_Reported.m_Reports[0];
}

TEST(DirectorSizeBound, TheBoundIsTheSizeGivenButNeverBelowTwoToTheForty)
{
    CLocalQvDirector director;
    const struct {
        int64_t nGiven;
        // 2^40 - 1 is raised to 2^40, while 2^41 is kept as given.
        int64_t nBound;
    } cases[] = {
        {0, int64_t{1} << 40},
        {-1, int64_t{1} << 40},
        {(int64_t{1} << 40) - 1, int64_t{1} << 40},
        {int64_t{1} << 41, int64_t{1} << 41},
    };
    for (const auto& c : cases) {
        director.setMaxStoredSize(c.nGiven);
        EXPECT_EQ(director.Sizes().GetMaxStoredSize(), c.nBound) << c.nGiven;
    }
    // The limit itself is accepted, a byte more refused.
    director.setMaxStoredSize(int64_t{1} << 41);
    CApiError error;
    EXPECT_TRUE(director.Sizes().CheckSizes(1, 1, int64_t{1} << 41, 0, __FILE__, __LINE__, error, false));
    // One byte past the bound, so together with the call before it this pins the comparison
    // exactly.
    EXPECT_FALSE(director.Sizes().CheckSizes(1, 1, (int64_t{1} << 41) + 1, 0, __FILE__, __LINE__, error, false));
    EXPECT_NE(error.m_sText.find("Invalid backup size"), std::string::npos) << error.m_sText;
}

}  // namespace
