// The archiver registration messages (ombrixapi/operator/
// zekregistrationmessages.h) through the record and message checks
// (common/recordcheck.h), then the bytes an archiver console relies on:
// the register request's fields in order, the status item with the cookie's
// sixteen zero bytes before the active flag, and the cookie cleared when an
// item goes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/zekregistrationmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kZekRegistrationRecords[] = {
    QV_RECORD_TYPE(ZekRegisterReq),           QV_RECORD_TYPE(ZekRegisterResp),
    QV_RECORD_TYPE(ZekRegisterList),          QV_RECORD_TYPE(ZekRegistrationStatusReq),
    QV_RECORD_TYPE(ZekRegistrationStatusResp), QV_RECORD_TYPE(ZekRegistrationStatusList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kZekRegistrationRows[] = {
    QV_MESSAGE_ROW(ZekRegister, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekRegistrationStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ZekRegistrationMessages() {
    static const CApiMessageTable s_Table({kZekRegistrationRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ZekRegistration, kZekRegistrationRecords);
QV_MESSAGE_CODEC_TESTS(ZekRegistration, recordcheck::MessageCases(ZekRegistrationMessages()));

TEST(ZekRegistrationMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kZekRegistrationRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ZekRegistrationRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ZekRegisterReq(), 32);
    EXPECT_EQ(WriteRecord(ZekRegisterReq()), Bytes(32, 0));
    ExpectWireSize(ZekRegisterList(), 8);
    ExpectWireSize(ZekRegistrationStatusReq(), 4);
    ExpectWireSize(ZekRegistrationStatusList(), 48);
    EXPECT_EQ(WriteRecord(ZekRegistrationStatusList()), Bytes(48, 0));
    ExpectWireSize(ZekRegisterResp(), 0);
    ExpectWireSize(ZekRegistrationStatusResp(), 0);
}

TEST(ZekRegistrationRecords, TheRegisterRequestTravelsInFieldOrderAndComesBackWhole) {
    ZekRegisterReq request;
    request.m_sAddress = "ab";
    request.m_nPort = 2;
    request.m_nSystemId = (int64_t{7} << 32) + 3;  // its low 32 bits only
    request.m_sField4 = "x";
    request.m_nPlainLink = 5;
    request.m_nArchiveThreads = 6;
    request.m_nBandwidth = 7;
    request.m_nBandwidthScheduleId = -1;
    ExpectWireSize(request, 32 + 4 + 4);
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000004" "00610062" "00000002" "00000003" "00000002" "00780000"
                                           "00000005" "00000006" "00000007" "ffffffff");
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ZekRegisterReq back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(request), eMode));
        EXPECT_EQ(back.m_sAddress, "ab");
        EXPECT_EQ(back.m_nPort, 2);
        EXPECT_EQ(back.m_nSystemId, 3);
        EXPECT_EQ(back.m_sField4, "x");
        EXPECT_EQ(back.m_nPlainLink, 5);
        EXPECT_EQ(back.m_nArchiveThreads, 6);
        EXPECT_EQ(back.m_nBandwidth, 7);
        EXPECT_EQ(back.m_nBandwidthScheduleId, -1);
    }
    ZekRegisterList system;
    system.m_nSystemId = 9;
    system.m_sSystemText = "n";
    EXPECT_EQ(ToHex(WriteRecord(system)), "00000009" "00000002" "006e0000");
}

TEST(ZekRegistrationRecords, AStatusItemEndsWithTheCookiesSixteenZerosAndTheActiveFlag) {
    ZekRegistrationStatusList row;
    row.m_nPort = 1;
    row.m_nSystemId = 2;
    row.m_nPlainLink = 3;
    row.m_nArchiveThreads = 4;
    row.m_nBandwidth = 5;
    row.m_nBandwidthScheduleId = 6;
    row.m_nActive = 1;
    const Bytes bytes = WriteRecord(row);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(ToHex(bytes), "00000000" "00000001" "00000002" "00000003" "00000004" "00000005" "00000006"
                            "00000000000000000000000000000000" "00000001");

    // With an address: its counted units first, the rest as before.
    row.m_sAddress = "h";
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(Concat(ByteCountedUnits("h"), Bytes(bytes.begin() + 4, bytes.end()))));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ZekRegistrationStatusList back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(row), eMode));
        EXPECT_TRUE(recordcheck::DifferentFields(ZekRegistrationStatusList::Layout(), &row, &back).empty())
            << recordcheck::DifferentFields(ZekRegistrationStatusList::Layout(), &row, &back);
    }
}

TEST(ZekRegistrationRecords, TheCookieIsClearedWhenAnItemGoesAndItemsAreNotPlainBytes) {
    alignas(ZekRegistrationStatusList) unsigned char storage[sizeof(ZekRegistrationStatusList)];
    auto* pRow = ::new (storage) ZekRegistrationStatusList();
    memset(pRow->m_Cookie, 0x5A, sizeof pRow->m_Cookie);
    const ZekRegistrationStatusList copy = *pRow;
    pRow->~ZekRegistrationStatusList();
    const size_t nCookie = offsetof(ZekRegistrationStatusList, m_Cookie);
    EXPECT_EQ(ToHex(Bytes(storage + nCookie, storage + nCookie + 16)), std::string(32, '0'));
    EXPECT_EQ(copy.m_Cookie[15], 0x5A);
    // A message's items go through the destructor, so they are cleared too.
    EXPECT_FALSE(ZekRegistrationStatusList::Layout().bTrivial);
}

TEST(ZekRegistrationMessages, TheChangeIsItsItemsAloneAndTheListRequestItsFlagAlone) {
    ZekRegistrationStatus_Request_Msg change;
    change.m_Header.m_nAllRows = 1;
    change.m_Items.resize(1);
    change.m_Items[0].m_nPort = 9;
    // Items only: the count and the one item, no header.
    const Bytes body = WriteBody(change, API_FLAG_REQ_LIST);
    ASSERT_EQ(body.size(), 4u + 48u);
    EXPECT_EQ(ToHex(Bytes(body.begin(), body.begin() + 12)), "00000001" "00000000" "00000009");
    ZekRegistrationStatus_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, API_FLAG_REQ_LIST, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_nPort, 9);
    EXPECT_EQ(back.m_Header.m_nAllRows, 0);
    EXPECT_EQ(ToHex(WriteBody(change, API_FLAG_REQ_HEADER)), "00000001");
}
