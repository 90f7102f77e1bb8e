/*
 * Checks the scope LibraryScopeOf derives from a task's flags, one flag combination per table row.
 */
#include <gtest/gtest.h>

#include "system/library/librarytask.h"

namespace {

TEST(LibraryTask, ScopeFollowsTheNarrowestRequestedBit) {
    // Of several bits the narrower scope wins: system with account expects account scope, ids 7
    // and 0. No bits at all expects system scope.
    struct Case {
        int64_t nFlags;
        int64_t nAccount, nClient, nBit;
    } cases[] = {
        {kLibraryWantSystem, 0, 0, kHeaderLibSystem},
        {kLibraryWantAccount, 7, 0, kHeaderLibAccount},
        {kLibraryWantClient, 7, 9, kHeaderLibClient},
        {kLibraryWantMask, 7, 9, kHeaderLibClient},
        {kLibraryWantSystem | kLibraryWantAccount, 7, 0, kHeaderLibAccount},
        {0, 0, 0, kHeaderLibSystem},
    };
    // Both ids are set in every row, so an expected 0 shows the scope dropped that id.
    for (const Case& c : cases) {
        LibraryTask task;
        task.nAccountId = 7;
        task.nClientId = 9;
        task.nFlags = c.nFlags;
        LibraryScope scope = LibraryScopeOf(task);
        EXPECT_EQ(scope.nAccountId, c.nAccount) << std::hex << c.nFlags;
        EXPECT_EQ(scope.nClientId, c.nClient) << std::hex << c.nFlags;
        EXPECT_EQ(scope.nHeaderBit, c.nBit) << std::hex << c.nFlags;
    }
}

}  // namespace
