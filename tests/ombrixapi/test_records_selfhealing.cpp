// The self-healing and system administration messages (ombrixapi/operator/
// selfhealingmessages.h) through the record and message checks
// (common/recordcheck.h; SysAdmin's records run through the system
// administration family's record checks), then the bytes the consoles rely
// on: the self-healing records' fields in wire order, texts cut to their
// fields with the reader in step, an answer without items, and SysAdmin's
// items that take no bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/selfhealingmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// The record array and the message rows feed the shared codec tests, and the hand-written tests
// after them pin exact bytes: a record is filled, written and compared as hex, then read back
// through channels that do not deliver it in one piece. A message body is chosen by part: 1 is the
// header, 2 the item count with the items, 3 both in that order. SysAdmin has a message row but no
// entry in the record array. The filled queue entry and its hex constant serve two tests and have
// to change together.
const recordcheck::RecordType kSelfHealingRecords[] = {
    QV_RECORD_TYPE(SelfHealingMonitorReq),
    QV_RECORD_TYPE(SelfHealingMonitorResp),
    QV_RECORD_TYPE(SelfHealingMonitorList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kSelfHealingRows[] = {
    QV_MESSAGE_ROW(SysAdmin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SelfHealingMonitor, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid and does not depend on the order in which other files' objects are initialised.
const CApiMessageTable& SelfHealingMessages() {
    static const CApiMessageTable s_Table({kSelfHealingRows});
    return s_Table;
}

// A queue entry with every field set, and its bytes.
SelfHealingMonitorList SelfHealingQueueEntry() {
    SelfHealingMonitorList entry;
    entry.m_nQueueState = 3;
    strcpy(entry.m_szSetName, "Set");
    strcpy(entry.m_szAccountNum, "A1");
    strcpy(entry.m_szAccountName, "Co");
    strcpy(entry.m_szBoxSnum, "S1");
    entry.m_nStartTime = 0x5f000000;
    entry.m_nHealingEnd = 0x5f000100;
    entry.m_nErrors = 1;
    entry.m_nWarnings = 2;
    entry.m_nFixed = 3;
    entry.m_nSetFiles = 100;
    entry.m_dSetProtSize = 1.0;
    entry.m_dSetQvSize = 0.5;
    entry.m_nCheckedFiles = 50;
    entry.m_dCheckedSize = 2.0;
    entry.m_dCheckedQvSize = 4.0;
    entry.m_sSetPath = "\\7\\8\\9";
    entry.m_nBoxId = 8;
    entry.m_nSetId = 9;
    entry.m_nOriginalPriority = 5;
    // Only the low 32 bits cross the wire, so 2^32 + 7 is written as 00000007 and read back as 7.
    entry.m_nAccountId = (int64_t{1} << 32) + 7;
    entry.m_nPriority = 6;
    entry.m_nLastEnd = 0x5e000000;
    entry.m_nPlace = -1;
    strcpy(entry.m_szDescription, "d");
    entry.m_nOptions = 0x10000;
    entry.m_nActivityId = 42;
    entry.m_nSetType = 2;
    return entry;
}
// The pieces join into one string; the split into words is for the reader alone. Texts are filled
// up with zeros to a multiple of four bytes: Set is three units, six bytes, then two zero bytes.
// Its count 3 is in units, while the path's count 0000000c is in bytes, for six characters.
constexpr const char* kSelfHealingQueueEntryHex =
    "00000003" "00000003" "00530065" "00740000" "00000002" "00410031" "00000002" "0043006f" "00000002" "00530031"
    "5f000000" "5f000100" "00000001" "00000002" "00000003" "00000064" "3ff0000000000000" "3fe0000000000000"
    "00000032" "4000000000000000" "4010000000000000" "0000000c" "005c0037" "005c0038" "005c0039" "00000008"
    "00000009" "00000005" "00000007" "00000006" "5e000000" "00000000" "ffffffff" "00000001" "00640000"
    "00010000" "0000002a" "00000002";

}  // namespace

QV_RECORD_CODEC_TESTS(SelfHealing, kSelfHealingRecords);
QV_MESSAGE_CODEC_TESTS(SelfHealing, recordcheck::MessageCases(SelfHealingMessages()));

TEST(SelfHealingMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kSelfHealingRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(SelfHealingRecords, SelectionTravelsInFieldOrderAndIsTwentyEightBytesBesideItsTexts) {
    const SelfHealingMonitorReq empty;
    // Seven numbers of four bytes make 28, and three empty texts add a four-byte count each.
    ExpectWireSize(empty, 40);
    EXPECT_EQ(WriteRecord(empty), Bytes(40, 0));

    // A history request: one set's runs with errors or warnings in a window,
    // of two set types.
    SelfHealingMonitorReq request;
    request.m_nReserved1 = 0;
    request.m_nSetId = 9;
    request.m_nMode = 1;
    request.m_nErrorFilter = 2;
    strcpy(request.m_szAccountNum, "A1");
    request.m_nFromTime = 0x5f000000;
    request.m_nToTime = 0x60000000;
    request.m_sSetTypes = "(1,3)";
    ExpectWireSize(request, 56);
    const Bytes bytes = WriteRecord(request);
    // The account number's count 00000002 is in units, the set types' count 0000000a in bytes,
    // followed by ten bytes of text and two of padding. The empty box text still sends its zero
    // count; without it the reader would take the start time for a text length.
    EXPECT_EQ(ToHex(bytes), "00000000" "00000000" "00000009" "00000001" "00000002" "00000002" "00410031"
                            "00000000" "5f000000" "60000000" "0000000a" "00280031" "002c0033" "00290000");
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        SelfHealingMonitorReq back;
        ASSERT_TRUE(ReadRecord(back, bytes, eMode));
        EXPECT_EQ(back.m_nSetId, 9);
        EXPECT_EQ(back.m_nErrorFilter, 2);
        EXPECT_STREQ(back.m_szAccountNum, "A1");
        EXPECT_STREQ(back.m_szBoxSnum, "");
        EXPECT_EQ(back.m_nToTime, 0x60000000);
        EXPECT_EQ(back.m_sSetTypes, "(1,3)");
    }

    SelfHealingMonitorResp answer;
    ExpectWireSize(answer, 4);
    EXPECT_EQ(WriteRecord(answer), Bytes(4, 0));
}

TEST(SelfHealingRecords, QueueEntryTravelsInFieldOrderWithItsFourDoubles) {
    const SelfHealingMonitorList empty;
    ExpectWireSize(empty, 132);
    EXPECT_EQ(WriteRecord(empty), Bytes(132, 0));

    const SelfHealingMonitorList entry = SelfHealingQueueEntry();
    // The texts add 36 bytes to the empty 132: Set 8, A1, Co and S1 4 each, the path 12 and the
    // description 4.
    ExpectWireSize(entry, 168);
    const Bytes bytes = WriteRecord(entry);
    EXPECT_EQ(ToHex(bytes), kSelfHealingQueueEntryHex);
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        SelfHealingMonitorList back;
        ASSERT_TRUE(ReadRecord(back, bytes, eMode));
        EXPECT_STREQ(back.m_szSetName, "Set");
        EXPECT_EQ(back.m_dSetQvSize, 0.5);
        EXPECT_EQ(back.m_sSetPath, "\\7\\8\\9");
        EXPECT_EQ(back.m_nAccountId, 7);
        EXPECT_EQ(back.m_nPlace, -1);
        EXPECT_STREQ(back.m_szDescription, "d");
        EXPECT_EQ(back.m_nOptions, 0x10000);
        EXPECT_EQ(back.m_nSetType, 2);
    }
}

TEST(SelfHealingRecords, DescriptionAndSetNameArriveCutToTheirFieldsAndTheReaderStaysInStep) {
    const std::string sDescription300(300, 'd');
    const std::string sName130(130, 'n');
    // Written: a 300-character description goes out as its first 255.
    SelfHealingMonitorList entry;
    strcpy(entry.m_szDescription, sDescription300.c_str());
    const Bytes written = WriteRecord(entry);
    const Bytes cut = CountedUnits(sDescription300.substr(0, 255));
    // The empty record already contains a four-byte count for the description, so that is taken
    // off before the counted text is added: 132 - 4 + (4 + 510 + 2 of padding) = 644. The size has
    // to hold before the next line steps back from the end, over the three last numbers (12 bytes)
    // and the text.
    ASSERT_EQ(written.size(), 132 - 4 + cut.size());
    EXPECT_EQ(ToHex(Bytes(written.end() - 12 - cut.size(), written.end() - 12)), ToHex(cut));

    // Read: a peer's 130-character set name keeps 121 and its 300-character
    // description 255, each terminated; the fields after them are read where
    // they stand.
    Bytes body = Concat(FromHex("00000001"), CountedUnits(sName130));
    body = Concat(body, Bytes(3 * 4, 0));
    // Six numbers, two doubles, the checked file count and two more doubles, 60 zero bytes in wire
    // order. A field added to this stretch of the record has to be added here too, or the path is
    // read from the wrong place.
    body = Concat(body, Bytes(6 * 4 + 2 * 8 + 4 + 2 * 8, 0));
    body = Concat(body, ByteCountedUnits("p"));
    body = Concat(body, Bytes(8 * 4, 0));
    body = Concat(body, CountedUnits(sDescription300));
    body = Concat(body, FromHex("00020000" "00000005" "00000004"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        SelfHealingMonitorList back;
        // With x in every byte the arrays hold no terminator, so the text comparisons below pass
        // only if the reader writes one itself.
        memset(back.m_szSetName, 'x', sizeof back.m_szSetName);
        memset(back.m_szDescription, 'x', sizeof back.m_szDescription);
        ASSERT_TRUE(ReadRecord(back, body, eMode));
        EXPECT_EQ(back.m_nQueueState, 1);
        EXPECT_EQ(std::string(back.m_szSetName), sName130.substr(0, 121));
        EXPECT_EQ(back.m_sSetPath, "p");
        EXPECT_EQ(std::string(back.m_szDescription), sDescription300.substr(0, 255));
        // The last three numbers come out right only if the reader also consumed what it did not
        // keep: 9 units of the set name and 45 of the description.
        EXPECT_EQ(back.m_nOptions, 0x20000);
        EXPECT_EQ(back.m_nActivityId, 5);
        EXPECT_EQ(back.m_nSetType, 4);
    }
}

TEST(SelfHealingMessages, AnswerWithoutItemsIsItsHeaderAndTheCountAndItemsFollowInOrder) {
    SelfHealingMonitor_Response_Msg none;
    EXPECT_EQ(none.GetSize(nullptr, 3), 8);
    EXPECT_EQ(ToHex(WriteBody(none, 3)), "00000000" "00000000");

    SelfHealingMonitor_Response_Msg queue;
    queue.m_Items.push_back(SelfHealingQueueEntry());
    queue.m_Items.emplace_back();
    const Bytes body = WriteBody(queue, 3);
    EXPECT_EQ(ToHex(body), std::string("00000000" "00000002") + kSelfHealingQueueEntryHex + ToHex(Bytes(132, 0)));
    SelfHealingMonitor_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[0].m_nActivityId, 42);
    EXPECT_EQ(back.m_Items[1].m_nActivityId, 0);
}

TEST(SysAdminMessages, CommandAndStateTravelInFieldOrderAndThreeItemsAreTheCountAlone) {
    SysAdmin_Request_Msg command;
    command.m_Header.m_sMessage = "Bye";
    command.m_Header.m_nDelay = 30;
    command.m_Header.m_nCommand = 7;
    // Four bytes of count, six of text, two of padding, then the delay and the command at four
    // each.
    EXPECT_EQ(command.GetSize(nullptr, 1), 20);
    EXPECT_EQ(ToHex(WriteBody(command, 1)), "00000006" "00420079" "00650000" "0000001e" "00000007");

    SysAdmin_Response_Msg state;
    state.m_Header.m_nConfig40 = 1;
    state.m_Header.m_nStorageLocked = 1;
    state.m_Header.m_nActivitiesEnabled = 1;
    // Non-zero in memory, but its low 32 bits are zero, so the peer receives 00000000. A value set
    // only in the high half is lost.
    state.m_Header.m_nShuttingDown = (int64_t{1} << 32);
    EXPECT_EQ(ToHex(WriteBody(state, 1)), "00000001" "00000001" "00000001" "00000000");

    // SysAdminList has no fields: three items are the count 3 and nothing
    // after it, and read back as three items.
    state.m_Items.resize(3);
    EXPECT_EQ(state.GetSize(nullptr, 2), 4);
    EXPECT_EQ(ToHex(WriteBody(state, 2)), "00000003");
    EXPECT_EQ(ToHex(WriteBody(state, 3)), "00000001" "00000001" "00000001" "00000000" "00000003");
    SysAdmin_Response_Msg back;
    // The count is all the reader has to go by here, as no item bytes follow it.
    ASSERT_TRUE(ReadBody(FromHex("00000003"), back, 2, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Items.size(), 3u);
}
