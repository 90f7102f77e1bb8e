// The server manager of an outgoing group link: what the partner sends back
// over the link.  FileQueue switches the link's send state; data messages
// reach the receiver of the link's activity; before the link's connection
// object exists, or without an activity, neither has an effect and no
// response is sent; a receiver's -1 is answered only when it carries an
// error.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "group/groupconnection.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/transportrecords.h"

// A data message of a replication session (GrpFileData's id and version).
QV_DECLARE_MESSAGE(LinkData_Request_Msg, KeepAliveReq, KeepAliveList, 4428, 2);
QV_DEFINE_MESSAGE(LinkData_Request_Msg);

namespace {

constexpr int kNoResponse = Api_Server_Manager::kResultNoSend;

int Post(GroupConnectionApiServerManager& manager, Abstract_Api_Structure& request)
{
    KeepAlive_Response_Msg response;
    return manager.Dispatch(nullptr, &request, &response, 0);
}

}  // namespace

TEST(GroupLinkDispatch, FileQueueAndDataNeedTheConnectionObjectAndAnActivity)
{
    GroupConnectionApiServerManager manager;
    FileQueue_Request_Msg hold;
    hold.m_Header.m_nFileQueue = 0;
    LinkData_Request_Msg data;
    int nReceived = 0;
    int64_t nActivitySeen = 0;
    GroupDataReceiver previous = SetGroupDataReceiver([&](int64_t nActivity, const Api_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse, int) {
        ++nReceived;
        nActivitySeen = nActivity;
        if (nActivity == 78 && pResponse != nullptr)
            pResponse->m_Error.SetError(-2, "the query failed", 0x304);
        return nActivity == 77 ? 0 : -1;
    });

    // No connection object yet (the link is still logging in).
    EXPECT_EQ(Post(manager, hold), kNoResponse);
    EXPECT_EQ(Post(manager, data), kNoResponse);
    EXPECT_EQ(nReceived, 0);

    CGroupConnection connection(nullptr);
    manager.SetConnectionObject(&connection);
    EXPECT_EQ(Post(manager, hold), kNoResponse);
    EXPECT_EQ(connection.SendState(), 0);
    FileQueue_Request_Msg goOn;
    goOn.m_Header.m_nFileQueue = 5;
    EXPECT_EQ(Post(manager, goOn), kNoResponse);
    EXPECT_EQ(connection.SendState(), 1);

    // Activity 0: nothing asked; an activity that does not take it: no
    // response; one that does: its result.
    EXPECT_EQ(Post(manager, data), kNoResponse);
    EXPECT_EQ(nReceived, 0);
    connection.SetActivityId(12);
    EXPECT_EQ(Post(manager, data), kNoResponse);
    EXPECT_EQ(nActivitySeen, 12);
    connection.SetActivityId(77);
    EXPECT_EQ(Post(manager, data), 0);
    EXPECT_EQ(nReceived, 2);
    // A handler that failed with an error for the partner: answered.
    connection.SetActivityId(78);
    EXPECT_EQ(Post(manager, data), -1);

    // Everything else gets an (empty) answer.
    KeepAlive_Request_Msg keepAlive;
    EXPECT_EQ(Post(manager, keepAlive), 0);
    manager.SetConnectionObject(nullptr);
    SetGroupDataReceiver(std::move(previous));
}
