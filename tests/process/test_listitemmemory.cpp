// The memory a received message's items may take, seen from a peer of a
// listener: a protocol whose table holds a message with a list of file-sized
// blocks (counted bytes of up to 32800 each, as the file transfer's lists),
// sent as raw frames over a plain connection.  A body of many empty blocks
// that would take more memory than the bound allows closes the connection as
// a protocol error before the items are read; the largest legitimate body,
// full 32 KiB blocks up to the frame cap, is read and answered.
//
// The frame cap of these tests is lowered (Api_Manager::m_nMaxMessageBytes)
// to a little more than the bound's allowance, so that the legitimate body
// takes more memory than the allowance alone would let through while the
// test stays small; the bound at the real frame cap is checked by the
// message tests (tests/ombrixapi/test_apimessage.cpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/rawpeer.h"
#include "common/capturedlog.h"
#include "common/listenertest.h"
#include "common/rawframes.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "process/apimessagetable.h"
#include "process/transportmessages.h"

namespace listitemmemorytest {

struct BlocksReq {
    int32_t m_nTag = 0;
    static const ApiRecordLayout& Layout();
};
// What the handler found: the items, their data bytes and the sum of those
// bytes (each as an unsigned value, modulo 2^31).
struct BlocksResp {
    int32_t m_nTag = 0;
    int32_t m_nItems = 0;
    int32_t m_nDataBytes = 0;
    int32_t m_nSum = 0;
    static const ApiRecordLayout& Layout();
};
struct BlocksList {
    int32_t m_nLength = 0;
    char m_Data[32800] = {};
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(BlocksReq, QV_INT32(m_nTag));
QV_LOCAL_RECORD_FIELDS(BlocksResp, QV_INT32(m_nTag), QV_INT32(m_nItems), QV_INT32(m_nDataBytes), QV_INT32(m_nSum));
QV_LOCAL_RECORD_FIELDS(BlocksList, QV_COUNTED_BYTES(m_nLength, m_Data));

QV_DECLARE_MESSAGE(ItemBlocks_Request_Msg, BlocksReq, BlocksList, 7100, 1);
QV_DECLARE_MESSAGE(ItemBlocks_Response_Msg, BlocksResp, __EmptySendItem, 7100, 1);
QV_DEFINE_MESSAGE(ItemBlocks_Request_Msg);
QV_DEFINE_MESSAGE(ItemBlocks_Response_Msg);

}  // namespace listitemmemorytest

namespace {

using namespace listitemmemorytest;
using namespace std::chrono_literals;

std::atomic<int> g_nDispatched{0};

int OnBlocks(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
             int)
{
    auto* pIn = dynamic_cast<ItemBlocks_Request_Msg*>(pRequest);
    auto* pOut = dynamic_cast<ItemBlocks_Response_Msg*>(pResponse);
    if (pIn == nullptr || pOut == nullptr)
        return -1;
    ++g_nDispatched;
    int64_t nBytes = 0;
    uint32_t nSum = 0;
    for (const BlocksList& item : pIn->m_Items) {
        nBytes += item.m_nLength;
        for (int32_t i = 0; i < item.m_nLength; ++i)
            nSum += static_cast<unsigned char>(item.m_Data[i]);
    }
    pOut->m_Header.m_nTag = pIn->m_Header.m_nTag;
    pOut->m_Header.m_nItems = static_cast<int32_t>(pIn->m_Items.size());
    pOut->m_Header.m_nDataBytes = static_cast<int32_t>(nBytes);
    pOut->m_Header.m_nSum = static_cast<int32_t>(nSum & 0x7FFFFFFF);
    return 0;
}

constexpr ApiMessageEntry kBlockRows[] = {
    QV_MESSAGE_ROW(ItemBlocks,
                   {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER}},
                   ApiAccess::kAny, &OnBlocks),
};

CApiMessageTable& BlockProtocol()
{
    static CApiMessageTable s_Table({kBlockRows, TransportMessageRows()});
    return s_Table;
}

// The frame cap of the test, and back to the process's at the end.
class CFrameCapGuard {
public:
    explicit CFrameCapGuard(uint64_t nBytes) : m_nSaved(Api_Manager::m_nMaxMessageBytes)
    {
        Api_Manager::m_nMaxMessageBytes = nBytes;
    }
    ~CFrameCapGuard() { Api_Manager::m_nMaxMessageBytes = m_nSaved; }
    CFrameCapGuard(const CFrameCapGuard&) = delete;
    CFrameCapGuard& operator=(const CFrameCapGuard&) = delete;

private:
    uint64_t m_nSaved;
};

constexpr int32_t kFullBlock = 32 * 1024;
// A little above the allowance: full blocks up to it take more memory than
// the allowance, well within the bound.
constexpr int64_t kTestFrameCap = apimessage::ITEM_MEMORY_ALLOWANCE + (int64_t(8) << 20);

void PutInt(std::vector<char>& bytes, uint32_t nValue)
{
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        bytes.push_back(static_cast<char>(nValue >> nShift));
}

// The body of a request: the tag, the count, then per block its length and
// its bytes (filled to 4).  Byte i of block b is (b + i) mod 256.
struct CBlocksBody {
    int32_t nTag = 0;
    int64_t nBlocks = 0;
    int32_t nLength = 0;

    int64_t BlockWireSize() const { return 4 + ((nLength + 3) & ~3); }
    int64_t Size() const { return 8 + nBlocks * BlockWireSize(); }
    uint32_t Sum() const
    {
        uint32_t nSum = 0;
        for (int64_t b = 0; b < nBlocks; ++b)
            for (int32_t i = 0; i < nLength; ++i)
                nSum += static_cast<uint32_t>((b + i) & 0xFF);
        return nSum & 0x7FFFFFFF;
    }
    // Sends the frame, its body one block at a time.  False when the
    // listener has closed the connection before it took every byte.
    bool Send(CRawPeer& peer, int64_t nSequence) const
    {
        CRawRequest request;
        request.nVersion = 1;
        request.nSequence = nSequence;
        request.nMessageId = ItemBlocks_Request_Msg::MESSAGE_ID;
        request.nOperation = 0;
        request.nStatus = 0;
        std::vector<char> bytes = EncodeRequestHead<char>(request, Size());
        PutInt(bytes, static_cast<uint32_t>(nTag));
        PutInt(bytes, static_cast<uint32_t>(nBlocks));
        if (!peer.Send(bytes.data(), bytes.size()))
            return false;
        // Every block's bytes are a window of one run of 0, 1, ... 255, 0, ...
        std::vector<char> run(static_cast<size_t>(nLength) + 256 + 4);
        for (size_t i = 0; i < run.size(); ++i)
            run[i] = static_cast<char>(i & 0xFF);
        std::vector<char> block(static_cast<size_t>(BlockWireSize()));
        for (int64_t b = 0; b < nBlocks; ++b) {
            block.clear();
            PutInt(block, static_cast<uint32_t>(nLength));
            block.insert(block.end(), run.begin() + (b & 0xFF), run.begin() + (b & 0xFF) + nLength);
            block.resize(static_cast<size_t>(BlockWireSize()), 0);
            if (!peer.Send(block.data(), block.size()))
                return false;
        }
        return true;
    }
};

// The fewest empty blocks whose records pass the bound (a list of nothing
// else: count and 4 bytes per block on the wire).
int64_t FirstBombOverTheBound()
{
    const int64_t nRecord = sizeof(BlocksList);
    int64_t n = apimessage::ITEM_MEMORY_ALLOWANCE / nRecord;
    while (n * nRecord <= apimessage::ItemMemoryLimit(4 + 4 * n))
        ++n;
    return n;
}

class ListItemMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nDispatched = 0;
        ASSERT_TRUE(m_Server.Start());
    }
    void TearDown() override { m_Server.Finish(); }

    CListenerConfigGuard m_Plain{"1"};
    CFrameCapGuard m_FrameCap{static_cast<uint64_t>(kTestFrameCap)};
    CListenerTestServer m_Server{BlockProtocol()};
};

TEST_F(ListItemMemory, LegitimateBodiesAreReadAndBombsCloseTheConnection)
{
    const int64_t nOver = FirstBombOverTheBound();
    CBlocksBody legitimate{1, 0, kFullBlock};
    legitimate.nBlocks = (kTestFrameCap - 8) / legitimate.BlockWireSize();
    ASSERT_GT(legitimate.nBlocks * int64_t(sizeof(BlocksList)), apimessage::ITEM_MEMORY_ALLOWANCE);
    struct Case {
        const char* pszName;
        CBlocksBody body;
        bool bRefused;
    };
    const Case cases[] = {
        {"full blocks up to the frame cap", legitimate, false},
        {"empty blocks just within the bound", CBlocksBody{2, nOver - 1, 0}, false},
        {"empty blocks just past the bound", CBlocksBody{3, nOver, 0}, true},
        {"1 MiB of empty blocks", CBlocksBody{4, ((1 << 20) - 8) / 4, 0}, true},
    };
    int64_t nSequence = 2;
    // Each case from a loopback address of its own: the listener reports a
    // peer's refusals before its login once per address, kind and minute.
    uint32_t nSource = 0x7F004701;  // 127.0.71.1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_LE(c.body.Size() + API_REQUEST_HEADER_SIZE, kTestFrameCap);
        CCapturedLog log;
        const int nDispatchedBefore = g_nDispatched.load();
        CRawPeer peer;
        ASSERT_TRUE(peer.Connect(m_Server.Port(), nSource++));
        nSequence += 2;
        const bool bSent = c.body.Send(peer, nSequence);
        if (c.bRefused) {
            // The listener closes at the count: the rest of a large body
            // may meet a closed connection.
            EXPECT_TRUE(ListenerWaitUntil([&] { return !peer.ReadAvailable(); }));
            EXPECT_TRUE(peer.Received().empty());
            EXPECT_TRUE(ListenerWaitUntil([&] {
                return ListenerLogCount(log, "Message 7100, version 1 announces more data than its frame holds") == 1;
            }));
            EXPECT_EQ(g_nDispatched.load(), nDispatchedBefore);
            continue;
        }
        ASSERT_TRUE(bSent);
        ASSERT_TRUE(WaitWholeFrames(peer, 1, 30s));
        CMemoryArchive memory(peer.Received().data(), peer.Received().size());
        CRawResponseHead response;
        ASSERT_TRUE(ReadResponseHead(memory.Archive(), response));
        EXPECT_EQ(response.prefix.m_nSequence, nSequence);
        EXPECT_EQ(response.nMessageId, ItemBlocks_Response_Msg::MESSAGE_ID + 1);
        ASSERT_EQ(response.pHeader->m_nErrorCode, 0) << response.pHeader->m_szErrorText;
        int32_t aValues[4] = {};
        for (int32_t& nValue : aValues)
            ASSERT_TRUE(memory.Archive().GetInt32(&nValue));
        EXPECT_EQ(aValues[0], c.body.nTag);
        EXPECT_EQ(aValues[1], c.body.nBlocks);
        EXPECT_EQ(aValues[2], c.body.nBlocks * c.body.nLength);
        EXPECT_EQ(static_cast<uint32_t>(aValues[3]), c.body.Sum());
        EXPECT_EQ(g_nDispatched.load(), nDispatchedBefore + 1);
    }
}

}  // namespace
