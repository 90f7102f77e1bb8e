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

// The record takes nBytes on the wire: as sized and as written.
template <class R>
void ExpectWireSize(const R& record, size_t nBytes) {
    SCOPED_TRACE(R::Layout().pszName);
    EXPECT_EQ(apirecord::GetSize(record), static_cast<int64_t>(nBytes));
    EXPECT_EQ(recordcheck::WriteRecord(record).size(), nBytes);
}

}  // namespace

QV_RECORD_CODEC_TESTS(StorageSize, kStorageSizeRecords);

TEST(StorageSizeRecords, StatedSizes) {
    ExpectWireSize(BoxSizeList(), 6 * 4 + 16 * 8);           // 152
    ExpectWireSize(CStatisticScanList(), 9 * 4 + 4 + 7 * 8);  // 96: one float
    ExpectWireSize(BoxSizeResp(), 0);
    ExpectWireSize(ClientQuotaResp(), 0);
    ExpectWireSize(CustomerQuotaResp(), 0);
    ExpectWireSize(CStatisticScanReq(), 0);
}
