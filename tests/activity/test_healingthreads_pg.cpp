// The self-healing's own pass (walk, file checks, pacing) on a thread of
// its own over a sound stored set, while another thread keeps reading what
// the activity shows (its entry, pass count, monitor record, stop state)
// and the test raises a stop request in the middle of the walk.  The
// interrupted pass and the next, full one leave every generation as it
// was.  Run under ThreadSanitizer (scripts/tsan.sh) it checks the pass's
// state against the readers of other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/qvhealing.h"
#include "common/bytes.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "sysadminpgfixture.h"
#include "system/chain/activity.h"
#include "common/filetree.h"
#include "common/validationfiles.h"
#include "common/healingtestqueue.h"

namespace healingthreads_test {

constexpr int64_t kThAccount = 3, kThClient = 4, kThSet = 5, kThApp = 1;
constexpr int kThDirectories = 4, kThFilesPerDirectory = 6, kThGenerations = 2;
constexpr int64_t kThFirstTime = 1700000000;

// Hands the set out a given number of times and records the events of
// each round.  Asked from the activity's thread, read by the test's.
class CThreadsQueue : public CTestHealingQueue {
public:
    // The set nRounds times over; below 1, so that every paced step pauses.
    explicit CThreadsQueue(int nRounds)
        : CTestHealingQueue(kThAccount, kThClient, std::vector<int64_t>(static_cast<size_t>(nRounds), kThSet))
    {
        SetSpeedFactor(0.5f);
    }
};

// The activity with its reports kept for the failure messages.
class CThreadsHealing : public CQvHealing {
public:
    explicit CThreadsHealing(IHealingQueue* pQueue) : CQvHealing(0, pQueue) {}

    void AddError(const CApiError& error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_ReportMutex);
            m_sReports += std::to_string(error.m_nNumber) + " " + error.m_sText + "\n";
        }
        CQvHealing::AddError(error);
    }
    std::string Reports()
    {
        std::lock_guard<std::mutex> lock(m_ReportMutex);
        return m_sReports;
    }

private:
    std::mutex m_ReportMutex;
    std::string m_sReports;
};

class HealingThreadsPg : public CSysAdminPgTest {
protected:
    HealingThreadsPg() : CSysAdminPgTest("healingthreads_") {}

    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("private_files");
        CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    }

    std::string Physical(const std::string& sLogical) const { return Path("loc1") + "/" + sLogical; }
    void Describe(int64_t nApplication, int64_t nDirectory, const std::string& sName)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kThAccount, kThClient, kThSet, nApplication, nDirectory);
        std::filesystem::create_directories(Physical(sPath));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }
    // Directories 1.. of share 1, each with files of a name of their own
    // (file ids are the set's: 1.. over all directories), each file with
    // plain generations a day apart.
    void WriteSoundSet()
    {
        Describe(0, 0, "set");
        Describe(kThApp, 0, "share");
        for (int64_t nDir = 1; nDir <= kThDirectories; ++nDir) {
            Describe(kThApp, nDir, "dir " + std::to_string(nDir));
            for (int64_t nFile = (nDir - 1) * kThFilesPerDirectory + 1; nFile <= nDir * kThFilesPerDirectory; ++nFile)
                for (int64_t nGen = 1; nGen <= kThGenerations; ++nGen) {
                    validationfiles::RegularFile f;
                    f.sName = "file" + std::to_string(nDir) + "_" + std::to_string(nFile) + ".txt";
                    f.plain = Pattern(900 + static_cast<size_t>(nFile * 31 + nGen),
                                      static_cast<unsigned>(nDir * 100 + nFile * 10 + nGen));
                    f.nBackupTime = kThFirstTime + nGen * 86400;
                    std::string sLogical;
                    g_sPathManager.GetSetPath(sLogical, kThAccount, kThClient, kThSet, kThApp, nDir, nFile, nGen);
                    const std::string sPath = Physical(sLogical);
                    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
                    const Bytes bytes = validationfiles::StoredBytes(f);
                    std::ofstream(sPath, std::ios::binary)
                        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                }
        }
    }
    // Every regular file below the set's directory with its bytes.
    std::map<std::string, Bytes> Snapshot() const
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kThAccount, kThClient, kThSet);
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Physical(sSet))) {
            if (!entry.is_regular_file())
                continue;
            const std::string sName = entry.path().filename().string();
            // Only the generation files: "<file>.<generation>" names.
            if (sName.find('.') == std::string::npos || sName[0] < '0' || sName[0] > '9')
                continue;
            files[entry.path().string()] = ReadFileBytes(entry.path().string());
        }
        return files;
    }
};

} // namespace healingthreads_test

using namespace healingthreads_test;

TEST_F(HealingThreadsPg, APassOnItsOwnThreadIsReadAndInterruptedFromOthersAndLeavesASoundSetAsItWas)
{
    WriteSoundSet();
    const std::map<std::string, Bytes> before = Snapshot();
    ASSERT_EQ(before.size(), static_cast<size_t>(kThDirectories * kThFilesPerDirectory * kThGenerations));

    CThreadsQueue queue(2);
    auto pHealing = std::make_shared<CThreadsHealing>(&queue);
    // Every paced step sleeps a little for real, so that the readers and
    // the stop request meet the walk under way.
    std::atomic<int64_t> nClock{1000};
    healing::PaceHooks hooks;
    hooks.now = [&nClock] { return nClock.fetch_add(1); };
    hooks.random = [] { return 50u; };
    hooks.sleepMs = [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    pHealing->SetPaceHooks(hooks);
    pHealing->SetIdleWait(std::chrono::milliseconds(20));

    std::atomic<bool> bEnded{false};
    std::thread runner([&] {
        pHealing->Run();
        bEnded = true;
    });
    std::atomic<int64_t> nReads{0};
    std::thread reader([&] {
        while (!bEnded) {
            const HealingEntry entry = pHealing->GetEntry();
            SysMonitorLogList monitor;
            pHealing->GetMonitorInfo(monitor);
            const bool bBusy = pHealing->GetPassCount() > 0 || pHealing->IsStopPending() ||
                               pHealing->GetErrorCount() > 0 || entry.checked_files > 0;
            nReads += bBusy ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The first round: a stop request once some files are checked.
    bool bUnderWay = false;
    for (int i = 0; i < 3000 && !bUnderWay && !bEnded; ++i) {
        bUnderWay = pHealing->GetEntry().checked_files >= 3;
        if (!bUnderWay)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(bUnderWay) << "the walk checks files";
    pHealing->Abort("another activity", true);   // returns once acknowledged
    EXPECT_FALSE(pHealing->IsStopPending());

    for (int i = 0; i < 3000 && !bEnded; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!bEnded)
        pHealing->StopWithReason(1, "test");
    runner.join();
    reader.join();
    EXPECT_GT(nReads.load(), 0);

    const std::vector<std::vector<int32_t>> rounds = queue.Rounds();
    ASSERT_EQ(rounds.size(), 2u);
    ASSERT_FALSE(rounds[0].empty());
    EXPECT_EQ(rounds[0].front(), healing::kEventStart);
    EXPECT_EQ(rounds[0].back(), healing::kEventInterrupted) << "the stop request ends the first pass";
    ASSERT_FALSE(rounds[1].empty());
    EXPECT_EQ(rounds[1].back(), healing::kEventFinished) << "the next round runs its pass to the end";
    EXPECT_EQ(pHealing->GetEntry().checked_files, 0) << "nothing of a set is kept once the activity ends";
    EXPECT_EQ(pHealing->GetErrorCount() + pHealing->GetWarningCount(), 0) << pHealing->Reports();

    const std::map<std::string, Bytes> after = Snapshot();
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [sPath, bytes] : before) {
        const auto it = after.find(sPath);
        ASSERT_NE(it, after.end()) << sPath << " is gone; reports:\n" << pHealing->Reports();
        EXPECT_TRUE(it->second == bytes) << sPath << " changed; reports:\n" << pHealing->Reports();
    }
}
