// The usage report message (ombrixapi/operator/usagereportmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the stated sizes, a line's fields in wire
// order, the client number and computer name sent and kept to 12 and 50
// characters with the next field read where it stands, an accented name's
// characters as single units, the request without a body, and a cloned
// answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/usagereportmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kReportUsageRecords[] = {
    QV_RECORD_TYPE(ReportUsageReq),
    QV_RECORD_TYPE(ReportUsageResp),
    QV_RECORD_TYPE(ReportUsageList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kReportUsageRows[] = {
    QV_MESSAGE_ROW(ReportUsage, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ReportUsageMessageTable() {
    static const CApiMessageTable s_Table({kReportUsageRows});
    return s_Table;
}

// A usage line whose every field holds a value of its own.
ReportUsageList NumberedUsageLine() {
    ReportUsageList line;
    line.m_sCompanyName = "C1";
    line.m_sAccountNum = "A2";
    strcpy(line.m_szQvBoxNumber, "Q3");
    line.m_lClusID = 4;
    strcpy(line.m_szComputerName, "PC5");
    line.m_sHWID = "H6";
    line.m_dQvSize = 1024;
    line.m_dLocalUsed = 0.5;
    return line;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ReportUsageFamily, kReportUsageRecords);
QV_MESSAGE_CODEC_TESTS(ReportUsageFamily, recordcheck::MessageCases(ReportUsageMessageTable()));

TEST(ReportUsageMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kReportUsageRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ReportUsageRecords, NewRecordsTakeTheirStatedSizesAndTheRequestHasNoBody) {
    ExpectWireSize(ReportUsageReq(), 0);
    ExpectWireSize(ReportUsageResp(), 0);
    ExpectWireSize(ReportUsageList(), 40);  // a number, two doubles, five empty texts
    EXPECT_EQ(WriteRecord(ReportUsageList()), Bytes(40, 0));

    // The request goes with no parts; even its header part writes nothing.
    ReportUsage_Request_Msg request;
    EXPECT_EQ(ToHex(WriteBody(request, 0)), "");
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "");
    EXPECT_EQ(request.GetSize(nullptr, 1), 0);
}

TEST(ReportUsageRecords, ALineTravelsInFieldOrderAndComesBackWhole) {
    const ReportUsageList line = NumberedUsageLine();
    const std::string sHex = "00000004" "00430031" "00000004" "00410032" "00000002" "00510033" "00000004"
                             "00000003" "005000430035" "0000" "00000004" "00480036" "4090000000000000"
                             "3fe0000000000000";
    EXPECT_EQ(ToHex(WriteRecord(line)), sHex);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ReportUsageList back;
        ASSERT_TRUE(ReadRecord(back, FromHex(sHex), eMode));
        EXPECT_EQ(recordcheck::DifferentFields(ReportUsageList::Layout(), &line, &back), "");
    }
}

TEST(ReportUsageRecords, ClientNumberAndComputerNameAreSentAndKeptTo12And50Characters) {
    // Our side: a longer value in memory is sent cut, and sized as sent.
    ReportUsageList line;
    strcpy(line.m_szQvBoxNumber, "0123456789abcdef");
    memset(line.m_szComputerName, 'n', 60);
    const Bytes sent = WriteRecord(line);
    ExpectWireSize(line, 40 + 24 + 100);
    ReportUsageList cut;
    ASSERT_TRUE(ReadRecord(cut, sent));
    EXPECT_EQ(std::string(cut.m_szQvBoxNumber), "0123456789ab");
    EXPECT_EQ(std::string(cut.m_szComputerName), std::string(50, 'n'));

    // A peer's: 13 and 51 characters arrive as 12 and 50, the fields after
    // them whole.
    Bytes peer = Concat(ByteCountedUnits("Co"), ByteCountedUnits("Ac"));
    peer = Concat(peer, CountedUnits("ABCDEFGHIJKLM"));
    peer = Concat(peer, BE32(0xfffffffe));
    peer = Concat(peer, CountedUnits(std::string(51, 'x')));
    peer = Concat(peer, ByteCountedUnits("HW"));
    PutBEDouble(peer, 3);
    PutBEDouble(peer, 4);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ReportUsageList back;
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_EQ(std::string(back.m_szQvBoxNumber), "ABCDEFGHIJKL");
        EXPECT_EQ(back.m_lClusID, -2);
        EXPECT_EQ(std::string(back.m_szComputerName), std::string(50, 'x'));
        EXPECT_EQ(back.m_sHWID, "HW");
        EXPECT_EQ(back.m_dQvSize, 3);
        EXPECT_EQ(back.m_dLocalUsed, 4);
    }

    // A computer name of accented letters: one unit per character, each
    // back as its two UTF-8 bytes.
    ReportUsageList accented;
    strcpy(accented.m_szComputerName, "\xc3\xa9t\xc3\xa9");  // "été"
    const Bytes bytes = WriteRecord(accented);
    EXPECT_EQ(ToHex(Bytes(bytes.begin() + 16, bytes.begin() + 28)), "00000003" "00e9007400e9" "0000");
    ReportUsageList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(std::string(back.m_szComputerName), "\xc3\xa9t\xc3\xa9");
}

TEST(ReportUsageMessages, TheAnswerIsItsLinesAndItsCloneKeepsThem) {
    ReportUsage_Response_Msg answer;
    EXPECT_EQ(ToHex(WriteBody(answer, 3)), "00000000") << "an empty header, no lines";
    answer.m_Items.push_back(NumberedUsageLine());
    answer.m_Items.push_back(NumberedUsageLine());
    answer.m_Items[1].m_lClusID = 5;
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(answer.GetSize(nullptr, 3), static_cast<int64_t>(body.size()));
    ReportUsage_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[1].m_lClusID, 5);

    std::unique_ptr<Abstract_Api_Structure> pClone(answer.Clone());
    auto* pTyped = dynamic_cast<ReportUsage_Response_Msg*>(pClone.get());
    ASSERT_NE(pTyped, nullptr) << "a clone is of the message's own class";
    EXPECT_EQ(pTyped->m_nMessageId, 5206);
    EXPECT_EQ(pTyped->m_nVersion, 1);
    EXPECT_EQ(ToHex(WriteBody(*pTyped, 3)), ToHex(body));
}
