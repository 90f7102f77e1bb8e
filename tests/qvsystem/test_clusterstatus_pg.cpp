// The cluster's view across real server programs on 127.0.0.1: an operator
// request that reaches a node over a cluster link runs only on a leaf, from
// its own director; the director refuses ClusterStatus and SysStatus that a
// leaf sends it, and a leaf refuses a stop sent by a node that is not its
// director and goes on running, its state unchanged.  This process joins as
// the last node of the list (common/clustertestnode.h).  A console of an
// operator logged in on the director of three real nodes reads a leaf's
// status rows and stops the leaf through it, and adds a storage location
// that every leaf then holds.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "cluster/nodelist.h"
#include "common/clusternodefixture.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/localizedstring.h"
#include "serv/clnt/recordtext.h"

using namespace std::chrono_literals;

namespace clusterstatus_pg {

namespace {

constexpr int kCallMs = 60000;

int64_t NodeStatusOf(Api_Manager& link)
{
    ClusterNodeStatus_Request_Msg request;
    ClusterNodeStatus_Response_Msg response;
    if (!link.CallOperationWithin(&request, &response, 0, 0, kCallMs) || response.m_Error.m_nNumber != 0)
        return -1;
    return response.m_Header.m_nStatus;
}

int64_t ClusterStatusError(Api_Manager& link, int nOperation, int64_t nNodeId)
{
    ClusterStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    ClusterStatus_Response_Msg response;
    if (!link.CallOperationWithin(&request, &response, nOperation, 0, kCallMs))
        return -1;
    return response.m_Error.m_nNumber;
}

class ClusterStatusNodes : public CClusterNodeTest {
protected:
    ClusterStatusNodes() : CClusterNodeTest("qvclusterstatus_") {}
};

// Three real nodes whose operators log in through the test's host
// (common/operatorservertest.h), started and settled.
class OperatorClusterNodes : public CClusterNodeTest {
protected:
    OperatorClusterNodes() : CClusterNodeTest("qvoperatorcluster_") {}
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
        m_pCluster->SetEnvironment(OperatorTestEnvironment(Dir()));
        for (size_t i = 0; i < 3; ++i)
            ASSERT_TRUE(m_pCluster->Start(i));
        ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(m_nDirector); }, 90s)) << m_pCluster->ErrorTexts();
    }

    // A console logged in on the director as the account.
    bool LogIn(COperatorConsole& console, const char* pszAccount)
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

    // The worker process of node i (-1: none now).
    pid_t WorkerOf(size_t i) const
    {
        const std::vector<pid_t> children =
            LiveGroupMembers(m_pCluster->Node(i).pRun->Pid(), m_pCluster->Node(i).pRun->Pid());
        return children.size() == 1 ? children[0] : -1;
    }

    size_t m_nDirector = 0;
};

// The status rows of a node as the console reads them through the
// director: "user|text" a row.
std::vector<std::string> StatusRows(COperatorConsole& console, int64_t nNodeId, CApiError& error)
{
    SysStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    SysStatus_Response_Msg response;
    error = console.Call(request, response, 0);
    std::vector<std::string> rows;
    for (const SysStatusList& row : response.m_Items)
        rows.push_back(RecordFieldText(row.m_szUser) + "|" + row.m_sText);
    return rows;
}

// The nodes' states by id, as the director lists them (operation 2).
std::map<int64_t, int32_t> NodeStates(COperatorConsole& console)
{
    ClusterStatus_Request_Msg request;
    ClusterStatus_Response_Msg response;
    std::map<int64_t, int32_t> states;
    if (console.Call(request, response, 2).m_nNumber == 0)
        for (const ClusterStatusList& item : response.m_Items)
            states[item.m_nNodeId] = item.m_nNodeState;
    return states;
}

bool Contains(const std::vector<std::string>& rows, const std::string& sRow)
{
    return std::find(rows.begin(), rows.end(), sRow) != rows.end();
}

}  // namespace

TEST_F(ClusterStatusNodes, ForwardedRequestsRunOnlyOnALeafFromItsDirector)
{
    // Nodes 1 and 2 run; this process is node 3.
    ASSERT_TRUE(m_pCluster->Prepare(3, "", true));
    ASSERT_TRUE(m_pCluster->Start(0));
    ASSERT_TRUE(m_pCluster->Start(1));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 60s)) << m_pCluster->ErrorTexts();
    const size_t nLeaf = 1 - nDirector;
    const int64_t nLeafId = m_pCluster->Node(nLeaf).nClusterId;

    ASSERT_TRUE(JoinTestNode(3)) << m_pCluster->ErrorTexts();
    const std::shared_ptr<Api_Manager> pDirector = m_pTestNode->DirectorLink();
    ASSERT_NE(pDirector, nullptr);
    EXPECT_EQ(NodeStatusOf(*pDirector), kNodeStatusDirector);

    // The director takes no operator request from a leaf.
    const int64_t nRefused = KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR");
    EXPECT_EQ(ClusterStatusError(*pDirector, 2, 0), nRefused);
    EXPECT_EQ(ClusterStatusError(*pDirector, 5, nLeafId), nRefused);
    SysStatus_Request_Msg status;
    status.m_Header.m_nNodeId = nLeafId;
    SysStatus_Response_Msg rows;
    ASSERT_TRUE(pDirector->CallOperationWithin(&status, &rows, 0, 0, kCallMs));
    EXPECT_EQ(rows.m_Error.m_nNumber, nRefused);
    EXPECT_TRUE(rows.m_Items.empty());

    // The real leaf takes a stop only from its director: from this node's
    // own link it is refused, and the leaf neither stops nor reports
    // stopping.
    // A link of this node's own to the leaf once the leaf's run has begun
    // (while it joins it keeps only its director's link).
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFileText(m_pCluster->ErrorFile(nLeaf)).find("service runs") != std::string::npos;
        },
        60s))
        << m_pCluster->ErrorTexts();
    const std::shared_ptr<Api_Manager> pLeaf = m_pTestNode->LinkTo(nLeafId);
    ASSERT_NE(pLeaf, nullptr) << m_pCluster->ErrorTexts();
    EXPECT_TRUE(WaitUntil([&] { return NodeStatusOf(*pLeaf) == kNodeStatusJoinedLeaf; }, 30s));
    EXPECT_EQ(ClusterStatusError(*pLeaf, 5, nLeafId), nRefused);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(NodeStatusOf(*pLeaf), kNodeStatusJoinedLeaf) << "not stopping";
    EXPECT_TRUE(m_pCluster->IsRunning(nLeaf));
}

// Through the director the console reads the leaf's own rows (its link to
// the director; no operator connection, which only the director serves);
// the data operator's stop of the leaf is refused and the leaf goes on; the
// administrator's ends the leaf's worker, and only that one, which its
// supervisor replaces with one that joins again.
TEST_F(OperatorClusterNodes, AConsoleOnTheDirectorReadsALeafsRowsAndOnlyTheAdministratorStopsIt)
{
    ASSERT_FALSE(HasFatalFailure());
    const int64_t nDirectorId = m_pCluster->Node(m_nDirector).nClusterId;
    const size_t nLeaf = m_nDirector == 0 ? 1 : 0;
    const size_t nOther = 3 - m_nDirector - nLeaf;
    const int64_t nLeafId = m_pCluster->Node(nLeaf).nClusterId;
    const int64_t nOtherId = m_pCluster->Node(nOther).nClusterId;
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    auto linkRow = [](int64_t nNodeId) {
        return "|" + CTranslatedLocalizedString("QVERR_N1_LINK_WITH_ID", CFormattableData(nNodeId)).m_sText;
    };
    CApiError error;
    std::vector<std::string> leafRows;
    EXPECT_TRUE(WaitUntil(
        [&] {
            leafRows = StatusRows(root, nLeafId, error);
            return error.m_nNumber == 0 && Contains(leafRows, linkRow(nDirectorId));
        },
        60s))
        << error.m_sText << m_pCluster->ErrorTexts();
    EXPECT_FALSE(Contains(leafRows, linkRow(nLeafId)));
    for (const std::string& sRow : leafRows)
        EXPECT_NE(sRow.rfind("root|", 0), 0u) << sRow;
    // The director's own rows, by contrast: the console's connection and
    // the link to the leaf.
    const std::vector<std::string> ownRows = StatusRows(root, nDirectorId, error);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_TRUE(Contains(ownRows, linkRow(nLeafId)));
    EXPECT_TRUE(std::any_of(ownRows.begin(), ownRows.end(),
                            [](const std::string& sRow) { return sRow.rfind("root|", 0) == 0; }));

    // A stop ends the leaf's worker in order; its supervisor starts a new
    // one, which joins again as a leaf.  Only the leaf's worker changes.
    std::vector<pid_t> workers;
    for (size_t i = 0; i < 3; ++i)
        workers.push_back(WorkerOf(i));
    ASSERT_EQ(std::count(workers.begin(), workers.end(), -1), 0);
    const std::map<int64_t, int32_t> running = {{nDirectorId, 4}, {nLeafId, 3}, {nOtherId, 3}};
    ASSERT_TRUE(WaitUntil([&] { return NodeStates(root) == running; }, 60s)) << m_pCluster->ErrorTexts();
    ClusterStatus_Request_Msg stop;
    stop.m_Header.m_nNodeId = nLeafId;
    stop.m_Header.m_nWaitSeconds = 0;
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ClusterStatus_Response_Msg refused;
    EXPECT_TRUE(HasKey(data.Call(stop, refused, 5), "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(NodeStates(root), running);
    EXPECT_EQ(WorkerOf(nLeaf), workers[nLeaf]) << "the refused stop stopped nothing";
    const int64_t nStopAsked = KeyNumber("QVERR_USER_ASKED_FOR_NODE_STOP_WARN");
    EXPECT_EQ(m_pCluster->EventCount(m_nDirector, nStopAsked), 0);

    ClusterStatus_Response_Msg stopped;
    const CApiError answer = root.Call(stop, stopped, 5);
    EXPECT_EQ(answer.m_nNumber, 0) << answer.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return WorkerOf(nLeaf) != workers[nLeaf] && WorkerOf(nLeaf) > 0; }, 60s))
        << m_pCluster->ErrorTexts();
    EXPECT_TRUE(WaitUntil([&] { return m_pCluster->EventCount(m_nDirector, nStopAsked) == 1; }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return NodeStates(root) == running; }, 60s)) << m_pCluster->ErrorTexts();
    EXPECT_EQ(WorkerOf(m_nDirector), workers[m_nDirector]);
    EXPECT_EQ(WorkerOf(nOther), workers[nOther]);
}

namespace {

// A node's answer to starting the trash emptying of a storage location (the
// request goes to that node): a location the answering side does not hold
// is "QVERR_INVALID_STORAGE_LOCATION_ID".
CApiError EmptyTrashStart(COperatorConsole& console, int64_t nNodeId, int64_t nLocationId)
{
    EmptyTrash_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    request.m_Header.m_nLocationId = nLocationId;
    EmptyTrash_Response_Msg response;
    return console.Call(request, response, 1);
}

// A tmpfs of its own for the new location (another location on the file
// system of the backup root would be refused); unmounted at the end.
class CScopedTmpfs {
public:
    explicit CScopedTmpfs(const std::string& sDir) : m_sDir(sDir)
    {
        m_bMounted = mkdir(sDir.c_str(), 0700) == 0 &&
                     mount("tmpfs", sDir.c_str(), "tmpfs", 0, "size=64m,mode=0700") == 0;
    }
    ~CScopedTmpfs()
    {
        if (m_bMounted)
            umount2(m_sDir.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }

private:
    std::string m_sDir;
    bool m_bMounted = false;
};

}  // namespace

// A location added through the director's console reaches every node: once
// every leaf runs, each refuses work on a location it does not hold, and
// after the add each starts work on the new one.
TEST_F(OperatorClusterNodes, ALocationAddedOnTheDirectorIsLoadedByEveryLeaf)
{
    ASSERT_FALSE(HasFatalFailure());
    char szResolved[PATH_MAX];
    ASSERT_NE(realpath(Dir().c_str(), szResolved), nullptr);
    const std::string sPath = std::string(szResolved) + "/added";
    CScopedTmpfs tmpfs(sPath);
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "cannot mount tmpfs on " << sPath << " (needs root)";
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // Every leaf has joined and loaded its locations at its run's start.
    std::map<int64_t, int32_t> running;
    for (size_t i = 0; i < 3; ++i)
        running[m_pCluster->Node(i).nClusterId] = i == m_nDirector ? 4 : 3;
    ASSERT_TRUE(WaitUntil([&] { return NodeStates(root) == running; }, 60s)) << m_pCluster->ErrorTexts();
    const int64_t kUnknown = 999999;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(HasKey(EmptyTrashStart(root, m_pCluster->Node(i).nClusterId, kUnknown),
                           "QVERR_INVALID_STORAGE_LOCATION_ID"))
            << "node " << m_pCluster->Node(i).nClusterId;

    ExtStorageLoc_Request_Msg add;
    ExtStorageLocList& item = add.m_Items.emplace_back();
    item.m_sPath = sPath;
    item.m_dTotalSize = 32.0 * 1024 * 1024;
    item.m_dGuardSize = 1024.0 * 1024;
    item.m_nMaxFiles = 100000;
    ExtStorageLoc_Response_Msg added;
    const CApiError addError = root.Call(add, added, 0);
    ASSERT_EQ(addError.m_nNumber, 0) << addError.m_sText;
    const std::string sId = m_pCluster->Db().Query("SELECT id FROM storage_locations WHERE path = '" + sPath + "/'");
    ASSERT_FALSE(sId.empty());
    const int64_t nLocationId = std::atoll(sId.c_str());

    for (size_t i = 0; i < 3; ++i) {
        const int64_t nNodeId = m_pCluster->Node(i).nClusterId;
        CApiError error;
        EXPECT_TRUE(WaitUntil(
            [&] {
                error = EmptyTrashStart(root, nNodeId, nLocationId);
                return error.m_nNumber == 0;
            },
            60s))
            << "node " << nNodeId << ": " << error.m_sText << m_pCluster->ErrorTexts();
    }
}

}  // namespace clusterstatus_pg
