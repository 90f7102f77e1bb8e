// The client record requests on a cluster of three real server programs: a
// client added or changed through the director's console is announced to
// every other node with cluster event 5 and the operator's user name, which
// each node applies (its storage-group cache is read again at the next
// use); a refused add announces nothing.  The nodes write down the events
// they applied (QV_TEST_CLUSTER_EVENT_LOG, qvsystem/app/testeventlog.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/clusternodefixture.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "ombrixapi/records/clusterrecords.h"

using namespace std::chrono_literals;

namespace operboxcluster_pg {
namespace {

constexpr int kAddClient = 0;
constexpr int kUpdateClient = 2;
constexpr int64_t kStorageGroupEvent = 5;

template <size_t N>
void PutText(char (&field)[N], const std::string& sText)
{
    std::memset(field, 0, N);
    std::memcpy(field, sText.data(), std::min(sText.size(), N - 1));
}

Box_v2List ClusterClient(int64_t nGroup)
{
    Box_v2List item;
    PutText(item.m_szAccountNum, "CLACC");
    item.m_nStatus = 1;
    item.m_nConnectType = 2;
    item.m_nType = 1;
    item.m_nServiceStartDate = 1700000000;
    item.m_nServiceEndDate = 1800000000;
    item.m_sDescription = "node pc";
    item.m_nExtGroupId = nGroup;
    return item;
}

CApiError AskBox(COperatorConsole& console, int nOperation, const Box_v2List& item, Box_v2_Response_Msg& response)
{
    Box_v2_Request_Msg request;
    request.m_Items.push_back(item);
    return console.Call(request, response, nOperation);
}

// The nodes' states by id, as the director lists them.
std::map<int64_t, int32_t> StatesOfNodes(COperatorConsole& console)
{
    ClusterStatus_Request_Msg request;
    ClusterStatus_Response_Msg response;
    std::map<int64_t, int32_t> states;
    if (console.Call(request, response, 2).m_nNumber == 0)
        for (const ClusterStatusList& item : response.m_Items)
            states[item.m_nNodeId] = item.m_nNodeState;
    return states;
}

class OperBoxCluster : public CClusterNodeTest {
protected:
    OperBoxCluster() : CClusterNodeTest("qvoperboxcluster_") {}
    void SetUp() override
    {
        CClusterNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = OperatorTestWrappersMissing())
            GTEST_SKIP() << pszReason;
        WriteOperatorTestHost(Dir());
        ASSERT_TRUE(m_pCluster->Prepare(3, "", true));
        ASSERT_TRUE(m_pCluster->Db().Exec(OperatorTestRoleRows()));
        std::vector<std::string> environment = OperatorTestEnvironment(Dir());
        environment.push_back("QV_TEST_CLUSTER_EVENT_LOG=" + EventLog());
        m_pCluster->SetEnvironment(environment);
        for (size_t i = 0; i < 3; ++i)
            ASSERT_TRUE(m_pCluster->Start(i));
        ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(m_nDirector); }, 90s)) << m_pCluster->ErrorTexts();
    }

    std::string EventLog() const { return Dir() + "/events.log"; }

    // The applied storage-group events of every node, "<node> <applied>
    // <text>" a line, sorted.
    std::vector<std::string> StorageGroupEvents() const
    {
        std::istringstream lines(ReadWholeTestFile(EventLog()));
        std::vector<std::string> events;
        for (std::string sLine; std::getline(lines, sLine);) {
            std::istringstream fields(sLine);
            std::string sNode, sApplied, sText;
            int64_t nEvent = 0;
            fields >> sNode >> nEvent >> sApplied;
            std::getline(fields, sText);
            if (nEvent == kStorageGroupEvent)
                events.push_back(sNode + " " + sApplied + sText);
        }
        std::sort(events.begin(), events.end());
        return events;
    }

    // What every node but the director has applied n times.
    std::vector<std::string> ExpectedEvents(size_t n, const std::string& sUser) const
    {
        std::vector<std::string> events;
        for (size_t i = 0; i < m_pCluster->Size(); ++i)
            if (i != m_nDirector)
                events.insert(events.end(), n, std::to_string(m_pCluster->Node(i).nClusterId) + " 1 " + sUser);
        std::sort(events.begin(), events.end());
        return events;
    }

    bool LogInOnDirector(COperatorConsole& console, const char* pszAccount)
    {
        CApiError error;
        if (!console.Connect(m_pCluster->Node(m_nDirector).nOperatorPort, error)) {
            ADD_FAILURE() << error.m_sText;
            return false;
        }
        error = console.LoginW(pszAccount, OperatorTestPassword(pszAccount));
        EXPECT_EQ(error.m_nNumber, 0) << pszAccount << ": " << error.m_sText;
        return error.m_nNumber == 0;
    }

    size_t m_nDirector = 0;
};

}  // namespace

TEST_F(OperBoxCluster, AClientAddedOrChangedOnTheDirectorIsAnnouncedToEveryOtherNode)
{
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_pCluster->Db().Exec("INSERT INTO customer (account_id, account_num, contact, location_id) "
                                      "VALUES (15, 'CLACC', 'Cleo', 0)"));
    ASSERT_TRUE(m_pCluster->Db().Exec("INSERT INTO storage_groups (ext_group_id, ext_group_name) "
                                      "VALUES (7, 'Empty')"));
    COperatorConsole root, manager;
    ASSERT_TRUE(LogInOnDirector(root, "root"));
    ASSERT_TRUE(LogInOnDirector(manager, "acctmgr"));
    // Every leaf is linked to the director before anything is announced.
    std::map<int64_t, int32_t> running;
    for (size_t i = 0; i < 3; ++i)
        running[m_pCluster->Node(i).nClusterId] = i == m_nDirector ? 4 : 3;
    ASSERT_TRUE(WaitUntil([&] { return StatesOfNodes(root) == running; }, 60s)) << m_pCluster->ErrorTexts();

    // A refused add (a storage group without storage) tells nobody.
    Box_v2_Response_Msg refused;
    EXPECT_TRUE(HasKey(AskBox(manager, kAddClient, ClusterClient(7), refused), "QVERR_EXT_GROUP_EMPTY"));

    Box_v2_Response_Msg added;
    const CApiError addError = AskBox(manager, kAddClient, ClusterClient(0), added);
    ASSERT_EQ(addError.m_nNumber, 0) << addError.m_sText;
    const std::string sNumber = added.m_Header.m_szBoxSnum;
    ASSERT_FALSE(sNumber.empty());
    const std::vector<std::string> once = ExpectedEvents(1, "acctmgr");
    EXPECT_TRUE(WaitUntil([&] { return StorageGroupEvents().size() >= once.size(); }, 30s))
        << m_pCluster->ErrorTexts();
    EXPECT_EQ(StorageGroupEvents(), once);

    // The update names the client in its item.
    Box_v2List change = ClusterClient(0);
    PutText(change.m_szBoxSnum, sNumber);
    change.m_sDescription = "moved pc";
    Box_v2_Response_Msg updated;
    const CApiError updateError = AskBox(manager, kUpdateClient, change, updated);
    ASSERT_EQ(updateError.m_nNumber, 0) << updateError.m_sText;
    EXPECT_EQ(m_pCluster->Db().Query("SELECT description FROM qvbox WHERE qvbox_snum = '" + sNumber + "'"),
              "moved pc\n");
    const std::vector<std::string> twice = ExpectedEvents(2, "acctmgr");
    EXPECT_TRUE(WaitUntil([&] { return StorageGroupEvents().size() >= twice.size(); }, 30s))
        << m_pCluster->ErrorTexts();
    EXPECT_EQ(StorageGroupEvents(), twice);
}

}  // namespace operboxcluster_pg
