// The message template: resumable header and item list, part selection,
// count limits, bounded reservation, ReadMore, Clone, and the named messages.
// The MessageCodec tests run over the messages of every family's table
// (instantiated in test_records_<family>.cpp, see common/recordcheck.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"

namespace {

using StatusMessage = Api_Structure<NotifyMsgReq, SysStatusList>;

StatusMessage MakeMessage(int nItems) {
    StatusMessage m(700, 2);
    m.m_Header.m_nType = 9;
    m.m_Header.m_sText = "header text";
    for (int i = 0; i < nItems; ++i) {
        SysStatusList item;
        item.m_nKind = i;
        item.m_sText = "item " + std::to_string(i);
        snprintf(item.m_szUser, sizeof item.m_szUser, "user%d", i);
        item.m_nConnectionId = 1000 + i;
        m.m_Items.push_back(item);
    }
    return m;
}

Bytes WriteMessageInBlocks(Abstract_Api_Structure& m, int nParts, int nBlock = 1024,
                   TestChannelMode eMode = TestChannelMode::Normal, int* pFalse = nullptr) {
    auto* pChannel = new CTestChannel(eMode);
    XDRArchive archive(pChannel, 1024, nBlock);
    m.ResetWrite();
    int nFalse = 0;
    while (!m.Write(&archive, nParts)) EXPECT_LT(++nFalse, 1000000);
    while (!archive.Flush()) ++nFalse;
    if (pFalse) *pFalse = nFalse;
    return pChannel->TakeSent();
}

// Reads the message from the bytes with the body limit set to their length.
struct BodyReader {
    BodyReader(const Bytes& bytes, TestChannelMode eMode = TestChannelMode::Normal)
        : pChannel(new CTestChannel(eMode)), archive(pChannel, 1024, 1024) {
        pChannel->Feed(bytes);
        archive.m_nMessageRemaining = static_cast<int64_t>(bytes.size());
    }
    bool Read(Abstract_Api_Structure& m, int nParts) {
        m.ResetRead();
        int nFalse = 0;
        while (!m.Read(&archive, nParts))
            if (++nFalse > 1000000) return false;
        return true;
    }
    CTestChannel* pChannel;
    XDRArchive archive;
};

// An item whose byte block is large enough to travel directly between the
// channel and the record (XDRArchive::DIRECT_WRITE_MIN, DIRECT_READ_MIN).
struct BigItem {
    int32_t m_nBefore = 0;
    int32_t m_nLength = 0;
    char m_Data[40003];
    int32_t m_nAfter = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(BigItem, QV_INT32(m_nBefore), QV_COUNTED_BYTES(m_nLength, m_Data), QV_INT32(m_nAfter));
using BigMessage = Api_Structure<NotifyMsgReq, BigItem>;

// An item as the file transfer's lists hold them: one counted block of up
// to 32800 bytes inline (bytes[32800]/i32), 4 bytes on the wire when empty.
struct FileBlockItem {
    int32_t m_nLength = 0;
    char m_Data[32800];
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(FileBlockItem, QV_COUNTED_BYTES(m_nLength, m_Data));
using BlockMessage = Api_Structure<__EmptySendItem, FileBlockItem>;

// The fewest empty blocks whose records pass the memory bound of a list
// that holds nothing else (count and 4 bytes per block on the wire).
int64_t FirstBombOverTheBound() {
    const int64_t nRecord = sizeof(FileBlockItem);
    int64_t n = apimessage::ITEM_MEMORY_ALLOWANCE / nRecord;
    while (n * nRecord <= apimessage::ItemMemoryLimit(4 + 4 * n)) ++n;
    return n;
}

// A list body of nCount empty blocks (count, then a zero length each).
Bytes EmptyBlocks(int64_t nCount) {
    Bytes body = BE32(static_cast<uint32_t>(nCount));
    body.resize(body.size() + 4 * static_cast<size_t>(nCount), 0);
    return body;
}

bool SameItems(const StatusMessage& a, const StatusMessage& b) {
    if (a.m_Items.size() != b.m_Items.size()) return false;
    for (size_t i = 0; i < a.m_Items.size(); ++i)
        if (!apirecord::Equal(a.m_Items[i], b.m_Items[i])) return false;
    return true;
}

}  // namespace

TEST_P(MessageCodec, RequestAndResponseTravelWithTheirOperationsParts) {
    recordcheck::ForEachMessage(GetParam(), recordcheck::CheckMessageRoundTrip);
}

TEST_P(MessageCodec, CloneAndCopyValuesKeepClassIdAndValues) { recordcheck::ForEachMessage(GetParam(), recordcheck::CheckMessageClone); }

TEST(ApiMessage, PartsSelectWhatTravelsAndSizesMatchTheBytes) {
    StatusMessage m = MakeMessage(3);
    for (int nParts : {0, 1, 2, 3}) {
        const Bytes b = WriteMessageInBlocks(m, nParts);
        EXPECT_EQ(static_cast<int64_t>(b.size()), m.GetSize(nullptr, nParts)) << nParts;
        StatusMessage copy(700, 2);
        copy.m_Items.resize(2);  // a read replaces the list
        BodyReader r(b);
        ASSERT_TRUE(r.Read(copy, nParts));
        EXPECT_EQ(r.pChannel->Pending(), 0u);
        EXPECT_FALSE(r.archive.m_bReadPastEnd);
        EXPECT_EQ(copy.m_Header.m_sText, (nParts & 1) ? "header text" : "");
        EXPECT_EQ(copy.m_Items.size(), (nParts & 2) ? 3u : 0u) << nParts;
        if (nParts & 2) {
            EXPECT_TRUE(SameItems(copy, m));
        }
    }
    StatusMessage empty(1, 1);
    EXPECT_EQ(empty.GetSize(nullptr, 2), 4);
    EXPECT_EQ(empty.GetSize(nullptr, 0), 0);
    EXPECT_TRUE(WriteMessageInBlocks(empty, 0).empty());

    Api_EmptyMessage none(10, 1);
    EXPECT_EQ(WriteMessageInBlocks(none, 3), BE32(0));
    EXPECT_EQ(none.GetSize(nullptr, 3), 4);
}

TEST(ApiMessage, InterruptedWriteResumesWhereItStopped) {
    StatusMessage m = MakeMessage(12);
    const Bytes plain = WriteMessageInBlocks(m, 3, 1 << 16);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        for (int nBlock : {64, 65, 67, 100, 128, 200}) {
            int nFalse = 0;
            EXPECT_EQ(WriteMessageInBlocks(m, 3, nBlock, eMode, &nFalse), plain) << nBlock;
            EXPECT_GT(nFalse, 0);
        }
    }
    // The write state returns to 0: the same message can be written again
    // without a reset.
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1 << 16);
    ASSERT_TRUE(m.Write(&archive, 3));
    ASSERT_TRUE(m.Write(&archive, 3));
    ASSERT_TRUE(archive.Flush());
    Bytes twice = plain;
    twice.insert(twice.end(), plain.begin(), plain.end());
    EXPECT_EQ(pChannel->TakeSent(), twice);
}

TEST(ApiMessage, ReadInEveryChannelMode) {
    StatusMessage m = MakeMessage(5);
    const Bytes plain = WriteMessageInBlocks(m, 3);
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        StatusMessage copy(700, 2);
        BodyReader r(plain, eMode);
        ASSERT_TRUE(r.Read(copy, 3));
        EXPECT_TRUE(SameItems(copy, m));
        EXPECT_EQ(copy.m_Header.m_nType, 9);
        EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
    }
}

// A count above the bound or negative reads as no items and marks the
// message, so that a receiver can tell it from an empty list; a good read
// after a bad one leaves no mark.
TEST(ApiMessage, BadCountsReadAsNoItems) {
    for (uint32_t nCount : {50000001u, 0xFFFFFFFFu}) {
        const Bytes body = [&] {
            Bytes b = BE32(nCount);
            b.insert(b.end(), 16, 0x11);
            return b;
        }();
        StatusMessage m(700, 2);
        m.m_Items.resize(4);
        BodyReader r(body);
        ASSERT_TRUE(r.Read(m, 2));
        EXPECT_TRUE(m.m_Items.empty());
        EXPECT_TRUE(m.m_bCountOutOfRange);
        // The items' bytes stay in the frame for the transport to skip.
        EXPECT_EQ(r.archive.m_nMessageRemaining, 16);
        EXPECT_EQ(r.pChannel->Pending(), 16u);
        // The mark goes with the copy, and the next read clears it.
        std::unique_ptr<Abstract_Api_Structure> pClone(m.Clone());
        EXPECT_TRUE(dynamic_cast<Api_RecordMessage&>(*pClone).m_bCountOutOfRange);
        const Bytes empty = BE32(0);
        BodyReader again(empty);
        ASSERT_TRUE(again.Read(m, 2));
        EXPECT_FALSE(m.m_bCountOutOfRange);
    }
}

TEST(ApiMessage, ItemsWithoutBytesAreBoundedByAFixedCount) {
    // A notification's list items have no fields, so no body bounds their
    // count: 12 bytes announcing fifty million of them must neither take
    // memory nor time, and close the connection (protocol error).
    struct Case {
        uint32_t nCount;
        bool bRefused;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{apimessage::MAX_ZERO_SIZE_ITEMS, false},
                         Case{apimessage::MAX_ZERO_SIZE_ITEMS + 1, true}, Case{49999999, true}}) {
        NotifyMsg_Request_Msg m;
        Bytes body = {0, 0, 0, 2, 0, 0, 0, 0};  // type 2, empty text
        const Bytes count = BE32(c.nCount);
        body.insert(body.end(), count.begin(), count.end());
        BodyReader r(body);
        ASSERT_TRUE(r.Read(m, 3)) << c.nCount;
        EXPECT_EQ(r.archive.m_bProtocolError, c.bRefused) << c.nCount;
        EXPECT_EQ(m.m_Items.size(), c.bRefused ? 0u : c.nCount) << c.nCount;
        EXPECT_EQ(m.m_Header.m_nType, 2);
        if (c.bRefused) {
            EXPECT_EQ(m.m_Items.capacity(), 0u);
        }
    }
}

TEST(ApiMessage, AnnouncedCountIsBoundedByTheBody) {
    // Ten million items announced, one 4-byte item's worth of body present:
    // the reservation stays within what the body can hold and the list ends
    // once the body is used up.
    Bytes body = BE32(10000000);
    body.insert(body.end(), {0, 0, 0, 7});
    Api_Structure<__EmptySendItem, MessageStatusResp> m(5562, 1);
    BodyReader r(body);
    ASSERT_TRUE(r.Read(m, 2));
    EXPECT_LE(m.m_Items.capacity(), 16u);
    ASSERT_GE(m.m_Items.size(), 1u);
    EXPECT_LE(m.m_Items.size(), 2u);
    EXPECT_EQ(m.m_Items[0].m_nKnown, 7);
    EXPECT_TRUE(r.archive.m_bReadPastEnd);

    // Without a body limit the reservation is capped as well.
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    pChannel->Feed(BE32(40000000));
    Api_Structure<__EmptySendItem, MessageStatusResp> n(5562, 1);
    n.ResetRead();
    EXPECT_FALSE(n.Read(&archive, 2));
    EXPECT_LE(n.m_Items.capacity(), static_cast<size_t>(apimessage::UNBOUNDED_RESERVE));
}

// Reads a list whose count announces nCount items in a body announced as
// 256 MiB, of which only the count has arrived; answers the list's capacity.
template <class Item>
size_t CapacityAfterHugeCount(uint32_t nCount, bool bReadMore) {
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    archive.m_nMessageRemaining = int64_t(256) << 20;
    pChannel->Feed(BE32(nCount));
    Api_Structure<__EmptySendItem, Item> m(5562, 1);
    m.ResetRead();
    // The items are still to come.
    EXPECT_FALSE(bReadMore ? m.ReadMore(&archive) : m.Read(&archive, 2));
    EXPECT_TRUE(m.m_Items.empty());
    return m.m_Items.capacity();
}

TEST(ApiMessage, HugeCountInALargeBodyReservesLittleMemory) {
    // The body limit would let these counts through (a large body is
    // announced), but the items have not arrived: at most about 1 MiB of
    // item records is reserved up front.
    const size_t nSmallCap = std::max<size_t>(1, apimessage::MAX_RESERVE_BYTES / sizeof(MessageStatusResp));
    const size_t nLargeCap = std::max<size_t>(1, apimessage::MAX_RESERVE_BYTES / sizeof(SysStatusList));
    for (bool bReadMore : {false, true}) {
        SCOPED_TRACE(bReadMore ? "ReadMore" : "Read");
        EXPECT_LE(CapacityAfterHugeCount<MessageStatusResp>(1000000, bReadMore), nSmallCap);
        EXPECT_LE(CapacityAfterHugeCount<MessageStatusResp>(apimessage::MAX_ITEM_COUNT, bReadMore), nSmallCap);
        EXPECT_LE(CapacityAfterHugeCount<SysStatusList>(200000, bReadMore), nLargeCap);
    }
    EXPECT_LE(nSmallCap * sizeof(MessageStatusResp), size_t(apimessage::MAX_RESERVE_BYTES));
    EXPECT_LE(nLargeCap * sizeof(SysStatusList), size_t(apimessage::MAX_RESERVE_BYTES));
}

TEST(ApiMessage, ItemRecordsAreBoundedByTheListsBytesOnTheWire) {
    // Empty blocks arrive in 4 bytes and take 32 KiB each as records: a
    // list of them is read while its records stay within the bound and is a
    // protocol error (nothing read or kept) once they would pass it.
    const int64_t nOver = FirstBombOverTheBound();
    ASSERT_GT(nOver * int64_t(sizeof(FileBlockItem)), apimessage::ITEM_MEMORY_ALLOWANCE);
    struct Case {
        int64_t nCount;
        bool bRefused;
    };
    for (const Case c : {Case{nOver - 1, false}, Case{nOver, true}}) {
        SCOPED_TRACE(c.nCount);
        BlockMessage m(7100, 1);
        BodyReader r(EmptyBlocks(c.nCount));
        ASSERT_TRUE(r.Read(m, 2));
        EXPECT_EQ(r.archive.m_bProtocolError, c.bRefused);
        EXPECT_EQ(m.m_Items.size(), c.bRefused ? 0u : static_cast<size_t>(c.nCount));
        if (c.bRefused) {
            EXPECT_EQ(m.m_Items.capacity(), 0u);
        } else {
            EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
        }
    }

    // A continued message counts every frame: two frames of empty blocks,
    // each within the bound alone, pass it together.
    BlockMessage m(7100, 1);
    const int64_t nFirst = nOver - 1;
    {
        BodyReader r(EmptyBlocks(nFirst));
        ASSERT_TRUE(r.Read(m, 2));
        ASSERT_FALSE(r.archive.m_bProtocolError);
    }
    const int64_t nMore = nOver / 2;
    BodyReader more(EmptyBlocks(nMore));
    int nFalse = 0;
    while (!m.ReadMore(&more.archive)) ASSERT_LT(++nFalse, 100000);
    EXPECT_TRUE(more.archive.m_bProtocolError);
    EXPECT_EQ(m.m_Items.size(), static_cast<size_t>(nFirst));
}

TEST(ApiMessage, AnnouncedListIsWeighedAgainstItsBodyBeforeAnyItemArrives) {
    // Only the count of each list has arrived; the body announces the rest.
    // Empty blocks filling a 1 MiB body, or the most a body at the frame cap
    // may announce, are refused at the count, before any memory is taken.
    // Full 32 KiB blocks up to the transport's frame cap (256 MiB) are the
    // largest legitimate list: the read waits for them.
    const auto nFrameCap = static_cast<int64_t>(Api_Manager::m_nMaxMessageBytes);
    constexpr int64_t kFullBlock = 4 + 32768;
    struct Case {
        const char* pszName;
        int64_t nBody;
        int64_t nCount;
        bool bRefused;
    };
    for (const Case c : {Case{"empty blocks in 1 MiB", 1 << 20, ((1 << 20) - 4) / 4, true},
                         Case{"empty blocks at the frame cap", nFrameCap, apimessage::MAX_ITEM_COUNT, true},
                         Case{"full blocks at the frame cap", nFrameCap, (nFrameCap - 4) / kFullBlock, false}}) {
        SCOPED_TRACE(c.pszName);
        auto* pChannel = new CTestChannel();
        XDRArchive archive(pChannel, 1024, 1024);
        archive.m_nMessageRemaining = c.nBody;
        pChannel->Feed(BE32(static_cast<uint32_t>(c.nCount)));
        BlockMessage m(7100, 1);
        m.ResetRead();
        EXPECT_EQ(m.Read(&archive, 2), c.bRefused);
        EXPECT_EQ(archive.m_bProtocolError, c.bRefused);
        EXPECT_TRUE(m.m_Items.empty());
        EXPECT_LE(m.m_Items.capacity() * sizeof(FileBlockItem), size_t(apimessage::MAX_RESERVE_BYTES));
        if (c.bRefused) {
            EXPECT_EQ(m.m_Items.capacity(), 0u);
        }
    }
}

TEST(ApiMessage, ItemsBeyondTheReservationStillArrive) {
    // More items than are reserved up front: the list grows as they arrive.
    using Message = Api_Structure<__EmptySendItem, MessageStatusResp>;
    const int nCount = static_cast<int>(Message(5562, 1).ReserveCap()) + 100;
    Bytes body = BE32(static_cast<uint32_t>(nCount));
    for (int i = 0; i < nCount; ++i) {
        const Bytes item = BE32(static_cast<uint32_t>(i));
        body.insert(body.end(), item.begin(), item.end());
    }
    Message m(5562, 1);
    BodyReader r(body);
    ASSERT_TRUE(r.Read(m, 2));
    ASSERT_EQ(m.m_Items.size(), static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) ASSERT_EQ(m.m_Items[i].m_nKnown, i);
    EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
    EXPECT_FALSE(r.archive.m_bReadPastEnd);
}

TEST(ApiMessage, LargeByteBlocksTravelDirectlyAndResumeInEveryChannelMode) {
    BigMessage m(700, 2);
    m.m_Header.m_nType = 3;
    for (int nLength : {40003, 0, 33001}) {
        BigItem& item = m.m_Items.emplace_back();
        item.m_nBefore = nLength + 1;
        item.m_nLength = nLength;
        for (int i = 0; i < nLength; ++i) item.m_Data[i] = static_cast<char>(i * 13 + nLength);
        item.m_nAfter = -nLength;
    }
    ASSERT_GE(40003u, XDRArchive::DIRECT_WRITE_MIN);
    // The wire form: header, count, and per item the two ints around the
    // counted block with its fill.
    const Bytes plain = WriteMessageInBlocks(m, 3);
    ASSERT_EQ(static_cast<int64_t>(plain.size()), m.GetSize(nullptr, 3));
    const size_t nHeader = static_cast<size_t>(apirecord::GetSize(m.m_Header));
    EXPECT_EQ(Bytes(plain.begin() + static_cast<long>(nHeader), plain.begin() + static_cast<long>(nHeader) + 12),
              [] {
                  Bytes b = BE32(3);
                  for (uint32_t n : {40004u, 40003u}) {
                      const Bytes w = BE32(n);
                      b.insert(b.end(), w.begin(), w.end());
                  }
                  return b;
              }());
    EXPECT_EQ(plain[nHeader + 12 + 40002], static_cast<unsigned char>(40002 * 13 + 40003));
    EXPECT_EQ(Bytes(plain.begin() + static_cast<long>(nHeader) + 12 + 40003,
                    plain.begin() + static_cast<long>(nHeader) + 12 + 40003 + 5),
              (Bytes{0, 0xFF, 0xFF, 0x63, 0xBD}));

    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        int nFalse = 0;
        EXPECT_EQ(WriteMessageInBlocks(m, 3, 1024, eMode, &nFalse), plain);
        EXPECT_GT(nFalse, 0);
    }
    for (TestChannelMode eMode :
         {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        BigMessage copy(700, 2);
        BodyReader r(plain, eMode);
        ASSERT_TRUE(r.Read(copy, 3));
        EXPECT_EQ(copy.m_Header.m_nType, 3);
        ASSERT_EQ(copy.m_Items.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(apirecord::Equal(copy.m_Items[i], m.m_Items[i])) << i;
        EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
        EXPECT_FALSE(r.archive.m_bReadPastEnd);
    }
}

TEST(ApiMessage, ReadMoreAppendsInWireOrder) {
    StatusMessage first = MakeMessage(3);
    StatusMessage more = MakeMessage(5);
    more.m_Items.erase(more.m_Items.begin(), more.m_Items.begin() + 3);  // items 3 and 4
    StatusMessage m(700, 2);
    {
        BodyReader r(WriteMessageInBlocks(first, 3));
        ASSERT_TRUE(r.Read(m, 3));
    }
    BodyReader r(WriteMessageInBlocks(more, 2), TestChannelMode::OneByte);
    int nFalse = 0;
    while (!m.ReadMore(&r.archive)) ASSERT_LT(++nFalse, 100000);
    ASSERT_EQ(m.m_Items.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.m_Items[i].m_nKind, i);
    EXPECT_EQ(m.m_Header.m_sText, "header text");
}

TEST(ApiMessage, CloneCopiesEverythingAndSharesNothingButTheOwner) {
    StatusMessage m = MakeMessage(10);
    m.m_nSequence = 77;
    m.m_nStatus = -5;
    m.m_Error.SetError(42, "broken", 0x301);
    std::unique_ptr<Abstract_Api_Structure> pClone(m.Clone());
    auto* pCopy = dynamic_cast<StatusMessage*>(pClone.get());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->m_nMessageId, 700);
    EXPECT_EQ(pCopy->m_nVersion, 2);
    EXPECT_EQ(pCopy->m_nSequence, 77u);
    EXPECT_EQ(pCopy->m_nStatus, -5);
    EXPECT_EQ(pCopy->m_Error.m_nNumber, 42);
    EXPECT_EQ(pCopy->m_Error.m_sText, "broken");
    EXPECT_EQ(pCopy->m_Error.m_nType, 0x301);
    EXPECT_TRUE(SameItems(*pCopy, m));
    pCopy->m_Items[0].m_nKind = 99;
    pCopy->m_Items.pop_back();
    EXPECT_EQ(m.m_Items[0].m_nKind, 0);
    EXPECT_EQ(m.m_Items.size(), 10u);
    EXPECT_EQ(pCopy->GetMemorySize(), pCopy->GetHeaderSize() + 9 * pCopy->GetItemSize());

    Locate_Response_Msg locate;
    locate.m_nLastRefresh = 123456;
    locate.m_Items.resize(2);
    std::unique_ptr<Abstract_Api_Structure> pLocate(locate.Clone());
    auto* pLocateCopy = dynamic_cast<Locate_Response_Msg*>(pLocate.get());
    ASSERT_NE(pLocateCopy, nullptr);
    EXPECT_EQ(pLocateCopy->m_nLastRefresh, 123456);
    EXPECT_EQ(pLocateCopy->m_Items.size(), 2u);
}

TEST(ApiMessage, NamedMessagesCarryTheirIdsAndVersions) {
    struct Case {
        std::unique_ptr<Abstract_Api_Structure> pMessage;
        int nId;
        int nVersion;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<KeepAlive_Request_Msg>(), 10, 1});
    cases.push_back({std::make_unique<KeepAlive_Response_Msg>(), 10, 1});
    cases.push_back({std::make_unique<SpecialKeepAlive_Request_Msg>(), 4236, 1});
    cases.push_back({std::make_unique<NotifyMsg_Request_Msg>(), 18, 4});
    cases.push_back({std::make_unique<NotifyMsg_Response_Msg>(), 18, 4});
    cases.push_back({std::make_unique<Locate_Request_Msg>(), 4, 6});
    cases.push_back({std::make_unique<Locate_Response_Msg>(), 4, 6});
    cases.push_back({std::make_unique<MessageStatus_Request_Msg>(), 5562, 1});
    cases.push_back({std::make_unique<MessageStatus_Response_Msg>(), 5562, 1});
    for (const Case& c : cases) {
        EXPECT_EQ(c.pMessage->m_nMessageId, c.nId);
        EXPECT_EQ(c.pMessage->m_nVersion, c.nVersion);
        EXPECT_EQ(c.pMessage->m_nStatus, 0);
        EXPECT_EQ(c.pMessage->m_pManager, nullptr);
        EXPECT_EQ(c.pMessage->m_Error.m_nNumber, 0);
    }
}

TEST(ApiMessage, LocateResponseBodyIsHeaderCountAndItems) {
    Locate_Response_Msg m;
    strcpy(m.m_Header.m_szHostName, "h");
    m.m_Header.m_nShortNameLength = 1;
    m.m_Header.m_ShortName[0] = 'S';
    for (const char* psz : {"host.example", "#VERSION:1"}) {
        LocateList item;
        item.m_sText = psz;
        m.m_Items.push_back(item);
    }
    const Bytes b = WriteMessageInBlocks(m, 3);
    EXPECT_EQ(m.GetSize(nullptr, 3),
              apirecord::GetSize(m.m_Header) + 4 + apirecord::GetSize(m.m_Items[0]) + apirecord::GetSize(m.m_Items[1]));
    EXPECT_EQ(static_cast<int64_t>(b.size()), m.GetSize(nullptr, 3));
    const size_t nHeader = static_cast<size_t>(apirecord::GetSize(m.m_Header));
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(nHeader), b.begin() + static_cast<long>(nHeader) + 4), BE32(2));
}
