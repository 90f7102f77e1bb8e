// The login and client-list records and their messages through the record
// and message checks (common/recordcheck.h), then their stated sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/loginrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kLoginRecords[] = {
    QV_RECORD_TYPE(LoginWReq), QV_RECORD_TYPE(LoginWResp), QV_RECORD_TYPE(LoginWList),
    QV_RECORD_TYPE(LoginCookieReq), QV_RECORD_TYPE(LoginCookieResp), QV_RECORD_TYPE(LoginCookieList),
    QV_RECORD_TYPE(UserIDReq), QV_RECORD_TYPE(UserIDResp), QV_RECORD_TYPE(UserIDList),
    QV_RECORD_TYPE(LoginReq),  QV_RECORD_TYPE(LoginResp),  QV_RECORD_TYPE(LoginList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kLoginRows[] = {
    QV_MESSAGE_ROW(LoginW, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(UserID, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(LoginCookie, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& LoginMessages() {
    static const CApiMessageTable s_Table({kLoginRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Login, kLoginRecords);
QV_MESSAGE_CODEC_TESTS(Login, recordcheck::MessageCases(LoginMessages()));

TEST(LoginMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kLoginRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(LoginRecords, RecordsTakeTheirStatedSizes) {
    // The 64 units of the scrambled text always travel whole (128 bytes, no
    // count): 132 bytes with the block's length word, plus the block padded
    // and the two texts.
    ExpectWireSize(LoginWReq(), 132 + 4 + 4);
    LoginWReq login;
    login.m_nLoginDataLength = 5;                  // padded to 8
    memset(login.m_wLoginText, 0x41, 4);           // two units; the rest still travel
    strcpy(login.m_szClientType, "A");             // 4 + 2, padded to 8
    strcpy(login.m_szAccountNum, "ACC1");          // 4 + 8
    ExpectWireSize(login, 132 + 8 + 8 + 12);

    LoginWResp answer;
    answer.m_nLoginDataLength = 24;                // the first exchange's block
    ExpectWireSize(LoginWResp(), 12);
    ExpectWireSize(answer, 12 + 24);

    // bytes[255] padded to 256, then two int32.
    ExpectWireSize(UserIDReq(), 264);
    // Five int32 and three doubles, then the three texts.
    ExpectWireSize(UserIDList(), 20 + 24 + 3 * 4);
    // Four empty values: four zero lengths.
    ExpectWireSize(LoginReq(), 16);

    // The cookie: its length word and its bytes padded to four.
    LoginCookieReq cookie;
    ExpectWireSize(cookie, 4);
    cookie.m_nCookieLength = 16535;
    ExpectWireSize(cookie, 4 + 16536);
}

TEST(LoginRecords, AccountNumberArrivesAsAtMost20Characters) {
    LoginWReq login;
    memset(login.m_szAccountNum, 'n', sizeof login.m_szAccountNum - 1);
    for (int i = 0; i < 64; ++i) login.m_wLoginText[i] = static_cast<uint16_t>(0x0101 * (i + 1));
    LoginWReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(login)));
    EXPECT_STREQ(back.m_szAccountNum, std::string(20, 'n').c_str());
    EXPECT_EQ(0, memcmp(back.m_wLoginText, login.m_wLoginText, sizeof login.m_wLoginText));
}
