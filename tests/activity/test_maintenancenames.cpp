// The display names of the maintenance activities, as their starting status
// ("Starting: {0}"), their end report ("{0} completed.") and the lock owner
// text show them.
#include <gtest/gtest.h>

#include <string>

#include "qvlocale/resourcereader.h"

namespace {

TEST(MaintenanceActivityNames, EachKeyHasItsDisplayName)
{
    const struct {
        const char* pszKey;
        const char* pszName;
    } cases[] = {
        {"DRECOVERY", "Disaster Recovery Process"},
        {"STAT_SCAN", "Storage Statistics Scan Process"},
        {"STORE_STAT", "Statistics Scan"},
        {"EMPTY_TRASH", "Empty Trash Process"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g_ResourceReader.getActivityName(c.pszKey), c.pszName) << c.pszKey;
}

}  // namespace
