// The group backup-set, replication, resume and completion records and their
// messages: the record and message checks (common/recordcheck.h) over the
// family, then hand-built bodies for what the wire fixes (field order, raw
// cookies and signatures, sign extension, the counted ExtraData block cut to
// its buffer, item counts).
#include <gtest/gtest.h>

#include <cstring>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/grpreplicationrecords.h"

namespace {

const recordcheck::RecordType kGrpReplicationRecords[] = {
    QV_RECORD_TYPE(GrpCompleteReq),     QV_RECORD_TYPE(GrpCompleteResp),    QV_RECORD_TYPE(GrpCompleteList),
    QV_RECORD_TYPE(GrpResumeListReq),   QV_RECORD_TYPE(GrpResumeListResp),  QV_RECORD_TYPE(GrpResumeListList),
    QV_RECORD_TYPE(GrpBackupSetReq),    QV_RECORD_TYPE(GrpBackupSetResp),   QV_RECORD_TYPE(GrpBackupSetList),
    QV_RECORD_TYPE(GrpReplicationReq),  QV_RECORD_TYPE(GrpReplicationResp), QV_RECORD_TYPE(GrpReplicationList),
    QV_RECORD_TYPE(GrpResumeInfoReq),   QV_RECORD_TYPE(GrpResumeInfoResp),  QV_RECORD_TYPE(GrpResumeInfoList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kGrpReplicationRows[] = {
    QV_MESSAGE_ROW(GrpComplete, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpResumeList, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpBackupSet, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpReplication, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpResumeInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& GrpReplicationMessages() {
    static const CApiMessageTable s_Table({kGrpReplicationRows});
    return s_Table;
}

void Fill(char* pOut, size_t nLen, unsigned char nFirst) {
    for (size_t i = 0; i < nLen; ++i) pOut[i] = static_cast<char>(nFirst + i);
}

}  // namespace

QV_RECORD_CODEC_TESTS(GrpReplication, kGrpReplicationRecords);
QV_MESSAGE_CODEC_TESTS(GrpReplication, recordcheck::MessageCases(GrpReplicationMessages()));

TEST(GrpReplicationRecords, MessagesTakeTheirStatedSizes) {
    // The senders build GrpComplete without items: header and the count 0.
    EXPECT_EQ(GrpComplete_Request_Msg().GetSize(nullptr, 3), 8 + 4);
    EXPECT_EQ(GrpComplete_Response_Msg().GetSize(nullptr, 3), 4 + 4);
    EXPECT_EQ(GrpResumeList_Request_Msg().GetSize(nullptr, 1), 12);
    EXPECT_EQ(GrpBackupSet_Request_Msg().GetSize(nullptr, 1), 12);
    EXPECT_EQ(GrpResumeInfo_Request_Msg().GetSize(nullptr, 1), 16);
    EXPECT_EQ(apirecord::GetSize(GrpResumeListList()), 16);
    // 44 bytes and the three strings' counts; the empty headers add nothing.
    EXPECT_EQ(apirecord::GetSize(GrpReplicationReq()), 44 + 3 * 4);
    EXPECT_EQ(GrpReplication_Response_Msg().GetSize(nullptr, 1), 0);
    EXPECT_EQ(GrpBackupSet_Response_Msg().GetSize(nullptr, 1), 0);
    // 32 bytes and the padded ExtraData.
    GrpResumeInfoResp info;
    EXPECT_EQ(apirecord::GetSize(info), 32);
    info.m_nExtraDataLength = 8;
    EXPECT_EQ(apirecord::GetSize(info), 40);
    info.m_nExtraDataLength = 33;
    EXPECT_EQ(apirecord::GetSize(info), 32 + 36);
}

TEST(GrpReplicationRecords, ResumeListCarriesOneItemPerHeldFile) {
    // The list part, which request and response share: no rows give the
    // count 0 alone; three rows 4 + 3 x 16 bytes.
    GrpResumeList_Response_Msg message;
    EXPECT_EQ(WriteBody(message, 2), FromHex("00000000"));
    EXPECT_EQ(message.GetSize(nullptr, 2), 4);

    for (int i = 0; i < 3; ++i) {
        GrpResumeListList item;
        item.m_nAppId = 1 + i;
        item.m_nDirId = 10 + i;
        item.m_nFileId = 100 + i;
        item.m_nGenId = (1LL << 32) + i;  // arrives as its low 32 bits
        message.m_Items.push_back(item);
    }
    EXPECT_EQ(message.GetSize(nullptr, 2), 52);
    const Bytes body = WriteBody(message, 2);
    EXPECT_EQ(body, FromHex("00000003"
                            "00000001 0000000a 00000064 00000000"
                            "00000002 0000000b 00000065 00000001"
                            "00000003 0000000c 00000066 00000002"));
    GrpResumeList_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2).bExact);
    ASSERT_EQ(back.m_Items.size(), 3u);
    EXPECT_EQ(back.m_Items[2].m_nGenId, 2);
}

TEST(GrpReplicationRecords, ReplicationRequestHoldsItsFieldsInWireOrder) {
    // Ids, account number, the raw 16-byte account cookie, client id and
    // serial, the client cookie, set id and name; no length before a cookie.
    GrpReplication_Request_Msg request;
    GrpReplicationReq& h = request.m_Header;
    h.m_nAccId = 7;
    h.m_sAccountNum = "A1";
    Fill(h.m_AccCookie, 16, 0x00);
    h.m_nBoxId = (int64_t{1} << 32) + 9;  // its low 32 bits travel
    h.m_sBoxSnum = "S";
    Fill(h.m_BoxCookie, 16, 0xf0);
    h.m_nReqId = -1;
    const Bytes body = WriteBody(request, 1);
    EXPECT_EQ(body, FromHex("00000007"
                            "00000004 00410031"
                            "00010203 04050607 08090a0b 0c0d0e0f"
                            "00000009"
                            "00000002 00530000"
                            "f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff"
                            "ffffffff"
                            "00000000"));
    EXPECT_EQ(request.GetSize(nullptr, 1), static_cast<int64_t>(body.size()));

    GrpReplication_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 1).bExact);
    EXPECT_EQ(back.m_Header.m_nAccId, 7);
    EXPECT_EQ(back.m_Header.m_sAccountNum, "A1");
    EXPECT_EQ(std::memcmp(back.m_Header.m_AccCookie, h.m_AccCookie, 16), 0);
    EXPECT_EQ(back.m_Header.m_nBoxId, 9);
    EXPECT_EQ(back.m_Header.m_sBoxSnum, "S");
    EXPECT_EQ(std::memcmp(back.m_Header.m_BoxCookie, h.m_BoxCookie, 16), 0);
    EXPECT_EQ(back.m_Header.m_nReqId, -1);
    EXPECT_TRUE(back.m_Header.m_sSetName.empty());
}

TEST(GrpReplicationRecords, IdsComeBackSignExtended) {
    // 0x80000000 as a set id reads as -2^31, 0xfffffffe as -2 (the dump
    // entry of GrpBackupSet), never as large positive numbers.
    GrpBackupSet_Request_Msg question;
    ASSERT_TRUE(ReadBody(FromHex("00000001 ffffffff 80000000"), question, 1).bExact);
    EXPECT_EQ(question.m_Header.m_nBoxId, -1);
    EXPECT_EQ(question.m_Header.m_nReqId, INT32_MIN);

    GrpBackupSet_Response_Msg sets;
    ASSERT_TRUE(ReadBody(FromHex("00000001 fffffffe 00000000 00000000 7fffffff 00000100"), sets, 2).bExact);
    ASSERT_EQ(sets.m_Items.size(), 1u);
    EXPECT_EQ(sets.m_Items[0].m_nReqId, kGrpDatabaseDumpsReqId);
    EXPECT_EQ(sets.m_Items[0].m_nSetTime, INT32_MAX);
    EXPECT_EQ(sets.m_Items[0].m_nSetFlags, 256);

    GrpResumeInfo_Request_Msg info;
    ASSERT_TRUE(ReadBody(FromHex("00000003 00000004 ffffffff 80000001"), info, 1).bExact);
    EXPECT_EQ(info.m_Header.m_nFileId, -1);
    EXPECT_EQ(info.m_Header.m_nGenId, int64_t{INT32_MIN} + 1);
}

TEST(GrpReplicationRecords, BackupSetAnswerCountsItsSets) {
    // No sets and no dumps: the count 0 and nothing else; a count above the
    // limit reads as no sets.
    GrpBackupSet_Response_Msg none;
    EXPECT_EQ(WriteBody(none, 2), FromHex("00000000"));
    for (const char* pszCount : {"02faf081", "ffffffff"}) {
        GrpBackupSet_Response_Msg answer;
        answer.m_Items.resize(2);
        ASSERT_TRUE(ReadBody(FromHex(pszCount), answer, 2).bComplete) << pszCount;
        EXPECT_TRUE(answer.m_Items.empty()) << pszCount;
    }
}

TEST(GrpReplicationRecords, ResumeInfoExtraDataIsACountedBlockCutToItsBuffer) {
    struct Case {
        int32_t nDeclared;  // the count on the wire
        int32_t nKept;      // what the record holds afterwards
    } const kCases[] = {{0, 0}, {8, 8}, {32, 32}, {40, 40}, {4096, 4096}, {4097, 4096}, {5000, 4096}};
    const Bytes head = FromHex("00000008 00000140 00000001 00112233 44556677 8899aabb ccddeeff");
    for (const Case& c : kCases) {
        Bytes body = head;
        PutBE32(body, static_cast<uint32_t>(c.nDeclared));
        const Bytes data = Pattern((c.nDeclared + 3) / 4 * 4, 5);
        body.insert(body.end(), data.begin(), data.end());

        GrpResumeInfo_Response_Msg answer;
        const BodyRead read = ReadBody(body, answer, 1);
        ASSERT_TRUE(read.bComplete) << c.nDeclared;
        // The rest of a longer block is consumed: the body is read whole.
        EXPECT_TRUE(read.bExact) << c.nDeclared;
        const GrpResumeInfoResp& h = answer.m_Header;
        EXPECT_EQ(h.m_nFileType, 8);
        EXPECT_EQ(h.m_nSeqId, 320);
        EXPECT_EQ(h.m_nResumable, 1);
        EXPECT_EQ(ToHex(reinterpret_cast<const unsigned char*>(h.m_Signature), 16), "00112233445566778899aabbccddeeff");
        ASSERT_EQ(h.m_nExtraDataLength, c.nKept) << c.nDeclared;
        EXPECT_EQ(Bytes(h.m_ExtraData, h.m_ExtraData + c.nKept), Bytes(data.begin(), data.begin() + c.nKept))
            << c.nDeclared;
    }
    // Written back: 8 bytes travel as the count and the 8 bytes, none as the
    // count alone.
    GrpResumeInfo_Response_Msg answer;
    answer.m_Header.m_nExtraDataLength = 8;
    Fill(answer.m_Header.m_ExtraData, 8, 0xa0);
    EXPECT_EQ(WriteBody(answer, 1), FromHex("00000000 00000000 00000000 00000000 00000000 00000000 00000000"
                                            "00000008 a0a1a2a3 a4a5a6a7"));
    answer.m_Header.m_nExtraDataLength = 0;
    EXPECT_EQ(WriteBody(answer, 1).size(), 32u);
}
