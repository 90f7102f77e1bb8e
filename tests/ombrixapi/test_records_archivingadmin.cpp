// The archiving administration messages (ombrixapi/operator/
// archivingadminmessages.h) through the record and message checks
// (common/recordcheck.h), then the bytes the consoles and the billing link
// rely on: the billing scale, price tier and archive request in field order
// with their stated sizes, the filters and names as strings, and the answers
// of all four archiving messages without items as the count alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/archivingadminmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kArchivingAdminRecords[] = {
    QV_RECORD_TYPE(ZekBillingScaleReq),     QV_RECORD_TYPE(ZekBillingScaleResp),
    QV_RECORD_TYPE(ZekBillingScaleList),    QV_RECORD_TYPE(ZekBillingOptionReq),
    QV_RECORD_TYPE(ZekBillingOptionResp),   QV_RECORD_TYPE(ZekBillingOptionList),
    QV_RECORD_TYPE(ZekArchiveRequestsReq),  QV_RECORD_TYPE(ZekArchiveRequestsResp),
    QV_RECORD_TYPE(ZekArchiveRequestsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kArchivingAdminRows[] = {
    QV_MESSAGE_ROW(ZekBillingScale, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekBillingOption, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekArchiveRequests, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ArchivingAdminMessages() {
    static const CApiMessageTable s_Table({kArchivingAdminRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ArchivingAdmin, kArchivingAdminRecords);
QV_MESSAGE_CODEC_TESTS(ArchivingAdmin, recordcheck::MessageCases(ArchivingAdminMessages()));

TEST(ArchivingAdminMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kArchivingAdminRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ArchivingAdminRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ZekBillingScaleReq(), 4);
    ExpectWireSize(ZekBillingScaleResp(), 0);
    ExpectWireSize(ZekBillingScaleList(), 16);
    ExpectWireSize(ZekBillingOptionReq(), 4);
    ExpectWireSize(ZekBillingOptionResp(), 0);
    ExpectWireSize(ZekBillingOptionList(), 28);
    ExpectWireSize(ZekArchiveRequestsReq(), 16);
    EXPECT_EQ(WriteRecord(ZekArchiveRequestsReq()), Bytes(16, 0));
    ExpectWireSize(ZekArchiveRequestsResp(), 0);
    ExpectWireSize(ZekArchiveRequestsList(), 48);  // seven numbers, five empty strings
    EXPECT_EQ(WriteRecord(ZekArchiveRequestsList()), Bytes(48, 0));
}

TEST(ArchivingAdminRecords, AScaleAndAPriceTierTravelInFieldOrder) {
    ZekBillingScaleList scale;
    scale.m_nZekScaleId = (int64_t{7} << 32) + 0x10;  // its low 32 bits only
    scale.m_nInvoiceMethod = 2;
    scale.m_nCalculateMethon = -1;
    EXPECT_EQ(ToHex(WriteRecord(scale)), "00000010" "00000000" "00000002" "ffffffff");
    scale.m_sZekScaleName = "Z1";
    const Bytes named = WriteRecord(scale);
    EXPECT_EQ(ToHex(named), "00000010" "00000004" "005a0031" "00000002" "ffffffff");
    ExpectWireSize(scale, 20);
    ZekBillingScaleList back;
    ASSERT_TRUE(ReadRecord(back, named, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nZekScaleId, 0x10);
    EXPECT_EQ(back.m_sZekScaleName, "Z1");
    EXPECT_EQ(back.m_nInvoiceMethod, 2);
    EXPECT_EQ(back.m_nCalculateMethon, -1);

    ZekBillingOptionList tier;
    tier.m_nZekScaleId = 1;
    tier.m_nMaxAmount = 1024;
    tier.m_dBasePrice = 2.5;
    tier.m_dExtraPrice = -0.25;
    tier.m_nExtraPriceUnit = 1;
    const Bytes tierBytes = WriteRecord(tier);
    EXPECT_EQ(ToHex(tierBytes), "00000001" "00000400" "4004000000000000" "bfd0000000000000" "00000001");
    ZekBillingOptionList tierBack;
    ASSERT_TRUE(ReadRecord(tierBack, tierBytes, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(ZekBillingOptionList::Layout(), &tier, &tierBack).empty());
}

TEST(ArchivingAdminRecords, AnArchiveRequestAndItsFiltersTravelInFieldOrder) {
    ZekArchiveRequestsList item;
    item.m_nArchiveId = 1;
    item.m_nRequestTime = 2;
    item.m_nBoxId = 3;
    item.m_nSetId = 4;
    item.m_sQvBoxSnum = "t5";
    item.m_sAccountNum = "t6";
    item.m_sSessionLabel = "t7";
    item.m_nArchiveOptions = 8;
    item.m_nZekArchiveId = 9;
    item.m_nStatus = 65538;  // the archiving server's part ended, failed while archiving
    item.m_sCompanyName = "t11";
    item.m_sSetName = "t12";
    Bytes expected;
    for (uint32_t n = 1; n <= 4; ++n)
        PutBE32(expected, n);
    for (const char* psz : {"t5", "t6", "t7"})
        expected = Concat(expected, ByteCountedUnits(psz));
    for (uint32_t n : {8u, 9u, 65538u})
        PutBE32(expected, n);
    expected = Concat(expected, ByteCountedUnits("t11"));
    expected = Concat(expected, ByteCountedUnits("t12"));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, expected.size());
    ZekArchiveRequestsList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(ZekArchiveRequestsList::Layout(), &item, &back).empty())
        << recordcheck::DifferentFields(ZekArchiveRequestsList::Layout(), &item, &back);

    // The filters: two LIKE patterns as strings, the times after them.
    ZekArchiveRequestsReq filter;
    filter.m_sAccountNum = "A%";
    filter.m_sQvBoxSnum = "_1";
    filter.m_nFromTime = 0x11223344;
    filter.m_nToTime = -1;
    const Bytes filterBytes = WriteRecord(filter);
    EXPECT_EQ(ToHex(filterBytes), "00000004" "00410025" "00000004" "005f0031" "11223344" "ffffffff");
    ZekArchiveRequestsReq filterBack;
    ASSERT_TRUE(ReadRecord(filterBack, filterBytes, TestChannelMode::OneByte));
    EXPECT_EQ(filterBack.m_sAccountNum, "A%");
    EXPECT_EQ(filterBack.m_sQvBoxSnum, "_1");
    EXPECT_EQ(filterBack.m_nFromTime, 0x11223344);
    EXPECT_EQ(filterBack.m_nToTime, -1);
}

TEST(ArchivingAdminMessages, AnswersWithoutItemsAreTheCountAloneAndATierReplacementMayBeEmpty) {
    ZekReport_Response_Msg certificates;
    ZekBillingScale_Response_Msg scales;
    ZekBillingOption_Response_Msg tiers;
    ZekArchiveRequests_Response_Msg requests;
    for (Abstract_Api_Structure* pAnswer :
         std::initializer_list<Abstract_Api_Structure*>{&certificates, &scales, &tiers, &requests}) {
        SCOPED_TRACE(pAnswer->m_nMessageId);
        EXPECT_EQ(ToHex(WriteBody(*pAnswer, 3)), "00000000");
    }

    // Operation 0 with no items: the scale's name and the count 0 (the
    // handler then deletes every tier of the scale).
    ZekBillingOption_Request_Msg replace;
    replace.m_Header.m_sZekScaleName = "S";
    const Bytes body = WriteBody(replace, 3);
    EXPECT_EQ(ToHex(body), "00000002" "00530000" "00000000");
    ZekBillingOption_Request_Msg back;
    back.m_Items.resize(2);
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_sZekScaleName, "S");
    EXPECT_TRUE(back.m_Items.empty());
}
