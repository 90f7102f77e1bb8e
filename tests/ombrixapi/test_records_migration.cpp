// The migration messages (ombrixapi/operator/migrationmessages.h) through
// the record and message checks (common/recordcheck.h), then the bytes the
// consoles and the reports rely on: the client listing's 54 fields in
// order and its size with every text empty, its filter's texts cut to 10
// and 12 characters with the flags read where they stand, the export and
// import headers in field order with their stated sizes, and their answers'
// empty item lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/migrationmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kMigrationRecords[] = {
    QV_RECORD_TYPE(ExportBoxInfoReq),    QV_RECORD_TYPE(ExportBoxInfoResp),   QV_RECORD_TYPE(ExportBoxInfoList),
    QV_RECORD_TYPE(MigrationExportReq),  QV_RECORD_TYPE(MigrationExportResp), QV_RECORD_TYPE(MigrationExportList),
    QV_RECORD_TYPE(MigrationImportReq),  QV_RECORD_TYPE(MigrationImportResp), QV_RECORD_TYPE(MigrationImportList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kMigrationRows[] = {
    QV_MESSAGE_ROW(ExportBoxInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(MigrationExport, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(MigrationImport, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& MigrationMessages() {
    static const CApiMessageTable s_Table({kMigrationRows});
    return s_Table;
}

// The client listing's fields in wire order, as the protocol describes
// them: 'i' a 4-byte number, 'd' a double, 't' a text or string.
constexpr char kExportBoxInfoKinds[] = "ittddiiiiittttttttttttttttttttttttitiddddddddddddttddd";

// A client whose every field holds its own number (texts "t2" ..., the
// reserved ones included, so that a swapped pair shows).
ExportBoxInfoList NumberedClient() {
    ExportBoxInfoList item;
    int64_t* numbers[] = {&item.m_nBoxId,      &item.m_nCreationDate, &item.m_nServiceStartDate,
                          &item.m_nServiceEndDate, &item.m_nReserved35, &item.m_nTools};
    const int numberFields[] = {1, 6, 7, 8, 35, 37};
    for (size_t n = 0; n < std::size(numbers); ++n)
        *numbers[n] = numberFields[n];
    item.m_nStatus = 9;
    item.m_nReserved10 = 10;
    double* doubles[] = {&item.m_dProtSize,       &item.m_dStoredSize,    &item.m_dQvSize,
                         &item.m_dLibSize,        &item.m_dProtAvg,       &item.m_dQvAvg,
                         &item.m_dProtMax,        &item.m_dQvMax,         &item.m_dZekProtSize,
                         &item.m_dZekQvSize,      &item.m_dZekProtSizeAvg, &item.m_dZekQvSizeAvg,
                         &item.m_dZekProtSizeMax, &item.m_dZekQvSizeMax,  &item.m_dNativeSize,
                         &item.m_dNativeAvg,      &item.m_dNativeMax};
    const int doubleFields[] = {4, 5, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 52, 53, 54};
    for (size_t n = 0; n < std::size(doubles); ++n)
        *doubles[n] = doubleFields[n];
    struct Text {
        char* psz;
        int nField;
    };
    const Text texts[] = {
        {item.m_szQvBoxSnum, 2},   {item.m_szCompanyName, 3}, {item.m_szContact, 11},   {item.m_szAccountNum, 12},
        {item.m_szReserved13, 13}, {item.m_szReserved14, 14}, {item.m_szReserved15, 15}, {item.m_szReserved16, 16},
        {item.m_szReserved18, 18}, {item.m_szReserved19, 19}, {item.m_szReserved20, 20}, {item.m_szReserved21, 21},
        {item.m_szReserved22, 22}, {item.m_szReserved23, 23}, {item.m_szReserved24, 24}, {item.m_szReserved25, 25},
        {item.m_szReserved26, 26}, {item.m_szReserved28, 28}, {item.m_szReserved29, 29}, {item.m_szReserved30, 30},
        {item.m_szReserved31, 31}, {item.m_szReserved32, 32}, {item.m_szReserved33, 33}, {item.m_szReserved34, 34},
        {item.m_szReserved36, 36}, {item.m_szReserved50, 50}, {item.m_szReserved51, 51},
    };
    for (const Text& text : texts)
        strcpy(text.psz, ("t" + std::to_string(text.nField)).c_str());
    item.m_sDescription = "t17";
    item.m_sReserved27 = "t27";
    return item;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Migration, kMigrationRecords);
QV_MESSAGE_CODEC_TESTS(Migration, recordcheck::MessageCases(MigrationMessages()));

TEST(MigrationMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kMigrationRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(MigrationRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ExportBoxInfoReq(), 12);
    ExpectWireSize(ExportBoxInfoResp(), 0);
    ExpectWireSize(ExportBoxInfoList(), 284);  // 29 texts, eight numbers, 17 doubles
    EXPECT_EQ(WriteRecord(ExportBoxInfoList()), Bytes(284, 0));
    ExpectWireSize(MigrationExportReq(), 20);
    EXPECT_EQ(WriteRecord(MigrationExportReq()), Bytes(20, 0));
    ExpectWireSize(MigrationExportResp(), 4);
    ExpectWireSize(MigrationExportList(), 0);
    ExpectWireSize(MigrationImportReq(), 24);
    EXPECT_EQ(WriteRecord(MigrationImportReq()), Bytes(24, 0));
    ExpectWireSize(MigrationImportResp(), 28);
    ExpectWireSize(MigrationImportList(), 0);
}

TEST(MigrationRecords, AClientTravelsItsFiftyFourFieldsInOrderAndClearGivesANewRecord) {
    ASSERT_EQ(strlen(kExportBoxInfoKinds), 54u);
    const ExportBoxInfoList item = NumberedClient();
    Bytes expected;
    for (int nField = 1; nField <= 54; ++nField) {
        const std::string sText = "t" + std::to_string(nField);
        switch (kExportBoxInfoKinds[nField - 1]) {
        case 'i': PutBE32(expected, static_cast<uint32_t>(nField)); break;
        case 'd': PutBEDouble(expected, nField); break;
        default:
            expected = Concat(expected, nField == 17 || nField == 27 ? ByteCountedUnits(sText) : CountedUnits(sText));
        }
    }
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, expected.size());
    ExportBoxInfoList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(ExportBoxInfoList::Layout(), &item, &back).empty())
        << recordcheck::DifferentFields(ExportBoxInfoList::Layout(), &item, &back);

    back.Clear();
    EXPECT_TRUE(recordcheck::NonZeroFields(ExportBoxInfoList::Layout(), &back).empty())
        << recordcheck::NonZeroFields(ExportBoxInfoList::Layout(), &back);
}

TEST(MigrationRecords, TheListingFilterGoesOutAndComesInCutTo10And12WithTheFlagsInPlace) {
    const std::string sAccount = "ABCDEFGHIJK";   // 11
    const std::string sSerial = "0123456789abc";  // 13
    ExportBoxInfoReq filter;
    strcpy(filter.m_szAccountNum, sAccount.c_str());
    strcpy(filter.m_szQvBoxSnum, sSerial.c_str());
    filter.m_nFlags = 4;
    const Bytes sent = Concat(Concat(CountedUnits(sAccount.substr(0, 10)), CountedUnits(sSerial.substr(0, 12))),
                              FromHex("00000004"));
    EXPECT_EQ(ToHex(WriteRecord(filter)), ToHex(sent));

    const Bytes peer = Concat(Concat(CountedUnits(sAccount), CountedUnits(sSerial)), FromHex("00000004"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ExportBoxInfoReq back;
        memset(back.m_szAccountNum, 'x', sizeof back.m_szAccountNum);
        memset(back.m_szQvBoxSnum, 'x', sizeof back.m_szQvBoxSnum);
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_EQ(std::string(back.m_szAccountNum), sAccount.substr(0, 10));
        EXPECT_EQ(std::string(back.m_szQvBoxSnum), sSerial.substr(0, 12));
        EXPECT_EQ(back.m_nFlags, 4);
    }
}

TEST(MigrationRecords, TheExportAndImportHeadersTravelInFieldOrder) {
    MigrationExportReq exportRequest;
    exportRequest.m_sAccountNum = "A";
    exportRequest.m_sQvBoxSnum = "S";
    exportRequest.m_sExportPath = "/e";
    exportRequest.m_nResume = 1;
    exportRequest.m_nCopyThreads = 101;  // sent as it is; the handler takes it as 3
    const Bytes exportBytes = WriteRecord(exportRequest);
    EXPECT_EQ(ToHex(exportBytes), "00000002" "00410000" "00000002" "00530000" "00000004" "002f0065"
                                  "00000001" "00000065");
    MigrationExportReq exportBack;
    ASSERT_TRUE(ReadRecord(exportBack, exportBytes, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(MigrationExportReq::Layout(), &exportRequest, &exportBack).empty());

    MigrationExportResp state;
    state.m_nExportState = -3;
    EXPECT_EQ(ToHex(WriteRecord(state)), "fffffffd");

    MigrationImportReq importRequest;
    importRequest.m_sAccountNum = "A";
    importRequest.m_sQvBoxSnum = "S";
    importRequest.m_sImportPath = "/i";
    importRequest.m_nReserved = 4;
    importRequest.m_nExtGroupId = 5;
    importRequest.m_nLocationId = -6;
    const Bytes importBytes = WriteRecord(importRequest);
    EXPECT_EQ(ToHex(importBytes), "00000002" "00410000" "00000002" "00530000" "00000004" "002f0069"
                                  "00000004" "00000005" "fffffffa");
    MigrationImportReq importBack;
    ASSERT_TRUE(ReadRecord(importBack, importBytes, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(MigrationImportReq::Layout(), &importRequest, &importBack).empty());

    MigrationImportResp found;
    found.m_nLocationId = 7;
    found.m_dDataSize = 1;
    found.m_dLibrarySize = 2;
    found.m_dFreeSpace = 0.5;
    EXPECT_EQ(ToHex(WriteRecord(found)), "00000007" "3ff0000000000000" "4000000000000000" "3fe0000000000000");
}

TEST(MigrationMessages, ExportAndImportAnswersCarryTheCountZeroAndNoItems) {
    MigrationExport_Response_Msg exported;
    exported.m_Header.m_nExportState = -1;
    EXPECT_EQ(ToHex(WriteBody(exported, 3)), "ffffffff" "00000000");
    MigrationImport_Response_Msg imported;
    EXPECT_EQ(ToHex(WriteBody(imported, 3)), ToHex(Bytes(28 + 4, 0)));

    // Items of no fields take no bytes: a request that counts three reads
    // three empty items and nothing more.
    MigrationExport_Request_Msg request;
    request.m_Items.resize(3);
    const Bytes body = WriteBody(request, 3);
    EXPECT_EQ(ToHex(body), ToHex(Concat(Bytes(20, 0), FromHex("00000003"))));
    MigrationExport_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Items.size(), 3u);
}

TEST(MigrationMessages, ACountOfFieldlessItemsPastTheBoundIsAProtocolErrorAndKeepsNothing) {
    using apimessage::MAX_ZERO_SIZE_ITEMS;
    for (int32_t nCount : {MAX_ZERO_SIZE_ITEMS, MAX_ZERO_SIZE_ITEMS + 1, apimessage::MAX_ITEM_COUNT}) {
        SCOPED_TRACE(nCount);
        Bytes body(24, 0);
        PutBE32(body, static_cast<uint32_t>(nCount));
        MigrationImport_Request_Msg back;
        const BodyRead read = ReadBody(body, back, 3);
        ASSERT_TRUE(read.bComplete);
        const bool bWithin = nCount == MAX_ZERO_SIZE_ITEMS;
        EXPECT_EQ(read.bProtocolError, !bWithin);
        EXPECT_EQ(back.m_Items.size(), bWithin ? static_cast<size_t>(nCount) : 0u);
    }
}
