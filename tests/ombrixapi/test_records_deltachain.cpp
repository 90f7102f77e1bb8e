// The delta-chain information record through the record checks
// (common/recordcheck.h), then its exact bytes: two XDR ints, the low 32
// bits of each value, read back sign-extended.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/deltachainrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kDeltaChainRecords[] = {
    QV_RECORD_TYPE(DeltaChainInfoList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(DeltaChain, kDeltaChainRecords);

TEST(DeltaChainRecords, InfoIsTwoXdrIntsOfEightBytes) {
    struct Case {
        int64_t nType;
        int64_t nLength;
        const char* pszHex;
        int64_t nTypeBack;
        int64_t nLengthBack;
    };
    const Case cases[] = {
        {7, 12, "000000070000000c", 7, 12},
        {0, 9, "0000000000000009", 0, 9},
        // Only the low 32 bits travel; a negative value comes back as itself,
        // a value beyond 32 bits as its low half.
        {-1, 0x100000003LL, "ffffffff00000003", -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszHex);
        DeltaChainInfoList info;
        info.m_lBackupType = c.nType;
        info.m_lChainLength = c.nLength;
        EXPECT_EQ(ToHex(WriteRecord(info)), c.pszHex);
        ExpectWireSize(info, 8);
        DeltaChainInfoList back;
        ASSERT_TRUE(ReadRecord(back, FromHex(c.pszHex)));
        EXPECT_EQ(back.m_lBackupType, c.nTypeBack);
        EXPECT_EQ(back.m_lChainLength, c.nLengthBack);
    }
}
