// The delta-chain configuration messages
// (ombrixapi/operator/deltachainconfigmessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes the consoles rely
// on: the default's header of 4 bytes both ways, the information request's
// three ids in 12 bytes, a configuration item's id and name with the stream
// in step, and the bodies of the operations' parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/deltachainconfigmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

// Feeds one list of records and one table of message rows to the shared codec checks, then pins
// the exact wire bytes with cases written by hand. The list drives the generic record suite; the
// rows drive the generic message suite and the table check. The byte cases compare what is written
// with stated bytes and read back from those stated bytes rather than from the writer's output, so
// an error made alike in writing and reading still shows. DeltaChainInfoList is not in the list;
// its codec checks run in test_records_deltachain.cpp.
const recordcheck::RecordType kDeltaChainConfigRecords[] = {
    QV_RECORD_TYPE(DeltaChainConfigReq), QV_RECORD_TYPE(DeltaChainConfigResp), QV_RECORD_TYPE(DeltaChainConfigList),
    QV_RECORD_TYPE(DeltaChainInfoReq),   QV_RECORD_TYPE(DeltaChainInfoResp),
};

using recordcheck::kAllParts;
// Each row takes any operation code with all parts, so the generic checks are not tied to what a
// single operation sends. The last test picks the parts of single operations by hand.
constexpr ApiMessageEntry kDeltaChainConfigRows[] = {
    QV_MESSAGE_ROW(DeltaChainConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The table is a function-local static, built on the first call, so the suite set up at namespace
// scope below can use it whatever the order of static initialisation.
const CApiMessageTable& DeltaChainConfigMessageTable() {
    static const CApiMessageTable s_Table({kDeltaChainConfigRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(DeltaChainConfigFamily, kDeltaChainConfigRecords);
QV_MESSAGE_CODEC_TESTS(DeltaChainConfigFamily, recordcheck::MessageCases(DeltaChainConfigMessageTable()));

TEST(DeltaChainConfigMessages, TableHasOneConsistentRowPerMessage) {
    // A second, non-const table over the same rows: whatever the check does with it leaves the
    // shared const table alone.
    static CApiMessageTable s_Table({kDeltaChainConfigRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(DeltaChainConfigRecords, HeadersTakeTheirStatedBytes) {
    struct Case {
        int64_t nValue;
        const char* pszHex;
        int64_t nBack;
    };
    // nBack is stated apart from nValue because the trip can lose bits: 2^32 + 5 is 0x100000005,
    // its low word 00000005 travels, and 5 comes back. For -1 the word ffffffff is sign-extended
    // to 64 bits, so it returns as -1 and not as 4294967295.
    const Case cases[] = {
        {9, "00000009", 9},
        {101, "00000065", 101},  // stored as sent: outside 3 to 100 applies as 9
        {-1, "ffffffff", -1},
        {(int64_t{1} << 32) + 5, "00000005", 5},  // the low 32 bits only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszHex);
        DeltaChainConfigReq req;
        req.m_lCfgValue = c.nValue;
        EXPECT_EQ(ToHex(WriteRecord(req)), c.pszHex);
        ExpectWireSize(req, 4);
        DeltaChainConfigResp resp;
        resp.m_lCfgValue = c.nValue;
        // The answer's header must give the same four bytes as the request's, so one hex string
        // serves for both.
        EXPECT_EQ(ToHex(WriteRecord(resp)), c.pszHex);
        ExpectWireSize(resp, 4);
        DeltaChainConfigResp back;
        ASSERT_TRUE(ReadRecord(back, FromHex(c.pszHex)));
        EXPECT_EQ(back.m_lCfgValue, c.nBack);
    }

    DeltaChainInfoReq info;
    info.m_lAccountID = 17;
    info.m_lBoxID = 0x1234;
    info.m_lReqID = -1;  // every backup-set type
    EXPECT_EQ(ToHex(WriteRecord(info)), "00000011" "00001234" "ffffffff");
    ExpectWireSize(info, 12);
    // The three ids must read the same when the stream arrives in small pieces, where a single int
    // is spread over several reads.
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        DeltaChainInfoReq back;
        ASSERT_TRUE(ReadRecord(back, FromHex("00000011" "00001234" "ffffffff"), eMode));
        // An empty result means that no field of the layout differs, which covers all three ids at
        // once.
        EXPECT_EQ(recordcheck::DifferentFields(DeltaChainInfoReq::Layout(), &info, &back), "");
    }
    ExpectWireSize(DeltaChainInfoResp(), 0);
    EXPECT_EQ(ToHex(WriteRecord(DeltaChainInfoResp())), "");
}

TEST(DeltaChainConfigRecords, AConfigurationItemIsItsIdAndNameAndReadsInStep) {
    DeltaChainConfigList item;
    item.m_lDeltaChainCfgID = 3;
    item.m_sCfgName = "Short";
    // The id takes 4 bytes. "Short" is 5 UTF-16 units, so its count word says 10, and 2 fill bytes
    // bring the text to 12: 20 bytes in all.
    const Bytes expected = Concat(BE32Words({3}), ByteCountedUnits("Short"));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, 4 + 4 + 12);

    // Two items after their count, slowly: the second reads whole.
    DeltaChainConfig_Request_Msg request;
    request.m_Items.resize(2);
    request.m_Items[0] = item;
    request.m_Items[1].m_lDeltaChainCfgID = 4;
    request.m_Items[1].m_sCfgName = "";
    // Count 2, the 20 bytes of the first item, then id 4 and a zero byte count for the empty name:
    // 32 bytes. If the reader left the first name's 2 fill bytes in the stream, the second id
    // would be read 2 bytes early and come out as 0 instead of 4.
    const Bytes body = Concat(Concat(BE32Words({2}), expected), BE32Words({4, 0}));
    EXPECT_EQ(ToHex(WriteBody(request, kItemsPart)), ToHex(body));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        DeltaChainConfig_Request_Msg back;
        const BodyRead read = ReadBody(body, back, kItemsPart, eMode);
        EXPECT_TRUE(read.bExact);
        // Asserted, not expected, because the lines below index both items.
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(back.m_Items[0].m_sCfgName, "Short");
        EXPECT_EQ(back.m_Items[1].m_lDeltaChainCfgID, 4);
        EXPECT_EQ(back.m_Items[1].m_sCfgName, "");
    }
}

TEST(DeltaChainConfigRecords, BodiesCarryOnlyTheirOperationsParts) {
    // Operation 4's answer: the default, then the configurations.
    DeltaChainConfig_Response_Msg list;
    list.m_Header.m_lCfgValue = 9;
    list.m_Items.resize(1);
    list.m_Items[0].m_lDeltaChainCfgID = 1;
    list.m_Items[0].m_sCfgName = "A";
    // The words are the header's 9, the item count 1 and the item's id 1; the name follows with
    // its own byte count.
    EXPECT_EQ(ToHex(WriteBody(list, kHeaderPart | kItemsPart)),
              ToHex(Concat(BE32Words({9, 1, 1}), ByteCountedUnits("A"))));
    // Operation 3's request: the header alone, no count.
    DeltaChainConfig_Request_Msg set;
    set.m_Header.m_lCfgValue = 12;
    // The message holds an item on purpose: the part flags decide what is written, so neither the
    // item nor a count may appear behind the header.
    set.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(set, kHeaderPart)), "0000000c");

    // DeltaChainInfo's answer: an empty header, then the count and the
    // type/length pairs.
    DeltaChainInfo_Response_Msg info;
    info.m_Items.resize(2);
    info.m_Items[0].m_lBackupType = 0;
    info.m_Items[0].m_lChainLength = 9;
    info.m_Items[1].m_lBackupType = 6;
    info.m_Items[1].m_lChainLength = 30;
    // The first word is already the count 2, since the empty header adds nothing; the pairs (0, 9)
    // and (6, 30) follow, 20 bytes in all.
    const Bytes body = BE32Words({2, 0, 9, 6, 30});
    EXPECT_EQ(ToHex(WriteBody(info, kHeaderPart | kItemsPart)), ToHex(body));
    DeltaChainInfo_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kHeaderPart | kItemsPart, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[1].m_lBackupType, 6);
    EXPECT_EQ(back.m_Items[1].m_lChainLength, 30);
}
