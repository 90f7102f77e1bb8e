// A partner's data messages on an outgoing group link, over loopback: the
// link runs on the project's link server manager and the receiver that
// InstallServerHooks installed (the test main installs them); the partner is
// a group listener of this process whose connection sends the messages
// back.  A message reaches the group file checker of the activity that the
// link's activity id names in the application's activity manager and its
// answer goes back; the server's own checker, an activity without a checker,
// an id that names no activity and a link without an activity answer
// nothing, and the link goes on working.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "common/listenertest.h"
#include "common/overridesettings.h"
#include "common/testrsakey.h"
#include "common/waitingactivity.h"
#include "group/groupconnection.h"
#include "group/groupfilechecker.h"
#include "group/groupmessages.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvsystem/app/application.h"
#include "qvsystem/listeners/groupserver.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "serverlistenertest.h"
#include "util/configids.h"

namespace {

// A checker that answers GrpCheckFile with values made from the ids and
// records what it was given.
class CAnsweringChecker : public IGroupFileChecker {
public:
    bool Connect(int64_t, int64_t, int64_t, CApiError&) override { return false; }
    bool IsConnected() override { return false; }
    bool CheckFiles(int64_t, int64_t, int64_t, int64_t, const GroupDeltaRecords&, bool&, int64_t&, CApiError&) override
    {
        return false;
    }
    void SendComplete() override {}
    void Close() override {}
    int OnPartnerMessage(const Api_Manager* pLink, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                         int nOperation) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Ids.push_back(pRequest->m_nMessageId);
            m_Links.push_back(pLink);
        }
        if (pRequest->m_nMessageId != 4432 || nOperation != 1)
            return -1;
        auto* pAsk = static_cast<GrpCheckFile_Request_Msg*>(pRequest);
        auto* pAnswer = static_cast<GrpCheckFile_Response_Msg*>(pResponse);
        pAnswer->m_Header.m_nFileFlags = 0xC000;
        pAnswer->m_Header.m_nFileTime = pAsk->m_Header.m_nGenId * 10;
        return 0;
    }

    std::vector<int> Ids()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Ids;
    }
    std::vector<const Api_Manager*> Links()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Links;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Ids;
    std::vector<const Api_Manager*> m_Links;
};

// An activity that embeds a checker (none: null).
class CCheckerActivity : public CWaitingActivity, public IGroupCheckerOwner {
public:
    explicit CCheckerActivity(std::unique_ptr<IGroupFileChecker> pChecker)
        : CWaitingActivity(134), m_pChecker(std::move(pChecker))
    {
    }
    IGroupFileChecker* GroupFileChecker() override { return m_pChecker.get(); }

private:
    std::unique_ptr<IGroupFileChecker> m_pChecker;
};

using CRunningGroupListener = CRunningListener<CQvSysGroupServer>;

class GroupLinkData : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        m_pListener = std::make_unique<CRunningGroupListener>(TestRsaKey().m_PrivateKeyDer, nullptr, g_GroupCreator);
        ASSERT_TRUE(m_pListener->Start());
        // A plain link from this process to the listener, on the link's own
        // server manager as the pool's links have it.
        auto* pSender = new SocketSender(0);
        CApiError error;
        ASSERT_TRUE(pSender->Connect("127.0.0.1", m_pListener->Port(), &error)) << error.m_sText;
        m_pServerManager = std::make_shared<GroupConnectionApiServerManager>();
        m_pServerManager->SetLoginEx("", "", "");
        m_pLink = Api_Manager::Create(&g_GroupCreator, &g_GroupCreator, m_pServerManager, nullptr, false);
        g_ManagerCleanup.Start();
        ASSERT_TRUE(GroupManagerHandler().AddConnection(m_pLink, pSender, new CSendReceiveBuffer(pSender, 1024, 1024),
                                                        error))
            << error.m_sText;
        KeepAlive_Request_Msg keepAlive;
        KeepAlive_Response_Msg answer;
        m_pLink->CallOperation(&keepAlive, &answer, 0, 0);
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_pListener->OnlyDispatcher<CGroupServer>() != nullptr; }));
        // The partner's side counts as logged in, so that it may send the
        // session messages.
        m_pPartner = m_pListener->OnlyDispatcher<CGroupServer>();
        m_pPartner->SetLoginEx("GROUP(1)", "", "");
        m_pConnection = std::make_shared<CGroupConnection>(m_pLink);
        m_pServerManager->SetConnectionObject(m_pConnection.get());
    }
    void TearDown() override
    {
        for (const auto& pActivity : m_Registered) {
            pActivity->StopWithReason(3, nullptr);
            g_Application.Activities().RemoveActivity(pActivity);
        }
        m_pConnection.reset();
        m_pPartner.reset();
        m_pListener.reset();
    }

    void Register(const std::shared_ptr<CGenericActivity>& pActivity, int64_t nId)
    {
        CApiError error;
        ASSERT_TRUE(g_Application.Activities().RegisterActivity(pActivity, nId, error)) << error.m_sText;
        m_Registered.push_back(pActivity);
    }

    // The partner asks GrpCheckFile for generation nGen; false when no
    // answer came within the time.
    bool PartnerAsks(int64_t nGen, GrpCheckFile_Response_Msg& answer, int64_t nWithinMs = 20000)
    {
        GrpCheckFile_Request_Msg ask;
        ask.m_Header.m_nAppId = 1;
        ask.m_Header.m_nDirId = 2;
        ask.m_Header.m_nFileId = 3;
        ask.m_Header.m_nGenId = nGen;
        return m_pPartner->GetConnection()->CallOperationWithin(&ask, &answer, 1, 0, nWithinMs);
    }
    // The partner asks the same without waiting: the count of answers that
    // came (the callback's), which stays 0 while none does.
    std::shared_ptr<std::atomic<int>> PartnerAsksOpen(int64_t nGen)
    {
        auto* pAsk = new GrpCheckFile_Request_Msg();
        pAsk->m_Header.m_nAppId = 1;
        pAsk->m_Header.m_nDirId = 2;
        pAsk->m_Header.m_nFileId = 3;
        pAsk->m_Header.m_nGenId = nGen;
        auto pAnswers = std::make_shared<std::atomic<int>>(0);
        m_pPartner->GetConnection()->CallOperationAsync(
            pAsk, [pAnswers](Abstract_Api_Structure*) { pAnswers->fetch_add(1); }, 1, 0);
        return pAnswers;
    }
    // The link still answers the partner's keep-alive and its own.
    void ExpectLinkWorks()
    {
        KeepAlive_Request_Msg keepAlive;
        KeepAlive_Response_Msg answer;
        m_pLink->CallOperation(&keepAlive, &answer, 0, 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        KeepAlive_Request_Msg back;
        KeepAlive_Response_Msg backAnswer;
        EXPECT_TRUE(m_pPartner->GetConnection()->CallOperationWithin(&back, &backAnswer, 0, 0, 20000));
        EXPECT_EQ(backAnswer.m_Error.m_nNumber, 0) << backAnswer.m_Error.m_sText;
    }

    COverrideSettings m_Settings;
    std::unique_ptr<CRunningGroupListener> m_pListener;
    std::shared_ptr<GroupConnectionApiServerManager> m_pServerManager;
    std::shared_ptr<Api_Manager> m_pLink;
    std::shared_ptr<CGroupServer> m_pPartner;
    std::shared_ptr<CGroupConnection> m_pConnection;
    std::vector<std::shared_ptr<CGenericActivity>> m_Registered;
};

TEST_F(GroupLinkData, ThePartnersQuestionReachesTheCheckerOfTheLinksActivityAndItsAnswerGoesBack)
{
    auto* pChecker = new CAnsweringChecker();
    Register(std::make_shared<CCheckerActivity>(std::unique_ptr<IGroupFileChecker>(pChecker)), 915001);
    m_pConnection->SetActivityId(915001);

    GrpCheckFile_Response_Msg answer;
    ASSERT_TRUE(PartnerAsks(7, answer));
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(answer.m_Header.m_nFileFlags, 0xC000);
    EXPECT_EQ(answer.m_Header.m_nFileTime, 70);
    // GrpCheckLib: the checker declines it, so nothing answers; it was
    // offered all the same, on this very link.
    GrpCheckLib_Request_Msg lib;
    GrpCheckLib_Response_Msg libAnswer;
    EXPECT_FALSE(m_pPartner->GetConnection()->CallOperationWithin(&lib, &libAnswer, 0, 0, 1500));
    ASSERT_TRUE(ListenerWaitUntil([&] { return pChecker->Ids().size() == 2; }));
    EXPECT_EQ(pChecker->Ids(), std::vector<int>({4432, 4434}));
    EXPECT_EQ(pChecker->Links(), std::vector<const Api_Manager*>({m_pLink.get(), m_pLink.get()}));
    ExpectLinkWorks();
}

TEST_F(GroupLinkData, WithoutACheckerThatTakesItNothingAnswersAndTheLinkGoesOn)
{
    // The server's checker (no partner link), an activity without one.
    auto* pAnswering = new CAnsweringChecker();
    Register(std::make_shared<CCheckerActivity>(std::make_unique<CGroupFileChecker>()), 915011);
    Register(std::make_shared<CCheckerActivity>(nullptr), 915012);
    Register(std::make_shared<CWaitingActivity>(134), 915013);
    Register(std::make_shared<CCheckerActivity>(std::unique_ptr<IGroupFileChecker>(pAnswering)), 915014);
    struct Case {
        const char* pszWhat;
        int64_t nActivity;
    } const kCases[] = {
        {"the server's checker", 915011},
        {"an activity that embeds none", 915012},
        {"an activity of another kind", 915013},
        {"no such activity", 915099},
        {"no activity on the link", 0},
    };
    // Each question stays open while the next case runs: the link handles
    // one connection's messages in order, so the partner's keep-alive
    // after it (ExpectLinkWorks) is answered only once the question was
    // dispatched under that case's activity id.  The window at the end
    // then gives every one of them its time for an answer that does not
    // come, instead of a window of its own each.
    std::vector<std::shared_ptr<std::atomic<int>>> answers;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        m_pConnection->SetActivityId(c.nActivity);
        answers.push_back(PartnerAsksOpen(1));
        ExpectLinkWorks();
    }
    // Before the connection object exists nothing is routed either.
    m_pConnection->SetActivityId(915014);
    m_pServerManager->SetConnectionObject(nullptr);
    answers.push_back(PartnerAsksOpen(2));
    ExpectLinkWorks();
    m_pServerManager->SetConnectionObject(m_pConnection.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i]->load(), 0) << (i < std::size(kCases) ? kCases[i].pszWhat : "no connection object");
    EXPECT_TRUE(pAnswering->Ids().empty());
    // The same question, on the same link, is answered once it is routed:
    // it was sent and dispatched above, not refused by the partner's side.
    GrpCheckFile_Response_Msg answer;
    ASSERT_TRUE(PartnerAsks(3, answer));
    EXPECT_EQ(answer.m_Header.m_nFileTime, 30);
}

}  // namespace
