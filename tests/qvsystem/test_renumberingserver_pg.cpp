// Renumbering against the real server: an administrator's console renumbers
// a customer and one of its clients whose trees span two storage locations
// (an account manager is refused); the old identities are found nowhere and
// the trees lie at the new paths only.  A move the history records but a
// kill left undone (the tree still at the old path) is finished by the
// restarted server before its clients are let in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "qvsystem/operator/renumbering/ownertree.h"

namespace {

namespace fs = std::filesystem;

class RenumberingServer : public COperatorServerTest {
protected:
    // The roots of the server's two locations, with their trailing
    // separator.
    std::string Root(int nLocation) const
    {
        return nLocation == 1 ? m_Install.BackupRoot() + "/" : Path("second") + "/";
    }
    std::string TreeOf(int nLocation, int64_t nAccount, int64_t nClient = 0) const
    {
        return Root(nLocation) + renumbering::OwnerTreePath(nAccount, nClient);
    }
    static void Write(const std::string& sPath, const std::string& sText)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream(sPath) << sText;
    }
    std::string Read(const std::string& sPath) const { return ReadWholeTestFile(sPath); }
};

} // namespace

TEST_F(RenumberingServer, AConsoleRenumbersAndTheRestartedServerFinishesACutMove)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    fs::create_directories(Root(2) + "data");
    ASSERT_EQ(Query("INSERT INTO storage_locations (path, total_size, ext_group_id) VALUES ('" + Root(2) +
                    "', 1073741824, 0) RETURNING 1"),
              "1\n");
    Query("DELETE FROM qv_config WHERE cfg_id = -18");
    ASSERT_EQ(Query("INSERT INTO customer (account_id, account_num, company_name) VALUES (7001, 'ACME0001', 'Acme') "
                    "RETURNING 1"),
              "1\n");
    ASSERT_EQ(Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (8001, 'ACME0001', 'QVCOLD00001') "
                    "RETURNING 1"),
              "1\n");
    Write(TreeOf(1, 7001, 8001) + "/1/set.dat", "client data");
    Write(TreeOf(2, 7001) + "/acc/lib.dat", "library data");
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());

    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    GrpCustomer_Request_Msg customer;
    customer.m_Header.m_sAccountNum = "ACME0001";
    customer.m_Header.m_sNewAccountNum = "ACME0002";
    GrpCustomer_Response_Msg refused;
    EXPECT_TRUE(HasKey(manager.Call(customer, refused, 0), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    GrpCustomer_Response_Msg renumbered;
    const CApiError customerError = root.Call(customer, renumbered, 0);
    ASSERT_EQ(customerError.m_nNumber, 0) << customerError.m_sText;
    const int64_t nAccount = std::atoll(Query("SELECT account_id FROM customer").c_str());
    ASSERT_NE(nAccount, 7001);
    EXPECT_EQ(Query("SELECT account_num FROM qvbox"), "ACME0002\n");

    GrpClient_Request_Msg client;
    client.m_Header.m_sBoxSnum = "QVCOLD00001";
    GrpClient_Response_Msg clientAnswer;
    const CApiError clientError = root.Call(client, clientAnswer, 0);
    ASSERT_EQ(clientError.m_nNumber, 0) << clientError.m_sText;
    // The console's answer carries no header for operation 0 (the message
    // table's parts): the new identity is read from the database.
    const int64_t nClient = std::atoll(Query("SELECT box_id FROM qvbox").c_str());
    ASSERT_NE(nClient, 8001);
    EXPECT_EQ(Query("SELECT count(*) FROM customer WHERE account_num = 'ACME0001' OR account_id = 7001"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox WHERE qvbox_snum = 'QVCOLD00001' OR box_id = 8001"), "0\n");
    EXPECT_FALSE(fs::exists(TreeOf(1, 7001)));
    EXPECT_FALSE(fs::exists(TreeOf(2, 7001)));
    EXPECT_EQ(Read(TreeOf(1, nAccount, nClient) + "/1/set.dat"), "client data");
    EXPECT_EQ(Read(TreeOf(2, nAccount) + "/acc/lib.dat"), "library data");

    // A renumbering whose move a kill cut short: committed and recorded, the
    // tree still at the old path (an earlier identity of this customer).
    ASSERT_EQ(Query("INSERT INTO history_customer_num (old_account_num, new_account_num, old_acc_id, new_acc_id) "
                    "VALUES ('ACME0000', 'ACME0002', 6000, " + std::to_string(nAccount) + ") RETURNING 1"),
              "1\n");
    Write(TreeOf(1, 6000) + "/2/older.dat", "older data");
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(fs::exists(TreeOf(1, 6000)));
    EXPECT_EQ(Read(TreeOf(1, nAccount) + "/2/older.dat"), "older data");
    EXPECT_EQ(Read(TreeOf(1, nAccount, nClient) + "/1/set.dat"), "client data");
    EXPECT_EQ(Read(TreeOf(2, nAccount) + "/acc/lib.dat"), "library data");
}
