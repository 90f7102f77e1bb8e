// The trash emptying of one storage location of the live storage, run by the
// real activity manager on the test PostgreSQL in Europe/Berlin with an
// injected clock: the cut-off (local midnight, days back) exactly at its
// second across both clock changes, the names that are not trash, links
// never followed, emptied directories, the temporary directory, a failing
// deletion, and the trash figures against a rescan.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "activity/maintenance/emptytrashactivity.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/tempdir.h"
#include "common/timezone.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/monitorrecords.h"
#include "platform/platformfsfaults.h"
#include "system/chain/activitymanager.h"

namespace {

namespace fs = std::filesystem;

// A local time in the test's zone.
time_t Local(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    struct tm t {};
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    t.tm_isdst = -1;
    return mktime(&t);
}

class TrashEmptyingPg : public CServerStorageTest {
protected:
    TrashEmptyingPg() : CServerStorageTest("qvtrashempty_", true, {}) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(Path("loc1/data"));
        fs::create_directories(Path("loc1/tmp"));
        m_pLocation = new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0);
        m_Locations.Use({m_pLocation});
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CServerStorageTest::TearDown();
    }
    std::string Trash() const { return Path("loc1/trash"); }
    // A trashed file named as the removal at tDeleted names it.
    std::string Trashed(const std::string& sRel, time_t tDeleted, size_t nSize)
    {
        const std::string sPath = m_pLocation->TrashName(sRel, tDeleted, ++m_nSequence);
        PutAt(sPath, nSize);
        return sPath;
    }
    static void PutAt(const std::string& sPath, size_t nSize)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << std::string(nSize, 't');
    }
    // The trash figures from what the trash holds.
    void RecountTrash()
    {
        int64_t nFiles = 0, nSize = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(Trash(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && !it->is_symlink()) {
                ++nFiles;
                nSize += static_cast<int64_t>(it->file_size());
            }
        m_nTrashFiles = nFiles;
        m_nTrashSize = nSize;
    }
    void ExpectTrashFiguresEqualRescan()
    {
        RecountTrash();
        EXPECT_EQ(m_pLocation->GetTrashFiles(), m_nTrashFiles);
        EXPECT_EQ(m_pLocation->GetTrashSize(), m_nTrashSize);
    }
    // Sets the trash figures from a rescan, then runs the activity.
    std::shared_ptr<CEmptyTrash> RunTrash(int32_t nWorkers, int32_t nDays, time_t tNow)
    {
        RecountTrash();
        m_pLocation->RemoveFromTrash(m_pLocation->GetTrashSize(), m_pLocation->GetTrashFiles());
        extendfs::LocationUsageDelta delta;
        delta.trashFilesAdded = m_nTrashFiles;
        delta.trashSizeAdded = m_nTrashSize;
        m_pLocation->ApplyDeltas(delta);
        auto pActivity = std::make_shared<CEmptyTrash>(m_pLocation, nWorkers, nDays, "test", tNow);
        CApiError error;
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pActivity;
    }

    CScopedTimeZone m_Zone{"Europe/Berlin"};
    CActivityManager m_Activities;
    extendfs::CStorageLocation* m_pLocation = nullptr;
    int64_t m_nSequence = 0;
    int64_t m_nTrashFiles = 0;
    int64_t m_nTrashSize = 0;
};

TEST_F(TrashEmptyingPg, TheCutOffHoldsToTheSecondAcrossClockChanges)
{
    struct Case {
        const char* pszWhen;
        time_t tNow;
        int32_t nDays;
        time_t tCutOff;
    } const cases[] = {
        // The day the clocks go forward, and the day after it.
        {"spring, today", Local(2024, 3, 31, 12, 0, 0), 0, Local(2024, 3, 31, 0, 0, 0)},
        {"spring, negative days", Local(2024, 3, 31, 3, 0, 0), -4, Local(2024, 3, 31, 0, 0, 0)},
        // A day is 86400 s back: from 00:30 after the short day that is
        // 23:30 the evening before it.
        {"spring, one day", Local(2024, 4, 1, 0, 30, 0), 1, Local(2024, 3, 30, 0, 0, 0)},
        {"spring, one day later", Local(2024, 4, 1, 1, 0, 0), 1, Local(2024, 3, 31, 0, 0, 0)},
        // The day the clocks go back; 24 hours before 00:30 after it.
        {"autumn, one day", Local(2024, 10, 28, 0, 30, 0), 1, Local(2024, 10, 27, 0, 0, 0)},
        {"autumn, seven days", Local(2024, 11, 3, 23, 59, 59), 7, Local(2024, 10, 27, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhen);
        fs::remove_all(Trash());
        const std::string sBefore = Trashed("data/a/before", c.tCutOff - 1, 11);
        const std::string sAt = Trashed("data/a/at", c.tCutOff, 13);
        const std::string sAfter = Trashed("data/b/after", c.tCutOff + 3600, 17);
        std::shared_ptr<CEmptyTrash> pActivity = RunTrash(2, c.nDays, c.tNow);
        EXPECT_EQ(pActivity->GetCutOff(), c.tCutOff);
        EXPECT_FALSE(fs::exists(sBefore));
        EXPECT_TRUE(fs::exists(sAt));
        EXPECT_TRUE(fs::exists(sAfter));
        EXPECT_EQ(pActivity->GetDeletedFiles(), 1);
        EXPECT_EQ(pActivity->GetDeletedBytes(), 11);
        EXPECT_EQ(pActivity->GetErrorCount(), 0);
        ExpectTrashFiguresEqualRescan();
    }
}

TEST_F(TrashEmptyingPg, OnlyOldTrashFilesGoAndLinksAreNeverFollowed)
{
    const time_t tNow = Local(2025, 6, 15, 10, 0, 0);
    const std::string sOld = ".DEL_20250101120000001";
    // Trash, in several directories, with one and with three workers' worth.
    std::vector<std::string> vGone;
    for (int n = 0; n < 40; ++n)
        vGone.push_back(Trashed("data/t" + std::to_string(n % 5) + "/s" + std::to_string(n % 3) + "/f" +
                                    std::to_string(n),
                                Local(2025, 6, 1, 0, 0, n), 100 + n));
    // Not trash: no or a broken suffix, a year before 1900, the suffix only
    // in a directory name, a link with a trash name.
    const std::vector<std::string> vKept = {
        Trash() + "/data/plain",
        Trash() + "/data/short.DEL_2025",
        Trash() + "/data/old.DEL_18991231235959001",
        Trash() + "/data/dir" + sOld + "/file",
        Trash() + "/data/x" + sOld + ".tail",
    };
    for (const std::string& s : vKept)
        PutAt(s, 5);
    // Outside the trash, reached only through links.
    PutAt(Path("outside/target" + sOld), 9);
    fs::create_symlink(Path("outside/target" + sOld), Trash() + "/data/link" + sOld);
    fs::create_directory_symlink(Path("outside"), Trash() + "/data/dirlink");

    std::shared_ptr<CEmptyTrash> pActivity = RunTrash(3, 7, tNow);
    for (const std::string& s : vGone)
        EXPECT_FALSE(fs::exists(s)) << s;
    for (const std::string& s : vKept)
        EXPECT_TRUE(fs::exists(s)) << s;
    EXPECT_TRUE(fs::exists(Path("outside/target" + sOld)));
    EXPECT_TRUE(fs::is_symlink(Trash() + "/data/link" + sOld));
    EXPECT_EQ(pActivity->GetDeletedFiles(), 40);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    // The monitor record is the status block: the final line with the
    // figures.
    SysMonitorLogList monitor;
    pActivity->GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_nValue1, 40);
    EXPECT_EQ(monitor.m_nKind, kMonitorKindFinal);
    EXPECT_NE(monitor.m_sText.find("completed"), std::string::npos) << monitor.m_sText;
    ExpectTrashFiguresEqualRescan();
    // The leaf directories emptied went in this run; a parent goes in this
    // run only when a worker emptied its sub-directories before the
    // parent's own listing ended, else in the next one.
    EXPECT_FALSE(fs::exists(Trash() + "/data/t0/s0"));
    RunTrash(0, 7, tNow);
    EXPECT_FALSE(fs::exists(Trash() + "/data/t0"));
    EXPECT_TRUE(fs::exists(Trash() + "/data/plain"));
}

TEST_F(TrashEmptyingPg, ADeletionThatFailsKeepsTheFileAndItsFigures)
{
    const time_t tNow = Local(2025, 6, 15, 10, 0, 0);
    const std::string sFirst = Trashed("data/a/f1", Local(2025, 1, 1, 0, 0, 0), 10);
    const std::string sSecond = Trashed("data/a/f2", Local(2025, 1, 1, 0, 0, 1), 20);
    platformfs::CFSFaultInjector faults;
    faults.Arm(FSFaultKind::Unlink, 1, EIO);
    std::shared_ptr<CEmptyTrash> pActivity = RunTrash(0, 0, tNow);
    EXPECT_TRUE(faults.Fired(FSFaultKind::Unlink));
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    EXPECT_EQ(pActivity->GetDeletedFiles(), 1);
    EXPECT_NE(fs::exists(sFirst), fs::exists(sSecond));
    ExpectTrashFiguresEqualRescan();
    EXPECT_TRUE(fs::exists(Trash() + "/data/a"));
}

// The trash and temporary directories may themselves be links (to a mounted
// volume): each walk starts through its link.
TEST_F(TrashEmptyingPg, TrashAndTemporaryDirectoriesThatAreLinksAreWalked)
{
    const std::string sOld = Trashed("data/a/f", Local(2025, 6, 1, 0, 0, 0), 30);
    fs::rename(Trash(), Path("trashvolume"));
    fs::create_directory_symlink(Path("trashvolume"), Trash());
    PutAt(Path("tmpvolume/upload"), 20);
    fs::remove_all(Path("loc1/tmp"));
    fs::create_directory_symlink(Path("tmpvolume"), Path("loc1/tmp"));
    m_pLocation->SetUsage(10, 5000);
    std::shared_ptr<CEmptyTrash> pActivity = RunTrash(0, 7, time(nullptr) + 31 * 86400);
    EXPECT_FALSE(fs::exists(sOld));
    EXPECT_FALSE(fs::exists(Path("tmpvolume/upload")));
    EXPECT_EQ(pActivity->GetDeletedFiles(), 2);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_TRUE(fs::is_symlink(Trash()));
}

TEST_F(TrashEmptyingPg, TemporaryFilesGoAfterThirtyDaysSubdirectoriesAndResumedOnesNever)
{
    PutAt(Path("loc1/tmp/upload1"), 1000);
    PutAt(Path("loc1/tmp/upload2"), 500);
    PutAt(Path("loc1/tmp/sub/kept"), 70);
    // The temporary files of an upload and of a replicated file that go on
    // later.
    PutAt(Path("loc1/tmp/resumed"), 300);
    PutAt(Path("loc1/tmp/replicated"), 200);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO resume_files (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, "
                          "storage_id, temp_name) VALUES (1, 2, 3, 1, 6, 9, 1, 1, '" + Path("loc1/tmp/resumed") +
                          "')") &&
                m_Db.Exec("INSERT INTO replication_resume (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, "
                          "storage_id, temp_name) VALUES (1, 2, 3, 1, 6, 10, 1, 1, '" + Path("loc1/tmp/replicated") +
                          "')"));
    fs::create_symlink(Path("loc1/data"), Path("loc1/tmp/link"));
    m_pLocation->SetUsage(10, 5000);
    // Their status changed just now: nothing is old enough.
    RunTrash(1, 0, time(nullptr));
    EXPECT_TRUE(fs::exists(Path("loc1/tmp/upload1")));
    EXPECT_EQ(m_pLocation->GetUsedSize(), 5000);
    // Seen from 31 days on, the two files directly in tmp go and are
    // charged; the subdirectory and the link stay.
    std::shared_ptr<CEmptyTrash> pActivity = RunTrash(0, 0, time(nullptr) + 31 * 86400);
    EXPECT_FALSE(fs::exists(Path("loc1/tmp/upload1")));
    EXPECT_FALSE(fs::exists(Path("loc1/tmp/upload2")));
    EXPECT_TRUE(fs::exists(Path("loc1/tmp/sub/kept")));
    EXPECT_TRUE(fs::is_symlink(Path("loc1/tmp/link")));
    EXPECT_TRUE(fs::exists(Path("loc1/tmp/resumed")));
    EXPECT_TRUE(fs::exists(Path("loc1/tmp/replicated")));
    EXPECT_EQ(pActivity->GetDeletedFiles(), 2);
    EXPECT_EQ(m_pLocation->GetUsedFiles(), 8);
    EXPECT_EQ(m_pLocation->GetUsedSize(), 3500);
}

// What the session row shows: the days after their correction, the
// location's root and who asked; a schedule's id as written.
TEST_F(TrashEmptyingPg, TheDescriptionNamesTheDaysTheRootAndTheRequester)
{
    const struct {
        int32_t nDays;
        const char* pszDays;
    } cases[] = {{-3, "0"}, {0, "0"}, {7, "7"}};
    for (const auto& c : cases) {
        CEmptyTrash activity(m_pLocation, 0, c.nDays, "op - 10.0.0.1");
        EXPECT_EQ(activity.GetDescription(), std::string("Empty trash files older than ") + c.pszDays +
                                                 " day(s) from '" + m_pLocation->GetRootPath() +
                                                 "' by 'op - 10.0.0.1'.")
            << c.nDays;
        EXPECT_EQ(activity.GetTitle(), m_pLocation->GetRootPath());
    }
    EXPECT_EQ(ScheduleTriggerText(12345), "Schedule '12345'");
}

TEST(TrashTime, ReadsTheSuffixAfterTheLastDot)
{
    CScopedTimeZone zone("Europe/Berlin");
    time_t t = 0;
    EXPECT_TRUE(CEmptyTrash::TrashTime("/t/a.b/f.DEL_20240331030000007", t));
    EXPECT_EQ(t, Local(2024, 3, 31, 3, 0, 0));
    for (const char* psz : {"/t/f", "/t/f.DEL_2024033103", "/t/f.DEL_18000101000000001", "/t/a.DEL_20240101000000/f",
                            "/t/f.DEL_x20240101000000"})
        EXPECT_FALSE(CEmptyTrash::TrashTime(psz, t)) << psz;
}

}  // namespace
