// An archived file's data blocks and a job's end
// (ombrixapi/zek/zekjobdatamessages.h): every record and message through the
// shared checks, the block's sizes (empty, short, full), an over-long block
// cut on reading with the fields behind it intact, and a copy that keeps the
// whole block while its source is refilled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/zek/zekjobdatamessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace zekjobdatarecords {
namespace {

// Pins the bytes of a file's data block, of a cancel and of a job's end, and checks that reading
// and cloning keep a block whole. SetData fills a block's length and bytes together for the size
// test and the clone test, while the over-long case is built directly as wire bytes, because a
// record cannot hold it. The record list and the message table drive the shared checks in the same
// way for both messages.
const recordcheck::RecordType kZekJobDataRecords[] = {
    QV_RECORD_TYPE(ZekJobFileDataReq), QV_RECORD_TYPE(ZekJobFileDataResp), QV_RECORD_TYPE(ZekJobFileDataList),
    QV_RECORD_TYPE(ZekJobControlReq),  QV_RECORD_TYPE(ZekJobControlResp),  QV_RECORD_TYPE(ZekJobControlList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kZekJobDataRows[] = {
    QV_MESSAGE_ROW(ZekJobFileData, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobControl, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ZekJobDataMessages()
{
    static const CApiMessageTable s_Table({kZekJobDataRows});
    return s_Table;
}

// Sets the length and copies the bytes with no bounds check, so data must fit in m_Data; the
// callers here pass at most kZekFileDataBlockSize bytes. Bytes beyond a shorter new block keep
// their old content, and only m_nDataLen tells where the data ends.
void SetData(ZekJobFileDataReq& block, const Bytes& data)
{
    block.m_nDataLen = static_cast<int32_t>(data.size());
    memcpy(block.m_Data, data.data(), data.size());
}

}  // namespace

QV_RECORD_CODEC_TESTS(ZekJobData, kZekJobDataRecords);
QV_MESSAGE_CODEC_TESTS(ZekJobData, recordcheck::MessageCases(ZekJobDataMessages()));

TEST(ZekJobDataRecords, ABlockTakesSixteenBytesItsDataRoundedToFourAndTheText)
{
    struct Case {
        const char* pszWhat;
        size_t nData;
        size_t nExpected;
    };
    // The fixed 16 bytes are the job id, data reference, data length and block number; the 4 at
    // the end is the empty text's length. Five data bytes take 8, giving 28, while a full block of
    // 32,800 is already a multiple of four: 16 + 32,800 + 4 = 32,820.
    const Case cases[] = {
        {"an empty last block", 0, 20},
        {"five bytes", 5, 16 + 8 + 4},
        {"a full block", kZekFileDataBlockSize, 32820},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ZekJobFileDataReq block;
        block.m_lJobId = 9;
        block.m_lDataRef = 700;
        block.m_lBlockNo = 3;
        const Bytes data = Pattern(c.nData, 5);
        SetData(block, data);
        ExpectWireSize(block, c.nExpected);
        Bytes padded = data;
        // Rounds up to four: 0 stays 0, 5 becomes 8, and 32,800 stays as it is.
        padded.resize((data.size() + 3) / 4 * 4, 0);
        // The length word holds the real count, 5 and not the padded 8, so the reader can tell
        // data from padding. The block number comes last, behind the empty text.
        const Bytes expected = Concat(Concat(BE32Words({9, 700, static_cast<uint32_t>(c.nData)}), padded),
                                      BE32Words({0, 3}));
        EXPECT_EQ(ToHex(WriteRecord(block)), ToHex(expected));
    }

    // A cancel: no data and the text.
    ZekJobFileDataReq cancel;
    cancel.m_lJobId = 9;
    cancel.m_lDataRef = 700;
    cancel.m_sCancelText = "stop";
    cancel.m_lBlockNo = 4;
    EXPECT_EQ(ToHex(WriteRecord(cancel)),
              ToHex(Concat(Concat(BE32Words({9, 700, 0}), ByteCountedUnits("stop")), BE32(4))));
}

TEST(ZekJobDataRecords, AnOverlongBlockKeepsItsFirst32800BytesAndTheFieldsBehindIt)
{
    const Bytes data = Pattern(kZekFileDataBlockSize + 6, 11);  // 32,808 on the wire with padding
    // The block is 32,806 bytes long and gets 2 bytes of padding, but its length word still says
    // 32,806.
    Bytes padded = data;
    padded.resize(padded.size() + 2, 0);
    const Bytes body = Concat(Concat(Concat(BE32Words({9, 700, static_cast<uint32_t>(data.size())}), padded),
                                     ByteCountedUnits("t")),
                              BE32(6));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        auto pBlock = std::make_unique<ZekJobFileDataReq>();
        ASSERT_TRUE(ReadRecord(*pBlock, body, eMode));
        EXPECT_EQ(pBlock->m_nDataLen, kZekFileDataBlockSize);
        EXPECT_EQ(Bytes(pBlock->m_Data, pBlock->m_Data + kZekFileDataBlockSize),
                  Bytes(data.begin(), data.begin() + kZekFileDataBlockSize));
        // To reach this text the reader has to skip the 6 surplus bytes and the 2 of padding. If
        // it stopped at the full buffer, it would take leftover data for the text's length.
        EXPECT_EQ(pBlock->m_sCancelText, "t");
        EXPECT_EQ(pBlock->m_lBlockNo, 6);
    }
}

TEST(ZekJobDataRecords, AClonedBlockKeepsItsDataWhileTheSenderRefillsItsOwn)
{
    auto pSender = std::make_unique<ZekJobFileData_Request_Msg>();
    pSender->m_Header.m_lJobId = 9;
    pSender->m_Header.m_lDataRef = 700;
    pSender->m_Header.m_lBlockNo = 1;
    const Bytes first = Pattern(kZekFileDataBlockSize, 1);
    SetData(pSender->m_Header, first);
    // The clone has to own its bytes. If it shared the sender's buffer, the refill below would
    // show up in the queued message.
    std::unique_ptr<Abstract_Api_Structure> pQueued(pSender->Clone());
    ASSERT_NE(pQueued, nullptr);

    // The sender goes on with the next block in its own record.
    SetData(pSender->m_Header, Pattern(100, 2));
    pSender->m_Header.m_lBlockNo = 2;

    const ZekJobFileDataReq* pHeader = MessageHeader<ZekJobFileDataReq>(pQueued.get());
    ASSERT_NE(pHeader, nullptr);
    EXPECT_EQ(pHeader->m_nDataLen, kZekFileDataBlockSize);
    EXPECT_EQ(Bytes(pHeader->m_Data, pHeader->m_Data + kZekFileDataBlockSize), first);
    EXPECT_EQ(pHeader->m_lBlockNo, 1);
    // The clone also keeps the message's id and version, not just its header.
    EXPECT_EQ(pQueued->m_nMessageId, 4194);
    EXPECT_EQ(pQueued->m_nVersion, 4);
}

TEST(ZekJobDataRecords, TheJobEndIsItsJobIdAlone)
{
    ZekJobControlReq end;
    end.m_lJobId = -5;
    // Only the low 32 bits travel, so -5 becomes fffffffb.
    EXPECT_EQ(ToHex(WriteRecord(end)), "fffffffb");
    ExpectWireSize(ZekJobControlResp(), 0);
    ZekJobFileDataResp reference;
    ASSERT_TRUE(ReadRecord(reference, BE32(123)));
    EXPECT_EQ(reference.m_lArchiveRef, 123);
}

}  // namespace zekjobdatarecords
