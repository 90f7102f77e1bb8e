// The carrier records of tunnelled operator requests through the record
// checks, and their wire form: the header's numbers and texts, a chunk
// padded to four, a chunk longer than 32,800 bytes cut with the rest
// skipped and the chunks after it still read.
#include <gtest/gtest.h>

#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/rawframes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/wexrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace wexrecordstest {
namespace {

const recordcheck::RecordType kWexRecords[] = {
    QV_RECORD_TYPE(WexMessageMarshallerReq),
    QV_RECORD_TYPE(WexMessageMarshallerResp),
    QV_RECORD_TYPE(WexMessageMarshallerList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kWexRows[] = {
    QV_MESSAGE_ROW(WexMessageMarshaller, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& WexMessages() {
    static const CApiMessageTable s_Table({kWexRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Wex, kWexRecords);
QV_MESSAGE_CODEC_TESTS(Wex, recordcheck::MessageCases(WexMessages()));

TEST(WexRecords, HeaderNumbersTravelLow32BitsAndTextsAsUtf16) {
    WexMessageMarshallerReq request;
    request.m_nSpareValue = 0x100000001;
    request.m_nMessageId = 428;
    request.m_nMessageVersion = 4;
    request.m_nOperation = 2;
    request.m_nDataSize = -1;
    request.m_sClientVersion = "1.2";
    EXPECT_EQ(WriteRecord(request), FromHex("00000001" "000001ac" "00000004" "00000002" "ffffffff"
                                            "00000006" "0031002e00320000" "00000000"));
    recordcheck::ExpectWireSize(request, 20 + 12 + 4);
    WexMessageMarshallerList chunk;
    chunk.m_nLength = 5;
    EXPECT_EQ(WriteRecord(chunk), FromHex("00000005" "0000000000" "000000"));
}

TEST(WexRecords, LongChunkIsCutAndTheChunksAfterItStillRead) {
    // Two chunks: 40,000 bytes, then 3; the first keeps 32,800 of its bytes.
    Bytes wire = FromHex("00000002" "00009c40");
    for (int i = 0; i < 40000; ++i)
        wire.push_back(static_cast<unsigned char>(i % 251));
    const Bytes second = FromHex("00000003" "616263" "00");
    wire.insert(wire.end(), second.begin(), second.end());
    WexMessageMarshaller_Request_Msg message;
    CMemoryArchive memory(wire.data(), wire.size());
    memory.Archive().m_nMessageRemaining = static_cast<int64_t>(wire.size());
    int nGuard = 0;
    while (!message.Read(&memory.Archive(), 2))
        ASSERT_LT(++nGuard, 100000);
    EXPECT_FALSE(memory.Archive().m_bProtocolError);
    ASSERT_EQ(message.m_Items.size(), 2u);
    EXPECT_EQ(message.m_Items[0].m_nLength, 32800);
    EXPECT_EQ(static_cast<unsigned char>(message.m_Items[0].m_Chunk[32799]), 32799 % 251);
    EXPECT_EQ(message.m_Items[1].m_nLength, 3);
    EXPECT_EQ(std::string(message.m_Items[1].m_Chunk, 3), "abc");
}

}  // namespace wexrecordstest
