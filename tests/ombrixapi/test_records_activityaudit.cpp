// The activity stop, audit trail and mail utility messages (ombrixapi/
// operator/activityauditmessages.h) through the message checks
// (common/recordcheck.h); their records run through their own families'
// checks (test_records_audit.cpp, test_records_systemadmin.cpp).  Then the
// bytes the consoles rely on: the audit filters and rows in wire order, user
// ids cut to 20 characters with the reader in step, remarks up to the
// archive's cap with size and bytes agreeing, the stop request's lone id and
// the mail utility's empty answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/activityauditmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

using recordcheck::kAllParts;
constexpr ApiMessageEntry kActivityAuditRows[] = {
    QV_MESSAGE_ROW(AuditTrail, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StopActivity, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(MapiUtility, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ActivityAuditMessages() {
    static const CApiMessageTable s_Table({kActivityAuditRows});
    return s_Table;
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(ActivityAudit, recordcheck::MessageCases(ActivityAuditMessages()));

TEST(ActivityAuditMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kActivityAuditRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ActivityAuditRecords, TheAuditFiltersAndARowStandInTheirWireOrder) {
    // Latest time, earliest time, user id, table number, change type.
    AuditTrailReq filters;
    filters.m_nLatestTime = 200;
    filters.m_nEarliestTime = 100;
    strcpy(filters.m_szUserId, "op");
    filters.m_nTableId = 5;
    filters.m_nType = 3;
    EXPECT_EQ(ToHex(WriteRecord(filters)), "000000c8" "00000064" "00000002" "006f0070" "00000005" "00000003");
    // All empty: every row; 20 bytes.
    ExpectWireSize(AuditTrailReq(), 20);
    ExpectWireSize(AuditTrailResp(), 0);

    // Time, user id, change type, table number, remark.
    AuditTrailList row;
    row.m_nTime = -1;
    strcpy(row.m_szUserId, "u");
    row.m_nType = 2;
    row.m_nTableId = 7;
    row.m_sRemark = "x";
    EXPECT_EQ(ToHex(WriteRecord(row)), "ffffffff" "00000001" "00750000" "00000002" "00000007" "00000002" "00780000");
    ExpectWireSize(AuditTrailList(), 20);
}

TEST(ActivityAuditRecords, AUserIdIsCutTo20CharactersAndTheFieldsBehindItReadWhereTheyStand) {
    const std::string sUser(25, 'u');
    // Written: the first 20 of a longer id.
    AuditTrailList row;
    memset(row.m_szUserId, 'u', sizeof row.m_szUserId - 1);
    Bytes expected = Concat(FromHex("00000000"), CountedUnits(std::string(20, 'u')));
    expected = Concat(expected, FromHex("00000000" "00000000" "00000000"));
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(expected));

    // Read: a peer's 25-character id keeps 20; the rest is skipped.
    Bytes body = Concat(FromHex("00000010"), CountedUnits(sUser));
    body = Concat(body, FromHex("00000003" "00000009"));
    body = Concat(body, ByteCountedUnits("changed"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        AuditTrailList back;
        ASSERT_TRUE(ReadRecord(back, body, eMode));
        EXPECT_EQ(std::string(back.m_szUserId), sUser.substr(0, 20));
        EXPECT_EQ(back.m_nTime, 16);
        EXPECT_EQ(back.m_nType, 3);
        EXPECT_EQ(back.m_nTableId, 9);
        EXPECT_EQ(back.m_sRemark, "changed");
    }
}

TEST(ActivityAuditRecords, ALongRemarkTravelsUpToTheArchivesCapAndItsSizeIsWhatIsWritten) {
    AuditTrail_Response_Msg answer;
    for (const size_t nLength : {size_t{7000}, size_t{9000}}) {
        AuditTrailList row;
        row.m_sRemark = std::string(nLength, 'r');
        answer.m_Items.push_back(row);
    }
    const Bytes body = WriteBody(answer, 2);
    EXPECT_EQ(answer.GetSize(nullptr, 2), static_cast<int64_t>(body.size()));
    EXPECT_EQ(body.size(), 4u + (16 + 4 + 14000) + (16 + 4 + 15152));
    AuditTrail_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[0].m_sRemark, std::string(7000, 'r'));
    EXPECT_EQ(back.m_Items[1].m_sRemark, std::string(7575, 'r'));
}

TEST(ActivityAuditMessages, AStopRequestIsItsIdAloneAndItsAnswerEmpty) {
    StopActivity_Request_Msg request;
    request.m_Header.m_nActivityId = (int64_t{1} << 32) + 7;
    request.m_Items.resize(2);
    // The row sends the header only: no item count.
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "00000007");
    StopActivity_Request_Msg back;
    ASSERT_TRUE(ReadBody(FromHex("fffffffe"), back, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nActivityId, -2);
    EXPECT_TRUE(back.m_Items.empty());
    StopActivity_Response_Msg answer;
    EXPECT_EQ(answer.GetSize(nullptr, 1), 0);
    EXPECT_TRUE(WriteBody(answer, 1).empty());
}

TEST(ActivityAuditMessages, TheMailUtilityAnswersAHeaderOfZeroOrACountOfNoItems) {
    // Operation 2 or 3: the request's header out, a header whose number is 0
    // back.
    MapiUtility_Request_Msg request;
    request.m_Header.m_nField3 = 1;
    strcpy(request.m_Header.m_szField1, "a");
    request.m_Header.m_sField4 = "b";
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "00000001" "00610000" "00000000" "00000001" "00000002" "00620000");
    MapiUtility_Response_Msg answer;
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "00000000");
    // Operation 0 or 1: nothing out, an item count of 0 back.
    EXPECT_EQ(ToHex(WriteBody(answer, 2)), "00000000");
    MapiUtility_Response_Msg back;
    ASSERT_TRUE(ReadBody(FromHex("00000000"), back, 2, TestChannelMode::OneByte).bExact);
    EXPECT_TRUE(back.m_Items.empty());
    ExpectWireSize(MapiUtilityList(), 8);
}
