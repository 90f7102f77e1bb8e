// The leaf node's batch of status lines on a clock of the test's own: what
// is kept, when the batch is released and in which order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/monitorline.h"
#include "process/activityevent.h"

namespace {

// Both tests share this variable as their clock, so each one sets it before building its batch;
// time moves only when a test assigns a new value.
time_t s_tNow = 1000;
time_t TestClock()
{
    return s_tNow;
}

// "id:text" of each released line, in order.
std::vector<std::string> Texts(const std::vector<SysMonitorLogList>& lines)
{
    std::vector<std::string> texts;
    for (const SysMonitorLogList& line : lines)
        texts.push_back(std::to_string(line.m_nActivityId) + ":" + line.m_sText);
    return texts;
}

} // namespace

TEST(ActivityEvent, KeepsTheNewestLinePerActivityAndKindUntilMoreThanTwoSecondsHavePassed)
{
    s_tNow = 1000;
    CActivityEvent batch(&TestClock);
    std::vector<SysMonitorLogList> out;
    batch.Add(7, MonitorLine(kMonitorKindProgress, "p1"), out);
    EXPECT_TRUE(out.empty());
    s_tNow = 1001;
    batch.Add(7, MonitorLine(kMonitorKindProgress, "p2"), out);
    batch.Add(3, MonitorLine(kMonitorKindProgress, "other"), out);
    batch.Add(7, MonitorLine(kMonitorKindStatus, "s1"), out);
    s_tNow = 1002;
    // p3 replaces p2, which had replaced p1, because all three are progress lines of activity 7.
    // The age is 1002 - 1000 = 2, which does not exceed the limit.
    batch.Add(7, MonitorLine(kMonitorKindProgress, "p3"), out);
    EXPECT_TRUE(out.empty()) << "two seconds are not more than two";

    // Now 1003 - 1000 = 3 exceeds two, so this call releases the batch, including the title line
    // it has just brought.
    s_tNow = 1003;
    batch.Add(7, MonitorLine(kMonitorKindTitle, "t1"), out);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"7:s1", "3:other", "7:p3", "7:t1"}))
        << "ordered by kind, then activity id; each line carries its activity id";

    // The release restarted the two seconds and emptied the batch.
    batch.Add(7, MonitorLine(kMonitorKindProgress, "p4"), out);
    // The vector still held four lines before this call and the test does not clear it, so Add has
    // to empty it when nothing is released.
    EXPECT_TRUE(out.empty());
    // Counted from the release at 1003, the age is again 3.
    s_tNow = 1006;
    batch.Add(8, MonitorLine(kMonitorKindStatus, "s2"), out);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"8:s2", "7:p4"}));
}

TEST(ActivityEvent, AFinalLineReleasesAtOnceAndClearStartsAfresh)
{
    s_tNow = 5000;
    CActivityEvent batch(&TestClock);
    std::vector<SysMonitorLogList> out;
    batch.Add(4, MonitorLine(kMonitorKindProgress, "p"), out);
    batch.Add(4, MonitorLine(kMonitorKindFinal, "done"), out);
    // The clock still stands at 5000, so the final line alone causes this release.
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"4:p", "4:done"}));

    batch.Add(4, MonitorLine(kMonitorKindProgress, "dropped"), out);
    s_tNow = 5010;
    batch.Clear();
    batch.Add(5, MonitorLine(kMonitorKindProgress, "kept"), out);
    // Measured from 5000 the age would be 10 and "kept" would have come out at once.
    EXPECT_TRUE(out.empty()) << "Clear is a release: the two seconds start again";
    batch.Add(5, MonitorLine(kMonitorKindFinal, "end"), out);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"5:kept", "5:end"})) << "nothing from before Clear";
}
