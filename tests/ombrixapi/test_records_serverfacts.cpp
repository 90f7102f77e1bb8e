// The server-facts messages (ombrixapi/operator/serverfactsmessages.h):
// every record and message through the shared record and message checks,
// then the bytes the consoles rely on: the fixed headers of ActivityType and
// SpaceInfo, 64-bit values sent as their low 32 bits, the file-system and
// address items with their texts, and reads that get one byte at a time.
#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/serverfactsmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// The record array drives the shared record checks, and one message table, built from the rows
// below, serves both the message checks and the consistency check. The tests after them compare
// hand-built bytes with what the records and messages write, and read such bytes back into fresh
// objects. Part 2 of a body is the item count and the items; part 3 puts the header in front of
// them. Texts of varying length stand between fixed fields, so a wrong text length shows up in the
// values that follow it.
const recordcheck::RecordType kServerFactsRecords[] = {
    QV_RECORD_TYPE(ExtFSMonitorReq),   QV_RECORD_TYPE(ExtFSMonitorResp),   QV_RECORD_TYPE(ExtFSMonitorList),
    QV_RECORD_TYPE(ActivityTypeReq),   QV_RECORD_TYPE(ActivityTypeResp),   QV_RECORD_TYPE(ActivityTypeList),
    QV_RECORD_TYPE(ServiceAddressReq), QV_RECORD_TYPE(ServiceAddressResp), QV_RECORD_TYPE(ServiceAddressList),
    QV_RECORD_TYPE(SpaceInfoReq),      QV_RECORD_TYPE(SpaceInfoResp),      QV_RECORD_TYPE(SpaceInfoList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kServerFactsRows[] = {
    QV_MESSAGE_ROW(ExtFSMonitor, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ActivityType, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ServiceAddress, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SpaceInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// Built on the first call and shared afterwards. The reference is not const, so a change made
// through it would be seen by the other users of the table.
CApiMessageTable& ServerFactsMessages()
{
    static CApiMessageTable s_Table({kServerFactsRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ServerFacts, kServerFactsRecords);
QV_MESSAGE_CODEC_TESTS(ServerFacts, recordcheck::MessageCases(ServerFactsMessages()));

TEST(ServerFactsMessages, TableHasOneConsistentRowPerMessage)
{
    recordcheck::CheckMessageTable(ServerFactsMessages());
}

TEST(ServerFactsRecords, FieldlessRecordsAddNothing)
{
    ExpectWireSize(ExtFSMonitorReq(), 0);
    ExpectWireSize(ExtFSMonitorResp(), 0);
    // An item without fields leaves the list part of its message as the count alone; the last test
    // in this file relies on that for ActivityType and SpaceInfo.
    ExpectWireSize(ActivityTypeList(), 0);
    ExpectWireSize(ServiceAddressReq(), 0);
    ExpectWireSize(ServiceAddressResp(), 0);
    ExpectWireSize(SpaceInfoList(), 0);
}

TEST(ServerFactsRecords, ActivityTypeTravelsAsLow32BitsAndComesBackSignExtended)
{
    ActivityTypeReq request;
    request.m_nActivityId = (int64_t{1} << 32) + 0x1234;
    ExpectWireSize(request, 4);
    EXPECT_EQ(ToHex(WriteRecord(request)), "00001234");

    ActivityTypeResp answer;
    answer.m_nTypeId = 101;
    answer.m_nSubType = -2;
    ExpectWireSize(answer, 8);
    EXPECT_EQ(ToHex(WriteRecord(answer)), "00000065" "fffffffe");
    ActivityTypeResp back;
    // These bytes differ from the ones written above, so reading is tested by itself. ffffffff has
    // to widen as a signed number: filled up with zeros it would become 4294967295 instead of -1.
    ASSERT_TRUE(ReadRecord(back, FromHex("ffffffff" "00000003"), TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nTypeId, -1);
    EXPECT_EQ(back.m_nSubType, 3);
}

TEST(ServerFactsRecords, SpaceInfoAnswerIs36BytesAndItsDirectoryText)
{
    SpaceInfoResp empty;
    // Three doubles take 24 bytes, three levels 12, and the empty directory text still sends its
    // four-byte count.
    ExpectWireSize(empty, 40);
    EXPECT_EQ(WriteRecord(empty), Bytes(40, 0));

    SpaceInfoResp answer;
    // The three doubles have different values, so that a swapped pair shows in the bytes.
    answer.m_dStoredSize = 1.5;
    answer.m_sDeletedDataDir = "/d/";
    answer.m_dAvailableBytes = 2.0;
    answer.m_dTotalBytes = 1.0;
    answer.m_nWarningLevel = 500;
    answer.m_nEmergencyLevel = 200;
    answer.m_nStopLevel = 50;
    const Bytes bytes = WriteRecord(answer);
    EXPECT_EQ(ToHex(bytes), ToHex(Concat(Concat(FromHex("3ff8000000000000"), ByteCountedUnits("/d/")),
                                         FromHex("4000000000000000" "3ff0000000000000" "000001f4" "000000c8"
                                                 "00000032"))));
    // The text adds its count of 4 bytes and then 8: three units are six bytes, filled up to a
    // multiple of four.
    ExpectWireSize(answer, 36 + 4 + 8);

    // One byte at a time: the text between the doubles keeps the reader in
    // step.
    SpaceInfoResp back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_dStoredSize, 1.5);
    EXPECT_EQ(back.m_sDeletedDataDir, "/d/");
    EXPECT_EQ(back.m_dAvailableBytes, 2.0);
    EXPECT_EQ(back.m_dTotalBytes, 1.0);
    EXPECT_EQ(back.m_nWarningLevel, 500);
    EXPECT_EQ(back.m_nEmergencyLevel, 200);
    EXPECT_EQ(back.m_nStopLevel, 50);

    SpaceInfoReq request;
    request.m_nBoxId = 20;
    EXPECT_EQ(ToHex(WriteRecord(request)), "00000014");
}

TEST(ServerFactsMessages, FileSystemAndAddressItemsReadInStepOneByteAtATime)
{
    // A set request of two file systems, the second not to be watched.
    const Bytes fileSystems = Concat(Concat(Concat(Concat(FromHex("00000002"), ByteCountedUnits("/mnt/a")),
                                                   FromHex("00000001")),
                                            ByteCountedUnits("/b")),
                                     FromHex("00000000"));
    // An address list: a node id of -1 (outside a cluster) and two nodes.
    const Bytes addresses =
        Concat(Concat(Concat(Concat(FromHex("00000002"), FromHex("ffffffff")), ByteCountedUnits("10.0.0.1")),
                      FromHex("00000007")),
               ByteCountedUnits("h"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        // The message is declared inside the loop, so items read in one channel mode cannot be
        // mistaken for those of the next.
        ExtFSMonitor_Request_Msg set;
        ASSERT_TRUE(ReadBody(fileSystems, set, 2, eMode).bExact);
        ASSERT_EQ(set.m_Items.size(), 2u);
        EXPECT_EQ(set.m_Items[0].m_sFileSystem, "/mnt/a");
        // The number stands right after a text, so it is correct only if the reader took the whole
        // text: twelve bytes for the six characters of the first item, four for the two of the
        // second.
        EXPECT_EQ(set.m_Items[0].m_nWatched, 1);
        EXPECT_EQ(set.m_Items[1].m_sFileSystem, "/b");
        EXPECT_EQ(set.m_Items[1].m_nWatched, 0);
        // Writing back what was read has to give the same bytes, which also covers the padding and
        // the counts that the field comparisons do not look at.
        EXPECT_EQ(ToHex(WriteBody(set, 2)), ToHex(fileSystems));

        ServiceAddress_Response_Msg answer;
        ASSERT_TRUE(ReadBody(addresses, answer, 2, eMode).bExact);
        ASSERT_EQ(answer.m_Items.size(), 2u);
        EXPECT_EQ(answer.m_Items[0].m_nNodeId, -1);
        EXPECT_EQ(answer.m_Items[0].m_sExternalAddress, "10.0.0.1");
        EXPECT_EQ(answer.m_Items[1].m_nNodeId, 7);
        // One character is two bytes of text and two of padding. The padding belongs to the item,
        // so it has to be consumed for the body to be read exactly.
        EXPECT_EQ(answer.m_Items[1].m_sExternalAddress, "h");
        EXPECT_EQ(ToHex(WriteBody(answer, 2)), ToHex(addresses));
    }
}

TEST(ServerFactsMessages, AnswersWithoutItemsCarryTheCountZero)
{
    // ActivityType and SpaceInfo answers have no items; their list part,
    // where written, is the count alone.
    ActivityType_Response_Msg activity;
    SpaceInfo_Response_Msg space;
    EXPECT_EQ(WriteBody(activity, 2), FromHex("00000000"));
    EXPECT_EQ(WriteBody(space, 2), FromHex("00000000"));
    // Eight bytes of header and the four-byte count; the SpaceInfo answer below is 40 + 4 in the
    // same way, with its directory text empty.
    EXPECT_EQ(activity.GetSize(nullptr, 3), 12);
    EXPECT_EQ(space.GetSize(nullptr, 3), 44);
}
