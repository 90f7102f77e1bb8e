// The restore log messages (ombrixapi/operator/restorelogmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the stated sizes, every record's fields in
// wire order (the filter's term end and flags and a row's flags and term
// end in their slots), 64-bit numbers as their low 32 bits and negative
// ones sign-extended, the count answer as its header alone, the term-list
// answer and the summary, and a copied row and a cloned answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/restorelogmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kRestoreLogRecords[] = {
    QV_RECORD_TYPE(RestoreLogReq),    QV_RECORD_TYPE(RestoreLogResp),    QV_RECORD_TYPE(RestoreLogList),
    QV_RECORD_TYPE(ReportRestoreReq), QV_RECORD_TYPE(ReportRestoreResp), QV_RECORD_TYPE(ReportRestoreList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kRestoreLogRows[] = {
    QV_MESSAGE_ROW(RestoreLog, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportRestore, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& RestoreLogMessageTable() {
    static const CApiMessageTable s_Table({kRestoreLogRows});
    return s_Table;
}

// A log row whose every field holds a value of its own.
RestoreLogList NumberedRestoreRow() {
    RestoreLogList row;
    row.m_lRestoreID = 1;
    row.m_lAccountID = 2;
    row.m_lBoxID = 3;
    row.m_lReqID = 4;
    row.m_lSetID = 5;
    row.m_sAccountNum = "A6";
    row.m_sQvBoxNumber = "B7";
    row.m_sSetName = "S8";
    row.m_lSetType = 9;
    row.m_nRestoreType = kRestoreTypeMedia;
    row.m_dRestoreSize = 1.5;
    row.m_lRestoreTime = 1700000000;
    row.m_lSessionID = 13;
    row.m_lFlags = 14;
    row.m_lReasonID = 15;
    row.m_lTermEnd = 1704067200;
    row.m_sCompanyName = "C17";
    return row;
}

const char* const kNumberedRestoreRowHex =
    "00000001" "00000002" "00000003" "00000004" "00000005"
    "00000004" "00410036" "00000004" "00420037" "00000004" "00530038"
    "00000009" "000003e9" "3ff8000000000000" "6553f100" "0000000d"
    "0000000e" "0000000f" "65920080" "00000006" "004300310037" "0000";

}  // namespace

QV_RECORD_CODEC_TESTS(RestoreLogFamily, kRestoreLogRecords);
QV_MESSAGE_CODEC_TESTS(RestoreLogFamily, recordcheck::MessageCases(RestoreLogMessageTable()));

TEST(RestoreLogMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kRestoreLogRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(RestoreLogRecords, NewRecordsTakeTheirStatedSizesAsZeros) {
    ExpectWireSize(RestoreLogReq(), 40);      // nine numbers, two empty texts
    ExpectWireSize(RestoreLogResp(), 4);
    ExpectWireSize(RestoreLogList(), 72);     // twelve numbers, a double, four empty texts
    ExpectWireSize(ReportRestoreReq(), 20);
    ExpectWireSize(ReportRestoreResp(), 60);  // five count and size pairs
    ExpectWireSize(ReportRestoreList(), 72);
    EXPECT_EQ(WriteRecord(RestoreLogList()), Bytes(72, 0));
    EXPECT_EQ(WriteRecord(ReportRestoreResp()), Bytes(60, 0));
}

TEST(RestoreLogRecords, TheFilterTravelsInFieldOrderWithTermEndAndFlagsLast) {
    RestoreLogReq filter;
    filter.m_nRestoreType = kRestoreTypeFileDownload;
    filter.m_lFrom = (int64_t{1} << 32) + 5;  // its low 32 bits only
    filter.m_lTo = 1700000000;
    filter.m_sAccountNum = "A";
    filter.m_sQvBoxNumber = "BC";
    filter.m_lSetID = 6;
    filter.m_lMaxRows = 100;
    filter.m_lReasonID = 8;
    filter.m_lTermEnd = 1704067200;
    filter.m_lFlags = -1;                     // no flags filter
    const std::string sHex = "00000007" "00000005" "6553f100" "00000002" "00410000" "00000004" "00420043"
                             "00000006" "00000064" "00000008" "65920080" "ffffffff";
    EXPECT_EQ(ToHex(WriteRecord(filter)), sHex);
    ExpectWireSize(filter, 48);

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        RestoreLogReq back;
        ASSERT_TRUE(ReadRecord(back, FromHex(sHex), eMode));
        EXPECT_EQ(back.m_lFrom, 5);
        EXPECT_EQ(back.m_sQvBoxNumber, "BC");
        EXPECT_EQ(back.m_lTermEnd, 1704067200);
        EXPECT_EQ(back.m_lFlags, -1) << "a negative flags filter comes back negative";
    }
}

TEST(RestoreLogRecords, ARowTravelsInFieldOrderAndItsCopyKeepsEveryField) {
    const RestoreLogList row = NumberedRestoreRow();
    EXPECT_EQ(ToHex(WriteRecord(row)), kNumberedRestoreRowHex);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        RestoreLogList back;
        ASSERT_TRUE(ReadRecord(back, FromHex(kNumberedRestoreRowHex), eMode));
        EXPECT_EQ(recordcheck::DifferentFields(RestoreLogList::Layout(), &row, &back), "");
    }
    const RestoreLogList copy(row);
    EXPECT_EQ(recordcheck::DifferentFields(RestoreLogList::Layout(), &row, &copy), "");

    // A restore time past 2038 is cut to its low 32 bits and comes back
    // negative: the wire holds no more.
    RestoreLogList late;
    late.m_lRestoreTime = 0x80000000;
    RestoreLogList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(late)));
    EXPECT_EQ(back.m_lRestoreTime, -2147483648LL);
}

TEST(RestoreLogMessages, TheCountAnswerIsItsHeaderAloneAndTheTermListItsItems) {
    // Operation 4: the request's header for the answer's header.
    RestoreLog_Response_Msg count;
    count.m_Header.m_lCount = 12345;
    EXPECT_EQ(ToHex(WriteBody(count, 1)), "00003039");
    RestoreLog_Response_Msg countBack;
    ASSERT_TRUE(ReadBody(FromHex("00003039"), countBack, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(countBack.m_Header.m_lCount, 12345);
    EXPECT_TRUE(countBack.m_Items.empty());

    // Operation 5: one item per term, only its term end set.
    RestoreLog_Response_Msg terms;
    for (int64_t nTermEnd : {1701388800, 1704067200}) {
        RestoreLogList item;
        item.m_lTermEnd = nTermEnd;
        terms.m_Items.push_back(item);
    }
    const Bytes body = WriteBody(terms, 2);
    ASSERT_EQ(body.size(), 4u + 2 * 72u);
    EXPECT_EQ(ToHex(Bytes(body.begin(), body.begin() + 4)), "00000002");
    EXPECT_EQ(ToHex(Bytes(body.begin() + 4 + 64, body.begin() + 4 + 68)), "65692200");  // the first term end
    RestoreLog_Response_Msg termsBack;
    ASSERT_TRUE(ReadBody(body, termsBack, 2, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(termsBack.m_Items.size(), 2u);
    EXPECT_EQ(termsBack.m_Items[1].m_lTermEnd, 1704067200);

    // Operation 2: the filter, then the request's items that select rows.
    RestoreLog_Request_Msg largest;
    largest.m_Header.m_lMaxRows = 10;
    RestoreLogList select;
    select.m_sQvBoxNumber = "B";
    largest.m_Items.push_back(select);
    const Bytes request = WriteBody(largest, 3);
    EXPECT_EQ(request.size(), 40u + 4u + 76u);
    EXPECT_EQ(largest.GetSize(nullptr, 3), static_cast<int64_t>(request.size()));
    RestoreLog_Request_Msg requestBack;
    ASSERT_TRUE(ReadBody(request, requestBack, 3, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(requestBack.m_Header.m_lMaxRows, 10);
    ASSERT_EQ(requestBack.m_Items.size(), 1u);
    EXPECT_EQ(requestBack.m_Items[0].m_sQvBoxNumber, "B");
}

TEST(RestoreLogMessages, TheSummaryTravelsInFieldOrderAndAnAnswersCloneKeepsItsRows) {
    ReportRestoreReq request;
    request.m_lFrom = 1;
    request.m_lTo = 2;
    request.m_sQvBoxNumber = "B";
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000001" "00000002" "00000000" "00000002" "00420000" "00000000");

    ReportRestoreList customer;
    customer.m_nRowType = kReportRestoreRowCustomerTotal;
    customer.m_lRowKey = 77;
    customer.m_sRowName = "A1";
    customer.m_lType1Count = 1;
    customer.m_dType1Size = 0.5;
    customer.m_lType1001Count = 2;
    customer.m_dType1001Size = 1;
    customer.m_lType9Count = 3;
    customer.m_dType9Size = 2;
    customer.m_lType7Count = 4;
    customer.m_dType7Size = 4;
    customer.m_lTotalCount = 10;
    customer.m_dTotalSize = 7.5;
    EXPECT_EQ(ToHex(WriteRecord(customer)),
              "00000002" "0000004d" "00000004" "00410031" "00000001" "3fe0000000000000" "00000002"
              "3ff0000000000000" "00000003" "4000000000000000" "00000004" "4010000000000000" "0000000a"
              "401e000000000000");

    ReportRestoreResp totals;
    totals.m_lType7Count = 4;
    totals.m_dTotalSize = 7.5;
    EXPECT_EQ(ToHex(WriteRecord(totals)), std::string(72, '0') + "00000004" "0000000000000000" "00000000"
                                                                  "401e000000000000");

    ReportRestore_Response_Msg answer;
    answer.m_Header = totals;
    answer.m_Items.push_back(customer);
    answer.m_Items.push_back(customer);
    answer.m_Items[0].m_nRowType = kReportRestoreRowCustomerStart;
    std::unique_ptr<Abstract_Api_Structure> pClone(answer.Clone());
    auto* pTyped = dynamic_cast<ReportRestore_Response_Msg*>(pClone.get());
    ASSERT_NE(pTyped, nullptr) << "a clone is of the message's own class";
    EXPECT_EQ(pTyped->m_nMessageId, 5296);
    EXPECT_EQ(pTyped->m_nVersion, 2);
    ASSERT_EQ(pTyped->m_Items.size(), 2u);
    EXPECT_EQ(pTyped->m_Items[0].m_nRowType, kReportRestoreRowCustomerStart);
    EXPECT_EQ(ToHex(WriteBody(*pTyped, 3)), ToHex(WriteBody(answer, 3)));
}
