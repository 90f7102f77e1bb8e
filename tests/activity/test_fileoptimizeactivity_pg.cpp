// The master/delta file optimisation of a stored set on the test database:
// the modes' walks and their change-log and last_delta_fix bookkeeping, the
// master-generation task, the directories marked changed, and the set
// oracle before and after every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/optimise/fileoptimizeactivity.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/overridesettings.h"
#include "common/pgstoragefixture.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"

namespace fileoptimizeactivity_test {

using namespace deltachain;

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1;
constexpr int64_t kLongDir = 6;   // one file of eight generations: split in fix mode
constexpr int64_t kShortDir = 8;  // chains [1, 2] and [3]: 3 is joined to 2

// One file of the set in its directory, made of chains of the lengths.
SSetFile MakeFile(int64_t nDirectory, const std::vector<int>& lengths)
{
    int nTotal = 0;
    for (int n : lengths)
        nTotal += n;
    const std::vector<Bytes> plain = SimilarGenerations(4000, nTotal, 512, static_cast<unsigned>(nDirectory));
    SSetFile file;
    file.chain.ids = {kAccount, kClient, kSet, kShare, nDirectory, 7};
    int64_t g = 1;
    for (int n : lengths) {
        SChainOptions c;
        c.blockSize = 512;
        c.redirects = true;
        c.nextLinks = true;
        c.ids = file.chain.ids;
        c.firstGeneration = g;
        c.firstBackupTime = 1700000000 + (g - 1) * 86400;
        std::vector<Bytes> part(plain.begin() + (g - 1), plain.begin() + (g - 1) + n);
        for (SChainFile& f : BuildChain(part, c).files)
            file.chain.files.push_back(f);
        for (int k = 0; k < n; ++k)
            file.listed[g + k] = part[static_cast<size_t>(k)];
        g += n;
    }
    return file;
}

class FileOptimizeActivityPg : public CPgStorageTest {
protected:
    FileOptimizeActivityPg() : CPgStorageTest("fileoptact_test_", {}) {}
    void SetUp() override
    {
        CPgStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("deltachain_change_log");
        ShadowTable("backup_sets");
        m_Settings.SetLong(configid::kDeltaChainLength, 3);
        Prepare();
    }
    // The set's rows and stored files as at the start.
    void Prepare()
    {
        Exec("DELETE FROM deltachain_change_log; DELETE FROM backup_sets");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (4, 5, 'set'), (4, 6, 'other')");
        m_Locations.Clear();
        std::filesystem::remove_all(Path("loc1"));
        m_Locations.Make(*this);
        m_Before.clear();
        m_Files = {MakeFile(kLongDir, {8}), MakeFile(kShortDir, {2, 1})};
        std::string sWhy;
        for (const SSetFile& f : m_Files)
            ASSERT_TRUE(WriteChainUnderRoot(f.chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        // Descriptions of the set and its directories, none marked changed.
        for (int64_t nDirectory : {int64_t(-1), kLongDir, kShortDir}) {
            std::string sPath;
            if (nDirectory < 0)
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
            else
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDirectory);
            CDirDesc desc(g_sPathManager.GetExtendFS());
            CApiError error;
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        }
        for (const SSetFile& f : m_Files)
            m_Before.push_back(Images(f));
    }
    std::map<int64_t, Bytes> Images(const SSetFile& file) const
    {
        return StoredImages(file, g_sPathManager, Path("loc1"));
    }
    bool Changed(size_t nFile) const { return !(Images(m_Files[nFile]) == m_Before[nFile]); }
    void ExpectSound()
    {
        for (const SSetFile& f : m_Files) {
            const SSetVerdict v = CheckStoredFile(f, g_sPathManager, Path("loc1"));
            EXPECT_TRUE(v.Sound()) << v.Text();
        }
    }
    bool Marked(int64_t nDirectory) const
    {
        std::string sPath;
        if (nDirectory < 0)
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        else
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDirectory);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        return (desc.flags & 1) != 0;
    }
    // Runs an optimisation of the set with the tasks on this thread.
    std::shared_ptr<CFileOptimizeActivity> RunActivity(int32_t nMode, const std::vector<FileOptimizeTask>& tasks)
    {
        auto pActivity =
            std::make_shared<CFileOptimizeActivity>(kAccount, kClient, kSet, "set", nMode, "C4", nullptr);
        pActivity->SetChainLimits(2, 5);
        for (const FileOptimizeTask& t : tasks)
            pActivity->AddTask(t);
        pActivity->SetInputComplete();
        pActivity->Run();
        return pActivity;
    }
    std::string ChangeLog() { return Rows("SELECT set_id, appl_id, dir_id FROM deltachain_change_log "
                                          "ORDER BY set_id, appl_id, dir_id", 3); }
    std::string LastDeltaFix() { return Rows("SELECT last_delta_fix IS NOT NULL FROM backup_sets WHERE req_id = 5", 1); }

    COverrideSettings m_Settings;
    std::vector<SSetFile> m_Files;
    std::vector<std::map<int64_t, Bytes>> m_Before;
};

// Whole-set tasks by mode: what is walked and optimised, and what becomes of
// the change log and last_delta_fix.
TEST_F(FileOptimizeActivityPg, TheModesWalkAndKeepTheChangeLog)
{
    struct Case {
        const char* pszName;
        int32_t nMode;
        long nSetting64;
        bool bLogRow;         // the change log names the short directory
        bool bLongChanged;    // the eight-generation chain is split
        bool bShortChanged;   // master 3 joined to 2
        const char* pszLogAfter;
        const char* pszFixed;
    };
    const std::vector<Case> cases = {
        {"mode 1: fix, every directory", 1, 0, true, true, true, "6|1|6\n", "t\n"},
        {"mode 2: fix, every directory", 2, 0, false, true, true, "6|1|6\n", "t\n"},
        {"mode 0 with setting 64 off: no fix", 0, 0, true, false, true, "5|1|8\n6|1|6\n", "f\n"},
        {"mode 0 with setting 64 on: fix", 0, 1, false, true, true, "6|1|6\n", "t\n"},
        {"mode 3: the logged directory only", 3, 0, true, false, true, "6|1|6\n", "t\n"},
        {"mode 3 with an empty log: nothing", 3, 0, false, false, false, "6|1|6\n", "t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Prepare();
        m_Settings.SetLong(configid::kFileOptimisation, c.nSetting64);
        Exec("INSERT INTO deltachain_change_log VALUES (3, 4, 6, 1, 6)");  // another set's
        if (c.bLogRow)
            Exec("INSERT INTO deltachain_change_log VALUES (3, 4, 5, 1, 8)");
        auto pActivity = RunActivity(c.nMode, {FileOptimizeTask{}});
        ExpectSound();
        EXPECT_EQ(Changed(0), c.bLongChanged);
        EXPECT_EQ(Changed(1), c.bShortChanged);
        EXPECT_EQ(Marked(kLongDir), c.bLongChanged);
        EXPECT_EQ(Marked(kShortDir), c.bShortChanged);
        EXPECT_EQ(Marked(-1), c.bLongChanged || c.bShortChanged);
        EXPECT_EQ(ChangeLog(), c.pszLogAfter);
        EXPECT_EQ(LastDeltaFix(), c.pszFixed);
    }
}

// The master task: a delta is refused and nothing changes; a master becomes
// a delta of the nearest older generation.
TEST_F(FileOptimizeActivityPg, TheMasterTaskMakesAMasterADelta)
{
    RunActivity(0, {FileOptimizeTask{kShare, kShortDir, 7, 2}});
    EXPECT_FALSE(Changed(1));
    EXPECT_EQ(Rows("SELECT count(*) FROM deltachain_change_log", 1), "0\n");

    RunActivity(0, {FileOptimizeTask{kShare, kShortDir, 7, 3}});
    ExpectSound();
    const SParsedFile three = ParseStoredFile(Images(m_Files[1]).at(3));
    EXPECT_EQ(three.header.fileFlags & 0xC000u, 0x4000u);
    EXPECT_EQ(three.deltaHeader.previousId, 2);
    EXPECT_TRUE(Marked(kShortDir));
    EXPECT_FALSE(Changed(0));
}

// The monitor's current location follows the walk: each directory's
// storage path while its files are optimised.
TEST_F(FileOptimizeActivityPg, TheWalkShowsEachDirectoryAsTheCurrentLocation)
{
    struct CWatched : CFileOptimizeActivity {
        using CFileOptimizeActivity::CFileOptimizeActivity;
        void SetStatusText(int nKind, const CLocalizedString& text) override
        {
            if (nKind == kMonitorKindDetail)
                locations.push_back(text.m_sText);
            CFileOptimizeActivity::SetStatusText(nKind, text);
        }
        std::vector<std::string> locations;
    };
    auto pActivity = std::make_shared<CWatched>(kAccount, kClient, kSet, "set", 1, "C4", nullptr);
    pActivity->SetChainLimits(2, 5);
    pActivity->AddTask(FileOptimizeTask{});
    pActivity->SetInputComplete();
    pActivity->Run();
    std::vector<std::string> expected;
    for (int64_t nDirectory : {kLongDir, kShortDir}) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDirectory);
        expected.push_back(sPath);
    }
    EXPECT_EQ(pActivity->locations, expected);
}

// The monitor record counts what the run made of the generations: in fix
// mode the long chain gives two masters (positions 3 and 6), the short
// file's master 3 becomes a delta; a master task counts its one delta.
TEST_F(FileOptimizeActivityPg, TheMonitorCountsTheMastersAndDeltasMade)
{
    struct CCounted : CFileOptimizeActivity {
        using CFileOptimizeActivity::CFileOptimizeActivity;
        SysMonitorLogList Monitor()
        {
            std::lock_guard<std::mutex> lock(m_StatusMutex);
            return m_StatusMonitor;
        }
    };
    const struct {
        const char* pszCase;
        int32_t nMode;
        FileOptimizeTask task;
        int64_t nMasters, nDeltas;
    } cases[] = {
        {"whole set in fix mode", 1, FileOptimizeTask{}, 2, 1},
        {"one master", 0, FileOptimizeTask{kShare, kShortDir, 7, 3}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        Prepare();
        auto pActivity = std::make_shared<CCounted>(kAccount, kClient, kSet, "set", c.nMode, "C4", nullptr);
        pActivity->SetChainLimits(2, 5);
        pActivity->AddTask(c.task);
        pActivity->SetInputComplete();
        pActivity->Run();
        const SysMonitorLogList monitor = pActivity->Monitor();
        EXPECT_EQ(monitor.m_nValue1, c.nMasters);
        EXPECT_EQ(monitor.m_nValue2, c.nDeltas);
    }
}

// The start reads the client's number: a client without a row is named as
// such, a query that fails gives the database's own error; neither keeps a
// lock.
TEST_F(FileOptimizeActivityPg, AClientThatCannotBeReadIsNeverStarted)
{
    ShadowTable("qvbox");
    CApiError missing;
    EXPECT_EQ(MakeFileOptimizeActivity(kAccount, kClient, kSet, 0, missing), nullptr);
    EXPECT_EQ(missing.m_nNumber, CTranslatedLocalizedString("QVERR_FAILED_GET_ACC_CLN_NUMBER").m_nNumber);

    Exec("DROP TABLE pg_temp.qvbox; CREATE TEMP TABLE qvbox (unrelated integer)");
    CApiError failed;
    EXPECT_EQ(MakeFileOptimizeActivity(kAccount, kClient, kSet, 0, failed), nullptr);
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
    EXPECT_NE(failed.m_nNumber, CTranslatedLocalizedString("QVERR_FAILED_GET_ACC_CLN_NUMBER").m_nNumber);
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    EXPECT_TRUE(locks.empty());
}

// A stop before the run leaves files, the change log and last_delta_fix.
TEST_F(FileOptimizeActivityPg, AStopLeavesTheChangeLog)
{
    Exec("INSERT INTO deltachain_change_log VALUES (3, 4, 5, 1, 8)");
    auto pActivity = std::make_shared<CFileOptimizeActivity>(kAccount, kClient, kSet, "set", 1, "C4", nullptr);
    pActivity->AddTask(FileOptimizeTask{});
    pActivity->SetInputComplete();
    pActivity->Stop();
    pActivity->Run();
    EXPECT_FALSE(Changed(0));
    EXPECT_FALSE(Changed(1));
    EXPECT_EQ(ChangeLog(), "5|1|8\n");
    EXPECT_EQ(LastDeltaFix(), "f\n");
}

}  // namespace fileoptimizeactivity_test
