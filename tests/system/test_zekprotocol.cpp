// What the archiving link's transport does with bad requests from the
// archiving server (system/links/zekprotocol.h): a manager with the
// protocol's factory and classifier, fed raw frames.  A pair outside the
// set is drained and answered "QVERR_FAILED_MSG_DESC", a triple the
// classifier refuses "QVERR_UNKNOWN_OPERATION" or, on a link that is not
// logged in, "QVERR_UNAUTHORIZED_REQUEST"; none reaches the dispatcher, and
// the request behind it is read and answered in step.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/rawframes.h"
#include "common/testchannel.h"
#include "process/apiservermanager.h"
#include "system/links/zekprotocol.h"

namespace zekprotocol {
namespace {

// The dispatchers of both kinds of link derive from EmptyApiServerManager;
// this one notes what reaches it and accepts it.
class CNotingDispatcher : public EmptyApiServerManager {
public:
    CNotingDispatcher() : EmptyApiServerManager(nullptr) {}
    ~CNotingDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int) override
    {
        m_Dispatched.push_back(pRequest->m_nMessageId);
        return 0;
    }
    std::vector<int> m_Dispatched;
};

struct Answer {
    int64_t nSequence = 0;
    int32_t nId = 0;
    int64_t nErrorCode = 0;
    int64_t nBodySize = 0;
};

std::vector<Answer> DecodeAnswers(const Bytes& sent)
{
    std::vector<Answer> answers;
    auto* pChannel = new CTestChannel();
    pChannel->Feed(sent);
    XDRArchive reader(pChannel, 1024, 1024);
    for (;;) {  // until no further answer is there
        CRawResponseHead head;
        if (!ReadResponseHead(reader, head))
            break;
        answers.push_back({head.prefix.m_nSequence, head.nMessageId, head.pHeader->m_nErrorCode,
                           head.pHeader->m_nBodySize});
        Bytes body(static_cast<size_t>(head.pHeader->m_nBodySize) + 4);
        if (head.pHeader->m_nBodySize > 0 &&
            !reader.GetFixedBytes(body.data(), static_cast<int>(head.pHeader->m_nBodySize)))
            break;
    }
    return answers;
}

// The link's end of a connection over a channel the test feeds, driven by
// hand: reads, dispatches and sends until nothing is left.
class CLinkEnd {
public:
    explicit CLinkEnd(bool bLoggedIn) : m_pChannel(new CTestChannel())
    {
        m_pDispatcher = std::make_shared<CNotingDispatcher>();
        if (bLoggedIn)
            m_pDispatcher->SetLoginEx("", "", "");
        m_pManager->Init(nullptr, &g_ZekCreator, &g_ZekOperationManager, m_pDispatcher, false);
        m_pManager->Attach(std::make_shared<XDRArchive>(m_pChannel, 1024, 1024), nullptr);
    }
    ~CLinkEnd()
    {
        m_pManager->Close(true);
        m_pManager->Shutdown();
    }
    CLinkEnd(const CLinkEnd&) = delete;
    CLinkEnd& operator=(const CLinkEnd&) = delete;

    std::vector<Answer> Pump(const Bytes& frames)
    {
        m_pChannel->Feed(frames);
        for (int n = 0; n < 100 && m_pManager->IsConnected(); ++n) {
            m_pManager->ReceiveNext();
            ApiReceivedItem item;
            while (m_pManager->TakeReceived(item)) {
                m_pManager->ProcessReceived(item);
                m_pManager->ReleaseOwnership();
            }
            while (m_pManager->HasMoreToSend() && m_pManager->IsConnected())
                m_pManager->SendNext();
        }
        return DecodeAnswers(m_pChannel->TakeSent());
    }

    bool IsConnected() { return m_pManager->IsConnected(); }
    const std::vector<int>& Dispatched() const { return m_pDispatcher->m_Dispatched; }

private:
    CTestChannel* m_pChannel;  // owned by the manager's archive
    std::shared_ptr<Api_Manager> m_pManager = std::make_shared<Api_Manager>(0, false);
    std::shared_ptr<CNotingDispatcher> m_pDispatcher;
};

Bytes Frame(int64_t nSequence, int32_t nId, int32_t nVersion, int32_t nOperation, const Bytes& body)
{
    CRawRequest request;
    request.nVersion = nVersion;
    request.nSequence = nSequence;
    request.nMessageId = nId;
    request.nOperation = nOperation;
    request.nStatus = 0;
    request.body.assign(body.begin(), body.end());
    return EncodeRequestFrame<unsigned char>(request);
}

}  // namespace

TEST(ZekProtocolBadInput, RefusedRequestsAreAnsweredWithTheirErrorAndNeverDispatched)
{
    struct Case {
        const char* pszWhat;
        bool bLoggedIn;
        int32_t nId;
        int32_t nVersion;
        int32_t nOperation;
        Bytes body;
        const char* pszKey;
    };
    const Case cases[] = {
        {"a known id in another version", true, 4146, 1, 0, Bytes(8, 0xAB), "QVERR_FAILED_MSG_DESC"},
        {"an id outside the set", true, 4300, 1, 0, BE32(7), "QVERR_FAILED_MSG_DESC"},
        {"an id outside the set before login", false, 4300, 1, 0, BE32(7), "QVERR_FAILED_MSG_DESC"},
        {"keep-alive with operation 1", true, 10, 1, 1, {}, "QVERR_UNKNOWN_OPERATION"},
        {"a login with operation 3", true, 4150, 2, 3, Concat(BE32Words({7, 16}), Bytes(16, 0x11)),
         "QVERR_UNKNOWN_OPERATION"},
        {"a job end before login", false, 4212, 1, 0, BE32(9), "QVERR_UNAUTHORIZED_REQUEST"},
        {"a job opening's unknown operation before login", false, 4162, 2, 3, Bytes(12, 0),
         "QVERR_UNAUTHORIZED_REQUEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CLinkEnd link(c.bLoggedIn);
        // A request the link takes follows the refused one: the version
        // check passes on every link, the job end on a logged-in one.
        const Bytes good = c.bLoggedIn ? Frame(6, 4212, 1, 0, BE32(9)) : Frame(6, 4260, 1, 0, Bytes(16, 0));
        const std::vector<Answer> answers =
            link.Pump(Concat(Frame(4, c.nId, c.nVersion, c.nOperation, c.body), good));
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].nSequence, 4);
        EXPECT_EQ(answers[0].nId, c.nId + 1);
        EXPECT_EQ(answers[0].nErrorCode, KeyNumber(c.pszKey));
        EXPECT_EQ(answers[0].nBodySize, 0);
        EXPECT_EQ(answers[1].nSequence, 6);
        EXPECT_EQ(answers[1].nId, (c.bLoggedIn ? 4212 : 4260) + 1);
        EXPECT_EQ(answers[1].nErrorCode, 0);
        EXPECT_EQ(link.Dispatched(), std::vector<int>{c.bLoggedIn ? 4212 : 4260});
        EXPECT_TRUE(link.IsConnected());
    }
}

}  // namespace zekprotocol
