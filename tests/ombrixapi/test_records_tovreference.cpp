// The billing reference and log records through the record checks, and
// the wire forms that matter to the billing service: country and province
// codes cut to 3 and 5 characters on reading, a logo piece cut to 8000
// bytes with the rest skipped, the media order's address buffers cut to
// 81, 20 and 31 units, a 64-bit id travelling as its low 32 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/tovreferencerecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace tovreferencerecordstest {
namespace {

// Checks the billing reference and log types with the shared record and message checks, then looks
// at what happens to values longer than their fields. The type array and the row array are kept
// side by side and must both name a message for it to be covered in full. Two small helpers build
// peer input by hand, because the record writer may itself shorten a value and so could not
// produce the overlong input a reader must cope with.
const recordcheck::RecordType kTovReferenceRecords[] = {
    QV_RECORD_TYPE(TovCountryReq),     QV_RECORD_TYPE(TovCountryResp),     QV_RECORD_TYPE(TovCountryList),
    QV_RECORD_TYPE(TovProvinceReq),    QV_RECORD_TYPE(TovProvinceResp),    QV_RECORD_TYPE(TovProvinceList),
    QV_RECORD_TYPE(TovBrandingReq),    QV_RECORD_TYPE(TovBrandingResp),    QV_RECORD_TYPE(TovBrandingList),
    QV_RECORD_TYPE(TovCDRequestsReq),  QV_RECORD_TYPE(TovCDRequestsResp),  QV_RECORD_TYPE(TovCDRequestsList),
    QV_RECORD_TYPE(TovMediaReq),       QV_RECORD_TYPE(TovMediaResp),       QV_RECORD_TYPE(TovMediaList),
    QV_RECORD_TYPE(TovRestoreLogReq),  QV_RECORD_TYPE(TovRestoreLogResp),  QV_RECORD_TYPE(TovRestoreLogList),
    QV_RECORD_TYPE(TovDrillReq),       QV_RECORD_TYPE(TovDrillResp),       QV_RECORD_TYPE(TovDrillList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kTovReferenceRows[] = {
    QV_MESSAGE_ROW(TovCountry, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovProvince, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovBranding, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovCDRequests, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovMedia, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovRestoreLog, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovDrill, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& TovReferenceMessages() {
    static const CApiMessageTable s_Table({kTovReferenceRows});
    return s_Table;
}

// An XDR text of UTF-16 units: the unit count, the units, padding.
Bytes Units(const std::string& sAscii) {
    Bytes wire = FromHex("00000000");
    // The count is in units, so "DEUX" gives 4 although 8 bytes follow. Only the lowest byte of
    // the count is set, which limits this helper to 255 characters.
    wire[3] = static_cast<unsigned char>(sAscii.size());
    for (const char c : sAscii) {
        // The high byte goes first and is zero, which holds for ASCII text only.
        wire.push_back(0);
        wire.push_back(static_cast<unsigned char>(c));
    }
    while (wire.size() % 4 != 0)
        wire.push_back(0);
    return wire;
}

// Joins the parts as they are and adds no padding, so a part must already end on a 4-byte
// boundary.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

QV_RECORD_CODEC_TESTS(TovReference, kTovReferenceRecords);
QV_MESSAGE_CODEC_TESTS(TovReference, recordcheck::MessageCases(TovReferenceMessages()));

TEST(TovReferenceRecords, CodesAreCutToThreeAndFiveCharactersOnReading) {
    TovProvinceList back;
    // The name is spelled in hex because its count is in bytes: 4 for the two units of "BY", where
    // the unit-counted helper would write 2.
    ASSERT_TRUE(ReadRecord(back, Join({Units("DEUX"), Units("BAYERN"), FromHex("00000004" "00420059")})));
    EXPECT_STREQ(back.m_szCountryCode, "DEU");
    EXPECT_STREQ(back.m_szProvinceCode, "BAYER");
    // The name is right only if the reader stepped over the dropped "X" and "N"; otherwise it
    // would take code bytes for the count.
    EXPECT_EQ(back.m_sProvinceName, "BY");

    TovCountryList country;
    // The field itself has room for 11 characters and the terminator, so the limit of 3 is a rule
    // of the wire form and not of the buffer.
    std::strcpy(country.m_szCountryCode, "ABCDEFGHIJK");
    TovCountryList sent;
    ASSERT_TRUE(ReadRecord(sent, WriteRecord(country)));
    EXPECT_STREQ(sent.m_szCountryCode, "ABC");
}

TEST(TovReferenceRecords, LogoPieceOver8000BytesIsCutAndTheRestSkipped) {
    // In order: the id 5, "a" with its byte count 2, the time 7, the default mark 1 and the piece
    // length 0x1f44, which is 8004. That is a multiple of 4, so no padding follows.
    Bytes wire = FromHex("00000005" "00000002" "00610000" "00000007" "00000001" "00001f44");
    for (int i = 0; i < 8004; ++i)
        wire.push_back(static_cast<unsigned char>(i % 251));
    TovBrandingList back;
    ASSERT_TRUE(ReadRecord(back, wire));
    EXPECT_EQ(back.m_nBrandId, 5);
    EXPECT_EQ(back.m_sDescription, "a");
    EXPECT_EQ(back.m_nUpdateTime, 7);
    EXPECT_EQ(back.m_nIsDefault, 1);
    EXPECT_EQ(back.m_nLogoLength, TovBrandingList::kLogoBytes);
    // The pattern repeats every 251 bytes, so a piece shifted by a few bytes would show. The last
    // kept byte is 7999 - 31 * 251 = 218, which is above 127 and needs the unsigned cast.
    EXPECT_EQ(static_cast<unsigned char>(back.m_Logo[7999]), 7999 % 251);

    TovBrandingList large;
    // The id loses its bit 32 and arrives as 5. The time 2^31 keeps all its bits but is read as
    // signed, hence the negative value expected below.
    large.m_nBrandId = (int64_t(1) << 32) + 5;
    large.m_nUpdateTime = int64_t(1) << 31;
    TovBrandingList travelled;
    ASSERT_TRUE(ReadRecord(travelled, WriteRecord(large)));
    EXPECT_EQ(travelled.m_nBrandId, 5);
    EXPECT_EQ(travelled.m_nUpdateTime, -(int64_t(1) << 31));
}

TEST(TovReferenceRecords, MediaOrderAddressBuffersTravelCutToTheirUnits) {
    TovCDRequestsList order;
    // Fills the buffer up to its last byte, which must already be zero to end the text. Using the
    // field's own size keeps the input at its longest if the buffer changes.
    std::memset(order.m_szMailing, 'm', sizeof order.m_szMailing - 1);
    std::memset(order.m_szTelephone, 't', sizeof order.m_szTelephone - 1);
    std::memset(order.m_szPerson, 'p', sizeof order.m_szPerson - 1);
    TovCDRequestsList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(order)));
    // The string stops at the first zero byte, so equality checks the number of units kept and the
    // terminator behind them together.
    EXPECT_EQ(std::string(back.m_szMailing), std::string(81, 'm'));
    EXPECT_EQ(std::string(back.m_szTelephone), std::string(20, 't'));
    EXPECT_EQ(std::string(back.m_szPerson), std::string(31, 'p'));
}

}  // namespace tovreferencerecordstest
