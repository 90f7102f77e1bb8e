// The client-database families, AdminFile and Recovery: the AdminFile records
// through the record checks (common/recordcheck.h; the Recovery records are
// checked with the other client library records), both families' messages
// through the message checks, then the sizes and bytes their fields take and
// values past their limits, cut on writing and skipped on reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/adminfilerecords.h"
#include "ombrixapi/records/clientlibraryrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kAdminFileRecords[] = {
    QV_RECORD_TYPE(AdminFileReq),
    QV_RECORD_TYPE(AdminFileResp),
    QV_RECORD_TYPE(AdminFileList),
};

// The families' messages as a protocol table lists them: every operation
// code, every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientDatabaseRows[] = {
    QV_MESSAGE_ROW(AdminFile, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Recovery, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

CApiMessageTable& ClientDatabaseMessages() {
    static CApiMessageTable s_Table({kClientDatabaseRows});
    return s_Table;
}

// An item with a distinct value in every field and one-letter strings.
AdminFileList DistinctItem() {
    AdminFileList item;
    item.m_nField1 = -1;
    item.m_dField2 = 0.5;
    item.m_nBackupSetId = 7;
    std::strcpy(item.m_szUser, "U");
    item.m_nTypeAndMarks = 0x2805;
    item.m_nOptionBits = 0x280;
    item.m_nField9 = 9;
    std::strcpy(item.m_szSetName, "S");
    item.m_dField12 = -2;
    item.m_nDescValue1 = 13;
    item.m_nDescValue3 = 15;
    item.m_nDescValue5 = 16;
    item.m_nDescValue4 = 17;
    item.m_sDescText = "T";
    item.m_nField19 = 19;
    return item;
}

// DistinctItem's bytes, field by field, with field 4 (the user) left out.
const char kDistinctBeforeUser[] = "ffffffff 3fe0000000000000 00000007";
const char kDistinctUser[] = "00000001 00550000";
const char kDistinctAfterUser[] =
    "00002805 00000000 00000000 00000280 00000009 00000001 00530000 0000000000000000 c000000000000000 "
    "0000000d 00000000 0000000f 00000010 00000011 00000002 00540000 00000013";

}  // namespace

QV_RECORD_CODEC_TESTS(AdminFile, kAdminFileRecords);
QV_MESSAGE_CODEC_TESTS(ClientDatabase, recordcheck::MessageCases(ClientDatabaseMessages()));

TEST(ClientDatabaseMessages, TableHasOneConsistentRowPerMessage) {
    recordcheck::CheckMessageTable(ClientDatabaseMessages());
}

TEST(ClientDatabaseMessages, IdsAndVersions) {
    EXPECT_EQ(AdminFile_Request_Msg::MESSAGE_ID, 220);
    EXPECT_EQ(AdminFile_Request_Msg::MESSAGE_VERSION, 27);
    EXPECT_EQ(AdminFile_Response_Msg::MESSAGE_ID, 220);
    EXPECT_EQ(Recovery_Request_Msg::MESSAGE_ID, 254);
    EXPECT_EQ(Recovery_Request_Msg::MESSAGE_VERSION, 4);
    EXPECT_EQ(Recovery_Response_Msg::MESSAGE_VERSION, 4);
}

TEST(AdminFileRecords, StatedSizes) {
    recordcheck::ExpectWireSize(AdminFileResp(), 8);
    AdminFileResp deferred;
    deferred.m_nRetryDelay = 7200;
    recordcheck::ExpectWireSize(deferred, 8);
    // Ten longs and an int32, three doubles, four strings and a text.
    recordcheck::ExpectWireSize(AdminFileList(), 88);
    // Two strings, a text, a long and an int32.
    recordcheck::ExpectWireSize(AdminFileReq(), 20);
}

TEST(AdminFileRecords, ItemFieldsTravelInTheirOrder) {
    const AdminFileList item = DistinctItem();
    const Bytes expected =
        FromHex(std::string(kDistinctBeforeUser) + kDistinctUser + kDistinctAfterUser);
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    AdminFileList back;
    ASSERT_TRUE(ReadRecord(back, expected));
    EXPECT_TRUE(apirecord::Equal(back, item)) << recordcheck::DifferentFields(AdminFileList::Layout(), &back, &item);
}

TEST(AdminFileRecords, ALongUserIsCutToTwentyUnitsAndTheFieldsBehindItStayWhole) {
    // Written: 30 characters in the field go out as 20.
    AdminFileList item = DistinctItem();
    std::memset(item.m_szUser, 'x', 30);
    Bytes written = WriteRecord(item);
    std::string sTwenty = "00000014";
    for (int i = 0; i < 20; ++i)
        sTwenty += "0078";
    EXPECT_EQ(ToHex(written), ToHex(FromHex(kDistinctBeforeUser + sTwenty + kDistinctAfterUser)));
    EXPECT_EQ(apirecord::GetSize(item), static_cast<int64_t>(written.size()));

    // Read: a peer's 30 units keep the first 20; the rest is skipped.
    std::string sThirty = "0000001e";
    for (int i = 0; i < 30; ++i)
        sThirty += "0078";
    AdminFileList back;
    ASSERT_TRUE(ReadRecord(back, FromHex(kDistinctBeforeUser + sThirty + kDistinctAfterUser)));
    EXPECT_EQ(std::string(back.m_szUser), std::string(20, 'x'));
    EXPECT_EQ(back.m_nTypeAndMarks, 0x2805);
    EXPECT_EQ(back.m_sDescText, "T");
    EXPECT_EQ(back.m_nField19, 19);
}

TEST(AdminFileRecords, RetryDelayBeyondInt32ArrivesAsItsLow32Bits) {
    // A retry interval of 40,000,000 minutes: 2,400,000,000 seconds, beyond
    // 2^31 - 1, goes out as 0x8F0D1800 and comes back negative.
    AdminFileResp response;
    response.m_nField1 = 7;
    response.m_nRetryDelay = 40000000LL * 60;
    const Bytes b = WriteRecord(response);
    EXPECT_EQ(b, FromHex("00000007 8f0d1800"));
    AdminFileResp back;
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_EQ(back.m_nRetryDelay, 2400000000LL - (1LL << 32));
    EXPECT_EQ(back.m_nField1, 7);
}

TEST(RecoveryRecords, ANameTravelsAsItsUtf16Bytes) {
    // "db.1" as four units: a byte count of 8, then the units.
    RecoveryList item;
    item.m_sFileName = "db.1";
    EXPECT_EQ(WriteRecord(item), FromHex("00000008 00640062 002e0031"));
    recordcheck::ExpectWireSize(RecoveryReq(), 4);
}

TEST(AdminFileRecords, ATextPastItsLimitIsCutAndTheFieldsBehindItStayWhole) {
    // 7600 units: 7575 go out (15150 bytes and two of padding) and are kept;
    // a peer's whole 7600 are skipped past to the duration and the flags.
    AdminFileReq request;
    request.m_sField3.assign(7600, 'a');
    request.m_nWaitedSeconds = 7199;
    request.m_nFlags = 1;
    const Bytes written = WriteRecord(request);
    ASSERT_EQ(written.size(), 4u + 4 + 4 + 15152 + 4 + 4);
    EXPECT_EQ(ToHex(Bytes(written.begin() + 8, written.begin() + 12)), "00003b2e");
    EXPECT_EQ(apirecord::GetSize(request), static_cast<int64_t>(written.size()));

    std::string sPeer = "00000000 00000000 00003b60";
    for (int i = 0; i < 7600; ++i)
        sPeer += "0061";
    sPeer += "00001c1f 00000001";
    for (const Bytes& bytes : {written, FromHex(sPeer)}) {
        AdminFileReq back;
        ASSERT_TRUE(ReadRecord(back, bytes));
        EXPECT_EQ(back.m_sField3, std::string(7575, 'a'));
        EXPECT_EQ(back.m_nWaitedSeconds, 7199);
        EXPECT_EQ(back.m_nFlags, 1);
    }
}
