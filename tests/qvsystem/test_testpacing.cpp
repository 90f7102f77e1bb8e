// The environment texts by which the end-to-end tests shorten the server's
// waits: whole numbers in range only, anything else is no setting.
#include <gtest/gtest.h>

#include "qvsystem/app/testpacing.h"

namespace {

TEST(TestPacing, OnlyWholeNumbersInRangeAreSettings)
{
    struct Row {
        const char* pszText;
        int nPassSeconds;     // as the pass interval (0: none)
        int nFinalLinePause;  // as the final line's pause (-1: none)
        int nPeriodicPass;    // as the maintenance pass (0: none)
    };
    const Row rows[] = {
        {nullptr, 0, -1, 0},     {"", 0, -1, 0},        {"0", 0, 0, 0},       {"1", 1, 1, 1},
        {"2", 2, 2, 2},          {"60", 60, 60, 60},    {"61", 0, 61, 61},    {"120", 0, 120, 120},
        {"121", 0, 121, 121},    {"300", 0, 300, 300},
        {"301", 0, 301, 0},      {"1000", 0, 1000, 0},  {"1001", 0, -1, 0},   {"-1", 0, -1, 0},
        {"5s", 0, -1, 0},        {" 5", 0, -1, 0},      {"abc", 0, -1, 0},    {"99999999999999999999", 0, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszText == nullptr ? "(not set)" : row.pszText);
        EXPECT_EQ(ParseTestPacing(row.pszText, nullptr).nSchedulePassSeconds, row.nPassSeconds);
        EXPECT_EQ(ParseTestPacing(nullptr, row.pszText).nFinalLinePauseMs, row.nFinalLinePause);
        // The storage-lock poll's seconds take the pass interval's range.
        EXPECT_EQ(ParseTestPacing(nullptr, nullptr, row.pszText).nStorageLockSeconds, row.nPassSeconds);
        EXPECT_EQ(ParseTestPacing(nullptr, nullptr, nullptr, row.pszText).nPeriodicPassSeconds, row.nPeriodicPass);
        // So do the storage snapshots' batch seconds.
        EXPECT_EQ(ParseTestPacing(nullptr, nullptr, nullptr, nullptr, row.pszText).nSnapshotBatchSeconds,
                  row.nPassSeconds);
        // The billing listener's pause takes the final line's range.
        EXPECT_EQ(ParseTestPacing(nullptr, nullptr, nullptr, nullptr, nullptr, row.pszText).nBillingPauseMs,
                  row.nFinalLinePause);
        // A shutdown's second takes the final line's range without 0.
        EXPECT_EQ(ParseTestPacing(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, row.pszText).nShutdownSecondMs,
                  row.nFinalLinePause > 0 ? row.nFinalLinePause : 0);
        // So does a standby restore's second.
        EXPECT_EQ(ParseTestPacing(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, row.pszText)
                      .nStandbySecondMs,
                  row.nFinalLinePause > 0 ? row.nFinalLinePause : 0);
        // The keep-alive grace takes the maintenance pass's range up to 120.
        EXPECT_EQ(ParseTestPacing(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, row.pszText)
                      .nKeepAliveGraceSeconds,
                  row.nPeriodicPass <= 120 ? row.nPeriodicPass : 0);
    }
}

} // namespace
