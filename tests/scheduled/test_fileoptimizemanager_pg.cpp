// The file optimisation manager on a server database of its own: the order
// and the change-log restriction of the sets it hands out by mode, and the
// real least optimisation it starts here with one whole-set task.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/optimise/fileoptimizeactivity.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "qvlocale/localizedstring.h"
#include "util/configids.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "scheduled/topupfixture.h"

namespace {

ScheduleStartInfo OptimizeRun(int32_t nMax, int32_t nMode)
{
    ScheduleStartInfo info;
    info.schedule_type = 10;
    info.detail_id = 40;
    info.para1 = nMax;
    info.para2 = nMode;
    info.para3 = 99;
    return info;
}

class FileOptimizeManagerPg : public CTopUpTest, protected CTestDir {
protected:
    FileOptimizeManagerPg() : CTestDir("fileoptmgr_test_") {}
    void SetUp() override
    {
        CTopUpTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        m_Locations.Make(*this);
        AddClients();
        AddSet(10, 1, "last_delta_fix", "NULL");
        AddSet(10, 2, "last_delta_fix", "30");
        AddSet(20, 1, "last_delta_fix", "30");
        AddSet(11, 1, "last_delta_fix", "30");
        AddSet(11, 2, "last_delta_fix", "10", 0);   // no longer active
        AddSet(20, 2, "last_delta_fix", "NULL");
        // The stored descriptions of the sets the tests start.
        SaveSetDescription(1, 10, 2, "set10-2", 0);
        SaveSetDescription(2, 20, 1, "set20-1", 0);
    }
    void TearDown() override
    {
        CTopUpTest::TearDown();
        m_Locations.Clear();
    }

    void SaveSetDescription(int64_t nAccount, int64_t nClient, int64_t nSet, const std::string& sName,
                                   uint64_t nFlags)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, nAccount, nClient, nSet);
        std::filesystem::create_directories(Path("loc1/" + sPath));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.flags = nFlags;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }

    void AddChangeLog()
    {
        // Set (1, 10, 2), set (2, 20, 1) with two directories, the inactive
        // set (1, 11, 2) and a set nobody has.
        Exec("INSERT INTO deltachain_change_log (account_id, box_id, set_id, appl_id, dir_id) VALUES "
             "(1, 10, 2, 1, 5), (2, 20, 1, 1, 5), (2, 20, 1, 1, 6), (1, 11, 2, 1, 5), (9, 99, 1, 1, 1)");
    }

    // Every set the mode hands out, in order, as "account:client:set".
    static std::string Picks(int64_t nMode)
    {
        HandedItems handed;
        std::string sOut;
        int64_t nAccount = 0, nClient = 0, nSet = 0;
        while (NextOptimizeSet(nMode, handed, nAccount, nClient, nSet))
            sOut += std::to_string(nAccount) + ":" + std::to_string(nClient) + ":" + std::to_string(nSet) + " ";
        return sOut;
    }

    CLiveLocations m_Locations;
};

// Keeps the activities it starts here.
class CKeepingOptimizeManager : public CFileOptimizeManager {
public:
    std::vector<std::shared_ptr<CFileOptimizeActivity>> m_Started;

protected:
    void OnLocalStart(const std::shared_ptr<CFileOptimizeActivity>& pActivity) override
    {
        m_Started.push_back(pActivity);
    }
};

} // namespace

TEST_F(FileOptimizeManagerPg, ModesPickLongestUnoptimisedFirstAndTwoAndThreeOnlyChangedActiveSets)
{
    // Never optimised first; equal times by account, client, set.
    const std::string sAll = "1:10:1 2:20:2 1:10:2 1:11:1 2:20:1 ";
    EXPECT_EQ(Picks(3), "") << "no change-log rows";
    EXPECT_EQ(Picks(1), sAll);
    AddChangeLog();
    struct Case {
        int64_t nMode;
        const char* pszPicks;
    };
    const Case cases[] = {{3, "1:10:2 2:20:1 "}, {2, "1:10:2 2:20:1 "}, {1, sAll.c_str()}, {0, sAll.c_str()},
                          {4, sAll.c_str()}};
    for (const Case& c : cases)
        EXPECT_EQ(Picks(c.nMode), c.pszPicks) << "mode " << c.nMode;
}

TEST_F(FileOptimizeManagerPg, TheDefaultModeWithAnEmptyChangeLogStartsNothingAndCloses)
{
    CFileOptimizeManager manager;
    manager.SetActivityManager(&m_Activities);
    EXPECT_FALSE(manager.StartSchedule(OptimizeRun(2, 3)));
    EXPECT_TRUE(manager.IsScheduleFinished());
    EXPECT_TRUE(manager.GetActivityIds().empty());
}

TEST_F(FileOptimizeManagerPg, ALocalStartGetsOneWholeSetTaskAndItsInputClosed)
{
    AddChangeLog();
    CKeepingOptimizeManager manager;
    manager.SetActivityManager(&m_Activities);
    ASSERT_TRUE(manager.StartSchedule(OptimizeRun(1, 2)));
    ASSERT_EQ(manager.m_Started.size(), 1u);
    const std::shared_ptr<CFileOptimizeActivity> pFirst = manager.m_Started[0];
    EXPECT_EQ(manager.GetActivityIds(), std::vector<int64_t>{pFirst->GetActivityId()});
    EXPECT_EQ(pFirst->GetAccountId(), 1);
    EXPECT_EQ(pFirst->GetClientId(), 10);
    EXPECT_EQ(pFirst->GetSetId(), 2);
    EXPECT_EQ(pFirst->GetMode(), 2);
    // It ends on its own once it has taken its one all-zero task.
    ASSERT_TRUE(WaitUntil([&] { return !m_Activities.IsRegistered(pFirst); }));
    const std::vector<FileOptimizeTask> taken = pFirst->TakenTasks();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].nShare | taken[0].nDirectory | taken[0].nFile | taken[0].nGeneration, 0);

    // The next top-up hands out the other changed set, the one after closes
    // the run.
    manager.ContinueSchedule();
    ASSERT_EQ(manager.m_Started.size(), 2u);
    EXPECT_EQ(manager.m_Started[1]->GetClientId(), 20);
    ASSERT_TRUE(WaitUntil([&] { return !m_Activities.IsRegistered(manager.m_Started[1]); }));
    manager.ContinueSchedule();
    EXPECT_TRUE(manager.IsScheduleFinished());
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM connection_log WHERE session_type = 44"), "2\n");
}

TEST_F(FileOptimizeManagerPg, TheRemoteMakerQueuesOneWholeSetTask)
{
    CApiError makerError;
    std::shared_ptr<CGenericActivity> pMade = MakeRemoteFileOptimize("2:20:1:3", makerError);
    auto pActivity = std::dynamic_pointer_cast<CFileOptimizeActivity>(pMade);
    ASSERT_NE(pActivity, nullptr);
    EXPECT_EQ(pActivity->GetAccountId(), 2);
    EXPECT_EQ(pActivity->GetClientId(), 20);
    EXPECT_EQ(pActivity->GetSetId(), 1);
    EXPECT_EQ(pActivity->GetMode(), 3);
    EXPECT_EQ(pActivity->GetQueuedItemCount(), 1);
    EXPECT_EQ(FileOptimizeStartText(2, 20, 1, 3), "2:20:1:3");
    pActivity.reset();
    pMade.reset();
    for (const char* pszText : {"2:20:1", "2:20:1:2147483648", "2:20:1:3 ", "2:99:1:3"})
        EXPECT_EQ(MakeRemoteFileOptimize(pszText, makerError), nullptr) << pszText;
}

TEST_F(FileOptimizeManagerPg, TheDescriptionIsTheSetsNameAndASetAwaitingItsImportIsRefused)
{
    const std::string sFixing =
        CTranslatedLocalizedString("QVERR_OPTIMIZE_WITH_DELTA_FIX", CFormattableData(std::string("set20-1"))).m_sText;
    ASSERT_NE(sFixing.find("set20-1"), std::string::npos) << sFixing;
    ASSERT_NE(sFixing, "set20-1");
    COverrideSettings settings;
    settings.SetLong(configid::kFileOptimisation, 0);
    // Modes 1 to 3 fix chains; any other mode follows the configuration,
    // here off.
    for (int32_t nMode : {1, 2, 3, 0}) {
        CApiError error;
        const std::shared_ptr<CFileOptimizeActivity> pActivity = MakeFileOptimizeActivity(2, 20, 1, nMode, error);
        ASSERT_NE(pActivity, nullptr) << nMode << ": " << error.m_sText;
        EXPECT_EQ(pActivity->GetDescription(), nMode == 0 ? std::string("set20-1") : sFixing) << nMode;
    }

    // Awaiting the import of its initial backup: refused with the set's
    // path, and the lock is given back.
    SaveSetDescription(2, 20, 1, "set20-1", 0x08);
    CApiError refused;
    EXPECT_EQ(MakeFileOptimizeActivity(2, 20, 1, 3, refused), nullptr);
    EXPECT_EQ(refused.m_nNumber, CTranslatedLocalizedString("RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR").m_nNumber);
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, 2, 20, 1);
    EXPECT_NE(refused.m_sText.find(sSetPath), std::string::npos) << refused.m_sText;
    SaveSetDescription(2, 20, 1, "set20-1", 0);
    CApiError error;
    EXPECT_NE(MakeFileOptimizeActivity(2, 20, 1, 3, error), nullptr) << error.m_sText;

    // No description: refused with the load's error.
    CApiError missing;
    EXPECT_EQ(MakeFileOptimizeActivity(1, 10, 1, 3, missing), nullptr);
    EXPECT_NE(missing.m_nNumber, 0);
}
