// The daily administration of a whole client on the test database: the
// figures it writes equal a recount of the stored files, the storage row
// carries the connection_log sums, the stored set still restores, and an
// unchanged set is walked again only after 30 days; the operator's start;
// a full scan's purge of the sizes of sets proven gone; the quota checks
// after a finished run; the rebuild rules on real chains, after which every
// generation still restores.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/overridesettings.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/quotanotifier.h"
#include "sysadminpgfixture.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

namespace sysadminactivity_test {

using namespace deltachain;

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1, kDir = 6;
constexpr time_t kNow = 1750000000;

time_t FixedNow()
{
    return kNow;
}

// What the administration tells its manager besides its modes.
struct CHealingRemovals : ISysAdminReport {
    std::vector<std::string> removed;
    bool UpdateClientAdminState(int, int64_t, int64_t, int64_t, bool) override { return true; }
    void RemoveHealingRequest(int64_t nBoxId, int64_t nSetId) override
    {
        removed.push_back(std::to_string(nBoxId) + " " + std::to_string(nSetId));
    }
};

class SysAdminActivityPg : public CSysAdminPgTest {
protected:
    SysAdminActivityPg() : CSysAdminPgTest("sysadmin_test_") {}
    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Two finished backups after the previous row, one before it, one open.
        Exec("INSERT INTO storage (st_date, qvbox_snum) VALUES (1000, 'C4')");
        Exec("INSERT INTO connection_log (qvbox_snum, start_session_time, end_session_time, session_id, "
             "session_type, files, new_files, online_amount, transmit_amount, new_amount) VALUES "
             "('C4', 2000, 2100, 1, 1, 10, 2, 500, 300, 200), ('C4', 3000, 3050, 2, 1, 5, 1, 50, 30, 20), "
             "('C4', 900, 950, 3, 1, 99, 99, 99, 99, 99), ('C4', 4000, NULL, 4, 1, 99, 99, 99, 99, 99)");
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
    CDirDesc SetDesc()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        return desc;
    }
    // The stored files of m_Set go (the descriptions stay).
    void RemoveStoredSet()
    {
        for (const SSetFile& file : m_Set.files)
            for (const auto& [g, bytes] : StoredImages(file, g_sPathManager, Path("loc1")))
                std::filesystem::remove(Path("loc1") + "/" + GenerationPath(file.chain, g_sPathManager, g));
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

// The operator's start: the client's number from qvbox, the set's name in
// the description, the options of the letters; an unknown client or a lock
// held by another activity starts nothing.
TEST_F(SysAdminActivityPg, TheOperatorsStartLocksAndStartsTheRun)
{
    CActivityManager manager;
    CApiError error;
    std::shared_ptr<CQvSysAdmin> pActivity;
    EXPECT_FALSE(StartSysAdminActivity(manager, kAccount, 99, kSet, "", nullptr, error, &pActivity));
    EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("QVERR_FAILED_GET_CLIENT_ACC_ID").m_nNumber)
        << error.m_sText;
    EXPECT_EQ(pActivity, nullptr);

    std::shared_ptr<CBackupSetLock> pOther;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 13, "other", pOther,
                                              error, -1, false))
        << error.m_sText;
    error.Clear();
    EXPECT_FALSE(StartSysAdminActivity(manager, kAccount, kClient, kSet, "u", nullptr, error, &pActivity));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(pActivity, nullptr);
    pOther.reset();

    error.Clear();
    ASSERT_TRUE(StartSysAdminActivity(manager, kAccount, kClient, kSet, "Uf", nullptr, error, &pActivity))
        << error.m_sText;
    manager.WaitForActivities();
    EXPECT_EQ(pActivity->GetFlags(), CQvSysAdmin::SYSADMIN_OPT_FULL | CQvSysAdmin::SYSADMIN_OPT_STORED_SIZE);
    EXPECT_EQ(pActivity->GetDescription(), "Daily client administration - C4 - set(Full)(Stored size)");
    EXPECT_EQ(pActivity->GetClientNumber(), "C4");
    EXPECT_EQ(SetDesc().headerValue2 != 0, true);
    // The lock went with the run.
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    for (const LockListItem& lock : locks)
        EXPECT_NE(lock.ids.nClientId, kClient);
}

// A stored set whose row is gone or no longer active gets it back from its
// description, with a warning.
TEST_F(SysAdminActivityPg, AStoredSetWithoutAnActiveRowGetsItBack)
{
    for (const char* pszChange : {"UPDATE backup_sets SET active = 0", "DELETE FROM backup_sets"}) {
        SCOPED_TRACE(pszChange);
        Exec(pszChange);
        // A full scan: the set is walked whatever the run before did.
        CQvSysAdmin activity(kAccount, kClient, -1, CQvSysAdmin::SYSADMIN_OPT_FULL, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        activity.Run();
        EXPECT_EQ(activity.GetWarningCount(), 1);
        EXPECT_EQ(Rows("SELECT count(*), max(active) FROM backup_sets WHERE box_id = 4 AND req_id = 5", 2),
                  "1|1\n");
    }
}

// A set's run names the set's id in its session row; a set without its
// backup_sets row leaves the row without one.  The row's owner is the
// system (100) for the client, with the client's and its customer's
// numbers.
TEST_F(SysAdminActivityPg, TheSessionRowNamesTheSetIdOrNone)
{
    const int64_t nSetRowId = std::stoll(Rows("SELECT set_id FROM backup_sets WHERE box_id = 4 AND req_id = 5", 1));
    for (const int64_t nSet : {kSet, int64_t{7}}) {
        SCOPED_TRACE(nSet);
        Exec("DELETE FROM connection_log WHERE session_type = 8");
        CActivityManager manager;
        CApiError error;
        std::shared_ptr<CQvSysAdmin> pActivity;
        ASSERT_TRUE(StartSysAdminActivity(manager, kAccount, kClient, nSet, "", nullptr, error, &pActivity))
            << error.m_sText;
        manager.WaitForActivities();
        EXPECT_EQ(Rows("SELECT COALESCE(set_id, -1) FROM connection_log WHERE session_type = 8", 1),
                  std::to_string(nSet == kSet ? nSetRowId : -1) + "\n");
        EXPECT_EQ(Rows("SELECT owner_id, qvbox_snum, account_num FROM connection_log WHERE session_type = 8", 3),
                  "100|C4|A3\n");
    }
}

// A full scan sets the sizes of a set whose directory is gone to 0 and
// takes it out of the healing queue, but only with every location passing
// the mount probe; the sizes of the set that is there are its recount.
TEST_F(SysAdminActivityPg, AFullScanPurgesOnlyTheSizesOfSetsProvenGone)
{
    constexpr int64_t kGoneSet = 9;
    GetQvDirector().SetBackupSize(kClient, kGoneSet, 55, 66, __FILE__, __LINE__);
    ASSERT_EQ(GetQvDirector().GetSetQvSize(kClient, kGoneSet), 55);
    auto run = [](CHealingRemovals& report) {
        CQvSysAdmin activity(kAccount, kClient, -1, CQvSysAdmin::SYSADMIN_OPT_FULL, nullptr, "C4", &report);
        activity.SetClock(&FixedNow);
        activity.Run();
    };
    {
        // A second location whose root is missing: its probe fails.
        g_sPathManager.GetExtendFS()->AddLocation(
            new extendfs::CStorageLocation(2, Path("gone"), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        CHealingRemovals report;
        run(report);
        EXPECT_TRUE(report.removed.empty());
        EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kGoneSet), 55);
        m_Locations.Make(*this);
    }
    CHealingRemovals report;
    run(report);
    EXPECT_EQ(report.removed, std::vector<std::string>{"4 9"});
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kGoneSet), 0);
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), CountedBytes(m_Set, g_sPathManager, Path("loc1"), false).stored);
}

// A whole client's run that ends unstopped checks the quotas on the sizes it
// leaves, the customer's first, then the client's; a stopped run checks
// none, and neither does the run of one set.
TEST_F(SysAdminActivityPg, AFinishedClientRunChecksTheCustomersThenTheClientsQuota)
{
    struct CKept : IQuotaNotifier {
        void Notify(const QuotaNotice& notice) override { clients.push_back(notice.nClientId); }
        std::vector<int64_t> clients;
    };
    ShadowTable("customer");
    ShadowTable("customer_quota");
    ShadowTable("qvbox_quota");
    Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'A3')");
    // Both quotas 10 MB on the stored size, every warning level active.
    Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, stop_level) "
         "VALUES (3, 61, 10, 1, 1, 10)");
    Exec("INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, stop_level) "
         "VALUES (4, 3, 3840, 10, 1, 1, 10)");
    GetQvDirector().SetBackupSize(kClient, 9, 11534336, 0, __FILE__, __LINE__);
    const struct {
        const char* pszCase;
        int64_t nSetId;
        bool bStopped;
        std::vector<int64_t> notices;
    } cases[] = {
        {"a stopped client run", -1, true, {}},
        {"a run of one set", kSet, false, {}},
        {"a finished client run", -1, false, {0, kClient}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CKept kept;
        IQuotaNotifier* pPrevious = SetQuotaNotifier(&kept);
        CQvSysAdmin activity(kAccount, kClient, c.nSetId, 0, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        if (c.bStopped)
            activity.StopWithReason(kStopReasonUser, nullptr);
        activity.Run();
        SetQuotaNotifier(pPrevious);
        EXPECT_EQ(kept.clients, c.notices);
    }
}

// The rebuild rules met by the walk on real chains (one file of a master and
// four deltas): with the defaults two recycled and three live generations
// stay as they are, three recycled and two live are rebuilt; with bit 8 the
// share of the first live delta in the recycled master decides at exactly
// its threshold and not one over it.  Whatever was decided, every listed
// generation restores to its bytes afterwards, nothing is orphaned, and the
// set's figures equal a recount.
TEST_F(SysAdminActivityPg, TheRebuildRulesOnRealChainsAndEveryGenerationRestores)
{
    // Each case writes a set of its own.
    auto build = [](const std::vector<int64_t>& recycled) {
        SSetOptions options;
        options.ids = {kAccount, kClient, kSet, kShare, kDir};
        options.files = 1;
        options.generations = 5;
        options.firstFileId = 30;
        SStoredSet set = BuildSet(options);
        for (int64_t g : recycled)
            RecycleInModel(set.files[0], g);
        return set;
    };
    // The share of the first live delta (generation 2) in the recycled
    // master (-1), as the rule computes it from the stored sizes.
    int64_t nShare = 0;
    {
        const SStoredSet probe = build({1});
        const Bytes master = probe.files[0].chain.Find(-1) != nullptr ? StoredFileBytes(*probe.files[0].chain.Find(-1))
                                                                      : Bytes();
        const Bytes delta = StoredFileBytes(*probe.files[0].chain.Find(2));
        ASSERT_FALSE(master.empty());
        nShare = static_cast<int64_t>(delta.size()) * 100 / static_cast<int64_t>(master.size());
        ASSERT_GT(nShare, 0);
    }
    struct Case {
        const char* pszCase;
        std::vector<int64_t> recycled;
        int64_t nExtraBits;
        int64_t nPercent;
        bool bRebuilt;
        bool bRecycling = true;
    } const cases[] = {
        {"defaults: two recycled, three live", {2, 3}, 0, 15, false},
        {"defaults: three recycled, two live", {1, 2, 3}, 0, 15, true},
        {"bit 8 at its threshold", {1}, 8, nShare, true},
        {"bit 8 one over the share", {1}, 8, nShare + 1, false},
        // The rules ask for the pass, which leaves recycled generations
        // alone while recycling is off.
        {"recycling off: three recycled, two live", {1, 2, 3}, 0, 15, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        m_Settings.SetLong(configid::kRecycling, c.bRecycling ? 1 : 0);
        m_Settings.SetLong(configid::kHealingTriggers, c.nExtraBits);
        m_Settings.SetLong(configid::kHealingPercent, c.nPercent);
        RemoveStoredSet();
        m_Set = build(c.recycled);
        std::string sWhy;
        ASSERT_TRUE(WriteSet(m_Set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        ASSERT_TRUE(CheckStoredSet(m_Set, g_sPathManager, Path("loc1")).Sound());
        RunClient(CQvSysAdmin::SYSADMIN_OPT_FULL);

        const auto images = StoredImages(m_Set.files[0], g_sPathManager, Path("loc1"));
        const bool bRecycledLeft = images.begin()->first < 0;
        EXPECT_EQ(!bRecycledLeft, c.bRebuilt);
        const SSetVerdict verdict = CheckStoredSet(m_Set, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
        const SCountedBytes counted = CountedBytes(m_Set, g_sPathManager, Path("loc1"), false);
        const CDirDesc desc = SetDesc();
        int64_t nStored = 0, nProtected = 0;
        for (int i = 0; i < 4; ++i) {
            nStored += desc.stats.secondSizes[i];
            nProtected += desc.stats.firstSizes[i];
        }
        EXPECT_EQ(nStored, counted.stored);
        EXPECT_EQ(nProtected, counted.protectedBytes);
        EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), counted.stored);
    }
}

}  // namespace sysadminactivity_test
