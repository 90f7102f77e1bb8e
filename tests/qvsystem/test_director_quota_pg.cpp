// The director's storage quota checks: the level arithmetic at and around
// the limits without a database, then the checks on the test PostgreSQL
// server over quota rows of their own (temporary tables of the fixture's
// connection), with the sizes of a director of the test's own and a
// notifier that keeps what it is handed; asked of that director itself and
// through an in-process leaf joined to it (the leaf checks over the
// director's sizes).
#include <gtest/gtest.h>

#include "common/directorleaf.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/quotacheck.h"
#include "qvsystem/director/quotanotifier.h"

namespace {

// Sizes count in binary units, so 11 MB is 11 * 1048576 = 11534336 bytes, the figure the tests
// below use. The 64-bit type matters: products such as 100 * kQuotaGiB do not fit in 32 bits.
constexpr int64_t kQuotaMiB = int64_t{1} << 20;
constexpr int64_t kQuotaGiB = int64_t{1} << 30;

// A client row: quota 10 MB on the stored size, stop at 110 %, the warning
// levels 75, 85 and 95 with the bits given.
QuotaRow TenMegabytes(int64_t nWarningBits)
{
    QuotaRow row;
    row.nFlag = kClientQuotaBits.nActive | nWarningBits;
    row.nQuota = 10;
    row.nUnit = 1;
    row.nMethod = 1;
    // Counted on top of 100, so 10 puts the stop at 110 %; the warning levels below are plain
    // percentages of the quota.
    row.nStopLevel = 10;
    row.nWarningLevel[0] = 75;
    row.nWarningLevel[1] = 85;
    row.nWarningLevel[2] = 95;
    return row;
}

// Pins the integer arithmetic of EvaluateQuota: the percentage is rounded down and a level is
// reached when the percentage equals its threshold. One byte under 11 MB is therefore 109 %, which
// misses the stop and falls to the highest active warning, 95.
TEST(QuotaLevels, AtAndAroundTheLimits)
{
    const int64_t kAllWarnings = kClientQuotaBits.nWarning1 | kClientQuotaBits.nWarning2 | kClientQuotaBits.nWarning3;
    // With a quota of 0 the size is measured against one unit, here 1 MB: 1127 * 100 / 1024 is
    // 110.05, so 110 %, while 1126 KiB would still be 109 %.
    QuotaRow zeroQuota = TenMegabytes(0);
    zeroQuota.nQuota = 0;
    QuotaRow gigabytes = TenMegabytes(kAllWarnings);
    gigabytes.nUnit = 2;

    struct Case {
        const char* pszCase;
        QuotaRow row;
        int64_t nSize;
        int32_t nLevel;
        // The threshold is the percentage of the level that was reached, and 0 when none was; the
        // percentage itself is filled in either way.
        int64_t nThreshold;
        int64_t nPercent;
    };
    // The 10.9 GB case expects 108 and not 109 because 9 * kQuotaGiB / 10 already drops a fraction
    // of a byte, which leaves the size just short of 109 %. The sizes for levels 1 and 2 divide
    // without a remainder and so hit 75 and 85 exactly.
    const Case cases[] = {
        {"11 MB is 110 %: the stop", TenMegabytes(kAllWarnings), 11534336, kQuotaStopLevel, 110, 110},
        {"a byte less is 109 %: level 3", TenMegabytes(kAllWarnings), 11534335, 3, 95, 109},
        {"exactly at level 2", TenMegabytes(kAllWarnings), 85 * kQuotaMiB / 10, 2, 85, 85},
        {"exactly at level 1", TenMegabytes(kAllWarnings), 15 * kQuotaMiB / 2, 1, 75, 75},
        {"a byte below level 1", TenMegabytes(kAllWarnings), 15 * kQuotaMiB / 2 - 1, 0, 0, 74},
        {"level 3 inactive: level 2 above it", TenMegabytes(kClientQuotaBits.nWarning1 | kClientQuotaBits.nWarning2),
         10 * kQuotaMiB, 2, 85, 100},
        {"no level active, below the stop", TenMegabytes(0), 10 * kQuotaMiB, 0, 0, 100},
        {"quota 0 counts as one unit: 1127 KiB is 110 %", zeroQuota, 1127 * 1024, kQuotaStopLevel, 110, 110},
        {"GB: 10.9 GB of 10", gigabytes, 10 * kQuotaGiB + 9 * kQuotaGiB / 10, 3, 95, 108},
        {"GB: 11 GB of 10", gigabytes, 11 * kQuotaGiB, kQuotaStopLevel, 110, 110},
    };
    for (const Case& c : cases) {
        const QuotaLevel level = EvaluateQuota(c.row, kClientQuotaBits, c.nSize);
        EXPECT_EQ(level.nLevel, c.nLevel) << c.pszCase;
        EXPECT_EQ(level.nThreshold, c.nThreshold) << c.pszCase;
        EXPECT_EQ(level.nPercent, c.nPercent) << c.pszCase;
    }
    // The customer's bits are others: a client's warning bit means nothing.
    EXPECT_EQ(EvaluateQuota(TenMegabytes(kAllWarnings), kCustomerQuotaBits, 10 * kQuotaMiB).nLevel, 0);
}

// A warning is due only when its level is higher than the one recorded, however long ago that was:
// level 2 after ten days stays silent. The stop alone also looks at the time, and repeats from
// exactly 86400 seconds on.
TEST(QuotaLevels, StopNoticeRepeatsOnceADayAndLowerLevelsNever)
{
    const int64_t kNow = 1800000000;
    // One row serves all cases, as each of them overwrites both fields of the last warning before
    // the call.
    QuotaRow row = TenMegabytes(0);
    struct Case {
        const char* pszCase;
        int64_t nLastLevel;
        int64_t nLastTime;
        int32_t nLevel;
        bool bDue;
    };
    const Case cases[] = {
        {"first warning", 0, 0, 1, true},
        {"same level again", 2, kNow - 10 * 86400, 2, false},
        {"lower level", 3, 0, 1, false},
        {"higher level", 2, kNow, 3, true},
        {"stop 23 hours after the last", 4, kNow - 23 * 3600, kQuotaStopLevel, false},
        {"stop 24 hours after the last", 4, kNow - 86400, kQuotaStopLevel, true},
        {"stop after a warning", 3, kNow, kQuotaStopLevel, true},
    };
    for (const Case& c : cases) {
        row.nLastWarningLevel = c.nLastLevel;
        row.nLastWarningTime = c.nLastTime;
        EXPECT_EQ(IsQuotaNoticeDue(row, c.nLevel, kNow), c.bDue) << c.pszCase;
    }
}

// Keeps the notices it is handed.
class CKeptNotices : public IQuotaNotifier {
public:
    // Stores a copy, so the tests can look at the notice after the check has returned.
    void Notify(const QuotaNotice& notice) override { m_Notices.push_back(notice); }
    std::vector<QuotaNotice> m_Notices;
};

// Every test of this fixture runs twice, once for each value of the parameter, and must hold for
// both callers.
class QuotaCheck : public CPgTestFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A return or skip inside the base SetUp only leaves that function, so it has to be asked
        // here before the connection is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Under.Ready());
        // The shadows hide the server's tables of the same names on this connection, so the tests
        // may rename columns and update without a condition.
        for (const char* pszTable :
             {"qvbox_quota", "customer_quota", "customer", "qvbox", "backup_sets", "qvset_size", "qvbox_size"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (7, 'A-7', 'Firm')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (70, 'A-7', 'C-70'), (71, 'A-7', 'C-71')");
        m_pPrevious = SetQuotaNotifier(&m_Kept);
    }
    void TearDown() override
    {
        // The notifier is reached through a plain pointer to a member of this fixture; it has to
        // be taken out before the fixture is destroyed.
        SetQuotaNotifier(m_pPrevious);
        CPgTestFixture::TearDown();
    }

    // The stored size of one set of the client, in this test's director.
    void SetStored(int64_t nClientId, int64_t nBytes)
    {
        // Always writes set 1, so a second call for the same client replaces its size and does not
        // add to it. The protected size stays 0.
        m_Director.SetBackupSize(nClientId, 1, nBytes, 0, __FILE__, __LINE__);
    }
    // Gives the recorded level and whether its time lies at or after the start of the test, as in
    // "4|t\n". A row that was never warned reads "0|f\n".
    std::string LastWarning(const char* pszTable, const char* pszKey, int64_t nKey)
    {
        return Rows(std::string("SELECT last_warning_level, last_warning_time >= ") + std::to_string(m_nStart) +
                        " FROM " + pszTable + " WHERE " + pszKey + " = " + std::to_string(nKey),
                    2);
    }

    // Local: the director itself; Leaf: through an in-process leaf.
    CDirectorUnderTest m_Under{GetParam()};
    // Refers into m_Under, which therefore has to be declared first: members are initialised in
    // the order of their declaration.
    CQvDirector& m_Director = m_Under.Caller();
    CKeptNotices m_Kept;
    IQuotaNotifier* m_pPrevious = nullptr;
    // Taken when the fixture is built, before any check can run, so a time recorded by a check is
    // never earlier.
    const int64_t m_nStart = static_cast<int64_t>(std::time(nullptr));
};

INSTANTIATE_TEST_SUITE_P(Callers, QuotaCheck, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Leaf" : "Local"; });

// Client 70: 10 MB of stored size, stop at 110 %, all warnings, mail.
const char kClientQuotaRow[] =
    "INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, stop_level) "
    "VALUES (70, 7, 3968, 10, 1, 1, 10)";

TEST_P(QuotaCheck, ClientAtTheStopIsRefusedAndToldOnceADay)
{
    Exec(kClientQuotaRow);
    SetStored(70, 11534336);
    CApiError error;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_QVCLIENT_STORAGE_QUOTA_ERR"));
    ASSERT_EQ(m_Kept.m_Notices.size(), 1u);
    const QuotaNotice& notice = m_Kept.m_Notices[0];
    EXPECT_EQ(notice.nLevel, kQuotaStopLevel);
    EXPECT_EQ(notice.nAccountId, 7);
    EXPECT_EQ(notice.nClientId, 70);
    EXPECT_TRUE(notice.bMailLocation);
    EXPECT_NE(notice.sSubject.find("C-70"), std::string::npos) << notice.sSubject;
    for (const char* pszValue : {"Firm", "A-7", "C-70", "11.00", "110"})
        EXPECT_NE(notice.sBody.find(pszValue), std::string::npos) << pszValue << " in [" << notice.sBody << "]";
    EXPECT_EQ(LastWarning("qvbox_quota", "box_id", 70), "4|t\n");

    // Refused again, but the notice waits for a day.
    CApiError again;
    // A fresh error object, so that nothing left by the first refusal is carried into this one.
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, again));
    EXPECT_EQ(m_Kept.m_Notices.size(), 1u);
    // Moves the last notice a day and a second before the start of the test, which makes the next
    // one due. The "t" expected below then shows that the second notice renewed the time.
    Exec("UPDATE qvbox_quota SET last_warning_time = " + std::to_string(m_nStart - 86401));
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, again));
    EXPECT_EQ(m_Kept.m_Notices.size(), 2u);
    EXPECT_EQ(LastWarning("qvbox_quota", "box_id", 70), "4|t\n");
}

TEST_P(QuotaCheck, ClientJustBelowTheStopPassesWithItsWarningOnce)
{
    Exec(kClientQuotaRow);
    SetStored(70, 11534335);
    CApiError error;
    EXPECT_TRUE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_EQ(error.m_nNumber, 0);
    ASSERT_EQ(m_Kept.m_Notices.size(), 1u);
    EXPECT_EQ(m_Kept.m_Notices[0].nLevel, 3);
    // 11534335 bytes are 10.999999 MB; the text cuts the decimals off, as rounding would print
    // 11.00, the size of the stop.
    EXPECT_NE(m_Kept.m_Notices[0].sBody.find("10.99"), std::string::npos) << m_Kept.m_Notices[0].sBody;
    EXPECT_EQ(LastWarning("qvbox_quota", "box_id", 70), "3|t\n");

    // The same level sends nothing; a size fallen to level 1 neither, and
    // does not lower the recorded level.
    EXPECT_TRUE(m_Director.CheckClientQuota(7, 70, error));
    // 8 MB of 10 is 80 %, which reaches only level 1. Keeping 3 on record means that a size rising
    // back to level 3 is not announced again.
    SetStored(70, 8 * kQuotaMiB);
    EXPECT_TRUE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_EQ(m_Kept.m_Notices.size(), 1u);
    EXPECT_EQ(LastWarning("qvbox_quota", "box_id", 70), "3|t\n");
}

TEST_P(QuotaCheck, WithoutAnActiveQuotaEveryClientPasses)
{
    SetStored(70, 100 * kQuotaGiB);
    CApiError error;
    EXPECT_TRUE(m_Director.CheckClientQuota(7, 70, error)) << "no row";
    // The flag is that of kClientQuotaRow less 256, the active bit. 100 GB against a quota of 1 MB
    // would be far beyond any stop, so the pass can only come from that bit.
    Exec("INSERT INTO qvbox_quota (box_id, flag, quota, quota_unit, method) VALUES (70, 3712, 1, 1, 1)");
    EXPECT_TRUE(m_Director.CheckClientQuota(7, 70, error)) << "the active bit clear";
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_TRUE(m_Kept.m_Notices.empty());
}

TEST_P(QuotaCheck, UnreadableClientListRefusesTheCustomer)
{
    Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method) VALUES (7, 1, 1, 2, 0)");
    // Breaks the lookup of the customer's clients while the quota row stays readable. A sum that
    // cannot be formed must refuse with the database's error and not count as zero.
    Exec("ALTER TABLE qvbox RENAME COLUMN account_num TO other_num");
    CApiError error;
    EXPECT_FALSE(m_Director.CheckCustomerQuota(7, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_TRUE(m_Kept.m_Notices.empty());
}

TEST_P(QuotaCheck, UnreadableQuotaRowRefusesWithTheDatabaseError)
{
    Exec("ALTER TABLE qvbox_quota RENAME COLUMN stop_level TO other_level");
    Exec("ALTER TABLE customer_quota RENAME COLUMN stop_level TO other_level");
    CApiError error;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_EQ(error.m_nType, 0x304);
    // Kept apart from the first error, so the customer check has to report the failure itself.
    CApiError customerError;
    EXPECT_FALSE(m_Director.CheckCustomerQuota(7, customerError));
    EXPECT_EQ(customerError.m_nType, 0x304);
}

TEST_P(QuotaCheck, CustomerSumsItsClientsAndIsToldWithoutAClient)
{
    // 1 GB quota on the protected size, stop at 110 %, warnings 1 to 3
    // active, mail to the location: two clients of 0.6 GB reach 120 %.
    Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, stop_level) "
         "VALUES (7, 61, 1, 2, 0, 10)");
    // Rounded down to 644245094 bytes: two clients come to just under 120 %, over the stop at 110
    // %, and one alone to 59 %.
    const int64_t nProtected = 6 * kQuotaGiB / 10;
    m_Director.SetBackupSize(70, 1, 0, nProtected, __FILE__, __LINE__);
    m_Director.SetBackupSize(71, 1, 0, nProtected, __FILE__, __LINE__);
    // Has no row in qvbox. If it were counted, the last check of this test would see two clients'
    // worth again and refuse.
    m_Director.SetBackupSize(72, 1, 0, nProtected, __FILE__, __LINE__);   // a client of another customer
    CApiError error;
    EXPECT_FALSE(m_Director.CheckCustomerQuota(7, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_CUSTOMER_STORAGE_QUOTA_ERR"));
    ASSERT_EQ(m_Kept.m_Notices.size(), 1u);
    EXPECT_EQ(m_Kept.m_Notices[0].nClientId, 0);
    EXPECT_EQ(m_Kept.m_Notices[0].nLevel, kQuotaStopLevel);
    EXPECT_TRUE(m_Kept.m_Notices[0].bMailLocation);
    EXPECT_NE(m_Kept.m_Notices[0].sSubject.find("A-7"), std::string::npos);
    EXPECT_EQ(LastWarning("customer_quota", "account_id", 7), "4|t\n");

    // One client fewer: 59 %, below every level.
    Exec("DELETE FROM qvbox WHERE box_id = 71");
    CApiError below;
    // The director still holds the size of client 71; the check passes because the clients to sum
    // are taken from the rows of qvbox.
    EXPECT_TRUE(m_Director.CheckCustomerQuota(7, below));
    EXPECT_EQ(m_Kept.m_Notices.size(), 1u);
}

TEST_P(QuotaCheck, NoticeWhoseNamesCannotBeReadIsNeitherSentNorRecorded)
{
    Exec(kClientQuotaRow);
    // Makes only the reading of the names for the notice fail; the quota row and the size remain
    // readable.
    Exec("ALTER TABLE customer RENAME COLUMN company_name TO other_name");
    SetStored(70, 11534336);
    CApiError error;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error)) << "the check's result stands";
    // The caller gets the quota error, not the database error met while the notice was prepared.
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_QVCLIENT_STORAGE_QUOTA_ERR"));
    EXPECT_TRUE(m_Kept.m_Notices.empty());
    // With nothing recorded the notice is still due at the next check; a recorded stop would have
    // held it back for a day.
    EXPECT_EQ(LastWarning("qvbox_quota", "box_id", 70), "0|f\n");
}

}  // namespace
