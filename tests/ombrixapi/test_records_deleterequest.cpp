// The deletion records and their messages through the record and message
// checks (common/recordcheck.h), with the operations the client protocol
// gives them, then their wire forms: the sizes, a generation item's bytes,
// the StartDelete request built from a DeleteRequest (the same bytes with
// two empty texts behind), StartDelete_v2 as StartDelete with the log's
// type and user behind, and the set deletion's request without items.
#include <gtest/gtest.h>

#include <string>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/deleterequestrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kDeleteRequestRecords[] = {
    QV_RECORD_TYPE(DeleteRequestReq), QV_RECORD_TYPE(DeleteRequestResp), QV_RECORD_TYPE(DeleteRequestList),
    QV_RECORD_TYPE(StartDeleteReq),   QV_RECORD_TYPE(StartDeleteResp),   QV_RECORD_TYPE(StartDeleteList),
    QV_RECORD_TYPE(StartDelete_v2Req), QV_RECORD_TYPE(StartDelete_v2Resp), QV_RECORD_TYPE(StartDelete_v2List),
};

constexpr int kReqHeader = API_FLAG_REQ_HEADER;
constexpr int kReqAll = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
constexpr ApiMessageEntry kDeleteRequestRows[] = {
    QV_MESSAGE_ROW(DeleteRequest,
                   {{kDeleteOpAddZek, kReqAll},
                    {kDeleteOpDeleteLast, kReqAll},
                    {kDeleteOpDeleteGeneration, kReqAll | API_FLAG_RESP_LIST},
                    {kDeleteOpRequest, kReqHeader | API_FLAG_RESP_LIST},
                    {kDeleteOpStartDelete, kReqHeader},
                    {kDeleteOpPosted, kReqAll | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(StartDelete, {{0, kReqAll | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(StartDelete_v2, {{0, kReqAll | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, nullptr),
};

const CApiMessageTable& DeleteRequestMessages() {
    static const CApiMessageTable s_Table({kDeleteRequestRows});
    return s_Table;
}

// A set deletion with every header field set to a value of its own.
DeleteRequestReq SampleSetDeletion() {
    DeleteRequestReq request;
    request.m_nReservedLong1 = 1;
    request.m_dReservedDouble = 2.0;
    request.m_nDeleteFlags = kDeleteRetentionRun;
    request.m_nBackupSetId = 4;
    request.m_nLastSyncTime = 5;
    request.m_nReservedLong6 = 6;
    request.m_nSyncTime = 7;
    request.m_nReservedLong8 = 8;
    request.m_nRequireSync = 9;
    request.m_sDeleteText = "label";
    request.m_nDirKey1 = 11;
    request.m_nDirKey2 = 12;
    request.m_sDescription = "My set";
    request.m_nReservedLong14 = 14;
    return request;
}

}  // namespace

QV_RECORD_CODEC_TESTS(DeleteRequest, kDeleteRequestRecords);
QV_MESSAGE_CODEC_TESTS(DeleteRequest, recordcheck::MessageCases(DeleteRequestMessages()));

TEST(DeleteRequestMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kDeleteRequestRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(DeleteRequestRecords, SizesAndTheGenerationItem) {
    ExpectWireSize(DeleteRequestReq(), 52 + 2 * 4);
    ExpectWireSize(SampleSetDeletion(), 52 + (4 + 12) + (4 + 12));
    ExpectWireSize(DeleteRequestResp(), 8);
    ExpectWireSize(StartDeleteReq(), 16 + 8 + 44);
    ExpectWireSize(StartDeleteList(), 12);
    ExpectWireSize(StartDeleteResp(), 0);

    DeleteRequestList item;
    item.m_nFileId = 0x11;
    item.m_nGeneration = 0xFFFFFFFF;   // travels as its 32 bits
    item.m_nItemFlags = 1;
    const Bytes bytes = WriteRecord(item);
    EXPECT_EQ(ToHex(bytes), "00000011ffffffff00000001");
    DeleteRequestList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nGeneration, -1);
    EXPECT_EQ(back.m_nItemFlags, 1);
}

TEST(DeleteRequestRecords, StartDeleteFromADeleteRequestIsTheSameBytesWithTwoEmptyTexts) {
    const DeleteRequestReq request = SampleSetDeletion();
    StartDeleteReq start = StartDeleteReq::FromDeleteRequest(request);
    EXPECT_EQ(ToHex(WriteRecord(start)), ToHex(WriteRecord(request)) + "00000000" + "00000000");
    EXPECT_EQ(start.m_nSetId, 4);
    EXPECT_EQ(start.m_nSyncTime, 5);      // the client's view, checked
    EXPECT_EQ(start.m_nNewSyncTime, 7);   // the one written
    EXPECT_EQ(start.m_sSessionLabel, "label");
    EXPECT_EQ(start.m_sSetName, "My set");
    EXPECT_TRUE(start.m_sTfaUserName.empty() && start.m_sTfaPasscode.empty());

    // Read back as a StartDelete, the bytes name the same set and times.
    StartDeleteReq read;
    ASSERT_TRUE(ReadRecord(read, WriteRecord(start)));
    EXPECT_EQ(read.m_nDeleteFlags, kDeleteRetentionRun);
    EXPECT_EQ(read.m_nRequireSync, 9);
    EXPECT_EQ(read.m_nReserved7, 14);
}

TEST(DeleteRequestMessages, SetDeletionSendsTheHeaderAloneWhateverItemsItHolds) {
    const int nFlags = DeleteRequestMessages().Find(222, 30)->operations.Flags(kDeleteOpStartDelete);
    ASSERT_EQ(nFlags, API_FLAG_REQ_HEADER);

    DeleteRequest_Request_Msg request;
    request.m_Header = SampleSetDeletion();
    request.m_Items.resize(3);
    auto* pOut = new CTestChannel();
    XDRArchive out(pOut, 1024, 1024);
    request.ResetWrite();
    ASSERT_TRUE(request.Write(&out, nFlags & 3));
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(pOut->TakeSent(), WriteRecord(request.m_Header));
    EXPECT_EQ(request.GetSize(nullptr, nFlags & 3), apirecord::GetSize(request.m_Header));
}

TEST(DeleteRequestRecords, StartDeleteVersionTwoIsTheFirstVersionsBytesWithTheLogsTypeAndUserBehind)
{
    // With every text empty: 16 bytes of counts, the double and 44 bytes of
    // 32-bit fields; the second version one more count and a long.
    ExpectWireSize(StartDelete_v2Req(), 20 + 8 + 48);
    ExpectWireSize(StartDelete_v2List(), 12);
    ExpectWireSize(StartDelete_v2Resp(), 0);

    StartDelete_v2Req second;
    second.m_nReserved1 = 1;
    second.m_dReserved2 = 2.0;
    second.m_nDeleteFlags = 0x2000;
    second.m_nSetId = 0x80000004LL;   // arrives negative
    second.m_nSyncTime = 5;
    second.m_nReserved3 = 6;
    second.m_nNewSyncTime = 7;
    second.m_nReserved4 = 8;
    second.m_nRequireSync = 1;
    second.m_sSessionLabel = "label";
    second.m_nReserved5 = 11;
    second.m_nReserved6 = 12;
    second.m_sSetName = "My set";
    second.m_nReserved7 = 14;
    second.m_sTfaUserName = "ann";
    second.m_sTfaPasscode = "Zq7";
    second.m_nDeleteType = 3;
    second.m_sLogUserName = "jo";

    const StartDeleteReq first = second.FirstFields();
    const std::string sFirst = ToHex(WriteRecord(first));
    EXPECT_EQ(ToHex(WriteRecord(second)), sFirst + "00000003" "00000004" "006a006f");
    // The first version's sixteen fields themselves, in wire order.
    EXPECT_EQ(sFirst, "00000001" "4000000000000000" "00002000" "80000004" "00000005" "00000006" "00000007"
                      "00000008" "00000001"
                      "0000000a" "006c006100620065006c0000"   // label: 10 bytes, filled to 12
                      "0000000b" "0000000c"
                      "0000000c" "004d0079002000730065" "0074"  // My set: 12 bytes
                      "0000000e"
                      "00000006" "0061006e006e" "0000"         // ann
                      "00000006" "005a00710037" "0000");       // the passcode
    ExpectWireSize(second, 76 + 12 + 12 + 8 + 8 + 4);

    StartDelete_v2Req back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(second)));
    EXPECT_EQ(back.m_nSetId, -2147483644LL);
    EXPECT_EQ(back.m_nDeleteType, 3);
    EXPECT_EQ(back.m_sLogUserName, "jo");
    EXPECT_EQ(back.m_sTfaPasscode, "Zq7");
    EXPECT_EQ(first.m_sTfaPasscode, "Zq7");
    EXPECT_EQ(first.m_nRequireSync, 1);
}
