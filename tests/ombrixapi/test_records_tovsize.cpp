// The billing size and session records through the record checks, and their
// wire forms: ids and times as their low 32 bits read back sign-extended,
// sizes as XDR doubles, the fixed item widths (32, 20, 40, 28 and 40
// bytes), the session request's client number cut at 15,150 bytes with the
// excess dropped.
#include <gtest/gtest.h>

#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/tovsizerecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace tovsizerecordstest {
namespace {

// A message defined by its Req, Resp and List records needs all three here and a row in
// kTovSizeRows. The five rows there match these fifteen records.
const recordcheck::RecordType kTovSizeRecords[] = {
    QV_RECORD_TYPE(TovSetSizeReq),          QV_RECORD_TYPE(TovSetSizeResp),
    QV_RECORD_TYPE(TovSetSizeList),         QV_RECORD_TYPE(TovQvBoxActivitiesReq),
    QV_RECORD_TYPE(TovQvBoxActivitiesResp), QV_RECORD_TYPE(TovQvBoxActivitiesList),
    QV_RECORD_TYPE(TovBoxSizeHistoryReq),   QV_RECORD_TYPE(TovBoxSizeHistoryResp),
    QV_RECORD_TYPE(TovBoxSizeHistoryList),  QV_RECORD_TYPE(TovLocalOnlySizeReq),
    QV_RECORD_TYPE(TovLocalOnlySizeResp),   QV_RECORD_TYPE(TovLocalOnlySizeList),
    QV_RECORD_TYPE(TovLocalOnlySize_v2Req), QV_RECORD_TYPE(TovLocalOnlySize_v2Resp),
    QV_RECORD_TYPE(TovLocalOnlySize_v2List),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kTovSizeRows[] = {
    QV_MESSAGE_ROW(TovSetSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovQvBoxActivities, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovBoxSizeHistory, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovLocalOnlySize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovLocalOnlySize_v2, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& TovSizeMessages() {
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid. Its rows are constexpr and therefore ready even if that call comes
    // during static initialization.
    static const CApiMessageTable s_Table({kTovSizeRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(TovSize, kTovSizeRecords);
QV_MESSAGE_CODEC_TESTS(TovSize, recordcheck::MessageCases(TovSizeMessages()));

TEST(TovSizeRecords, ItemsTravelAsLow32BitsAndDoublesInFieldOrder) {
    TovSetSizeList set;
    set.m_nBoxId = (int64_t{1} << 32) + 5;
    // 2^31 is the smallest positive value whose low 32 bits have the sign bit set, so it travels
    // as 80000000 and must read back as -2^31. The box id tests the other loss: of 2^32 + 5 only
    // the 5 remains.
    set.m_nReqId = int64_t{1} << 31;
    set.m_dStoredSize = 1.0;
    set.m_dProtSize = 0.5;
    set.m_dNativeSize = 2.0;
    const Bytes setWire = WriteRecord(set);
    // Two 4-byte words and three 8-byte doubles give the 32 bytes. Comparing hex text instead of
    // byte vectors makes a mismatch readable in the failure message.
    EXPECT_EQ(ToHex(setWire), ToHex(FromHex("00000005" "80000000" "3ff0000000000000" "3fe0000000000000"
                                            "4000000000000000")));
    TovSetSizeList setBack;
    ASSERT_TRUE(ReadRecord(setBack, setWire));
    EXPECT_EQ(setBack.m_nBoxId, 5);
    EXPECT_EQ(setBack.m_nReqId, -(int64_t{1} << 31));

    TovQvBoxActivitiesList session;
    // Each field gets a different value, so two fields swapped on the wire would change the bytes;
    // 101 shows up as 00000065.
    session.m_nBoxId = 1;
    session.m_nSessionId = 2;
    session.m_nStartTime = 3;
    session.m_nEndTime = 4;
    session.m_nSessionType = 101;
    EXPECT_EQ(ToHex(WriteRecord(session)),
              ToHex(FromHex("00000001" "00000002" "00000003" "00000004" "00000065")));

    TovBoxSizeHistoryList sample;
    sample.m_nBoxId = 7;
    sample.m_nRecordTime = 8;
    sample.m_dStoredSize = 1.0;
    sample.m_dProtectedSize = 2.0;
    sample.m_dZekStoredSize = 0.5;
    // The negative value shows that the sign survives: -1.0 differs from the 1.0 above only in its
    // top bit, bff0 against 3ff0.
    sample.m_dZekProtSize = -1.0;
    EXPECT_EQ(ToHex(WriteRecord(sample)), ToHex(FromHex("00000007" "00000008" "3ff0000000000000" "4000000000000000"
                                                        "3fe0000000000000" "bff0000000000000")));

    TovLocalOnlySizeList local;
    local.m_nBoxId = 9;
    local.m_dLocalProtSize = 1.0;
    EXPECT_EQ(WriteRecord(local).size(), 28u);
    TovLocalOnlySize_v2List tools;
    tools.m_nBoxId = 9;
    tools.m_dLocalProtSize = 1.0;
    tools.m_nVmRepCountUsed = 3;
    tools.m_dVmRepNativeSize = 0.5;
    // The id and three doubles take 4 + 24 = 28 bytes, the size checked for the older record; the
    // count and the last double add 4 + 8 to reach 40. The two doubles not set here must go out as
    // zeros.
    EXPECT_EQ(ToHex(WriteRecord(tools)), ToHex(FromHex("00000009" "3ff0000000000000" "0000000000000000"
                                                       "0000000000000000" "00000003" "3fe0000000000000")));
}

// A client number of 8,000 UTF-16 units (16,000 bytes) arrives as its first
// 7,575 units (15,150 bytes).
TEST(TovSizeRecords, ALongClientNumberArrivesCutTo15150Bytes) {
    TovQvBoxActivitiesReq sent;
    sent.m_nSessionType = 1;
    sent.m_sClientNumber = std::string(8000, 'n');
    const Bytes wire = WriteRecord(sent);
    TovQvBoxActivitiesReq back;
    ASSERT_TRUE(ReadRecord(back, wire));
    EXPECT_EQ(back.m_nSessionType, 1);
    // Only the value after a write and a read is checked, so the test does not tell which side
    // makes the cut. 15,150 bytes at two per unit leave 7,575 letters, and the session type must
    // come through unharmed.
    EXPECT_EQ(back.m_sClientNumber, std::string(7575, 'n'));
}

}  // namespace tovsizerecordstest
