// The media request and backup report messages (ombrixapi/operator/
// mediabackupreportmessages.h) through the record and message checks
// (common/recordcheck.h); the records of OperatorCD, ReportBakRst and
// CustomerBackupStatus run through their own families' checks
// (test_records_mediaorder.cpp, test_records_operatorreport.cpp,
// test_records_customer.cpp).  Then the bytes the consoles and the reports
// rely on: each record's fields in wire order, texts cut to their fields
// with the reader in step behind them, and the bodies each operation sends:
// a media list of no items, the order's header alone, the company details
// with no sessions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kMediaBackupReportRecords[] = {
    QV_RECORD_TYPE(RestoreMediaReq),
    QV_RECORD_TYPE(RestoreMediaResp),
    QV_RECORD_TYPE(RestoreMediaList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kMediaBackupReportRows[] = {
    QV_MESSAGE_ROW(ReportBakRst, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(OperatorCD, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RestoreMedia, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CustomerBackupStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& MediaBackupReportMessages() {
    static const CApiMessageTable s_Table({kMediaBackupReportRows});
    return s_Table;
}

// n copies of c: the texts of the cut cases.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

QV_RECORD_CODEC_TESTS(MediaBackupReport, kMediaBackupReportRecords);
QV_MESSAGE_CODEC_TESTS(MediaBackupReport, recordcheck::MessageCases(MediaBackupReportMessages()));

TEST(MediaBackupReportMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kMediaBackupReportRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(MediaBackupReportMessages, EachMessageIsItsOwnClassInItsOneVersion) {
    const struct {
        Abstract_Api_Structure* pRequest;
        Abstract_Api_Structure* pResponse;
        int nId;
        int nVersion;
    } kMessages[] = {
        {new ReportBakRst_Request_Msg, new ReportBakRst_Response_Msg, 238, 20},
        {new OperatorCD_Request_Msg, new OperatorCD_Response_Msg, 338, 4},
        {new RestoreMedia_Request_Msg, new RestoreMedia_Response_Msg, 358, 5},
        {new CustomerBackupStatus_Request_Msg, new CustomerBackupStatus_Response_Msg, 476, 7},
    };
    for (const auto& message : kMessages) {
        std::unique_ptr<Abstract_Api_Structure> pRequest(message.pRequest);
        std::unique_ptr<Abstract_Api_Structure> pResponse(message.pResponse);
        for (Abstract_Api_Structure* p : {pRequest.get(), pResponse.get()}) {
            EXPECT_EQ(p->m_nMessageId, message.nId);
            EXPECT_EQ(p->m_nVersion, message.nVersion);
        }
        EXPECT_EQ(MediaBackupReportMessages().Find(message.nId, message.nVersion + 1), nullptr);
    }
    // The scheduled reports build these two themselves: a clone is the
    // same class with the same values.
    CustomerBackupStatus_Request_Msg status;
    strcpy(status.m_Header.m_szAccountNum, "ACC");
    status.m_Header.m_nFlags = 0x18;
    std::unique_ptr<Abstract_Api_Structure> pClone(status.Clone());
    auto* pStatus = dynamic_cast<CustomerBackupStatus_Request_Msg*>(pClone.get());
    ASSERT_NE(pStatus, nullptr);
    EXPECT_STREQ(pStatus->m_Header.m_szAccountNum, "ACC");
    EXPECT_EQ(pStatus->m_Header.m_nFlags, 0x18);
    ReportBakRst_Response_Msg report;
    strcpy(report.m_Header.m_szCompanyName, "Provider");
    report.m_Items.resize(1);
    pClone.reset(report.Clone());
    auto* pReport = dynamic_cast<ReportBakRst_Response_Msg*>(pClone.get());
    ASSERT_NE(pReport, nullptr);
    EXPECT_STREQ(pReport->m_Header.m_szCompanyName, "Provider");
    EXPECT_EQ(pReport->m_Items.size(), 1u);
}

TEST(MediaBackupReportRecords, AMediaKindIsItsNameAndTypeAndANameIsCutTo15Characters) {
    RestoreMediaReq request;
    request.m_nField1 = 7;
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000007");
    ExpectWireSize(RestoreMediaResp(), 0);

    RestoreMediaList kind;
    strcpy(kind.m_szMedia, "DVD");
    kind.m_nType = 2;
    EXPECT_EQ(ToHex(WriteRecord(kind)), "00000003" "004400560044" "0000" "00000002");
    ExpectWireSize(RestoreMediaList(), 8);

    // A longer name: 15 characters written, 15 kept of a peer's 20, and the
    // type behind it read where it stands.
    memset(kind.m_szMedia, 'm', sizeof kind.m_szMedia - 1);
    EXPECT_EQ(ToHex(WriteRecord(kind)), ToHex(Concat(CountedUnits(Repeat('m', 15)), BE32(2))));
    const Bytes sent = Concat(CountedUnits(Repeat('n', 20)), BE32(5));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        RestoreMediaList back;
        ASSERT_TRUE(ReadRecord(back, sent, eMode));
        EXPECT_EQ(std::string(back.m_szMedia), Repeat('n', 15));
        EXPECT_EQ(back.m_nType, 5);
    }
}

TEST(MediaBackupReportMessages, AMediaListOfNoKindsIsItsCountAlone) {
    // Operation 0: the request's header out, the answer's items back.
    RestoreMedia_Request_Msg request;
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "00000000");
    RestoreMedia_Response_Msg answer;
    EXPECT_EQ(ToHex(WriteBody(answer, 2)), "00000000");
    RestoreMedia_Response_Msg back;
    back.m_Items.resize(3);
    ASSERT_TRUE(ReadBody(FromHex("00000000"), back, 2, TestChannelMode::OneByte).bExact);
    EXPECT_TRUE(back.m_Items.empty());
}

TEST(MediaBackupReportRecords, AnOrderTravelsInWireOrderWithItsTextsCutAndItsAnswerIsEmpty) {
    // Account, client, set, media, options, mailing address, contact
    // person, telephone, an unread text.
    OperatorCD_Request_Msg order;
    OperatorCDReq& header = order.m_Header;
    header.m_nAccountID = 1;
    header.m_nBoxId = 2;
    header.m_nSetId = (int64_t{1} << 32) + 3;  // its low 32 bits only
    strcpy(header.m_szMedia, "CD");
    header.m_nOptions = -1;
    strcpy(header.m_szMailing, "M");
    strcpy(header.m_szPerson, "P");
    strcpy(header.m_szTelephone, "T");
    header.m_sField9 = "x";
    order.m_Items.resize(2);
    // The row sends the header alone: no item count.
    EXPECT_EQ(ToHex(WriteBody(order, 1)), "00000001" "00000002" "00000003" "00000002" "00430044" "ffffffff"
                                          "00000001" "004d0000" "00000001" "00500000" "00000001" "00540000"
                                          "00000002" "00780000");
    ExpectWireSize(OperatorCDReq(), 36);

    // The texts keep at most 15, 81, 31 and 20 characters; a peer's longer
    // ones are cut and the fields behind them read where they stand.
    const std::string sMailing = Repeat('a', 90);
    const std::string sPerson = Repeat('p', 40);
    const std::string sTelephone = Repeat('t', 25);
    Bytes body = FromHex("00000004" "00000005" "00000006");
    body = Concat(body, CountedUnits(Repeat('c', 16)));
    body = Concat(body, BE32(9));
    body = Concat(body, CountedUnits(sMailing));
    body = Concat(body, CountedUnits(sPerson));
    body = Concat(body, CountedUnits(sTelephone));
    body = Concat(body, ByteCountedUnits("rest"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        OperatorCD_Request_Msg back;
        ASSERT_TRUE(ReadBody(body, back, 1, eMode).bExact);
        const OperatorCDReq& got = back.m_Header;
        EXPECT_EQ(got.m_nAccountID, 4);
        EXPECT_EQ(got.m_nBoxId, 5);
        EXPECT_EQ(got.m_nSetId, 6);
        EXPECT_EQ(std::string(got.m_szMedia), Repeat('c', 15));
        EXPECT_EQ(got.m_nOptions, 9);
        EXPECT_EQ(std::string(got.m_szMailing), sMailing.substr(0, 81));
        EXPECT_EQ(std::string(got.m_szPerson), sPerson.substr(0, 31));
        EXPECT_EQ(std::string(got.m_szTelephone), sTelephone.substr(0, 20));
        EXPECT_EQ(got.m_sField9, "rest");
    }
    OperatorCD_Response_Msg answer;
    EXPECT_EQ(answer.GetSize(nullptr, 1), 0);
    EXPECT_TRUE(WriteBody(answer, 1).empty());
}

TEST(MediaBackupReportRecords, TheReportRequestAndTheCompanyDetailsStandInWireOrder) {
    // Selection text, selector, period start and end, item switch, an
    // unread int32.
    ReportBakRstReq request;
    request.m_sClientOrAccount = "A1";
    strcpy(request.m_szField2, "C");
    request.m_nFromTime = 100;
    request.m_nToTime = 200;
    request.m_nReportKind = -1;
    request.m_nField6 = 6;
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000004" "00410031" "00000001" "00430000" "00000064" "000000c8"
                                           "ffffffff" "00000006");
    ExpectWireSize(ReportBakRstReq(), 24);

    // Company, address, city, province, postal code, phone, fax, an int32,
    // e-mail, country: with all texts empty 40 bytes.
    ReportBakRstResp details;
    ExpectWireSize(details, 40);
    strcpy(details.m_szCompanyName, "Co");
    strcpy(details.m_szCountryName, "DE");
    details.m_nField8 = 8;
    EXPECT_EQ(ToHex(WriteRecord(details)), "00000002" "0043006f" "00000000" "00000000" "00000000" "00000000"
                                           "00000000" "00000000" "00000008" "00000000" "00000002" "00440045");
}

TEST(MediaBackupReportRecords, ASessionRowStandsInWireOrderAndItsTextsAreCut) {
    // Serial number, day, minutes, sessions, backup files, restore files,
    // backup amount, backups, restores, restore amount, account number, a
    // last long: 64 bytes with the texts empty.
    ExpectWireSize(ReportBakRstList(), 64);
    ReportBakRstList row;
    strcpy(row.m_szBoxSerial, "B");
    row.m_nDay = 1;
    row.m_nMinutes = 2;
    row.m_nSessions = 3;
    row.m_nBackupFiles = 4;
    row.m_dRestoreFiles = 5;
    row.m_dBackupAmount = 0.5;
    row.m_nBackups = 7;
    row.m_dRestores = 8;
    row.m_dRestoreAmount = -1;
    strcpy(row.m_szAccountNum, "A");
    row.m_nField12 = 12;
    EXPECT_EQ(ToHex(WriteRecord(row)), "00000001" "00420000" "00000001" "00000002" "00000003" "00000004"
                                       "4014000000000000" "3fe0000000000000" "00000007" "4020000000000000"
                                       "bff0000000000000" "00000001" "00410000" "0000000c");

    // A peer's 60-character serial number keeps 50, its 12-character
    // account number 10, and the numbers read where they stand.
    Bytes body = CountedUnits(Repeat('s', 60));
    body = Concat(body, FromHex("00000001" "00000002" "00000003" "00000004"));
    PutBEDouble(body, 5);
    PutBEDouble(body, 6);
    PutBE32(body, 7);
    PutBEDouble(body, 8);
    PutBEDouble(body, 9);
    body = Concat(body, CountedUnits(Repeat('k', 12)));
    PutBE32(body, 12);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ReportBakRstList back;
        ASSERT_TRUE(ReadRecord(back, body, eMode));
        EXPECT_EQ(std::string(back.m_szBoxSerial), Repeat('s', 50));
        EXPECT_EQ(back.m_nSessions, 3);
        EXPECT_EQ(back.m_dBackupAmount, 6);
        EXPECT_EQ(back.m_nBackups, 7);
        EXPECT_EQ(back.m_dRestoreAmount, 9);
        EXPECT_EQ(std::string(back.m_szAccountNum), Repeat('k', 10));
        EXPECT_EQ(back.m_nField12, 12);
    }
}

TEST(MediaBackupReportMessages, TheCompanyDetailsAloneTravelWithAnItemCountOfZero) {
    // Operation 0 with a negative item switch: the answer's header and items
    // travel, the items none.
    ReportBakRst_Response_Msg answer;
    strcpy(answer.m_Header.m_szCompanyName, "Co");
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(body.size(), 48u);
    EXPECT_EQ(ToHex(Bytes(body.end() - 4, body.end())), "00000000");
    EXPECT_EQ(answer.GetSize(nullptr, 3), static_cast<int64_t>(body.size()));
    ReportBakRst_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_STREQ(back.m_Header.m_szCompanyName, "Co");
    EXPECT_TRUE(back.m_Items.empty());
}

TEST(MediaBackupReportRecords, TheStatusRequestKeeps10And12CharactersWithItsTimesInPlace) {
    // Account number, client serial number, age limit, an unread long, the
    // selection bits: 20 bytes with the texts empty.
    CustomerBackupStatusReq request;
    ExpectWireSize(request, 20);
    strcpy(request.m_szAccountNum, "A");
    strcpy(request.m_szBoxSerial, "B");
    request.m_nReferenceTime = 0x12345678;
    request.m_nField4 = 4;
    request.m_nFlags = 0x4018;
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000001" "00410000" "00000001" "00420000" "12345678" "00000004"
                                           "00004018");
    Bytes body = Concat(CountedUnits(Repeat('a', 11)), CountedUnits(Repeat('b', 13)));
    body = Concat(body, FromHex("00000064" "00000065" "00000008"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        CustomerBackupStatusReq back;
        ASSERT_TRUE(ReadRecord(back, body, eMode));
        EXPECT_EQ(std::string(back.m_szAccountNum), Repeat('a', 10));
        EXPECT_EQ(std::string(back.m_szBoxSerial), Repeat('b', 12));
        EXPECT_EQ(back.m_nReferenceTime, 100);
        EXPECT_EQ(back.m_nField4, 101);
        EXPECT_EQ(back.m_nFlags, 8);
    }
}

TEST(MediaBackupReportRecords, AStatusRowStandsInWireOrder) {
    // Kind, status, client id, serial number, description, version bytes,
    // client status, age class, account id, account number, company name,
    // last backup time, completion, client stop, set name, four counts: 76
    // bytes with the texts empty.
    ExpectWireSize(CustomerBackupStatusList(), 76);
    CustomerBackupStatusList row;
    row.m_nRowKind = 1;
    row.m_nStatusBits = 0x100;
    row.m_nBoxId = 3;
    memcpy(row.m_szVersion, "7.1", 3);
    row.m_nBoxStatus = 2;
    row.m_nAccountID = 9;
    strcpy(row.m_szAccountNum, "A");
    row.m_sCompanyName = "C";
    row.m_nLastBackupTime = 1000;
    row.m_nLastBackupCompletion = -2;
    row.m_nLastBackupClientStop = 1;
    row.m_sSetName = "S";
    row.m_nSystemErrors = 4;
    row.m_nSystemWarnings = 5;
    row.m_nClientErrors = 6;
    row.m_nClientWarnings = 7;
    EXPECT_EQ(ToHex(WriteRecord(row)), "00000001" "00000100" "00000003" "00000000" "00000000" "00000003"
                                       "372e3100" "00000002" "00000000" "00000009" "00000001" "00410000"
                                       "00000002" "00430000" "000003e8" "fffffffe" "00000001" "00000002"
                                       "00530000" "00000004" "00000005" "00000006" "00000007");
}
