// The restore reason records and messages through the record and message
// checks (common/recordcheck.h), then their exact bytes, the report and the
// listing in every channel mode, and longs that keep only their low 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/restorereasonrecords.h"
#include "process/apimessagetable.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kRestoreReasonRecords[] = {
    QV_RECORD_TYPE(RestoreReasonReq),
    QV_RECORD_TYPE(RestoreReasonResp),
    QV_RECORD_TYPE(RestoreReasonList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kRestoreReasonRows[] = {
    QV_MESSAGE_ROW(RestoreReason, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& RestoreReasonMessages()
{
    static const CApiMessageTable s_Table({kRestoreReasonRows});
    return s_Table;
}

constexpr TestChannelMode kReasonModes[] = {TestChannelMode::Normal, TestChannelMode::OneByte,
                                      TestChannelMode::RefuseEveryOther};

}  // namespace

QV_RECORD_CODEC_TESTS(RestoreReason, kRestoreReasonRecords);
QV_MESSAGE_CODEC_TESTS(RestoreReason, recordcheck::MessageCases(RestoreReasonMessages()));

TEST(RestoreReasonRecords, ExactBytes)
{
    // The filters: nine longs and three texts, 48 bytes with the texts empty.
    ExpectWireSize(RestoreReasonReq(), 48);
    RestoreReasonReq filters;
    filters.m_nClientID = 20;
    filters.m_nFromTime = 1;
    filters.m_nToTime = 2;
    filters.m_nAccountID = 3;
    filters.m_nCountry = 4;
    filters.m_nEmployees = 5;
    filters.m_nIndustry = 6;
    filters.m_sAccountNum = "AB";
    filters.m_nSortOrder = kRestoreReasonByCompany;
    filters.m_nSpare = -1;
    EXPECT_EQ(ToHex(WriteRecord(filters)),
              "00000014" "00000001" "00000002" "00000003" "00000004" "00000005" "00000006"
              "00000004" "00410042" "00000000" "00000001" "ffffffff" "00000000");
    ExpectWireSize(RestoreReasonResp(), 16);
    RestoreReasonResp count;
    count.m_nCount = 7;
    EXPECT_EQ(ToHex(WriteRecord(count)), "00000007" "00000000" "00000000" "00000000");

    // One restore: eighteen longs, seven doubles and six texts, 152 bytes
    // with the texts empty; the doubles sit after the reason, the tenant id
    // before the last text.
    ExpectWireSize(RestoreReasonList(), 152);
    RestoreReasonList restore;
    restore.m_nReason = 9;
    restore.m_dFilesTotal = 2.5;
    restore.m_nStartTime = 0x11;
    restore.m_nTenantId = 0x22;
    restore.m_sTenantName = "T";
    const std::string sHex = ToHex(WriteRecord(restore));
    ASSERT_EQ(sHex.size(), 2 * (152u + 4u));
    EXPECT_EQ(sHex.substr(2 * 32, 2 * 12), "00000009" "4004000000000000");
    EXPECT_EQ(sHex.substr(2 * 92, 2 * 4), "00000011");
    EXPECT_EQ(sHex.substr(2 * 144, 2 * 12), "00000022" "00000002" "00540000");
}

TEST(RestoreReasonRecords, ReportAndListingTravelInEveryChannelMode)
{
    // The client's report (operation 0): the header, not read, and the items.
    RestoreReason_Request_Msg report;
    for (int i = 0; i < 3; ++i) {
        RestoreReasonList& item = report.m_Items.emplace_back();
        item.m_nBackupSetId = i + 1;
        item.m_sBackupSetName = "set " + std::to_string(i);
        item.m_sShare = "\xc3\xa9t\xc3\xa9";  // multi-byte UTF-8
        item.m_dFilesRestored = 3.0;
        item.m_nFinishTime = 1700000000 + i;
        item.m_sTenantName = "tenant";
    }
    const Bytes body = WriteMessage(report, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
    // The listing's answer (operation 1): the empty header, then the items.
    RestoreReason_Response_Msg listing;
    listing.m_Items.emplace_back().m_sCompanyName = "Company";
    listing.m_Items.back().m_nCountry = 49;
    const Bytes answer = WriteMessage(listing, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
    EXPECT_EQ(answer.size(), 16u + 4u + 152u + 16u);  // the name: 14 bytes and 2 of fill
    for (TestChannelMode eMode : kReasonModes) {
        RestoreReason_Request_Msg got;
        ASSERT_TRUE(ReadBody(body, got, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST, eMode).bExact);
        ASSERT_EQ(got.m_Items.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(apirecord::Equal(got.m_Items[i], report.m_Items[i])) << i;
        RestoreReason_Response_Msg gotListing;
        ASSERT_TRUE(ReadBody(answer, gotListing, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST, eMode).bExact);
        ASSERT_EQ(gotListing.m_Items.size(), 1u);
        EXPECT_EQ(gotListing.m_Items[0].m_sCompanyName, "Company");
        EXPECT_EQ(gotListing.m_Items[0].m_nCountry, 49);
    }
    // A report without items is the header and the count 0.
    RestoreReason_Request_Msg empty;
    EXPECT_EQ(WriteMessage(empty, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST).size(), 48u + 4u);
}

TEST(RestoreReasonRecords, TimesAndNumbersArriveAsTheirLow32Bits)
{
    RestoreReasonList restore;
    restore.m_nStartTime = 2147483648LL;
    restore.m_nFinishTime = (1LL << 32) + 5;
    restore.m_nTenantId = 0xFFFFFFFFLL;
    RestoreReasonList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(restore)));
    EXPECT_EQ(back.m_nStartTime, -2147483648LL);
    EXPECT_EQ(back.m_nFinishTime, 5);
    EXPECT_EQ(back.m_nTenantId, -1);
    RestoreReasonReq filters;
    filters.m_nFromTime = 2147483648LL;
    RestoreReasonReq filtersBack;
    ASSERT_TRUE(ReadRecord(filtersBack, WriteRecord(filters)));
    EXPECT_EQ(filtersBack.m_nFromTime, -2147483648LL);
}
