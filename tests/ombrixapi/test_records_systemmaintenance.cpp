// The system maintenance messages (ombrixapi/operator/
// systemmaintenancemessages.h) and the notice the server pushes (NotifyMsg)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the clean-up task, the scan's state and rows,
// the connection ids, the notification settings with their passwords, and
// the notice's kind and text; bodies read a byte at a time stay in step.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/systemmaintenancemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// The records this family defines; those of CStatisticScan, Disconnect,
// PagerSettings and NotifyMsg run through their own families' checks.
const recordcheck::RecordType kSystemMaintenanceRecords[] = {
    QV_RECORD_TYPE(DeleteSystemLogsReq),
    QV_RECORD_TYPE(DeleteSystemLogsResp),
    QV_RECORD_TYPE(DeleteSystemLogsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kSystemMaintenanceRows[] = {
    QV_MESSAGE_ROW(NotifyMsg, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Disconnect, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeleteSystemLogs, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(PagerSettings, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CStatisticScan, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& SystemMaintenanceMessages() {
    static const CApiMessageTable s_Table({kSystemMaintenanceRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(SystemMaintenance, kSystemMaintenanceRecords);
QV_MESSAGE_CODEC_TESTS(SystemMaintenance, recordcheck::MessageCases(SystemMaintenanceMessages()));

TEST(SystemMaintenanceMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kSystemMaintenanceRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(SystemMaintenanceRecords, ACleanUpTaskIsItsTableCodeAndMonthsInEightBytes) {
    ExpectWireSize(DeleteSystemLogsList(), 8);
    EXPECT_EQ(WriteRecord(DeleteSystemLogsList()), Bytes(8, 0));
    ExpectWireSize(DeleteSystemLogsReq(), 0);
    ExpectWireSize(DeleteSystemLogsResp(), 0);

    // A request of three tasks, one of them with a code the clean-up skips
    // and one with no months: the body is the count and the tasks as sent,
    // read back a byte at a time.
    DeleteSystemLogs_Request_Msg request;
    for (const auto& [nTable, nMonths] : {std::pair{6, 3}, std::pair{12, 1}, std::pair{1, -1}}) {
        DeleteSystemLogsList task;
        task.m_nLogTable = nTable;
        task.m_nMonthsToKeep = nMonths;
        request.m_Items.push_back(task);
    }
    EXPECT_EQ(request.GetSize(nullptr, 1), 0);
    const Bytes body = WriteBody(request, 3);
    EXPECT_EQ(ToHex(body), "00000003" "00000006" "00000003" "0000000c" "00000001" "00000001" "ffffffff");
    DeleteSystemLogs_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 3u);
    EXPECT_EQ(back.m_Items[0].m_nLogTable, 6);
    EXPECT_EQ(back.m_Items[1].m_nLogTable, 12);
    EXPECT_EQ(back.m_Items[2].m_nMonthsToKeep, -1);

    // No tasks: the count alone.
    DeleteSystemLogs_Request_Msg none;
    EXPECT_EQ(WriteBody(none, 2), FromHex("00000000"));
}

TEST(SystemMaintenanceRecords, TheScanStateAndARowStandInTheirWireOrder) {
    // Start time, status text, end time, state code.
    CStatisticScanResp state;
    state.m_nStartTime = 1700000000;
    state.m_sStatus = "ab";
    state.m_nEndTime = 0;
    state.m_nState = 1;
    EXPECT_EQ(ToHex(WriteRecord(state)), "6553f100" "00000004" "00610062" "00000000" "00000001");
    ExpectWireSize(CStatisticScanReq(), 0);

    // The scope row (type 3): account id in the limit, client id in the
    // file count, set id in the value; one float (generations) among the
    // doubles, 96 bytes in all.
    CStatisticScanList scope;
    scope.m_nType = 3;
    scope.m_dLimit = -1;
    scope.m_nFiles = 7;
    scope.m_dProtSize = 2;
    scope.m_fGenerations = 1.5f;
    scope.m_nTwins = 9;
    scope.m_dAvgMasterSize = 0.5;
    const Bytes row = WriteRecord(scope);
    ASSERT_EQ(row.size(), 96u);
    EXPECT_EQ(ToHex(Bytes(row.begin(), row.begin() + 36)),
              "00000003" "bff0000000000000" "00000007" "4000000000000000" "0000000000000000" "3fc00000");
    EXPECT_EQ(ToHex(Bytes(row.end() - 20, row.end())), "00000009" "0000000000000000" "3fe0000000000000");
    CStatisticScanList back;
    ASSERT_TRUE(ReadRecord(back, row, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_fGenerations, 1.5f);
    EXPECT_EQ(back.m_nTwins, 9);
}

TEST(SystemMaintenanceRecords, AConnectionIdIsFourBytesAndNegativeIdsComeBackNegative) {
    Disconnect_Request_Msg request;
    for (const int64_t nId : {int64_t{5}, int64_t{-1}, (int64_t{1} << 32) + 2}) {
        DisconnectList item;
        item.m_nConnectionId = nId;
        request.m_Items.push_back(item);
    }
    const Bytes body = WriteBody(request, 3);
    EXPECT_EQ(ToHex(body), "00000003" "00000005" "ffffffff" "00000002");
    Disconnect_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(back.m_Items.size(), 3u);
    EXPECT_EQ(back.m_Items[1].m_nConnectionId, -1);
    EXPECT_EQ(back.m_Items[2].m_nConnectionId, 2);
}

TEST(SystemMaintenanceRecords, TheSettingsRowKeepsItsFieldsInPlaceAndItsPasswordsByteForByte) {
    // The named int32s stand at their places among the nineteen: retry_int
    // 1st, mon_freq 14th, retrytimes 17th, maxdialsec 18th, flag 19th.
    PagerSettingsList settings;
    strcpy(settings.m_szPagerNumber, "12");
    settings.m_nRetryInterval = 1;
    settings.m_nMonitorFrequency = 14;
    settings.m_nRetryTimes = 17;
    settings.m_nMaxDialSeconds = 18;
    settings.m_nFlags = -1;
    settings.m_sEmailAddress = "a@b";
    for (size_t i = 0; i < 64; ++i)
        settings.m_wMailPassword[i] = static_cast<uint16_t>(0x0100 + i);
    strcpy(settings.m_szModem, "m");
    settings.m_nField34 = 34;
    const Bytes row = WriteRecord(settings);
    auto word = [&](size_t nOffset) { return ToHex(Bytes(row.begin() + nOffset, row.begin() + nOffset + 4)); };
    EXPECT_EQ(ToHex(Bytes(row.begin(), row.begin() + 8)), "00000002" "00310032");
    const size_t kInts = 8;
    EXPECT_EQ(word(kInts + 0 * 4), "00000001");
    EXPECT_EQ(word(kInts + 13 * 4), "0000000e");
    EXPECT_EQ(word(kInts + 16 * 4), "00000011");
    EXPECT_EQ(word(kInts + 17 * 4), "00000012");
    EXPECT_EQ(word(kInts + 18 * 4), "ffffffff");
    const size_t kMailPassword = kInts + 19 * 4 + 12;  // behind the address "a@b" (4 + 6 + 2 fill)
    EXPECT_EQ(ToHex(Bytes(row.begin() + kInts + 19 * 4, row.begin() + kMailPassword)),
              "00000006" "00610040" "00620000");
    EXPECT_EQ(0, memcmp(row.data() + kMailPassword, settings.m_wMailPassword, sizeof settings.m_wMailPassword));
    EXPECT_EQ(word(row.size() - 4), "00000022");

    // A console's settings read a byte at a time: every field back.
    PagerSettings_Request_Msg request;
    request.m_Items.push_back(settings);
    strcpy(request.m_Header.m_szField1, "x");
    request.m_Header.m_sField5 = "test@example.invalid";
    PagerSettings_Request_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(request, 3), back, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_TRUE(apirecord::Equal(back.m_Items[0], settings));
    EXPECT_EQ(back.m_Header.m_sField5, "test@example.invalid");
}

TEST(SystemMaintenanceRecords, TheSettingsPasswordsAreWipedWhenTheRecordGoesAndTravelAsPlainFields) {
    alignas(PagerSettingsList) unsigned char storage[sizeof(PagerSettingsList)];
    auto* pSettings = ::new (storage) PagerSettingsList();
    for (uint16_t* pUnits : {pSettings->m_wMailPassword, pSettings->m_wSmtpPassword, pSettings->m_wDialPassword}) {
        pUnits[0] = 0x5A5A;
        pUnits[1] = 0xA5A5;
    }
    strcpy(pSettings->m_szModem, "modem");
    const PagerSettingsList copy = *pSettings;
    pSettings->~PagerSettingsList();
    for (const size_t nOffset : {offsetof(PagerSettingsList, m_wMailPassword),
                                 offsetof(PagerSettingsList, m_wSmtpPassword),
                                 offsetof(PagerSettingsList, m_wDialPassword)})
        EXPECT_EQ(ToHex(Bytes(storage + nOffset, storage + nOffset + 4)), "00000000") << nOffset;
    EXPECT_EQ(copy.m_wSmtpPassword[1], 0xA5A5);
    // Items of a message go through the record's destructor, not a plain
    // free: the message's items are wiped with it.
    EXPECT_FALSE(PagerSettingsList::Layout().bTrivial);
    // What the record checks print names fields, never their values.
    recordcheck::CRecord filled(QV_RECORD_TYPE(PagerSettingsList), 1);
    recordcheck::CRecord empty(QV_RECORD_TYPE(PagerSettingsList));
    const std::string sFields = recordcheck::DifferentFields(filled.Layout(), filled.Data(), empty.Data());
    EXPECT_EQ(sFields.find_first_not_of("0123456789:abcdefghijklmnopqrstuvwxyz[] "), std::string::npos) << sFields;
}

TEST(SystemMaintenanceRecords, ANoticeIsItsKindAndTextAndItsAnswerIsEmpty) {
    NotifyMsgReq notice;
    notice.m_nType = 0;
    notice.m_sText = "Stop \xE2\x82\xAC";
    // Kind, then the text as a byte count of UTF-16 units.
    EXPECT_EQ(ToHex(WriteRecord(notice)), "00000000" "0000000c" "00530074006f0070002020ac");
    NotifyMsgReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(notice), TestChannelMode::OneByte));
    EXPECT_EQ(back.m_sText, notice.m_sText);
    ExpectWireSize(NotifyMsgResp(), 0);
    ExpectWireSize(NotifyMsgList(), 0);
    // The notice goes as its header alone.
    NotifyMsg_Request_Msg request;
    request.m_Header = notice;
    EXPECT_EQ(WriteBody(request, 1), WriteRecord(notice));
}
