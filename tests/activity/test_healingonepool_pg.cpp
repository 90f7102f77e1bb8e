// The self-healing's repairs with the server database behind one pooled
// connection, as a small installation runs it.  Each report of the pass
// sets another thread's statement running on that connection (as the event
// log's writer does when it stores the report), so every repair that then
// asks for a connection (the deletion's service-level event, the renumbered
// file's rows) finds the only one busy for a moment.  The pass must go on as
// soon as the statement ends, not a retry pause later per repair.
//
// The pass runs on a thread of its own; should it still be waiting at the
// time limit, the manager's waits are cut short so that the case fails
// instead of holding up the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/qvhealing.h"
#include "common/deltachain/storedset.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "sysrecords/slaevent.h"
#include "system/chain/activity.h"
#include "common/healingtestqueue.h"
#include "common/waituntil.h"

namespace healingonepool_test {

constexpr int64_t kOpAccount = 5, kOpClient = 7, kOpSet = 3, kOpShare = 1;
constexpr int kOpDirectories = 5;
constexpr int kOpFilesPerDirectory = 3;

class COnePoolQueue : public CTestHealingQueue {
public:
    COnePoolQueue() : CTestHealingQueue(kOpAccount, kOpClient, {kOpSet}) {}
};

// After each report, a statement of its own thread runs on the pooled
// connection for a short while; the report returns once it has started.
class COnePoolHealing : public CQvHealing {
public:
    explicit COnePoolHealing(IHealingQueue* pQueue) : CQvHealing(healing::HEAL_UNPACED, pQueue) {}
    ~COnePoolHealing() override
    {
        std::lock_guard<std::mutex> lock(m_StatementMutex);
        for (std::thread& statement : m_Statements)
            statement.join();
    }

    void AddError(const CApiError& error) override
    {
        CQvHealing::AddError(error);
        ++m_nReports;
        ApiDatabase* pDatabase = g_DBManager.TryGetConnection(0);
        if (pDatabase == nullptr)
            return;
        auto pDone = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lock(m_StatementMutex);
            m_Statements.emplace_back([pDatabase, pDone] {
                pDatabase->ExecuteSQL("SELECT pg_sleep(0.02)", 0);
                *pDone = true;
            });
        }
        const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!*pDone && pDatabase->m_nStatementsExecuting.load() == 0 &&
               std::chrono::steady_clock::now() < tGiveUp)
            std::this_thread::yield();
    }
    int Reports() const { return m_nReports.load(); }

private:
    std::atomic<int> m_nReports{0};
    std::mutex m_StatementMutex;
    std::vector<std::thread> m_Statements;
};

class HealingOnePoolPg : public CServerStorageTest {
protected:
    HealingOnePoolPg() : CServerStorageTest("healonepool_", true, {}) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        DiscardSLAEvents();  // an earlier test's events, whose database is gone
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(g_DBManager.GetPoolSize(0), 1u);
        // The pause the server waits between two tries.
        m_nRetryPauseBefore = DBManager::sm_nRetryPauseMs;
        DBManager::sm_nRetryPauseMs = 1000;
        CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
        for (const char* pszSub : {"loc1/data", "loc1/tmp", "loc1/trash"})
            std::filesystem::create_directories(Path(pszSub));
        m_Locations.Use({new extendfs::CStorageLocation(1, Path("loc1"), 1LL << 40, 1LL << 50, 0, 0, 0, 0, 0)});
        const std::string sClient = std::to_string(kOpClient), sSet = std::to_string(kOpSet);
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (" + sClient +
                              ", 'A5', 'C7')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (" + sClient +
                              ", " + sSet + ", 'set', 1)"));
    }
    void TearDown() override
    {
        g_DBManager.EndWaitLimit();
        DBManager::sm_nRetryPauseMs = m_nRetryPauseBefore;
        CServerStorageTest::TearDown();
    }

    static std::string SetPath(int64_t nApplication = 0, int64_t nDirectory = 0)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kOpAccount, kOpClient, kOpSet, nApplication, nDirectory);
        return s;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1") + "/" + sLogical; }
    void Describe(int64_t nApplication, int64_t nDirectory, const std::string& sText)
    {
        const std::string sPath = SetPath(nApplication, nDirectory);
        std::filesystem::create_directories(Physical(sPath));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sText;
        desc.syncTime = static_cast<int64_t>(time(nullptr)) - 86400;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }
    // Directories 1 to kOpDirectories of share 1, each with the chains of
    // files 1 to kOpFilesPerDirectory (names of their own): the file ids of
    // every directory after the first are taken already.  Each directory
    // also holds a name that does not belong there, and each file a row of
    // private_files.
    void WriteRepairSet()
    {
        Describe(0, 0, "set");
        for (int64_t nDirectory = 1; nDirectory <= kOpDirectories; ++nDirectory) {
            deltachain::SSetOptions options;
            options.ids = {kOpAccount, kOpClient, kOpSet, kOpShare, nDirectory};
            options.files = kOpFilesPerDirectory;
            options.generations = 2;
            options.size = 2048;
            options.seed = static_cast<unsigned>(nDirectory);
            options.firstFileId = 1;
            deltachain::SStoredSet set = deltachain::BuildSet(options);
            for (deltachain::SSetFile& file : set.files)
                for (deltachain::SChainFile& generation : file.chain.files)
                    generation.name = "d" + std::to_string(nDirectory) + "f" + std::to_string(file.chain.ids[5]);
            std::string sWhy;
            ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
            Describe(kOpShare, nDirectory, "dir " + std::to_string(nDirectory));
            std::ofstream(Physical(SetPath(kOpShare, nDirectory) + "stray.tmp")) << "x";
            for (int64_t nFile = 1; nFile <= kOpFilesPerDirectory; ++nFile)
                ASSERT_TRUE(m_Db.Exec("INSERT INTO private_files (box_id, req_id, bckappl_id, dir_id, file_id, "
                                      "gen_id) VALUES (" +
                                      std::to_string(kOpClient) + ", " + std::to_string(kOpSet) + ", " +
                                      std::to_string(kOpShare) + ", " + std::to_string(nDirectory) + ", " +
                                      std::to_string(nFile) + ", 1)"));
        }
        Describe(kOpShare, 0, "share");
    }

    // Runs the healing of the set on a thread; false when it had not ended
    // within the time (its waits for a connection are then cut short).
    static bool RunBounded(COnePoolHealing& healing, std::chrono::seconds tLimit)
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool bEnded = false;
        std::thread runner([&] {
            healing.Run();
            std::lock_guard<std::mutex> lock(mutex);
            bEnded = true;
            ended.notify_all();
        });
        bool bInTime = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            bInTime = ended.wait_for(lock, tLimit, [&] { return bEnded; });
        }
        if (!bInTime)
            g_DBManager.LimitWaits(DBManager::Clock::now());
        runner.join();
        return bInTime;
    }

    int m_nRetryPauseBefore = 0;
};

} // namespace healingonepool_test

using namespace healingonepool_test;

TEST_F(HealingOnePoolPg, DeletionsAndRenumbersGoOnWhenTheOnlyConnectionIsBusyForAMoment)
{
    WriteRepairSet();
    if (HasFatalFailure())
        return;
    COnePoolQueue queue;
    COnePoolHealing healing(&queue);
    // Twelve renumbered files and five deletions, each after a report: at a
    // retry pause each they would take longer than this.
    const bool bInTime = RunBounded(healing, std::chrono::seconds(8));
    ASSERT_TRUE(bInTime) << "the repairs waited a retry pause each for the busy connection";
    EXPECT_EQ(queue.LastEvent(), healing::kEventFinished);
    EXPECT_GT(healing.Reports(), kOpDirectories);

    for (int64_t nDirectory = 1; nDirectory <= kOpDirectories; ++nDirectory)
        EXPECT_FALSE(std::filesystem::exists(Physical(SetPath(kOpShare, nDirectory) + "stray.tmp"))) << nDirectory;
    // Every deletion recorded its event and every renumbered file took its
    // row along: none of them went without a connection.
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event WHERE type = " +
                         std::to_string(slaevent::kBadStoredDataDeleted)),
              std::to_string(kOpDirectories) + "\n");
    const int nRenumbered = (kOpDirectories - 1) * kOpFilesPerDirectory;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM private_files WHERE file_id > " +
                         std::to_string(kOpFilesPerDirectory)),
              std::to_string(nRenumbered) + "\n");
    EXPECT_EQ(m_Db.Query("SELECT count(DISTINCT file_id) FROM private_files"),
              std::to_string(kOpFilesPerDirectory + nRenumbered) + "\n");
}
