// The stored-size, quota and statistics scan records through the record
// tests (common/recordcheck.h), and the sizes their rows are known to take.
#include <gtest/gtest.h>

#include <cstddef>

#include "common/recordcheck.h"
#include "ombrixapi/records/storagesizerecords.h"

namespace {

const recordcheck::RecordType kStorageSizeRecords[] = {
    QV_RECORD_TYPE(BoxSizeReq),        QV_RECORD_TYPE(BoxSizeResp),        QV_RECORD_TYPE(BoxSizeList),
    QV_RECORD_TYPE(ClientQuotaReq),    QV_RECORD_TYPE(ClientQuotaResp),    QV_RECORD_TYPE(ClientQuotaList),
    QV_RECORD_TYPE(CustomerQuotaReq),  QV_RECORD_TYPE(CustomerQuotaResp),  QV_RECORD_TYPE(CustomerQuotaList),
    QV_RECORD_TYPE(CStatisticScanReq), QV_RECORD_TYPE(CStatisticScanResp), QV_RECORD_TYPE(CStatisticScanList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(StorageSize, kStorageSizeRecords);

TEST(StorageSizeRecords, StatedSizes) {
    recordcheck::ExpectWireSize(BoxSizeList(), 6 * 4 + 16 * 8);           // 152
    recordcheck::ExpectWireSize(CStatisticScanList(), 9 * 4 + 4 + 7 * 8);  // 96: one float
    recordcheck::ExpectWireSize(BoxSizeResp(), 0);
    recordcheck::ExpectWireSize(ClientQuotaResp(), 0);
    recordcheck::ExpectWireSize(CustomerQuotaResp(), 0);
    recordcheck::ExpectWireSize(CStatisticScanReq(), 0);
}
