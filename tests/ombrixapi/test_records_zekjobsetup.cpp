// An archiving job's opening requests (ombrixapi/zek/zekjobsetupmessages.h):
// every record and message through the shared checks, the bytes the
// archiving server relies on (the job opening's 12 bytes, the client
// selection's key fields and trailing numbers, the set's masked type word
// and name parts), and that the customer's secrets do not outlive their
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace zekjobsetuprecords {
namespace {

// Checks the requests that open a job and select its account, client and backup set, comparing
// written records with bytes assembled field by field. SetCookie puts a cookie and its length into
// the account and client records, and Cookie makes recognisable values for it. The last test works
// differently: it builds records in plain byte buffers, destroys them in place and uses Holds to
// search the storage that remains. The record list and the message table pass the same records to
// the shared checks.
const recordcheck::RecordType kZekJobSetupRecords[] = {
    QV_RECORD_TYPE(ZekJobInitialiseReq),      QV_RECORD_TYPE(ZekJobInitialiseResp),
    QV_RECORD_TYPE(ZekJobInitialiseList),     QV_RECORD_TYPE(ZekMaxChainLenReq),
    QV_RECORD_TYPE(ZekMaxChainLenResp),       QV_RECORD_TYPE(ZekMaxChainLenList),
    QV_RECORD_TYPE(ZekJobSelectAccountReq),   QV_RECORD_TYPE(ZekJobSelectAccountResp),
    QV_RECORD_TYPE(ZekJobSelectAccountList),  QV_RECORD_TYPE(ZekJobSelectClientReq),
    QV_RECORD_TYPE(ZekJobSelectClientResp),   QV_RECORD_TYPE(ZekJobSelectClientList),
    QV_RECORD_TYPE(ZekJobSelectBackupSetReq), QV_RECORD_TYPE(ZekJobSelectBackupSetResp),
    QV_RECORD_TYPE(ZekJobSelectBackupSetList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kZekJobSetupRows[] = {
    QV_MESSAGE_ROW(ZekJobInitialise, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekMaxChainLen, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobSelectAccount, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobSelectClient, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobSelectBackupSet, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ZekJobSetupMessages()
{
    static const CApiMessageTable s_Table({kZekJobSetupRows});
    return s_Table;
}

// Consecutive values make each position distinct, so a cookie cut or read from the wrong offset
// does not compare equal.
Bytes Cookie(unsigned char cFirst)
{
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(cFirst + i);
    return cookie;
}

// Taking the array by reference fixes its size at compile time, but the cookie's own length is not
// checked: it must be at most kZekEncCookieSize bytes. The callers here pass 16.
void SetCookie(int32_t& nLen, char (&abCookie)[kZekEncCookieSize], const Bytes& cookie)
{
    nLen = static_cast<int32_t>(cookie.size());
    memcpy(abCookie, cookie.data(), cookie.size());
}

// True when the bytes hold the pattern anywhere.
bool Holds(const unsigned char* p, size_t n, const Bytes& pattern)
{
    // std::search returns the end when nothing matches. In a non-empty buffer an empty pattern
    // would count as found, so callers need a real one.
    return std::search(p, p + n, pattern.begin(), pattern.end()) != p + n;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ZekJobSetup, kZekJobSetupRecords);
QV_MESSAGE_CODEC_TESTS(ZekJobSetup, recordcheck::MessageCases(ZekJobSetupMessages()));

TEST(ZekJobSetupRecords, TheJobOpeningIsTwelveBytesAndTheAnswersOneNumberEach)
{
    ZekJobInitialiseReq opening;
    opening.m_dExtraValue = 123456.0;
    // The number in front is left at 0. The double follows it at offset 4 with no alignment gap,
    // which gives 12 bytes rather than the 16 such a pair often takes in memory.
    Bytes expected = BE32(0);
    PutBEDouble(expected, 123456.0);
    ExpectWireSize(opening, 12);
    EXPECT_EQ(ToHex(WriteRecord(opening)), ToHex(expected));

    // The answers' numbers come back sign-extended from their 32 bits.
    ZekJobInitialiseResp opened;
    ASSERT_TRUE(ReadRecord(opened, FromHex("fffffffe")));
    // A reader that widened the 32 bits without the sign would give 4294967294 here.
    EXPECT_EQ(opened.m_lJobId, -2);
    ZekMaxChainLenResp chain;
    ASSERT_TRUE(ReadRecord(chain, BE32(64)));
    EXPECT_EQ(chain.m_lMaxChainLen, 64);
    // The chain-length question has no body at all.
    ExpectWireSize(ZekMaxChainLenReq(), 0);
}

TEST(ZekJobSetupRecords, TheAccountSelectionCarriesTheCookieBetweenItsTexts)
{
    ZekJobSelectAccountReq account;
    account.m_lJobId = 9;
    account.m_sCompanyName = "Co";
    SetCookie(account.m_nEncCookieLen, account.m_abEncCookie, Cookie(0x10));
    account.m_sAccountNum = "A1";
    // Unlike the blocks that travel bare, the cookie has its length, 16, in front of it.
    const Bytes expected = Concat(Concat(Concat(BE32(9), ByteCountedUnits("Co")), Concat(BE32(16), Cookie(0x10))),
                                  ByteCountedUnits("A1"));
    EXPECT_EQ(ToHex(WriteRecord(account)), ToHex(expected));
    // The 8 is the job id and the cookie's length, the 16 the cookie; each two-character text
    // takes 4 bytes of length and 4 of text. Together that is 40.
    ExpectWireSize(account, 8 + 16 + 8 + 8);

    // A cookie longer than its buffer keeps its first 16 bytes; the account
    // number behind it is read whole.
    const Bytes longer = Concat(Concat(Concat(BE32(9), ByteCountedUnits("Co")), Concat(BE32(20), Cookie(0x30))),
                                Concat(Bytes(4, 0xEE), ByteCountedUnits("A1")));
    ZekJobSelectAccountReq back;
    // The length word says 20: the 16 bytes that fit and four of 0xEE. Those four have to be
    // skipped, or they would be read as the length of the account number.
    ASSERT_TRUE(ReadRecord(back, longer, TestChannelMode::OneByte));
    // The stored length is cut along with the data, so it does not claim more than the buffer
    // holds.
    EXPECT_EQ(back.m_nEncCookieLen, 16);
    EXPECT_EQ(Bytes(back.m_abEncCookie, back.m_abEncCookie + 16), Cookie(0x30));
    EXPECT_EQ(back.m_sAccountNum, "A1");
}

TEST(ZekJobSetupRecords, TheClientSelectionSendsItsKeysAsFieldsFiveToEightAndItsNumbersLast)
{
    struct Case {
        const char* pszWhat;
        int32_t nClientKeyType;
        const char* pszClientKey;
        int32_t nAccountKeyType;
        const char* pszAccountKey;
        Bytes keyFields;
    };
    // A key that is not sent keeps its place as a zero type and an empty text, so the numbers
    // behind it are found by the same steps in both cases. "KAC" takes 6 bytes and 2 of padding,
    // "KB" exactly 4.
    const Case cases[] = {
        // Keys not sent: 0, an empty text, 0, an empty text, 16 bytes.
        {"without keys", 0, "", 0, "", BE32Words({0, 0, 0, 0})},
        {"with keys", 3, "KB", 5, "KAC",
         Concat(Concat(BE32(3), ByteCountedUnits("KB")), Concat(BE32(5), ByteCountedUnits("KAC")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ZekJobSelectClientReq client;
        client.m_lJobId = 9;
        client.m_sClientNum = "SN1";
        SetCookie(client.m_nEncCookieLen, client.m_abEncCookie, Cookie(0x40));
        client.m_sDescription = "d";
        client.m_nClientKeyType = c.nClientKeyType;
        client.m_sClientKey = c.pszClientKey;
        client.m_nAccountKeyType = c.nAccountKeyType;
        client.m_sAccountKey = c.pszAccountKey;
        // A negative type shows that the sign is kept: it travels as 0xFFFFFFFF and must read back
        // as -1.
        client.m_lClientType = -1;
        client.m_lCountry = 49;
        client.m_lEmployees = 250;
        client.m_lIndustry = 7;
        // Fields one to four: the job id, the client number, the cookie with its length, and the
        // description. The key fields follow directly.
        const Bytes head = Concat(Concat(BE32(9), ByteCountedUnits("SN1")),
                                  Concat(Concat(BE32(16), Cookie(0x40)), ByteCountedUnits("d")));
        const Bytes expected = Concat(Concat(head, c.keyFields), BE32Words({0xFFFFFFFF, 49, 250, 7}));
        const Bytes written = WriteRecord(client);
        EXPECT_EQ(ToHex(written), ToHex(expected));
        ExpectWireSize(client, expected.size());

        ZekJobSelectClientReq back;
        ASSERT_TRUE(ReadRecord(back, written, TestChannelMode::OneByte));
        // The last numbers stand behind texts of varying length, so they also show that the keys
        // before them were read to their exact end.
        EXPECT_EQ(back.m_lClientType, -1);
        EXPECT_EQ(back.m_sAccountKey, c.pszAccountKey);
        EXPECT_EQ(back.m_lIndustry, 7);
    }
}

TEST(ZekJobSetupRecords, TheSetSelectionCarriesTheMaskedTypeWordAndTheNameParts)
{
    // The type word as the set root's description holds it, bits 12 to 15
    // cleared: a negative word stays negative.
    const int32_t nTypeWord = static_cast<int32_t>(0x8000F123u);
    ZekJobSelectBackupSetReq set;
    set.m_lJobId = 9;
    set.m_lSetId = 31;
    // Clearing bits 12 to 15 turns 0x8000F123 into 0x80000123. The top bit is outside the mask, so
    // the word stays negative.
    set.m_lSetType = nTypeWord & ~kZekSetTypeClearedBits;
    set.m_sNameFirst = "X";
    // The backslash is an ordinary character here and has to arrive within the middle part, not
    // split it.
    set.m_sNameMiddle = "Y\\Z";
    set.m_sNameLast = "W";
    const Bytes expected = Concat(Concat(BE32Words({9, 31, 0x80000123}), ByteCountedUnits("X")),
                                  Concat(ByteCountedUnits("Y\\Z"), ByteCountedUnits("W")));
    EXPECT_EQ(ToHex(WriteRecord(set)), ToHex(expected));
    // Three numbers and three empty texts, 24 bytes.
    ExpectWireSize(ZekJobSelectBackupSetReq(), 12 + 3 * 4);
    ZekJobSelectBackupSetReq back;
    ASSERT_TRUE(ReadRecord(back, expected));
    // Checks the sign on its own: a type word widened without it would be a large positive number.
    EXPECT_LT(back.m_lSetType, 0);
    EXPECT_EQ(back.m_lSetType, static_cast<int32_t>(0x80000123u));
    EXPECT_EQ(back.m_sNameMiddle, "Y\\Z");
}

TEST(ZekJobSetupRecords, CookiesAndKeysAreClearedWhenTheirRecordGoes)
{
    // Keys short enough to live inside the record, so that its own storage
    // shows whether they were cleared.
    const Bytes cookie(16, 0x5A);
    const Bytes clientKey = FromText("CLIENTKEY");
    const Bytes accountKey = FromText("ACCTKEY");

    // Plain storage that outlasts the record in it, so its bytes can still be searched after the
    // destructor has run. It has to be aligned for the record.
    alignas(ZekJobSelectClientReq) unsigned char client[sizeof(ZekJobSelectClientReq)];
    auto* pClient = ::new (client) ZekJobSelectClientReq();
    SetCookie(pClient->m_nEncCookieLen, pClient->m_abEncCookie, cookie);
    pClient->m_sClientKey = "CLIENTKEY";
    pClient->m_sAccountKey = "ACCTKEY";
    // Shows first that the client key and the cookie really lie in this buffer. A key kept
    // elsewhere by its string would let the later search come up empty without proving anything.
    ASSERT_TRUE(Holds(client, sizeof client, clientKey));
    ASSERT_TRUE(Holds(client, sizeof client, cookie));
    // The record was placed into the buffer, so it is destroyed by an explicit call, exactly once,
    // and never with delete.
    pClient->~ZekJobSelectClientReq();
    EXPECT_FALSE(Holds(client, sizeof client, cookie));
    EXPECT_FALSE(Holds(client, sizeof client, clientKey));
    EXPECT_FALSE(Holds(client, sizeof client, accountKey));

    // The account record has a cookie of its own and so needs its own proof; clearing in the
    // client record says nothing about this one.
    alignas(ZekJobSelectAccountReq) unsigned char account[sizeof(ZekJobSelectAccountReq)];
    auto* pAccount = ::new (account) ZekJobSelectAccountReq();
    SetCookie(pAccount->m_nEncCookieLen, pAccount->m_abEncCookie, cookie);
    pAccount->~ZekJobSelectAccountReq();
    EXPECT_FALSE(Holds(account, sizeof account, cookie));
}

}  // namespace zekjobsetuprecords
