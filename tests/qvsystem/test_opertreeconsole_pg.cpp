// The client tree from consoles of the real server program: the
// administrator browses and turns a set's description flag, a second
// console gets the refresh notice, and the data operator is refused the
// administrator's kinds with the stored description left as it was.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "process/apiservermanager.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/tree/opertree.h"

namespace opertreeconsole_pg {

namespace {

// A console's own side that keeps the tree-refresh notices it gets.
class CRefreshSide : public Api_Server_Manager {
public:
    CRefreshSide() : Api_Server_Manager(nullptr) { SetLoginEx("", "", ""); }
    ~CRefreshSide() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (const auto* pRefresh = MessageHeader<TreeRefreshReq>(pRequest))
            m_Refreshes.push_back(std::to_string(pRefresh->m_nKind) + "/" + std::to_string(pRefresh->m_nFirstNumber) +
                                  "/" + std::to_string(pRefresh->m_nSecondNumber));
        return 0;
    }
    std::vector<std::string> Refreshes()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Refreshes;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Refreshes;
};

class OperTreeConsolePg : public COperatorServerTest {
protected:
    // One QvTree request of the console; the answer.
    static QvTree_Response_Msg Ask(COperatorConsole& console, int32_t nKind, int64_t nFirst, int64_t nSecond,
                                   int64_t nSet = 0, const std::string& sText = "")
    {
        QvTree_Request_Msg request;
        request.m_Header.m_nCommand = nKind;
        request.m_Header.m_nAccountID = nFirst;
        request.m_Header.m_nBoxId = nSecond;
        request.m_Header.m_nSetId = nSet;
        request.m_Header.m_sText = sText;
        QvTree_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, 1, 0);
        return response;
    }
    // The set's description file in the server's storage location.
    std::string DescriptionFile(int64_t nAccount, int64_t nClient, int64_t nSet)
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, nAccount, nClient, nSet);
        return sRoot + "/" + sLogical + "_dirdesc";
    }
    static void WriteDescription(const std::string& sFile, const std::string& sName, uint64_t nFlags)
    {
        CDirDesc desc(nullptr);
        desc.text1 = sName;
        desc.flags = nFlags;
        const std::vector<unsigned char> bytes = desc.BuildFile(3);
        WriteFileBytes(sFile, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    static CDirDesc ReadDescription(const std::string& sFile)
    {
        const std::string sBytes = ReadFileText(sFile);
        CDirDesc desc(nullptr);
        CApiError error;
        EXPECT_TRUE(desc.ParseFile(reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size(), error))
            << error.m_sText;
        return desc;
    }
};

}  // namespace

TEST_F(OperTreeConsolePg, TheAdministratorBrowsesAndTurnsTheFlagTheDataOperatorIsRefused)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                                          "(11, 'ACC11', 'Tree Co')"));
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, scan_flag) VALUES "
                                          "(21, 'ACC11', 'CL-21', 65537)"));
    const std::string sFile = DescriptionFile(11, 21, 1);
    WriteDescription(sFile, "Docs(PC1)", 0x41);

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    auto pSide = std::make_shared<CRefreshSide>();
    COperatorConsole watcher(OperatorMessages(), pSide);
    ASSERT_TRUE(LogIn(watcher, "viewer"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // The data operator first: refused the administrator's kinds, nothing
    // written, nobody told.
    for (const int32_t nKind : {kQvTreeStartAdministration, kQvTreeReplicationCheck, kQvTreeDescriptionFlag}) {
        const QvTree_Response_Msg refused = Ask(data, nKind, 21, 11, 1);
        EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION")) << nKind;
    }
    EXPECT_EQ(ReadDescription(sFile).flags, 0x41u);
    // ...but it reads: the scan flag, the lock test.
    QvTree_Response_Msg answer = Ask(data, kQvTreeScanFlag, 0, 21);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(answer.m_Header.m_nValue, 1);
    answer = Ask(data, kQvTreeLockTest, 11, 21, 1);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;

    // The tree: the customer and its client; the set with its converted
    // name, saved.
    answer = Ask(root, kQvTreeListCustomers, 0, 0);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    bool bListed = false;
    for (const QvTreeList& row : answer.m_Items)
        bListed |= row.m_nAccountID == 11 && row.m_nClientID == 21 && row.m_sBoxSnum == "CL-21" &&
                   row.m_sCompany == "Tree Co";
    EXPECT_TRUE(bListed);
    answer = Ask(root, kQvTreeListBackupSets, 0, 0, 0, "CL-21");
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    ASSERT_EQ(answer.m_Items.size(), 1u);
    EXPECT_EQ(answer.m_Items[0].m_sCompany + "|" + answer.m_Items[0].m_sAccountNum, "Docs|PC1");
    EXPECT_EQ(answer.m_Items[0].m_nAccountID, 0x41);
    EXPECT_EQ(ReadDescription(sFile).text1, "Docs\\PC1");

    // The flag turned; the other console is told.
    answer = Ask(root, kQvTreeDescriptionFlag, 21, 11, 1);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(ReadDescription(sFile).flags, 0x05u);
    EXPECT_TRUE(WaitUntil([&] { return pSide->Refreshes() == std::vector<std::string>{"9/11/21"}; },
                          kServerDeadline))
        << pSide->Refreshes().size();
    EXPECT_EQ(ReadDescription(sFile).text1, "Docs\\PC1");
}

}  // namespace opertreeconsole_pg
