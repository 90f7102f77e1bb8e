// The cluster's view across real server programs on 127.0.0.1: an operator
// request that reaches a node over a cluster link runs only on a leaf, from
// its own director; the director refuses ClusterStatus and SysStatus that a
// leaf sends it, and a leaf refuses a stop sent by a node that is not its
// director and goes on running, its state unchanged.  This process joins as
// the last node of the list (common/clustertestnode.h).  A console of an
// operator logged in on the director of three real nodes reads a leaf's
// status rows and stops the leaf through it, and adds a storage location
// that every leaf then holds.  On the director the administrator adds and
// deletes nodes, which every node then takes; the load list gives each
// leaf's own figures; a stop naming the director stops the director.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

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
#include "common/backupclient/heldbackup.h"
#include "common/backupclient/sessionsender.h"
#include "common/clusternodefixture.h"
#include "common/operatorclusterfixture.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/testclient.h"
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

// Operation 0 carries one node to add (127.0.0.1, port 9).
int64_t ClusterStatusError(Api_Manager& link, int nOperation, int64_t nNodeId)
{
    ClusterStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    if (nOperation == 0) {
        ClusterStatusList& item = request.m_Items.emplace_back();
        item.m_sHost = "127.0.0.1";
        item.m_nPort = 9;
    }
    ClusterStatus_Response_Msg response;
    if (!link.CallOperationWithin(&request, &response, nOperation, 0, kCallMs))
        return -1;
    return response.m_Error.m_nNumber;
}

class ClusterStatusNodes : public CClusterNodeTest {
protected:
    ClusterStatusNodes() : CClusterNodeTest("qvclusterstatus_") {}
};

class OperatorClusterNodes : public COperatorClusterTest {
protected:
    OperatorClusterNodes() : COperatorClusterTest("qvoperatorcluster_") {}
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
    const std::string sNodeList = ReadFileText(m_pCluster->BackupRoot() + "cluster/config");
    for (int nOperation : {0, 1, 2})
        EXPECT_EQ(ClusterStatusError(*pDirector, nOperation, 3), nRefused) << "operation " << nOperation;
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
    // Nor does a node change the node list for anyone but an operator of
    // the director.
    for (int nOperation : {0, 1})
        EXPECT_EQ(ClusterStatusError(*pLeaf, nOperation, 3), nRefused) << "operation " << nOperation;
    EXPECT_EQ(ReadFileText(m_pCluster->BackupRoot() + "cluster/config"), sNodeList);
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


namespace {

// The nodes as the director lists them with the operation (2 or 4).
std::vector<ClusterStatusList> NodeItems(COperatorConsole& console, int nOperation, CApiError& error)
{
    ClusterStatus_Request_Msg request;
    ClusterStatus_Response_Msg response;
    error = console.Call(request, response, nOperation);
    return std::vector<ClusterStatusList>(response.m_Items.begin(), response.m_Items.end());
}

CApiError AddNode(COperatorConsole& console, const std::string& sHost, int nPort)
{
    ClusterStatus_Request_Msg request;
    ClusterStatusList& item = request.m_Items.emplace_back();
    item.m_sHost = sHost;
    item.m_nPort = nPort;
    ClusterStatus_Response_Msg response;
    return console.Call(request, response, 0);
}

CApiError DeleteNode(COperatorConsole& console, int64_t nNodeId)
{
    ClusterStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    ClusterStatus_Response_Msg response;
    return console.Call(request, response, 1);
}

// The texts of the director's cluster events with that message number.
std::string EventTexts(CServerCluster& cluster, size_t nNode, const char* pszKey)
{
    return cluster.Db().Query("SELECT ev_text FROM cluster_events WHERE system_id = " +
                              std::to_string(cluster.Node(nNode).nClusterId) + " AND ev_no = " + KeyNumberText(pszKey) +
                              " ORDER BY ev_time");
}

// Four installations of which the node list names three: the fourth waits
// to be added.
class OperatorClusterAddedNode : public OperatorClusterNodes {
protected:
    OperatorClusterAddedNode() { m_nPrepared = 4; }
};

}  // namespace

// Nodes added and deleted on the director are taken by every node.  The
// one node list all nodes read gains a line per addition and a deletion
// comments its line out; each change is one warning event in the
// administrator's name, the data operator's are refused.  The added
// installation joins; a linked node is not deleted.  Then the director is
// killed: the node that takes over lists the added node and not the
// deleted one, and the others, the added one among them, are its leaves.
// (A leaf reads the list again at the change and at each join; what it
// holds in between shows nowhere outside it, and is checked in process by
// test_operclusterstatus_pg.cpp.)
TEST_F(OperatorClusterAddedNode, NodesAddedAndDeletedOnTheDirectorAreFollowedByEveryNode)
{
    ASSERT_FALSE(HasFatalFailure());
    const CServerCluster::SNode& fourth = m_pCluster->Node(3);
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    std::map<int64_t, int32_t> running;
    for (size_t i = 0; i < kListed; ++i)
        running[m_pCluster->Node(i).nClusterId] = i == m_nDirector ? 4 : 3;
    ASSERT_TRUE(WaitUntil([&] { return NodeStates(root) == running; }, 60s)) << m_pCluster->ErrorTexts();
    const std::string sThree = NodeListText();

    EXPECT_TRUE(HasKey(AddNode(data, "127.0.0.1", fourth.nLinkPort), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(DeleteNode(data, 3), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(NodeListText(), sThree);

    const CApiError added = AddNode(root, "127.0.0.1", fourth.nLinkPort);
    ASSERT_EQ(added.m_nNumber, 0) << added.m_sText;
    const std::string sFourthLine = "127.0.0.1 " + std::to_string(fourth.nLinkPort) + " # Added, ";
    EXPECT_EQ(NodeListText().rfind(sThree + sFourthLine, 0), 0u) << NodeListText();
    std::map<int64_t, int32_t> states = NodeStates(root);
    ASSERT_EQ(states.count(4), 1u);
    EXPECT_NE(states[4], 3) << "not joined yet";
    ASSERT_TRUE(m_pCluster->Start(3));
    std::map<int64_t, int32_t> withFourth = running;
    withFourth[4] = 3;
    ASSERT_TRUE(WaitUntil([&] { return NodeStates(root) == withFourth; }, 90s)) << m_pCluster->ErrorTexts();
    const std::string sFour = NodeListText();

    // A fifth node, never started, added and deleted again; the linked
    // fourth is not deleted.
    const int nFifthPort = ClosedPort();
    ASSERT_EQ(AddNode(root, "127.0.0.1", nFifthPort).m_nNumber, 0);
    EXPECT_EQ(NodeStates(root).count(5), 1u);
    const CApiError deleted = DeleteNode(root, 5);
    ASSERT_EQ(deleted.m_nNumber, 0) << deleted.m_sText;
    const std::string sDeleted = NodeListText();
    const std::string sFifthLine = "# 127.0.0.1 " + std::to_string(nFifthPort) + " # Added, ";
    EXPECT_EQ(sDeleted.rfind(sFour + sFifthLine, 0), 0u) << sDeleted;
    EXPECT_NE(sDeleted.find(" # Deleted, ", sFour.size()), std::string::npos) << sDeleted;
    EXPECT_EQ(std::count(sDeleted.begin(), sDeleted.end(), '\n'), 5);
    EXPECT_EQ(NodeStates(root), withFourth);
    EXPECT_TRUE(HasKey(DeleteNode(root, 4), "QVERR_N1_ACTIVE_DEL_NODE"));
    EXPECT_EQ(NodeListText(), sDeleted);

    auto text = [](const char* pszKey, const CFormattableData& node) {
        return CTranslatedLocalizedString(pszKey, CFormattableData("root"), node).m_sText + "\n";
    };
    EXPECT_EQ(EventTexts(*m_pCluster, m_nDirector, "QVERR_USER_ADD_NODE_WARN"),
              text("QVERR_USER_ADD_NODE_WARN", CFormattableData("127.0.0.1")) +
                  text("QVERR_USER_ADD_NODE_WARN", CFormattableData("127.0.0.1")));
    EXPECT_EQ(EventTexts(*m_pCluster, m_nDirector, "QVERR_USER_DEL_NODE_WARN"),
              text("QVERR_USER_DEL_NODE_WARN", CFormattableData(int64_t{5})));

    // The director killed: one of the three others takes over with the
    // list as it stands now.
    const size_t nKilled = m_nDirector;
    ASSERT_TRUE(m_pCluster->Kill(nKilled));
    size_t nSecond = nKilled;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<size_t> serving = m_pCluster->ServingNodes();
            if (serving.size() != 1)
                return false;
            nSecond = serving[0];
            return true;
        },
        90s))
        << m_pCluster->ErrorTexts();
    COperatorConsole second;
    ASSERT_TRUE(LogIn(second, "root", nSecond));
    std::map<int64_t, int32_t> expected;
    for (size_t i = 0; i < 4; ++i)
        if (i != nKilled)
            expected[m_pCluster->Node(i).nClusterId] = i == nSecond ? 4 : 3;
    std::map<int64_t, int32_t> seen;
    EXPECT_TRUE(WaitUntil(
        [&] {
            seen = NodeStates(second);
            const int64_t nKilledId = m_pCluster->Node(nKilled).nClusterId;
            if (seen.count(nKilledId) != 1 || seen[nKilledId] == 3 || seen[nKilledId] == 4)
                return false;
            seen.erase(nKilledId);
            return seen == expected;
        },
        60s))
        << m_pCluster->ErrorTexts();
}


namespace {

const backupclient::SHeldClient kLoadClient = {531, 631, "CS-CLIENT", "CSACC"};

// The activities a node reports of itself in its status rows: one row per
// activity but its private library thread, which has a row of its own.
template <class Rows>
int64_t OwnActivities(const Rows& rows)
{
    const std::string sPrivate =
        CTranslatedLocalizedString("STATUS_INFO_PRI_THREAD", CFormattableData(int64_t{0})).m_sText;
    const std::string sPrivatePrefix = sPrivate.substr(0, sPrivate.rfind('0'));
    int64_t nCount = 0;
    for (const SysStatusList& row : rows)
        if (row.m_nKind >= 101 || (row.m_nKind == 4 && row.m_sText.rfind(sPrivatePrefix, 0) == 0))
            ++nCount;
    return nCount;
}

}  // namespace

// The director's load list carries each leaf's own figures: a backup held
// on one leaf is one activity more there, as that leaf's own status rows
// count them, and none more on the other; every node's monitoring start is
// set.  A stop naming the director's own id, asked at the director, stops
// the director itself: its worker is replaced and the cluster serves again.
TEST_F(OperatorClusterNodes, TheLoadListGivesEachLeafsOwnFiguresAndAStopNamingTheDirectorStopsIt)
{
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backupclient::AddHeldClientRows(m_pCluster->Db(), kLoadClient));
    const size_t nBusy = m_nDirector == 0 ? 1 : 0;
    const size_t nIdle = 3 - m_nDirector - nBusy;
    const int64_t nDirectorId = m_pCluster->Node(m_nDirector).nClusterId;
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    CTestClient client;
    backupclient::CSessionSender sender(client);
    std::string sWhy;
    const int64_t nSession = backupclient::HoldBackup(m_pCluster->Db(), client, sender,
                                                      m_pCluster->Node(nBusy).nClientPort, kLoadClient, 3,
                                                      m_pCluster->Node(nBusy).nClusterId, sWhy);
    ASSERT_GT(nSession, 0) << sWhy << m_pCluster->ErrorTexts();

    // Each leaf's figures as the director lists them against its own rows
    // (the leaves report every two seconds: asked until they agree).
    std::map<int64_t, ClusterStatusList> items;
    std::map<int64_t, int64_t> own;
    const bool bAgree = WaitUntil(
        [&] {
            CApiError error;
            items.clear();
            for (const ClusterStatusList& item : NodeItems(root, 4, error))
                items[item.m_nNodeId] = item;
            if (error.m_nNumber != 0 || items.size() != 3)
                return false;
            for (size_t i = 0; i < 3; ++i) {
                const int64_t nId = m_pCluster->Node(i).nClusterId;
                SysStatus_Request_Msg request;
                request.m_Header.m_nNodeId = nId;
                SysStatus_Response_Msg response;
                if (root.Call(request, response, 0).m_nNumber != 0)
                    return false;
                own[nId] = OwnActivities(response.m_Items);
            }
            const int64_t nBusyId = m_pCluster->Node(nBusy).nClusterId;
            const int64_t nIdleId = m_pCluster->Node(nIdle).nClusterId;
            return items[nBusyId].m_nActivities == own[nBusyId] && items[nIdleId].m_nActivities == own[nIdleId] &&
                   items[nBusyId].m_nActivities == items[nIdleId].m_nActivities + 1;
        },
        60s);
    EXPECT_TRUE(bAgree);
    for (size_t i = 0; i < 3; ++i) {
        const CServerCluster::SNode& node = m_pCluster->Node(i);
        const ClusterStatusList& item = items[node.nClusterId];
        SCOPED_TRACE("node " + std::to_string(node.nClusterId));
        EXPECT_EQ(item.m_nNodeState, i == m_nDirector ? 4 : 3);
        EXPECT_EQ(item.m_sHost, "127.0.0.1");
        EXPECT_EQ(item.m_nPort, node.nLinkPort);
        EXPECT_GT(item.m_tStartTime, 0);
        EXPECT_LE(item.m_tStartTime, time(nullptr));
        EXPECT_GE(item.m_nSendRate, 0);
        EXPECT_GE(item.m_nReceiveRate, 0);
        if (i != m_nDirector) {
            EXPECT_EQ(item.m_nActivities, own[node.nClusterId]);
        }
    }
    sender.End();
    EXPECT_TRUE(backupclient::HeldBackupEnded(m_pCluster->Db(), nSession));

    // The stop naming the director: its worker alone ends, logged once.
    std::vector<pid_t> workers;
    for (size_t i = 0; i < 3; ++i)
        workers.push_back(WorkerOf(i));
    ASSERT_EQ(std::count(workers.begin(), workers.end(), -1), 0);
    ClusterStatus_Request_Msg stop;
    stop.m_Header.m_nNodeId = nDirectorId;
    stop.m_Header.m_nWaitSeconds = 0;
    ClusterStatus_Response_Msg stopped;
    // The answer races with the director closing its connections: it is
    // either success or the connection's end, never a refusal.
    const CApiError answer = root.Call(stop, stopped, 5);
    EXPECT_TRUE(answer.m_nNumber == 0 || HasKey(answer, "QVERR_CONNECTION_NOT_VALID")) << answer.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return WorkerOf(m_nDirector) != workers[m_nDirector]; }, 60s))
        << m_pCluster->ErrorTexts();
    EXPECT_EQ(m_pCluster->EventCount(m_nDirector, KeyNumber("QVERR_USER_ASKED_FOR_NODE_STOP_WARN")), 1);
    EXPECT_TRUE(WaitUntil([&] { return m_pCluster->ServingNodes().size() == 1; }, 90s)) << m_pCluster->ErrorTexts();
    for (size_t i = 0; i < 3; ++i)
        if (i != m_nDirector) {
            EXPECT_EQ(WorkerOf(i), workers[i]) << "node " << i + 1;
        }
}

}  // namespace clusterstatus_pg
