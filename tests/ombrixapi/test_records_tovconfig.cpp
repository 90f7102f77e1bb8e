// The billing configuration records through the record checks, and their
// wire forms: a configuration value with its 64-bit fields as their low 32
// bits, the tool block's 6 bytes padded to 8 ahead of the stamp and the
// figures, an archive server's cookie cut to 256 bytes on reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/tovconfigrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace tovconfigrecordstest {
namespace {

// Runs the billing configuration types through the shared record and message checks, then fixes
// the layouts a round trip alone would not show. The type array drives the record checks; the row
// array becomes a table that supplies the message cases. The tests below compare written records
// with hex spelled out by hand, or feed hand-made bytes to the reader.
const recordcheck::RecordType kTovConfigRecords[] = {
    QV_RECORD_TYPE(TovAdvConfigReq),  QV_RECORD_TYPE(TovAdvConfigResp),  QV_RECORD_TYPE(TovAdvConfigList),
    QV_RECORD_TYPE(TovZekServersReq), QV_RECORD_TYPE(TovZekServersResp), QV_RECORD_TYPE(TovZekServersList),
    QV_RECORD_TYPE(TovToolsReq),      QV_RECORD_TYPE(TovToolsResp),      QV_RECORD_TYPE(TovToolsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kTovConfigRows[] = {
    QV_MESSAGE_ROW(TovAdvConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovZekServers, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovTools, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& TovConfigMessages() {
    static const CApiMessageTable s_Table({kTovConfigRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(TovConfig, kTovConfigRecords);
QV_MESSAGE_CODEC_TESTS(TovConfig, recordcheck::MessageCases(TovConfigMessages()));

TEST(TovConfigRecords, ValueToolsAndServerWireForms) {
    TovAdvConfigList value;
    // Bit 32 is set on purpose: 0x100000014 is written as 00000014 and comes back as 20.
    value.m_nConfigId = 0x100000014;
    value.m_sName = "ab";
    value.m_nSpareValue = -1;
    value.m_sText = "x";
    value.m_nState = 2;
    // The word 00000002 appears twice with different meanings: first the byte count of "x", last
    // the state. The two zero words before the text are fields left unset.
    EXPECT_EQ(ToHex(WriteRecord(value)), ToHex(FromHex("00000014" "00000004" "00610062" "ffffffff" "00000000"
                                                       "00000000" "00000002" "00780000" "00000002")));
    TovAdvConfigList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(value)));
    EXPECT_EQ(back.m_nConfigId, 20);
    EXPECT_EQ(back.m_nSpareValue, -1);
    EXPECT_EQ(back.m_sName, "ab");

    TovToolsResp tools;
    // The six bytes are copied with memcpy because the block is raw data with no terminator. It
    // goes out without a count, so only the two padding bytes bring the stamp back to a 4-byte
    // boundary.
    std::memcpy(tools.m_Tools, "\x01\x02\x03\x04\x05\x06", 6);
    tools.m_nStamp = 0x0605;
    tools.m_dCapacity = 1.0;
    tools.m_dUsed = 0.5;
    EXPECT_EQ(ToHex(WriteRecord(tools)), ToHex(FromHex("010203040506" "0000" "00000605" "3ff0000000000000"
                                                       "3fe0000000000000")));

    TovZekServersList server;
    server.m_nServerId = 3;
    server.m_nSystemId = 4;
    server.m_nCookieLength = TovZekServersList::kSentCookieBytes;
    server.m_Cookie[0] = 'c';
    // The count 00000010 is the 16 bytes set as the cookie length. Only the first cookie byte was
    // filled, so the zeros behind it show that a new record starts with a cleared cookie.
    EXPECT_EQ(ToHex(WriteRecord(server)), ToHex(FromHex("00000003" "00000000" "00000004" "00000010"
                                                        "63000000000000000000000000000000")));
}

TEST(TovConfigRecords, ServerCookieOf300BytesIsCutTo256AndTheRestSkipped) {
    // 0000012c is 300, a multiple of 4, so no padding follows the cookie bytes.
    Bytes wire = FromHex("00000001" "00000000" "00000002" "0000012c");
    for (int i = 0; i < 300; ++i)
        wire.push_back(static_cast<unsigned char>(i));
    TovZekServersList back;
    ASSERT_TRUE(ReadRecord(back, wire));
    EXPECT_EQ(back.m_nSystemId, 2);
    // The length is lowered along with the bytes; were it left at 300, code that trusts it would
    // run past what was kept.
    EXPECT_EQ(back.m_nCookieLength, 256);
    // Byte i holds i modulo 256, so 255 at index 255 shows the last kept byte is data, not a
    // terminator. The cast matters where char is signed, as the value would otherwise compare as
    // -1.
    EXPECT_EQ(static_cast<unsigned char>(back.m_Cookie[255]), 255);
}

}  // namespace tovconfigrecordstest
