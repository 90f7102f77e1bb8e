// The daily administration of a whole client on the test database: the
// figures it writes equal a recount of the stored files, the storage row
// carries the connection_log sums, the stored set still restores, and an
// unchanged set is walked again only after 30 days.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "activity/sysadminactivity.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"

namespace sysadminactivity_test {

using namespace deltachain;

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1, kDir = 6;
constexpr time_t kNow = 1750000000;

time_t FixedNow()
{
    return kNow;
}

class SysAdminActivityPg : public CPgTestFixture, protected CTestDir {
protected:
    SysAdminActivityPg() : CTestDir("sysadmin_test_") {}
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"backup_sets", "qvbox", "storage", "connection_log", "lib_files"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (4, 'A3', 'C4')");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (4, 5, 'set', 1)");
        // Two finished backups after the previous row, one before it, one open.
        Exec("INSERT INTO storage (st_date, qvbox_snum) VALUES (1000, 'C4')");
        Exec("INSERT INTO connection_log (qvbox_snum, start_session_time, end_session_time, session_id, "
             "session_type, files, new_files, online_amount, transmit_amount, new_amount) VALUES "
             "('C4', 2000, 2100, 1, 1, 10, 2, 500, 300, 200), ('C4', 3000, 3050, 2, 1, 5, 1, 50, 30, 20), "
             "('C4', 900, 950, 3, 1, 99, 99, 99, 99, 99), ('C4', 4000, NULL, 4, 1, 99, 99, 99, 99, 99)");
        extendfs::g_ExtLinkCache.Clear();
        g_sPathManager.GetExtendFS()->ClearLocations();
        std::filesystem::create_directories(Path("loc1/data"));
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
        SSetOptions options;
        options.ids = {kAccount, kClient, kSet, kShare, kDir};
        options.files = 2;
        options.generations = 3;
        m_Set = BuildSet(options);
        std::string sWhy;
        ASSERT_TRUE(WriteSet(m_Set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        for (bool bSet : {true, false}) {
            std::string sPath;
            if (bSet)
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
            else
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, kDir);
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.flags = 1;
            desc.headerValue3 = 3;  // no file store: every file stays separate
            CApiError error;
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        }
    }
    void TearDown() override
    {
        g_sPathManager.GetExtendFS()->ClearLocations();
        extendfs::g_ExtLinkCache.Clear();
        CPgTestFixture::TearDown();
    }
    CDirDesc SetDesc()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        return desc;
    }
    void RunClient(int64_t nFlags = 0)
    {
        CQvSysAdmin activity(kAccount, kClient, -1, nFlags, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        activity.Run();
    }

    COverrideSettings m_Settings;
    SStoredSet m_Set;
};

TEST_F(SysAdminActivityPg, TheFiguresEqualARecountAndTheSetStillRestores)
{
    RunClient();
    const SCountedBytes counted = CountedBytes(m_Set, g_sPathManager, Path("loc1"), false);
    const CDirDesc desc = SetDesc();
    int64_t nStored = 0, nProtected = 0, nFiles = 0;
    for (int i = 0; i < 4; ++i) {
        nStored += desc.stats.secondSizes[i];
        nProtected += desc.stats.firstSizes[i];
        nFiles += desc.stats.counts[i];
    }
    EXPECT_EQ(nStored, counted.stored);
    EXPECT_EQ(nProtected, counted.protectedBytes);
    EXPECT_EQ(nFiles, 6);
    EXPECT_EQ(desc.flags & 1, 0u);
    EXPECT_EQ(desc.headerValue2, kNow);
    EXPECT_EQ(Rows("SELECT files, prot_size::bigint, qv_size::bigint FROM backup_sets WHERE req_id = 5", 3),
              "6|" + std::to_string(counted.protectedBytes) + "|" + std::to_string(counted.stored) + "\n");
    // The sums of the two finished backups since the previous row.
    EXPECT_EQ(Rows("SELECT online_files, new_amount, new_files, transmit_amount, online_bck, backup_files, "
                   "actual_time FROM storage WHERE st_date = 1750000000",
                   7),
              "6|220|3|330|550|15|150\n");
    const SSetVerdict verdict = CheckStoredSet(m_Set, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

// An unchanged set administered 29 days ago keeps its figures; at 30 days
// (one second over the limit) it is counted again.
TEST_F(SysAdminActivityPg, AnUnchangedSetIsWalkedAgainAfterThirtyDays)
{
    struct Case {
        const char* pszCase;
        time_t tLastAdmin;
        bool bWalked;
    };
    const Case cases[] = {
        {"29 days", kNow - 29 * 86400, false},
        {"30 days", kNow - 2592000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.headerValue2 = c.tLastAdmin;
        desc.syncTime = c.tLastAdmin - 10;
        desc.headerValue3 = 3;
        desc.stats.counts[1] = 77;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        Exec("DELETE FROM storage WHERE st_date = 1750000000");
        RunClient();
        EXPECT_EQ(SetDesc().stats.counts[1] == 77, !c.bWalked);
        EXPECT_EQ(Rows("SELECT online_files FROM storage WHERE st_date = 1750000000", 1),
                  c.bWalked ? "6\n" : "77\n");
    }
}

}  // namespace sysadminactivity_test
