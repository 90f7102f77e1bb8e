// The group customer and client records, the file and library check records,
// the replication-status, two-factor, native-size and LDAP settings records
// and their messages: the record and message checks (common/recordcheck.h),
// then hand-built bodies for what the generic checks do not see (the tools'
// padding, cut short texts, sign extension, stated sizes), and the choice of
// the library file that answers GrpCheckLib.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/records/grpstatusrecords.h"

namespace {

const recordcheck::RecordType kGrpRecords[] = {
    QV_RECORD_TYPE(GrpCustomerReq),         QV_RECORD_TYPE(GrpCustomerResp),
    QV_RECORD_TYPE(GrpCustomerList),        QV_RECORD_TYPE(GrpClientReq),
    QV_RECORD_TYPE(GrpClientResp),          QV_RECORD_TYPE(GrpClientList),
    QV_RECORD_TYPE(GrpCheckFileReq),        QV_RECORD_TYPE(GrpCheckFileResp),
    QV_RECORD_TYPE(GrpCheckFileList),       QV_RECORD_TYPE(GrpCheckLibReq),
    QV_RECORD_TYPE(GrpCheckLibResp),        QV_RECORD_TYPE(GrpCheckLibList),
    QV_RECORD_TYPE(GrpReplicationStatusReq), QV_RECORD_TYPE(GrpReplicationStatusResp),
    QV_RECORD_TYPE(GrpReplicationStatusList), QV_RECORD_TYPE(GrpClient2FAReq),
    QV_RECORD_TYPE(GrpClient2FAResp),       QV_RECORD_TYPE(GrpClient2FAList),
    QV_RECORD_TYPE(GrpSetNativeSizeReq),    QV_RECORD_TYPE(GrpSetNativeSizeResp),
    QV_RECORD_TYPE(GrpSetNativeSizeList),   QV_RECORD_TYPE(GrpLdapSettingsReq),
    QV_RECORD_TYPE(GrpLdapSettingsResp),    QV_RECORD_TYPE(GrpLdapSettingsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kGrpRows[] = {
    QV_MESSAGE_ROW(GrpCustomer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpClient, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpCheckFile, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpCheckLib, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpReplicationStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpClient2FA, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpSetNativeSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpLdapSettings, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& GrpMessages() {
    static const CApiMessageTable s_Table({kGrpRows});
    return s_Table;
}

Bytes Filled(size_t n, unsigned char c) { return Bytes(n, c); }

}  // namespace

QV_RECORD_CODEC_TESTS(GrpProtocol, kGrpRecords);
QV_MESSAGE_CODEC_TESTS(GrpProtocol, recordcheck::MessageCases(GrpMessages()));

TEST(GrpProtocolRecords, StatedWireSizes) {
    EXPECT_EQ(apirecord::GetSize(GrpCustomerReq()), 20 + 4 * 4);
    EXPECT_EQ(apirecord::GetSize(GrpCustomerResp()), 16);
    EXPECT_EQ(apirecord::GetSize(GrpClientReq()), 60 + 4 * 4);
    EXPECT_EQ(apirecord::GetSize(GrpClientResp()), 20 + 4);
    EXPECT_EQ(apirecord::GetSize(GrpClientList()), 4 + 4);
    EXPECT_EQ(apirecord::GetSize(GrpCheckFileReq()), 16);
    EXPECT_EQ(apirecord::GetSize(GrpCheckFileResp()), 8);
    EXPECT_EQ(apirecord::GetSize(GrpCheckLibReq()), 24);
    EXPECT_EQ(apirecord::GetSize(GrpCheckLibResp()), 16);
    EXPECT_EQ(apirecord::GetSize(GrpReplicationStatusReq()), 4);
    EXPECT_EQ(apirecord::GetSize(GrpReplicationStatusResp()), 0);
    EXPECT_EQ(apirecord::GetSize(GrpReplicationStatusList()), 24 + 2 * 4);
    // A placeholder of the two-factor list: 8 bytes and two empty texts.
    EXPECT_EQ(recordcheck::WriteRecord(GrpClient2FAList()).size(), 16u);
    // Whatever its values, a native-size entry takes 44 bytes.
    GrpSetNativeSizeList sizes;
    sizes.m_dNativeSize = 1e18;
    sizes.m_nNativeUpdTime = -1;
    EXPECT_EQ(recordcheck::WriteRecord(sizes).size(), 44u);
    // A client setting of the LDAP list: 20 bytes, its three texts, and 4
    // bytes for each empty server text.
    GrpLdapSettingsList ldap;
    ldap.m_nEntryType = 2;
    ldap.m_sAccountNum = "ACC1";
    ldap.m_sDomain = "corp";
    ldap.m_sUserName = "user7";
    EXPECT_EQ(recordcheck::WriteRecord(ldap).size(), 20u + (4 + 8) + (4 + 8) + (4 + 12) + 4 * 4);
}

TEST(GrpProtocolRecords, ClientRequestOnTheWire) {
    // Every field of a client push, hand-built: the ids as their low 32
    // bits, the cookies as 16 bytes without a length, the tools as 6 bytes
    // and 2 zero bytes.
    GrpClientReq request;
    request.m_nAccId = (int64_t{1} << 32) + 7;
    request.m_sAccountNum = "A1";
    std::memset(request.m_AccCookie, 0xA5, sizeof request.m_AccCookie);
    request.m_nBoxId = 9;
    request.m_sBoxSnum = "B12";
    std::memset(request.m_BoxCookie, 0x5A, sizeof request.m_BoxCookie);
    request.m_sContact = "c";
    request.m_sDescription = "";
    request.m_nFlags = 0x30;
    request.m_nServiceStart = -5;
    request.m_nServiceEnd = 4000000000LL;
    const unsigned char tools[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(request.m_Tools, tools, 6);

    Bytes expected = BE32(7);
    expected = Concat(expected, ByteCountedUnits("A1"));
    expected = Concat(expected, Filled(16, 0xA5));
    expected = Concat(expected, BE32(9));
    expected = Concat(expected, ByteCountedUnits("B12"));
    expected = Concat(expected, Filled(16, 0x5A));
    expected = Concat(expected, ByteCountedUnits("c"));
    expected = Concat(expected, ByteCountedUnits(""));
    expected = Concat(expected, BE32(0x30));
    expected = Concat(expected, BE32(0xFFFFFFFB));
    expected = Concat(expected, BE32(4000000000u));
    expected = Concat(expected, FromHex("01020304 05060000"));
    EXPECT_EQ(recordcheck::WriteRecord(request), expected);

    // Read back: the account id lost its high bits, the end date comes back
    // sign-extended, the tools are their 6 bytes and the padding is skipped.
    GrpClientReq back;
    ASSERT_TRUE(recordcheck::ReadRecord(back, expected));
    EXPECT_EQ(back.m_nAccId, 7);
    EXPECT_EQ(back.m_nServiceStart, -5);
    EXPECT_EQ(back.m_nServiceEnd, 4000000000LL - (int64_t{1} << 32));
    EXPECT_EQ(std::memcmp(back.m_Tools, tools, 6), 0);
    EXPECT_EQ(std::memcmp(back.m_BoxCookie, request.m_BoxCookie, 16), 0);
    EXPECT_EQ(back.m_sBoxSnum, "B12");
}

TEST(GrpProtocolRecords, OverlongShortTextsArriveCut) {
    // An address range of 40 units and a client number of 15: the reader
    // keeps the first 32 (12) units and the field after each still reads.
    const std::string sLong(40, 'x');
    Bytes item = Concat(CountedUnits(sLong), CountedUnits("10.0.0.9"));
    GrpClientList range;
    ASSERT_TRUE(recordcheck::ReadRecord(range, item));
    EXPECT_EQ(std::string(range.m_szIPFrom), std::string(32, 'x'));
    EXPECT_STREQ(range.m_szIPTo, "10.0.0.9");

    Bytes response = Concat(Filled(16, 0), BE32(0xFFFFFFFF));
    response = Concat(response, CountedUnits("ABCDEFGHIJKLMNO"));
    GrpClientResp answer;
    ASSERT_TRUE(recordcheck::ReadRecord(answer, response));
    EXPECT_EQ(answer.m_nNewBoxId, -1);
    EXPECT_STREQ(answer.m_szNewBoxSnum, "ABCDEFGHIJKL");

    // A writer sends at most 32 units, whatever the buffer holds.
    GrpClientList wide;
    std::memset(wide.m_szIPFrom, 'y', 60);
    EXPECT_EQ(recordcheck::WriteRecord(wide).size(), 4u + 64 + 4);
}

TEST(GrpProtocolRecords, ClientPushWithoutRangesSendsCountZero) {
    GrpClient_Request_Msg request;
    const Bytes list = recordcheck::WriteMessage(request, 2);
    EXPECT_EQ(list, FromHex("00000000"));
    GrpClient_Request_Msg back;
    back.m_Items.resize(2);
    ASSERT_TRUE(ReadBody(list, back, 2).bExact);
    EXPECT_TRUE(back.m_Items.empty());
}

TEST(GrpProtocolRecords, LargeValuesTravelAsTheirLowBits) {
    // Check-file ids above 2^31 - 1 and a status time beyond 32 bits arrive
    // changed: their low 32 bits, sign-extended.
    GrpCheckFileReq check;
    check.m_nAppId = 2147483648LL;
    check.m_nDirId = (int64_t{1} << 32) + 1;
    check.m_nFileId = 4294967295LL;
    const Bytes bytes = recordcheck::WriteRecord(check);
    EXPECT_EQ(bytes, FromHex("80000000 00000001 ffffffff 00000000"));
    GrpCheckFileReq back;
    ASSERT_TRUE(recordcheck::ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nAppId, -2147483648LL);
    EXPECT_EQ(back.m_nDirId, 1);
    EXPECT_EQ(back.m_nFileId, -1);

    GrpReplicationStatusList status;
    status.m_nSetTime = (int64_t{3} << 32) + 0x80000001LL;
    GrpReplicationStatusList statusBack;
    ASSERT_TRUE(recordcheck::ReadRecord(statusBack, recordcheck::WriteRecord(status)));
    EXPECT_EQ(statusBack.m_nSetTime, static_cast<int32_t>(0x80000001u));

    GrpLdapSettingsList ldap;
    ldap.m_nLastUpdate = (int64_t{1} << 33) + 0xFFFFFFFELL;
    GrpLdapSettingsList ldapBack;
    ASSERT_TRUE(recordcheck::ReadRecord(ldapBack, recordcheck::WriteRecord(ldap)));
    EXPECT_EQ(ldapBack.m_nLastUpdate, -2);
}

TEST(GrpProtocolRecords, CheckFileDeleteAnswerCarriesNoHeader) {
    // Operation 0 travels with the request header only: the response's
    // header part writes nothing at all.
    GrpCheckFile_Response_Msg response;
    response.m_Header.m_nFileFlags = 5;
    EXPECT_EQ(recordcheck::WriteMessage(response, 0).size(), 0u);
}

TEST(GrpProtocolRecords, FileQueueResponseAnnouncesEmptyItems) {
    // Announced items read back as that many empty ones from the count alone.
    FileQueue_Response_Msg response;
    ASSERT_TRUE(ReadBody(BE32(3), response, 2).bExact);
    EXPECT_EQ(response.m_Items.size(), 3u);
    EXPECT_EQ(response.GetSize(nullptr, 2), 4);
    EXPECT_EQ(response.GetSize(nullptr, 1), 0);
}

namespace {

struct LibraryCase {
    const char* pszName;
    std::vector<GrpLibraryRow> rows;
    int64_t nExpectedPubId;
};

constexpr int64_t kNow = 1700000000;
constexpr int64_t kAcc = 11;
constexpr int64_t kBox = 22;
constexpr double kSize = 4096.0;

GrpLibraryRow Row(int64_t nPubId, int64_t nAcc, int64_t nBox, int64_t nStatus = 1, double dSize = kSize,
                  int64_t nPubDate = kNow) {
    return {nPubId, nAcc, nBox, nStatus, dSize, nPubDate};
}

}  // namespace

TEST(GrpCheckLibAnswer, ChoosesTheWidestMatchingRow) {
    const LibraryCase cases[] = {
        {"no rows", {}, 0},
        {"known only under another account", {Row(1, 99, 0)}, 0},
        {"known only under another client", {Row(1, kAcc, 98)}, 0},
        {"another size", {Row(1, 0, 0, 1, kSize + 1)}, 0},
        {"system-wide first, then own", {Row(1, 0, 0), Row(2, kAcc, kBox)}, 1},
        {"own first, then system-wide", {Row(2, kAcc, kBox), Row(1, 0, 0)}, 1},
        {"own first, then account-wide", {Row(2, kAcc, kBox), Row(3, kAcc, 0)}, 3},
        {"two of the same width: the first", {Row(4, kAcc, kBox), Row(5, kAcc, kBox)}, 4},
        {"status 2 published 259,199 s ago", {Row(6, 0, 0, 2, kSize, kNow - 259199)}, 6},
        {"status 2 published 259,200 s ago", {Row(6, 0, 0, 2, kSize, kNow - 259200)}, 6},
        {"status 2 published 259,201 s ago", {Row(7, 0, 0, 2, kSize, kNow - 259201)}, 0},
        {"an old row of status 1 counts", {Row(8, 0, 0, 1, kSize, kNow - 10000000)}, 8},
        {"stale status 2 skipped, the next taken",
         {Row(7, 0, 0, 2, kSize, kNow - 259201), Row(9, kAcc, kBox, 2, kSize, kNow - 5)}, 9},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const GrpCheckLibResp answer = ChooseLibraryFile(c.rows, kAcc, kBox, kSize, kNow);
        EXPECT_EQ(answer.m_nPubId, c.nExpectedPubId);
        if (c.nExpectedPubId == 0) {
            EXPECT_EQ(answer.m_nAccId, 0);
            EXPECT_EQ(answer.m_nBoxId, 0);
            EXPECT_EQ(answer.m_nPubStatus, 0);
        }
    }
    // The answer names the chosen row's own values.
    const GrpCheckLibResp answer = ChooseLibraryFile({Row(3, kAcc, 0, 2, kSize, kNow)}, kAcc, kBox, kSize, kNow);
    EXPECT_EQ(answer.m_nAccId, kAcc);
    EXPECT_EQ(answer.m_nBoxId, 0);
    EXPECT_EQ(answer.m_nPubStatus, 2);
}
