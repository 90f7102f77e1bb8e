// The billing session records through the record checks, and the login
// cookie's wire form: its length, the bytes padded to four, a longer cookie
// cut to 256 bytes with the rest skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/tovsessionrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace tovsessionrecordstest {
namespace {

const recordcheck::RecordType kTovSessionRecords[] = {
    QV_RECORD_TYPE(TovCheckVersionReq),  QV_RECORD_TYPE(TovCheckVersionResp), QV_RECORD_TYPE(TovCheckVersionList),
    QV_RECORD_TYPE(TovLoginCookieReq),   QV_RECORD_TYPE(TovLoginCookieResp),  QV_RECORD_TYPE(TovLoginCookieList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kTovSessionRows[] = {
    QV_MESSAGE_ROW(TovCheckVersion, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovLoginCookie, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& TovSessionMessages() {
    static const CApiMessageTable s_Table({kTovSessionRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(TovSession, kTovSessionRecords);
QV_MESSAGE_CODEC_TESTS(TovSession, recordcheck::MessageCases(TovSessionMessages()));

TEST(TovSessionRecords, CookieOfFiveBytesIsPaddedAndSpareValueTravelsLow32Bits) {
    TovLoginCookieReq request;
    request.m_nSpareValue = 0x100000007;
    request.m_nCookieLength = 5;
    std::memcpy(request.m_Cookie, "abcde", 5);
    EXPECT_EQ(WriteRecord(request), FromHex("00000007" "00000005" "6162636465" "000000"));
    TovCheckVersionReq version;
    version.m_nMajor = -1;
    version.m_nBuild = 2;
    EXPECT_EQ(WriteRecord(version), FromHex("ffffffff" "00000000" "00000000" "00000002"));
}

TEST(TovSessionRecords, CookieOf300BytesIsCutTo256AndTheRestSkipped) {
    // The 300 bytes and, behind them, the next field of the stream.
    Bytes wire = FromHex("00000009" "0000012c");
    for (int i = 0; i < 300; ++i)
        wire.push_back(static_cast<unsigned char>(i));
    TovLoginCookieReq back;
    ASSERT_TRUE(ReadRecord(back, wire));
    EXPECT_EQ(back.m_nSpareValue, 9);
    EXPECT_EQ(back.m_nCookieLength, 256);
    EXPECT_EQ(static_cast<unsigned char>(back.m_Cookie[255]), 255);
}

}  // namespace tovsessionrecordstest
