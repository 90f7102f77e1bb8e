// The local director's stored id sequences on the test PostgreSQL server:
// account, box, public-file and location ids are read from table
// qv_sequences on first use, each id handed out or set is written back before
// it is returned, a read never lowers a value in memory, Initialize reads
// again and Shutdown writes every stored sequence back.  Also the fresh
// installation's rows of the tables that have one row.
//
// Each test makes its own temporary qv_sequences on the one connection of
// its database manager, so it sees only its own row.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/pgtestfixture.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/qvsequences.h"

namespace {

class DirectorSequences : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Exec("CREATE TEMP TABLE qv_sequences (LIKE public.qv_sequences INCLUDING ALL)");
    }

    void StoreRow(long nAccount, long nBox, long nPublic, long nLocation)
    {
        Exec("DELETE FROM qv_sequences");
        Exec("INSERT INTO qv_sequences (account_id, box_id, pub_id, loc_id) VALUES (" +
             std::to_string(nAccount) + ", " + std::to_string(nBox) + ", " + std::to_string(nPublic) +
             ", " + std::to_string(nLocation) + ")");
    }

    // The stored row as "account|box|public|location"; rows one a line.
    std::string Row()
    {
        std::unique_ptr<ApiResultSet> rows(
            m_pDb->ExecuteQuery("SELECT account_id, box_id, pub_id, loc_id FROM qv_sequences"));
        EXPECT_TRUE(rows) << m_pDb->GetErrorString();
        std::string sRows;
        while (rows && rows->Next() == 0) {
            for (int n = 0; n < 4; ++n) {
                std::string sValue;
                rows->getString(n, sValue);
                sRows += (n == 0 ? "" : "|") + sValue;
            }
            sRows += "\n";
        }
        return sRows;
    }

    // A director that keeps its stored sequences in the test's table.
    static std::unique_ptr<CLocalQvDirector> StoredDirector()
    {
        auto pDirector = std::make_unique<CLocalQvDirector>();
        pDirector->SetSequenceStore(std::make_shared<CQvSequencesStore>());
        return pDirector;
    }
};

}  // namespace

TEST_F(DirectorSequences, TheFirstIdFollowsTheStoredRowAndIsWrittenBackAtOnce)
{
    struct Case {
        const char* pszCase;
        long nStored;
        int32_t nFirst;
    };
    const Case cases[] = {
        {"zero", 0, 1},
        {"a stored value", 500, 501},
        {"a negative value counts as 0", -5, 1},
        {"the largest id restarts at 1", 2147483647L, 1},
        {"a value the sequence cannot hold restarts it", 3000000000L, 1},
    };
    for (const Case& c : cases) {
        StoreRow(c.nStored, 0, 0, 0);
        auto pDirector = StoredDirector();
        EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kAccountIds), c.nFirst) << c.pszCase;
        EXPECT_EQ(Row(), std::to_string(c.nFirst) + "|0|0|0\n") << c.pszCase;
        EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kAccountIds), c.nFirst + 1) << c.pszCase;
        EXPECT_EQ(Row(), std::to_string(c.nFirst + 1) + "|0|0|0\n") << c.pszCase;
    }
}

TEST_F(DirectorSequences, EachStoredKindHasItsOwnColumnAndOtherKindsStayInMemory)
{
    StoreRow(10, 20, 30, 40);
    auto pDirector = StoredDirector();
    EXPECT_EQ(pDirector->getSysID(CQvDirector::kBoxIds), 20);
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kBoxIds), 21);
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kPublicFileIds), 31);
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kLocationIds), 41);
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kActivityIds), 1);
    EXPECT_EQ(pDirector->getNextSysID(10), 1);
    EXPECT_EQ(Row(), "10|21|31|41\n");

    // A set value is stored as it is, also below the stored one.
    pDirector->setSysID(CQvDirector::kBoxIds, 5);
    EXPECT_EQ(Row(), "10|5|31|41\n");
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kBoxIds), 6);
    EXPECT_EQ(Row(), "10|6|31|41\n");
}

TEST_F(DirectorSequences, AReadNeverLowersAValueInMemory)
{
    StoreRow(500, 0, 0, 0);
    CLocalQvDirector director;
    director.setSysID(CQvDirector::kAccountIds, 900);
    director.SetSequenceStore(std::make_shared<CQvSequencesStore>());
    EXPECT_EQ(director.getNextSysID(CQvDirector::kAccountIds), 901);
    EXPECT_EQ(Row(), "901|0|0|0\n");
}

TEST_F(DirectorSequences, InitializeReadsAgainAndShutdownWritesBack)
{
    StoreRow(100, 0, 0, 0);
    auto pDirector = StoredDirector();
    ASSERT_TRUE(pDirector->Initialize());
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kAccountIds), 101);

    // Raised from outside: seen only after the next Initialize.
    StoreRow(2000, 0, 0, 0);
    EXPECT_EQ(pDirector->getSysID(CQvDirector::kAccountIds), 101);
    ASSERT_TRUE(pDirector->Initialize());
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kAccountIds), 2001);

    // Lost from the row (a write that failed): Shutdown stores it again.
    StoreRow(0, 0, 0, 0);
    pDirector->Shutdown();
    EXPECT_EQ(pDirector->getDirectorStatus(), CQvDirector::kStatusShutDown);
    EXPECT_EQ(Row(), "2001|0|0|0\n");
}

TEST_F(DirectorSequences, WithoutAStoredRowOrTableTheIdsComeFromMemory)
{
    // No row: the program never inserts one.
    Exec("DELETE FROM qv_sequences");
    auto pDirector = StoredDirector();
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kAccountIds), 1);
    EXPECT_EQ(pDirector->getNextSysID(CQvDirector::kAccountIds), 2);
    EXPECT_EQ(Row(), "");
    pDirector->Shutdown();
    EXPECT_EQ(Row(), "");

    // A table without the columns: the store fails and the director goes on.
    Exec("DROP TABLE qv_sequences");
    Exec("CREATE TEMP TABLE qv_sequences (other integer)");
    auto pBroken = StoredDirector();
    EXPECT_EQ(pBroken->getNextSysID(CQvDirector::kLocationIds), 1);
    EXPECT_EQ(pBroken->getNextSysID(CQvDirector::kLocationIds), 2);
    EXPECT_EQ(pBroken->getSysID(CQvDirector::kLocationIds), 2);
}

// The rows a fresh installation loads into the tables that hold one row.
TEST(FreshInstallation, SeedsTheOneRowTables)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CServerDatabase db;
    ASSERT_TRUE(db.Create(buildpaths::SqlDir(), true));
    EXPECT_EQ(db.Query("SELECT db_number, lang FROM qv_data"), "234|en\n");
    EXPECT_EQ(db.Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-11, -18) ORDER BY cfg_id"),
              "-18|0\n-11|8\n");
    EXPECT_EQ(db.Query("SELECT stop_type, system_status, notif_email FROM var_data"), "0|0|\n");
    EXPECT_EQ(db.Query("SELECT lock_cmd, lock_status FROM storage_lock"), "0|0\n");
    EXPECT_EQ(db.Query("SELECT account_id, box_id, pub_id, loc_id FROM qv_sequences"), "0|0|0|0\n");
}
