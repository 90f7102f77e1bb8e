// The backup session on its own, over one storage location in a temporary
// directory: which requests of its connection it takes and when, its
// progress reports, and the bookkeeping of new generations that reaches the
// set's id cache at the end of the session.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <memory>
#include <mutex>
#include <thread>

#include "activity/backup/backupactivity.h"
#include "api/apimanager.h"
#include "common/livelocations.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "platform/platformfsfaults.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "common/recordinglibraryqueues.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"

namespace {

constexpr int64_t kSyncTime = 5000;

class BackupActivityTest : public ::testing::Test, protected CTestDir {
protected:
    BackupActivityTest() : CTestDir("qvbackupsession_") {}

    void SetUp() override
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, 1, 20, 7);
        std::filesystem::create_directories(Path("loc1/" + sFolder));
        m_Locations.Make(*this);
    }
    void TearDown() override { m_Locations.Clear(); }

    static std::unique_ptr<CBackupActivity> NewSession(int64_t nSyncTime = kSyncTime)
    {
        BackupSessionStart start;
        start.sSetName = "Documents";
        start.nSetNumber = 7;
        start.nSyncTime = nSyncTime;
        start.nSetType = 5;
        BackupSessionClient client;
        client.nAccountId = 1;
        client.nClientId = 20;
        client.sClientNumber = "100000000020";
        return std::make_unique<CBackupActivity>(start, client);
    }

    CLiveLocations m_Locations;
};

TEST_F(BackupActivityTest, NewGenerationsReachTheSetsIdCacheWhenTheSessionFlushes)
{
    {
        std::unique_ptr<CBackupActivity> pSession = NewSession();
        IBackupSessionBookkeeping& book = *pSession;
        IBackupSessionBookkeeping::GenerationChange change;
        CApiError error;
        ASSERT_TRUE(book.RecordNewGeneration(3, 4, 10, 2, "dir", change, error)) << error.m_sText;
        EXPECT_EQ(change.nSizeChange, 0);
        EXPECT_EQ(change.nItemChange, 1);
        EXPECT_EQ(change.nState, 0);
        // A generation the entry cannot hold is stored, not cached.
        ASSERT_TRUE(book.RecordNewGeneration(3, 4, 11, -1, "dir", change, error)) << error.m_sText;
        // A directory the id cache cannot hold is refused.
        EXPECT_FALSE(book.RecordNewGeneration(0, 4, 12, 1, "dir", change, error));
        EXPECT_EQ(error.m_nNumber, 52);   // QVERR_INVALID_ARG

        book.LogDeltaChainChange(3, 4);
        book.LogDeltaChainChange(3, 4);
        book.SetMasterRebuildNotice(1);
        EXPECT_EQ(pSession->ChangedChains(), (std::vector<std::pair<int64_t, int64_t>>{{3, 4}}));
        EXPECT_EQ(pSession->MasterRebuildNotice(), 1);
        EXPECT_EQ(book.ArchivePushTime(), 0);

        std::shared_ptr<CBackupIDCacheDirEntry> pEntry = pSession->DirectoryEntry(3, 4);
        ASSERT_NE(pEntry, nullptr);
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        EXPECT_EQ(pEntry->m_nBackupTime, kSyncTime);
        EXPECT_EQ(pEntry->m_Pairs, (std::set<CBackupIDCacheDirEntry::Pair>{{10, 2}}));
    }
    // The session went without its run: its cache's destructor wrote the
    // entry back, for this backup time only.
    CSimpleErrorHolder holder;
    DirEntryCache reader(&holder, 1, 20, 7, CBackupIDCache::MODE_READ, 2, &g_sPathManager);
    std::shared_ptr<CBackupIDCacheDirEntry> pStored = reader.Get(3, 4, kSyncTime);
    ASSERT_NE(pStored, nullptr);
    {
        std::lock_guard<std::mutex> lock(pStored->m_mux);
        EXPECT_EQ(pStored->m_Pairs, (std::set<CBackupIDCacheDirEntry::Pair>{{10, 2}}));
    }
    EXPECT_EQ(reader.Get(3, 5, kSyncTime), nullptr);
    DirEntryCache other(&holder, 1, 20, 7, CBackupIDCache::MODE_READ, 2, &g_sPathManager);
    EXPECT_EQ(other.Get(3, 4, kSyncTime - 1), nullptr);
    EXPECT_TRUE(holder.m_Errors.empty());
}

// A later session finds the directory's record stamped with the earlier
// backup time.  The entry it works on holds what the directory holds (its
// generation files and its file store's entries), so the record it writes
// back keeps the earlier generations beside this session's; generations
// the directory no longer holds are not kept.
TEST_F(BackupActivityTest, ALaterSessionsEntryKeepsTheGenerationsItDoesNotTouch)
{
    using Pairs = std::set<CBackupIDCacheDirEntry::Pair>;
    {
        std::unique_ptr<CBackupActivity> pSession = NewSession();
        IBackupSessionBookkeeping::GenerationChange change;
        CApiError error;
        for (const auto& [nFile, nGen] : Pairs{{10, 2}, {12, 1}, {13, 4}})
            ASSERT_TRUE(pSession->RecordNewGeneration(3, 4, nFile, nGen, "dir", change, error)) << error.m_sText;
    }
    // On storage: (10, 2) as a file, (12, 1) in the file store; (13, 4) has
    // gone since (its record is stale about it).
    std::string sFile;
    g_sPathManager.GetSetPath(sFile, 1, 20, 7, 3, 4, 10, 2);
    std::filesystem::create_directories(std::filesystem::path(Path("loc1/" + sFile)).parent_path());
    std::ofstream(Path("loc1/" + sFile), std::ios::binary) << "stored";
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(1, 20, 7, 3, 4, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(12, 1, "small", 5, error)) << error.m_sText;
    }

    constexpr int64_t kLaterTime = kSyncTime + 86400;
    {
        std::unique_ptr<CBackupActivity> pSession = NewSession(kLaterTime);
        IBackupSessionBookkeeping::GenerationChange change;
        CApiError error;
        ASSERT_TRUE(pSession->RecordNewGeneration(3, 4, 11, 1, "dir", change, error)) << error.m_sText;
    }
    CSimpleErrorHolder holder;
    DirEntryCache reader(&holder, 1, 20, 7, CBackupIDCache::MODE_READ, 2, &g_sPathManager);
    std::shared_ptr<CBackupIDCacheDirEntry> pStored = reader.Get(3, 4, kLaterTime);
    ASSERT_NE(pStored, nullptr);
    std::lock_guard<std::mutex> lock(pStored->m_mux);
    EXPECT_EQ(pStored->m_Pairs, (Pairs{{10, 2}, {11, 1}, {12, 1}}));
}

// When what the directory holds cannot be told (it cannot be listed), the
// session's pairs go to an entry nobody writes: the record keeps its own
// time, and its readers list the directory themselves.
TEST_F(BackupActivityTest, ARecordIsNotOverwrittenWhenTheDirectoryCannotBeListed)
{
    using Pairs = std::set<CBackupIDCacheDirEntry::Pair>;
    {
        std::unique_ptr<CBackupActivity> pSession = NewSession();
        IBackupSessionBookkeeping::GenerationChange change;
        CApiError error;
        ASSERT_TRUE(pSession->RecordNewGeneration(3, 4, 10, 2, "dir", change, error)) << error.m_sText;
    }
    std::string sDirectory;
    g_sPathManager.GetSetPath(sDirectory, 1, 20, 7, 3, 4);
    std::filesystem::create_directories(Path("loc1/" + sDirectory));
    {
        std::unique_ptr<CBackupActivity> pSession = NewSession(kSyncTime + 1);
        IBackupSessionBookkeeping::GenerationChange change;
        CApiError error;
        {
            platformfs::CFSFaultInjector faults;
            faults.Arm(FSFaultKind::List, 1, EIO);
            ASSERT_TRUE(pSession->RecordNewGeneration(3, 4, 11, 1, "dir", change, error)) << error.m_sText;
            EXPECT_TRUE(faults.Fired(FSFaultKind::List));
        }
    }
    CSimpleErrorHolder holder;
    DirEntryCache reader(&holder, 1, 20, 7, CBackupIDCache::MODE_READ, 2, &g_sPathManager);
    EXPECT_EQ(reader.Get(3, 4, kSyncTime + 1), nullptr);
    DirEntryCache earlier(&holder, 1, 20, 7, CBackupIDCache::MODE_READ, 2, &g_sPathManager);
    std::shared_ptr<CBackupIDCacheDirEntry> pStored = earlier.Get(3, 4, kSyncTime);
    ASSERT_NE(pStored, nullptr);
    std::lock_guard<std::mutex> lock(pStored->m_mux);
    EXPECT_EQ(pStored->m_Pairs, (Pairs{{10, 2}}));
}

TEST_F(BackupActivityTest, ProgressReportsHandTheirDifferencesToThePrivateThreadAndTheMonitor)
{
    auto pPrivate = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pPrivate);
    std::unique_ptr<CBackupActivity> pSession = NewSession();

    // A new plain file, a delta, then a library file between two reports.
    pSession->ReportProgress(1, 100, 1000, 0, 0x800000, true);
    pSession->ReportProgress(2, 50, 500, 0x4000, 0, true);
    pSession->ReportProgress(1, 7, 70, 0x20000, 0, false);
    EXPECT_EQ(pPrivate->Totals(), (std::vector<int64_t>{1, 2, 0, 0, 0, 1000, 500, 0, 0, 150, 0}));
    // A forced report with nothing added carries what the unforced one kept.
    pSession->ReportProgress(0, 0, 0, 0, 0, true);
    EXPECT_EQ(pPrivate->Totals(), (std::vector<int64_t>{1, 2, 1, 0, 0, 1000, 500, 70, 0, 157, 0}));

    SysMonitorLogList monitor;
    pSession->GetMonitorInfo(monitor);
    EXPECT_EQ(std::vector<int64_t>({monitor.m_nValue1, monitor.m_nValue2, monitor.m_nValue3}),
              (std::vector<int64_t>{1, 2, 1}));
    EXPECT_EQ(std::vector<double>({monitor.m_dCounter1, monitor.m_dCounter2, monitor.m_dCounter3, monitor.m_dCounter5}),
              (std::vector<double>{1000, 500, 70, 157}));
    EXPECT_EQ(monitor.m_sText, "Performing backup...");
    // The session's totals for its connection_log row.
    EXPECT_EQ(pSession->m_nFiles, 4);
    EXPECT_EQ(pSession->m_nNewFiles, 1);
    EXPECT_EQ(pSession->m_dOnlineNew, 1000);
    EXPECT_EQ(pSession->m_dLibrarySize, 70);
}

TEST_F(BackupActivityTest, TakesItsMessagesOnlyWhileBoundToAConnection)
{
    std::unique_ptr<CBackupActivity> pSession = NewSession();
    auto offer = [&](int nId, int nOperation, std::atomic<int>* pKept = nullptr) {
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
        if (nId == CBackupActivity::kDeleteRequestId) {
            pRequest = std::make_unique<DeleteRequest_Request_Msg>();
            pResponse = std::make_unique<DeleteRequest_Response_Msg>();
        } else {
            pRequest = std::make_unique<StartBackup_Request_Msg>();
            pResponse = std::make_unique<StartBackup_Response_Msg>();
            pRequest->m_nMessageId = nId;
        }
        const int nResult = pSession->HandleClientMessage(pRequest.get(), pResponse.get(), nOperation);
        if (nResult == 0x600) {
            // The session owns both now.
            (void)pRequest.release();
            (void)pResponse.release();
            if (pKept != nullptr)
                ++*pKept;
        }
        return nResult;
    };

    // Not bound yet: nothing is taken.
    EXPECT_EQ(offer(222, 2), -1);
    EXPECT_EQ(pSession->GetQueuedItemCount(), 0);

    // Bound (a connection that is not up): the session's messages are
    // queued, counted, and the receive gate stays open far below its limit.
    pSession->SetConnection(std::make_shared<Api_Manager>(0, false));
    std::atomic<int> nKept{0};
    for (int nOperation : {0, 1, 2, 3})
        EXPECT_EQ(offer(222, nOperation, &nKept), 0x600) << nOperation;
    for (int nOperation : {4, 5, -1})
        EXPECT_EQ(offer(222, nOperation), -1) << nOperation;
    for (int nId : {4088, 4090, 4402, 260})
        EXPECT_EQ(offer(nId, 0, &nKept), 0x600) << nId;
    EXPECT_EQ(offer(480, 0, &nKept), 0x600);
    EXPECT_EQ(offer(110, 0), -1);
    EXPECT_EQ(nKept.load(), 9);
    EXPECT_EQ(pSession->GetQueuedItemCount(), 9);
    EXPECT_TRUE(pSession->CanAcceptData());

    // The connection is down: the run ends at once, lets go of the
    // connection and frees what was queued without answers; nothing is
    // taken afterwards (the dispatcher answers).
    std::thread body([&] { pSession->Run(); });
    body.join();
    EXPECT_EQ(pSession->GetQueuedItemCount(), 0);
    EXPECT_EQ(offer(222, 2), -1);
    // Interrupt after the run: it does not wait.
    pSession->Interrupt();
}

}  // namespace
