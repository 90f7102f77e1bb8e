// The node-bound operator requests and their road, in one process over a
// real loopback link: the director is this process's cluster manager (node
// 1 of 3, as the operator handlers see it), the leaf a cluster manager of its
// own (node 2) whose node service runs the same handlers on its link.  Each
// message and node id takes its road (here, the leaf, or the refusal), the
// director refuses these requests from a leaf and a leaf from any link but
// its director's; a node that does not answer ends the request at the
// forwarding's limit; QvSGetDirs lists a tmpfs the test mounts, refuses
// operators without the administrator role and paths with "..", and reads
// the mount table's kinds and order.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/clusterworkers.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/noderoute.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "qvsystem/operator/storage/operbrowse.h"
#include "qvsystem/operator/stored/opermaintenance.h"
#include "qvsystem/operator/tree/opertree.h"
#include "system/chain/activitymanager.h"
#include "system/chain/apiapplication.h"

#include "operatorport.h"

using namespace std::chrono_literals;

namespace noderoute_pg {

constexpr int64_t kDirectorNode = 1;
constexpr int64_t kLeafNode = 2;
constexpr int64_t kUnlinkedNode = 3;
constexpr int64_t kMissingClient = 919191;
constexpr int64_t kMissingLocation = 929292;

// The director (this process's cluster manager) and a leaf (its own
// manager) linked and joined; pLeafHandlers: the leaf's workers' handlers
// (null: the process's, which the test main registered as the program does).
class CRoutedNodes {
public:
    explicit CRoutedNodes(const CClusterRequestHandlers* pLeafHandlers = nullptr)
        : m_DirectorProxies(m_Director.Activities()),
          m_DirectorService(g_ClusterManager, m_Director, m_DirectorProxies),
          m_Listener(m_DirectorService),
          m_LeafProxies(m_Leaf.Activities()),
          m_LeafService(m_LeafCluster, m_Leaf, m_LeafProxies, LeafSettings(pLeafHandlers)),
          m_pLeafDispatcher(m_LeafService.MakeDispatcher(nullptr)),
          m_Link(NodeMessages(), m_pLeafDispatcher)
    {
        const std::vector<std::string> hosts = {"director", "leaf", "unlinked"};
        g_ClusterManager.SetClusterConfiguration(kDirectorNode, hosts);
        g_ClusterManager.SetDirector(true);
        g_ClusterManager.SetJoined(true);
        m_LeafCluster.SetClusterConfiguration(kLeafNode, hosts);
        m_LeafCluster.SetDirector(false);
        m_LeafCluster.SetJoined(true);
    }
    ~CRoutedNodes()
    {
        for (const std::shared_ptr<Api_Manager>& pLink : {m_pAccepted, m_Link.Manager()}) {
            if (pLink) {
                pLink->RemoveConnectionResource(&m_DirectorProxies);
                pLink->RemoveConnectionResource(&m_LeafProxies);
            }
        }
        g_ClusterManager.SetNodeConnection(kLeafNode, nullptr);
        m_LeafCluster.SetDirectorConnection(nullptr);
        m_Link.Close();
        m_Leaf.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
        m_Leaf.Activities().WaitForActivities();
        m_Listener.Finish();
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetJoined(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        g_DirectorSelection.nClusterId.store(0);
    }

    bool Join()
    {
        m_pAccepted = m_Listener.StartAndConnect(m_Link, *m_pLeafDispatcher);
        if (!m_pAccepted)
            return false;
        UseAsDirectorLink();
        g_ClusterManager.SetNodeConnection(kLeafNode, m_pAccepted);
        return ListenerWaitUntil([&] { return g_ClusterManager.GetNodeConnection(kLeafNode) != nullptr; });
    }
    // The leaf takes its link as its director's (after Join), or as the link
    // of another node that is not its director.
    void UseAsDirectorLink()
    {
        m_LeafCluster.SetNodeConnection(kUnlinkedNode, nullptr);
        m_LeafCluster.SetDirectorConnection(m_Link.Manager());
        m_LeafCluster.SetDirectorNodeId(kDirectorNode);
    }
    void UseAsOtherNodesLink()
    {
        m_LeafCluster.SetDirectorConnection(nullptr);
        m_LeafCluster.SetDirectorNodeId(0);
        m_LeafCluster.SetNodeConnection(kUnlinkedNode, m_Link.Manager());
    }
    CActivityManager& LeafActivities() { return m_Leaf.Activities(); }
    // A request from the leaf to the director over its link.
    void AskDirector(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int nOperation)
    {
        m_Link.Manager()->CallOperation(&request, &response, nOperation, 0);
    }

private:
    static CNodeService::SSettings LeafSettings(const CClusterRequestHandlers* pHandlers)
    {
        CNodeService::SSettings settings;
        settings.pHandlers = pHandlers;
        return settings;
    }

    CApiApplication m_Director;
    CActivityArray m_DirectorProxies;
    CNodeService m_DirectorService;
    CNodeLinkListener m_Listener;
    CClusterManager m_LeafCluster;
    CApiApplication m_Leaf;
    CActivityArray m_LeafProxies;
    CNodeService m_LeafService;
    std::shared_ptr<CNodeDispatcher> m_pLeafDispatcher;
    CListenerTestClient m_Link;
    std::shared_ptr<Api_Manager> m_pAccepted;
};

// A logged-in operator on the director's operator port.
class COperator {
public:
    explicit COperator(int32_t nRoles = COperatorServerManager::kRoleAdministrator)
        : m_Dispatcher(nullptr, OperatorMessages())
    {
        m_Dispatcher.SetLoginEx("opadmin", "second", "console");
        m_Dispatcher.SetRoleBits(nRoles);
    }
    CApiError Ask(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int nOperation)
    {
        EXPECT_EQ(m_Dispatcher.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response.m_Error;
    }

private:
    COperatorServerManager m_Dispatcher;
};

// One node-bound request of each handled kind, naming a node, and the error
// its work ends with wherever it runs (none of the data it names exists).
struct SKind {
    const char* pszName;
    NodeIdZero eZero;
    const char* pszWorkKey;  // null: the work succeeds
    // Asks the operator with the node id; the response's error.
    CApiError (*ask)(COperator& op, int64_t nNode, Abstract_Api_Structure** ppRequest);
};

template <class Request, class Response, class Fill>
CApiError AskWith(COperator& op, int nOperation, Fill fill)
{
    Request request;
    fill(request.m_Header);
    Response response;
    return op.Ask(request, response, nOperation);
}

const SKind kKinds[] = {
    {"QvSGetDirs shares", NodeIdZero::kReceiver, nullptr,
     [](COperator& op, int64_t nNode, Abstract_Api_Structure**) {
         return AskWith<QvSGetDirs_Request_Msg, QvSGetDirs_Response_Msg>(op, 3,
                                                                          [&](QvSGetDirsReq& h) { h.m_nNodeId = nNode; });
     }},
    {"SysValidation", NodeIdZero::kNoNode, "QVERR_FAILED_GET_ACC_CLN_NUMBER",
     [](COperator& op, int64_t nNode, Abstract_Api_Structure**) {
         return AskWith<SysValidation_Request_Msg, SysValidation_Response_Msg>(op, 0, [&](SysValidationReq& h) {
             h.m_nBoxId = kMissingClient;
             h.m_nSetId = 1;
             h.m_nNodeId = nNode;
         });
     }},
    {"SysCompression", NodeIdZero::kNoNode, "QVERR_FAILED_GET_ACC_CLN_NUMBER",
     [](COperator& op, int64_t nNode, Abstract_Api_Structure**) {
         return AskWith<SysCompression_Request_Msg, SysCompression_Response_Msg>(op, 0, [&](SysCompressionReq& h) {
             h.m_nBoxId = kMissingClient;
             h.m_nSetId = 1;
             h.m_nNodeId = nNode;
         });
     }},
    {"EmptyTrash", NodeIdZero::kNoNode, "QVERR_INVALID_STORAGE_LOCATION_ID",
     [](COperator& op, int64_t nNode, Abstract_Api_Structure**) {
         return AskWith<EmptyTrash_Request_Msg, EmptyTrash_Response_Msg>(op, 1, [&](EmptyTrashReq& h) {
             h.m_nLocationId = kMissingLocation;
             h.m_nNodeId = nNode;
         });
     }},
    {"QvTree administration", NodeIdZero::kNoNode, "QVERR_FAILED_TO_GET_QVBOX_INFO",
     [](COperator& op, int64_t nNode, Abstract_Api_Structure**) {
         return AskWith<QvTree_Request_Msg, QvTree_Response_Msg>(op, 1, [&](QvTreeReq& h) {
             h.m_nCommand = kQvTreeStartAdministration;
             h.m_nBoxId = kMissingClient;
             h.m_nNodeId = nNode;
         });
     }},
};

class NodeRoutePg : public CServerDatabaseTest {
protected:
    NodeRoutePg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
};

TEST_F(NodeRoutePg, EachMessageAndNodeIdTakesItsRoad)
{
    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    COperator op;
    for (const SKind& kind : kKinds) {
        for (const bool bLeafRefuses : {false, true}) {
            if (bLeafRefuses)
                nodes.UseAsOtherNodesLink();
            else
                nodes.UseAsDirectorLink();
            const char* pszLeaf = bLeafRefuses ? "QVERR_N1_FORWARD_NOT_FROM_DIRECTOR" : kind.pszWorkKey;
            const bool bZeroHere = kind.eZero == NodeIdZero::kReceiver;
            struct Case {
                int64_t nNode;
                const char* pszKey;
            };
            // Own id and (where it names the receiver) 0: here, whatever the
            // leaf does; the leaf: its work or its refusal; an unlinked
            // node, one beyond the count, 0 and a negative id otherwise.
            const Case cases[] = {
                {kDirectorNode, kind.pszWorkKey},
                {kLeafNode, pszLeaf},
                {kUnlinkedNode, "QVERR_N1_LEAF_NOT_FOUND"},
                {4, "QVERR_INVALID_N_PLUS_1_ID"},
                {0, bZeroHere ? kind.pszWorkKey : "QVERR_INVALID_N_PLUS_1_ID"},
                {-1, bZeroHere ? kind.pszWorkKey : "QVERR_INVALID_N_PLUS_1_ID"},
            };
            for (const Case& c : cases) {
                const CApiError error = kind.ask(op, c.nNode, nullptr);
                EXPECT_EQ(error.m_nNumber, (c.pszKey == nullptr ? 0 : KeyNumber(c.pszKey)))
                    << kind.pszName << ", node " << c.nNode << (bLeafRefuses ? ", leaf refusing" : "") << ": "
                    << error.m_sText;
            }
        }
    }
}

// The roles are checked on the director, where the operator is connected:
// a request the operator's roles admit goes to the leaf, which runs it
// without asking again (the leaf's own work error comes back); one they do
// not admit is refused before anything is forwarded, by the operator
// table's rights or, for QvTree's administration run, by its handler.
TEST_F(NodeRoutePg, TheDirectorChecksTheOperatorsRolesAndTheLeafRunsWhatItForwards)
{
    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    nodes.UseAsDirectorLink();
    constexpr int32_t kData = COperatorServerManager::kRoleDataOperator;
    constexpr int32_t kLogs = COperatorServerManager::kRoleViewLogs;
    constexpr int32_t kAdmin = COperatorServerManager::kRoleAdministrator;
    const struct {
        const char* pszKind;
        int32_t nRoles;
        bool bAdmitted;
    } kCases[] = {
        {"QvSGetDirs shares", kData, false},    {"QvSGetDirs shares", kAdmin, true},
        {"SysValidation", kData, true},         {"SysValidation", kLogs, false},
        {"SysCompression", kData | kLogs, true}, {"SysCompression", 0, false},
        {"EmptyTrash", kData, true},            {"EmptyTrash", kLogs, false},
        {"QvTree administration", kData, false}, {"QvTree administration", kLogs | kData, false},
        {"QvTree administration", kAdmin, true},
    };
    for (const auto& c : kCases) {
        const SKind* pKind = nullptr;
        for (const SKind& kind : kKinds)
            if (std::string(kind.pszName) == c.pszKind)
                pKind = &kind;
        ASSERT_NE(pKind, nullptr) << c.pszKind;
        COperator op(c.nRoles);
        const CApiError error = pKind->ask(op, kLeafNode, nullptr);
        const char* pszKey = c.bAdmitted ? pKind->pszWorkKey : "QVERR_USER_NOT_ALLOWED_OPERATION";
        EXPECT_EQ(error.m_nNumber, pszKey == nullptr ? 0 : KeyNumber(pszKey))
            << c.pszKind << ", roles " << c.nRoles << ": " << error.m_sText;
        if (!c.bAdmitted) {
            EXPECT_EQ(error.m_nType, 0x301) << c.pszKind;
        }
    }
}

TEST_F(NodeRoutePg, ANodeAcceptsForwardedRequestsOnlyFromItsDirector)
{
    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    // The director refuses what a leaf sends it, naming the leaf.
    {
        QvSGetDirs_Request_Msg request;
        request.m_Header.m_nNodeId = kDirectorNode;
        QvSGetDirs_Response_Msg response;
        nodes.AskDirector(request, response, 3);
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR")) << response.m_Error.m_sText;
        EXPECT_NE(response.m_Error.m_sText.find(std::to_string(kLeafNode)), std::string::npos);
        EXPECT_TRUE(response.m_Header.m_sPath.empty());
    }
    {
        SysValidation_Request_Msg request;
        request.m_Header.m_nNodeId = kDirectorNode;
        SysValidation_Response_Msg response;
        nodes.AskDirector(request, response, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR")) << response.m_Error.m_sText;
    }
    // A leaf refuses a link that is not its director's, naming that node.
    nodes.UseAsOtherNodesLink();
    COperator op;
    QvSGetDirs_Request_Msg request;
    request.m_Header.m_nNodeId = kLeafNode;
    QvSGetDirs_Response_Msg response;
    const CApiError error = op.Ask(request, response, 3);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR")) << error.m_sText;
    EXPECT_NE(error.m_sText.find(std::to_string(kUnlinkedNode)), std::string::npos) << error.m_sText;
    // Forwarded from the director, the same request is answered by the leaf.
    nodes.UseAsDirectorLink();
    QvSGetDirs_Response_Msg answered;
    EXPECT_EQ(op.Ask(request, answered, 3).m_nNumber, 0);
    EXPECT_EQ(answered.m_Header.m_sPath, "\\\\");
}

TEST_F(NodeRoutePg, TheForwardedTrashRequestCarriesTheOperatorAndTheDefaultIsAnsweredHere)
{
    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    // The leaf refuses (the link is not its director's), but the request that
    // went out names who asked: the operator's first and third login texts.
    nodes.UseAsOtherNodesLink();
    COperator op;
    EmptyTrash_Request_Msg request;
    request.m_Header.m_nNodeId = kLeafNode;
    request.m_Header.m_nLocationId = kMissingLocation;
    EmptyTrash_Response_Msg response;
    EXPECT_EQ(op.Ask(request, response, 1).m_nNumber, KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR"));
    EXPECT_EQ(request.m_Header.m_sRequestedBy, "opadmin - console");
    // A text of the operator's own is kept.
    EmptyTrash_Request_Msg named;
    named.m_Header.m_nNodeId = kLeafNode;
    named.m_Header.m_sRequestedBy = "night shift";
    EmptyTrash_Response_Msg namedResponse;
    op.Ask(named, namedResponse, 1);
    EXPECT_EQ(named.m_Header.m_sRequestedBy, "night shift");
    // Operation 0 has no body: it is the receiving node's default (7), for
    // any node id.
    for (const int64_t nNode : {int64_t{0}, kLeafNode, int64_t{4}}) {
        EmptyTrash_Request_Msg ask;
        ask.m_Header.m_nNodeId = nNode;
        EmptyTrash_Response_Msg value;
        EXPECT_EQ(op.Ask(ask, value, 0).m_nNumber, 0) << nNode;
        EXPECT_EQ(value.m_Header.m_nValue, 7) << nNode;
    }
}

TEST_F(NodeRoutePg, AForwardedTrashRequestEmptiesTheLeafsLocationUpToTheDays)
{
    CTestDir dir("qvnodetrash_");
    const std::string sLocation = dir.Dir() + "/loc/";
    std::filesystem::create_directories(sLocation + "trash/set");
    std::filesystem::create_directories(sLocation + "tmp");
    // One file trashed in 2020, one today: with the days below 0 counted as
    // 0, only what was trashed before today's midnight goes.
    char szToday[32];
    const time_t tNow = time(nullptr);
    struct tm local {};
    localtime_r(&tNow, &local);
    strftime(szToday, sizeof szToday, "%Y%m%d%H%M%S", &local);
    const std::string sOld = sLocation + "trash/set/old.dat.DEL_20200101120000001";
    const std::string sToday = sLocation + "trash/set/new.dat.DEL_" + std::string(szToday) + "001";
    std::ofstream(sOld) << "old";
    std::ofstream(sToday) << "new";
    constexpr int64_t kLocation = 77;
    g_sPathManager.GetExtendFS()->AddLocation(new extendfs::CStorageLocation(kLocation, sLocation));

    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    COperator op;
    EmptyTrash_Request_Msg request;
    request.m_Header.m_nNodeId = kLeafNode;
    request.m_Header.m_nLocationId = kLocation;
    request.m_Header.m_nDays = -3;
    EmptyTrash_Response_Msg response;
    const CApiError error = op.Ask(request, response, 1);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(sOld); }, 30s)) << "the old entry stays";
    // The leaf's run still counts the entry in the location: it ends
    // before the location goes.
    nodes.LeafActivities().WaitForActivities();
    EXPECT_TRUE(std::filesystem::exists(sToday)) << "today's entry is kept";
    g_sPathManager.GetExtendFS()->ClearLocations();
}

TEST_F(NodeRoutePg, TheLeafRunsTheAdministrationOfAClientItWasForwarded)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, status) VALUES (531, 'TREEACC', 0)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                          "(631, 'TREEACC', 'TREE-CLIENT', 1)"));
    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    COperator op;
    QvTree_Request_Msg request;
    request.m_Header.m_nCommand = kQvTreeStartAdministration;
    request.m_Header.m_sText = "u";
    request.m_Header.m_nAccountID = 531;
    request.m_Header.m_nBoxId = 631;
    request.m_Header.m_nNodeId = kLeafNode;
    QvTree_Response_Msg response;
    const CApiError error = op.Ask(request, response, 1);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    // The run holds the client's lock until it ends on the leaf; then the
    // lock is free again.
    EXPECT_TRUE(WaitUntil([&] { return nodes.LeafActivities().CountLocalActivities() == 0; }, 60s));
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError lockError;
    EXPECT_TRUE(GetQvDirector().LockBackupSet(531, 631, -1, kLockModeReadWrite, 10, "TEST", pLock, lockError))
        << lockError.m_sText;
    pLock.reset();
    // Other kinds are not the node's: answered where they arrive (the scan
    // flag of a client this node's database lacks).
    QvTree_Request_Msg other;
    other.m_Header.m_nCommand = kQvTreeScanFlag;
    other.m_Header.m_nBoxId = kMissingClient;
    other.m_Header.m_nNodeId = kLeafNode;
    QvTree_Response_Msg otherResponse;
    EXPECT_EQ(op.Ask(other, otherResponse, 1).m_nNumber, KeyNumber("QVERR_FAILED_TO_GET_QVBOX_INFO"));
}

TEST_F(NodeRoutePg, AForwardedAnswerReachesTheOperatorsConnection)
{
    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    CApiApplication application;
    COperatorPort port(application);
    ASSERT_TRUE(port.Start());
    CListenerTestClient console(OperatorMessages());
    // The console's own side sends what a console sends after its login.
    console.Dispatcher().SetLoginEx("console", "", "");
    CApiError error;
    ASSERT_TRUE(console.ConnectEncrypted(port.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return port.GetConnectionCount() == 1; }));
    // Logged in as an administrator, as a login leaves the connection.
    auto* pOperator = dynamic_cast<COperatorServerManager*>(port.GetConnections().back()->GetServerManager().get());
    ASSERT_NE(pOperator, nullptr);
    pOperator->SetLoginEx("opadmin", "", "console");
    pOperator->SetRoleBits(COperatorServerManager::kRoleAdministrator);

    // Answered by the leaf, then by the director itself, on one connection:
    // each answer reaches the console in its turn.
    for (int n = 0; n < 2; ++n) {
        for (const int64_t nNode : {kLeafNode, kDirectorNode}) {
            QvSGetDirs_Request_Msg request;
            request.m_Header.m_nNodeId = nNode;
            QvSGetDirs_Response_Msg response;
            ASSERT_TRUE(console.Manager()->CallOperationWithin(&request, &response, 3, 0, 10000))
                << "no answer from node " << nNode;
            EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
            EXPECT_EQ(response.m_Header.m_sPath, "\\\\") << nNode;
        }
    }
    console.Close();
    port.EndAcceptLoop();
}

// A leaf whose QvSGetDirs handler answers only after two seconds.
int SlowBrowse(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    std::this_thread::sleep_for(2s);
    return 0;
}

TEST_F(NodeRoutePg, ANodeThatDoesNotAnswerEndsTheRequestAtTheLimit)
{
    CClusterRequestHandlers handlers;
    handlers.Set(QvSGetDirs_Request_Msg::MESSAGE_ID, &SlowBrowse);
    CRoutedNodes nodes(&handlers);
    ASSERT_TRUE(nodes.Join());
    SetNodeRequestTimeoutMs(300);
    COperator op;
    QvSGetDirs_Request_Msg request;
    request.m_Header.m_nNodeId = kLeafNode;
    QvSGetDirs_Response_Msg response;
    const auto tStart = std::chrono::steady_clock::now();
    const CApiError error = op.Ask(request, response, 3);
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    SetNodeRequestTimeoutMs(0);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_NODE_CALL_TIMEOUT")) << error.m_sText;
    EXPECT_NE(error.m_sText.find(std::to_string(kLeafNode)), std::string::npos) << error.m_sText;
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_TRUE(response.m_Header.m_sPath.empty());
    // The late answer is dropped; the link serves the next request.
    std::this_thread::sleep_for(2s);
    EXPECT_NE(g_ClusterManager.GetNodeConnection(kLeafNode), nullptr);
}

// A tmpfs the test mounts on a directory of its own, unmounted at the end.
class CTmpfsMount {
public:
    explicit CTmpfsMount(std::string sPath) : m_sPath(std::move(sPath))
    {
        std::filesystem::create_directories(m_sPath);
        if (mount("qvtmpfs", m_sPath.c_str(), "tmpfs", 0, "size=4m") == 0)
            m_bMounted = true;
        else
            m_nErrno = errno;
    }
    ~CTmpfsMount()
    {
        if (m_bMounted)
            umount2(m_sPath.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }
    int Errno() const { return m_nErrno; }

private:
    std::string m_sPath;
    bool m_bMounted = false;
    int m_nErrno = 0;
};

std::multiset<std::pair<std::string, int32_t>> Items(const QvSGetDirs_Response_Msg& response)
{
    std::multiset<std::pair<std::string, int32_t>> items;
    for (const QvSGetDirsList& item : response.m_Items)
        items.insert({item.m_sName, item.m_nKind});
    return items;
}

TEST_F(NodeRoutePg, ALeafBrowsesItsTmpfsForAnAdministrator)
{
    CTestDir dir("qvnoderoute_");
    const std::string sMount = dir.Dir() + "/mnt";
    CTmpfsMount tmpfs(sMount);
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(tmpfs.Errno()) << "): needs root";
    std::filesystem::create_directories(sMount + "/alpha/inner");
    std::filesystem::create_directories(sMount + "/beta");
    std::ofstream(sMount + "/file.txt") << "x";
    std::filesystem::create_symlink(sMount + "/beta", sMount + "/link-to-beta");
    std::filesystem::create_symlink(sMount + "/nowhere", sMount + "/dangling");

    CRoutedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    COperator op;
    auto ask = [&](int nOperation, const std::string& sPath, QvSGetDirs_Response_Msg& response, int64_t nNode) {
        QvSGetDirs_Request_Msg request;
        request.m_Header.m_sPath = sPath;
        request.m_Header.m_nNodeId = nNode;
        return op.Ask(request, response, nOperation);
    };

    // The mounts, newest first: the test's tmpfs is the last mounted.
    QvSGetDirs_Response_Msg mounts;
    ASSERT_EQ(ask(0, "/srv", mounts, kLeafNode).m_nNumber, 0) << mounts.m_Error.m_sText;
    EXPECT_EQ(mounts.m_Header.m_sPath, "/srv/");
    bool bFound = false;
    for (const QvSGetDirsList& item : mounts.m_Items) {
        if (item.m_sName == sMount) {
            bFound = true;
            EXPECT_EQ(item.m_nKind, 6);
        }
    }
    EXPECT_TRUE(bFound) << "the tmpfs at " << sMount;
    QvSGetDirs_Response_Msg empty;
    ASSERT_EQ(ask(0, "", empty, kLeafNode).m_nNumber, 0);
    EXPECT_EQ(empty.m_Header.m_sPath, "");
    EXPECT_EQ(empty.m_Items.size(), mounts.m_Items.size());

    // Subdirectories: a link to a directory is looked up as one; the path
    // gains its slash.
    QvSGetDirs_Response_Msg subdirs;
    ASSERT_EQ(ask(1, sMount, subdirs, kLeafNode).m_nNumber, 0) << subdirs.m_Error.m_sText;
    EXPECT_EQ(subdirs.m_Header.m_sPath, sMount + "/");
    EXPECT_EQ(Items(subdirs), (std::multiset<std::pair<std::string, int32_t>>{
                                  {"alpha", 17}, {"beta", 17}, {"link-to-beta", 17}}));
    // Every entry: the dangling link cannot be looked up and is skipped.
    QvSGetDirs_Response_Msg entries;
    ASSERT_EQ(ask(2, sMount + "/", entries, kLeafNode).m_nNumber, 0) << entries.m_Error.m_sText;
    EXPECT_EQ(entries.m_Header.m_sPath, sMount + "/");
    EXPECT_EQ(Items(entries), (std::multiset<std::pair<std::string, int32_t>>{
                                  {"alpha", 17}, {"beta", 17}, {"link-to-beta", 17}, {"file.txt", 19}}));
    // The same here, on the director (node 0: the receiving node).
    QvSGetDirs_Response_Msg here;
    ASSERT_EQ(ask(2, sMount, here, 0).m_nNumber, 0);
    EXPECT_EQ(Items(here), Items(entries));

    struct Refusal {
        int nOperation;
        std::string sPath;
        const char* pszKey;
        std::string sNamed;
    };
    const Refusal refusals[] = {
        {1, sMount + "/missing", "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sMount + "/missing/"},
        {2, sMount + "/missing", "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sMount + "/missing"},
        {2, sMount + "/file.txt", "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sMount + "/file.txt"},
        {1, sMount + "/alpha/../..", "QVERR_BROWSE_PATH_REFUSED", sMount + "/alpha/../.."},
        {2, "../etc", "QVERR_BROWSE_PATH_REFUSED", "../etc"},
        {1, "", "QVERR_BROWSE_PATH_REFUSED", ""},
        {4, sMount, "QVERR_INVALID_OPERATION", ""},
    };
    for (const Refusal& r : refusals) {
        QvSGetDirs_Response_Msg response;
        const CApiError error = ask(r.nOperation, r.sPath, response, kLeafNode);
        EXPECT_EQ(error.m_nNumber, r.pszKey == nullptr ? 0 : KeyNumber(r.pszKey)) << r.nOperation << " " << r.sPath << ": " << error.m_sText;
        EXPECT_NE(error.m_sText.find(r.sNamed), std::string::npos) << error.m_sText;
        EXPECT_EQ(response.m_Items.size(), 0u) << r.sPath;
    }
    // A NUL would hide the path's rest from the file system (the wire's
    // text ends there anyway: here, on the director).
    {
        QvSGetDirs_Response_Msg response;
        const CApiError error = ask(2, sMount + std::string(1, '\0') + "/..", response, 0);
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_BROWSE_PATH_REFUSED")) << error.m_sText;
        QvSGetDirs_Response_Msg nul;
        EXPECT_EQ(ask(2, sMount + std::string(1, '\0') + "x", nul, 0).m_nNumber, KeyNumber("QVERR_BROWSE_PATH_REFUSED"));
    }
    // A name with ".." inside it is no parent directory.
    std::filesystem::create_directories(sMount + "/a..b");
    QvSGetDirs_Response_Msg dotted;
    EXPECT_EQ(ask(1, sMount + "/a..b", dotted, kLeafNode).m_nNumber, 0) << dotted.m_Error.m_sText;

    // An operator without the administrator role is refused on the director
    // by the dispatcher's rights, before the handler and before anything
    // goes to the leaf.
    for (const int32_t nRoles : {0, 0x01 | 0x02 | 0x10 | 0x20}) {
        COperator viewer(nRoles);
        QvSGetDirs_Request_Msg request;
        request.m_Header.m_sPath = sMount;
        request.m_Header.m_nNodeId = kLeafNode;
        QvSGetDirs_Response_Msg response;
        EXPECT_EQ(viewer.Ask(request, response, 1).m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION")) << nRoles;
        EXPECT_EQ(response.m_Items.size(), 0u);
    }
}

TEST(NodeBrowse, MountKindsByExactNameAndTheTableFromItsLastMount)
{
    struct Kind {
        const char* pszType;
        int32_t nKind;
    };
    for (const Kind& k : {Kind{"tmpfs", 6}, Kind{"ramfs", 6}, Kind{"ext4", 3}, Kind{"xfs", 3}, Kind{"ufs", 3},
                          Kind{"vfat", 2}, Kind{"fuse", 2}, Kind{"fusefs", 0}, Kind{"fuse.sshfs", 0},
                          Kind{"nfs", 4}, Kind{"nfs4", 4}, Kind{"cifs", 4}, Kind{"iso9660", 5}, Kind{"cd9660", 5},
                          Kind{"udf", 5}, Kind{"proc", 15}, Kind{"sysfs", 15}, Kind{"devfs", 15},
                          Kind{"devtmpfs", 15}, Kind{"cgroup2", 15}, Kind{"mqueue", 15}, Kind{"overlay", 0},
                          Kind{"TMPFS", 0}, Kind{"", 0}})
        EXPECT_EQ(BrowseMountKind(k.pszType), k.nKind) << k.pszType;

    CTestDir dir("qvnodebrowse_");
    const std::string sTable = dir.Dir() + "/mountinfo";
    std::ofstream(sTable) << "1 0 8:1 / / rw,relatime shared:1 - ufs /dev/sda1 rw\n"
                             "2 1 0:5 / /dev rw,nosuid - devfs devfs rw\n"
                             "3 1 11:0 / /media/cd\\040rom ro master:2 shared:3 - cd9660 /dev/sr0 ro\n"
                             "4 1 0:9 / /short\n";
    SetBrowseMountTablePath(sTable);
    COperator op;
    QvSGetDirs_Request_Msg request;
    QvSGetDirs_Response_Msg response;
    const CApiError error = op.Ask(request, response, 0);
    SetBrowseMountTablePath("");
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 3u);
    EXPECT_EQ(response.m_Items[0].m_sName, "/media/cd rom");
    EXPECT_EQ(response.m_Items[0].m_nKind, 5);
    EXPECT_EQ(response.m_Items[1].m_sName, "/dev");
    EXPECT_EQ(response.m_Items[1].m_nKind, 15);
    EXPECT_EQ(response.m_Items[2].m_sName, "/");
    EXPECT_EQ(response.m_Items[2].m_nKind, 3);
    EXPECT_EQ(response.m_Header.m_sPath, "");
}

TEST(NodeBrowse, TheOperatorRowsCarryTheClusterPartsAndNeedALogin)
{
    struct Row {
        int nId;
        int nVersion;
    };
    COperatorServerManager loggedIn(nullptr, OperatorMessages());
    loggedIn.SetLoginEx("opadmin", "", "");
    COperatorServerManager stranger(nullptr, OperatorMessages());
    for (const Row& row : {Row{270, 25}, Row{336, 20}, Row{4384, 1}, Row{4398, 4}, Row{4880, 1}, Row{4984, 1},
                           Row{5170, 2}, Row{5234, 4}}) {
        for (int nOperation = -1; nOperation <= 7; ++nOperation)
            EXPECT_EQ(OperatorMessages().GetOperationFlags(&loggedIn, row.nId, row.nVersion, nOperation),
                      NodeMessages().GetOperationFlags(nullptr, row.nId, row.nVersion, nOperation))
                << row.nId << " operation " << nOperation;
        EXPECT_EQ(OperatorMessages().GetOperationFlags(&stranger, row.nId, row.nVersion, 0), -2) << row.nId;
        EXPECT_EQ(OperatorMessages().GetOperationFlags(&loggedIn, row.nId, row.nVersion + 1, 0), -1) << row.nId;
    }
}

TEST(NodeBrowse, AdministrationOptionsFromTheLettersOfTheText)
{
    EXPECT_EQ(QvTreeAdministrationOptions(""), 0);
    EXPECT_EQ(QvTreeAdministrationOptions("s"), 0x20000);
    EXPECT_EQ(QvTreeAdministrationOptions("F"), 0x10000);
    EXPECT_EQ(QvTreeAdministrationOptions("u"), 0x40000);
    EXPECT_EQ(QvTreeAdministrationOptions("xSfUz"), 0x70000);
}

} // namespace noderoute_pg
