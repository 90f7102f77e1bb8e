// The library clean-up's own work on the test PostgreSQL and real library
// files on one storage location: the orphan marking and the deletion after
// 30 days (29 days and the exact boundary stay), reactivation, an entry
// linked after its marking that keeps its row and file, and the walk of
// the account and client libraries that deletes links to gone entries and
// reports (and keeps) links of kinds that must not occur, and the check of
// lib_files rows against their stored files (in batches read by several
// threads, also killed in the middle and run again).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <array>
#include <string>
#include <vector>

#include "activity/maintenance/cleanlibraryactivity.h"
#include "api/eventlog.h"
#include "common/killpoint.h"
#include "common/recordinglibraryqueues.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "scheduledfixture.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 4;

class CleanLibraryRunPg : public CScheduledManagerTest {
protected:
    void SetUp() override
    {
        CScheduledManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        MakeLocations({1});
        CApiError error;
        ASSERT_TRUE(LockLibraryForCleaning(m_pLock, error)) << error.m_sText;
        m_pActivity = std::make_shared<CCleanLibrary>(m_pLock);
        m_pLock.reset();
    }

    std::string Physical(int64_t nAccount, int64_t nClient, int64_t nId) const
    {
        std::string sLogical;
        g_sPathManager.GetIdDirName(sLogical, nAccount, nClient, nId);
        return Path("loc1/" + sLogical);
    }
    // A library file; with link flags, a link to nTarget.
    void PutEntry(int64_t nAccount, int64_t nClient, int64_t nId, uint32_t nFlags = 0, int32_t nTarget = 0) const
    {
        std::string sBytes = StoredHeaderBytes(12, nFlags, 5, "entry");
        for (int n = 0; n < 4; ++n)
            sBytes[8 + 44 + n] = static_cast<char>((static_cast<uint32_t>(nTarget) >> (8 * n)) & 0xFF);
        sBytes += "hello";
        const std::string sPath = Physical(nAccount, nClient, nId);
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << sBytes;
    }
    bool HasEntry(int64_t nAccount, int64_t nClient, int64_t nId) const
    {
        return std::filesystem::exists(Physical(nAccount, nClient, nId));
    }
    void Row(int64_t nId, int64_t nAccount, int64_t nClient, int nStatus, int64_t tDate, bool bLinked)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, account_id, box_id, status, pub_date, qv_size) "
                              "VALUES (" + std::to_string(nId) + ", " + std::to_string(nAccount) + ", " +
                              std::to_string(nClient) + ", " + std::to_string(nStatus) + ", " +
                              std::to_string(tDate) + ", 100)"));
        if (bLinked) {
            ASSERT_TRUE(m_Db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, "
                                  "file_id, gen_id) VALUES (" + std::to_string(nId) + ", 3, 4, 5, 1, 2, 9, 1)"));
        }
        PutEntry(nAccount, nClient, nId);
    }
    std::string StatusOf(int64_t nId)
    {
        return m_Db.Query("SELECT status, pub_date FROM public_files WHERE pub_id = " + std::to_string(nId));
    }
    int64_t Logged(int64_t nNumber)
    {
        FlushEventLog();
        return std::stoll(m_Db.Query("SELECT count(*) FROM event_log WHERE error = " + std::to_string(nNumber)));
    }

    std::shared_ptr<CBackupSetLock> m_pLock;
    std::shared_ptr<CCleanLibrary> m_pActivity;
};

TEST_F(CleanLibraryRunPg, OrphansAreMarkedAndGoWithTheirFilesAfterThirtyDays)
{
    const time_t tNow = time(nullptr);
    const int64_t tExpiry = tNow - CCleanLibrary::kOrphanExpirySeconds;
    struct Case {
        int64_t nId, nAccount, nClient;
        int nStatus;
        int64_t tDate;
        bool bLinked;
        const char* pszAfter; // status and date after the run, "" for gone
        bool bFileStays;
    } const cases[] = {
        {101, kAccount, kClient, 1, 5, false, "2|now", true},           // unlinked: orphaned from now
        {102, kAccount, 0, 0, 5, false, "2|now", true},                 // invalid ones too
        {103, kAccount, kClient, 2, tNow - 29 * kDay, false, "2|same", true},
        {104, kAccount, kClient, 2, tExpiry, false, "2|same", true},    // exactly 30 days: stays
        {105, kAccount, kClient, 2, tExpiry - 1, false, "", false},     // older: row and file go
        {106, 0, 0, 2, tExpiry - 100 * kDay, false, "", false},         // in the shared library
        {107, kAccount, kClient, 2, tExpiry - kDay, true, "1|now", true}, // linked again: active
        {108, kAccount, kClient, 1, 5, true, "1|same", true},           // in use: untouched
    };
    for (const Case& c : cases)
        Row(c.nId, c.nAccount, c.nClient, c.nStatus, c.tDate, c.bLinked);

    m_pActivity->CleanOrphanedEntries(tNow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nId);
        std::string sExpected = c.pszAfter;
        const size_t nBar = sExpected.find('|');
        if (nBar != std::string::npos) {
            const std::string sWhen = sExpected.substr(nBar + 1);
            sExpected = sExpected.substr(0, nBar + 1) +
                        std::to_string(sWhen == "now" ? static_cast<int64_t>(tNow) : c.tDate) + "\n";
        }
        EXPECT_EQ(StatusOf(c.nId), sExpected);
        EXPECT_EQ(HasEntry(c.nAccount, c.nClient, c.nId), c.bFileStays);
    }
    EXPECT_EQ(m_pActivity->m_nFiles, 2);
    EXPECT_EQ(m_pActivity->m_dLibrarySize, 200.0);
    EXPECT_EQ(m_pActivity->GetErrorCount(), 0);

    // 29 days later the entries orphaned now are still kept; a day after
    // that they go.
    m_pActivity->CleanOrphanedEntries(tNow + 29 * kDay);
    EXPECT_TRUE(HasEntry(kAccount, kClient, 101));
    m_pActivity->CleanOrphanedEntries(tNow + 30 * kDay + 1);
    for (int64_t nId : {101, 102, 103, 104})
        EXPECT_EQ(StatusOf(nId), "") << nId;
    EXPECT_FALSE(HasEntry(kAccount, kClient, 101));
    EXPECT_FALSE(HasEntry(kAccount, 0, 102));
    EXPECT_TRUE(HasEntry(kAccount, kClient, 107));
}

TEST_F(CleanLibraryRunPg, AnEntryLinkedAfterItsMarkingKeepsItsRowAndFile)
{
    // One row only: the marking is skipped (smallest and largest id equal),
    // so the expired orphan still carries the link that came after it was
    // marked.  The deletion must not take it, and must not choose it again
    // and again.
    const time_t tNow = time(nullptr);
    Row(300, kAccount, kClient, 2, tNow - 40 * kDay, true);
    m_pActivity->CleanOrphanedEntries(tNow);
    EXPECT_EQ(StatusOf(300), "2|" + std::to_string(tNow - 40 * kDay) + "\n");
    EXPECT_TRUE(HasEntry(kAccount, kClient, 300));
    EXPECT_EQ(m_pActivity->m_nFiles, 0);

    // Once unlinked it goes; an empty table is no failure.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM lib_files"));
    m_pActivity->CleanOrphanedEntries(tNow);
    EXPECT_EQ(StatusOf(300), "");
    EXPECT_FALSE(HasEntry(kAccount, kClient, 300));
    m_pActivity->CleanOrphanedEntries(tNow);
    EXPECT_EQ(m_pActivity->GetErrorCount(), 0);
}

TEST_F(CleanLibraryRunPg, TheLibraryWalkDeletesLinksToGoneEntriesOnly)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'A3')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num) VALUES (4, 'A3')"));
    PutEntry(kAccount, 0, 601);                              // a plain account entry
    PutEntry(0, 0, 701);                                     // a plain shared entry
    PutEntry(0, 0, 702, 0x20000, 701);                       // a link inside the shared library
    struct Case {
        int64_t nClient, nId;
        uint32_t nFlags;
        int32_t nTarget;
        bool bStays;
    } const cases[] = {
        {kClient, 500, 0x80000, 600, false}, // to a gone account entry: deleted
        {kClient, 501, 0x80000, 601, true},  // to an existing one
        {kClient, 502, 0x20000, 700, false}, // to a gone shared entry: deleted
        {kClient, 503, 0x20000, 701, true},
        {kClient, 504, 0x20000, 702, true},  // to a shared link: reported
        {kClient, 505, 0x40000, 9, true},    // into a client library: reported
        {kClient, 506, 0x20000, -1, true},   // not a positive id: reported
        {0, 602, 0x80000, 600, true},        // an account entry linking to its own level: reported
        {kClient, 507, 0, 0, true},          // a plain client entry
    };
    for (const Case& c : cases)
        PutEntry(kAccount, c.nClient, c.nId, c.nFlags, c.nTarget);

    // The whole run: the orphan step finds no rows, then both walks.
    m_pActivity->Run();
    for (const Case& c : cases)
        EXPECT_EQ(HasEntry(kAccount, c.nClient, c.nId), c.bStays) << c.nId;
    EXPECT_TRUE(HasEntry(0, 0, 702));
    EXPECT_EQ(m_pActivity->GetErrorCount(), 4);
    EXPECT_EQ(Logged(119188), 1); // client-library link
    EXPECT_EQ(Logged(119187), 1); // not positive
    EXPECT_EQ(Logged(119189), 1); // account-level link in an account library
    EXPECT_EQ(Logged(119193), 1); // link inside the shared library
    EXPECT_EQ(Logged(119190), 2); // links deleted
    EXPECT_FALSE(m_pActivity->HoldsLock());

    // A library that does not exist is no error.
    m_pActivity->CheckLibraryLinks(77, 78);
    EXPECT_EQ(m_pActivity->GetErrorCount(), 4);
}

TEST_F(CleanLibraryRunPg, LibFilesRowsOfGoneOrPlainFilesAreHandedOverForRemoval)
{
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    auto stored = [&](int64_t nFile) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kClient, 5, 1, 2, nFile, 1);
        return Path("loc1/" + sLogical);
    };
    auto put = [&](int64_t nFile, const std::string& sBytes) {
        std::filesystem::create_directories(std::filesystem::path(stored(nFile)).parent_path());
        std::ofstream(stored(nFile), std::ios::binary) << sBytes;
    };
    put(11, StoredHeaderBytes(12, 0x22000, 5, "link") + "hello");   // a library link: sound
    put(12, StoredHeaderBytes(12, 0x2000, 5, "plain") + "hello");   // no longer a link
    put(13, "QV");                                                  // unreadable header: kept
    // 14: no file at all while the location is mounted.
    for (int64_t nFile : {11, 12, 13, 14})
        ASSERT_TRUE(m_Db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, "
                              "file_id, gen_id) VALUES (900, 3, 4, 5, 1, 2, " + std::to_string(nFile) + ", 1)"));
    m_pActivity->CheckLibFilesRows();
    std::vector<std::array<int64_t, 7>> removed;
    for (const auto& removal : pQueues->TakeRemovals())
        if (removal.bLibFiles)
            removed.push_back(removal.ids);
    EXPECT_EQ(removed, (std::vector<std::array<int64_t, 7>>{{3, 4, 5, 1, 2, 12, 1}, {3, 4, 5, 1, 2, 14, 1}}));
    EXPECT_EQ(m_pActivity->GetErrorCount(), 1); // the unreadable header
    EXPECT_EQ(Logged(119182), 1);

    // A location that is not mounted: a missing file proves nothing.
    std::filesystem::remove_all(Path("loc1"));
    auto pSecond = std::make_shared<CCleanLibrary>(nullptr);
    pSecond->CheckLibFilesRows();
    EXPECT_TRUE(pQueues->TakeRemovals().empty());
    EXPECT_GT(pSecond->GetErrorCount(), 0);
}

// A check of 300 rows in batches of 32: every tenth file is no library
// link, every fifteenth is gone.  Its findings are those of a row-by-row
// check, in row order, whatever the batch size.  Killed while it opens the
// files, it has changed nothing (rows and files as before), and the check
// run again hands over the same rows.
TEST_F(CleanLibraryRunPg, ABatchedCheckHandsOverWhatARowByRowOneDoesAndAKilledOneChangesNothing)
{
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    constexpr int64_t kRows = 300;
    std::vector<std::array<int64_t, 7>> expected;
    for (int64_t n = 0; n < kRows; ++n) {
        const int64_t nDirectory = n / 40 + 1;
        const int64_t nFile = n % 40 + 1;
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kClient, 5, 1, nDirectory, nFile, 1);
        const std::string sPath = Path("loc1/" + sLogical);
        const bool bGone = n % 15 == 7;
        const bool bPlain = n % 10 == 3;
        if (!bGone) {
            std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
            std::ofstream(sPath, std::ios::binary) << StoredHeaderBytes(12, bPlain ? 0x2000 : 0x22000, 5, "f") + "hi";
        }
        if (bGone || bPlain)
            expected.push_back({kAccount, kClient, 5, 1, nDirectory, nFile, 1});
        ASSERT_TRUE(m_Db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, "
                              "file_id, gen_id) VALUES (900, 3, 4, 5, 1, " + std::to_string(nDirectory) + ", " +
                              std::to_string(nFile) + ", 1)"));
    }
    auto removals = [&] {
        std::vector<std::array<int64_t, 7>> removed;
        for (const auto& removal : pQueues->TakeRemovals())
            if (removal.bLibFiles)
                removed.push_back(removal.ids);
        return removed;
    };
    for (const size_t nBatch : {size_t{1}, size_t{32}, CCleanLibrary::kLibFilesBatchRows}) {
        SCOPED_TRACE(nBatch);
        auto pCheck = std::make_shared<CCleanLibrary>(nullptr);
        pCheck->CheckLibFilesRows(nBatch);
        EXPECT_EQ(removals(), expected);
        EXPECT_EQ(pCheck->GetErrorCount(), 0);
    }

    const std::string sRows = m_Db.Query("SELECT count(*) FROM lib_files");
    CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
    ASSERT_EQ(killer.Error(), "");
    EXPECT_EQ(killer.AtFileOp(FSFaultKind::Open, 150,
                              [] { std::make_shared<CCleanLibrary>(nullptr)->CheckLibFilesRows(32); }),
              "");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM lib_files"), sRows);
    EXPECT_TRUE(removals().empty());
    auto pAgain = std::make_shared<CCleanLibrary>(nullptr);
    pAgain->CheckLibFilesRows(32);
    EXPECT_EQ(removals(), expected);
}

} // namespace
