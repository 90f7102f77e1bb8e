// The business parameter, charge and currency records through the record
// tests (common/recordcheck.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/records/chargerecords.h"

namespace {

const recordcheck::RecordType kChargeRecords[] = {
    QV_RECORD_TYPE(BusinessParmReq),  QV_RECORD_TYPE(BusinessParmResp),  QV_RECORD_TYPE(BusinessParmList),
    QV_RECORD_TYPE(ChargeDetailsReq), QV_RECORD_TYPE(ChargeDetailsResp), QV_RECORD_TYPE(ChargeDetailsList),
    QV_RECORD_TYPE(ChargeItemReq),    QV_RECORD_TYPE(ChargeItemResp),    QV_RECORD_TYPE(ChargeItemList),
    QV_RECORD_TYPE(CurrencyReq),      QV_RECORD_TYPE(CurrencyResp),      QV_RECORD_TYPE(CurrencyList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Charge, kChargeRecords);

TEST(ChargeRecords, StatedSizes) {
    recordcheck::ExpectWireSize(BusinessParmReq(), 0);
    recordcheck::ExpectWireSize(BusinessParmResp(), 0);
    recordcheck::ExpectWireSize(ChargeDetailsResp(), 0);
    recordcheck::ExpectWireSize(ChargeItemResp(), 0);
    recordcheck::ExpectWireSize(CurrencyReq(), 0);
    recordcheck::ExpectWireSize(CurrencyResp(), 0);
}

TEST(ChargeRecords, CurrencyCarriesAtMost255Characters) {
    // 300 characters in the 768-byte array: 255 units travel (510 bytes and
    // two fill bytes), and the sign's position follows right behind them.
    CurrencyList currency;
    memset(currency.m_szCurrency, 'e', 300);
    currency.m_nCurrencyPos = 1;
    const Bytes bytes = recordcheck::WriteRecord(currency);
    recordcheck::ExpectWireSize(currency, 4 + 512 + 4);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0, 0, 0, 1}));

    CurrencyList readBack;
    ASSERT_TRUE(recordcheck::ReadRecord(readBack, bytes));
    EXPECT_EQ(std::string(readBack.m_szCurrency), std::string(255, 'e'));
    EXPECT_EQ(readBack.m_nCurrencyPos, 1);
}
