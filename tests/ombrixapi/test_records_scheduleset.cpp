// The schedule-preparation messages (ombrixapi/operator/schedulesetmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles and the scheduled reports rely on: the headers without
// fields write nothing and their messages are the count alone, every record's
// fields in order, a selection row's account number and serial cut to 10 and
// 12 characters with the next item read in step, and the policy text's
// chunks whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/schedulesetmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// All fifteen types of the five messages are listed, a request header, a response header and an
// item row for each; the codec tests see only what stands here.
const recordcheck::RecordType kScheduleSetRecords[] = {
    QV_RECORD_TYPE(ScheduleValidationReq),       QV_RECORD_TYPE(ScheduleValidationResp),
    QV_RECORD_TYPE(ScheduleValidationList),      QV_RECORD_TYPE(ScheduleClientReq),
    QV_RECORD_TYPE(ScheduleClientResp),          QV_RECORD_TYPE(ScheduleClientList),
    QV_RECORD_TYPE(ScheduleSetReq),              QV_RECORD_TYPE(ScheduleSetResp),
    QV_RECORD_TYPE(ScheduleSetList),             QV_RECORD_TYPE(ScheduledReportSelectionReq),
    QV_RECORD_TYPE(ScheduledReportSelectionResp), QV_RECORD_TYPE(ScheduledReportSelectionList),
    QV_RECORD_TYPE(BackupPolicyReq),             QV_RECORD_TYPE(BackupPolicyResp),
    QV_RECORD_TYPE(BackupPolicyList),
};

using recordcheck::kAllParts;
// One row for each message, used twice: for the shared table that supplies the message cases, and
// for the separate one that the consistency test checks.
constexpr ApiMessageEntry kScheduleSetRows[] = {
    QV_MESSAGE_ROW(ScheduleValidation, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ScheduleClient, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ScheduleSet, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ScheduledReportSelection, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BackupPolicy, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The function-local static is built once, at the first call, so the macro below can ask for it at
// any time; the reference remains valid afterwards.
const CApiMessageTable& ScheduleSetMessageTable() {
    static const CApiMessageTable s_Table({kScheduleSetRows});
    return s_Table;
}

// The big-endian words, one after another.
}  // namespace

QV_RECORD_CODEC_TESTS(ScheduleSetFamily, kScheduleSetRecords);
QV_MESSAGE_CODEC_TESTS(ScheduleSetFamily, recordcheck::MessageCases(ScheduleSetMessageTable()));

TEST(ScheduleSetMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kScheduleSetRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ScheduleSetMessages, EachClassCarriesItsIdAndVersion) {
    // The unique_ptr members make a Case move-only; the array builds its elements in place, and
    // the loop has to go over them by reference.
    struct Case {
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
        int nId;
        int nVersion;
    };
    // A request and its response share one id and one version. The numbers are written out here
    // and not taken from the classes, so a changed constant in a class fails the test.
    Case cases[] = {
        {std::make_unique<ScheduleClient_Request_Msg>(), std::make_unique<ScheduleClient_Response_Msg>(), 5110, 1},
        {std::make_unique<ScheduleSet_Request_Msg>(), std::make_unique<ScheduleSet_Response_Msg>(), 5112, 2},
        {std::make_unique<ScheduleValidation_Request_Msg>(), std::make_unique<ScheduleValidation_Response_Msg>(),
         5114, 1},
        {std::make_unique<ScheduledReportSelection_Request_Msg>(),
         std::make_unique<ScheduledReportSelection_Response_Msg>(), 5116, 2},
        {std::make_unique<BackupPolicy_Request_Msg>(), std::make_unique<BackupPolicy_Response_Msg>(), 5130, 1},
    };
    for (const Case& c : cases) {
        // The checks compare the same expressions on every turn; the id in the trace tells which
        // message failed.
        SCOPED_TRACE(c.nId);
        EXPECT_EQ(c.pRequest->m_nMessageId, c.nId);
        EXPECT_EQ(c.pResponse->m_nMessageId, c.nId);
        EXPECT_EQ(c.pRequest->m_nVersion, c.nVersion);
        EXPECT_EQ(c.pResponse->m_nVersion, c.nVersion);
    }
}

TEST(ScheduleSetRecords, HeadersWithoutFieldsWriteNothingAndTheirMessagesAreTheCountAlone) {
    // ScheduleClientReq is the one request header of the five without fields, and BackupPolicyResp
    // the one response header that has some, so it is missing here and in the list below.
    ExpectWireSize(ScheduleValidationResp(), 0);
    ExpectWireSize(ScheduleClientReq(), 0);
    ExpectWireSize(ScheduleClientResp(), 0);
    ExpectWireSize(ScheduleSetResp(), 0);
    ExpectWireSize(ScheduledReportSelectionResp(), 0);

    std::unique_ptr<Abstract_Api_Structure> messages[] = {
        std::make_unique<ScheduleValidation_Response_Msg>(), std::make_unique<ScheduleClient_Request_Msg>(),
        std::make_unique<ScheduleClient_Response_Msg>(),      std::make_unique<ScheduleSet_Response_Msg>(),
        std::make_unique<ScheduledReportSelection_Response_Msg>(),
    };
    for (const auto& pMessage : messages) {
        SCOPED_TRACE(pMessage->m_nMessageId);
        // With 1 there is nothing to write, since the header is empty; with 3 the count is added,
        // and GetSize must come to the same 4 bytes, as the size is computed apart from the
        // writing.
        EXPECT_EQ(ToHex(WriteBody(*pMessage, 1)), "");
        EXPECT_EQ(ToHex(WriteBody(*pMessage, 3)), "00000000");
        EXPECT_EQ(pMessage->GetSize(nullptr, 3), 4);
        // Read back: the count alone, nothing more taken.
        std::unique_ptr<Abstract_Api_Structure> pBack(pMessage->Clone());
        // Clone() supplies an object of the same message class without a switch over the types;
        // the unique_ptr owns it for the turn.
        EXPECT_TRUE(ReadBody(FromHex("00000000"), *pBack, 3, TestChannelMode::OneByte).bExact);
    }
}

TEST(ScheduleSetRecords, TheNumberedRecordsTravelInFieldOrder) {
    ScheduleValidationReq entry;
    // This is 0x300001234, of which the upper 3 is lost and 00001234 is written.
    entry.m_nDetailId = (int64_t{3} << 32) + 0x1234;  // its low 32 bits only
    ExpectWireSize(entry, 4);
    EXPECT_EQ(ToHex(WriteRecord(entry)), "00001234");

    ScheduleValidationList set;
    set.m_nBoxId = 1;
    set.m_nReqId = -1;
    ExpectWireSize(set, 8);
    EXPECT_EQ(ToHex(WriteRecord(set)), "00000001" "ffffffff");

    ScheduleSetReq client;
    // A negative number goes out as two's complement: -5 is fffffffb.
    client.m_nBoxId = -5;
    EXPECT_EQ(ToHex(WriteRecord(client)), "fffffffb");

    ScheduledReportSelectionReq report;
    report.m_nReportId = 77;
    EXPECT_EQ(ToHex(WriteRecord(report)), "0000004d");

    BackupPolicyReq policy;
    policy.m_nAccountId = 1;
    policy.m_nBoxId = 2;
    policy.m_nFlags = 3;
    ExpectWireSize(policy, 12);
    // Three different values, so that an exchange of account, client and flags would change the
    // bytes.
    EXPECT_EQ(ToHex(WriteRecord(policy)), "00000001" "00000002" "00000003");
    BackupPolicyResp stored;
    stored.m_nFlags = 0x40;
    ExpectWireSize(stored, 4);
    EXPECT_EQ(ToHex(WriteRecord(stored)), "00000040");

    // Read back sign-extended, in every channel mode.
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ScheduleValidationList back;
        // set holds 1 and -1: the ffffffff must come back as -1 and not as 4294967295.
        ASSERT_TRUE(ReadRecord(back, WriteRecord(set), eMode));
        EXPECT_EQ(back.m_nBoxId, 1);
        EXPECT_EQ(back.m_nReqId, -1);
        BackupPolicyReq policyBack;
        ASSERT_TRUE(ReadRecord(policyBack, WriteRecord(policy), eMode));
        EXPECT_EQ(policyBack.m_nAccountId, 1);
        EXPECT_EQ(policyBack.m_nBoxId, 2);
        EXPECT_EQ(policyBack.m_nFlags, 3);
    }
}

TEST(ScheduleSetRecords, TheClientAndSetRowsCarryTheirNumbersThenTheirTexts) {
    ScheduleClientList client;
    client.m_nAccountId = 7;
    client.m_nBoxId = 8;
    client.m_nKeyEscrowed = 1;
    client.m_sCompanyName = "Acme";
    client.m_sBoxSerial = "SN12";
    // The numbers come first and the texts after them, each with its own count; the outer Concat
    // adds the serial behind the company name.
    const Bytes clientBytes =
        Concat(Concat(BE32Words({7, 8, 1}), ByteCountedUnits("Acme")), ByteCountedUnits("SN12"));
    EXPECT_EQ(ToHex(WriteRecord(client)), ToHex(clientBytes));
    ExpectWireSize(client, clientBytes.size());
    ScheduleClientList clientBack;
    ASSERT_TRUE(ReadRecord(clientBack, clientBytes, TestChannelMode::OneByte));
    // The result is compared with an empty string, not merely tested for emptiness, so a failure
    // prints which fields differ.
    EXPECT_EQ(recordcheck::DifferentFields(ScheduleClientList::Layout(), &client, &clientBack), "");

    ScheduleSetList set;
    set.m_nBoxId = 10;
    set.m_nReqId = 2;
    set.m_nSetType = 5;
    set.m_sSetName = "Mail";
    // The set name takes the same counted form as the texts of the client row, behind three words
    // of 4 bytes.
    const Bytes setBytes = Concat(BE32Words({10, 2, 5}), ByteCountedUnits("Mail"));
    EXPECT_EQ(ToHex(WriteRecord(set)), ToHex(setBytes));
    ExpectWireSize(set, setBytes.size());
    ScheduleSetList setBack;
    ASSERT_TRUE(ReadRecord(setBack, setBytes, TestChannelMode::OneByte));
    EXPECT_EQ(recordcheck::DifferentFields(ScheduleSetList::Layout(), &set, &setBack), "");
}

TEST(ScheduleSetRecords, ASelectionRowsTextsAreCutToTenAndTwelveCharactersAndTheNextItemReadsInStep) {
    const std::string sAccount = "ACCOUNT-0123456";  // 15 characters
    const std::string sSerial = "SERIAL-0123456789";  // 17 characters
    ScheduledReportSelectionList row;
    row.m_nReportId = 4;
    // The arrays must have room for the whole 15 and 17 characters and their terminators, since
    // strcpy does not check; the limits of 10 and 12 apply when the row is written.
    strcpy(row.m_szAccountNum, sAccount.c_str());
    strcpy(row.m_szBoxSerial, sSerial.c_str());
    // The counts belong to the shortened texts, "ACCOUNT-01" and "SERIAL-01234", so a reader finds
    // no surplus behind them.
    const Bytes sent = Concat(Concat(BE32Words({4}), CountedUnits(sAccount.substr(0, 10))),
                              CountedUnits(sSerial.substr(0, 12)));
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(sent));
    // The size has to be worked out from the shortened texts as well, or it would not match the
    // bytes written.
    ExpectWireSize(row, sent.size());

    // A peer sends the whole texts in the first of two items: 10 and 12
    // characters are kept, and the second item is read where it stands.
    Bytes peer = BE32Words({2, 2, 4});  // the header, the count, the first item's report
    // Here the counts announce 15 and 17 characters. Five of each are surplus and must be
    // consumed, or the serial's count, and after it the second item's report number, would be read
    // from leftover text.
    peer = Concat(peer, CountedUnits(sAccount));
    peer = Concat(peer, CountedUnits(sSerial));
    peer = Concat(peer, BE32Words({9}));
    peer = Concat(peer, CountedUnits("A2"));
    peer = Concat(peer, CountedUnits("S2"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ScheduledReportSelection_Request_Msg request;
        ASSERT_TRUE(ReadBody(peer, request, 3, eMode).bExact);
        // Header and count are both 2, so this check alone would not notice the two exchanged; the
        // item values 4 and 9 show where the items begin.
        EXPECT_EQ(request.m_Header.m_nReportId, 2);
        // An ASSERT, because the lines below index both items.
        ASSERT_EQ(request.m_Items.size(), 2u);
        EXPECT_EQ(request.m_Items[0].m_nReportId, 4);
        EXPECT_EQ(std::string(request.m_Items[0].m_szAccountNum), sAccount.substr(0, 10));
        EXPECT_EQ(std::string(request.m_Items[0].m_szBoxSerial), sSerial.substr(0, 12));
        // 9 stands directly behind the first item's serial, so it is right only if the surplus of
        // both texts was skipped exactly.
        EXPECT_EQ(request.m_Items[1].m_nReportId, 9);
        EXPECT_STREQ(request.m_Items[1].m_szAccountNum, "A2");
        EXPECT_STREQ(request.m_Items[1].m_szBoxSerial, "S2");
    }
}

TEST(ScheduleSetRecords, PolicyTextChunksTravelWholeAndJoinToTheText) {
    // Three chunks as the server cuts a 2500-byte text: 1024, 1024 and 452
    // bytes, the middle one of three-byte characters.
    std::string sMiddle;
    while (sMiddle.size() + 3 <= 1024) sMiddle += "\xe2\x82\xac";  // U+20AC
    // The loop stops after 341 characters of three bytes, 1023 in all, because another would pass
    // 1024; the single x fills the last byte without splitting a character.
    sMiddle += "x";
    ASSERT_EQ(sMiddle.size(), 1024u);
    const std::string chunks[] = {std::string(1024, 'a'), sMiddle, std::string(452, 'c')};
    BackupPolicy_Response_Msg answer;
    // The flags are the header's only field and so the first word of the body, ahead of the count
    // of 3.
    answer.m_Header.m_nFlags = 2;
    // emplace_back returns the new item, so each chunk is stored in order in a row of its own;
    // joining depends on that order.
    for (const std::string& sChunk : chunks) answer.m_Items.emplace_back().m_sPolicyText = sChunk;
    const Bytes body = WriteBody(answer, 3);
    // Some characters here take three bytes in memory, so this also holds the computed size to
    // what is written and not to the length of the string.
    EXPECT_EQ(static_cast<int64_t>(body.size()), answer.GetSize(nullptr, 3));
    // The third word is the first chunk's count: 0x800 is 2048, two bytes for each of its 1024
    // letters, not the 1024 bytes the string has in memory.
    EXPECT_EQ(ToHex(Bytes(body.begin(), body.begin() + 12)), "00000002" "00000003" "00000800");

    BackupPolicy_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nFlags, 2);
    std::string sJoined;
    for (const BackupPolicyList& chunk : back.m_Items) sJoined += chunk.m_sPolicyText;
    // The rows carry no chunk number, so the text comes out right only by joining them in the
    // order they arrived, with nothing cut from any of them.
    EXPECT_EQ(sJoined, chunks[0] + chunks[1] + chunks[2]);
}
