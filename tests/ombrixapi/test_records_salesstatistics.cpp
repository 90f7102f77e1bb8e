// The customer, client and backup-set listings
// (ombrixapi/operator/salesstatisticsmessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes the consoles and the
// billing service rely on: the empty records' sizes, a filled statistics row
// in field order, an over-long account number cut with the company name read
// where it stands, and the answers without items.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSalesStatisticsRecords[] = {
    QV_RECORD_TYPE(CustomerSalesGroupReq), QV_RECORD_TYPE(CustomerSalesGroupResp),
    QV_RECORD_TYPE(CustomerSalesGroupList), QV_RECORD_TYPE(ClientStatisticsReq),
    QV_RECORD_TYPE(ClientStatisticsResp),  QV_RECORD_TYPE(ClientStatisticsList),
    QV_RECORD_TYPE(ClientBackupSetsReq),   QV_RECORD_TYPE(ClientBackupSetsResp),
    QV_RECORD_TYPE(ClientBackupSetsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kSalesStatisticsRows[] = {
    QV_MESSAGE_ROW(CustomerSalesGroup, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClientStatistics, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClientBackupSets, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& SalesStatisticsMessages() {
    static const CApiMessageTable s_Table({kSalesStatisticsRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(SalesStatistics, kSalesStatisticsRecords);
QV_MESSAGE_CODEC_TESTS(SalesStatistics, recordcheck::MessageCases(SalesStatisticsMessages()));

TEST(SalesStatisticsMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kSalesStatisticsRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(SalesStatisticsRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(CustomerSalesGroupReq(), 12);  // two empty texts and the group
    EXPECT_EQ(WriteRecord(CustomerSalesGroupReq()), Bytes(12, 0));
    ExpectWireSize(ClientStatisticsList(), 148);  // 4 + 4 texts, req_id, 16 doubles, two longs
    EXPECT_EQ(WriteRecord(ClientStatisticsList()), Bytes(148, 0));
    ExpectWireSize(ClientStatisticsReq(), 20);
    ExpectWireSize(ClientBackupSetsReq(), 12);
    ExpectWireSize(ClientBackupSetsList(), 4 + 4 + 4 + 4 + 3 * 8 + 4 + 2 * 8);
    ExpectWireSize(CustomerSalesGroupList(), 6 * 4 + 5 * 4);
    for (const recordcheck::RecordType& type : {QV_RECORD_TYPE(CustomerSalesGroupResp),
                                                QV_RECORD_TYPE(ClientStatisticsResp),
                                                QV_RECORD_TYPE(ClientBackupSetsResp)}) {
        recordcheck::CRecord header(type);
        EXPECT_TRUE(WriteRecord(header.Layout(), header.Data()).empty()) << header.Layout().pszName;
    }
}

TEST(SalesStatisticsRecords, AStatisticsRowTravelsInFieldOrder) {
    ClientStatisticsList row;
    strcpy(row.m_szAccountNum, "A1");
    strcpy(row.m_szBoxSnum, "S2");
    row.m_nReqId = 3;
    double* sizes[] = {&row.m_dProtSize,       &row.m_dProtAvg,        &row.m_dProtMax,   &row.m_dQvSize,
                       &row.m_dStoredSize,     &row.m_dQvAvg,          &row.m_dQvMax,     &row.m_dNativeSize,
                       &row.m_dNativeAvg,      &row.m_dNativeMax,      &row.m_dZekProtSize,
                       &row.m_dZekProtSizeAvg, &row.m_dZekProtSizeMax, &row.m_dZekQvSize, &row.m_dZekQvSizeAvg,
                       &row.m_dZekQvSizeMax};
    double dField = 4;
    for (double* pSize : sizes)
        *pSize = dField++;
    row.m_nLastBkupTime = (int64_t{1} << 32) + 20;  // its low 32 bits only
    row.m_nSetId = 21;

    Bytes expected = Concat(CountedUnits("A1"), CountedUnits("S2"));
    PutBE32(expected, 3);
    for (double d = 4; d <= 19; ++d)
        PutBEDouble(expected, d);
    PutBE32(expected, 20);
    PutBE32(expected, 21);
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(expected));
    ExpectWireSize(row, 156);

    ClientStatisticsList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_STREQ(back.m_szAccountNum, "A1");
    EXPECT_STREQ(back.m_szBoxSnum, "S2");
    EXPECT_EQ(back.m_dZekQvSizeMax, 19);
    EXPECT_EQ(back.m_nLastBkupTime, 20);
    EXPECT_EQ(back.m_nSetId, 21);
}

TEST(SalesStatisticsRecords, AnElevenCharacterAccountNumberGoesOutAsTenAndIsCutOnReadingWithTheCompanyNameWhole) {
    CustomerSalesGroupList item;
    item.m_nAccountId = 7;
    strcpy(item.m_szAccountNum, "ABCDEFGHIJK");  // the array holds more than the field's width
    strcpy(item.m_szCompanyName, "Acme");
    item.m_nBoxId = 9;
    const Bytes sent = WriteRecord(item);
    EXPECT_EQ(ToHex(Bytes(sent.begin(), sent.begin() + 4 + 24 + 12)),
              ToHex(Concat(Concat(BE32(7), CountedUnits("ABCDEFGHIJ")), CountedUnits("Acme"))));
    ExpectWireSize(item, sent.size());

    // A peer that sends all eleven units: ten are kept, the eleventh and its
    // padding skipped, and the fields after it read where they stand.
    Bytes peer = Concat(Concat(BE32(7), CountedUnits("ABCDEFGHIJK")), CountedUnits("Acme"));
    peer = Concat(peer, BE32(9));
    peer = Concat(peer, CountedUnits("SN"));
    peer = Concat(peer, ByteCountedUnits("desc"));
    for (uint32_t n : {2u, 5u})
        PutBE32(peer, n);
    peer = Concat(peer, CountedUnits("Group"));
    PutBE32(peer, 11);
    peer = Concat(peer, CountedUnits("Rep"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        CustomerSalesGroupList back;
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_STREQ(back.m_szAccountNum, "ABCDEFGHIJ");
        EXPECT_STREQ(back.m_szCompanyName, "Acme");
        EXPECT_EQ(back.m_nBoxId, 9);
        EXPECT_STREQ(back.m_szBoxSnum, "SN");
        EXPECT_EQ(back.m_sDescription, "desc");
        EXPECT_EQ(back.m_nStatus, 2);
        EXPECT_EQ(back.m_nGroupId, 5);
        EXPECT_STREQ(back.m_szGroupCompanyName, "Group");
        EXPECT_EQ(back.m_nRepId, 11);
        EXPECT_STREQ(back.m_szRepName, "Rep");
    }
}

TEST(SalesStatisticsMessages, AnAnswerWithoutItemsIsItsCountAlone) {
    CustomerSalesGroup_Response_Msg groups;
    ClientStatistics_Response_Msg statistics;
    ClientBackupSets_Response_Msg sets;
    for (Abstract_Api_Structure* pAnswer : {static_cast<Abstract_Api_Structure*>(&groups),
                                            static_cast<Abstract_Api_Structure*>(&statistics),
                                            static_cast<Abstract_Api_Structure*>(&sets)}) {
        EXPECT_EQ(ToHex(WriteBody(*pAnswer, 3)), "00000000") << pAnswer->m_nMessageId;
        EXPECT_TRUE(ReadBody(FromHex("00000000"), *pAnswer, 3, TestChannelMode::OneByte).bExact);
    }
}

TEST(SalesStatisticsMessages, ARequestsItemsNarrowingTheStatisticsTravelWithItsHeader) {
    ClientStatistics_Request_Msg request;
    strcpy(request.m_Header.m_szAccountNum, "ACC");
    request.m_Header.m_nRefreshZekSizes = 1;
    request.m_Items.resize(2);
    strcpy(request.m_Items[0].m_szBoxSnum, "S1");
    request.m_Items[1].m_nReqId = 4;
    ClientStatistics_Request_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(request, 3), back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_STREQ(back.m_Header.m_szAccountNum, "ACC");
    EXPECT_EQ(back.m_Header.m_nRefreshZekSizes, 1);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_STREQ(back.m_Items[0].m_szBoxSnum, "S1");
    EXPECT_EQ(back.m_Items[1].m_nReqId, 4);
}
