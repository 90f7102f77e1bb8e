// The server's notices to the operator consoles (TreeRefresh and NotifyMsg)
// over a real operator listener with the operator table: their rows
// (operation 0, the request's header alone, logged-in connections only, no
// handler); a logged-in console gets each notice as its header alone, a
// console that has not logged in none of them, whether sent to all or to
// it alone; a console's answer with a body is skipped by its length and the
// stream stays in step; a console that sends a notice itself is answered as
// for any row without a handler, and refused before its login.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "process/transportmessages.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

// The console's side of the two notices: read as the operator table reads
// them (the request's header alone), answered with the answer's items, so
// that an answer has a body (its item count) the server must skip.
constexpr int kNoticeReadParts = API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST;
constexpr ApiMessageEntry kConsoleRows[] = {
    QV_MESSAGE_ROW(TreeRefresh, {{0, kNoticeReadParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NotifyMsg, {{0, kNoticeReadParts}}, ApiAccess::kAny, nullptr),
};
CApiMessageTable& ConsoleMessages()
{
    static CApiMessageTable s_Table({TransportAnsweredRows(), kConsoleRows});
    return s_Table;
}

// Keeps the notices a console gets; answers each with nAnswerItems items.
// A notice reaches it only when its body was read whole and exactly (the
// transport refuses one with bytes left over or missing): what arrives was
// the header alone.
class CNoticeConsole : public Api_Server_Manager {
public:
    explicit CNoticeConsole(size_t nAnswerItems) : Api_Server_Manager(nullptr), m_nAnswerItems(nAnswerItems) {}
    ~CNoticeConsole() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        if (pRequest->m_nMessageId == Api_Server_Manager::kKeepAliveId ||
            pRequest->m_nMessageId == Api_Server_Manager::kMessageStatusId)
            return DispatchByTable(ConsoleMessages(), pListener, pRequest, pResponse, nOperation);
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (const auto* pRefresh = MessageHeader<TreeRefreshReq>(pRequest))
                m_Refreshes.push_back(*pRefresh);
            if (const auto* pNotice = MessageHeader<NotifyMsgReq>(pRequest))
                m_Notices.push_back(pNotice->m_sText);
        }
        if (auto* pAnswer = dynamic_cast<Api_RecordMessage*>(pResponse))
            pAnswer->ItemList().resize(m_nAnswerItems);
        return 0;
    }
    std::vector<TreeRefreshReq> Refreshes()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Refreshes;
    }
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Notices;
    }

private:
    const size_t m_nAnswerItems;
    std::mutex m_Mutex;
    std::vector<TreeRefreshReq> m_Refreshes;
    std::vector<std::string> m_Notices;
};

const OperatorRow kNoticeRows[] = {
    {"TreeRefresh", 418, 2, {API_FLAG_REQ_HEADER}},
    {"NotifyMsg", 18, 4, {API_FLAG_REQ_HEADER}},
};

class OperatorNotices : public COperatorRowsTest {
protected:
    struct SNoticeConsole {
        std::shared_ptr<CNoticeConsole> pDispatcher;
        std::unique_ptr<CListenerTestClient> pClient;
    };
    // A console of the notices, answering each with nAnswerItems items;
    // bLoggedIn logs the listener's side in.
    SNoticeConsole NoticeConsole(bool bLoggedIn, size_t nAnswerItems = 0)
    {
        SNoticeConsole console;
        console.pDispatcher = std::make_shared<CNoticeConsole>(nAnswerItems);
        console.pClient = std::make_unique<CListenerTestClient>(ConsoleMessages(), console.pDispatcher);
        CApiError error;
        EXPECT_TRUE(console.pClient->ConnectEncrypted(m_Port.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ++m_nConsoles;
        if (bLoggedIn)
            EXPECT_TRUE(m_Port.LogInNewestConnection(m_nConsoles));
        else
            EXPECT_TRUE(ListenerWaitUntil([&] { return m_Port.GetConnectionCount() == m_nConsoles; }));
        return console;
    }
    void WaitPosted()
    {
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Port.GetRunningNotifications() == 0; }));
    }
};

}  // namespace

TEST(OperatorNoticeRows, TreeRefreshAndNotifyMsgTravelAtOperationZeroAsTheirHeaderToLoggedInConsolesOnly)
{
    for (const OperatorRow& row : kNoticeRows)
        CheckOperatorRow(OperatorMessages(), row);
}

TEST_F(OperatorNotices, LoggedInConsolesGetEachNoticeAsItsHeaderAloneAndTheOthersNone)
{
    // The second answers every notice with three items: a body the
    // listener skips by the frame's length.
    SNoticeConsole first = NoticeConsole(true);
    SNoticeConsole answering = NoticeConsole(true, 3);
    SNoticeConsole outsider = NoticeConsole(false);
    const std::vector<std::shared_ptr<Api_Manager>> connections = m_Port.GetConnections();
    ASSERT_EQ(connections.size(), 3u);

    m_Port.SendTreeRefresh(7, 12, 34, "ACC", "CLIENT");
    m_Port.Notify(0, -1, "Wartung \xE2\x80\x93 bitte abmelden");
    WaitPosted();
    for (SNoticeConsole* pConsole : {&first, &answering}) {
        CNoticeConsole& console = *pConsole->pDispatcher;
        ASSERT_TRUE(ListenerWaitUntil([&] { return console.Refreshes().size() == 1 && console.Notices().size() == 1; }));
        EXPECT_EQ(console.Refreshes()[0].m_nKind, 7);
        EXPECT_EQ(console.Refreshes()[0].m_nFirstNumber, 12);
        EXPECT_EQ(console.Refreshes()[0].m_nSecondNumber, 34);
        EXPECT_STREQ(console.Refreshes()[0].m_szFirstText, "ACC");
        EXPECT_STREQ(console.Refreshes()[0].m_szSecondText, "CLIENT");
        EXPECT_EQ(console.Notices()[0], "Wartung \xE2\x80\x93 bitte abmelden");
    }
    // In step on both sides: the listener read past the answers' bodies to
    // the KeepAlives, and its next notices arrive whole.
    for (SNoticeConsole* pConsole : {&first, &answering, &outsider})
        EXPECT_EQ(pConsole->pClient->KeepAlive().m_nNumber, 0);
    m_Port.SendTreeRefresh(8, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(ListenerWaitUntil([&] { return answering.pDispatcher->Refreshes().size() == 2; }));
    EXPECT_EQ(answering.pDispatcher->Refreshes()[1].m_nKind, 8);
    EXPECT_TRUE(answering.pClient->IsConnected());
    EXPECT_EQ(m_Port.GetConnectionCount(), 3u);

    // The console that has not logged in got none, nor one sent to it alone;
    // once logged in it gets the next.
    m_Port.Notify(0, connections[2]->GetUniqueID(), "nur dir");
    WaitPosted();
    EXPECT_EQ(outsider.pClient->KeepAlive().m_nNumber, 0);
    EXPECT_TRUE(outsider.pDispatcher->Refreshes().empty());
    EXPECT_TRUE(outsider.pDispatcher->Notices().empty());
    connections[2]->GetServerManager()->SetLoginEx("operator", "", "127.0.0.1");
    m_Port.Notify(0, connections[2]->GetUniqueID(), "nur dir");
    ASSERT_TRUE(ListenerWaitUntil([&] { return outsider.pDispatcher->Notices().size() == 1; }));
    EXPECT_EQ(outsider.pDispatcher->Notices()[0], "nur dir");
    WaitPosted();
    EXPECT_EQ(first.pClient->KeepAlive().m_nNumber, 0);
    EXPECT_EQ(first.pDispatcher->Notices().size(), 1u) << "a notice to one console reached another";
}

TEST_F(OperatorNotices, ALoggedInConsoleThatSendsANoticeIsAnsweredAsForARowWithoutAHandlerInStep)
{
    ExpectUnhandledAfterLogin(kNoticeRows);
}

TEST_F(OperatorNotices, AConsoleThatSendsANoticeBeforeItsLoginIsRefusedInStep)
{
    ExpectRefusedBeforeLogin(kNoticeRows);
}
