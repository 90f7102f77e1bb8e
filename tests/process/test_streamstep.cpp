// A listener's connection that the peer puts out of step, over real loopback
// sockets with raw frames on a plain connection: a frame whose prefix
// checksum is wrong is scanned past and the good frame behind it answered
// (out of step and in step again each logged once); a request whose text
// count claims more than its body holds is answered "QVERR_DATA_OVERFLOW"
// and the connection answers on; a peer that sends nothing but garbage is
// closed once it has been out of step for the bound.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/rawpeer.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/rawframes.h"

namespace streamsteptest {
namespace {

using namespace std::chrono_literals;

// The bound of the test, and back to the process's at the end.
class COutOfSyncBoundGuard {
public:
    explicit COutOfSyncBoundGuard(uint64_t nBytes) : m_nSaved(Api_Manager::m_nMaxOutOfSyncBytes)
    {
        Api_Manager::m_nMaxOutOfSyncBytes = nBytes;
    }
    ~COutOfSyncBoundGuard() { Api_Manager::m_nMaxOutOfSyncBytes = m_nSaved; }
    COutOfSyncBoundGuard(const COutOfSyncBoundGuard&) = delete;
    COutOfSyncBoundGuard& operator=(const COutOfSyncBoundGuard&) = delete;

private:
    uint64_t m_nSaved;
};

void PutInt(std::vector<char>& bytes, uint32_t nValue)
{
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        bytes.push_back(static_cast<char>(nValue >> nShift));
}

// The heads of the whole response frames received, in order.
std::vector<CRawResponseHead> Responses(const CRawPeer& peer)
{
    std::vector<CRawResponseHead> heads;
    size_t nStart = 0;
    for (const size_t nLength : WholeFrameLengths(peer.Received())) {
        CMemoryArchive memory(peer.Received().data() + nStart, nLength);
        CRawResponseHead head;
        EXPECT_TRUE(ReadResponseHead(memory.Archive(), head));
        heads.push_back(std::move(head));
        nStart += nLength;
    }
    return heads;
}

class StreamStep : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Server.Start()); }
    void TearDown() override { m_Server.Finish(); }

    CListenerConfigGuard m_Plain{"1"};
    COutOfSyncBoundGuard m_Bound{64 * 1024};
    CListenerTestServer m_Server;
};

TEST_F(StreamStep, AFrameWithABadChecksumIsScannedPastAndTheNextGoodOneAnswered)
{
    CCapturedLog log;
    CRawPeer peer;
    // A source of its own: events before a login are reported once per
    // address, kind and minute.
    ASSERT_TRUE(peer.Connect(m_Server.Port(), 0x7F004801));
    std::vector<char> bytes = KeepAliveFrame(4);
    bytes[1] = static_cast<char>(bytes[1] ^ 0x55);
    for (const int64_t nSequence : {6, 8}) {
        const std::vector<char> good = KeepAliveFrame(nSequence);
        bytes.insert(bytes.end(), good.begin(), good.end());
    }
    ASSERT_TRUE(peer.Send(bytes.data(), bytes.size()));
    ASSERT_TRUE(WaitWholeFrames(peer, 2, 30s));
    const std::vector<CRawResponseHead> answers = Responses(peer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].prefix.m_nSequence, 6);
    EXPECT_EQ(answers[1].prefix.m_nSequence, 8);
    for (const CRawResponseHead& answer : answers) {
        EXPECT_EQ(answer.nMessageId, 11);
        EXPECT_EQ(answer.pHeader->m_nErrorCode, 0) << answer.pHeader->m_szErrorText;
    }
    EXPECT_TRUE(ListenerWaitUntil([&] { return ListenerLogCount(log, "is in step again") == 1; }));
    EXPECT_EQ(ListenerLogCount(log, "is out of step"), 1u);
    EXPECT_TRUE(peer.ReadAvailable());
}

TEST_F(StreamStep, ATextCountPastTheBodyIsAnsweredAsAnOverflowAndTheConnectionAnswersOn)
{
    CCapturedLog log;
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_Server.Port(), 0x7F004802));
    // NotifyMsg (18, version 4): its type, then a text of 4000 units in a
    // body of 16 bytes; what follows the frame is the next request.
    CRawRequest notify;
    notify.nVersion = 4;
    notify.nSequence = 4;
    notify.nMessageId = 18;
    notify.nOperation = 0;
    notify.nStatus = 0;
    PutInt(notify.body, 2);
    PutInt(notify.body, 4000);
    PutInt(notify.body, 0x00410042);
    PutInt(notify.body, 0);
    std::vector<char> bytes = EncodeRequestFrame<char>(notify);
    const std::vector<char> next = KeepAliveFrame(6);
    bytes.insert(bytes.end(), next.begin(), next.end());
    ASSERT_TRUE(peer.Send(bytes.data(), bytes.size()));
    ASSERT_TRUE(WaitWholeFrames(peer, 2, 30s));
    const std::vector<CRawResponseHead> answers = Responses(peer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].prefix.m_nSequence, 4);
    EXPECT_EQ(answers[0].nMessageId, 19);
    EXPECT_EQ(answers[0].pHeader->m_nErrorCode, KeyNumber("QVERR_DATA_OVERFLOW"));
    EXPECT_EQ(std::string(answers[0].pHeader->m_szErrorText), "Message 18, version 4 read beyond its announced length");
    EXPECT_EQ(answers[0].pHeader->m_nBodySize, 0);
    EXPECT_EQ(answers[1].prefix.m_nSequence, 6);
    EXPECT_EQ(answers[1].pHeader->m_nErrorCode, 0) << answers[1].pHeader->m_szErrorText;
    EXPECT_TRUE(peer.ReadAvailable());
    EXPECT_EQ(ListenerLogCount(log, "is out of step"), 0u);
}

TEST_F(StreamStep, APeerThatSendsOnlyGarbageIsClosedAtTheBound)
{
    CCapturedLog log;
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_Server.Port(), 0x7F004803));
    // The plain channel's first byte, then twice the bound of bytes that
    // never make a prefix.
    std::vector<char> garbage(2 * 64 * 1024, 0x11);
    garbage[0] = static_cast<char>(0xFF);
    peer.Send(garbage.data(), garbage.size());
    ASSERT_TRUE(CRawPeer::ReadToEnd({&peer}, 30s));
    EXPECT_TRUE(peer.Received().empty());
    EXPECT_TRUE(ListenerWaitUntil([&] { return ListenerLogCount(log, "stayed out of step for") == 1; }));
    EXPECT_EQ(ListenerLogCount(log, "is in step again"), 0u);
}

} // namespace
} // namespace streamsteptest
