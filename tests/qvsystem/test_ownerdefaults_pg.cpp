// The default rows of a new customer and a new client on a server database
// of the test's own: what each gets, where its storage-history settings
// come from, and a failure that stops the rest.
#include <gtest/gtest.h>

#include <string>

#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/database/ownerdefaults.h"

namespace {

class OwnerDefaults : public CServerDatabaseTest {
protected:
    OwnerDefaults() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    std::string History() { return m_Db.Query("SELECT cust_id, box_id, interval, keeplog FROM storage_his_settings "
                                              "ORDER BY cust_id, box_id"); }
};

} // namespace

TEST_F(OwnerDefaults, ACustomerAndItsClientGetTheirRowsAndInheritTheHistorySettings)
{
    CApiError error;
    // Without a system default: daily, three months.
    ASSERT_TRUE(AddCustomerDefaults(5, error)) << error.m_sText;
    EXPECT_EQ(History(), "5|0|1440|3\n");
    // The customer's own settings go to its new client.
    ASSERT_TRUE(m_Db.Exec("UPDATE storage_his_settings SET interval = 60, keeplog = 12 WHERE cust_id = 5"));
    ASSERT_TRUE(AddClientDefaults(5, 7, error)) << error.m_sText;
    EXPECT_EQ(History(), "5|0|60|12\n5|7|60|12\n");
    // The system default goes to a new customer.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_his_settings (cust_id, box_id, interval, keeplog) VALUES (0, 0, 30, 2)"));
    ASSERT_TRUE(AddCustomerDefaults(6, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT interval, keeplog FROM storage_his_settings WHERE cust_id = 6"), "30|2\n");

    EXPECT_EQ(m_Db.Query("SELECT account_id, quota_unit, warning_level1, warning_level2, warning_level3, stop_level, "
                         "box_quota_unit FROM customer_quota ORDER BY account_id"),
              "5|2|75|85|95|10|2\n6|2|75|85|95|10|2\n");
    EXPECT_EQ(m_Db.Query("SELECT box_id, account_id, quota_unit, warning_level3, stop_level FROM qvbox_quota"),
              "7|5|1|95|10\n");
    EXPECT_EQ(m_Db.Query("SELECT box_id, qv_size, reset_time > 0, reset_time = qv_update_time FROM qvbox_size"),
              "7|0|t|t\n");
    EXPECT_EQ(m_Db.Query("SELECT box_id, local_type FROM clients_tools"), "7|1\n");
    EXPECT_EQ(m_Db.Query("SELECT box_id, box_cluster_id FROM qvbox_cluster"), "7|0\n");
    EXPECT_EQ(m_Db.Query("SELECT box_id, from_addr, to_addr FROM qvbox_address"), "7|0.0.0.0|255.255.255.255\n");
}

TEST_F(OwnerDefaults, AFailedInsertStopsTheRowsAfterIt)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_size RENAME TO qvbox_size_gone"));
    CApiError error;
    EXPECT_FALSE(AddClientDefaults(5, 7, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_quota"), "1\n") << "written before the failure";
    EXPECT_EQ(m_Db.Query("SELECT (SELECT count(*) FROM storage_his_settings) + (SELECT count(*) FROM clients_tools) "
                         "+ (SELECT count(*) FROM qvbox_address)"),
              "0\n");
}
