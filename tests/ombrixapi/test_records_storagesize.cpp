// The stored-size, quota and statistics scan records and the quota messages
// through the record and message tests (common/recordcheck.h), the sizes
// their rows are known to take and the bytes of the quota items.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/storagesizerecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kStorageSizeRecords[] = {
    QV_RECORD_TYPE(BoxSizeReq),        QV_RECORD_TYPE(BoxSizeResp),        QV_RECORD_TYPE(BoxSizeList),
    QV_RECORD_TYPE(ClientQuotaReq),    QV_RECORD_TYPE(ClientQuotaResp),    QV_RECORD_TYPE(ClientQuotaList),
    QV_RECORD_TYPE(CustomerQuotaReq),  QV_RECORD_TYPE(CustomerQuotaResp),  QV_RECORD_TYPE(CustomerQuotaList),
    QV_RECORD_TYPE(CStatisticScanReq), QV_RECORD_TYPE(CStatisticScanResp), QV_RECORD_TYPE(CStatisticScanList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kQuotaRows[] = {
    QV_MESSAGE_ROW(CustomerQuota, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClientQuota, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& QuotaMessages() {
    static const CApiMessageTable s_Table({kQuotaRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(StorageSize, kStorageSizeRecords);
QV_MESSAGE_CODEC_TESTS(Quota, recordcheck::MessageCases(QuotaMessages()));

TEST(StorageSizeRecords, StatedSizes) {
    recordcheck::ExpectWireSize(BoxSizeList(), 6 * 4 + 16 * 8);           // 152
    recordcheck::ExpectWireSize(CStatisticScanList(), 9 * 4 + 4 + 7 * 8);  // 96: one float
    recordcheck::ExpectWireSize(BoxSizeResp(), 0);
    recordcheck::ExpectWireSize(ClientQuotaResp(), 0);
    recordcheck::ExpectWireSize(CustomerQuotaResp(), 0);
    recordcheck::ExpectWireSize(CStatisticScanReq(), 0);
}

TEST(StorageSizeRecords, CustomerQuotaWithEmptyTextsIs104BytesInFieldOrder) {
    CustomerQuota_Response_Msg answer;
    CustomerQuotaList& quota = answer.m_Items.emplace_back();
    quota.m_nAccountID = 7;
    quota.m_nFlag = 1 | 8;
    quota.m_nQuota = 2;
    quota.m_nQuotaUnit = 1;
    quota.m_nStopLevel = 10;
    quota.m_nLastWarningTime = 0x5F5E1000;
    quota.m_dUsedSize = 2.0;
    quota.m_nField25 = -1;
    recordcheck::ExpectWireSize(quota, 104);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(answer, 2)),
              "00000001"                                        // count
              "00000007" "00000000" "00000000"                  // account, number and company: empty
              "00000009" "00000002" "00000001" "00000000"       // flags, quota, unit, method
              "00000000" "00000000" "00000000" "0000000a"       // warning levels, stop level
              "00000000" "00000000" "00000000"                  // client quota, unit, method
              "00000000" "00000000" "00000000" "00000000"       // client warning levels, stop level
              "00000000" "5f5e1000"                             // last warning level and time
              "4000000000000000"                                // current size
              "00000000" "00000000" "00000000" "ffffffff");     // reserved
    recordcheck::ExpectWireSize(CustomerQuotaReq(), 16);
}

TEST(StorageSizeRecords, ClientQuotaWithEmptyTextsIs84BytesInFieldOrder) {
    ClientQuota_Response_Msg answer;
    ClientQuotaList& quota = answer.m_Items.emplace_back();
    quota.m_nBoxId = 20;
    quota.m_nAccountID = 7;
    quota.m_nFlag = 256 | 512;
    quota.m_nQuota = (int64_t{1} << 32) + 2;   // a long travels as its low 32 bits
    quota.m_nQuotaUnit = 2;
    quota.m_nMethod = 1;
    quota.m_nWarningLevel1 = 75;
    quota.m_nWarningLevel2 = 85;
    quota.m_nWarningLevel3 = 95;
    quota.m_nStopLevel = 10;
    quota.m_dUsedSize = 1.0;
    recordcheck::ExpectWireSize(quota, 84);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(answer, 2)),
              "00000001"                                        // count
              "00000014" "00000000" "00000007"                  // client, its number: empty, account
              "00000000" "00000000"                             // company (text), account number: empty
              "00000300" "00000002" "00000002" "00000001"       // flags, quota, unit, method
              "0000004b" "00000055" "0000005f" "0000000a"       // warning levels, stop level
              "00000000" "00000000"                             // last warning level and time
              "3ff0000000000000"                                // current size
              "00000000" "00000000" "00000000" "00000000");     // reserved
    recordcheck::ExpectWireSize(ClientQuotaReq(), 20);
}

// The company name of a client quota is a text of any length, that of a
// customer quota a string cut at 50 characters; the fields behind either
// arrive whole.
TEST(StorageSizeRecords, QuotaCompanyNamesTravelAsTextAndAsCutString) {
    ClientQuotaList client;
    client.m_sCompanyName = std::string(60, 'c');
    memset(client.m_szBoxSerial, 's', 20);
    client.m_nAccountID = 7;
    ClientQuotaList clientBack;
    ASSERT_TRUE(ReadRecord(clientBack, WriteRecord(client)));
    EXPECT_EQ(clientBack.m_sCompanyName, std::string(60, 'c'));
    EXPECT_EQ(std::string(clientBack.m_szBoxSerial), std::string(12, 's'));
    EXPECT_EQ(clientBack.m_nAccountID, 7);

    CustomerQuotaList customer;
    memset(customer.m_szCompanyName, 'c', 60);
    customer.m_nFlag = 1;
    CustomerQuotaList customerBack;
    ASSERT_TRUE(ReadRecord(customerBack, WriteRecord(customer)));
    EXPECT_EQ(std::string(customerBack.m_szCompanyName), std::string(50, 'c'));
    EXPECT_EQ(customerBack.m_nFlag, 1);
}
