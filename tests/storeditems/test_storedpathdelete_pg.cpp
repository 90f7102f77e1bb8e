// The deletion of a stored path records its service-level event (type 112,
// no client, no account) in the system database.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sysrecords/storagedbfixture.h"
#include "system/stores/storedpathdelete.h"
#include "common/waituntil.h"
#include "sysrecords/slaevent.h"

namespace storedpathdelete_pg_test {

class StoredPathDeletePg : public CStorageDbTest {};

TEST_F(StoredPathDeletePg, DeletionLeavesItsServiceLevelEvent)
{
    DiscardSLAEvents();  // an earlier test's events, whose database is gone
    PutFile("data/1/7/3/2/1/1/5/9", "stored");
    EXPECT_TRUE(DeleteStoredPath("data/1/7/3/2/1/1/5/9", nullptr));
    EXPECT_FALSE(std::filesystem::exists(Physical("data/1/7/3/2/1/1/5/9")));
    EXPECT_FALSE(DeleteStoredPath("data/1/7/3/2/1/1/5/9", nullptr));
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    EXPECT_EQ(m_Db.Query("SELECT type, cluster_name, company_name, account_num, qvbox_snum FROM sla_event"),
              "112||||\n112||||\n");
}

}  // namespace storedpathdelete_pg_test
