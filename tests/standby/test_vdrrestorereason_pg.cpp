// The restore_reason row of a standby-VM restore on the test PostgreSQL
// (its tables as temporary copies per case), with a clock whose waits only
// move its time: the row's insert, its rewrites every 300 seconds with the
// counts of that moment, its close, a stop, a set without sizes, and a
// look-up that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/vdractivity/vdrrestorereason.h"
#include "common/pgtestfixture.h"
#include "common/stepvdrclock.h"
#include "ombrixapi/apierror.h"

namespace vdrrestorereason_test {

constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kActivity = 57;
constexpr int64_t kStart = 1700000000;

constexpr const char* kRowColumns =
    "SELECT box_id, req_id, act_id, type, req_name, share IS NULL, share, restore_type, reason, pnum_tot, psize_tot, "
    "nsize_tot, tstart, status, pnum_res, psize_res, ssize_res, nsize_res, errors, warnings, tfinish "
    "FROM restore_reason ORDER BY id";

class VDRRestoreReasonPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"restore_reason", "backup_sets", "qvset_size"})
            ShadowTable(pszTable);
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, files) VALUES (12, 3, 'esx hosts', 4711)");
    }

    std::string Row() { return Rows(kRowColumns, 21); }

    CStepVDRClock m_Clock{kStart};
    CSimpleErrorHolder m_Reporter;
};

TEST_F(VDRRestoreReasonPg, TenMinutesInsertTwoUpdatesWithTheCountsOfTheirMomentThenTheClose)
{
    Exec("INSERT INTO qvset_size (box_id, req_id, prot_size, native_size) VALUES (12, 3, 1000.5, 2000.25)");
    CVDRRestoreReason reason(kClient, kRequest, kActivity, "esx hosts", m_Clock);
    // The row as the restore goes on: at 1 s (inserted), just after each
    // rewrite (301 s and 601 s).
    std::vector<std::string> seen;
    m_Clock.OnSleep = [&](int64_t nNow) {
        if (nNow == kStart + 1 || nNow == kStart + 301 || nNow == kStart + 601)
            seen.push_back(Rows("SELECT status, pnum_res, ssize_res, nsize_res, errors, warnings, tfinish "
                                "FROM restore_reason",
                                7));
    };
    int nCalls = 0;
    const auto progress = [&] {
        ++nCalls;
        VDRRestoreProgress counts;
        counts.nFiles = 10 * nCalls;
        counts.dRegularSize = 100.0 * nCalls;
        counts.dNativeBytes = 150.0 * nCalls;
        counts.nErrors = nCalls - 1;
        counts.nWarnings = nCalls;
        return counts;
    };
    reason.ReasonThread([&] { return m_Clock.Now() >= kStart + 650; }, progress, m_Reporter);
    EXPECT_EQ(nCalls, 2);
    EXPECT_EQ(m_Clock.Sleeps(), 650);
    EXPECT_TRUE(m_Reporter.m_Errors.empty());
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0], "0|0|0|0|0|0|0\n");
    EXPECT_EQ(seen[1], "1|10|100|150|0|1|0\n");
    EXPECT_EQ(seen[2], "1|20|200|300|1|2|0\n");

    VDRRestoreProgress last;
    last.nFiles = 33;
    last.dRegularSize = 330;
    last.dNativeBytes = 440;
    last.nErrors = 2;
    last.nWarnings = 5;
    reason.FinishRestoreReason(last);
    EXPECT_EQ(Row(), "12|3|-57|29|esx hosts|f||0|1000|4711|1000.5|2000.25|" + std::to_string(kStart) +
                         "|2|33|0|330|440|2|5|" + std::to_string(kStart + 650) + "\n");
}

TEST_F(VDRRestoreReasonPg, AStopEndsTheThreadAtOnceAndTheCloseStillWritesTheRow)
{
    // No qvset_size row: the sizes are 0 and the row is still inserted.
    CVDRRestoreReason reason(kClient, kRequest, kActivity, "esx hosts", m_Clock);
    int nAsked = 0;
    reason.ReasonThread([&] { return ++nAsked > 3; }, [] { return VDRRestoreProgress{}; }, m_Reporter);
    EXPECT_EQ(m_Clock.Sleeps(), 3);
    VDRRestoreProgress last;
    last.nFiles = 1;
    reason.FinishRestoreReason(last);
    EXPECT_EQ(Rows("SELECT psize_tot, nsize_tot, status, pnum_res, tfinish FROM restore_reason", 5),
              "0|0|2|1|" + std::to_string(kStart + 3) + "\n");
}

TEST_F(VDRRestoreReasonPg, UpdatesNameOnlyTheirOwnRequestAndActivity)
{
    // Rows of the same request by another activity, and of the same
    // activity number under another request, keep their values.
    Exec("INSERT INTO restore_reason (box_id, req_id, act_id, status) VALUES (12, 3, -58, 0), (12, 4, -57, 0), "
         "(12, 3, 57, 0)");
    CVDRRestoreReason reason(kClient, kRequest, kActivity, "esx hosts", m_Clock);
    ASSERT_TRUE(reason.InsertRestoreReason(m_Reporter));
    VDRRestoreProgress progress;
    progress.nFiles = 9;
    reason.UpdateRestoreReason(progress);
    EXPECT_EQ(Rows("SELECT req_id, act_id, status, pnum_res FROM restore_reason ORDER BY req_id, act_id", 4),
              "3|-58|0|0\n3|-57|1|9\n3|57|0|0\n4|-57|0|0\n");
}

TEST_F(VDRRestoreReasonPg, AFailedLookUpIsReportedAndInsertsNothing)
{
    // A renamed column makes one look-up's statement fail (the tables are
    // the case's temporary copies).
    struct Case {
        const char* pszName;
        const char* pszTable;
        const char* pszColumn;
    };
    const Case cases[] = {
        {"file count", "backup_sets", "files"},
        {"sizes", "qvset_size", "native_size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string sTable = c.pszTable;
        const std::string sColumn = c.pszColumn;
        Exec("ALTER TABLE " + sTable + " RENAME COLUMN " + sColumn + " TO gone");
        CSimpleErrorHolder reporter;
        CVDRRestoreReason reason(kClient, kRequest, kActivity, "esx hosts", m_Clock);
        EXPECT_FALSE(reason.InsertRestoreReason(reporter));
        ASSERT_EQ(reporter.m_Errors.size(), 1U);
        EXPECT_EQ(reporter.m_Errors[0].m_nType, 0x304);
        EXPECT_NE(reporter.m_Errors[0].m_nNumber, 0);
        reason.FinishRestoreReason(VDRRestoreProgress{});
        Exec("ALTER TABLE " + sTable + " RENAME COLUMN gone TO " + sColumn);
        EXPECT_EQ(Rows("SELECT count(*) FROM restore_reason", 1), "0\n");
    }
}

} // namespace vdrrestorereason_test
