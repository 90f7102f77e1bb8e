// The storage statistics messages (ombrixapi/operator/sizebreakdownmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the breakdown request's two texts cut to 10
// and 12 characters with the numbers after them in place, a group with its
// texts and sizes in field order, a month's item with its doubles exact and
// its numbers' low 32 bits, and the answers' bodies as the operations'
// parts give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/sizebreakdownmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSizeBreakdownRecords[] = {
    QV_RECORD_TYPE(BreakdownSizeReq),    QV_RECORD_TYPE(BreakdownSizeResp),    QV_RECORD_TYPE(BreakdownSizeList),
    QV_RECORD_TYPE(BackupSetAvgSizeReq), QV_RECORD_TYPE(BackupSetAvgSizeResp), QV_RECORD_TYPE(BackupSetAvgSizeList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kSizeBreakdownRows[] = {
    QV_MESSAGE_ROW(BreakdownSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BackupSetAvgSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& SizeBreakdownMessageTable() {
    static const CApiMessageTable s_Table({kSizeBreakdownRows});
    return s_Table;
}

// The big-endian words, one after another.
// The doubles as XDR doubles, one after another.
Bytes SizeBreakdownDoubles(std::initializer_list<double> values) {
    Bytes out;
    for (double d : values) PutBEDouble(out, d);
    return out;
}

}  // namespace

QV_RECORD_CODEC_TESTS(SizeBreakdownFamily, kSizeBreakdownRecords);
QV_MESSAGE_CODEC_TESTS(SizeBreakdownFamily, recordcheck::MessageCases(SizeBreakdownMessageTable()));

TEST(SizeBreakdownMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kSizeBreakdownRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(SizeBreakdownRecords, NewRecordsTakeTheirStatedSizes) {
    ExpectWireSize(BreakdownSizeReq(), 28);
    ExpectWireSize(BreakdownSizeResp(), 0);
    ExpectWireSize(BreakdownSizeList(), 100);
    ExpectWireSize(BackupSetAvgSizeReq(), 4);
    ExpectWireSize(BackupSetAvgSizeResp(), 0);
    ExpectWireSize(BackupSetAvgSizeList(), 112);

    // The answers' empty headers: the list part alone is the body.
    BreakdownSize_Response_Msg answer;
    EXPECT_EQ(ToHex(WriteBody(answer, 3)), "00000000");
    EXPECT_EQ(answer.GetSize(nullptr, 1), 0);
}

TEST(SizeBreakdownRecords, TheRequestsTextsAreCutAndTheNumbersAfterThemReadInPlace) {
    BreakdownSizeReq req;
    strcpy(req.m_szAccountNum, "ABCDEFGHIJK");     // 11 characters: 10 cross
    strcpy(req.m_szQvBoxNumber, "0123456789abcd"); // 14 characters: 12 cross
    req.m_lGroupBy1 = kBreakdownByClient;
    req.m_lGroupBy2 = kBreakdownByRestoreType;
    req.m_lTermStart = (int64_t{1} << 32) + 5;      // its low 32 bits only
    req.m_lTermEnd = -1;
    req.m_lFlags = kBreakdownWithMediaRestores;

    Bytes expected = Concat(CountedUnits("ABCDEFGHIJ"), CountedUnits("0123456789ab"));
    expected = Concat(expected, BE32Words({11, 7, 5, 0xffffffff, 1}));
    EXPECT_EQ(ToHex(WriteRecord(req)), ToHex(expected));
    ExpectWireSize(req, expected.size());

    // A peer's longer texts are cut on reading, and the next field is whole.
    Bytes peer = Concat(CountedUnits("ABCDEFGHIJKLM"), CountedUnits("0123456789abcdef"));
    peer = Concat(peer, BE32Words({1, 2, 3, 4, 5}));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BreakdownSizeReq back;
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_STREQ(back.m_szAccountNum, "ABCDEFGHIJ");
        EXPECT_STREQ(back.m_szQvBoxNumber, "0123456789ab");
        EXPECT_EQ(back.m_lGroupBy1, 1);
        EXPECT_EQ(back.m_lFlags, 5);
    }
    BreakdownSizeReq back;
    ASSERT_TRUE(ReadRecord(back, expected));
    EXPECT_EQ(back.m_lTermStart, 5);
    EXPECT_EQ(back.m_lTermEnd, -1);
}

TEST(SizeBreakdownRecords, AGroupTravelsInFieldOrderAndComesBackWhole) {
    BreakdownSizeList group;
    group.m_lGroupKey1 = 17;
    group.m_lGroupKey2 = -3;
    strcpy(group.m_szAccountNum, "ACC1");
    group.m_sCompanyName = "Firm";
    strcpy(group.m_szQvBoxNumber, "BOX22");
    group.m_sDescription = "x\xc3\xa9";  // "é" is one unit
    group.m_lSetCount = 4;
    group.m_dProtSize = 1.5;
    group.m_dStoredSize = 6e9;           // beyond 32 bits: exact as a double
    group.m_dNativeSize = 2;
    group.m_dZekProtSize = 3;
    group.m_dZekQvSize = 4;
    group.m_lRstCount = 9;
    group.m_dRstSize = 10;
    group.m_dRstSizeMax = 8;

    Bytes expected = Concat(BE32Words({17, 0xfffffffd}), CountedUnits("ACC1"));
    expected = Concat(expected, ByteCountedUnits("Firm"));
    expected = Concat(expected, CountedUnits("BOX22"));
    expected = Concat(expected, FromHex("00000004" "007800e9"));
    expected = Concat(expected, BE32Words({4}));
    expected = Concat(expected, SizeBreakdownDoubles({1.5, 6e9, 2, 3, 4}));
    expected = Concat(expected, BE32Words({9}));
    expected = Concat(expected, SizeBreakdownDoubles({10, 8}));
    expected = Concat(expected, BE32Words({0}));
    expected = Concat(expected, SizeBreakdownDoubles({0}));
    EXPECT_EQ(ToHex(WriteRecord(group)), ToHex(expected));
    ExpectWireSize(group, expected.size());

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BreakdownSizeList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(BreakdownSizeList::Layout(), &group, &back), "");
    }
}

TEST(SizeBreakdownRecords, AMonthsItemTravelsInFieldOrder) {
    BackupSetAvgSizeList item;
    item.m_lAccountID = 1;
    item.m_lBoxID = 2;
    item.m_lCountry = 3;
    item.m_lEmployee = 4;
    item.m_lIndustry = 5;
    item.m_lReqID = 6;
    item.m_lSetID = (int64_t{1} << 32) + 7;  // its low 32 bits only
    item.m_lSetType = 8;
    item.m_lDays = 31;
    item.m_dStoredSizeAvg = 0.25;
    item.m_dProtectedSizeAvg = 0.5;
    item.m_dNativeAvg = 1;
    item.m_dZekProtSizeAvg = 2;
    item.m_dZekQvSizeAvg = 4;
    item.m_lRstCount = 12;
    item.m_dRstSize = 1e10;

    Bytes expected = BE32Words({1, 2, 3, 4, 5, 6, 7, 8, 31});
    expected = Concat(expected, SizeBreakdownDoubles({0.25, 0.5, 1, 2, 4}));
    expected = Concat(expected, BE32Words({12}));
    expected = Concat(expected, SizeBreakdownDoubles({1e10}));
    expected = Concat(expected, BE32Words({0}));
    expected = Concat(expected, SizeBreakdownDoubles({0}));
    expected = Concat(expected, BE32Words({0}));
    expected = Concat(expected, SizeBreakdownDoubles({0}));
    ASSERT_EQ(expected.size(), 112u);
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));

    BackupSetAvgSizeReq month;
    month.m_lMonthTime = 1735689599;  // 2024-12-31 23:59:59 UTC
    EXPECT_EQ(ToHex(WriteRecord(month)), "6774857f");

    // Operation 0 of the answer: a count and the items, nothing before them.
    BackupSetAvgSize_Response_Msg answer;
    answer.m_Items.push_back(item);
    answer.m_Items.back().m_lSetID = 7;
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(ToHex(body), "00000001" + ToHex(expected));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        BackupSetAvgSize_Response_Msg back;
        ASSERT_TRUE(ReadBody(body, back, 3, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 1u);
        EXPECT_EQ(recordcheck::DifferentFields(BackupSetAvgSizeList::Layout(), &answer.m_Items[0], &back.m_Items[0]),
                  "");
    }
}
