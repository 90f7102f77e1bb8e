// The customer, backup status, client settings, country and province
// records through the record tests (common/recordcheck.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/records/customerrecords.h"

namespace {

const recordcheck::RecordType kCustomerRecords[] = {
    QV_RECORD_TYPE(ConfigurationReq),         QV_RECORD_TYPE(ConfigurationResp),
    QV_RECORD_TYPE(ConfigurationList),        QV_RECORD_TYPE(CountryReq),
    QV_RECORD_TYPE(CountryResp),              QV_RECORD_TYPE(CountryList),
    QV_RECORD_TYPE(ProvincesReq),             QV_RECORD_TYPE(ProvincesResp),
    QV_RECORD_TYPE(ProvincesList),            QV_RECORD_TYPE(CustomerBackupStatusReq),
    QV_RECORD_TYPE(CustomerBackupStatusResp), QV_RECORD_TYPE(CustomerBackupStatusList),
    QV_RECORD_TYPE(CustomerReq),              QV_RECORD_TYPE(CustomerResp),
    QV_RECORD_TYPE(CustomerList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Customer, kCustomerRecords);

TEST(CustomerRecords, StatedSizes) {
    recordcheck::ExpectWireSize(ConfigurationResp(), 0);
    recordcheck::ExpectWireSize(CountryResp(), 0);
    recordcheck::ExpectWireSize(ProvincesResp(), 0);
    recordcheck::ExpectWireSize(CustomerBackupStatusResp(), 0);
}

TEST(CustomerRecords, BackupStatusVersionKeepsTenBytesAndSkipsTheRest) {
    // A client row whose version arrives with 12 bytes: the first 10 are
    // kept with a NUL behind them, the other 2 skipped, and the client's
    // status right behind the value is read as sent.
    CustomerBackupStatusList row;
    row.m_nBoxStatus = 7;
    row.m_nClientWarnings = 9;
    Bytes bytes = recordcheck::WriteRecord(row);
    // Three ints, the empty serial number and description, then the
    // version's length word.
    constexpr size_t kVersion = 3 * 4 + 4 + 4;
    ASSERT_EQ(Bytes(bytes.begin() + kVersion, bytes.begin() + kVersion + 4), (Bytes{0, 0, 0, 0}));
    const std::string sSent = "10.2.33-beta";
    Bytes value = {0, 0, 0, 12};
    value.insert(value.end(), sSent.begin(), sSent.end());
    bytes.erase(bytes.begin() + kVersion, bytes.begin() + kVersion + 4);
    bytes.insert(bytes.begin() + kVersion, value.begin(), value.end());

    CustomerBackupStatusList readBack;
    ASSERT_TRUE(recordcheck::ReadRecord(readBack, bytes));
    EXPECT_EQ(std::string(readBack.m_szVersion, sizeof readBack.m_szVersion), sSent.substr(0, 10) + '\0');
    EXPECT_EQ(readBack.m_nBoxStatus, 7);
    EXPECT_EQ(readBack.m_nClientWarnings, 9);
}
