// The bandwidth manager on a server database of the test's own: which
// limiter a client, group or the archiving server shares, the flat limit or
// weekly schedule each holds (read through the limiter at chosen local
// times in a fixed time zone), the combination of the server's limits with
// a client's request, when each limiter is reloaded, and that a failed
// query leaves a limiter as it was and writes an event.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/timezone.h"
#include "api/bandwidthcontrol.h"
#include "api/eventlog.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "platform/platform.h"
#include "system/bandwidth/bandwidthmanager.h"

namespace {

std::atomic<time_t> g_tNow{0};
time_t TestNow()
{
    return g_tNow.load();
}

class BandwidthManagerTest : public CServerDatabaseTest {
protected:
    BandwidthManagerTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        // Weekly schedules are local time: a zone of its own, with daylight
        // saving (December lies outside it).
        m_Zone.emplace("CET-1CEST,M3.5.0,M10.5.0/3");
        CServerDatabaseTest::SetUp();
    }
    void TearDown() override
    {
        CServerDatabaseTest::TearDown();
        m_Zone.reset();
    }

    // Seconds since 1970 of a minute of the week of 13 December 2026 (a
    // Sunday), local time; nWeek further weeks on.
    static time_t WeekMinute(int64_t nMinute, int nWeek = 0)
    {
        struct tm t {};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 13 + 7 * nWeek;
        t.tm_isdst = -1;
        return QV_mktime(&t) + static_cast<time_t>(nMinute) * 60;
    }

    // The limiter's bytes per second at that time.  Times must rise between
    // calls on one loaded limiter (it keeps the entry until its next change).
    static int64_t LimitAt(CBandwidthControl* pControl, time_t tWhen)
    {
        pControl->SetTimeSources(TestNow, nullptr);
        g_tNow = tWhen;
        return pControl->GetCurrentLimit();
    }

    // A schedule's rows: "(minute, limit), ..." in kilobytes per second.
    bool AddSchedule(int nId, const std::string& sEntries)
    {
        std::string sValues;
        size_t nPos = 0;
        while ((nPos = sEntries.find('(', nPos)) != std::string::npos) {
            const size_t nEnd = sEntries.find(')', nPos);
            sValues += (sValues.empty() ? "(" : ", (") + std::to_string(nId) + ", " +
                       sEntries.substr(nPos + 1, nEnd - nPos);
            nPos = nEnd;
        }
        return m_Db.Exec("INSERT INTO bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit) VALUES " +
                         sValues);
    }

    // Events written with the manager's extra text.
    std::string BandwidthEvents()
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, category FROM event_log WHERE ex_text = 'Bandwidth Limits' ORDER BY ev_id");
    }

    CQvBandWidthManager m_Manager;

private:
    std::optional<CScopedTimeZone> m_Zone;
};

} // namespace

TEST_F(BandwidthManagerTest, ClientLimiterIsSharedAndReloadedOnEveryCall)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, limit_toclient, schedid_toclient) VALUES (7, 100, 0)"));
    CBandwidthControl* pClient = m_Manager.GetClientControl(7);
    ASSERT_NE(pClient, nullptr);
    EXPECT_FALSE(pClient->IsScheduled());
    EXPECT_EQ(LimitAt(pClient, WeekMinute(0)), 102400);

    // Another client without a row: a limiter of its own, no limit.
    CBandwidthControl* pOther = m_Manager.GetClientControl(8);
    EXPECT_NE(pOther, pClient);
    EXPECT_EQ(LimitAt(pOther, WeekMinute(0)), 0);

    // A changed row takes effect at the next call, on the same limiter:
    // Sunday 08:00 to 17:00 limited, unlimited before and after.
    ASSERT_TRUE(AddSchedule(5, "(0, 0), (480, 10), (1020, 0)"));
    ASSERT_TRUE(m_Db.Exec("UPDATE bandwidth SET schedid_toclient = 5 WHERE box_id = 7"));
    EXPECT_EQ(m_Manager.GetClientControl(7), pClient);
    EXPECT_TRUE(pClient->IsScheduled());
    EXPECT_EQ(LimitAt(pClient, WeekMinute(479)), 0);
    EXPECT_EQ(LimitAt(pClient, WeekMinute(480)), 10240);
    EXPECT_EQ(LimitAt(pClient, WeekMinute(1019)), 10240);
    EXPECT_EQ(LimitAt(pClient, WeekMinute(1020)), 0);

    // A negative flat limit is no limit.
    ASSERT_TRUE(m_Db.Exec("UPDATE bandwidth SET limit_toclient = -5, schedid_toclient = 0 WHERE box_id = 7"));
    EXPECT_EQ(LimitAt(m_Manager.GetClientControl(7), WeekMinute(1021)), 0);
    EXPECT_EQ(BandwidthEvents(), "");
}

TEST_F(BandwidthManagerTest, ScheduleAcrossMidnightAndTheWeeksEnd)
{
    // Group 1: Sunday 23:00 to Monday 06:00.  Group 2: Saturday 21:00 to
    // Sunday 01:00 (the week's last entry goes on into the next week).
    ASSERT_TRUE(AddSchedule(11, "(1380, 10), (1800, 0)"));
    ASSERT_TRUE(AddSchedule(12, "(60, 0), (9900, 5)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvsys_group_bandwidth (grp_id, bandwidth, bw_sched_id) VALUES "
                          "(1, 999, 11), (2, 999, 12)"));
    CBandwidthControl* pNight = m_Manager.GetGroupControl(1, false);
    EXPECT_EQ(LimitAt(pNight, WeekMinute(1379)), 0);
    EXPECT_EQ(LimitAt(pNight, WeekMinute(1380)), 10240);
    EXPECT_EQ(LimitAt(pNight, WeekMinute(1440 + 30)), 10240);
    EXPECT_EQ(LimitAt(pNight, WeekMinute(1800)), 0);

    CBandwidthControl* pWeekEnd = m_Manager.GetGroupControl(2, false);
    EXPECT_EQ(LimitAt(pWeekEnd, WeekMinute(59)), 5120);
    EXPECT_EQ(LimitAt(pWeekEnd, WeekMinute(60)), 0);
    EXPECT_EQ(LimitAt(pWeekEnd, WeekMinute(9899)), 0);
    EXPECT_EQ(LimitAt(pWeekEnd, WeekMinute(9900)), 5120);
    EXPECT_EQ(LimitAt(pWeekEnd, WeekMinute(30, 1)), 5120);
    EXPECT_EQ(LimitAt(pWeekEnd, WeekMinute(60, 1)), 0);
}

TEST_F(BandwidthManagerTest, ClientRequestCombinesWithTheServersLimit)
{
    // Schedules of the server for client 31 and 32.
    ASSERT_TRUE(AddSchedule(5, "(0, 0), (480, 100)"));
    ASSERT_TRUE(AddSchedule(6, "(300, 50)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, limit_toclient, schedid_toclient) VALUES "
                          "(20, 20, 0), (21, 60, 0), (31, 0, 5), (32, 0, 6)"));
    const struct {
        const char* pszName;
        int64_t nBoxId;
        int64_t nRequested;
        BandwidthSchedule requested;
        // Expected bytes per second at week minutes 0, 300, 480, 600, 900
        // and the week's last minute, in that order.
        int64_t expected[6];
    } cases[] = {
        {"flat request, no server limit", 19, 50, {}, {51200, 51200, 51200, 51200, 51200, 51200}},
        {"flat request under a lower server limit", 20, 50, {}, {20480, 20480, 20480, 20480, 20480, 20480}},
        {"no request under a server limit", 20, 0, {}, {20480, 20480, 20480, 20480, 20480, 20480}},
        {"client schedule under a flat server limit; the flat request is not used",
         21, 10, {{0, 100}, {600, 0}, {900, 30}},
         {61440, 61440, 61440, 61440, 30720, 30720}},
        {"flat request under the server's schedule; its unlimited entry stays so",
         31, 50, {},
         {0, 0, 51200, 51200, 51200, 51200}},
        {"client schedule merged with the server's schedule",
         32, 10, {{0, 100}, {600, 0}},
         {51200, 51200, 51200, 51200, 51200, 51200}},
        {"client schedule merged: the server's schedule holds where the client's is unlimited",
         31, 0, {{0, 40}, {600, 0}},
         {40960, 40960, 40960, 102400, 102400, 102400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CBandwidthControl* pControl = m_Manager.GetClientControlWithRequest(c.nBoxId, c.nRequested, c.requested);
        ASSERT_NE(pControl, nullptr);
        EXPECT_EQ(pControl, m_Manager.GetClientControlWithRequest(c.nBoxId, c.nRequested, c.requested));
        const int64_t minutes[6] = {0, 300, 480, 600, 900, kMinutesPerWeek - 1};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(LimitAt(pControl, WeekMinute(minutes[i])), c.expected[i]) << "minute " << minutes[i];
    }
    EXPECT_EQ(BandwidthEvents(), "");
}

TEST_F(BandwidthManagerTest, GroupAndArchiveLimitersReloadOnlyWhenAsked)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvsys_group_bandwidth (grp_id, bandwidth, bw_sched_id) VALUES (3, 40, 0)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO zek_server (zekactive, bandwidth, bw_sched_id) VALUES (0, 10, 0), (1, 30, 0)"));
    CBandwidthControl* pGroup = m_Manager.GetGroupControl(3, false);
    CBandwidthControl* pZek = m_Manager.GetZekServerControl(false);
    EXPECT_EQ(LimitAt(pGroup, WeekMinute(0)), 40960);
    EXPECT_EQ(LimitAt(pZek, WeekMinute(0)), 30720);

    ASSERT_TRUE(AddSchedule(8, "(0, 15), (720, 25)"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qvsys_group_bandwidth SET bandwidth = 80"));
    ASSERT_TRUE(m_Db.Exec("UPDATE zek_server SET bw_sched_id = 8 WHERE zekactive = 1"));
    EXPECT_EQ(m_Manager.GetGroupControl(3, false), pGroup);
    EXPECT_EQ(m_Manager.GetZekServerControl(false), pZek);
    EXPECT_EQ(LimitAt(pGroup, WeekMinute(1)), 40960);
    EXPECT_EQ(LimitAt(pZek, WeekMinute(1)), 30720);

    EXPECT_EQ(m_Manager.GetGroupControl(3, true), pGroup);
    EXPECT_EQ(m_Manager.GetZekServerControl(true), pZek);
    EXPECT_EQ(LimitAt(pGroup, WeekMinute(2)), 81920);
    EXPECT_EQ(LimitAt(pZek, WeekMinute(2)), 15360);
    EXPECT_EQ(LimitAt(pZek, WeekMinute(720)), 25600);

    // A group and an archiving server without a row: no limit.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM zek_server"));
    EXPECT_EQ(LimitAt(m_Manager.GetZekServerControl(true), WeekMinute(721)), 0);
    EXPECT_EQ(LimitAt(m_Manager.GetGroupControl(4, false), WeekMinute(721)), 0);
    EXPECT_EQ(BandwidthEvents(), "");
}

TEST_F(BandwidthManagerTest, FailedQueryKeepsTheLimitersSettingsAndWritesAnEvent)
{
    ASSERT_TRUE(AddSchedule(5, "(0, 10), (600, 20)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, limit_toclient, schedid_toclient) VALUES (7, 100, 0), "
                          "(9, 0, 5)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvsys_group_bandwidth (grp_id, bandwidth, bw_sched_id) VALUES (3, 40, 0)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO zek_server (zekactive, bandwidth, bw_sched_id) VALUES (1, 30, 0)"));
    CBandwidthControl* pClient = m_Manager.GetClientControl(7);
    CBandwidthControl* pScheduled = m_Manager.GetClientControl(9);
    CBandwidthControl* pGroup = m_Manager.GetGroupControl(3, false);
    CBandwidthControl* pZek = m_Manager.GetZekServerControl(false);

    // The schedule's entries cannot be read: the scheduled client and a
    // client whose row now names that schedule keep what they had.
    ASSERT_TRUE(m_Db.Exec("UPDATE bandwidth SET schedid_toclient = 5 WHERE box_id = 7"));
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE bandwidth_schedule_details RENAME COLUMN bw_limit TO bw_gone"));
    EXPECT_EQ(m_Manager.GetClientControl(7), pClient);
    EXPECT_EQ(m_Manager.GetClientControlWithRequest(9, 50, {}), pScheduled);
    EXPECT_EQ(LimitAt(pClient, WeekMinute(0)), 102400);
    EXPECT_FALSE(pClient->IsScheduled());
    EXPECT_EQ(LimitAt(pScheduled, WeekMinute(0)), 10240);
    EXPECT_EQ(LimitAt(pScheduled, WeekMinute(600)), 20480);

    // The limit rows cannot be read.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE bandwidth RENAME COLUMN limit_toclient TO limit_gone"));
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvsys_group_bandwidth RENAME COLUMN bandwidth TO bandwidth_gone"));
    ASSERT_TRUE(m_Db.Exec("DROP TABLE zek_server"));
    EXPECT_EQ(m_Manager.GetClientControl(7), pClient);
    EXPECT_EQ(m_Manager.GetGroupControl(3, true), pGroup);
    EXPECT_EQ(m_Manager.GetZekServerControl(true), pZek);
    EXPECT_EQ(LimitAt(pClient, WeekMinute(601)), 102400);
    EXPECT_EQ(LimitAt(pGroup, WeekMinute(601)), 40960);
    EXPECT_EQ(LimitAt(pZek, WeekMinute(601)), 30720);

    // One error event (type 2, database category 4) per failed load.
    EXPECT_EQ(BandwidthEvents(), "2|4\n2|4\n2|4\n2|4\n2|4\n");
}
