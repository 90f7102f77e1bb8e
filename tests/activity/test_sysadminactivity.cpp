// The daily administration activity of today: it reports its start and its
// end to the manager and never reports the work as done; a user's stop ends
// it with mode 8, any other end with mode 4 and the work still owed (without
// the bits that belong to one start only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/sysadminactivity.h"

namespace {

struct RecordedReports : ISysAdminReport {
    std::vector<std::string> reports;
    bool UpdateClientAdminState(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId, bool bStartNext) override
    {
        reports.push_back(std::to_string(nMode) + " " + std::to_string(nFlags) + " " + std::to_string(nBoxId) + " " +
                          std::to_string(nSetId) + " " + std::to_string(bStartNext));
        return true;
    }
};

TEST(SysAdminActivity, ReportsItsStartAndItsEndButNeverTheWorkDone)
{
    struct Case {
        const char* pszCase;
        int64_t nSetId;
        int64_t nFlags;
        int nStopReason;   // 0: not stopped
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"a scheduled client run, no scan", -1, 0x80000 | 0x20000 | 0x8, 0,
         {"3 655368 4 -1 1", "4 8 4 -1 1"}},
        {"a full scan of a set request", 2, 0x40000 | 0x10, 0, {"3 262160 4 2 1", "4 262160 4 2 1"}},
        {"stopped by the end of the schedule", -1, 0x10000, 2, {"3 65536 4 -1 1", "4 65536 4 -1 1"}},
        {"stopped by a user", 2, 0x10, 1, {"3 16 4 2 1", "8 16 4 2 1"}},
    };
    for (const Case& c : cases) {
        RecordedReports recorded;
        CQvSysAdmin activity(3, 4, c.nSetId, c.nFlags, nullptr, "C4", &recorded);
        EXPECT_EQ(activity.GetActivityType(), CQvSysAdmin::kActivityType) << c.pszCase;
        EXPECT_EQ(activity.GetBackupSetId(), c.nSetId > 0 ? c.nSetId : 0) << c.pszCase;
        if (c.nStopReason != 0)
            activity.StopWithReason(c.nStopReason, nullptr);
        activity.Run();
        EXPECT_EQ(recorded.reports, c.reports) << c.pszCase;
    }
}

} // namespace
