// The tool-provisioning records and their messages through the record and
// message checks (common/recordcheck.h), with the operations the client
// protocol gives each version, then the wire forms the versions share: the
// header sizes, the answer's golden bytes with its 6-byte tools block, and
// which version's record is another's with fields added or dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/enabletoolsrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kEnableToolsRecords[] = {
    QV_RECORD_TYPE(EnableToolsReq),    QV_RECORD_TYPE(EnableToolsResp),    QV_RECORD_TYPE(EnableToolsList),
    QV_RECORD_TYPE(EnableTools_v2Req), QV_RECORD_TYPE(EnableTools_v2Resp), QV_RECORD_TYPE(EnableTools_v2List),
    QV_RECORD_TYPE(EnableTools_v3Req), QV_RECORD_TYPE(EnableTools_v3Resp), QV_RECORD_TYPE(EnableTools_v3List),
    QV_RECORD_TYPE(EnableTools_v4Req), QV_RECORD_TYPE(EnableTools_v4Resp), QV_RECORD_TYPE(EnableTools_v4List),
    QV_RECORD_TYPE(EnableTools_v5Req), QV_RECORD_TYPE(EnableTools_v5Resp), QV_RECORD_TYPE(EnableTools_v5List),
};

// Reports send the request's header, queries answer with the response's
// header, the source-port report does both; no operation carries items.
constexpr int kReport = API_FLAG_REQ_HEADER;
constexpr int kQuery = API_FLAG_RESP_HEADER;
constexpr int kBoth = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
constexpr ApiMessageEntry kEnableToolsRows[] = {
    QV_MESSAGE_ROW(EnableTools, {{0, kReport}, {1, kReport}, {2, kQuery}}, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(EnableTools_v2, {{0, kReport}, {1, kReport}, {2, kBoth}, {3, kQuery}}, ApiAccess::kLoggedIn,
                   nullptr),
    QV_MESSAGE_ROW(EnableTools_v3, {{0, kReport}, {1, kReport}, {2, kBoth}, {3, kReport}, {4, kQuery}},
                   ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(EnableTools_v4, {{0, kReport}, {1, kReport}, {2, kBoth}, {3, kReport}, {4, kQuery}},
                   ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(EnableTools_v5, {{0, kReport}, {1, kReport}, {2, kBoth}, {3, kReport}, {4, kQuery}},
                   ApiAccess::kLoggedIn, nullptr),
};

const CApiMessageTable& EnableToolsMessages() {
    static const CApiMessageTable s_Table({kEnableToolsRows});
    return s_Table;
}

// The same answer in every response version that has the fields.
template <class Resp>
Resp SampleAnswer() {
    Resp answer;
    memcpy(answer.m_ToolsBlock, "\x01\x02\x03\x04\x05\x06", 6);
    answer.m_nToolsStamp = 0xBEEF;
    answer.m_nLocalType = 1;
    answer.m_dLocalCapacity = 2.5;
    answer.m_nVuvLocalCount = 3;
    answer.m_nVuvRemoteCount = 4;
    answer.m_sVmRepDest = "d";
    if constexpr (requires { answer.m_nVmRepCountQuota; }) {
        answer.m_dVmRepNativeQuota = 1.0;
        answer.m_nVmRepCountQuota = 6;
        answer.m_sVmRepSourcePort = "p";
    }
    return answer;
}

// The same report in every request version that has the fields.
template <class Req>
Req SampleReport() {
    Req report;
    report.m_dLocalProtectedSize = 1.0;
    report.m_dLocalStoredSize = 2.0;
    report.m_dLocalNativeSize = 3.0;
    report.m_nVuvLocalUsed = -1;
    if constexpr (requires { report.m_nVmRepCountUsed; }) {
        report.m_dVmRepNativeSize = 4.0;
        report.m_nVmRepCountUsed = 5;
        report.m_sVmRepSource = "src";
        report.m_sVmRepSourcePort = "7";
    }
    if constexpr (requires { report.m_nSaasUserUsed; }) {
        report.m_dNativeSize = 6.0;
        report.m_dVirtualNativeSize = 7.0;
        report.m_dSaasNativeSize = 8.0;
        report.m_nMachineUsed = 9;
        report.m_nVirtualVmUsed = 10;
        report.m_nVirtualHostUsed = 11;
        report.m_nVirtualCpuUsed = 12;
        report.m_nSaasUserUsed = 13;
    }
    return report;
}

}  // namespace

QV_RECORD_CODEC_TESTS(EnableTools, kEnableToolsRecords);
QV_MESSAGE_CODEC_TESTS(EnableTools, recordcheck::MessageCases(EnableToolsMessages()));

TEST(EnableToolsMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kEnableToolsRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(EnableToolsRecords, HeaderSizesAreTheFixedBytesPlusTheTexts) {
    // New records: every text empty, 4 bytes each.
    struct Case {
        const char* pszRecord;
        int64_t nSize;
        int64_t nFixed;
        int nTexts;
    };
    const Case cases[] = {
        {"EnableToolsReq", apirecord::GetSize(EnableToolsReq()), 44, 0},
        {"EnableToolsResp", apirecord::GetSize(EnableToolsResp()), 40, 1},
        {"EnableTools_v2Req", apirecord::GetSize(EnableTools_v2Req()), 40, 2},
        {"EnableTools_v2Resp", apirecord::GetSize(EnableTools_v2Resp()), 44, 2},
        {"EnableTools_v3Req", apirecord::GetSize(EnableTools_v3Req()), 84, 2},
        {"EnableTools_v3Resp", apirecord::GetSize(EnableTools_v3Resp()), 64, 2},
        {"EnableTools_v4Req", apirecord::GetSize(EnableTools_v4Req()), 84, 2},
        {"EnableTools_v4Resp", apirecord::GetSize(EnableTools_v4Resp()), 44, 2},
        {"EnableTools_v5Req", apirecord::GetSize(EnableTools_v5Req()), 88, 2},
        {"EnableTools_v5Resp", apirecord::GetSize(EnableTools_v5Resp()), 44, 3},
        {"EnableToolsList", apirecord::GetSize(EnableToolsList()), 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nSize, c.nFixed + 4 * c.nTexts) << c.pszRecord;
}

TEST(EnableToolsRecords, AnswerCarriesTheToolsBlockPaddedToEightBytes) {
    // Block, stamp 0xBEEF, type 1, capacity 2.5, counts 3 and 4, the
    // always-zero double, then "d" (2 bytes of UTF-16, padded).
    const Bytes golden = FromHex(
        "0102030405060000 0000beef 00000001 4004000000000000 00000003 00000004"
        "0000000000000000 00000002 00640000");
    const EnableToolsResp answer = SampleAnswer<EnableToolsResp>();
    EXPECT_EQ(ToHex(WriteRecord(answer)), ToHex(golden));
    ExpectWireSize(answer, golden.size());

    // The fill bytes behind the block are not kept; the block comes back whole.
    Bytes dirty = golden;
    dirty[6] = 0xAA;
    dirty[7] = 0xBB;
    EnableToolsResp back;
    ASSERT_TRUE(ReadRecord(back, dirty));
    EXPECT_EQ(0, memcmp(back.m_ToolsBlock, answer.m_ToolsBlock, 6));
    EXPECT_EQ(back.m_nToolsStamp, 0xBEEF);
    EXPECT_EQ(back.m_dLocalCapacity, 2.5);
    EXPECT_EQ(back.m_sVmRepDest, "d");
}

TEST(EnableToolsRecords, VersionsAreEachOtherWithFieldsAddedOrDropped) {
    const Bytes answer2 = WriteRecord(SampleAnswer<EnableTools_v2Resp>());
    const Bytes report3 = WriteRecord(SampleReport<EnableTools_v3Req>());
    EnableTools_v5Req report5 = SampleReport<EnableTools_v5Req>();
    report5.m_nCyberUsed = 14;
    EnableTools_v5Resp answer5 = SampleAnswer<EnableTools_v5Resp>();
    answer5.m_sServerText = "s";

    // Answers: version 3 ends with its four always-zero fields (20 bytes)
    // behind the source port, version 4 is version 2, version 5 adds a text.
    EXPECT_EQ(ToHex(WriteRecord(SampleAnswer<EnableTools_v3Resp>())), ToHex(answer2) + std::string(40, '0'));
    EXPECT_EQ(WriteRecord(SampleAnswer<EnableTools_v4Resp>()), answer2);
    EXPECT_EQ(ToHex(WriteRecord(answer5)), ToHex(answer2) + "0000000200730000");

    // Reports: version 3 is version 2 with the counters added, version 4 is
    // version 3, version 5 adds one number.
    const Bytes report2 = WriteRecord(SampleReport<EnableTools_v2Req>());
    ASSERT_GT(report3.size(), report2.size());
    EXPECT_EQ(Bytes(report3.begin(), report3.begin() + static_cast<long>(report2.size())), report2);
    EXPECT_EQ(report3.size() - report2.size(), 3u * 8 + 5u * 4);
    EXPECT_EQ(WriteRecord(SampleReport<EnableTools_v4Req>()), report3);
    EXPECT_EQ(ToHex(WriteRecord(report5)), ToHex(report3) + "0000000e");

    // The first version's two trailing doubles follow the local figures.
    EnableToolsReq report1 = SampleReport<EnableToolsReq>();
    report1.m_dReservedDouble1 = 1.0;
    EXPECT_EQ(ToHex(WriteRecord(report1)).substr(0, 56),
              "3ff0000000000000" "4000000000000000" "4008000000000000" "ffffffff");
    EXPECT_EQ(ToHex(WriteRecord(report1)).substr(56), "3ff0000000000000" "0000000000000000");
}
