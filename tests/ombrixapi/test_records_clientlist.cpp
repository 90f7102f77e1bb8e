// The client and customer lists (ombrixapi/operator/clientlistmessages.h)
// through the record and message checks, then the bytes the billing service
// and the consoles rely on: every field in wire order, 64-bit values as
// their low 32 bits, a gone client's single-blank description, and names
// cut to their fields by the writer and the reader, with the reader in step
// when it gets one byte at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/clientlistmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientListRecords[] = {
    QV_RECORD_TYPE(BoxExtraInfoReq),       QV_RECORD_TYPE(BoxExtraInfoResp),       QV_RECORD_TYPE(BoxExtraInfoList),
    QV_RECORD_TYPE(GlobalListCustomerReq), QV_RECORD_TYPE(GlobalListCustomerResp), QV_RECORD_TYPE(GlobalListCustomerList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientListRows[] = {
    QV_MESSAGE_ROW(BoxExtraInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GlobalListCustomer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClientListMessages() {
    static const CApiMessageTable s_Table({kClientListRows});
    return s_Table;
}

const std::string kSixty = std::string(30, 'N') + std::string(30, 'm');

}  // namespace

QV_RECORD_CODEC_TESTS(ClientList, kClientListRecords);
QV_MESSAGE_CODEC_TESTS(ClientList, recordcheck::MessageCases(ClientListMessages()));

TEST(ClientListMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kClientListRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ClientListRecords, EmptyRecordsTakeTheirFixedSizes) {
    ExpectWireSize(BoxExtraInfoReq(), 16);
    EXPECT_EQ(WriteRecord(BoxExtraInfoReq()), Bytes(16, 0));
    ExpectWireSize(BoxExtraInfoList(), 56);
    EXPECT_EQ(WriteRecord(BoxExtraInfoList()), Bytes(56, 0));
    ExpectWireSize(GlobalListCustomerList(), 48);
    EXPECT_EQ(WriteRecord(GlobalListCustomerList()), Bytes(48, 0));
    for (const ApiRecordLayout* pLayout :
         {&BoxExtraInfoResp::Layout(), &GlobalListCustomerReq::Layout(), &GlobalListCustomerResp::Layout()}) {
        GlobalListCustomerReq none;
        EXPECT_TRUE(WriteRecord(*pLayout, &none).empty());
    }
}

TEST(ClientListRecords, BoxExtraInfoFieldsGoOutInWireOrderAndComeBackByteByByte) {
    BoxExtraInfoReq request;
    request.m_nListKind = 1;
    request.m_nMonth = (int64_t{1} << 32) + 0x5f000000;
    strcpy(request.m_szAccountNum, "A1");
    strcpy(request.m_szBoxSerial, "S12");
    EXPECT_EQ(ToHex(WriteRecord(request)),
              ToHex(Concat(Concat(FromHex("00000001" "5f000000"), CountedUnits("A1")), CountedUnits("S12"))));

    BoxExtraInfoList item;
    item.m_nBoxId = (int64_t{1} << 32) + 9;
    strcpy(item.m_szBoxSerial, "SER");
    item.m_nAccountId = 3;
    strcpy(item.m_szAccountNum, "AC");
    strcpy(item.m_szCompanyName, "Co");
    item.m_sDescription = "desk";
    strcpy(item.m_szLocationName, "Loc");
    strcpy(item.m_szComputerName, "pc1");
    item.m_sLocationEmail = "a@b";
    item.m_nHistoryInterval = 30;
    item.m_nLimitToSystem = 100;
    item.m_nLimitToClient = 200;
    item.m_nScheduleToSystem = 4;
    item.m_nScheduleToClient = -1;
    Bytes expected = FromHex("00000009");
    for (const Bytes& part :
         {CountedUnits("SER"), FromHex("00000003"), CountedUnits("AC"), CountedUnits("Co"), ByteCountedUnits("desk"),
          CountedUnits("Loc"), CountedUnits("pc1"), ByteCountedUnits("a@b"),
          FromHex("0000001e" "00000064" "000000c8" "00000004" "ffffffff")})
        expected = Concat(expected, part);
    const Bytes bytes = WriteRecord(item);
    EXPECT_EQ(ToHex(bytes), ToHex(expected));
    ExpectWireSize(item, static_cast<int>(expected.size()));

    BoxExtraInfoList back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nBoxId, 9);
    EXPECT_STREQ(back.m_szBoxSerial, "SER");
    EXPECT_EQ(back.m_sDescription, "desk");
    EXPECT_STREQ(back.m_szComputerName, "pc1");
    EXPECT_EQ(back.m_sLocationEmail, "a@b");
    EXPECT_EQ(back.m_nLimitToClient, 200);
    EXPECT_EQ(back.m_nScheduleToClient, -1);
}

TEST(ClientListRecords, AGoneClientArrivesWithIdZeroAndASingleBlankDescription) {
    BoxExtraInfoList gone;
    strcpy(gone.m_szBoxSerial, "OLD1");
    gone.m_nAccountId = 5;
    gone.m_sDescription = " ";
    const Bytes bytes = WriteRecord(gone);
    EXPECT_EQ(ToHex(Bytes(bytes.begin() + 28, bytes.begin() + 36)), "0000000200200000");
    BoxExtraInfoList back;
    back.m_nBoxId = 77;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nBoxId, 0);
    EXPECT_EQ(back.m_sDescription, " ");
    EXPECT_STREQ(back.m_szBoxSerial, "OLD1");
}

TEST(ClientListRecords, CustomerListItemCarriesItsSizesAsDoublesAndItsFlagsWhole) {
    GlobalListCustomerList item;
    strcpy(item.m_szBoxSerial, "S1");
    strcpy(item.m_szCompanyName, "C");
    strcpy(item.m_szAccountNum, "A");
    item.m_dProtectedSize = 1.5;
    item.m_dStoredSize = 0.5;
    item.m_dNativeSize = 2.0;
    item.m_nCreationDate = (int64_t{1} << 32) + 0x60000000;
    item.m_nStatus = 2;
    item.m_nFlags = 0x81;
    EXPECT_EQ(ToHex(WriteRecord(item)),
              ToHex(Concat(Concat(Concat(CountedUnits("S1"), CountedUnits("C")), CountedUnits("A")),
                           FromHex("3ff8000000000000" "3fe0000000000000" "4000000000000000" "60000000" "00000002"
                                   "00000081"))));
    ExpectWireSize(item, 12 + 4 + 4 + 4 + 24 + 12);
}

TEST(ClientListRecords, NamesAreCutToFiftyCharactersByWriterAndReaderInStep) {
    // Written: a 60-character customer name goes out as its first 50.
    GlobalListCustomerList item;
    strcpy(item.m_szCompanyName, kSixty.c_str());
    item.m_nFlags = 7;
    const Bytes written = WriteRecord(item);
    EXPECT_EQ(ToHex(Bytes(written.begin() + 4, written.begin() + 4 + 4 + 100)),
              ToHex(CountedText(50, kSixty.substr(0, 50))));

    // Read: a peer's 60-unit names keep 50; the fields after them and the
    // next item are read where they stand.
    Bytes entry = Concat(FromHex("00000000"), CountedUnits("S1"));
    entry = Concat(entry, FromHex("00000002"));
    entry = Concat(entry, CountedUnits("AC"));
    entry = Concat(entry, CountedUnits(kSixty));                     // customer name
    entry = Concat(entry, ByteCountedUnits(" "));                    // description
    entry = Concat(entry, CountedUnits(kSixty));                     // location name
    entry = Concat(entry, CountedUnits("pc"));                       // computer name
    entry = Concat(entry, ByteCountedUnits(""));                     // location e-mail
    entry = Concat(entry, FromHex("00000001" "00000002" "00000003" "00000004" "00000005"));
    const Bytes body = Concat(Concat(FromHex("00000002"), entry), entry);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BoxExtraInfo_Response_Msg answer;
        ASSERT_TRUE(ReadBody(body, answer, 2, eMode).bExact);
        ASSERT_EQ(answer.m_Items.size(), 2u);
        for (const BoxExtraInfoList& got : answer.m_Items) {
            EXPECT_EQ(got.m_szCompanyName, kSixty.substr(0, 50));
            EXPECT_EQ(got.m_szLocationName, kSixty.substr(0, 50));
            EXPECT_STREQ(got.m_szComputerName, "pc");
            EXPECT_EQ(got.m_sDescription, " ");
            EXPECT_EQ(got.m_nHistoryInterval, 1);
            EXPECT_EQ(got.m_nScheduleToClient, 5);
        }
    }
}
