// The healing file-check records and their message: the record and message
// checks over the family, then hand-built bodies for what the wire fixes
// (field order and sizes, the empty response header, values beyond int32
// arriving as their low bits sign-extended).
#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/grphealingrecords.h"

namespace {

const recordcheck::RecordType kGrpHealingRecords[] = {
    QV_RECORD_TYPE(GrpHealingFileCheckReq),
    QV_RECORD_TYPE(GrpHealingFileCheckResp),
    QV_RECORD_TYPE(GrpHealingFileCheckList),
};

constexpr ApiMessageEntry kGrpHealingRows[] = {
    QV_MESSAGE_ROW(GrpHealingFileCheck, {{kAnyOperation, recordcheck::kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& GrpHealingMessages() {
    static const CApiMessageTable s_Table({kGrpHealingRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(GrpHealing, kGrpHealingRecords);
QV_MESSAGE_CODEC_TESTS(GrpHealing, recordcheck::MessageCases(GrpHealingMessages()));

TEST(GrpHealingRecords, RequestHeaderIsTheVersionValueThenTheSixteenSignatureBytes) {
    GrpHealingFileCheck_Request_Msg request;
    request.m_Header.m_nVersionRef = 0x01020304;
    for (int i = 0; i < 16; ++i)
        request.m_Header.m_Signature[i] = static_cast<char>(0xA0 + i);
    EXPECT_EQ(request.GetSize(nullptr, 1), 20);
    EXPECT_EQ(WriteBody(request, 1), FromHex("01020304 a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf"));
    // The request list travels empty when it travels at all.
    EXPECT_EQ(WriteBody(request, 2), FromHex("00000000"));
    GrpHealingFileCheck_Request_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(request, 1), back, 1).bExact);
    EXPECT_EQ(back.m_Header.m_nVersionRef, 0x01020304);
    EXPECT_EQ(std::memcmp(back.m_Header.m_Signature, request.m_Header.m_Signature, 16), 0);
}

TEST(GrpHealingRecords, ResponseIsTheCountAndEightBytesPerCandidate) {
    GrpHealingFileCheck_Response_Msg response;
    EXPECT_TRUE(WriteBody(response, 1).empty());  // the header writes nothing
    EXPECT_EQ(WriteBody(response, 2), FromHex("00000000"));  // no candidate
    response.m_Items.push_back({3, 1000});
    response.m_Items.push_back({5, 2000});
    const Bytes body = WriteBody(response, 3);
    EXPECT_EQ(body, FromHex("00000002 00000003 000003e8 00000005 000007d0"));
    GrpHealingFileCheck_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[0].m_nGenId, 3);
    EXPECT_EQ(back.m_Items[1].m_nVersionRef, 2000);
}

TEST(GrpHealingRecords, VersionValuesBeyondInt32ArriveAsTheirLowBitsSignExtended) {
    GrpHealingFileCheck_Request_Msg request;
    request.m_Header.m_nVersionRef = (int64_t{1} << 32) + 7;
    GrpHealingFileCheck_Request_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(request, 1), back, 1).bExact);
    EXPECT_EQ(back.m_Header.m_nVersionRef, 7);

    GrpHealingFileCheck_Response_Msg response;
    response.m_Items.push_back({int64_t{1} << 31, int64_t{0xFFFFFFFF}});
    GrpHealingFileCheck_Response_Msg items;
    ASSERT_TRUE(ReadBody(WriteBody(response, 2), items, 2).bExact);
    ASSERT_EQ(items.m_Items.size(), 1u);
    EXPECT_EQ(items.m_Items[0].m_nGenId, INT32_MIN);
    EXPECT_EQ(items.m_Items[0].m_nVersionRef, -1);
}
