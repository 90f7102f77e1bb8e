// The native-archive link's login message and message set
// (ombrixapi/records/nativearchivelink.h) through the record and message
// checks (common/recordcheck.h), then the login header's bytes in field
// order and the set's rows: login and MessageStatus carry both headers,
// KeepAlive nothing, anything else (another version or operation) is
// outside the set.
#include <gtest/gtest.h>

#include <memory>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/nativearchivelink.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kNativeArchiveLinkRecords[] = {
    QV_RECORD_TYPE(NativeArchiveLoginReq),
    QV_RECORD_TYPE(NativeArchiveLoginResp),
    QV_RECORD_TYPE(NativeArchiveLoginList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kNativeArchiveLinkRows[] = {
    QV_MESSAGE_ROW(NativeArchiveLogin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& NativeArchiveLinkTable() {
    static const CApiMessageTable s_Table({kNativeArchiveLinkRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(NativeArchiveLinkFamily, kNativeArchiveLinkRecords);
QV_MESSAGE_CODEC_TESTS(NativeArchiveLinkFamily, recordcheck::MessageCases(NativeArchiveLinkTable()));

TEST(NativeArchiveLinkRecords, TheLoginHeaderTravelsInFieldOrderAndReadsInStep) {
    NativeArchiveLoginReq login;
    login.m_lOne = 1;
    login.m_sVersion = "14.1.0.2";
    login.m_sMinVersion = "13.2.0.0";
    login.m_sHostName = "node-a";
    login.m_sArchiveKey = "aes-256-cbc$00ff";
    Bytes expected = Concat(BE32(1), ByteCountedUnits("14.1.0.2"));
    expected = Concat(expected, ByteCountedUnits("13.2.0.0"));
    expected = Concat(expected, ByteCountedUnits("node-a"));
    expected = Concat(expected, ByteCountedUnits("aes-256-cbc$00ff"));
    EXPECT_EQ(ToHex(WriteRecord(login)), ToHex(expected));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        NativeArchiveLoginReq back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(NativeArchiveLoginReq::Layout(), &login, &back), "");
    }
}

TEST(NativeArchiveLinkSet, OnlyVersionOneOfItsThreeMessagesWithOperationZeroIsInTheSet) {
    const struct {
        int32_t nId, nVersion, nOperation;
        int nFlags;  // -1: outside the set, nothing is made
    } cases[] = {
        {10, 1, 0, 0},     {5490, 1, 0, 5},  {5562, 1, 0, 5},  {5490, 1, 1, -1},
        {5490, 2, 0, -1},  {10, 2, 0, -1},   {5492, 1, 0, -1}, {5500, 1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nId) + " v" + std::to_string(c.nVersion) + " op" + std::to_string(c.nOperation));
        EXPECT_EQ(nativearchiveset::OperationFlags(c.nId, c.nVersion, c.nOperation), c.nFlags);
        for (int nDirection : {1, 2}) {
            std::unique_ptr<Abstract_Api_Structure> pMade(nativearchiveset::Create(c.nId, c.nVersion, nDirection));
            if (c.nOperation != 0)
                continue;  // the factory knows no operations
            ASSERT_EQ(pMade != nullptr, c.nFlags >= 0);
            if (pMade) {
                EXPECT_EQ(pMade->m_nMessageId, c.nId);
                EXPECT_EQ(pMade->m_nVersion, c.nVersion);
            }
        }
    }
}
