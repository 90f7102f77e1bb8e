// The archiving messages (ombrixapi/operator/zekarchivingmessages.h)
// through the record and message checks (common/recordcheck.h), then what
// the consoles and the certificate report rely on: the archiving request's
// and answer's bytes, the certificate request's texts cut to 10 and 12
// characters with its times read where they stand, the certificate's 26
// fields in order, and a certificate's copy, clone and Clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/zekarchivingmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// Compares what the archiving and certificate records write with expected bytes put together by
// hand, then reads such bytes back and compares the fields. The record list feeds the shared
// per-record checks and the message table the shared per-message checks; the tests after them pin
// sizes, field order and cut lengths. The certificate tests start from one record whose fields
// hold their own wire positions, so a swapped or dropped field shows as a wrong number. Each test
// builds its own records, so none depends on another having run.
const recordcheck::RecordType kZekArchivingRecords[] = {
    QV_RECORD_TYPE(StartZekArchivingReq), QV_RECORD_TYPE(StartZekArchivingResp),
    QV_RECORD_TYPE(StartZekArchivingList), QV_RECORD_TYPE(ZekReportReq),
    QV_RECORD_TYPE(ZekReportResp),        QV_RECORD_TYPE(ZekReportList),
};

using recordcheck::kAllParts;
// The shared message checks learn of a message only through its row here, and of its records only
// through the list above, so a new message needs both.
constexpr ApiMessageEntry kZekArchivingRows[] = {
    QV_MESSAGE_ROW(StartZekArchiving, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekReport, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The table is built on the first call and kept for the whole run, so the reference stays valid
// and the order in which static objects are set up does not matter.
const CApiMessageTable& ZekArchivingMessages() {
    static const CApiMessageTable s_Table({kZekArchivingRows});
    return s_Table;
}

// A certificate whose every field holds its own number (texts "t9" ...).
ZekReportList NumberedCertificate() {
    ZekReportList item;
    item.m_nPackage = 1;
    item.m_nDestroyTime = 2;
    item.m_nDestroyType = 3;
    item.m_nField4 = 4;
    item.m_nFiles = 5;
    item.m_dProtectedSize = 6;
    item.m_dStoredSize = 7;
    item.m_nCreateTime = 8;
    // These are fields 9 to 18 in wire order. The position in this array gives each text its
    // number, so m_sRequester becomes "t9" and m_sConfirmUser "t18"; reordering the pointers would
    // break the comparison with the expected bytes.
    std::string* texts1[] = {&item.m_sRequester,   &item.m_sRequesterPhone, &item.m_sReason,
                             &item.m_sArchiveServer, &item.m_sAccountNum,   &item.m_sBoxNumber,
                             &item.m_sSetName,     &item.m_sRequestUser,    &item.m_sSystem,
                             &item.m_sConfirmUser};
    int nField = 9;
    for (std::string* pText : texts1)
        *pText = "t" + std::to_string(nField++);
    // The loop has used up 9 to 18. From here numbers and texts mix, so each field gets its
    // position by hand.
    item.m_nCloseTime = 19;
    item.m_nRequestType = 20;
    item.m_sRetentionRule = "t21";
    item.m_sTaskName = "t22";
    item.m_sScheduleName = "t23";
    item.m_nConfirmKind = 24;
    item.m_sConfirmRetention = "t25";
    item.m_sOrigin = "t26";
    return item;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ZekArchiving, kZekArchivingRecords);
QV_MESSAGE_CODEC_TESTS(ZekArchiving, recordcheck::MessageCases(ZekArchivingMessages()));

TEST(ZekArchivingMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kZekArchivingRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ZekArchivingRecords, EmptyRecordsTakeTheirStatedSizes) {
    // Four numbers of 4 bytes and the label: an empty text still takes its 4-byte length word,
    // which makes 20.
    ExpectWireSize(StartZekArchivingReq(), 20);
    // Since an empty text is just a zero length, a record nobody has filled is zero bytes
    // throughout.
    EXPECT_EQ(WriteRecord(StartZekArchivingReq()), Bytes(20, 0));
    ExpectWireSize(StartZekArchivingResp(), 4);
    ExpectWireSize(StartZekArchivingList(), 8);
    // Two empty texts and two times, 4 bytes each.
    ExpectWireSize(ZekReportReq(), 16);
    ExpectWireSize(ZekReportResp(), 0);
    // The sum is 9 * 4 + 2 * 8 + 15 * 4 = 36 + 16 + 60 = 112.
    ExpectWireSize(ZekReportList(), 112);  // 9 numbers, 2 doubles, 15 texts
    EXPECT_EQ(WriteRecord(ZekReportList()), Bytes(112, 0));
}

TEST(ZekArchivingRecords, TheArchivingRequestAndItsAnswerTravelInFieldOrder) {
    StartZekArchiving_Request_Msg request;
    request.m_Header.m_nAccountId = 1;
    request.m_Header.m_nBoxId = 2;
    request.m_Header.m_nSetId = 3;
    request.m_Header.m_nOptions = 0x30004;
    request.m_Header.m_sLabel = "L";
    request.m_Items.resize(1);
    request.m_Items[0].m_sPath = "/d";
    // A negative selector shows that the sign survives the 32-bit field: -2 goes out as fffffffe
    // and has to come back as -2.
    request.m_Items[0].m_nSelector = -2;
    const Bytes body = WriteBody(request, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
    // "L" is one UTF-16 unit, so its length word says 2 bytes and two zero bytes pad it to four.
    // The item count 1 follows the header. "/d" fills its 4 bytes exactly and gets no padding.
    EXPECT_EQ(ToHex(body), "00000001" "00000002" "00000003" "00030004" "00000002" "004c0000"
                           "00000001" "00000004" "002f0064" "fffffffe");
    StartZekArchiving_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nOptions, 0x30004);
    EXPECT_EQ(back.m_Header.m_sLabel, "L");
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_sPath, "/d");
    EXPECT_EQ(back.m_Items[0].m_nSelector, -2);

    // The lock test's answer: its header, the number 0, alone.
    StartZekArchiving_Response_Msg answer;
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "00000000");
}

TEST(ZekArchivingRecords, APeersLongerAccountAndSerialAreCutTo10And12WithTheTimesInPlace) {
    const std::string sAccount = "ABCDEFGHIJK";    // 11
    const std::string sSerial = "0123456789abc";   // 13
    Bytes peer = Concat(CountedUnits(sAccount), CountedUnits(sSerial));
    peer = Concat(peer, FromHex("11223344" "7fffffff"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ZekReportReq back;
        // Filling both buffers with 'x' means the terminating zero has to come from the reader. In
        // zeroed buffers a missing one would go unnoticed.
        memset(back.m_szAccountNum, 'x', sizeof back.m_szAccountNum);
        memset(back.m_szBoxSerial, 'x', sizeof back.m_szBoxSerial);
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_EQ(std::string(back.m_szAccountNum), sAccount.substr(0, 10));
        EXPECT_EQ(std::string(back.m_szBoxSerial), sSerial.substr(0, 12));
        // The times come out right only if the reader also consumes the characters it drops, the
        // eleventh of the account and the thirteenth of the serial. Otherwise everything behind
        // them would shift.
        EXPECT_EQ(back.m_nFromTime, 0x11223344);
        EXPECT_EQ(back.m_nToTime, 0x7fffffff);
    }
    // What this side sends of such texts is cut the same way.
    ZekReportReq request;
    strcpy(request.m_szAccountNum, sAccount.c_str());
    strcpy(request.m_szBoxSerial, sSerial.c_str());
    request.m_nFromTime = 0x11223344;
    request.m_nToTime = 0x7fffffff;
    // The counts in front of the texts are those of the cut texts, 10 and 12, not the 11 and 13
    // that were set.
    Bytes expected = Concat(CountedUnits(sAccount.substr(0, 10)), CountedUnits(sSerial.substr(0, 12)));
    EXPECT_EQ(ToHex(WriteRecord(request)), ToHex(Concat(expected, FromHex("11223344" "7fffffff"))));
}

TEST(ZekArchivingRecords, ACertificateTravelsItsTwentySixFieldsInOrder) {
    const ZekReportList item = NumberedCertificate();
    Bytes expected;
    // The expected bytes are built from the positions alone, without the record's layout, so a
    // change of order in the layout cannot hide here. Fields 1 to 5 are 32-bit numbers and 6 and 7
    // are doubles.
    for (uint32_t n = 1; n <= 5; ++n)
        PutBE32(expected, n);
    PutBEDouble(expected, 6);
    PutBEDouble(expected, 7);
    PutBE32(expected, 8);
    for (int n = 9; n <= 18; ++n)
        expected = Concat(expected, ByteCountedUnits("t" + std::to_string(n)));
    PutBE32(expected, 19);
    PutBE32(expected, 20);
    for (int n = 21; n <= 23; ++n)
        expected = Concat(expected, ByteCountedUnits("t" + std::to_string(n)));
    PutBE32(expected, 24);
    expected = Concat(expected, ByteCountedUnits("t25"));
    expected = Concat(expected, ByteCountedUnits("t26"));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, expected.size());
    ZekReportList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    // An empty result means that no field differs; otherwise the same call supplies the text of
    // the failure.
    EXPECT_TRUE(recordcheck::DifferentFields(ZekReportList::Layout(), &item, &back).empty())
        << recordcheck::DifferentFields(ZekReportList::Layout(), &item, &back);
}

TEST(ZekArchivingMessages, ACertificateAnswerCopiesAndClonesEveryFieldAndClearGivesANewRecord) {
    ZekReport_Response_Msg answer;
    answer.m_Items.push_back(NumberedCertificate());
    answer.m_Items.push_back(NumberedCertificate());
    // Makes the second item differ from the first, so that a clone repeating one item would be
    // noticed.
    answer.m_Items[1].m_sOrigin = "q";

    const ZekReportList copy = answer.m_Items[1];
    EXPECT_TRUE(recordcheck::DifferentFields(ZekReportList::Layout(), &copy, &answer.m_Items[1]).empty());

    // The caller owns what Clone returns, hence the unique_ptr around it.
    std::unique_ptr<Abstract_Api_Structure> pClone(answer.Clone());
    // The cast gives null if the clone were only of a base class, which would have lost the items.
    auto* pTyped = dynamic_cast<ZekReport_Response_Msg*>(pClone.get());
    ASSERT_NE(pTyped, nullptr) << "a clone is of the message's own class";
    ASSERT_EQ(pTyped->m_Items.size(), 2u);
    EXPECT_EQ(pTyped->m_Items[1].m_sOrigin, "q");
    EXPECT_EQ(ToHex(WriteBody(*pTyped, 3)), ToHex(WriteBody(answer, 3)));

    ZekReportList cleared = NumberedCertificate();
    cleared.Clear();
    const ZekReportList fresh;
    EXPECT_TRUE(recordcheck::DifferentFields(ZekReportList::Layout(), &cleared, &fresh).empty())
        << recordcheck::DifferentFields(ZekReportList::Layout(), &cleared, &fresh);
    // Equality with a new record would also hold if both started from the same non-zero default,
    // so the cleared fields are checked for zero as well.
    EXPECT_TRUE(recordcheck::NonZeroFields(ZekReportList::Layout(), &cleared).empty());
}
