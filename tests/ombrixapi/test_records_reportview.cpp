// The report-view and local-capacity messages (ombrixapi/operator/
// reportviewmessages.h) through the record and message checks
// (common/recordcheck.h), then what the consoles and the scheduled report
// rely on: the stated sizes, each record's fields in order, a peer's longer
// format, column type, account number and serial cut to 10, 20, 10 and 12
// characters with the next field read where it stands, the empty headers,
// the count answer, and a column's copy and an answer's clone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/reportviewmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kReportViewRecords[] = {
    QV_RECORD_TYPE(ReportViewReq),          QV_RECORD_TYPE(ReportViewResp),
    QV_RECORD_TYPE(ReportViewList),         QV_RECORD_TYPE(ReportViewColumnReq),
    QV_RECORD_TYPE(ReportViewColumnResp),   QV_RECORD_TYPE(ReportViewColumnList),
    QV_RECORD_TYPE(ReportViewDataReq),      QV_RECORD_TYPE(ReportViewDataResp),
    QV_RECORD_TYPE(ReportViewDataList),     QV_RECORD_TYPE(ReportLocalCapacityReq),
    QV_RECORD_TYPE(ReportLocalCapacityResp), QV_RECORD_TYPE(ReportLocalCapacityList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kReportViewRows[] = {
    QV_MESSAGE_ROW(ReportView, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportViewColumn, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportViewData, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportLocalCapacity, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ReportViewMessages() {
    static const CApiMessageTable s_Table({kReportViewRows});
    return s_Table;
}

// A column whose every field holds a value of its own.
ReportViewColumnList NumberedColumn() {
    ReportViewColumnList column;
    column.m_nViewId = 1;
    column.m_nColumnId = 2;
    column.m_sName = "c3";
    column.m_sTableName = "t4";
    column.m_sDefine = "d5";
    column.m_sDescription = "s6";
    strcpy(column.m_szType, "datetime");
    column.m_nSortable = 8;
    column.m_nFilter = -9;
    return column;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ReportView, kReportViewRecords);
QV_MESSAGE_CODEC_TESTS(ReportView, recordcheck::MessageCases(ReportViewMessages()));

TEST(ReportViewMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kReportViewRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ReportViewRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ReportViewList(), 12);            // a number, two texts
    ExpectWireSize(ReportViewColumnReq(), 4);
    ExpectWireSize(ReportViewColumnList(), 36);      // four numbers, five texts
    ExpectWireSize(ReportViewDataReq(), 32);         // two numbers, six texts
    ExpectWireSize(ReportViewDataResp(), 4);
    ExpectWireSize(ReportViewDataList(), 8);
    ExpectWireSize(ReportLocalCapacityReq(), 12);
    ExpectWireSize(ReportLocalCapacityResp(), 16);
    EXPECT_EQ(WriteRecord(ReportLocalCapacityResp()), Bytes(16, 0));
    ExpectWireSize(ReportLocalCapacityList(), 36);   // two numbers, two doubles, three texts
    EXPECT_EQ(WriteRecord(ReportLocalCapacityList()), Bytes(36, 0));
    for (const ApiRecordLayout* pLayout :
         {&ReportViewReq::Layout(), &ReportViewResp::Layout(), &ReportViewColumnResp::Layout()}) {
        SCOPED_TRACE(pLayout->pszName);
        EXPECT_EQ(pLayout->nFields, 0u);
        EXPECT_EQ(apirecord::MinWireSize(*pLayout), 0);
    }
}

TEST(ReportViewRecords, EachRecordTravelsInFieldOrder) {
    ReportViewList view;
    view.m_nViewId = 5;
    view.m_sName = "v";
    EXPECT_EQ(ToHex(WriteRecord(view)), "00000005" "00000002" "00760000" "00000000");

    EXPECT_EQ(ToHex(WriteRecord(NumberedColumn())),
              "00000001" "00000002" "00000004" "00630033" "00000004" "00740034" "00000004" "00640035"
              "00000004" "00730036" "00000008" "0064006100740065" "00740069006d0065" "00000008" "fffffff7");

    ReportViewDataReq data;
    data.m_nViewId = 1;
    data.m_sFilter = "f";
    strcpy(data.m_szFormat, "csv");
    data.m_sColumns = "3,1";
    data.m_sSortColumns = "1";
    data.m_nMaxRows = -1;
    data.m_sComputerName = "pc";
    data.m_sBrandingFile = "b";
    EXPECT_EQ(ToHex(WriteRecord(data)),
              "00000001" "00000002" "00660000" "00000003" "006300730076" "0000" "00000006" "0033002c0031"
              "0000" "00000002" "00310000" "ffffffff" "00000004" "00700063" "00000002" "00620000");

    ReportViewDataList piece;
    piece.m_sText = "<Item>";
    piece.m_nRowEnd = 1;
    EXPECT_EQ(ToHex(WriteRecord(piece)), "0000000c" "003c004900740065006d003e" "00000001");

    ReportLocalCapacityReq filter;
    filter.m_nSortOrder = 13;
    strcpy(filter.m_szAccountNum, "A1");
    strcpy(filter.m_szBoxSerial, "S");
    EXPECT_EQ(ToHex(WriteRecord(filter)), "0000000d" "00000002" "00410031" "00000001" "00530000");

    ReportLocalCapacityList client;
    client.m_sBoxSerial = "S";
    strcpy(client.m_szAccountNum, "A");
    client.m_sCompanyName = "C";
    client.m_nLocalRenew = 0x7fffffff;
    client.m_nLocalType = 2;
    client.m_dLocalCapacity = 2;
    client.m_dLocalUsed = 0.5;
    EXPECT_EQ(ToHex(WriteRecord(client)), "00000002" "00530000" "00000001" "00410000" "00000002" "00430000"
                                          "7fffffff" "00000002" "4000000000000000" "3fe0000000000000");
}

TEST(ReportViewRecords, APeersLongerShortTextsAreCutWithTheNextFieldInPlace) {
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        SCOPED_TRACE(static_cast<int>(eMode));
        // Account numbers over 10 and serials over 12 characters.
        ReportLocalCapacityReq filter;
        const Bytes filterBytes = Concat(Concat(BE32(14), CountedUnits("ABCDEFGHIJK")), CountedUnits("0123456789abc"));
        ASSERT_TRUE(ReadRecord(filter, filterBytes, eMode));
        EXPECT_EQ(filter.m_nSortOrder, 14);
        EXPECT_EQ(std::string(filter.m_szAccountNum), "ABCDEFGHIJ");
        EXPECT_EQ(std::string(filter.m_szBoxSerial), "0123456789ab");

        ReportLocalCapacityList client;
        Bytes peer = Concat(ByteCountedUnits("S1"), CountedUnits("ABCDEFGHIJKLMN"));
        peer = Concat(peer, ByteCountedUnits("Co"));
        peer = Concat(peer, FromHex("00000064" "00000001" "4000000000000000" "3ff0000000000000"));
        ASSERT_TRUE(ReadRecord(client, peer, eMode));
        EXPECT_EQ(std::string(client.m_szAccountNum), "ABCDEFGHIJ");
        EXPECT_EQ(client.m_sCompanyName, "Co");
        EXPECT_EQ(client.m_nLocalRenew, 100);
        EXPECT_EQ(client.m_dLocalUsed, 1.0);

        // A column type over 20 characters, a format over 10.
        ReportViewColumnList column;
        peer = Concat(FromHex("00000001" "00000002"), Bytes(16, 0));
        peer = Concat(peer, CountedUnits("datetime-with-a-longer-name"));
        peer = Concat(peer, FromHex("00000001" "00000007"));
        ASSERT_TRUE(ReadRecord(column, peer, eMode));
        EXPECT_EQ(std::string(column.m_szType), "datetime-with-a-long");
        EXPECT_EQ(column.m_nSortable, 1);
        EXPECT_EQ(column.m_nFilter, 7);

        ReportViewDataReq data;
        peer = Concat(FromHex("00000003"), ByteCountedUnits(""));
        peer = Concat(peer, CountedUnits("csvcsvcsvcs"));
        peer = Concat(peer, ByteCountedUnits("2"));
        peer = Concat(peer, Concat(ByteCountedUnits(""), FromHex("00000001")));
        peer = Concat(peer, Concat(ByteCountedUnits(""), ByteCountedUnits("")));
        ASSERT_TRUE(ReadRecord(data, peer, eMode));
        EXPECT_EQ(std::string(data.m_szFormat), "csvcsvcsvc");
        EXPECT_EQ(data.m_sColumns, "2");
        EXPECT_EQ(data.m_nMaxRows, 1);
    }
}

TEST(ReportViewMessages, EmptyHeadersWriteNothingAndTheCountAnswerIsItsHeaderAlone) {
    ReportView_Request_Msg views;
    EXPECT_EQ(ToHex(WriteBody(views, 1)), "");
    EXPECT_EQ(ToHex(WriteBody(views, 3)), "00000000");
    ReportViewColumn_Response_Msg columns;
    EXPECT_EQ(ToHex(WriteBody(columns, 3)), "00000000");

    ReportViewData_Response_Msg count;
    count.m_Header.m_nRowCount = 7;
    EXPECT_EQ(ToHex(WriteBody(count, 1)), "00000007");
    ReportViewData_Response_Msg back;
    ASSERT_TRUE(ReadBody(FromHex("00000007"), back, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nRowCount, 7);
    EXPECT_TRUE(back.m_Items.empty());

    // The capacity answer: two zeros, then the count.
    ReportLocalCapacity_Response_Msg capacity;
    EXPECT_EQ(ToHex(WriteBody(capacity, 3)), std::string(32, '0') + "00000000");
}

TEST(ReportViewMessages, AColumnsCopyAndAnAnswersCloneKeepEveryField) {
    const ReportViewColumnList column = NumberedColumn();
    const ReportViewColumnList copy(column);
    EXPECT_TRUE(recordcheck::DifferentFields(ReportViewColumnList::Layout(), &copy, &column).empty())
        << recordcheck::DifferentFields(ReportViewColumnList::Layout(), &copy, &column);

    ReportViewColumn_Response_Msg answer;
    answer.m_Items.push_back(column);
    answer.m_Items.push_back(column);
    answer.m_Items[1].m_sName = "other";
    std::unique_ptr<Abstract_Api_Structure> pClone(answer.Clone());
    auto* pTyped = dynamic_cast<ReportViewColumn_Response_Msg*>(pClone.get());
    ASSERT_NE(pTyped, nullptr) << "a clone is of the message's own class";
    ASSERT_EQ(pTyped->m_Items.size(), 2u);
    EXPECT_EQ(pTyped->m_Items[1].m_sName, "other");
    EXPECT_EQ(ToHex(WriteBody(*pTyped, 3)), ToHex(WriteBody(answer, 3)));
}
