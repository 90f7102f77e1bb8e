// The shared library file, public file and recovery records through the
// record tests (common/recordcheck.h), and the sizes their rows are known
// to take.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/recordcheck.h"
#include "ombrixapi/records/clientlibraryrecords.h"

namespace {

const recordcheck::RecordType kClientLibraryRecords[] = {
    QV_RECORD_TYPE(PubFileReq),     QV_RECORD_TYPE(PubFileResp),     QV_RECORD_TYPE(PubFileList),
    QV_RECORD_TYPE(PublicFileReq),  QV_RECORD_TYPE(PublicFileResp),  QV_RECORD_TYPE(PublicFileList),
    QV_RECORD_TYPE(RecoveryReq),    QV_RECORD_TYPE(RecoveryResp),    QV_RECORD_TYPE(RecoveryList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(ClientLibrary, kClientLibraryRecords);

TEST(ClientLibraryRecords, StatedSizes) {
    recordcheck::ExpectWireSize(PubFileList(), 24);
    recordcheck::ExpectWireSize(PublicFileReq(), 28);
    recordcheck::ExpectWireSize(PubFileResp(), 0);
    recordcheck::ExpectWireSize(RecoveryResp(), 0);
}

TEST(ClientLibraryRecords, PublicFileRequestBytes) {
    // 16 raw bytes without a length word, then three ints of which a 64-bit
    // value travels as its low 32 bits.
    PublicFileReq request;
    for (int i = 0; i < 16; ++i) request.m_Field1[i] = static_cast<char>(0xF0 + i);
    request.m_nField2 = 1;
    request.m_nField3 = -2;
    request.m_nField4 = (int64_t{1} << 32) + 3;
    const Bytes bytes = recordcheck::WriteRecord(request);
    EXPECT_EQ(bytes, (Bytes{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD,
                            0xFE, 0xFF, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3}));
    PublicFileReq readBack;
    ASSERT_TRUE(recordcheck::ReadRecord(readBack, bytes));
    EXPECT_EQ(readBack.m_nField3, -2);
    EXPECT_EQ(readBack.m_nField4, 3);
}
