// The group link's version, sequence, login and registration records and
// their messages: the codec checks over the family, then hand-built bodies
// for the cases the wire fixes (sign extension of the 64-bit fields, the
// field-less GrpSequence headers, the item count limit, cut texts).
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/grploginrecords.h"

namespace {

const recordcheck::RecordType kGrpLoginRecords[] = {
    QV_RECORD_TYPE(GrpVersionReq),  QV_RECORD_TYPE(GrpVersionResp),  QV_RECORD_TYPE(GrpVersionList),
    QV_RECORD_TYPE(GrpSequenceReq), QV_RECORD_TYPE(GrpSequenceResp), QV_RECORD_TYPE(GrpSequenceList),
    QV_RECORD_TYPE(GrpLoginReq),    QV_RECORD_TYPE(GrpLoginResp),    QV_RECORD_TYPE(GrpLoginList),
    QV_RECORD_TYPE(GrpRegisterReq), QV_RECORD_TYPE(GrpRegisterResp), QV_RECORD_TYPE(GrpRegisterList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kGrpLoginRows[] = {
    QV_MESSAGE_ROW(GrpVersion, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpSequence, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpLogin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpRegister, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& GrpLoginMessages() {
    static const CApiMessageTable s_Table({kGrpLoginRows});
    return s_Table;
}

// Reads the body (parts: 1 header, 2 list, for requests and responses
// alike) into the message; false when it never completes.
bool Read(const Bytes& body, Abstract_Api_Structure& message, int nParts) {
    return ReadBody(body, message, nParts).bComplete;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

QV_RECORD_CODEC_TESTS(GrpLogin, kGrpLoginRecords);
QV_MESSAGE_CODEC_TESTS(GrpLogin, recordcheck::MessageCases(GrpLoginMessages()));

TEST(GrpLoginRecords, WideFieldsTravelAsTheirLowBitsAndComeBackSignExtended) {
    // 2^32 + 5 arrives as 5, 2^31 as -2^31, -1 as -1: for every kind of field
    // (code, member ids, list version, sequence value).
    GrpLogin_Request_Msg login;
    login.m_Header.m_nTargetGrpID = (int64_t{1} << 32) + 5;
    login.m_Header.m_nSenderGrpID = int64_t{1} << 31;
    login.m_Header.m_nGroupCode = -1;
    const Bytes sent = WriteBody(login, 1);
    EXPECT_EQ(sent, FromHex("00000005 80000000 ffffffff"));
    GrpLogin_Request_Msg loginBack;
    ASSERT_TRUE(Read(sent, loginBack, 1));
    EXPECT_EQ(loginBack.m_Header.m_nTargetGrpID, 5);
    EXPECT_EQ(loginBack.m_Header.m_nSenderGrpID, INT32_MIN);
    EXPECT_EQ(loginBack.m_Header.m_nGroupCode, -1);

    GrpRegister_Response_Msg answer;
    ASSERT_TRUE(Read(FromHex("00000000 fffffffe"), answer, 1));
    EXPECT_EQ(answer.m_Header.m_nGrpListVersion, -2);

    GrpSequence_Response_Msg sequences;
    ASSERT_TRUE(Read(FromHex("00000001 00000002 80000001"), sequences, 2));
    ASSERT_EQ(sequences.m_Items.size(), 1u);
    EXPECT_EQ(sequences.m_Items[0].m_nSysSeqID, 2);
    EXPECT_EQ(sequences.m_Items[0].m_nSysSeqValue, int64_t{INT32_MIN} + 1);
}

TEST(GrpLoginRecords, BodiesHoldExactlyTheirFieldsInOrder) {
    // GrpSequence has no header bytes: two items are 4 + 2 x 8 = 20 bytes.
    GrpSequence_Request_Msg sequences;
    sequences.m_Items.resize(2);
    sequences.m_Items[0] = {1, 700};
    sequences.m_Items[1] = {2, 10};
    EXPECT_EQ(WriteBody(sequences, 2), FromHex("00000002 00000001 000002bc 00000002 0000000a"));
    EXPECT_EQ(sequences.GetSize(nullptr, 2), 20);
    // The masks of the classifier: GrpSequence's request travels with its
    // list only; the header part adds nothing.
    EXPECT_EQ(WriteBody(sequences, 3).size(), 20u);

    GrpVersion_Request_Msg version;
    version.m_Header = {13, 2, 0, 7, 4242};
    EXPECT_EQ(WriteBody(version, 1), FromHex("0000000d 00000002 00000000 00000007 00001092"));
    EXPECT_EQ(apirecord::GetSize(GrpVersionReq()), 20);
    EXPECT_EQ(apirecord::GetSize(GrpVersionResp()), 16);
    EXPECT_EQ(apirecord::GetSize(GrpLoginReq()), 12);
    EXPECT_EQ(apirecord::GetSize(GrpLoginResp()), 4);
    EXPECT_EQ(apirecord::GetSize(GrpRegisterReq()), 8);
    // GrpVersion and GrpLogin carry an item count of 0 when their lists go.
    EXPECT_EQ(WriteBody(version, 2), FromHex("00000000"));

    GrpRegister_Request_Msg reg;
    reg.m_Header = {3, 1700000000};
    GrpRegisterList row;
    row.m_nGrpID = 2;
    row.m_sIPAddr = "10.0.0.7";
    reg.m_Items.push_back(row);
    const Bytes body = WriteBody(reg, 3);
    EXPECT_EQ(body, FromHex("00000003 6553f100 00000001 00000002 00000010"
                            "00310030 002e0030 002e0030 002e0037"));
    GrpRegister_Request_Msg back;
    ASSERT_TRUE(Read(body, back, 3));
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_nGrpID, 2);
    EXPECT_EQ(back.m_Items[0].m_sIPAddr, "10.0.0.7");
    EXPECT_EQ(back.m_Header.m_nGrpListVersion, 1700000000);
}

TEST(GrpLoginRecords, CountsAboveTheLimitReadAsNoItems) {
    for (const char* pszCount : {"02faf081", "ffffffff"}) {  // 50,000,001 and -1
        GrpRegister_Response_Msg answer;
        answer.m_Items.resize(3);
        ASSERT_TRUE(Read(Cat({FromHex(pszCount), Bytes(16, 0)}), answer, 2)) << pszCount;
        EXPECT_TRUE(answer.m_Items.empty()) << pszCount;
    }
}

TEST(GrpLoginRecords, AnOverlongAddressArrivesCutToTheStringLimit) {
    GrpRegister_Request_Msg reg;
    GrpRegisterList row;
    row.m_nGrpID = 1;
    row.m_sIPAddr = std::string(XDRArchive::MAX_STD_STRING_UNITS + 40, '7');
    reg.m_Items.push_back(row);
    const Bytes body = WriteBody(reg, 2);
    GrpRegister_Request_Msg back;
    ASSERT_TRUE(Read(body, back, 2));
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_sIPAddr.size(), XDRArchive::MAX_STD_STRING_UNITS);
    EXPECT_EQ(back.m_Items[0].m_nGrpID, 1);
}
