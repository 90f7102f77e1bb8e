// The two-factor records and their messages through the record and message
// checks (common/recordcheck.h), with the operations the client protocol
// gives them, then the request's bytes and sizes.  That the passcode is
// cleared and never printed is checked with the other secret texts
// (test_records_secrettexts.cpp).
#include <gtest/gtest.h>

#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/twofactorrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kTwoFactorRecords[] = {
    QV_RECORD_TYPE(Client2FAReq),
    QV_RECORD_TYPE(Client2FAResp),
    QV_RECORD_TYPE(Client2FAList),
};

// The operations that send, use or mark a code exchange one header each way and no lists.
constexpr int kCheck = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
// The parts depend on the operation: replacing users carries header and list both ways, while
// listing users sends nothing in the request and gets only a list back. Changing a mask changes
// which parts the message checks expect to travel.
constexpr ApiMessageEntry kTwoFactorRows[] = {
    QV_MESSAGE_ROW(Client2FA,
                   {{kClient2FAOpReplaceUsers,
                     API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {kClient2FAOpListUsers, API_FLAG_RESP_LIST},
                    {kClient2FAOpSendAdminCode, kCheck},
                    {kClient2FAOpSendUserCode, kCheck},
                    {kClient2FAOpUseAdminCode, kCheck},
                    {kClient2FAOpUseUserCode, kCheck},
                    {kClient2FAOpMarkUserCode, kCheck},
                    {kClient2FAOpMarkAdminCode, kCheck}},
                   ApiAccess::kLoggedIn, nullptr),
};

const CApiMessageTable& TwoFactorMessages()
{
    static const CApiMessageTable s_Table({kTwoFactorRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(TwoFactor, kTwoFactorRecords);
QV_MESSAGE_CODEC_TESTS(TwoFactor, recordcheck::MessageCases(TwoFactorMessages()));

TEST(TwoFactorMessages, TableHasOneConsistentRowPerMessage)
{
    // This is a separate table built from the same rows, not the one TwoFactorMessages() returns.
    static CApiMessageTable s_Table({kTwoFactorRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(TwoFactorRecords, RequestIsTwoTextsAndTwoLongsAndTheSizesFollowTheTexts)
{
    // An empty text still costs its 4-byte length word, so the sums count one word per text and
    // one per number; the last 8 here are the two longs.
    ExpectWireSize(Client2FAReq(), 4 + 4 + 8);
    ExpectWireSize(Client2FAResp(), 4 + 4);
    ExpectWireSize(Client2FAList(), 4 + 4 + 4);

    Client2FAReq request;
    request.m_sUserName = "ann";
    request.m_sPasscode = "a1B2c3";
    request.m_nLastUsersUpdate = 0x100000005LL;  // travels as its low 32 bits
    request.m_nPasscodeUses = -1;
    const Bytes bytes = WriteRecord(request);
    // The length word counts the text's bytes without padding: "ann" is 6 bytes and is followed by
    // two zeros, while the passcode's 12 bytes already end on a multiple of four.
    EXPECT_EQ(ToHex(bytes), "00000006" "0061006e006e" "0000"
                            "0000000c" "006100310042003200630033"
                            "00000005" "ffffffff");
    // The empty record's 16 bytes grow by 8 for the padded name and 12 for the passcode, 36 in
    // all.
    ExpectWireSize(request, 16 + 8 + 12);
    Client2FAReq back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_sPasscode, "a1B2c3");
    EXPECT_EQ(back.m_nLastUsersUpdate, 5);
    // Sign extension matters here: ffffffff read as unsigned would give 4294967295 instead of -1.
    EXPECT_EQ(back.m_nPasscodeUses, -1);

    Client2FAList user;
    user.m_sUserName = "jo";
    user.m_sEmailAddr = "j@x.org";
    user.m_nReserved = 9;
    // The two texts show both cases again: "jo" fills 4 bytes exactly, and the address's 14 bytes
    // need two of padding.
    EXPECT_EQ(ToHex(WriteRecord(user)), "00000004" "006a006f"
                                        "0000000e" "006a00400078002e006f00720067" "0000"
                                        "00000009");
}
