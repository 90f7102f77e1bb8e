// The lock-schedule cache over the lock-schedule tables of a database of the
// test's own (made from sql/), at moments of the week given by the cache's
// clock, and its invalidation through the local director.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "qvsystem/director/director.h"
#include "system/schedule/lockschedulecache.h"

namespace {

// Days of one week of January 2024, by weekday.
constexpr int kMonday = 8;
constexpr int kWednesday = 10;
constexpr int kSaturday = 13;
constexpr int kSunday = 14;

// Local time of that day of January 2024 at hh:mm.
time_t LocalMoment(int nDay, int nHour, int nMinute)
{
    // Zeroed first, so the seconds are 0. tm_year counts from 1900, making 124 the year 2024, and
    // tm_mon counts from 0. With tm_isdst at -1, mktime works out itself whether daylight saving
    // applies.
    struct tm local {};
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = nDay;
    local.tm_hour = nHour;
    local.tm_min = nMinute;
    local.tm_isdst = -1;
    return mktime(&local);
}

// The tests write rows directly into the tables, set m_tNow and then ask m_Cache for a priority.
// The rows are read at the first lookup and kept until an invalidation, so a test that changes
// them after a lookup must invalidate before it can see the change.
class LockScheduleCachePg : public CServerDatabaseTest {
protected:
    LockScheduleCachePg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the insert below would run without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_tNow = LocalMoment(kWednesday, 12, 0);
        // Schedule 0 is the global one, which applies to clients without a schedule of their own.
        // ClearSchedules keeps this row.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO lock_schedule (lock_sched_id, lock_sched_name) VALUES (0, 'default')"));
    }

    // A window of a schedule (the schedule row made when missing) and the
    // priorities it sets, as "type:priority,...".
    void Window(int nScheduleId, int nWindowId, int64_t nFlag, int64_t nFrom, int64_t nTo,
                const std::string& sPriorities)
    {
        const std::string sSchedule = std::to_string(nScheduleId);
        // Inserts the schedule only when it is absent, so that one schedule can be given several
        // windows.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO lock_schedule (lock_sched_id, lock_sched_name) SELECT " + sSchedule +
                              ", 'schedule " + sSchedule + "' WHERE NOT EXISTS (SELECT 1 FROM lock_schedule " +
                              "WHERE lock_sched_id = " + sSchedule + ")"));
        // The values go in by column order: window, schedule, days, from, to. Bit 0 of the days is
        // Monday and bit 6 Sunday, so 31 is Monday to Friday and 127 the whole week. The times are
        // minutes since midnight, 480 being 08:00.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO lock_sched_const VALUES (" + std::to_string(nWindowId) + ", " +
                              sSchedule + ", " + std::to_string(nFlag) + ", " + std::to_string(nFrom) + ", " +
                              std::to_string(nTo) + ")"));
        // For "2:1,5:9" the first entry ends at 3 and the next starts at 4. After the last one
        // nStart is beyond the length and the loop ends. An empty string adds no priorities, and
        // each entry needs its colon.
        size_t nStart = 0;
        while (nStart < sPriorities.size()) {
            size_t nEnd = sPriorities.find(',', nStart);
            if (nEnd == std::string::npos)
                nEnd = sPriorities.size();
            const std::string sEntry = sPriorities.substr(nStart, nEnd - nStart);
            const size_t nColon = sEntry.find(':');
            ASSERT_TRUE(m_Db.Exec("INSERT INTO lock_sched_detail VALUES (" + std::to_string(nWindowId) + ", " +
                                  sEntry.substr(0, nColon) + ", " + sEntry.substr(nColon + 1) + ")"));
            nStart = nEnd + 1;
        }
    }

    // The schedule is passed as text and put into the SQL unquoted, so that "NULL" can stand for a
    // client without one.
    void Client(int64_t nBoxId, const std::string& sScheduleId)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, lock_sched_id) VALUES (" + std::to_string(nBoxId) + ", " +
                              sScheduleId + ")"));
    }

    void ClearSchedules()
    {
        // Details go first, then windows, then schedules, so no row is left pointing at one
        // already deleted.
        ASSERT_TRUE(m_Db.Exec("DELETE FROM lock_sched_detail; DELETE FROM lock_sched_const; "
                              "DELETE FROM lock_schedule WHERE lock_sched_id <> 0"));
    }

    time_t m_tNow = 0;
    // The clock reads m_tNow at each call, so a test can move through the week just by assigning
    // to it.
    CLockScheduleCache m_Cache{[this] { return m_tNow; }};
};

TEST_F(LockScheduleCachePg, WithoutSchedulesEveryTypeHasItsDefault)
{
    Client(7, "NULL");
    // Types 35, 0 and -1 have no default of their own and get 0. Client 7 has a row without a
    // schedule and client 99 has no row at all; both must get the same answers.
    struct Case {
        int32_t nType;
        int32_t nPriority;
    } const cases[] = {{1, 2}, {2, 12}, {12, 1}, {18, 14}, {27, 18}, {34, 2}, {35, 0}, {0, 0}, {-1, 0}};
    for (const time_t tNow : {LocalMoment(kMonday, 0, 0), LocalMoment(kSunday, 23, 59)}) {
        m_tNow = tNow;
        for (const Case& c : cases)
            for (const int64_t nClient : {int64_t{7}, int64_t{99}})
                EXPECT_EQ(m_Cache.GetLockPriority(nClient, c.nType), c.nPriority)
                    << "type " << c.nType << " client " << nClient << " at " << tNow;
    }
}

TEST_F(LockScheduleCachePg, AWindowHoldsOnItsDaysFromItsFirstToItsLastMinute)
{
    // Monday to Friday, 08:00 to 17:00: lock type 2 gets priority 1.
    Window(0, 1, 31, 480, 1020, "2:1");
    // Sundays only, all day: lock type 5 gets 40 (bit 6 is Sunday, not
    // Monday).
    Window(0, 2, 64, 0, 1439, "5:40");
    // A window that ends before it begins never holds.
    Window(0, 3, 127, 900, 600, "3:77");
    // Both ends of a window belong to it: 1020 is 17:00, which still holds, while 17:01 falls back
    // to the default of 12. The reversed window, 15:00 to 10:00, isn't taken as running over
    // midnight either, so type 3 keeps its default of 2 at both of those times.
    struct Case {
        const char* pszWhen;
        time_t tNow;
        int32_t nType;
        int32_t nPriority;
    } const cases[] = {
        {"Wednesday 08:00", LocalMoment(kWednesday, 8, 0), 2, 1},
        {"Wednesday 17:00", LocalMoment(kWednesday, 17, 0), 2, 1},
        {"Wednesday 17:01", LocalMoment(kWednesday, 17, 1), 2, 12},
        {"Wednesday 07:59", LocalMoment(kWednesday, 7, 59), 2, 12},
        {"Monday 12:00", LocalMoment(kMonday, 12, 0), 2, 1},
        {"Saturday 12:00", LocalMoment(kSaturday, 12, 0), 2, 12},
        {"other type in the window", LocalMoment(kWednesday, 12, 0), 4, 2},
        {"Sunday 00:00", LocalMoment(kSunday, 0, 0), 5, 40},
        {"Sunday 23:59", LocalMoment(kSunday, 23, 59), 5, 40},
        {"Monday 00:00", LocalMoment(kMonday, 0, 0), 5, 2},
        {"Saturday 23:59", LocalMoment(kSaturday, 23, 59), 5, 2},
        {"reversed window, 12:00", LocalMoment(kWednesday, 12, 0), 3, 2},
        {"reversed window, 15:00", LocalMoment(kWednesday, 15, 0), 3, 2},
        {"reversed window, 10:00", LocalMoment(kWednesday, 10, 0), 3, 2},
    };
    for (const Case& c : cases) {
        // No invalidation here: the loaded windows are compared with the clock at each lookup.
        m_tNow = c.tNow;
        EXPECT_EQ(m_Cache.GetLockPriority(7, c.nType), c.nPriority) << c.pszWhen << ", type " << c.nType;
    }
}

TEST_F(LockScheduleCachePg, OfTwoApplyingWindowsTheLaterInOrderWins)
{
    // The windows, inserted in an order that is not the order of the
    // visit; each pair holds at Wednesday 12:00 and sets lock type 2.
    struct Case {
        // The expected results follow from visiting windows by rising from_time, then falling
        // to_time, then rising id, with the last one that applies winning. In the first case
        // 0-1439 is visited before 600-800, so the latter's 11 stays.
        const char* pszCase;
        int nFirstId;
        int64_t nFirstFrom;
        int64_t nFirstTo;
        int nSecondId;
        int64_t nSecondFrom;
        int64_t nSecondTo;
        int32_t nPriority;   // the second window gives 22, the first 11
    } const cases[] = {
        {"later from_time wins", 5, 600, 800, 4, 0, 1439, 11},
        {"earlier from_time loses", 4, 0, 1439, 5, 600, 800, 22},
        {"equal from_time: earlier to_time wins", 4, 600, 800, 5, 600, 1000, 11},
        {"equal from_time: the later to_time loses", 5, 600, 1000, 4, 600, 800, 22},
        {"equal times: higher id wins", 9, 600, 800, 3, 600, 800, 11},
        {"equal times: lower id loses", 3, 600, 800, 9, 600, 800, 22},
    };
    for (const Case& c : cases) {
        // Removes the previous round's windows, so that ids can be used again and just the two of
        // this case compete.
        ClearSchedules();
        // The second window is inserted first in each case, yet the cases expect 11 and 22 in
        // turn, so insertion order can't be what decides.
        Window(0, c.nSecondId, 127, c.nSecondFrom, c.nSecondTo, "2:22");
        Window(0, c.nFirstId, 127, c.nFirstFrom, c.nFirstTo, "2:11");
        // The previous round's lookup has loaded the cache; without this it would answer from the
        // deleted windows.
        m_Cache.Invalidate();
        EXPECT_EQ(m_Cache.GetLockPriority(7, 2), c.nPriority) << c.pszCase;
    }
}

TEST_F(LockScheduleCachePg, AClientsOwnScheduleOverridesTheGlobalOne)
{
    // Global, all week all day: type 2 -> 1, type 5 -> 9.
    Window(0, 1, 127, 0, 1439, "2:1,5:9");
    // Schedule 3, mornings: type 2 -> 20; a second window of it that sets
    // type 7 only in the afternoon.
    Window(3, 2, 127, 0, 719, "2:20");
    // The two windows meet at noon without overlapping: 719 is 11:59 and 720 is 12:00. Hour 9 is
    // minute 540, in the first, and hour 15 is minute 900, in the second.
    Window(3, 4, 127, 720, 1439, "7:30");
    Client(7, "3");
    Client(8, "NULL");
    Client(9, "0");
    Client(10, "6");   // a schedule that does not exist
    // The override works by type, not by schedule. At 15:00 client 7's afternoon window applies
    // but sets only type 7, so type 2 still comes from the global schedule as 1. Client 11 has no
    // row and gets the default of 2 for type 7.
    struct Case {
        const char* pszCase;
        int64_t nClient;
        int nHour;
        int32_t nType;
        int32_t nPriority;
    } const cases[] = {
        {"both apply and set the type: the client's", 7, 9, 2, 20},
        {"only the global one sets the type", 7, 9, 5, 9},
        {"the client's window is over", 7, 15, 2, 1},
        {"only the client's window sets the type", 7, 15, 7, 30},
        {"client without a schedule", 8, 9, 2, 1},
        {"client on schedule 0", 9, 9, 2, 1},
        {"client on a missing schedule", 10, 9, 2, 1},
        {"unknown client", 11, 9, 7, 2},
    };
    for (const Case& c : cases) {
        m_tNow = LocalMoment(kWednesday, c.nHour, 0);
        EXPECT_EQ(m_Cache.GetLockPriority(c.nClient, c.nType), c.nPriority) << c.pszCase;
    }
}

TEST_F(LockScheduleCachePg, ChangesShowOnlyAfterTheDirectorInvalidates)
{
    CLocalQvDirector director;
    // The director gets a pointer to the fixture's cache, which outlives this local director.
    director.AttachLockPriorities(&m_Cache);
    Window(0, 1, 127, 0, 1439, "2:1");
    // This first lookup loads the cache; the changes below must come after it to test anything.
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 1);

    // Has no WHERE, so it must run before the window of schedule 3 is added, whose 40 it would
    // otherwise overwrite.
    ASSERT_TRUE(m_Db.Exec("UPDATE lock_sched_detail SET lock_priority = 5"));
    Client(7, "3");
    Window(3, 2, 127, 0, 1439, "2:40");
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 1) << "loaded once, until invalidated";
    director.InvalidateInternalCustomerList();
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 40);
    // Client 8 has no row and so shows the changed global value, while client 7 now follows
    // schedule 3.
    EXPECT_EQ(m_Cache.GetLockPriority(8, 2), 5);

    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET lock_sched_id = NULL"));
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 40);
    // Initialize drops the loaded schedules as well, so client 7, now without a schedule, falls
    // back to the global 5.
    ASSERT_TRUE(director.Initialize());
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 5);
}

TEST_F(LockScheduleCachePg, AFailedQueryIsLoggedAndTheCacheStillCountsAsLoaded)
{
    Window(0, 1, 127, 0, 1439, "2:1");
    // Renaming the table makes the window query fail while the row inserted above survives for the
    // end of the test.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE lock_sched_const RENAME TO lock_sched_const_gone"));
    // The windows are missing: the default, with one event row for the
    // failed window query of schedule 0.
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 12);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE lock_sched_const_gone RENAME TO lock_sched_const"));
    // The table is back, but the failed load counts as done, so a broken database isn't queried
    // again at each lookup.
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 12) << "not read again before an invalidation";
    // Pending events must be in the table before they are counted. One row after two lookups
    // confirms that the second didn't repeat the query.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'Lock Schedule'"), "1\n");
    m_Cache.Invalidate();
    // The invalidation leads to a fresh read, which now finds the window and its priority 1.
    EXPECT_EQ(m_Cache.GetLockPriority(7, 2), 1);
}

} // namespace
