// The cluster protocol's table: its 22 messages with their one version and
// the body parts of each operation, as factory and operation manager; the
// round trips of every row's parts; the golden bodies of the negotiation,
// probe, node-status and message-status messages; and what a node link
// answers for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "api/apimanager.h"
#include "api/asyncrequest.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/nodestatus.h"
#include "common/bytes.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "ombrixapi/records/extfslinkrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/apiapplication.h"

namespace {

// Every record of the table's messages, for the message checks (which find
// a message's records by layout).
const recordcheck::RecordType kLinkRecords[] = {
    QV_RECORD_TYPE(KeepAliveReq),          QV_RECORD_TYPE(KeepAliveResp),          QV_RECORD_TYPE(KeepAliveList),
    QV_RECORD_TYPE(SysStatusReq),          QV_RECORD_TYPE(SysStatusResp),          QV_RECORD_TYPE(SysStatusList),
    QV_RECORD_TYPE(QvTreeReq),             QV_RECORD_TYPE(QvTreeResp),             QV_RECORD_TYPE(QvTreeList),
    QV_RECORD_TYPE(RestoreCDReq),          QV_RECORD_TYPE(RestoreCDResp),          QV_RECORD_TYPE(RestoreCDList),
    QV_RECORD_TYPE(ClusterIdentifyReq),    QV_RECORD_TYPE(ClusterIdentifyResp),    QV_RECORD_TYPE(ClusterIdentifyList),
    QV_RECORD_TYPE(ClusterVoteReq),        QV_RECORD_TYPE(ClusterVoteResp),        QV_RECORD_TYPE(ClusterVoteList),
    QV_RECORD_TYPE(QvDirectorRequestReq),  QV_RECORD_TYPE(QvDirectorRequestResp),  QV_RECORD_TYPE(QvDirectorRequestList),
    QV_RECORD_TYPE(ActivityManagementReq), QV_RECORD_TYPE(ActivityManagementResp), QV_RECORD_TYPE(ActivityManagementList),
    QV_RECORD_TYPE(ClusterStatusReq),      QV_RECORD_TYPE(ClusterStatusResp),      QV_RECORD_TYPE(ClusterStatusList),
    QV_RECORD_TYPE(ExtendFSSyncReq),       QV_RECORD_TYPE(ExtendFSSyncResp),       QV_RECORD_TYPE(ExtendFSSyncList),
    QV_RECORD_TYPE(ClusterBroadCastReq),   QV_RECORD_TYPE(ClusterBroadCastResp),   QV_RECORD_TYPE(ClusterBroadCastList),
    QV_RECORD_TYPE(SpecialKeepAliveReq),   QV_RECORD_TYPE(SpecialKeepAliveResp),   QV_RECORD_TYPE(SpecialKeepAliveList),
    QV_RECORD_TYPE(ExtFSLinkReq),          QV_RECORD_TYPE(ExtFSLinkResp),          QV_RECORD_TYPE(ExtFSLinkList),
    QV_RECORD_TYPE(QvSGetDirsReq),         QV_RECORD_TYPE(QvSGetDirsResp),         QV_RECORD_TYPE(QvSGetDirsList),
    QV_RECORD_TYPE(StartInitImportReq),    QV_RECORD_TYPE(StartInitImportResp),    QV_RECORD_TYPE(StartInitImportList),
    QV_RECORD_TYPE(ClusterNodeStatusReq),  QV_RECORD_TYPE(ClusterNodeStatusResp),  QV_RECORD_TYPE(ClusterNodeStatusList),
    QV_RECORD_TYPE(SysMonitorLogReq),      QV_RECORD_TYPE(SysMonitorLogResp),      QV_RECORD_TYPE(SysMonitorLogList),
    QV_RECORD_TYPE(SysValidationReq),      QV_RECORD_TYPE(SysValidationResp),      QV_RECORD_TYPE(SysValidationList),
    QV_RECORD_TYPE(SysCompressionReq),     QV_RECORD_TYPE(SysCompressionResp),     QV_RECORD_TYPE(SysCompressionList),
    QV_RECORD_TYPE(EmptyTrashReq),         QV_RECORD_TYPE(EmptyTrashResp),         QV_RECORD_TYPE(EmptyTrashList),
    QV_RECORD_TYPE(VUVRestoreReq),         QV_RECORD_TYPE(VUVRestoreResp),         QV_RECORD_TYPE(VUVRestoreList),
    QV_RECORD_TYPE(MessageStatusReq),      QV_RECORD_TYPE(MessageStatusResp),      QV_RECORD_TYPE(MessageStatusList),
};
// Registers the list during static initialisation, so no test has to do it before calling the
// message checks.
const recordcheck::FamilyRegistrar s_LinkRecords("ClusterLinks", kLinkRecords);

// One row as the protocol defines it: id, version, flags of operations 0
// to 5 (-1: not an operation of the message).
struct ExpectedRow {
    int nId;
    int nVersion;
    // One slot for each operation, indexed by its number. The two lowest bits hold the request's
    // parts and the next two the response's, which RequestParts and ResponseParts take apart.
    int aFlags[6];
};
// The same value that GetOperationFlags gives for an operation the message lacks, so empty slots
// need no special case in the comparison.
constexpr int X = -1;
// Ascending by id and compared with the table index by index, so a message added to the table
// needs its row at the same place here.
constexpr ExpectedRow kExpected[] = {
    {10, 1, {0, X, X, X, X, X}},        {16, 4, {9, X, X, X, X, X}},
    {270, 25, {1, 13, 15, 1, 13, X}},   {336, 20, {1, 1, 9, 9, 1, 5}},
    {602, 2, {5, X, X, X, X, X}},       {604, 2, {5, 1, 5, 5, X, X}},
    {606, 3, {5, X, X, X, X, X}},       {608, 6, {1, 1, 5, 5, 1, 1}},
    {610, 5, {2, 1, 8, 8, 8, 1}},       {626, 2, {10, 0, X, X, X, X}},
    {4172, 1, {1, X, X, X, X, X}},      {4236, 1, {5, X, X, X, X, X}},
    {4326, 1, {10, X, X, X, X, X}},     {4384, 1, {13, 13, 13, 13, 13, X}},
    {4398, 4, {13, 3, 3, X, X, X}},     {4464, 1, {4, X, X, X, X, X}},
    {4640, 2, {9, 1, 3, X, X, X}},      {4880, 1, {1, X, X, X, X, X}},
    {4984, 1, {1, X, X, X, X, X}},      {5170, 2, {4, 1, X, X, X, X}},
    {5234, 4, {9, 1, X, X, X, X}},      {5562, 1, {5, X, X, X, X, X}},
};

// For flags 13, 13 & 3 = 1 for the request and (13 >> 2) & 3 = 3 for the response. For 10 both
// sides give 2.
int RequestParts(int nFlags) { return nFlags & 3; }
int ResponseParts(int nFlags) { return (nFlags >> 2) & 3; }
// Gives -1 both for an operation the message lacks and for an id and version pair the table does
// not hold.
int Flags(int nId, int nVersion, int nOperation) {
    return NodeMessages().GetOperationFlags(nullptr, nId, nVersion, nOperation);
}

}  // namespace

TEST(NodeMessages, TheTableIsTheProtocolsTwentyTwoMessagesEachInOneVersion)
{
    CApiMessageTable& table = NodeMessages();
    recordcheck::CheckMessageTable(table);
    // Asserted, not just expected, because the loop indexes the table's entries by the position in
    // kExpected.
    ASSERT_EQ(table.Entries().size(), std::size(kExpected));
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        const ExpectedRow& row = kExpected[i];
        SCOPED_TRACE("message " + std::to_string(row.nId));
        ASSERT_EQ(table.Entries()[i]->nMessageId, row.nId) << "rows in id order";
        // Must stop the test on failure, as the entry found here is dereferenced further down for
        // its two factories.
        ASSERT_NE(table.Find(row.nId, row.nVersion), nullptr);
        for (int nOperation = 0; nOperation < 6; ++nOperation)
            EXPECT_EQ(Flags(row.nId, row.nVersion, nOperation), row.aFlags[nOperation]) << "operation " << nOperation;
        // Numbers outside the six slots, on both sides, must be refused as well and not read past
        // a row's flags.
        for (int nOperation : {6, 7, 100, -1})
            EXPECT_EQ(Flags(row.nId, row.nVersion, nOperation), -1) << "operation " << nOperation;
        // Another version is no message at all.
        for (int nVersion : {row.nVersion - 1, row.nVersion + 1}) {
            // Row 626 with version 2, for example, is tried as 1 and 3. Neither an older nor a
            // newer version falls back to the one the table has.
            EXPECT_EQ(table.Find(row.nId, nVersion), nullptr);
            EXPECT_EQ(Flags(row.nId, nVersion, 0), -1);
            // Create hands over a raw pointer. Wrapping it frees the message even when the
            // expectation fails and one was made after all.
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, nVersion, 1)), nullptr);
        }
        // Direction 1 is the request; any other the response.
        const ApiMessageEntry& entry = *table.Find(row.nId, row.nVersion);
        // The row's own factories supply the expected types, so the test needs no list of message
        // classes.
        const std::unique_ptr<Abstract_Api_Structure> pRequestModel(entry.pfnRequest());
        const std::unique_ptr<Abstract_Api_Structure> pResponseModel(entry.pfnResponse());
        const std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(row.nId, row.nVersion, 1));
        ASSERT_NE(pRequest, nullptr);
        // typeid gives the dynamic type only for an object of a polymorphic class, not for a
        // pointer to it, hence the references.
        const Abstract_Api_Structure& request = *pRequest;
        const Abstract_Api_Structure& requestModel = *pRequestModel;
        EXPECT_EQ(typeid(request), typeid(requestModel));
        for (int nDirection : {0, 2, -1}) {
            const std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(row.nId, row.nVersion, nDirection));
            ASSERT_NE(pResponse, nullptr);
            const Abstract_Api_Structure& response = *pResponse;
            const Abstract_Api_Structure& responseModel = *pResponseModel;
            EXPECT_EQ(typeid(response), typeid(responseModel)) << "direction " << nDirection;
        }
    }
    // Ids between the rows and the transport's notification are unknown.
    for (int nId : {603, 4237, 18, 0})
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(nId, 2, 1)), nullptr) << nId;
    // Tried again with version 4, the one NodeLink's case also asks for, so that id 18 is shown to
    // be unknown itself and not merely in version 2.
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(18, 4, 1)), nullptr);
}

// Runs from -1 to 11, past both ends of the operations a row can have. A -1 for a missing
// operation is fine here; only -2 fails the test.
TEST(NodeMessages, NoOperationIsRefusedAsUnauthorised)
{
    // A link is identified by the join, not by a login: -2 never comes.
    for (const ApiMessageEntry* pRow : NodeMessages().Entries())
        for (int nOperation = -1; nOperation < 12; ++nOperation)
            EXPECT_NE(Flags(pRow->nMessageId, pRow->nVersion, nOperation), -2) << pRow->nMessageId;
}

TEST(NodeMessages, EveryRowsPartsRoundTripOverSlowAndRefusingChannels)
{
    // The cases are drawn from the table itself, so a new row is checked without a change here.
    const recordcheck::MessageFamily family{recordcheck::MessageCases(NodeMessages())};
    recordcheck::ForEachMessage(family, &recordcheck::CheckMessageRoundTrip);
    recordcheck::ForEachMessage(family, &recordcheck::CheckMessageClone);
}

TEST(NodeMessages, GoldenBodies)
{
    // Holds the message together with the operation and side it is written for, since the same
    // message can have different parts, or none, depending on these.
    struct Case {
        const char* pszName;
        std::unique_ptr<Abstract_Api_Structure> pMessage;
        int nOperation;
        bool bRequest;
        Bytes expected;
    };
    std::vector<Case> cases;
    // Takes ownership of p. The raw pointers below are only for filling in the header before the
    // message is handed over.
    auto add = [&](const char* pszName, Abstract_Api_Structure* p, int nOperation, bool bRequest, Bytes expected) {
        cases.push_back({pszName, std::unique_ptr<Abstract_Api_Structure>(p), nOperation, bRequest, std::move(expected)});
    };

    auto* pIdentify = new ClusterIdentify_Request_Msg();
    pIdentify->m_Header.m_nNodeId = 2;
    pIdentify->m_Header.m_nNodeCount = 3;
    // Each number takes four bytes, highest byte first, in the order of the header's fields: node
    // id 2, then node count 3.
    add("ClusterIdentify request", pIdentify, 0, true, {0, 0, 0, 2, 0, 0, 0, 3});
    auto* pIdentified = new ClusterIdentify_Response_Msg();
    pIdentified->m_Header.m_nState = 3;
    pIdentified->m_Header.m_nNodeId = 1;
    add("ClusterIdentify response", pIdentified, 0, false, {0, 0, 0, 3, 0, 0, 0, 1});

    for (int nOperation = 0; nOperation <= 3; ++nOperation) {
        auto* pVote = new ClusterVote_Request_Msg();
        // A negative id is written in two's complement, so -1 becomes four bytes of 0xFF.
        pVote->m_Header.m_nNodeId = -1;
        add("ClusterVote request", pVote, nOperation, true, {0xFF, 0xFF, 0xFF, 0xFF});
        auto* pAnswer = new ClusterVote_Response_Msg();
        // Operation 0 answers with state 1 and the others with 0. Operation 1 has no response part
        // at all, so its body is empty, whereas 2 and 3 write the zero as four bytes.
        pAnswer->m_Header.m_nState = nOperation == 0 ? 1 : 0;
        add("ClusterVote response", pAnswer, nOperation, false,
            nOperation == 0 ? Bytes{0, 0, 0, 1} : nOperation == 1 ? Bytes{} : Bytes{0, 0, 0, 0});
    }

    auto* pProbe = new SpecialKeepAlive_Request_Msg();
    pProbe->m_Header.m_nProbe = 2;
    // The first word is the reserved one, left at 0; the probe's number comes second.
    add("SpecialKeepAlive request", pProbe, 0, true, {0, 0, 0, 0, 0, 0, 0, 2});
    auto* pProbeAnswer = new SpecialKeepAlive_Response_Msg();
    // Both words start out non-zero, so the eight zero bytes expected below prove that
    // AnswerSpecialKeepAlive clears them and does not just leave them alone.
    pProbeAnswer->m_Header.m_nReserved = 5;
    pProbeAnswer->m_Header.m_nProbe = 9;
    EXPECT_EQ(AnswerSpecialKeepAlive(pProbeAnswer), 0);
    add("SpecialKeepAlive response", pProbeAnswer, 0, false, {0, 0, 0, 0, 0, 0, 0, 0});

    // The operation's flags give the request no parts, so nothing is written.
    add("ClusterNodeStatus request", new ClusterNodeStatus_Request_Msg(), 0, true, {});
    auto* pStatus = new ClusterNodeStatus_Response_Msg();
    // The director bit 2 and the stopping bit 4 together make 6.
    pStatus->m_Header.m_nStatus = kNodeStatusDirector | kNodeStatusStopping;
    add("ClusterNodeStatus response", pStatus, 0, false, {0, 0, 0, 6});

    auto* pAsk = new MessageStatus_Request_Msg();
    // 626 is 0x0272, which shows the byte order better than a small number would: the bytes are 0,
    // 0, 0x02, 0x72.
    pAsk->m_Header.m_nMessageId = 626;
    pAsk->m_Header.m_nVersion = 2;
    add("MessageStatus request", pAsk, 0, true, {0, 0, 0x02, 0x72, 0, 0, 0, 2});
    auto* pKnown = new MessageStatus_Response_Msg();
    pKnown->m_Header.m_nKnown = 1;
    add("MessageStatus response", pKnown, 0, false, {0, 0, 0, 1});

    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + ", operation " + std::to_string(c.nOperation));
        // The parts come from the table, not from the case, so a wrong flag in a row shows up here
        // as a wrong body.
        const int nFlags = Flags(c.pMessage->m_nMessageId, c.pMessage->m_nVersion, c.nOperation);
        // Checked first because -1 would pass for a full set of parts: -1 & 3 is 3.
        ASSERT_GE(nFlags, 0);
        const int nParts = c.bRequest ? RequestParts(nFlags) : ResponseParts(nFlags);
        EXPECT_EQ(recordcheck::WriteMessage(*c.pMessage, nParts), c.expected);
    }
}

TEST(NodeStatus, TheBitsSayLeafDirectorAndStopping)
{
    // The director bit 2 ignores joining. The leaf bit 1 needs a node id other than 0 and joining
    // ended. Stopping adds 4 to whatever the rest gives. So node 2, joining and stopping, is 0 + 4
    // = 4, and once joined it is 1 + 4 = 5.
    const struct {
        bool bDirector;
        int64_t nNodeId;
        bool bJoining;
        bool bStopping;
        int64_t nBits;
    } kCases[] = {
        {true, 1, false, false, 2},  {true, 1, false, true, 6},   {false, 2, false, false, 1},
        {false, 2, false, true, 5},  {false, 2, true, false, 0},  {false, 2, true, true, 4},
        {false, 0, false, false, 0}, {false, 0, false, true, 4},  {true, 1, true, false, 2},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(NodeStatusBits(c.bDirector, c.nNodeId, c.bJoining, c.bStopping), c.nBits)
            << c.bDirector << c.nNodeId << c.bJoining << c.bStopping;

    CClusterManager cluster;
    // Node 2 of two, not made director and not joining, which gives the leaf bit alone.
    cluster.SetClusterConfiguration(2, {"a", "b"});
    ClusterNodeStatus_Response_Msg response;
    EXPECT_EQ(AnswerClusterNodeStatus(cluster, &response, 0), 0);
    EXPECT_EQ(response.m_Header.m_nStatus, 1);
    // Stopping is a state of the whole program and not of this manager, which is why it is set by
    // a free function.
    SetNodeStopping(true);
    cluster.SetJoining(true);
    EXPECT_EQ(AnswerClusterNodeStatus(cluster, &response, 0), 0);
    // The same response is filled a second time, so the status must be replaced: bits merely added
    // to the earlier 1 would give 5.
    EXPECT_EQ(response.m_Header.m_nStatus, 4);
    // Put back because it outlasts this test: the NodeLink case expects the director bit alone and
    // would see the stopping bit too.
    SetNodeStopping(false);
    cluster.SetJoining(false);

    ClusterNodeStatus_Response_Msg refused;
    // The return value is 0 here as well. The refusal travels in the response's error, so a caller
    // has to look there.
    EXPECT_EQ(AnswerClusterNodeStatus(cluster, &refused, 1), 0);
    EXPECT_EQ(refused.m_Error.m_nNumber, CTranslatedLocalizedString("QVERR_INVALID_OPERATION").m_nNumber);
}

namespace {

// A node served over a real link with the cluster table on both ends.
class NodeLink : public ::testing::Test {
protected:
    // m_Proxies, m_Service and m_Listener are each built from members declared before them.
    NodeLink() : m_Proxies(m_Application.Activities()), m_Service(m_Cluster, m_Application, m_Proxies), m_Listener(m_Service) {}
    void SetUp() override
    {
        m_Cluster.SetClusterConfiguration(1, {"director", "leaf"});
        // No join runs in these cases, so the role is set by hand; the status answer relies on it.
        m_Cluster.SetDirector(true);
        ASSERT_TRUE(m_Listener.Start());
        CApiError error;
        ASSERT_TRUE(m_Link.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    }
    void TearDown() override
    {
        // The client's end goes first and the listener finishes after it, the reverse of SetUp.
        m_Link.Close();
        m_Listener.Finish();
    }

    // The order of these declarations matters: members are constructed in it, whatever the
    // initialiser list says, and destroyed in reverse. The service uses the cluster, the
    // application and the proxies, and the listener uses the service, so each must come after what
    // it refers to.
    CClusterManager m_Cluster;
    CApiApplication m_Application;
    CActivityArray m_Proxies;
    CNodeService m_Service;
    CNodeLinkListener m_Listener;
    CListenerTestClient m_Link{NodeMessages()};
};

} // namespace

TEST_F(NodeLink, ProbesStatusAndMessageStatusAreAnsweredTheRestUnknownTillServed)
{
    CApiError error;
    EXPECT_EQ(m_Link.KeepAlive().m_nNumber, 0);
    // Known as exactly the table's version; the transport's notification is
    // not a cluster message.
    EXPECT_EQ(m_Link.MessageStatus(626, 2, error), 1) << error.m_sText;
    // Here 0 is an answer in its own right, "not known", and not a sign that the call failed.
    EXPECT_EQ(m_Link.MessageStatus(626, 1, error), 0);
    EXPECT_EQ(m_Link.MessageStatus(18, 4, error), 0);
    EXPECT_EQ(m_Link.MessageStatus(4236, 1, error), 1);

    // A repeated probe is answered like the first: both words 0.
    SpecialKeepAlive_Request_Msg probe;
    probe.m_Header.m_nProbe = 1;
    EXPECT_EQ(SpecialKeepAliveProbe(&probe), 1);
    SpecialKeepAlive_Response_Msg probeAnswer;
    // A value no answer should hold, so the 0 expected below must have come over the link.
    probeAnswer.m_Header.m_nProbe = 7;
    m_Link.Manager()->CallOperation(&probe, &probeAnswer, 0, 0);
    EXPECT_EQ(probeAnswer.m_Error.m_nNumber, 0) << probeAnswer.m_Error.m_sText;
    EXPECT_EQ(probeAnswer.m_Header.m_nReserved, 0);
    EXPECT_EQ(probeAnswer.m_Header.m_nProbe, 0);

    ClusterNodeStatus_Request_Msg status;
    ClusterNodeStatus_Response_Msg statusAnswer;
    m_Link.Manager()->CallOperation(&status, &statusAnswer, 0, 0);
    EXPECT_EQ(statusAnswer.m_Error.m_nNumber, 0) << statusAnswer.m_Error.m_sText;
    // Compared for equality, so a leaf or stopping bit set beside the director's would fail as
    // well.
    EXPECT_EQ(statusAnswer.m_Header.m_nStatus, kNodeStatusDirector);

    // Messages whose service is not on this link: "QVERR_UNKNOWN_OPERATION"
    // with id and version; the link stays up.
    const int64_t nUnknown = CTranslatedLocalizedString("QVERR_UNKNOWN_OPERATION").m_nNumber;
    ClusterIdentify_Request_Msg identify;
    ClusterIdentify_Response_Msg identified;
    m_Link.Manager()->CallOperation(&identify, &identified, 0, 0);
    EXPECT_EQ(identified.m_Error.m_nNumber, nUnknown);
    // The text must name the message asked for, which is the only way to tell from the error which
    // of several requests was not known.
    EXPECT_NE(identified.m_Error.m_sText.find("602"), std::string::npos) << identified.m_Error.m_sText;
    // A node-bound request the program serves is refused on a link that is
    // not this node's director's.
    VUVRestore_Request_Msg restore;
    VUVRestore_Response_Msg restoreAnswer;
    m_Link.Manager()->CallOperation(&restore, &restoreAnswer, 1, 0);
    EXPECT_EQ(restoreAnswer.m_Error.m_nNumber,
              CTranslatedLocalizedString("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR").m_nNumber)
        << restoreAnswer.m_Error.m_sText;
    // A cluster event is never answered, not even as unknown: the requests
    // after it are.
    auto pEventAnswers = std::make_shared<std::atomic<int>>(0);
    // Sent without waiting, because a plain call would wait for an answer that is not meant to
    // come.
    ASSERT_TRUE(SendAsyncRequest(
        m_Link.Manager(), new ClusterBroadCast_Request_Msg(),
        [pEventAnswers](Abstract_Api_Structure*) { pEventAnswers->fetch_add(1); }, 0, 0));
    // These requests follow the event on the same link. Their answers show that the silence about
    // the event neither blocks the link nor shifts a later answer onto the wrong request.
    for (int i = 0; i < 3; ++i) {
        ClusterNodeStatus_Response_Msg again;
        m_Link.Manager()->CallOperation(&status, &again, 0, 0);
        EXPECT_EQ(again.m_Header.m_nStatus, kNodeStatusDirector);
    }
    // That nothing arrives can only be shown by waiting a while; without the pause a late answer
    // to the event could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pEventAnswers->load(), 0);
    // An operation the message does not have is refused before sending.
    ClusterVote_Request_Msg vote;
    ClusterVote_Response_Msg voteAnswer;
    // GoldenBodies takes the vote through operations 0 to 3, so 4 is the first one beyond them.
    m_Link.Manager()->CallOperation(&vote, &voteAnswer, 4, 0);
    EXPECT_NE(voteAnswer.m_Error.m_nNumber, 0);
    // Checked last, after the unknown message, the refused request and the missing operation: each
    // ends in an error for its caller and none of them costs the connection.
    EXPECT_TRUE(m_Link.IsConnected());
    EXPECT_EQ(m_Link.KeepAlive().m_nNumber, 0);
}
