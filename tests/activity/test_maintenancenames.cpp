// The display names of the maintenance activities, as their starting status
// ("Starting: {0}"), their end report ("{0} completed.") and the lock owner
// text show them, and the status of a synchronisation that waits for the
// rescan.
#include <gtest/gtest.h>

#include <string>

#include "qvlocale/localizedstring.h"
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

TEST(MaintenanceActivityNames, ASynchronisationWaitsForTheRescanByName)
{
    EXPECT_EQ(CTranslatedLocalizedString("MON_MSG_SYNC_WAITING_FOR_DR").m_sText,
              "Waiting for the Disaster Recovery Process to finish.");
}

}  // namespace
