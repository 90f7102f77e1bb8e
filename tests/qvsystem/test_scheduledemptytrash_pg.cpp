// The real server with a run-once-after-start empty-trash schedule (schedule
// type 8, category 4): after the start the scheduler starts the schedule,
// the empty-trash manager runs one trash-emptying activity per storage
// location (a session row of type 116, kept as 16), and once the run is
// over its start time is written to schedule_status.
//
// The schedule row goes in between a first start (which makes the database)
// and a second one, whose scheduler sets the row's from_time to its start
// time.  The run is started in the scheduler's first pass, closed in the
// second (every location handed out, none running) and marked done in the
// third; the server's passes come every second here instead of every
// minute.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qvsystem/roundtripfixture.h"

namespace {

using roundtrip_pg::RoundTripFixture;

class ScheduledEmptyTrashRun : public RoundTripFixture {
protected:
    ScheduledEmptyTrashRun() { m_server.SetSchedulePassSeconds(1); }
};

TEST_F(ScheduledEmptyTrashRun, ACategoryFourScheduleEmptiesTheTrashAfterStartAndRecordsItsRun)
{
    ASSERT_TRUE(Sql("DELETE FROM schedule_status"));
    ASSERT_TRUE(Sql("INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, type_para, "
                    "from_time, end_time, end_after, para1, para2, para3, allow_speed_control) "
                    "VALUES (8, 31, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0)"));
    StopServer();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // The start gave the schedule its start time.
    EXPECT_EQ(Query("SELECT from_time > 0 FROM schedule_details WHERE schedule_type = 8 AND detail_id = 31"), "t");

    // One trash-emptying activity per storage location, each ended.
    const std::string sLocations = Query("SELECT count(*) FROM storage_locations WHERE COALESCE(ext_group_id, 0) <> -2");
    ASSERT_NE(sLocations, "0") << "the server runs on at least one storage location";
    EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM connection_log WHERE session_type = 16 AND end_session_time > 0",
                             sLocations, std::chrono::seconds(240)));
    EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM connection_log WHERE session_type = 16 AND description LIKE "
                             "'%31%'",
                             sLocations, std::chrono::seconds(10)))
        << "the trigger names the schedule";

    // The finished run's start is recorded.
    EXPECT_TRUE(QueryBecomes("SELECT last_start_time > 0 FROM schedule_status WHERE schedule_type = 8 AND "
                             "detail_id = 31",
                             "t", std::chrono::seconds(240)));
}

} // namespace
