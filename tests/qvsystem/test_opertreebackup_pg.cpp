// The client tree over a set the test backup client backed up through an
// in-process client listener (a database of the case's own, one storage
// location): QvTree's backup-set listing and item listing show what the
// client sent, the set's "name (computer)" converted once and for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "qvdelta/restorerfactory.h"
#include "qvsystem/director/storagegroup.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "qvsystem/operator/tree/opertree.h"
#include "qvsystem/operator/tree/treelistings.h"
#include "servclnt/loggedinclient.h"

namespace opertreebackup_pg {

using namespace backupclient;

constexpr int64_t kTreeSet = 4;

class OperTreeBackupPg : public CLoggedInClientTest {
protected:
    OperTreeBackupPg() : CLoggedInClientTest("qvopertreebackup_", "data") {}

    void SetUp() override
    {
        CLoggedInClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'ACC1') "
                              "ON CONFLICT DO NOTHING"));
    }
    void TearDown() override
    {
        CLoggedInClientTest::TearDown();
        comp::SetPluginDirectory("");
        g_StorageGroup.Invalidate();
    }

    QvTree_Response_Msg Ask(int32_t nKind, const std::string& sText)
    {
        COperatorServerManager op(nullptr, OperatorMessages());
        op.SetLoginEx("viewer", "", "127.0.0.1");
        op.SetRoleBits(COperatorServerManager::kRoleViewLogs);
        QvTree_Request_Msg request;
        request.m_Header.m_nCommand = nKind;
        request.m_Header.m_sText = sText;
        QvTree_Response_Msg response;
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, 1), 0);
        return response;
    }
};

TEST_F(OperTreeBackupPg, TheSetAndItsItemsAreListedAsTheClientSentThem)
{
    CSessionSender sender(m_Client);
    StartBackupReq header;
    header.m_nBackupSetId = kTreeSet;
    header.m_nSetType = 0x2003;
    header.m_sSetName = "Documents (PC7)";
    header.m_nSyncTime = 5000;
    const auto pStarted = sender.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    STreeShape shape;
    shape.nSmallFiles = 40;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 1;
    shape.nDepth = 3;
    std::string sWhy;
    ASSERT_TRUE(MakeTree(Path("tree"), shape, sWhy)) << sWhy;
    std::array<unsigned char, 32> key{};
    key.fill(9);
    CTreeBackup tree(Path("tree"), Path("cache"), key, kCodeZlib);
    SRunResult result;
    ASSERT_TRUE(tree.Run(sender, 1700000000, result, sWhy)) << sWhy;
    for (const std::string& sError : result.errors)
        ADD_FAILURE() << sError;
    const auto pComplete = sender.Complete(0);
    ASSERT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    sender.End();
    g_Application.Activities().WaitForActivities();

    // The set: its name's parts, its type without the bits above 12, its
    // folder's ids; the stored name converted.
    QvTree_Response_Msg sets = Ask(kQvTreeListBackupSets, kClientNumber);
    ASSERT_EQ(sets.m_Error.m_nNumber, 0) << sets.m_Error.m_sText;
    ASSERT_EQ(sets.m_Items.size(), 1u);
    const QvTreeList& set = sets.m_Items[0];
    EXPECT_EQ(set.m_nClientID, kTreeSet);
    EXPECT_EQ(set.m_sDescription, "1\\20\\4");
    EXPECT_EQ(set.m_sCompany + "|" + set.m_sBoxSnum + "|" + set.m_sAccountNum, "Documents ||PC7");
    EXPECT_EQ(set.m_nCustomerStatus, 0x0003);
    EXPECT_EQ(set.m_nField11Length, 108);
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, kAccount, kClient, kTreeSet);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    ASSERT_TRUE(desc.Load(sSetPath, error)) << error.m_sText;
    EXPECT_EQ(desc.text1, "Documents \\PC7");
    // Listed again: the same row from the converted name.
    QvTree_Response_Msg again = Ask(kQvTreeListBackupSets, kClientNumber);
    ASSERT_EQ(again.m_Items.size(), 1u);
    EXPECT_EQ(again.m_Items[0].m_sCompany + "|" + again.m_Items[0].m_sAccountNum, "Documents |PC7");

    // The items: the application as the client's first name part, and each
    // directory the client sent, below it, by its path.
    QvTree_Response_Msg items = Ask(kQvTreeListSetItems, "1/20/4");
    ASSERT_EQ(items.m_Error.m_nNumber, 0) << items.m_Error.m_sText;
    const int32_t nFlag = ReadSetFileFlag("1/20/4") ? 1 : 0;
    std::vector<std::string> got;
    for (const QvTreeList& row : items.m_Items) {
        EXPECT_EQ(row.m_nClientType, nFlag);
        got.push_back(std::to_string(row.m_nAccountID) + "/" + std::to_string(row.m_nClientID) + "/" +
                      std::to_string(row.m_nClientStatus) + ": " + row.m_sCompany);
    }
    std::vector<std::string> expected = {std::to_string(CTreeBackup::kApplicationId) + "/0/0: Tree"};
    for (const auto& [sPath, nDirectory] : tree.Directories()) {
        std::string sShown = sPath;
        std::replace(sShown.begin(), sShown.end(), '/', '\\');
        expected.push_back(std::to_string(CTreeBackup::kApplicationId) + "/" + std::to_string(nDirectory) + "/1: " +
                           sShown);
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

}  // namespace opertreebackup_pg
