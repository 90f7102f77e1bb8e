// The standby-VM usage report message
// (ombrixapi/operator/vuvreportmessages.h) through the record and message
// checks (common/recordcheck.h), then the bytes the consoles and the
// scheduled report rely on: each record's size with empty texts, a client's
// line with every field in its place, and operation 0's bodies (the
// request's header alone, the answer's items without its header) read back
// slowly.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/vuvreportmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

// These entries drive the record codec tests below, so a record type left out of the list gets
// none of those checks.
const recordcheck::RecordType kVuvReportRecords[] = {
    QV_RECORD_TYPE(ReportVUVReq),
    QV_RECORD_TYPE(ReportVUVResp),
    QV_RECORD_TYPE(ReportVUVList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kVuvReportRows[] = {
    QV_MESSAGE_ROW(ReportVUV, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The table is built on the first call, so it is ready whenever the message cases ask for it, even
// before main runs.
const CApiMessageTable& VuvReportMessageTable() {
    static const CApiMessageTable s_Table({kVuvReportRows});
    return s_Table;
}

// Order matters: the parts are appended as listed, so callers must list them in wire order.
Bytes VuvReportJoin(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out = Concat(out, part);
    return out;
}
}  // namespace

QV_RECORD_CODEC_TESTS(VuvReportFamily, kVuvReportRecords);
QV_MESSAGE_CODEC_TESTS(VuvReportFamily, recordcheck::MessageCases(VuvReportMessageTable()));

TEST(VuvReportMessages, TableHasOneConsistentRowPerMessage) {
    // A table of its own, apart from the const one the codec cases share.
    static CApiMessageTable s_Table({kVuvReportRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(VuvReportRecords, EachRecordTakesItsStatedBytesAndALineCarriesEveryFieldInItsPlace) {
    // A number takes 4 bytes and an empty text still takes its 4-byte count: one number and two
    // texts make 12.
    ExpectWireSize(ReportVUVReq(), 12);
    ExpectWireSize(ReportVUVResp(), 16);
    ExpectWireSize(ReportVUVList(), 32);  // 3 empty texts, 5 numbers

    ReportVUVList line;
    line.m_sQvBoxNumber = "B-77";
    line.m_sAccountNum = "AC1";
    line.m_sCompanyName = "";
    line.m_lLocalRenew = 1767225600;
    line.m_lVuvLocalCnt = 3;
    line.m_lUsedVuvLocalCnt = 2;
    // The value does not survive a round trip: 4294967297 goes out as 1 and comes back as 1.
    line.m_lVuvRemoteCnt = (int64_t{1} << 32) + 1;  // the low 32 bits only
    // The texts come first, then the five numbers as 32-bit big-endian words. The closing 0 is
    // m_lUsedVuvRemoteCnt, which was never set. With 8 bytes of characters each for "B-77" and
    // "AC1", the line takes 32 + 8 + 8 = 48 bytes.
    const Bytes expected = VuvReportJoin({ByteCountedUnits("B-77"), ByteCountedUnits("AC1"), ByteCountedUnits(""),
                                          BE32Words({1767225600u, 3, 2, 1, 0})});
    EXPECT_EQ(ToHex(WriteRecord(line)), ToHex(expected));
    ExpectWireSize(line, expected.size());
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        // A fresh record for each mode, so no value can be left over from the pass before.
        ReportVUVList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(back.m_sQvBoxNumber, "B-77");
        EXPECT_EQ(back.m_lLocalRenew, 1767225600);
        EXPECT_EQ(back.m_lVuvRemoteCnt, 1);
        EXPECT_EQ(back.m_lUsedVuvRemoteCnt, 0);
    }

    // The account number stays empty but still sends its count, which keeps the box number in
    // third place.
    ReportVUVReq req;
    req.m_lSortOrder = kReportVUVByLastLocalReport;
    req.m_sQvBoxNumber = "B-77";
    EXPECT_EQ(ToHex(WriteRecord(req)),
              ToHex(VuvReportJoin({BE32Words({19}), ByteCountedUnits(""), ByteCountedUnits("B-77")})));
}

TEST(VuvReportRecords, OperationZerosBodiesAreTheRequestsHeaderAndTheAnswersItemsAlone) {
    // The request: the header alone, no count, whatever items it holds.
    ReportVUV_Request_Msg request;
    request.m_Header.m_lSortOrder = kReportVUVByCompanyName;
    request.m_Header.m_sAccountNum = "AC1";
    // Two items are present so that a count or an item written by mistake would lengthen the body
    // and fail the comparison.
    request.m_Items.resize(2);
    const Bytes requestBody = VuvReportJoin({BE32Words({1}), ByteCountedUnits("AC1"), ByteCountedUnits("")});
    EXPECT_EQ(ToHex(WriteBody(request, kHeaderPart)), ToHex(requestBody));
    ReportVUV_Request_Msg requestBack;
    ASSERT_TRUE(ReadBody(requestBody, requestBack, kHeaderPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(requestBack.m_Header.m_sAccountNum, "AC1");
    EXPECT_TRUE(requestBack.m_Items.empty());

    // The answer: the count and the lines; the header does not cross.
    ReportVUV_Response_Msg answer;
    // A nonzero header value makes a leak visible: it must be missing from the body and read back
    // as 0.
    answer.m_Header.m_lReserved1 = 9;
    for (const char* pszClient : {"B-1", "B-2", "B-3"}) {
        ReportVUVList& line = answer.m_Items.emplace_back();
        line.m_sQvBoxNumber = pszClient;
        line.m_lVuvLocalCnt = 1;
    }
    const Bytes answerBody = WriteBody(answer, kItemsPart);
    // The count takes 4 bytes. Each line takes its 32 plus 8 for the name, as the three 2-byte
    // units of "B-1" fill 6 bytes and are padded to 8. That gives 4 + 3 * 40 = 124. The assertion
    // also guards the slice of the first four bytes below.
    ASSERT_EQ(answerBody.size(), 4 + 3 * (32 + 8));
    EXPECT_EQ(ToHex(Bytes(answerBody.begin(), answerBody.begin() + 4)), "00000003");
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        ReportVUV_Response_Msg back;
        ASSERT_TRUE(ReadBody(answerBody, back, kItemsPart, eMode).bExact);
        EXPECT_EQ(back.m_Header.m_lReserved1, 0);
        // This must stop the test on a mismatch, because the next lines index the third item.
        ASSERT_EQ(back.m_Items.size(), 3u);
        // The last item is the one to check: a wrong length in either earlier line would shift it.
        EXPECT_EQ(back.m_Items[2].m_sQvBoxNumber, "B-3");
        EXPECT_EQ(back.m_Items[2].m_lVuvLocalCnt, 1);
    }
}
