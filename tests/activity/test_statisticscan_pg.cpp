// The statistics scan over stored files of a real location of the live
// storage, on the test PostgreSQL: the buckets of both scales with their
// boundaries and kinds, the published and the saved forms, the resume after
// a saved position, a finished scan never counted twice, and revocations
// inside and between sets as well as a stop, each resumed to the full count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "activity/maintenance/statisticscan.h"
#include "common/filetree.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "system/chain/activitymanager.h"

namespace {

namespace fs = std::filesystem;
using Position = CStoreScan::Position;

CStatisticScanList Item(int32_t nType, double dLimit, int64_t nFiles = 0, double dValue = 0)
{
    CStatisticScanList item;
    item.m_nType = nType;
    item.m_dLimit = dLimit;
    item.m_nFiles = nFiles;
    item.m_dProtSize = dValue;
    return item;
}

// Stops or revokes at a file or at the end of a set.
class CInterruptedScan : public CStoreScan {
public:
    using CStoreScan::CStoreScan;
    Position m_RevokeAtFile{-1};
    Position m_StopAtFile{-1};
    int64_t m_nRevokeAfterSet = -1;

protected:
    void OnFileRead(const Position& position) override
    {
        if (position == m_RevokeAtFile)
            Abort("displaced", false);
        if (position == m_StopAtFile)
            StopWithReason(kStopReasonUser, nullptr);
    }
    void OnSetEnd(int64_t, int64_t, int64_t nSet) override
    {
        if (nSet == m_nRevokeAfterSet)
            Abort("displaced", false);
    }
};

class StatisticScanPg : public CServerStorageTest {
protected:
    StatisticScanPg() : CServerStorageTest("qvstatscan_", true) {}

    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CServerStorageTest::TearDown();
    }
    // A stored generation at the position: a header with the protected
    // size and flags, padded to nStored bytes (at least the 79 of the
    // header).
    void Put(const Position& p, uint64_t nProtected, uint64_t nFlags, size_t nStored)
    {
        extendfs::CDataHeader header = NoCipherHeader(nProtected);
        header.streamSize = 0;
        header.fileFlags = nFlags;
        std::string s = EncodeStoredHeader<std::string>(header, false);
        ASSERT_LE(s.size(), nStored);
        s.resize(nStored, 'x');
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
        WriteFileBytes(Path("loc1/" + sLogical), s);
    }
    std::shared_ptr<CStoreScan> Start(const std::vector<CStatisticScanList>& vItems)
    {
        CApiError error;
        std::shared_ptr<CStoreScan> pScan;
        EXPECT_TRUE(StartStatisticScan(m_Activities, vItems, error, &pScan)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pScan;
    }
    std::shared_ptr<CInterruptedScan> StartInterrupted(const std::vector<CStatisticScanList>& vItems,
                                                       const std::function<void(CInterruptedScan&)>& fnArm)
    {
        auto pScan = std::make_shared<CInterruptedScan>(vItems);
        fnArm(*pScan);
        CApiError error;
        EXPECT_TRUE(m_Activities.StartActivity(pScan, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pScan;
    }
    // Files counted in all saved stored-size buckets.
    int64_t SavedFiles() { return std::stoll(m_Db.Query("SELECT coalesce(sum(files), 0) FROM statisticscan WHERE qv_type = 1")); }
    std::string State() { return m_Db.Query("SELECT endtime <> 0, runTimePoint FROM statisticscanstate"); }

    CActivityManager m_Activities;
};

TEST_F(StatisticScanPg, FilesLandInTheBucketsOfBothScales)
{
    // stored size, protected size, flags
    struct File {
        size_t nStored;
        uint64_t nProtected;
        uint64_t nFlags;
    } const files[] = {
        {100, 500, 0x8000 | 0x4000},   // stored bucket <= 100, protected <= 500; a master only
        {101, 501, 0x4000 | 0x20000},  // stored <= 1000, protected above; a delta only
        {1000, 0, 0x80000},            // stored <= 1000, protected <= 500; a library link
        {1001, 7000, 0},               // both in the last buckets; plain
    };
    int64_t nFile = 1;
    for (const File& f : files)
        Put({5, 7, 2, 1, 3, nFile++, 1}, f.nProtected, f.nFlags, f.nStored);
    // Limits unsorted in the request; a protected scale of one limit.
    std::shared_ptr<CStoreScan> pScan =
        Start({Item(1, 1000), Item(1, 100), Item(2, 500), Item(3, -1, -1, -1)});
    ASSERT_NE(pScan, nullptr);
    EXPECT_EQ(pScan->GetErrorCount(), 0);

    struct Expected {
        int32_t nType;
        double dLimit;
        int64_t nFiles;
        double dProtected;
        double dStored;
        int64_t nMasters, nDeltas, nLibraries;
    };
    // Published: protected-size buckets (type 1) first, then stored-size
    // buckets (type 2), then the scope.
    const std::vector<Expected> published = {
        {1, 500, 2, 500, 1100, 1, 0, 1},
        {1, -1, 2, 7501, 1102, 0, 1, 0},
        {2, 100, 1, 500, 100, 1, 0, 0},
        {2, 1000, 2, 501, 1101, 0, 1, 1},
        {2, -1, 1, 7000, 1001, 0, 0, 0},
    };
    CStatisticScanResp resp;
    std::vector<CStatisticScanList> vList;
    ReadStatisticScan(resp, vList);
    ASSERT_EQ(vList.size(), published.size() + 1);
    for (size_t n = 0; n < published.size(); ++n) {
        SCOPED_TRACE(n);
        const Expected& e = published[n];
        EXPECT_EQ(vList[n].m_nType, e.nType);
        EXPECT_EQ(vList[n].m_dLimit, e.dLimit);
        EXPECT_EQ(vList[n].m_nFiles, e.nFiles);
        EXPECT_EQ(vList[n].m_dProtSize, e.dProtected);
        EXPECT_EQ(vList[n].m_dStoredSize, e.dStored);
        EXPECT_EQ(vList[n].m_nMasters, e.nMasters);
        EXPECT_EQ(vList[n].m_nDeltas, e.nDeltas);
        EXPECT_EQ(vList[n].m_nLibraries, e.nLibraries);
    }
    EXPECT_EQ(vList.back().m_nType, 3);
    EXPECT_EQ(resp.m_nState, 0);
    EXPECT_EQ(resp.m_sStatus, "(data/)");
    EXPECT_NE(resp.m_nEndTime, 0);
    // Saved: the stored-size buckets as type 1, the protected ones as 2,
    // and the scope.
    EXPECT_EQ(m_Db.Query("SELECT qv_type, qv_limit, files, masters, mastersqvsize FROM statisticscan "
                         "ORDER BY qv_type, qv_limit = -1, qv_limit"),
              "1|100|1|1|100\n1|1000|2|0|0\n1|-1|1|0|0\n2|500|2|1|100\n2|-1|2|0|0\n3|-1|-1|0|0\n");
    EXPECT_EQ(State(), "t|0-0-0-0-0-0-0\n");
}

TEST_F(StatisticScanPg, AResumeStartsRightAfterTheSavedPosition)
{
    const std::vector<Position> before = {
        {5, 6, 9, 1, 1, 1, 1}, {5, 7, 2, 1, 3, 39, 9}, {5, 7, 2, 1, 3, 40, 1}, {5, 7, 2, 1, 3, 40, 2}};
    const std::vector<Position> after = {
        {5, 7, 2, 1, 3, 40, 3}, {5, 7, 2, 1, 3, 41, 1}, {5, 7, 2, 1, 4, 1, 1}, {5, 7, 2, 2, 1, 1, 1},
        {5, 7, 3, 1, 1, 1, 1},  {5, 8, 1, 1, 1, 1, 1},  {6, 1, 1, 1, 1, 1, 1}};
    for (const auto* pList : {&before, &after})
        for (const Position& p : *pList)
            Put(p, 10, 0, 200);
    // A saved, unfinished scan: one bucket of 100 files, stopped at
    // (5, 7, 2, 1, 3, 40, 2).
    m_Db.Exec("INSERT INTO statisticscan (qv_type, qv_limit, files) VALUES (1, -1, 100), (2, -1, 100)");
    m_Db.Exec("UPDATE statisticscanstate SET connecttime = 5, endtime = 0, runTimePoint = '5-7-2-1-3-40-2'");
    std::shared_ptr<CStoreScan> pScan = Start({});
    ASSERT_NE(pScan, nullptr);
    EXPECT_EQ(pScan->GetErrorCount(), 0);
    EXPECT_EQ(SavedFiles(), 100 + static_cast<int64_t>(after.size()));
    EXPECT_EQ(State(), "t|0-0-0-0-0-0-0\n");

    // A start without items after a finished scan begins at zero.
    Start({});
    EXPECT_EQ(SavedFiles(), static_cast<int64_t>(before.size() + after.size()));
}

TEST_F(StatisticScanPg, AFailedSaveKeepsThePreviousScanWhole)
{
    Put({5, 7, 2, 1, 1, 1, 1}, 10, 0, 150);
    m_Db.Exec("INSERT INTO statisticscan (qv_type, qv_limit, files) VALUES (1, -1, 100), (2, -1, 100)");
    m_Db.Exec("UPDATE statisticscanstate SET connecttime = 5, endtime = 0, runTimePoint = '5-7-2-1-3-40-2'");
    const std::string sSaved = "SELECT qv_type, qv_limit, files FROM statisticscan ORDER BY qv_type";
    const std::string sBefore = m_Db.Query(sSaved);
    // The protected-size buckets (saved as type 2) are refused: the stored
    // ones, written before them, and the new state must not stay.
    m_Db.Exec("CREATE FUNCTION refuse_scan_row() RETURNS trigger LANGUAGE plpgsql AS "
              "$$ BEGIN RAISE EXCEPTION 'refused'; END $$");
    m_Db.Exec("CREATE TRIGGER refuse_scan_row BEFORE INSERT ON statisticscan FOR EACH ROW "
              "WHEN (NEW.qv_type = 2) EXECUTE FUNCTION refuse_scan_row()");
    std::shared_ptr<CStoreScan> pScan = Start({Item(1, 100), Item(2, 500)});
    ASSERT_NE(pScan, nullptr);
    EXPECT_GT(pScan->GetErrorCount(), 0);
    EXPECT_EQ(m_Db.Query(sSaved), sBefore);
    EXPECT_EQ(State(), "f|5-7-2-1-3-40-2\n");
    m_Db.Exec("DROP TRIGGER refuse_scan_row ON statisticscan");
    m_Db.Exec("DROP FUNCTION refuse_scan_row()");
}

TEST_F(StatisticScanPg, RevocationsAndStopsResumeToTheFullCount)
{
    // Three sets of client 7 with three files each, one set of client 8.
    std::vector<Position> all;
    for (int64_t nSet : {2, 3, 4})
        for (int64_t nFile : {1, 2, 3})
            all.push_back({5, 7, nSet, 1, 1, nFile, 1});
    all.push_back({5, 8, 1, 1, 1, 1, 1});
    for (const Position& p : all)
        Put(p, 10, 0, 150);
    const std::vector<CStatisticScanList> items = {Item(1, 100)};

    // Inside a set: the rest of set 3 is left, the scan goes on and ends.
    auto pScan = StartInterrupted(items, [](CInterruptedScan& s) { s.m_RevokeAtFile = {5, 7, 3, 1, 1, 1, 1}; });
    EXPECT_EQ(SavedFiles(), static_cast<int64_t>(all.size()) - 2);
    EXPECT_EQ(State(), "t|0-0-0-0-0-0-0\n");

    // Between sets: the scan ends unfinished at the last file of set 2,
    // and a resume counts the rest once.
    pScan = StartInterrupted(items, [](CInterruptedScan& s) { s.m_nRevokeAfterSet = 2; });
    EXPECT_EQ(SavedFiles(), 3);
    EXPECT_EQ(State(), "f|5-7-2-1-1-3-1\n");
    CStatisticScanResp resp;
    std::vector<CStatisticScanList> vList;
    ReadStatisticScan(resp, vList);
    EXPECT_EQ(resp.m_nState, 2);
    EXPECT_NE(resp.m_sStatus.find("Stopped at ("), std::string::npos) << resp.m_sStatus;
    Start({});
    EXPECT_EQ(SavedFiles(), static_cast<int64_t>(all.size()));

    // A stop by the operator mid-set, then a resume.
    pScan = StartInterrupted(items, [](CInterruptedScan& s) { s.m_StopAtFile = {5, 7, 4, 1, 1, 2, 1}; });
    EXPECT_EQ(SavedFiles(), 8);
    EXPECT_EQ(State(), "f|5-7-4-1-1-2-1\n");
    Start({});
    EXPECT_EQ(SavedFiles(), static_cast<int64_t>(all.size()));
}

}  // namespace

namespace {

TEST_F(StatisticScanPg, UnreadableHeadersAndDeactivatedClientsAreNotCounted)
{
    m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (5, 'A5')");
    m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (7, 'A5', 'C7', 1), "
              "(8, 'A5', 'C8', 3)");
    Put({5, 7, 1, 1, 1, 1, 1}, 10, 0, 100);
    Put({5, 8, 1, 1, 1, 1, 1}, 10, 0, 100);
    // Not a stored file: too short for any header.
    std::string sLogical;
    g_sPathManager.GetSetPath(sLogical, 5, 7, 1, 1, 1, 2, 1);
    std::ofstream(Path("loc1/" + sLogical), std::ios::binary) << "junk";
    std::shared_ptr<CStoreScan> pScan = Start({Item(1, 100)});
    ASSERT_NE(pScan, nullptr);
    EXPECT_EQ(SavedFiles(), 1);
    EXPECT_EQ(pScan->GetErrorCount(), 1);
    CApiError last;
    pScan->GetLastError(last);
    EXPECT_NE(last.m_sText.find(sLogical), std::string::npos) << last.m_sText;
    EXPECT_EQ(State(), "t|0-0-0-0-0-0-0\n");
    // A scope of one set of the deactivated client: nothing is read, and the
    // scope is saved with the scan.
    pScan = Start({Item(1, 100), Item(3, 5, 8, 1)});
    EXPECT_EQ(SavedFiles(), 0);
    EXPECT_EQ(m_Db.Query("SELECT qv_limit, files, prot_size FROM statisticscan WHERE qv_type = 3"), "5|8|1\n");
}

}  // namespace
