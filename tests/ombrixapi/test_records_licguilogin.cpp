// The program login (ombrixapi/operator/licguiloginmessages.h) through the
// record and message checks (common/recordcheck.h), then the bytes the
// operator programs rely on: the five texts in field order as byte-counted
// UTF-16, an empty text as its bare count, a text of 5049 characters sized
// as written, a character beyond 16 bits as its surrogate pair, the role
// mask as its low 32 bits read back sign-extended, the header alone on the
// wire in both directions.  The password's clearing and printing are checked with
// the other secret texts (test_records_secrettexts.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/licguiloginmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kLicGUILoginRecords[] = {
    QV_RECORD_TYPE(LicGUILoginReq),
    QV_RECORD_TYPE(LicGUILoginResp),
    QV_RECORD_TYPE(LicGUILoginList),
};

constexpr ApiMessageEntry kLicGUILoginRows[] = {
    QV_MESSAGE_ROW(LicGUILogin, {{kAnyOperation, recordcheck::kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& LicGUILoginMessageTable() {
    static const CApiMessageTable s_Table({kLicGUILoginRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(LicGUILoginFamily, kLicGUILoginRecords);
QV_MESSAGE_CODEC_TESTS(LicGUILoginFamily, recordcheck::MessageCases(LicGUILoginMessageTable()));

TEST(LicGUILoginMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kLicGUILoginRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(LicGUILoginRecords, TheRequestsTextsTravelInFieldOrderAndEmptyOnesAreTheirCount) {
    ExpectWireSize(LicGUILoginReq(), 20);  // five empty texts
    ExpectWireSize(LicGUILoginResp(), 4);
    ExpectWireSize(LicGUILoginList(), 0);

    LicGUILoginReq req;
    req.m_sUserName = "root";
    req.m_sPassword = "pw";
    req.m_sProgramName = "UserTool";
    req.m_sProgramVersion = "10.1.0.2";
    // m_sMinServerVersion empty: its count alone
    const Bytes expected = Concat(Concat(Concat(ByteCountedUnits("root"), ByteCountedUnits("pw")),
                                         Concat(ByteCountedUnits("UserTool"), ByteCountedUnits("10.1.0.2"))),
                                  BE32(0));
    EXPECT_EQ(ToHex(WriteRecord(req)), ToHex(expected));
    ExpectWireSize(req, expected.size());
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        LicGUILoginReq back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(LicGUILoginReq::Layout(), &req, &back), "");
    }

    // One character of two UTF-8 bytes is one unit: 4 + 2 + 2 of padding.
    LicGUILoginReq accent;
    accent.m_sUserName = "\xc3\xa9";
    EXPECT_EQ(ToHex(WriteRecord(accent)), "00000002" "00e90000" "00000000" "00000000" "00000000" "00000000");
}

TEST(LicGUILoginRecords, ATextOf5049CharactersIsSizedAsWrittenAndAWideCharacterComesBackWhole) {
    LicGUILoginReq req;
    req.m_sProgramName = std::string(5049, 'a');
    const Bytes written = WriteRecord(req);
    EXPECT_EQ(written.size(), 16u + 10104u);
    ExpectWireSize(req, 16 + 10104);
    EXPECT_EQ(ToHex(Bytes(written.begin() + 8, written.begin() + 12)), "00002772");  // 10098 bytes of text
    LicGUILoginReq back;
    ASSERT_TRUE(ReadRecord(back, written, TestChannelMode::RefuseEveryOther));
    EXPECT_EQ(back.m_sProgramName, req.m_sProgramName);

    // A character beyond 16 bits crosses as its surrogate pair (two units,
    // four bytes) and comes back whole.
    LicGUILoginReq wide;
    wide.m_sUserName = "\xf0\x9f\x98\x80";
    const Bytes wideBytes = WriteRecord(wide);
    EXPECT_EQ(ToHex(Bytes(wideBytes.begin(), wideBytes.begin() + 8)), "00000004" "d83dde00");
    ExpectWireSize(wide, 8 + 16);
    LicGUILoginReq wideBack;
    ASSERT_TRUE(ReadRecord(wideBack, wideBytes, TestChannelMode::OneByte));
    EXPECT_EQ(wideBack.m_sUserName, wide.m_sUserName);
}

TEST(LicGUILoginRecords, TheRoleMaskTravelsAsItsLow32BitsAndTheHeaderAloneCrosses) {
    struct MaskCase {
        int64_t lSent;
        const char* pszWire;
        int64_t lBack;
    };
    const MaskCase kMasks[] = {
        {8, "00000008", 8},
        {(int64_t{1} << 32) + 5, "00000005", 5},
        {-1, "ffffffff", -1},
    };
    for (const MaskCase& mask : kMasks) {
        LicGUILoginResp resp;
        resp.m_lRoleIDs = mask.lSent;
        EXPECT_EQ(ToHex(WriteRecord(resp)), mask.pszWire);
        LicGUILoginResp back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(resp)));
        EXPECT_EQ(back.m_lRoleIDs, mask.lBack);
    }

    // Flags 5: the request's header part, the answer's header part; no count.
    LicGUILogin_Response_Msg answer;
    answer.m_Header.m_lRoleIDs = 12;
    answer.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "0000000c");
    LicGUILogin_Request_Msg request;
    request.m_Header.m_sUserName = "op";
    EXPECT_EQ(ToHex(WriteBody(request, 1)), ToHex(Concat(ByteCountedUnits("op"), Bytes(16, 0))));
}
