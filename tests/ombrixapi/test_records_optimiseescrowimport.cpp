// The file-optimisation, key-escrow and import-completion messages
// (ombrixapi/operator/optimiseescrowimportmessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes an operator program
// relies on: the optimisation scope in field order, an item list that is
// its count alone, the escrow setting's header, and the three identifiers
// that the two set requests carry in opposite orders.  The escrowed-key item
// and the import-completion records are checked with their own families.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kOptimiseEscrowImportRecords[] = {
    QV_RECORD_TYPE(FileOptimizeReq),
    QV_RECORD_TYPE(FileOptimizeResp),
    QV_RECORD_TYPE(FileOptimizeList),
    QV_RECORD_TYPE(EncKeyConfigReq),
    QV_RECORD_TYPE(EncKeyConfigResp),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kOptimiseEscrowImportRows[] = {
    QV_MESSAGE_ROW(FileOptimize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(EncKeyConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SetInitCompleted, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& OptimiseEscrowImportMessages() {
    static const CApiMessageTable s_Table({kOptimiseEscrowImportRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(OptimiseEscrowImport, kOptimiseEscrowImportRecords);
QV_MESSAGE_CODEC_TESTS(OptimiseEscrowImport, recordcheck::MessageCases(OptimiseEscrowImportMessages()));

TEST(OptimiseEscrowImportMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kOptimiseEscrowImportRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(OptimiseEscrowImportRecords, TheScopeTravelsAsSevenNumbersInFieldOrder) {
    FileOptimizeReq scope;
    ExpectWireSize(scope, 28);
    scope.m_nAccountId = 1;
    scope.m_nBoxId = 2;
    scope.m_nSetId = (int64_t{7} << 32) + 3;  // its low 32 bits only
    scope.m_nApplId = 4;
    scope.m_nDirId = 5;
    scope.m_nFileId = 6;
    scope.m_nGenId = -7;
    const Bytes expected =
        FromHex("00000001" "00000002" "00000003" "00000004" "00000005" "00000006" "fffffff9");
    EXPECT_EQ(ToHex(WriteRecord(scope)), ToHex(expected));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        FileOptimizeReq back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(back.m_nAccountId, 1);
        EXPECT_EQ(back.m_nSetId, 3);
        EXPECT_EQ(back.m_nFileId, 6);
        EXPECT_EQ(back.m_nGenId, -7);
    }
}

TEST(OptimiseEscrowImportMessages, ARequestOfItemsWithoutFieldsIsItsHeaderAndTheCount) {
    // The item has no fields: an empty list and one of three take the same
    // 32 bytes; only the count tells them apart, and it comes back.
    FileOptimize_Request_Msg request;
    request.m_Header.m_nSetId = 9;
    EXPECT_EQ(request.GetSize(nullptr, 3), 32);
    EXPECT_EQ(ToHex(WriteBody(request, 3)), ToHex(Concat(WriteRecord(request.m_Header), BE32(0))));
    request.m_Items.resize(3);
    EXPECT_EQ(request.GetSize(nullptr, 3), 32);
    const Bytes body = WriteBody(request, 3);
    EXPECT_EQ(ToHex(body), "00000000" "00000000" "00000009" "00000000" "00000000" "00000000" "00000000" "00000003");
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        FileOptimize_Request_Msg back;
        ASSERT_TRUE(ReadBody(body, back, 3, eMode).bExact);
        EXPECT_EQ(back.m_Header.m_nSetId, 9);
        EXPECT_EQ(back.m_Items.size(), 3u);
    }
    FileOptimize_Response_Msg answer;
    EXPECT_EQ(answer.GetSize(nullptr, 1), 0);
    EXPECT_TRUE(WriteBody(answer, 1).empty());
}

TEST(OptimiseEscrowImportMessages, TheEscrowSettingTravelsInTheHeadersAlone) {
    EncKeyConfigReq request;
    ExpectWireSize(request, 8);
    request.m_nCfgValue = 64 | 2 | 1;
    request.m_nBoxId = 12;
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000043" "0000000c");

    // Operation 4: the setting in the answer's header, nothing else.
    EncKeyConfig_Response_Msg answer;
    answer.m_Header.m_nCfgValue = 5;
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "00000005");
    EncKeyConfig_Response_Msg back;
    ASSERT_TRUE(ReadBody(FromHex("00000005"), back, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nCfgValue, 5);
    EXPECT_TRUE(back.m_Items.empty());

    // Operation 1: the client's escrow record as the one item, keys empty.
    EncKeyConfig_Response_Msg record;
    EncKeyConfigList& item = record.m_Items.emplace_back();
    item.m_nBoxId = 12;
    item.m_nAccountKeyType = 6;
    item.m_nBoxKeyType = 7;
    item.m_nReceivedTime = 0x7fffffff;
    EXPECT_EQ(ToHex(WriteBody(record, 2)), "00000001"
                                          "0000000c" "00000006" "00000000" "00000007" "00000000" "7fffffff"
                                          "00000000" "00000000" "00000000");
}

TEST(OptimiseEscrowImportRecords, TheTwoSetRequestsCarryTheirIdentifiersInOppositeOrders) {
    FileOptimizeReq optimise;
    optimise.m_nAccountId = 1;
    optimise.m_nBoxId = 2;
    optimise.m_nSetId = 3;
    SetInitCompletedReq completed;
    completed.m_nAccountID = 1;
    completed.m_nBoxId = 2;
    completed.m_nBackupSetId = 3;
    ExpectWireSize(completed, 12);
    EXPECT_EQ(ToHex(WriteRecord(optimise)).substr(0, 24), "00000001" "00000002" "00000003");
    EXPECT_EQ(ToHex(WriteRecord(completed)), "00000003" "00000002" "00000001");

    // The optimisation's first three numbers read as an import completion
    // address another set: account 1 becomes the set.
    SetInitCompletedReq swapped;
    ASSERT_TRUE(ReadRecord(swapped, FromHex("00000001" "00000002" "00000003")));
    EXPECT_EQ(swapped.m_nBackupSetId, 1);
    EXPECT_EQ(swapped.m_nAccountID, 3);
}
