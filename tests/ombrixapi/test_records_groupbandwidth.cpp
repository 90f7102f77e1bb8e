// The group administration and bandwidth messages (ombrixapi/operator/
// groupbandwidthmessages.h) and the sharing item GrpAdminList
// (records/grpcustomerrecords.h) through the record and message checks
// (common/recordcheck.h); the schedule records run through their own
// family's (test_records_bandwidthschedule.cpp).  Then the bodies the
// consoles and the billing link rely on: a GrpAdmin request that starts
// with admin_type, GrpBandwidth bodies that start with the item count, the
// sharing item's five fields in order, and a peer's schedule name of more
// than 50 characters taken cut with the next field in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kGroupBandwidthRecords[] = {
    QV_RECORD_TYPE(GrpAdminReq),     QV_RECORD_TYPE(GrpAdminResp),     QV_RECORD_TYPE(GrpAdminList),
    QV_RECORD_TYPE(GrpBandwidthReq), QV_RECORD_TYPE(GrpBandwidthResp), QV_RECORD_TYPE(GrpBandwidthList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kGroupBandwidthRows[] = {
    QV_MESSAGE_ROW(GrpAdmin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GrpBandwidth, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BandwidthSchedule, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BandwidthScheduleDetails, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& GroupBandwidthMessages() {
    static const CApiMessageTable s_Table({kGroupBandwidthRows});
    return s_Table;
}

constexpr int kGrpHeaderPart = 1;
constexpr int kGrpItemsPart = 2;

}  // namespace

QV_RECORD_CODEC_TESTS(GroupBandwidth, kGroupBandwidthRecords);
QV_MESSAGE_CODEC_TESTS(GroupBandwidth, recordcheck::MessageCases(GroupBandwidthMessages()));

TEST(GroupBandwidthMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kGroupBandwidthRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(GroupBandwidthRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(GrpAdminReq(), 4);
    for (const Bytes& empty : {WriteRecord(GrpAdminResp()), WriteRecord(GrpBandwidthReq()),
                               WriteRecord(GrpBandwidthResp()), WriteRecord(BandwidthScheduleResp())})
        EXPECT_TRUE(empty.empty());
    ExpectWireSize(GrpAdminList(), 20);  // two numbers, three texts
    ExpectWireSize(GrpBandwidthList(), 16);
}

TEST(GroupBandwidthMessages, AnAdminRequestStartsWithItsTypeAndASharingItemTravelsItsFiveFieldsInOrder) {
    GrpAdmin_Request_Msg request;
    request.m_Header.m_nAdminType = kGrpAdminCheckClients;
    request.m_Items.resize(1);
    GrpAdminList& item = request.m_Items[0];
    item.m_nAccountId = 7;
    item.m_sAccountNum = "A1";
    item.m_sCompanyName = "Co";
    item.m_nBoxId = -2;
    item.m_sBoxSnum = "S9";
    const Bytes itemBytes = Concat(Concat(Concat(Concat(BE32(7), ByteCountedUnits("A1")), ByteCountedUnits("Co")),
                                          BE32(0xfffffffe)),
                                   ByteCountedUnits("S9"));
    const Bytes body = WriteBody(request, kGrpHeaderPart | kGrpItemsPart);
    EXPECT_EQ(ToHex(body), ToHex(Concat(FromHex("00000005" "00000001"), itemBytes)));
    ExpectWireSize(item, itemBytes.size());

    GrpAdmin_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kGrpHeaderPart | kGrpItemsPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nAdminType, kGrpAdminCheckClients);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_TRUE(recordcheck::DifferentFields(GrpAdminList::Layout(), &back.m_Items[0], &item).empty());

    // The answer's header writes nothing: a list of customers is the count
    // and the items.
    GrpAdmin_Response_Msg answer;
    answer.m_Items.resize(1);
    answer.m_Items[0] = item;
    EXPECT_EQ(ToHex(WriteBody(answer, kGrpHeaderPart | kGrpItemsPart)), ToHex(Concat(BE32(1), itemBytes)));
    GrpAdmin_Response_Msg none;
    EXPECT_EQ(ToHex(WriteBody(none, kGrpHeaderPart | kGrpItemsPart)), "00000000");
}

TEST(GroupBandwidthMessages, BandwidthBodiesStartWithTheCountAndAGroupWithoutScheduleHasAnEmptyName) {
    GrpBandwidth_Request_Msg save;
    save.m_Items.resize(2);
    save.m_Items[0] = {3, 512, 9, "Night"};
    save.m_Items[1] = {4, -1, 0, ""};
    const Bytes body = WriteBody(save, kGrpHeaderPart | kGrpItemsPart);
    EXPECT_EQ(ToHex(body), ToHex(Concat(Concat(FromHex("00000002" "00000003" "00000200" "00000009"),
                                               ByteCountedUnits("Night")),
                                        FromHex("00000004" "ffffffff" "00000000" "00000000"))));
    EXPECT_EQ(save.GetSize(nullptr, kGrpHeaderPart | kGrpItemsPart), static_cast<int64_t>(body.size()));
    GrpBandwidth_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kGrpHeaderPart | kGrpItemsPart, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[0].m_sScheduleName, "Night");
    EXPECT_EQ(back.m_Items[1].m_nBandwidth, -1);
    EXPECT_EQ(back.m_Items[1].m_nScheduleId, 0);
    EXPECT_TRUE(back.m_Items[1].m_sScheduleName.empty());

    // Both headers empty: the list without items is the count alone.
    GrpBandwidth_Response_Msg none;
    EXPECT_EQ(ToHex(WriteBody(none, kGrpHeaderPart | kGrpItemsPart)), "00000000");
}

TEST(GroupBandwidthMessages, APeersScheduleNameOver50CharactersIsCutWithTheNextFieldInPlace) {
    const std::string sLong(53, 'w');
    // A list of two schedules, the first's name 53 units long.
    const Bytes body = Concat(Concat(Concat(Concat(BE32(2), BE32(11)), CountedUnits(sLong)), BE32(12)),
                              CountedUnits("Day"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BandwidthSchedule_Response_Msg back;
        ASSERT_TRUE(ReadBody(body, back, kGrpHeaderPart | kGrpItemsPart, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(back.m_Items[0].m_nScheduleId, 11);
        EXPECT_EQ(std::string(back.m_Items[0].m_szName), sLong.substr(0, 50));
        EXPECT_EQ(back.m_Items[1].m_nScheduleId, 12);
        EXPECT_EQ(std::string(back.m_Items[1].m_szName), "Day");
    }

    // The details' header alike, its points read in step behind it; and
    // this side sends no more than 50 of a longer name.
    const Bytes details = Concat(Concat(Concat(BE32(0), CountedUnits(sLong)), BE32(1)), FromHex("000005a0" "00000040"));
    BandwidthScheduleDetails_Request_Msg store;
    ASSERT_TRUE(ReadBody(details, store, kGrpHeaderPart | kGrpItemsPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(std::string(store.m_Header.m_szName), sLong.substr(0, 50));
    ASSERT_EQ(store.m_Items.size(), 1u);
    EXPECT_EQ(store.m_Items[0].m_nWeekMinute, 1440);
    EXPECT_EQ(store.m_Items[0].m_nLimit, 64);
    BandwidthScheduleList named;
    named.m_nScheduleId = 11;
    std::fill(named.m_szName, named.m_szName + 60, 'w');
    EXPECT_EQ(ToHex(WriteRecord(named)), ToHex(Concat(BE32(11), CountedUnits(sLong.substr(0, 50)))));
}
