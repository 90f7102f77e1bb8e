// The seeded backup and import records through the record checks
// (common/recordcheck.h), then the raw arrays of the file signature answer.
#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/initialimportrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kInitialImportRecords[] = {
    QV_RECORD_TYPE(GetFileSignatureReq), QV_RECORD_TYPE(GetFileSignatureResp), QV_RECORD_TYPE(GetFileSignatureList),
    QV_RECORD_TYPE(SetInitCompletedReq), QV_RECORD_TYPE(SetInitCompletedResp), QV_RECORD_TYPE(SetInitCompletedList),
    QV_RECORD_TYPE(CheckBackupSetReq),   QV_RECORD_TYPE(CheckBackupSetResp),   QV_RECORD_TYPE(CheckBackupSetList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(InitialImport, kInitialImportRecords);

TEST(InitialImportRecords, SignatureArraysTravelAsSixteenRawBytes) {
    // No length words: 16 bytes, int32, 16 bytes, int32, 16 bytes, whatever
    // the arrays hold (a NUL in the middle included).
    GetFileSignatureResp answer;
    memset(answer.m_Field1, 0xAB, sizeof answer.m_Field1);
    answer.m_Field3[15] = 1;
    memcpy(answer.m_Field5, "abc\0defghijklmno", 16);
    answer.m_nField2 = 2;
    answer.m_nField4 = -3;
    const Bytes b = WriteRecord(answer);
    EXPECT_EQ(b, FromHex("abababababababababababababababab"
                         "00000002"
                         "00000000000000000000000000000001"
                         "fffffffd"
                         "61626300646566676869 6a6b6c6d6e6f"));
    EXPECT_EQ(apirecord::GetSize(answer), 56);
    GetFileSignatureResp back;
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_TRUE(apirecord::Equal(back, answer));
}
