// The Box records through the record checks (common/recordcheck.h), then the
// phone number field, an 8-bit text of at most 20 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/clientboxrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientBoxRecords[] = {
    QV_RECORD_TYPE(BoxReq),
    QV_RECORD_TYPE(BoxResp),
    QV_RECORD_TYPE(BoxList),
};

// Where the phone number starts in a BoxList whose texts before it are
// empty: account number 4, four ints 16, the 255 raw bytes 256, serial
// number 4.
constexpr size_t kPhoneAt = 4 + 16 + 256 + 4;

}  // namespace

QV_RECORD_CODEC_TESTS(ClientBox, kClientBoxRecords);

TEST(ClientBoxRecords, PhoneNumberIsSentWithoutItsNul) {
    BoxList box;
    box.m_nServiceStartDate = 0x12345678;
    // Empty: the length 0 alone, then the next field.
    Bytes b = WriteRecord(box);
    EXPECT_EQ(Bytes(b.begin() + kPhoneAt, b.begin() + kPhoneAt + 8), FromHex("00000000 12345678"));

    // 20 bytes fill the array up to its NUL and travel with the length 20.
    memcpy(box.m_szIpPhone, "+1-555-0100-000-0000", 20);
    b = WriteRecord(box);
    EXPECT_EQ(Bytes(b.begin() + kPhoneAt, b.begin() + kPhoneAt + 28),
              Concat(Concat(FromHex("00000014"), FromText("+1-555-0100-000-0000")), FromHex("12345678")));
    BoxList back;
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_STREQ(back.m_szIpPhone, "+1-555-0100-000-0000");
}

TEST(ClientBoxRecords, PhoneNumberArrivingWith25BytesKeeps20) {
    // The sender's 25 bytes in place of an empty phone number: the first 20
    // are kept with a NUL behind them, the other 5 and 3 fill bytes are
    // skipped, and the next field reads right behind them.
    BoxList box;
    box.m_nServiceStartDate = 0x12345678;
    box.m_nAccountID = 77;
    const Bytes plain = WriteRecord(box);
    Bytes b(plain.begin(), plain.begin() + kPhoneAt);
    b = Concat(std::move(b), FromHex("00000019"));
    b = Concat(std::move(b), FromText("0123456789ABCDEFGHIJKLMNO"));
    b = Concat(std::move(b), FromHex("000000"));
    b = Concat(std::move(b), Bytes(plain.begin() + kPhoneAt + 4, plain.end()));

    BoxList back;
    memset(back.m_szIpPhone, 'z', sizeof back.m_szIpPhone);
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_EQ(std::string(back.m_szIpPhone, sizeof back.m_szIpPhone), std::string("0123456789ABCDEFGHIJ\0", 21));
    EXPECT_EQ(back.m_nServiceStartDate, 0x12345678);
    EXPECT_EQ(back.m_nAccountID, 77);
}
