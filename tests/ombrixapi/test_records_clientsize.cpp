// The client size messages (ombrixapi/operator/clientsizemessages.h):
// BoxSize, StorageHistory and StorageHistorySettings through the message
// checks (common/recordcheck.h; their records run through their own
// families' checks), then the bytes the consoles and the billing link rely
// on: each item's fields in order (a size item the protected size first, a
// history item the stored size first), answers that are the count and the
// items alone, and negative ids read back as sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/clientsizemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientSizeRows[] = {
    QV_MESSAGE_ROW(BoxSize, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StorageHistory, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(StorageHistorySettings, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClientSizeMessages() {
    static const CApiMessageTable s_Table({kClientSizeRows});
    return s_Table;
}

// The doubles' bytes 1.0, 2.0, ... in order, after the given prefix.
Bytes CountingDoubles(Bytes prefix, int nFirst, int nCount) {
    for (int i = 0; i < nCount; ++i)
        PutBEDouble(prefix, nFirst + i);
    return prefix;
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(ClientSize, recordcheck::MessageCases(ClientSizeMessages()));

TEST(ClientSizeMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kClientSizeRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ClientSizeRecords, ASizeItemCarriesTheProtectedSizeFirstAndItsFieldsInOrder) {
    BoxSizeList item;
    item.m_nBoxId = 7;
    item.m_nField3 = -1;
    // Every double its own value, in wire order: a swapped pair shows.
    double* const doubles[] = {
        &item.m_dProtSize,          &item.m_dStoredSize,        &item.m_dLibSize,          &item.m_dProtAvg,
        &item.m_dStoredAvg,         &item.m_dProtMax,           &item.m_dStoredMax,        &item.m_dNativeSize,
        &item.m_dNativeAvg,         &item.m_dNativeMax,         &item.m_dArchivedProtSize, &item.m_dArchivedStoredSize,
        &item.m_dArchivedProtAvg,   &item.m_dArchivedStoredAvg, &item.m_dArchivedProtMax,  &item.m_dArchivedStoredMax,
    };
    double dValue = 1;
    for (double* p : doubles)
        *p = dValue++;
    item.m_nField7 = 0x70;
    item.m_nField9 = 0x90;

    Bytes expected = FromHex("00000007" "00000000" "ffffffff");
    expected = CountingDoubles(expected, 1, 3);
    expected = Concat(expected, FromHex("00000070" "00000000" "00000090"));
    expected = CountingDoubles(expected, 4, 13);
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, 152);

    BoxSizeList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nField3, -1);
    EXPECT_TRUE(recordcheck::DifferentFields(BoxSizeList::Layout(), &item, &back).empty());

    BoxSizeReq request;
    request.m_nBoxId = -1;
    request.m_nAddLibrarySize = 1;
    EXPECT_EQ(ToHex(WriteRecord(request)), "ffffffff" "00000001");
}

TEST(ClientSizeRecords, AHistoryItemCarriesTheStoredSizeFirstAndItsFieldsInOrder) {
    StorageHistoryList item;
    item.m_nBoxId = 3;
    item.m_nRecordTime = 1700000000;
    double* const doubles[] = {
        &item.m_dStoredSize,        &item.m_dProtectedSize,    &item.m_dStoredAvg,         &item.m_dProtectedAvg,
        &item.m_dStoredMax,         &item.m_dProtectedMax,     &item.m_dArchivedStoredSize, &item.m_dArchivedProtSize,
        &item.m_dArchivedStoredAvg, &item.m_dArchivedProtAvg,  &item.m_dArchivedStoredMax, &item.m_dArchivedProtMax,
        &item.m_dNativeSize,        &item.m_dNativeAvg,        &item.m_dNativeMax,
    };
    double dValue = 1;
    for (double* p : doubles)
        *p = dValue++;
    const Bytes expected = CountingDoubles(FromHex("00000003" "6553f100"), 1, 15);
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    StorageHistoryList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(StorageHistoryList::Layout(), &item, &back).empty());

    // The request: six numbers in order; the end of the period is sent as
    // its low 32 bits.
    StorageHistoryReq request;
    request.m_nAccountID = 1;
    request.m_nClientID = 2;
    request.m_nFromTime = 3;
    request.m_nToTime = (int64_t{1} << 32) + 4;
    request.m_nField5 = 5;
    request.m_nThinMinutes = 60;
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000001" "00000002" "00000003" "00000004" "00000005" "0000003c");
}

TEST(ClientSizeRecords, SettingsTravelAsTwoIdsAndTwoValuesAndNegativeIdsComeBackAsSent) {
    StorageHistorySettingsList row;
    row.m_nCustId = 12;
    row.m_nBoxId = 0;
    row.m_nInterval = 60;
    row.m_nKeepLog = 30;
    EXPECT_EQ(ToHex(WriteRecord(row)), "0000000c" "00000000" "0000003c" "0000001e");

    StorageHistorySettingsReq request;
    ExpectWireSize(request, 8);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        StorageHistorySettingsReq back;
        ASSERT_TRUE(ReadRecord(back, FromHex("fffffffe" "ffffffff"), eMode));
        EXPECT_EQ(back.m_nCustId, -2);
        EXPECT_EQ(back.m_nBoxId, -1);
    }
}

TEST(ClientSizeMessages, EveryAnswerIsTheItemCountAndTheItemsAlone) {
    BoxSize_Response_Msg sizes;
    sizes.m_Items.resize(2);
    sizes.m_Items[1].m_nBoxId = 9;
    StorageHistory_Response_Msg history;
    history.m_Items.resize(1);
    StorageHistorySettings_Response_Msg settings;
    settings.m_Items.resize(3);
    settings.m_Items[2].m_nKeepLog = 5;
    struct Case {
        Abstract_Api_Structure* pAnswer;
        size_t nItems;
        size_t nItemBytes;
    };
    for (const Case& c : {Case{&sizes, 2, 152}, Case{&history, 1, 128}, Case{&settings, 3, 16}}) {
        SCOPED_TRACE(c.nItemBytes);
        EXPECT_TRUE(WriteBody(*c.pAnswer, 1).empty());
        const Bytes body = WriteBody(*c.pAnswer, 3);
        ASSERT_EQ(body.size(), 4 + c.nItems * c.nItemBytes);
        EXPECT_EQ(GetBE32(body.data()), c.nItems);
        EXPECT_EQ(WriteBody(*c.pAnswer, 2), body);  // the empty header adds nothing
    }
    BoxSize_Response_Msg sizesBack;
    ASSERT_TRUE(ReadBody(WriteBody(sizes, 3), sizesBack, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(sizesBack.m_Items.size(), 2u);
    EXPECT_EQ(sizesBack.m_Items[1].m_nBoxId, 9);
    StorageHistorySettings_Response_Msg settingsBack;
    ASSERT_TRUE(ReadBody(WriteBody(settings, 3), settingsBack, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(settingsBack.m_Items.size(), 3u);
    EXPECT_EQ(settingsBack.m_Items[2].m_nKeepLog, 5);
}
