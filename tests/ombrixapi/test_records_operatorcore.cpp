// The operator protocol's core messages (ombrixapi/operator/coremessages.h),
// their own records (about information, client look-up, tool settings) and
// the archived-size and escrowed-key records through the record and message
// checks (common/recordcheck.h), then the bytes the peers rely on: the fixed
// item sizes, 64-bit values sent as their low 32 bits, texts cut to their
// fields with the reader in step, and writes interrupted at every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/enckeyconfigrecords.h"
#include "ombrixapi/records/zeksizerecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// These records are checked on their own. The messages in the rows below that bring no record into
// this list are checked here only as whole messages. EncKeyConfigList is the reverse case: it has
// no row, so nothing but the record checks and its own test below reach it.
const recordcheck::RecordType kOperatorCoreRecords[] = {
    QV_RECORD_TYPE(AboutInfoReq),         QV_RECORD_TYPE(AboutInfoResp),        QV_RECORD_TYPE(AboutInfoList),
    QV_RECORD_TYPE(GetQvBoxReq),          QV_RECORD_TYPE(GetQvBoxResp),         QV_RECORD_TYPE(GetQvBoxList),
    QV_RECORD_TYPE(Configuration_v2Req),  QV_RECORD_TYPE(Configuration_v2Resp), QV_RECORD_TYPE(Configuration_v2List),
    QV_RECORD_TYPE(Configuration_v3Req),  QV_RECORD_TYPE(Configuration_v3Resp), QV_RECORD_TYPE(Configuration_v3List),
    QV_RECORD_TYPE(ZekSizeReq),           QV_RECORD_TYPE(ZekSizeResp),          QV_RECORD_TYPE(ZekSizeList),
    QV_RECORD_TYPE(EncKeyConfigList),
};

// The messages as a protocol table lists them: every operation code, every
// part, no handler.
using recordcheck::kAllParts;
// One array feeds both the message codec tests and the table consistency test, so a row added here
// is covered by both.
constexpr ApiMessageEntry kOperatorCoreRows[] = {
    QV_MESSAGE_ROW(Locate, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Customer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SaleGroup, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SalesRep, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(EventList, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Provinces, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Location, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GetName, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Configuration, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SNMPConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Bandwidth, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(AboutInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GetQvBox, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Configuration_v2, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Configuration_v3, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The table is built on the first call, so a caller that runs during static initialisation still
// finds it ready, and the returned reference stays valid for the rest of the run.
const CApiMessageTable& OperatorCoreMessages() {
    static const CApiMessageTable s_Table({kOperatorCoreRows});
    return s_Table;
}

// Gives the fields differing non-zero values, so two swapped fields change the bytes. Fields not
// set here keep their defaults and show up as zeros in the expected bytes.
void FillV2(Configuration_v2List& item) {
    // The value needs more than 32 bits on purpose: 0x100000007 must go out as 00000007.
    item.m_nBoxId = (int64_t{1} << 32) + 7;
    item.m_nToolsStamp = 0x01020304;
    // Six bytes are set, and on the wire they take eight: the two zero bytes after them bring the
    // next field to a multiple of four.
    memcpy(item.m_Tools, "\x11\x22\x33\x44\x55\x66", 6);
    item.m_nLocalType = 2;
    item.m_dLocalCapacity = 1.5;
    item.m_nAdminLimit = 20;
    item.m_nDeferralMinutes = 120;
    item.m_nLocalStandbyCount = 3;
    item.m_nRemoteStandbyCount = 4;
    item.m_dReplicationNativeQuota = 2.0;
    item.m_nReplicationCountQuota = 9;
}

}  // namespace

QV_RECORD_CODEC_TESTS(OperatorCore, kOperatorCoreRecords);
QV_MESSAGE_CODEC_TESTS(OperatorCore, recordcheck::MessageCases(OperatorCoreMessages()));

TEST(OperatorCoreMessages, TableHasOneConsistentRowPerMessage) {
    // The check gets a non-const table of its own, because OperatorCoreMessages() hands out a
    // const one.
    static CApiMessageTable s_Table({kOperatorCoreRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(OperatorCoreRecords, ToolSettingsItemsTakeTheirFixedSizesFieldByField) {
    // A default-constructed item must write nothing but zeros, so a member left without an initial
    // value can fail here. The stated size and the bytes actually written are compared separately.
    const Configuration_v2List zeroV2;
    ExpectWireSize(zeroV2, 68);
    EXPECT_EQ(WriteRecord(zeroV2), Bytes(68, 0));
    const Configuration_v3List zeroV3;
    ExpectWireSize(zeroV3, 76);
    EXPECT_EQ(WriteRecord(zeroV3), Bytes(76, 0));

    // Every field at its offset; the box id goes out as its low 32 bits.
    Configuration_v2List v2;
    FillV2(v2);
    // The widths add up to the 68 bytes: 4 + 4 + 8 + 4 + 8, four times 4, 8 + 8, then 4 + 4. The
    // eight zero bytes before the 9 belong to a field that FillV2 leaves alone.
    EXPECT_EQ(ToHex(WriteRecord(v2)),
              "00000007" "01020304" "1122334455660000" "00000002" "3ff8000000000000" "00000014" "00000078"
              "00000003" "00000004" "4000000000000000" "0000000000000000" "00000009" "00000000");
    Configuration_v3List v3;
    v3.m_nBoxId = 7;
    v3.m_nToolsStamp = 0x01020304;
    memcpy(v3.m_Tools, v2.m_Tools, 6);
    v3.m_nLocalType = 2;
    v3.m_dLocalCapacity = 1.5;
    v3.m_nAdminLimit = 20;
    v3.m_nDeferralMinutes = 120;
    v3.m_nLocalStandbyCount = 3;
    v3.m_nRemoteStandbyCount = 4;
    v3.m_dReplicationNativeQuota = 2.0;
    v3.m_nReplicationCountQuota = 9;
    // The two layouts part after the native quota: here the count quota follows it at once, at
    // offset 52, while the v2 item has an eight-byte field between them and the count at offset
    // 60. Neither item can therefore be read as the other, even where the values agree.
    EXPECT_EQ(ToHex(WriteRecord(v3)),
              "00000007" "01020304" "1122334455660000" "00000002" "3ff8000000000000" "00000014" "00000078"
              "00000003" "00000004" "4000000000000000" "00000009" "0000000000000000" "00000000" "00000000"
              "00000000");

    // Read back byte by byte, the tools block included.
    Configuration_v2List back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(v2), TestChannelMode::OneByte));
    // The item written held 2^32 + 7; the upper half never reached the wire, so 7 is the right
    // answer here.
    EXPECT_EQ(back.m_nBoxId, 7);
    EXPECT_EQ(memcmp(back.m_Tools, v2.m_Tools, 6), 0);
    // 1.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(back.m_dLocalCapacity, 1.5);
    EXPECT_EQ(back.m_nReplicationCountQuota, 9);
}

TEST(OperatorCoreRecords, BoxIdsTravelAsTheirLow32BitsAndComeBackSignExtended) {
    Configuration_v2Req request;
    request.m_nBoxId = (int64_t{1} << 32) + 5;
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000005");
    ExpectWireSize(request, 4);
    Configuration_v3Req minusOne;
    // The four bytes must be widened as a signed number. Widened as unsigned they would give
    // 4294967295, and an id of -1 would not survive the trip.
    ASSERT_TRUE(ReadRecord(minusOne, FromHex("ffffffff")));
    EXPECT_EQ(minusOne.m_nBoxId, -1);

    ZekSizeList size;
    size.m_sBoxSerial = "S1";
    size.m_nSetNumber = (int64_t{1} << 32) + 5;
    size.m_dProtectedSize = 1.0;
    size.m_dStoredSize = 0.5;
    const Bytes bytes = WriteRecord(size);
    // The count before this text is in bytes, not characters: "S1" is two UTF-16 units, hence 4.
    // The sum is 4 + 4 for the text, 4 for the set number and 8 + 8 for the two sizes, 28 in all.
    EXPECT_EQ(ToHex(bytes), "00000004" "00530031" "00000005" "3ff0000000000000" "3fe0000000000000");
    ExpectWireSize(size, 28);
    ZekSizeList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_sBoxSerial, "S1");
    EXPECT_EQ(back.m_nSetNumber, 5);
    EXPECT_EQ(back.m_dStoredSize, 0.5);
}

TEST(OperatorCoreRecords, ClientLookUpTextsAreCutToTheirFieldsAndTheReaderStaysInStep) {
    // Written: an 11-character account number goes out as its first 10.
    GetQvBoxList item;
    item.m_nAccountId = 3;
    strcpy(item.m_szAccountNum, "ACCOUNT-123");
    item.m_nBoxId = 4;
    // Exactly 12 characters, the most this field carries, so it goes out whole beside the account
    // number that loses its last character.
    strcpy(item.m_szBoxSerial, "SERIAL-01234");
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(Concat(Concat(Concat(FromHex("00000003"), CountedText(10, "ACCOUNT-12")),
                                                            FromHex("00000004")),
                                                     CountedText(12, "SERIAL-01234"))));

    // Read: a peer's 13-character account number and 14-character serial
    // number keep 10 and 12; the box id between them and the next item are
    // read where they stand.
    Bytes body = FromHex("00000002");
    // The first item is too long in both texts and the second is short in both. A reader that kept
    // 10 characters but left the other three unread would take the box id from the text's tail,
    // and the second item would be out of place as well.
    for (const auto& [sAccount, nBox, sSerial] :
         {std::tuple<std::string, int, std::string>{"ACCOUNT-12345", 11, "SERIAL-0123456"}, {"B", 12, "S"}}) {
        body = Concat(body, FromHex("00000001"));
        body = Concat(body, CountedText(static_cast<uint32_t>(sAccount.size()), sAccount));
        body = Concat(body, FromHex("000000" + std::string(nBox == 11 ? "0b" : "0c")));
        body = Concat(body, CountedText(static_cast<uint32_t>(sSerial.size()), sSerial));
    }
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        GetQvBox_Response_Msg answer;
        // Part 2 is the list alone, the count and its items; part 1 is the header and 3 asks for
        // both.
        ASSERT_TRUE(ReadBody(body, answer, 2, eMode).bExact);
        ASSERT_EQ(answer.m_Items.size(), 2u);
        EXPECT_STREQ(answer.m_Items[0].m_szAccountNum, "ACCOUNT-12");
        EXPECT_EQ(answer.m_Items[0].m_nBoxId, 11);
        EXPECT_STREQ(answer.m_Items[0].m_szBoxSerial, "SERIAL-01234");
        EXPECT_EQ(answer.m_Items[1].m_nAccountId, 1);
        EXPECT_STREQ(answer.m_Items[1].m_szAccountNum, "B");
        EXPECT_EQ(answer.m_Items[1].m_nBoxId, 12);
        EXPECT_STREQ(answer.m_Items[1].m_szBoxSerial, "S");
    }
}

TEST(OperatorCoreRecords, EscrowedKeyItemOfTheAttributeOperationCarriesOnlyTheAttributes) {
    EncKeyConfigList item;
    item.m_nAttribute14 = 1;
    item.m_nAttribute15 = 2;
    item.m_nAttribute16 = -3;
    // Seven four-byte numbers make 28 bytes, and each of the two empty texts still writes its
    // four-byte count, which gives 36.
    ExpectWireSize(item, 36);
    EXPECT_EQ(ToHex(WriteRecord(item)),
              "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000001" "00000002" "fffffffd");

    // With the keys (operation 2): 28 bytes and the two texts.
    item.m_nBoxId = 8;
    item.m_nAccountKeyType = 1;
    item.m_sAccountKey = "ab";
    item.m_nBoxKeyType = 2;
    item.m_sBoxKey = "xyz";
    // "ab" takes 4 + 4 = 8 bytes. "xyz" takes 4 + 6 = 10, padded to 12.
    ExpectWireSize(item, 28 + 8 + 12);
    EncKeyConfigList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(item), TestChannelMode::OneByte));
    EXPECT_EQ(back.m_sAccountKey, "ab");
    EXPECT_EQ(back.m_sBoxKey, "xyz");
    EXPECT_EQ(back.m_nAttribute16, -3);
}

TEST(OperatorCoreMessages, EmptyHeadersAddNothingAndAnEmptyListIsItsCount) {
    AboutInfo_Request_Msg about;
    // The four bytes are the item count; the header part contributes none.
    EXPECT_EQ(about.GetSize(nullptr, 3), 4);
    EXPECT_EQ(WriteBody(about, 3), FromHex("00000000"));
    GetQvBox_Response_Msg lookUp;
    Configuration_v2_Response_Msg v2;
    Configuration_v3_Response_Msg v3;
    AboutInfo_Response_Msg aboutAnswer;
    // The list's type is spelled out because the four addresses have different types, from which
    // no common element type could be deduced.
    for (Abstract_Api_Structure* pMessage : std::initializer_list<Abstract_Api_Structure*>{&lookUp, &v2, &v3, &aboutAnswer}) {
        EXPECT_EQ(pMessage->GetSize(nullptr, 1), 0);
        EXPECT_TRUE(WriteBody(*pMessage, 1).empty());
    }
    // A ZekSize answer without items is valid: its body is the count 0.
    ZekSize_Response_Msg zek;
    EXPECT_EQ(WriteBody(zek, 2), FromHex("00000000"));
    ZekSize_Response_Msg zekBack;
    // Starts with two items, so the test passes only if reading the count 0 removes them.
    zekBack.m_Items.resize(2);
    EXPECT_TRUE(ReadBody(FromHex("00000000"), zekBack, 2).bExact);
    EXPECT_TRUE(zekBack.m_Items.empty());
}

TEST(OperatorCoreMessages, AWriteThatGetsOneByteAtATimeProducesTheBytesOfOneWrite) {
    Configuration_v2_Response_Msg answer;
    for (int i = 0; i < 3; ++i) {
        Configuration_v2List item;
        FillV2(item);
        // Each item gets its own id, so one that is repeated, skipped or out of order after an
        // interruption changes the bytes.
        item.m_nBoxId = i;
        answer.m_Items.push_back(item);
    }
    const Bytes whole = WriteBody(answer, 3);
    // The header is empty, so the body is the count and three items: 4 + 204 = 208 bytes.
    ASSERT_EQ(whole.size(), 4u + 3 * 68);

    auto* pChannel = new CTestChannel(TestChannelMode::OneByte);
    XDRArchive archive(pChannel, 1024, 64);
    // Write keeps its position in the message between calls: false means call again with the same
    // part, and it carries on from there. The position is reset once, before the first call;
    // resetting inside the loop would start the message over.
    answer.ResetWrite();
    // Counts the refusals of both Write and Flush. Flush has its own loop because a finished Write
    // may leave bytes in the archive. The limits end a write that never finishes, so it fails the
    // comparison instead of hanging.
    int nFalse = 0;
    while (!answer.Write(&archive, 3) && nFalse < 100000) ++nFalse;
    while (!archive.Flush() && nFalse < 200000) ++nFalse;
    // Without a single refusal the comparison below would say nothing about resuming.
    EXPECT_GT(nFalse, 0) << "the archive never pushed back";
    EXPECT_EQ(ToHex(pChannel->TakeSent()), ToHex(whole));
}

TEST(OperatorCoreMessages, CountsOutsideTheLimitReadAsNoItemsAndAHeaderReadDropsTheOldItems) {
    // 50,000,001 and -1 items: none, the items' bytes left for the
    // transport to skip; 0 completes at once.
    for (const char* pszCount : {"02faf081", "ffffffff", "00000000"}) {
        Customer_Request_Msg request;
        request.m_Items.resize(3);
        // The body ends right after the count, so a reader that tried to fetch the items would run
        // out of bytes and not complete.
        const BodyRead read = ReadBody(FromHex(pszCount), request, 2);
        EXPECT_TRUE(read.bComplete) << pszCount;
        EXPECT_TRUE(request.m_Items.empty()) << pszCount;
    }

    // A header-only read of a message that held items leaves none; ReadMore
    // then appends the items that follow.
    AboutInfo_Response_Msg answer;
    answer.m_Items.resize(2);
    EXPECT_TRUE(ReadBody(Bytes(), answer, 1).bExact);
    EXPECT_TRUE(answer.m_Items.empty());
    AboutInfo_Response_Msg more;
    more.m_Items.resize(1);
    more.m_Items[0].m_sLabel = "Version";
    more.m_Items[0].m_sValue = "9.1";
    const Bytes list = WriteBody(more, 2);
    auto* pChannel = new CTestChannel(TestChannelMode::OneByte);
    XDRArchive archive(pChannel, 1024, 1024);
    pChannel->Feed(list);
    // The test feeds the channel directly, so it also has to tell the archive how many bytes of
    // the message are left: the whole list, its count included.
    archive.m_nMessageRemaining = static_cast<int64_t>(list.size());
    int nCalls = 0;
    while (!answer.ReadMore(&archive) && ++nCalls < 100000) {
    }
    // One item, not three: the two old ones went with the header read. The assertion stops the
    // test before an empty list could be indexed.
    ASSERT_EQ(answer.m_Items.size(), 1u);
    EXPECT_EQ(answer.m_Items[0].m_sLabel, "Version");
    EXPECT_EQ(answer.m_Items[0].m_sValue, "9.1");
}
