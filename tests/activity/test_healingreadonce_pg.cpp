// A whole self-healing pass over a set of small generation files on the
// test database: at check level 2 it opens and reads no file more than at
// level 1 (the block check works on the bytes each file was read with), and
// a changed block it finds so is removed as before, the rest of the set
// left restorable.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/qvhealing.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/healingtestqueue.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/serverstoragefixture.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "system/chain/activity.h"
#include "util/configids.h"

namespace healingreadonce_test {

constexpr int64_t kRoAccount = 5, kRoClient = 7, kRoSet = 3, kRoShare = 1;
constexpr int kRoDirectories = 2;

// The healing with its reports kept.
class CReadOnceHealing : public CQvHealing {
public:
    explicit CReadOnceHealing(IHealingQueue* pQueue) : CQvHealing(healing::HEAL_UNPACED, pQueue) {}
    void AddError(const CApiError& error) override
    {
        m_Reports.push_back(error);
        CQvHealing::AddError(error);
    }
    std::vector<CApiError> m_Reports;
};

class HealingReadOncePg : public CServerStorageTest {
protected:
    HealingReadOncePg() : CServerStorageTest("healreadonce_", true, {1}) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
        AddClientSet(kRoAccount, kRoClient, kRoSet, "set");
        Describe(0, 0, "set");
        for (int64_t nDirectory = 1; nDirectory <= kRoDirectories; ++nDirectory) {
            deltachain::SSetOptions options;
            options.ids = {kRoAccount, kRoClient, kRoSet, kRoShare, nDirectory};
            options.files = 3;
            options.generations = 3;
            options.size = 2048;
            options.seed = static_cast<unsigned>(nDirectory);
            options.firstFileId = (nDirectory - 1) * 3 + 1;
            m_Sets.push_back(deltachain::BuildSet(options));
            for (deltachain::SSetFile& file : m_Sets.back().files)
                for (deltachain::SChainFile& generation : file.chain.files)
                    generation.name = "f" + std::to_string(file.chain.ids[5]);
            std::string sWhy;
            ASSERT_TRUE(deltachain::WriteSet(m_Sets.back(), g_sPathManager, LocationRoot(), sWhy)) << sWhy;
            Describe(kRoShare, nDirectory, "dir " + std::to_string(nDirectory));
        }
        Describe(kRoShare, 0, "share");
    }

    void Describe(int64_t nApplication, int64_t nDirectory, const std::string& sText)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kRoAccount, kRoClient, kRoSet, nApplication, nDirectory);
        std::filesystem::create_directories(LocationRoot() + "/" + sPath);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sText;
        desc.syncTime = static_cast<int64_t>(time(nullptr)) - 86400;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }

    // One pass at the level; the file opens and reads it made.
    void Pass(long nLevel, unsigned& nOpens, unsigned& nReads, std::vector<CApiError>* pReports = nullptr)
    {
        COverrideSettings settings;
        settings.SetLong(configid::kSelfHealingSetting, nLevel);
        CTestHealingQueue queue(kRoAccount, kRoClient, {kRoSet});
        CReadOnceHealing healing(&queue);
        platformfs::CFSFaultInjector faults;
        healing.Run();
        nOpens = faults.Count(FSFaultKind::Open);
        nReads = faults.Count(FSFaultKind::Read);
        EXPECT_EQ(queue.LastEvent(), healing::kEventFinished);
        if (pReports != nullptr)
            *pReports = healing.m_Reports;
    }

    std::vector<deltachain::SStoredSet> m_Sets;
};

}  // namespace healingreadonce_test

using namespace healingreadonce_test;

TEST_F(HealingReadOncePg, ALevelTwoPassOpensAndReadsNoFileMoreThanALevelOnePass)
{
    // The first pass leaves what every later one finds (the set's stores).
    unsigned nOpens1 = 0, nReads1 = 0, nOpens2 = 0, nReads2 = 0;
    Pass(2, nOpens2, nReads2);
    Pass(1, nOpens1, nReads1);
    Pass(2, nOpens2, nReads2);
    EXPECT_EQ(nOpens2, nOpens1);
    EXPECT_EQ(nReads2, nReads1);
    // At least one open and one read for each of the 18 generation files.
    EXPECT_GE(nOpens2, 18u);
    EXPECT_GE(nReads2, 18u);
    for (const deltachain::SStoredSet& set : m_Sets) {
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(set, g_sPathManager, LocationRoot());
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    }
}

TEST_F(HealingReadOncePg, AChangedBlockFoundInTheBytesReadIsRemovedAndTheRestStaysRestorable)
{
    deltachain::SSetFile& damaged = m_Sets[0].files[1];
    std::string sWhy;
    ASSERT_TRUE(deltachain::Corrupt(damaged, 3, deltachain::Corruption::FlippedByte, g_sPathManager, LocationRoot(),
                                    sWhy))
        << sWhy;
    unsigned nOpens = 0, nReads = 0;
    std::vector<CApiError> reports;
    Pass(2, nOpens, nReads, &reports);
    const std::string sDamagedPath = deltachain::GenerationPath(damaged.chain, g_sPathManager, 3);
    bool bReported = false;
    for (const CApiError& e : reports)
        bReported = bReported || (e.m_nNumber == KeyNumber("QVERR_DLTBLOCK_CHECKSUM_MISMATCH") &&
                                  e.m_sText.find(sDamagedPath) != std::string::npos);
    EXPECT_TRUE(bReported);
    EXPECT_FALSE(std::filesystem::exists(LocationRoot() + "/" + sDamagedPath));
    // The newest generation is gone; the two before it restore.
    damaged.listed.erase(3);
    for (const deltachain::SStoredSet& set : m_Sets) {
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(set, g_sPathManager, LocationRoot());
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    }
}
