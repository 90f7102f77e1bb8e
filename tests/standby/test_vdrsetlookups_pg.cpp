// The look-ups behind a standby-VM restore's reason row and mail on the
// test PostgreSQL (their tables as temporary copies per case): ids below 1
// answer without a statement, a missing row leaves an address as it was.
#include <gtest/gtest.h>

#include <string>

#include "activity/vdractivity/vdrsetlookups.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"

namespace vdrsetlookups_test {

class VDRSetLookupsPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"backup_sets", "qvset_size", "qvbox", "customer", "location", "var_data"})
            ShadowTable(pszTable);
        // Rows under id 0 too: a look-up for id 0 that ran its statement
        // would find them.
        Exec("INSERT INTO qvset_size (box_id, req_id, prot_size, native_size) VALUES (0, 0, 5, 6), (12, 3, 1.5, 2.5)");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, files) VALUES (0, 0, 'zero', 9), (12, 3, 'esx', 4711)");
        Exec("INSERT INTO location (id, email_addr) VALUES (70, 'zero@example.test'), (71, 'client@example.test'), "
             "(72, 'customer@example.test')");
        Exec("INSERT INTO qvbox (box_id, location_id) VALUES (0, 70), (12, 71), (13, 99)");
        Exec("INSERT INTO customer (account_id, location_id) VALUES (0, 70), (5, 72), (6, 99)");
    }
};

TEST_F(VDRSetLookupsPg, SizesAndFileCountOfASetAndNoneForIdsBelowOne)
{
    struct Case {
        int64_t nClient, nRequest;
        double dProtected, dNative;
        uint64_t nFiles;
    };
    const Case cases[] = {
        {12, 3, 1.5, 2.5, 4711},  // the set's rows
        {12, 4, 0, 0, 0},         // no rows
        {0, 0, 0, 0, 0},          // ids below 1: no statement
        {12, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nClient) + "/" + std::to_string(c.nRequest));
        CApiError error;
        double dProtected = -1;
        double dNative = -1;
        EXPECT_TRUE(GetBackupSetSizes(c.nClient, c.nRequest, dProtected, dNative, error));
        EXPECT_EQ(dProtected, c.dProtected);
        EXPECT_EQ(dNative, c.dNative);
        uint64_t nFiles = 77;
        EXPECT_TRUE(GetBackupSetFileCount(c.nClient, c.nRequest, nFiles, error));
        EXPECT_EQ(nFiles, c.nFiles);
        EXPECT_EQ(error.m_nNumber, 0);
    }
}

TEST_F(VDRSetLookupsPg, LocationAddressesKeepTheTextWithoutARowAndRefuseIdsBelowOne)
{
    CApiError error;
    std::string sAddress = "before";
    EXPECT_TRUE(GetClientLocationEmail(sAddress, 12, error));
    EXPECT_EQ(sAddress, "client@example.test");
    sAddress = "before";
    EXPECT_TRUE(GetCustomerLocationEmail(sAddress, 5, error));
    EXPECT_EQ(sAddress, "customer@example.test");

    // A location without a row, or no client or customer row at all.
    for (int64_t nId : {13, 14}) {
        sAddress = "before";
        EXPECT_TRUE(GetClientLocationEmail(sAddress, nId, error));
        EXPECT_EQ(sAddress, "before");
    }
    sAddress = "before";
    EXPECT_TRUE(GetCustomerLocationEmail(sAddress, 6, error));
    EXPECT_EQ(sAddress, "before");

    // Ids below 1: false, no statement, no error text.
    sAddress = "before";
    EXPECT_FALSE(GetClientLocationEmail(sAddress, 0, error));
    EXPECT_FALSE(GetCustomerLocationEmail(sAddress, 0, error));
    EXPECT_EQ(sAddress, "before");
    EXPECT_TRUE(error.m_sText.empty());

    // The system's address: the first var_data row, and none without one.
    sAddress = "before";
    EXPECT_TRUE(GetNotificationEmail(sAddress, error));
    EXPECT_EQ(sAddress, "before");
    Exec("INSERT INTO var_data (notif_email) VALUES ('system@example.test')");
    EXPECT_TRUE(GetNotificationEmail(sAddress, error));
    EXPECT_EQ(sAddress, "system@example.test");
}

}  // namespace vdrsetlookups_test
