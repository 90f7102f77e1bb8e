// The director's stored id sequences on the test PostgreSQL server:
// every kind is read from table qv_sequences and raised above the largest
// key of its table on first use; account, box, public-file and location ids
// are written back before they are returned, the others by Shutdown; a read
// never lowers a value in memory, Initialize reads again.  Also the fresh
// installation's rows of the tables that have one row.
//
// Each test makes its own temporary qv_sequences and seeding tables on the
// one connection of its database manager, so it sees only its own rows.
// The ids are asked of the director itself and through an in-process leaf
// (its remote director over a real link to a director node running that
// director); the director's own life (Initialize, Shutdown) and what no
// leaf asks (RaiseSysID) are always the director's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/directorleaf.h"
#include "common/pgtestfixture.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/qvsequences.h"

namespace {

class DirectorSequences : public CPgTestFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("qv_sequences");
        for (const char* pszTable : kSeedTables)
            Exec(std::string("CREATE TEMP TABLE ") + pszTable + " (LIKE public." + pszTable + " INCLUDING ALL)");
    }

    // The tables whose largest key seeds a sequence.
    static constexpr const char* kSeedTables[] = {
        "customer", "qvbox", "public_files", "connection_log", "sale_reps", "sale_groups", "location",
        "location_billing", "cdrequests", "process_time", "portable_noscale", "charges", "billing_scale",
        "sla_credit_scale", "bill_plan", "maintenance_message", "head_inv", "qv_credit", "addons",
        "zek_billing_scale", "archive_request", "storage_groups", "lock_schedule", "lock_sched_const",
        "deltachain_config", "drill_log"};

    // One value of one column of the stored row.
    std::string Column(const char* pszColumn)
    {
        std::unique_ptr<ApiResultSet> rows(
            m_pDb->ExecuteQuery((std::string("SELECT ") + pszColumn + " FROM qv_sequences").c_str()));
        std::string sValue;
        if (rows && rows->Next() == 0)
            rows->getString(0, sValue);
        return sValue;
    }

    void StoreRow(long nAccount, long nBox, long nPublic, long nLocation)
    {
        Exec("DELETE FROM qv_sequences");
        Exec("INSERT INTO qv_sequences (account_id, box_id, pub_id, loc_id) VALUES (" +
             std::to_string(nAccount) + ", " + std::to_string(nBox) + ", " + std::to_string(nPublic) +
             ", " + std::to_string(nLocation) + ")");
    }

    // The stored row as "account|box|public|location"; rows one a line.
    std::string Row() { return Rows("SELECT account_id, box_id, pub_id, loc_id FROM qv_sequences", 4); }

    // A director that keeps its stored sequences in the test's table, with
    // its callers (Local: itself; Leaf: through an in-process leaf).
    std::unique_ptr<CDirectorUnderTest> StoredDirector()
    {
        auto pUnder = std::make_unique<CDirectorUnderTest>(GetParam());
        EXPECT_TRUE(pUnder->Ready());
        pUnder->Director().SetSequenceStore(std::make_shared<CQvSequencesStore>());
        return pUnder;
    }
};

INSTANTIATE_TEST_SUITE_P(Callers, DirectorSequences, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Leaf" : "Local"; });

}  // namespace

TEST_P(DirectorSequences, TheFirstIdFollowsTheStoredRowAndIsWrittenBackAtOnce)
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
    };
    for (const Case& c : cases) {
        StoreRow(c.nStored, 0, 0, 0);
        auto pDirector = StoredDirector();
        EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kAccountIds), c.nFirst) << c.pszCase;
        EXPECT_EQ(Row(), std::to_string(c.nFirst) + "|0|0|0\n") << c.pszCase;
        EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kAccountIds), c.nFirst + 1) << c.pszCase;
        EXPECT_EQ(Row(), std::to_string(c.nFirst + 1) + "|0|0|0\n") << c.pszCase;
    }
}

TEST_P(DirectorSequences, EachStoredKindHasItsOwnColumnAndOtherKindsStayInMemory)
{
    StoreRow(10, 20, 30, 40);
    auto pDirector = StoredDirector();
    EXPECT_EQ(pDirector->Caller().getSysID(CQvDirector::kBoxIds), 20);
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kBoxIds), 21);
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kPublicFileIds), 31);
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kLocationIds), 41);
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kActivityIds), 1);
    EXPECT_EQ(pDirector->Caller().getNextSysID(10), 1);
    EXPECT_EQ(Row(), "10|21|31|41\n");
    EXPECT_EQ(Column("activity_id"), "0") << "written back by Shutdown only";

    // A set value is stored as it is, also below the stored one.
    pDirector->Caller().setSysID(CQvDirector::kBoxIds, 5);
    EXPECT_EQ(Row(), "10|5|31|41\n");
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kBoxIds), 6);
    EXPECT_EQ(Row(), "10|6|31|41\n");
}

TEST_P(DirectorSequences, AReadNeverLowersAValueInMemory)
{
    StoreRow(500, 0, 0, 0);
    CDirectorUnderTest under(GetParam());
    ASSERT_TRUE(under.Ready());
    under.Caller().setSysID(CQvDirector::kAccountIds, 900);
    under.Director().SetSequenceStore(std::make_shared<CQvSequencesStore>());
    EXPECT_EQ(under.Caller().getNextSysID(CQvDirector::kAccountIds), 901);
    EXPECT_EQ(Row(), "901|0|0|0\n");
}

TEST_P(DirectorSequences, InitializeReadsAgainAndShutdownWritesBack)
{
    StoreRow(100, 0, 0, 0);
    auto pDirector = StoredDirector();
    ASSERT_TRUE(pDirector->Director().Initialize());
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kAccountIds), 101);

    // Raised from outside: seen only after the next Initialize.
    StoreRow(2000, 0, 0, 0);
    EXPECT_EQ(pDirector->Caller().getSysID(CQvDirector::kAccountIds), 101);
    ASSERT_TRUE(pDirector->Director().Initialize());
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kAccountIds), 2001);

    // Lost from the row (a write that failed): Shutdown stores it again.
    StoreRow(0, 0, 0, 0);
    pDirector->Director().Shutdown();
    EXPECT_EQ(pDirector->Director().getDirectorStatus(), CQvDirector::kStatusShutDown);
    EXPECT_EQ(Row(), "2001|0|0|0\n");
}

TEST_P(DirectorSequences, WithoutAStoredRowOrTableTheIdsComeFromMemory)
{
    // No row: the program never inserts one.
    Exec("DELETE FROM qv_sequences");
    auto pDirector = StoredDirector();
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kAccountIds), 1);
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kAccountIds), 2);
    EXPECT_EQ(Row(), "");
    pDirector->Director().Shutdown();
    EXPECT_EQ(Row(), "");

    // A table without the columns: the store fails and the director goes on.
    Exec("DROP TABLE qv_sequences");
    Exec("CREATE TEMP TABLE qv_sequences (other integer)");
    auto pBroken = StoredDirector();
    EXPECT_EQ(pBroken->Caller().getNextSysID(CQvDirector::kLocationIds), 1);
    EXPECT_EQ(pBroken->Caller().getNextSysID(CQvDirector::kLocationIds), 2);
    EXPECT_EQ(pBroken->Caller().getSysID(CQvDirector::kLocationIds), 2);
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
              "-18|0\n-11|9\n");
    EXPECT_EQ(db.Query("SELECT stop_type, system_status, notif_email FROM var_data"), "0|0|\n");
    EXPECT_EQ(db.Query("SELECT lock_cmd, lock_status FROM storage_lock"), "0|0\n");
    EXPECT_EQ(db.Query("SELECT account_id, box_id, pub_id, loc_id FROM qv_sequences"), "0|0|0|0\n");
    EXPECT_EQ(db.Query("SELECT bloc_id + rep_id + group_id + activity_id + cd_id + disaster_id + charge_id + "
                       "scale_id + slascale_id + bplan_id + message_id + invoice_id + credit_id + addon_id + "
                       "zek_scale_id + archive_req_id + ext_group_id + lock_sched_id + lock_sched_const_id + "
                       "deltachain_cfg_id + drill_id FROM qv_sequences"),
              "0\n");
}

TEST_P(DirectorSequences, TheLargestIdRefusesAndTheRowStays)
{
    for (long nStored : {2147483647L, 3000000000L}) {
        StoreRow(nStored, 0, 0, 0);
        auto pDirector = StoredDirector();
        EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kAccountIds), 0) << nStored;
        EXPECT_EQ(Row(), std::to_string(nStored) + "|0|0|0\n");
    }
}

TEST_P(DirectorSequences, EachKindIsSeededAboveTheLargestKeyOfItsTable)
{
    struct Case {
        const char* pszCase;
        const char* pszStore;   // run before the director loads
        int32_t nKind;
        int32_t nFirst;
    };
    const Case cases[] = {
        {"empty tables and a row of zeros", "", CQvDirector::kAccountIds, 1},
        {"the table above the stored value",
         "UPDATE qv_sequences SET account_id = 500; INSERT INTO customer (account_id) VALUES (700)",
         CQvDirector::kAccountIds, 701},
        {"the stored value above the table",
         "UPDATE qv_sequences SET account_id = 900; INSERT INTO customer (account_id) VALUES (700)",
         CQvDirector::kAccountIds, 901},
        {"the larger of two tables",
         "UPDATE qv_sequences SET disaster_id = 10; INSERT INTO process_time (id) VALUES (40); "
         "INSERT INTO portable_noscale (id) VALUES (60)",
         11, 61},
        {"activities from the sessions",
         "INSERT INTO connection_log (session_id, start_session_time) VALUES (77, 0)", CQvDirector::kActivityIds, 78},
        {"a stored kind without a table", "UPDATE qv_sequences SET drill_id = 5", 26, 6},
        {"lock schedules", "INSERT INTO lock_schedule (lock_sched_id) VALUES (12)", 23, 13},
        {"storage groups", "INSERT INTO storage_groups (ext_group_id) VALUES (3)", 22, 4},
        {"a kind without a column", "", 10, 1},
    };
    for (const Case& c : cases) {
        for (const char* pszTable : kSeedTables)
            Exec(std::string("DELETE FROM ") + pszTable);
        StoreRow(0, 0, 0, 0);
        if (*c.pszStore != '\0')
            Exec(c.pszStore);
        auto pDirector = StoredDirector();
        EXPECT_EQ(pDirector->Caller().getNextSysID(c.nKind), c.nFirst) << c.pszCase;
        EXPECT_EQ(pDirector->Caller().getNextSysID(c.nKind), c.nFirst + 1) << c.pszCase;
    }
}

TEST_P(DirectorSequences, GetAndSetAfterALoad)
{
    Exec("INSERT INTO public_files (pub_id) VALUES (33)");
    Exec("INSERT INTO qvbox (box_id) VALUES (50)");
    auto pDirector = StoredDirector();
    EXPECT_EQ(pDirector->Caller().getSysID(CQvDirector::kPublicFileIds), 33);
    for (int n = 0; n < 3; ++n)
        pDirector->Caller().getNextSysID(CQvDirector::kPublicFileIds);
    EXPECT_EQ(pDirector->Caller().getSysID(CQvDirector::kPublicFileIds), 36);
    // Set is unconditional, also below the table's keys.
    pDirector->Caller().setSysID(CQvDirector::kBoxIds, 5);
    EXPECT_EQ(pDirector->Caller().getNextSysID(CQvDirector::kBoxIds), 6);
}

TEST_P(DirectorSequences, ShutdownSavesEveryKindAndTheNextDirectorGoesOn)
{
    StoreRow(0, 0, 0, 0);
    auto pFirst = StoredDirector();
    ASSERT_TRUE(pFirst->Director().Initialize());
    for (int n = 0; n < 5; ++n)
        pFirst->Caller().getNextSysID(CQvDirector::kActivityIds);
    pFirst->Director().RaiseSysID(22, 40);
    pFirst->Caller().getNextSysID(10);
    pFirst->Caller().getNextSysID(CQvDirector::kLockIds);
    EXPECT_EQ(Column("activity_id"), "0");
    pFirst->Director().Shutdown();
    EXPECT_EQ(Column("activity_id"), "5");
    EXPECT_EQ(Column("ext_group_id"), "40");
    EXPECT_EQ(Column("account_id"), "0");

    auto pSecond = StoredDirector();
    EXPECT_EQ(pSecond->Caller().getNextSysID(CQvDirector::kActivityIds), 6);
    EXPECT_EQ(pSecond->Caller().getNextSysID(22), 41);
    EXPECT_EQ(pSecond->Caller().getNextSysID(10), 1) << "not stored";
    EXPECT_EQ(pSecond->Caller().getNextSysID(CQvDirector::kLockIds), 1) << "not stored";
}

TEST_P(DirectorSequences, AMissingSeedTableIsSkipped)
{
    Exec("DROP TABLE sale_reps");
    Exec("CREATE TEMP TABLE sale_reps (other integer)");
    Exec("INSERT INTO sale_groups (group_id) VALUES (9)");
    StoreRow(0, 0, 0, 0);
    Exec("UPDATE qv_sequences SET rep_id = 4");
    auto pDirector = StoredDirector();
    EXPECT_EQ(pDirector->Caller().getNextSysID(6), 5);
    EXPECT_EQ(pDirector->Caller().getNextSysID(7), 10);
}
