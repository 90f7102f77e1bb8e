// The storage file-system monitor over the live storage and the test
// server's qv_filesys: the mounted file systems it offers (from a mount
// table the case gives), the monitored list it loads and saves, and the
// check with its ten attempts, nine pauses and the stop of the server (a
// recording stop; the server's own is tested in tests/qvsystem).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/pgstoragefixture.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "qvlocale/localizedstring.h"

namespace fsmontest {

// What the monitor asked of the server, in order.
class CRecordingStop : public IMountFailureStop {
public:
    bool SendStopMail(const std::string& sSubject, const std::string& sBody, CApiError& error) override
    {
        m_Steps.push_back("mail");
        m_sSubject = sSubject;
        m_sBody = sBody;
        if (m_bMailFails)
            error.SetError(-1, "no mail today", 0x301);
        return !m_bMailFails;
    }
    void StopActivities(int nReason) override { m_Steps.push_back("activities " + std::to_string(nReason)); }
    void SetStopState(int nState) override { m_Steps.push_back("state " + std::to_string(nState)); }

    std::vector<std::string> m_Steps;
    std::string m_sSubject;
    std::string m_sBody;
    bool m_bMailFails = false;
};

class FileSysMonitorTest : public CPgStorageTest {
protected:
    FileSysMonitorTest() : CPgStorageTest("qvfsmon_", {1, 2}) {}

    void SetUp() override
    {
        CPgStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("qv_filesys");
        m_sLoc1 = Path("loc1");
        m_sLoc2 = Path("loc2");
        m_Table = {{"/", 100}, {m_sLoc1, 100}, {m_sLoc2, 100}};
        m_Monitor.SetMountTableSource([this](const std::vector<std::string>&, std::vector<SMountedFileSystem>& entries,
                                             CApiError& error) {
            ++m_nReads;
            if (m_OnRead)
                m_OnRead(m_nReads);
            if (m_bTableFails) {
                error.SetError(-1, "mount table unreadable", 0x301);
                return false;
            }
            entries = m_Table;
            return true;
        });
        m_Monitor.SetPause([this](int nSeconds) { m_Pauses.push_back(nSeconds); });
        m_pPreviousStop = GetMountFailureStop();
        SetMountFailureStop(&m_Stop);
        m_bDebug = g_Debug.IsEnabled();
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            SetMountFailureStop(m_pPreviousStop);
            g_Debug.SetEnabled(m_bDebug);
            std::error_code ec;
            std::filesystem::permissions(m_sLoc2, std::filesystem::perms::owner_all, ec);
        }
        CPgStorageTest::TearDown();
    }

    void Monitor(const std::vector<std::string>& rows)
    {
        Exec("DELETE FROM qv_filesys");
        for (const std::string& sRow : rows)
            Exec("INSERT INTO qv_filesys (filesys) VALUES ('" + sRow + "')");
        m_Monitor.Invalidate();
    }
    void ExpectStopped(const std::string& sLastErrorPart)
    {
        EXPECT_EQ(m_Stop.m_Steps, (std::vector<std::string>{"mail", "activities 20", "state 3"}));
        EXPECT_EQ(m_Stop.m_sSubject,
                  CTranslatedLocalizedString("QVERR_FS_UNMOUNT_STOP_SUBJ", CFormattableData(GetHostName().c_str()))
                      .m_sText);
        EXPECT_EQ(m_Stop.m_sBody.rfind("Qv-System service will stop due to ", 0), 0u) << m_Stop.m_sBody;
        EXPECT_NE(m_Stop.m_sBody.find(sLastErrorPart), std::string::npos) << m_Stop.m_sBody;
    }
    void ExpectTenAttemptsNinePauses()
    {
        EXPECT_EQ(m_nReads, 10);
        ASSERT_EQ(m_Pauses.size(), 9u);
        for (int nSeconds : m_Pauses) {
            EXPECT_GE(nSeconds, 1);
            EXPECT_LE(nSeconds, 10);
        }
    }

    CQvFileSysMonitor m_Monitor;
    CRecordingStop m_Stop;
    IMountFailureStop* m_pPreviousStop = nullptr;
    bool m_bDebug = false;
    std::string m_sLoc1;
    std::string m_sLoc2;
    std::vector<SMountedFileSystem> m_Table;
    bool m_bTableFails = false;
    std::function<void(int)> m_OnRead;
    int m_nReads = 0;
    std::vector<int> m_Pauses;
};

}  // namespace fsmontest

using fsmontest::FileSysMonitorTest;

// Offered: the mount points on a location's branch with blocks, the table's
// last entry first; the probe files leave nothing behind.
TEST_F(FileSysMonitorTest, OffersTheMountsHoldingALocationLastFirstWithoutEmptyOnes)
{
    m_Table = {{"/", 100},         {"/proc", 0},          {Path(""), 100}, {m_sLoc1, 100},
               {m_sLoc2, 0},       {"/elsewhere/x", 100}, {m_sLoc1 + "/data/deeper", 5}};
    std::vector<std::string> mounted = {"stale"};
    CApiError error;
    ASSERT_TRUE(m_Monitor.GetMountedFileSystems(mounted, error)) << error.m_sText;
    EXPECT_EQ(mounted, (std::vector<std::string>{m_sLoc1 + "/data/deeper", m_sLoc1, Path(""), "/"}));
    for (const std::string& sRoot : {m_sLoc1, m_sLoc2})
        for (const auto& entry : std::filesystem::directory_iterator(sRoot))
            EXPECT_EQ(entry.path().filename(), "data") << "a probe file stayed: " << entry.path();

    // Without a location nothing is offered, "/" neither.
    m_Locations.Use({});
    ASSERT_TRUE(m_Monitor.GetMountedFileSystems(mounted, error)) << error.m_sText;
    EXPECT_TRUE(mounted.empty());
}

// Every location is probed, the failing ones named; one of the deleted group
// is not probed; a failed probe leaves the list as it was.
TEST_F(FileSysMonitorTest, AnUnwritableLocationFailsTheProbeWithItsRoot)
{
    std::filesystem::remove_all(m_sLoc2);
    std::vector<std::string> mounted = {"kept"};
    CApiError error;
    EXPECT_FALSE(m_Monitor.GetMountedFileSystems(mounted, error));
    EXPECT_EQ(error.m_nType, CQvFileSysMonitor::kProbeErrorType);
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_NE(error.m_sText.find(m_sLoc2), std::string::npos) << error.m_sText;
    EXPECT_EQ(error.m_sText.find(m_sLoc1), std::string::npos) << error.m_sText;
    EXPECT_EQ(mounted, std::vector<std::string>{"kept"});
    EXPECT_EQ(m_nReads, 0) << "the mount table is read only after every probe passed";

    extendfs::LocationMap locations;
    g_sPathManager.GetExtendFS()->GetLocationMap(locations);
    locations.at(2)->SetExtGroupId(extendfs::CStorageLocation::kDeletedGroup);
    error.Clear();
    EXPECT_TRUE(m_Monitor.GetMountedFileSystems(mounted, error)) << error.m_sText;
}

// The rows that hold a location, in the table's order; the others dropped.
TEST_F(FileSysMonitorTest, LoadsTheRowsThatHoldALocationAndSavesAWholeListOrNothing)
{
    Monitor({"/elsewhere", m_sLoc2 + "/sub", "/", m_sLoc1 + "x"});
    std::vector<std::string> loaded = {"stale"};
    CApiError error;
    ASSERT_TRUE(m_Monitor.LoadFileSystems(loaded, error)) << error.m_sText;
    EXPECT_EQ(loaded, (std::vector<std::string>{m_sLoc2 + "/sub", "/"}));
    ASSERT_TRUE(m_Monitor.Reload(error)) << error.m_sText;
    EXPECT_EQ(m_Monitor.GetMonitoredFileSystems(), loaded);

    // A save replaces the rows; an entry given twice is stored once.
    ASSERT_TRUE(m_Monitor.SaveFileSystems({m_sLoc1, "/", m_sLoc1}, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT filesys FROM qv_filesys ORDER BY filesys", 1), "/\n" + m_sLoc1 + "\n");
    // A list whose second entry cannot be stored (not valid UTF-8) leaves the
    // old rows, and says which entry failed.
    error.Clear();
    EXPECT_FALSE(m_Monitor.SaveFileSystems({m_sLoc2, "/bad\xff\xfe"}, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(Rows("SELECT filesys FROM qv_filesys ORDER BY filesys", 1), "/\n" + m_sLoc1 + "\n");
    // The connection is usable afterwards (the transaction was rolled back).
    ASSERT_TRUE(m_Monitor.SaveFileSystems({}, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_filesys", 1), "0\n");
}

TEST_F(FileSysMonitorTest, AnUnreadableListFailsTheLoad)
{
    Exec("DROP TABLE pg_temp.qv_filesys");
    Exec("CREATE TEMP TABLE qv_filesys (other integer)");
    std::vector<std::string> loaded = {"kept"};
    CApiError error;
    EXPECT_FALSE(m_Monitor.LoadFileSystems(loaded, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(loaded, std::vector<std::string>{"kept"});
    // The check ends at once: no pause, no stop.
    m_Monitor.Invalidate();
    m_Monitor.CheckMounts();
    EXPECT_EQ(m_nReads, 1);
    EXPECT_TRUE(m_Pauses.empty());
    EXPECT_TRUE(m_Stop.m_Steps.empty());
}

// A monitored mount point that stays missing: ten attempts, nine pauses of 1
// to 10 seconds, then the stop in order: mail, activities (20), state 3.  A
// mail that cannot go changes nothing else.
TEST_F(FileSysMonitorTest, AMountThatStaysMissingStopsTheServerAfterTenAttempts)
{
    Monitor({m_sLoc1});
    m_Table = {{"/", 100}, {m_sLoc2, 100}};
    m_Stop.m_bMailFails = true;
    m_Monitor.CheckMounts();
    ExpectTenAttemptsNinePauses();
    ExpectStopped(CTranslatedLocalizedString("QVERR_FS_UMOUNTED", CFormattableData(m_sLoc1.c_str())).m_sText);
    EXPECT_EQ(m_Stop.m_sBody, "Qv-System service will stop due to The file system " + m_sLoc1 + " is not mounted!");
}

// A location that cannot be written stops the server as a missing mount
// does, with no row in qv_filesys at all.
TEST_F(FileSysMonitorTest, ARemovedLocationRootStopsTheServerWithoutAnyMonitoredRow)
{
    Monitor({});
    std::filesystem::remove_all(m_sLoc2);
    m_Monitor.CheckMounts();
    EXPECT_EQ(m_nReads, 0);
    ASSERT_EQ(m_Pauses.size(), 9u);
    ExpectStopped(m_sLoc2);
}

// A mount table that cannot be read, or a mount point with no blocks, fails
// each attempt like a missing mount.
TEST_F(FileSysMonitorTest, AnUnreadableTableOrAnEmptyFileSystemCountsAsMissing)
{
    Monitor({m_sLoc1});
    m_bTableFails = true;
    m_Monitor.CheckMounts();
    ExpectTenAttemptsNinePauses();
    ExpectStopped("mount table unreadable");

    m_Stop.m_Steps.clear();
    m_Pauses.clear();
    m_nReads = 0;
    m_bTableFails = false;
    m_Table = {{"/", 100}, {m_sLoc1, 0}};
    m_Monitor.CheckMounts();
    ExpectTenAttemptsNinePauses();
    ExpectStopped(m_sLoc1);
}

// In debug mode the failed attempts are still made and paused between, but
// nothing is stopped and no mail goes.
TEST_F(FileSysMonitorTest, InDebugModeNothingIsStopped)
{
    Monitor({m_sLoc1});
    m_Table = {{"/", 100}};
    g_Debug.SetEnabled(true);
    m_Monitor.CheckMounts();
    ExpectTenAttemptsNinePauses();
    EXPECT_TRUE(m_Stop.m_Steps.empty());
}

// A mount that comes back between two attempts ends the check; a row that
// holds no location is never looked for; all present: one attempt.
TEST_F(FileSysMonitorTest, AMountThatReappearsEndsTheCheckWithoutAStop)
{
    Monitor({m_sLoc1, "/elsewhere"});
    m_Table = {{"/", 100}};
    m_OnRead = [this](int nRead) {
        if (nRead == 3)
            m_Table.push_back({m_sLoc1, 100});
    };
    m_Monitor.CheckMounts();
    EXPECT_EQ(m_nReads, 3);
    EXPECT_EQ(m_Pauses.size(), 2u);
    EXPECT_TRUE(m_Stop.m_Steps.empty());
    EXPECT_EQ(m_Monitor.GetMonitoredFileSystems(), std::vector<std::string>{m_sLoc1});

    m_nReads = 0;
    m_Monitor.CheckMounts();
    EXPECT_EQ(m_nReads, 1);
    EXPECT_EQ(m_Pauses.size(), 2u);
}

// The list stays until Invalidate: a row added since is only looked for
// after it (the operator's save on any node).
TEST_F(FileSysMonitorTest, ANewListIsReadOnlyAfterInvalidate)
{
    Monitor({m_sLoc1});
    m_Table = {{"/", 100}, {m_sLoc1, 100}};
    m_Monitor.CheckMounts();
    EXPECT_EQ(m_nReads, 1);
    Exec("INSERT INTO qv_filesys (filesys) VALUES ('" + m_sLoc2 + "')");
    m_Monitor.CheckMounts();
    EXPECT_EQ(m_nReads, 2);
    EXPECT_TRUE(m_Stop.m_Steps.empty());
    const int64_t nInvalidations = m_Monitor.InvalidationCount();
    m_Monitor.Invalidate();
    EXPECT_EQ(m_Monitor.InvalidationCount(), nInvalidations + 1);
    m_Monitor.CheckMounts();
    EXPECT_EQ(m_nReads, 12);
    ExpectStopped(m_sLoc2);
}

// The real mount table of this machine: "/" holds every location, so it is
// always offered; /proc (no blocks, not on a location's branch) never.
TEST_F(FileSysMonitorTest, TheMachinesOwnMountTableOffersTheRoot)
{
    m_Monitor.SetMountTableSource(nullptr);
    std::vector<std::string> mounted;
    CApiError error;
    ASSERT_TRUE(m_Monitor.GetMountedFileSystems(mounted, error)) << error.m_sText;
    EXPECT_NE(std::find(mounted.begin(), mounted.end(), "/"), mounted.end()) << ::testing::PrintToString(mounted);
    EXPECT_EQ(std::find(mounted.begin(), mounted.end(), "/proc"), mounted.end());
}
