// The group protocol's message table: the classification of every request
// (before and after login), the factory's versions, and the dispatcher's
// answers for requests without a handler here.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "api/apicreator.h"
#include "api/apimanager.h"
#include "group/groupmessages.h"
#include "groupsessionfake.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"

namespace {

struct ClassCase {
    int nId;
    int nVersion;
    int nOperation;
    int nBeforeLogin;
    int nAfterLogin;
};

// -2 unauthorised, -1 unknown, else the parts mask.
constexpr ClassCase kClassCases[] = {
    {10, 1, 0, 0, 0},          // KeepAlive
    {10, 1, 1, -2, -1},
    {5562, 1, 0, 5, 5},        // MessageStatus
    {4408, 2, 0, 5, 5},        // GrpVersion, also once logged in
    {4408, 2, 1, -2, -1},
    {4408, 1, 0, -2, -1},
    {4440, 1, 0, 10, 10},      // GrpSequence
    {4410, 2, 0, 5, 5},        // GrpLogin
    {4410, 1, 0, -2, -1},
    {4406, 9, 0, 3, 3},        // GrpRegister 0 to 6
    {4406, 9, 1, 1, 1},
    {4406, 9, 2, 3, 3},
    {4406, 9, 3, 12, 12},
    {4406, 9, 4, 1, 1},
    {4406, 9, 5, 1, 1},
    {4406, 9, 6, 15, 15},
    {4406, 9, 7, -2, -1},
    {4406, 9, -1, -2, -1},     // the operation word is no "any" wildcard
    {4406, 8, 0, -2, -1},
    {330, 1, 0, -2, 1},        // FileQueue
    {330, 1, 1, -2, -1},
    {4436, 1, 0, -2, 5},       // GrpComplete, a session message
    {4418, 1, 0, -2, 9},       // GrpBackupSet
    {4418, 1, 1, -2, -1},
    {4418, 2, 0, -2, -1},
    {4420, 3, 0, -2, 5},       // GrpReplication 0 to 3
    {4420, 3, 1, -2, 5},
    {4420, 3, 2, -2, 5},
    {4420, 3, 3, -2, 5},
    {4420, 3, 4, -2, -1},
    {4420, 2, 0, -2, -1},
    {4474, 1, 0, -2, 11},      // GrpReplicationStatus
    {4474, 1, 1, -2, -1},
    {5024, 1, 0, -2, 10},      // GrpSetNativeSize
    {5024, 1, 1, -2, -1},
    {4442, 1, 0, -2, 9},       // GrpResumeList
    {4442, 1, 1, -2, -1},
    {4444, 2, 0, -2, 5},       // GrpResumeInfo
    {4444, 1, 0, -2, -1},
    {4422, 1, 0, -2, 15},      // GrpCheckDir
    {4422, 1, 1, -2, -1},
    {4428, 2, 0, -2, 1},       // GrpFileData: a block, a cancel, the last block
    {4428, 2, 1, -2, 5},
    {4428, 2, 2, -2, 5},
    {4428, 2, 3, -2, -1},
    {4428, 1, 0, -2, -1},
    {4432, 2, 0, -2, 1},       // GrpCheckFile: delete, report or serve
    {4432, 2, 1, -2, 5},
    {4432, 2, 2, -2, -1},
    {4432, 1, 1, -2, -1},
    {4434, 1, 0, -2, 5},       // GrpCheckLib
    {4434, 1, 1, -2, -1},
    {5246, 1, 0, -2, 9},       // GrpHealingFileCheck: request header, response list
    {5246, 1, 1, -2, -1},
    {5246, 2, 0, -2, -1},
    {4412, 2, 0, -2, 1},       // GrpCustomer 0 to 2; others unknown
    {4412, 2, 1, -2, 5},
    {4412, 2, 2, -2, 1},
    {4412, 2, 3, -2, -1},
    {4412, 2, -1, -2, -1},
    {4412, 1, 1, -2, -1},
    {4414, 5, 0, -2, 1},       // GrpClient 0 to 2, the list with 1 only
    {4414, 5, 1, -2, 7},
    {4414, 5, 2, -2, 1},
    {4414, 5, 3, -2, -1},
    {4414, 5, 100, -2, -1},
    {4414, 4, 1, -2, -1},
    {5674, 4, 0, -2, 11},      // GrpLdapSettings 0 and 1
    {5674, 4, 1, -2, 11},
    {5674, 4, 2, -2, -1},
    {5674, 3, 0, -2, -1},
    {5696, 1, 0, -2, 2},       // GrpClient2FA 0 to 2
    {5696, 1, 1, -2, 8},
    {5696, 1, 2, -2, 10},
    {5696, 1, 3, -2, -1},
    {9999, 1, 0, -2, -1},      // unknown ids: unauthorised before login
    {4236, 1, 0, -2, -1},      // the transport's special keep-alive is no group message
};

}  // namespace

TEST(GroupMessages, ClassifiesEveryRequestBeforeAndAfterLogin)
{
    CApiMessageTable& table = g_GroupCreator;
    CFakeGroupSession loggedOut("10.0.0.1");
    CFakeGroupSession loggedIn("10.0.0.1");
    loggedIn.SetLoginEx("GROUP(2)", "", "10.0.0.1");
    for (const ClassCase& c : kClassCases) {
        EXPECT_EQ(table.GetOperationFlags(&loggedOut, c.nId, c.nVersion, c.nOperation), c.nBeforeLogin)
            << c.nId << " v" << c.nVersion << " op " << c.nOperation;
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, c.nId, c.nVersion, c.nOperation), c.nAfterLogin)
            << c.nId << " v" << c.nVersion << " op " << c.nOperation;
        // Without a dispatcher (the sender's own check before login).
        EXPECT_EQ(table.GetOperationFlags(nullptr, c.nId, c.nVersion, c.nOperation), c.nBeforeLogin) << c.nId;
    }
}

TEST(GroupMessages, FactoryBuildsOnlyTheListedVersions)
{
    CApiMessageTable& table = g_GroupCreator;
    struct {
        int nId;
        int nVersion;
        bool bBuilt;
    } const kCases[] = {{4406, 9, true}, {4406, 8, false}, {4406, 10, false}, {4408, 2, true}, {4408, 1, false},
                        {4410, 2, true}, {4410, 1, false}, {4440, 1, true},   {4440, 2, false}, {330, 1, true},
                        {4436, 1, true}, {9999, 1, false},  {4418, 1, true},  {4418, 2, false},
                        {4420, 3, true}, {4420, 2, false},  {4420, 4, false}, {4442, 1, true},
                        {4442, 2, false}, {4444, 2, true},  {4444, 1, false}, {4422, 1, true},
                        {4422, 2, false}, {4428, 2, true},  {4428, 1, false}, {4428, 3, false},
                        {4474, 1, true},  {4474, 2, false}, {5024, 1, true},  {5024, 2, false},
                        {4432, 2, true},  {4432, 1, false},  {4434, 1, true},  {4434, 2, false},
                        {5246, 1, true},  {5246, 2, false}};
    for (const auto& c : kCases)
        for (int nDirection : {int(Api_Creator::kRequest), int(Api_Creator::kResponse)}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(table.Create(c.nId, c.nVersion, nDirection));
            EXPECT_EQ(pMessage != nullptr, c.bBuilt) << c.nId << " v" << c.nVersion << " dir " << nDirection;
            if (pMessage) {
                EXPECT_EQ(pMessage->m_nMessageId, c.nId);
                EXPECT_EQ(pMessage->m_nVersion, c.nVersion);
            }
        }
}

TEST(GroupMessages, DispatcherRefusesWhatIsNotServedHere)
{
    CFakeGroupSession session("10.0.0.1");
    session.SetLoginEx("GROUP(2)", "", "10.0.0.1");

    // A session message without a bound activity: the fixed text, number 0.
    GrpComplete_Request_Msg complete;
    GrpComplete_Response_Msg completeAnswer;
    EXPECT_EQ(session.Dispatch(nullptr, &complete, &completeAnswer, 0), 0);
    EXPECT_EQ(completeAnswer.m_Error.m_nNumber, 0);
    EXPECT_EQ(completeAnswer.m_Error.m_nType, 0x301);
    EXPECT_EQ(completeAnswer.m_Error.m_sText, "QVERR_INVALID_OPERATION");

    // The session messages answer the same until a session takes them: the
    // resume questions, the directory check, a file block and the file and
    // library checks.
    for (const auto& [nId, nVersion, nOperation] :
         {std::tuple{4442, 1, 0}, {4444, 2, 0}, {4422, 1, 0}, {4428, 2, 2}, {4432, 2, 1}, {4434, 1, 0}, {5246, 1, 0}}) {
        std::unique_ptr<Abstract_Api_Structure> pRequest(g_GroupCreator.Create(nId, nVersion, Api_Creator::kRequest));
        std::unique_ptr<Abstract_Api_Structure> pAnswer(g_GroupCreator.Create(nId, nVersion, Api_Creator::kResponse));
        ASSERT_TRUE(pRequest && pAnswer) << nId;
        EXPECT_EQ(session.Dispatch(nullptr, pRequest.get(), pAnswer.get(), nOperation), 0) << nId;
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << nId;
        EXPECT_EQ(pAnswer->m_Error.m_nType, 0x301) << nId;
        EXPECT_EQ(pAnswer->m_Error.m_sText, "QVERR_INVALID_OPERATION") << nId;
    }

    // FileQueue has no handler on the listener's side.
    std::unique_ptr<Abstract_Api_Structure> pQueue(g_GroupCreator.Create(330, 1, Api_Creator::kRequest));
    std::unique_ptr<Abstract_Api_Structure> pQueueAnswer(g_GroupCreator.Create(330, 1, Api_Creator::kResponse));
    EXPECT_EQ(session.Dispatch(nullptr, pQueue.get(), pQueueAnswer.get(), 0), -1);
    EXPECT_NE(pQueueAnswer->m_Error.m_nNumber, 0);
    EXPECT_EQ(pQueueAnswer->m_Error.m_nType, 0x301);
}
