// The backup start records and their messages through the record and message
// checks (common/recordcheck.h), with the operations the client protocol
// gives them, then their wire forms: the request's golden bytes, the second
// version as the first with two fields added, the description text cut to 80
// characters, and the settings item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/backupstartrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kBackupStartRecords[] = {
    QV_RECORD_TYPE(StartBackupReq),    QV_RECORD_TYPE(StartBackupResp),    QV_RECORD_TYPE(StartBackupList),
    QV_RECORD_TYPE(StartBackup_v2Req), QV_RECORD_TYPE(StartBackup_v2Resp), QV_RECORD_TYPE(StartBackup_v2List),
};

// Operation 0: the request's header and items, the response's items.
constexpr int kStartParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;
constexpr ApiMessageEntry kBackupStartRows[] = {
    QV_MESSAGE_ROW(StartBackup, {{0, kStartParts}}, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(StartBackup_v2, {{0, kStartParts}}, ApiAccess::kLoggedIn, nullptr),
};

const CApiMessageTable& BackupStartMessages() {
    static const CApiMessageTable s_Table({kBackupStartRows});
    return s_Table;
}

// A request with every field set; the same values go into either version.
template <class Req>
Req SampleStart() {
    Req request;
    request.m_nBackupSetId = 3;
    request.m_nSetType = 0x21;
    request.m_sSetName = "Ab";
    request.m_nSyncTime = 0x1000;
    request.m_nLastSyncTime = 0xFF0;
    request.m_nDescValue1 = 1;
    request.m_nDescValue2 = -2;
    request.m_nDescValue3 = 3;
    request.m_nDescValue4 = 4;
    request.m_nDescValue5 = 5;
    strcpy(request.m_szDescText1, "x");
    request.m_nStartFlags = kStartCheckLastSync;
    request.m_sSizeCookie = "c";
    return request;
}

}  // namespace

QV_RECORD_CODEC_TESTS(BackupStart, kBackupStartRecords);
QV_MESSAGE_CODEC_TESTS(BackupStart, recordcheck::MessageCases(BackupStartMessages()));

TEST(BackupStartMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kBackupStartRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(BackupStartRecords, RequestTravelsInFieldOrder) {
    // Set 3, type 0x21, "Ab" (4 bytes of UTF-16), the two times, the five
    // description values (the second an int32, -2), "x" as a unit count of 1,
    // an empty text, flags 8, an empty label and the cookie "c".
    const Bytes golden = FromHex(
        "00000003 00000021 00000004 00410062 00001000 00000ff0"
        "00000001 fffffffe 00000003 00000004 00000005"
        "00000001 00780000 00000000 00000008 00000000 00000002 00630000");
    const StartBackupReq request = SampleStart<StartBackupReq>();
    EXPECT_EQ(ToHex(WriteRecord(request)), ToHex(golden));
    ExpectWireSize(request, golden.size());
    ExpectWireSize(StartBackupReq(), 40 + 5 * 4);  // nine numbers, then five empty texts

    StartBackupReq back;
    ASSERT_TRUE(ReadRecord(back, golden));
    EXPECT_EQ(back.m_nDescValue2, -2);
    EXPECT_EQ(back.m_sSetName, "Ab");
    EXPECT_STREQ(back.m_szDescText1, "x");
    EXPECT_EQ(back.m_sSizeCookie, "c");
}

TEST(BackupStartRecords, SecondVersionIsTheFirstWithTheDeletionLogFieldsAdded) {
    StartBackup_v2Req request = SampleStart<StartBackup_v2Req>();
    request.m_nDeleteType = 7;
    request.m_sUserName = "u";
    const Bytes first = WriteRecord(SampleStart<StartBackupReq>());
    EXPECT_EQ(ToHex(WriteRecord(request)), ToHex(first) + "00000007" + "0000000200750000");
    ExpectWireSize(StartBackup_v2Req(), 40 + 5 * 4 + 4 + 4);
}

TEST(BackupStartRecords, LongDescriptionTextKeepsEightyCharactersAndTheNextFieldsRead) {
    // Fields 1 to 10 zero (the name an empty text), then 100 characters
    // where 80 fit, then the second text, the flags, the label and the cookie.
    Bytes body(10 * 4, 0);
    PutBE32(body, 100);
    for (int i = 0; i < 100; ++i) {
        body.push_back(0);
        body.push_back('y');
    }
    body = Concat(std::move(body), FromHex("00000000 00000808 00000000 00000002 00630000"));
    StartBackupReq back;
    ASSERT_TRUE(ReadRecord(back, body));
    EXPECT_EQ(std::string(back.m_szDescText1), std::string(80, 'y'));
    EXPECT_EQ(back.m_nStartFlags, 0x808);
    EXPECT_EQ(back.m_sSizeCookie, "c");

    // Written back, only the 80 travel.
    ExpectWireSize(back, 40 + (4 + 160) + 3 * 4 + (4 + 4));
}

TEST(BackupStartRecords, SettingsItemIsTwoNumbers) {
    StartBackupList settings;
    settings.m_nLibraryMinSizeKb = 32;
    EXPECT_EQ(ToHex(WriteRecord(settings)), "0000000000000020");
    StartBackup_v2List second;
    second.m_nLibraryMinSizeKb = 32;
    EXPECT_EQ(WriteRecord(second), WriteRecord(settings));
    ExpectWireSize(StartBackupResp(), 0);
}
