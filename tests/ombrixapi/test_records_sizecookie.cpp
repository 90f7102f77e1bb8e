// The size cookie and client contact records and their messages through
// the record and message checks (common/recordcheck.h), then their bodies as
// the client protocol sends them: the cookie's request and an unknown set's
// answer, and a contact request that is a list without a header.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/clientcontactrecords.h"
#include "ombrixapi/records/sizecookierecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSizeCookieRecords[] = {
    QV_RECORD_TYPE(BackupSizeCookieReq), QV_RECORD_TYPE(BackupSizeCookieResp), QV_RECORD_TYPE(BackupSizeCookieList),
    QV_RECORD_TYPE(QvClientContactReq),  QV_RECORD_TYPE(QvClientContactResp),  QV_RECORD_TYPE(QvClientContactList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kSizeCookieRows[] = {
    QV_MESSAGE_ROW(BackupSizeCookie, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvClientContact, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& SizeCookieMessages() {
    static const CApiMessageTable s_Table({kSizeCookieRows});
    return s_Table;
}


}  // namespace

QV_RECORD_CODEC_TESTS(SizeCookie, kSizeCookieRecords);
QV_MESSAGE_CODEC_TESTS(SizeCookie, recordcheck::MessageCases(SizeCookieMessages()));

TEST(SizeCookieRecords, CookieRequestAndAnUnknownSetsAnswerAreFourBytes) {
    // The request names the set by its low 32 bits: 2^32 + 9 arrives as 9.
    BackupSizeCookie_Request_Msg request;
    request.m_Header.m_nSetId = (1LL << 32) + 9;
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(request, 1)), "00000009");
    // The answer for a set the size accounting does not know: the empty text.
    BackupSizeCookie_Response_Msg unknown;
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(unknown, 1)), "00000000");
    EXPECT_EQ(unknown.GetSize(nullptr, 1), 4);

    // A cookie travels as its UTF-16 text with the byte count.
    BackupSizeCookieResp cookie;
    cookie.m_sSizeCookie = "aes-256-cbc$A";
    const Bytes bytes = WriteRecord(cookie);
    EXPECT_EQ(bytes.size(), 4u + 28u);
    EXPECT_EQ(ToHex(bytes).substr(0, 12), "0000001a0061");
    BackupSizeCookieResp back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_sSizeCookie, cookie.m_sSizeCookie);
}

TEST(SizeCookieRecords, ContactRequestIsTheCountAndItemsWithoutAHeader) {
    // Two empty texts: 8 bytes.
    recordcheck::ExpectWireSize(QvClientContactList(), 8);
    QvClientContact_Request_Msg request;
    request.m_Items.push_back(QvClientContactList{});
    QvClientContactList& second = request.m_Items.emplace_back();
    second.m_sEmail = "a@b";
    second.m_sDescription = "Ü";
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(request, 2)),
              "00000002" "00000000" "00000000"                       // count, the empty item
              "00000006" "00610040" "00620000" "00000002" "00dc0000");  // "a@b", "Ü"
    EXPECT_EQ(request.GetSize(nullptr, 2), 4 + 8 + 12 + 8);
}
