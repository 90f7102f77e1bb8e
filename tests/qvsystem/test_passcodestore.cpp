// The director's two-factor passcodes on an injected clock: the drawing of
// passcodes (alphabet, length, uniqueness among the outstanding ones), the
// lifetimes of one and of several uses, the expiry second, check-only
// marks, the separate lists of users and administrators, the limit of
// failed checks, and the director's errors over the store (without a
// database the client is named by its id).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/passcodestore.h"
#include "util/configids.h"

namespace {

using Addressee = CPasscodeStore::Addressee;
using Result = CPasscodeStore::CheckResult;

constexpr int32_t kClient = 20;
constexpr int64_t kPasscodeStart = 1700000000;
constexpr int64_t kHour = 3600;

// A random source that hands out the given draws one after the other.
CPasscodeStore::RandomSource Draws(std::vector<std::vector<unsigned char>> draws, size_t* pCalls)
{
    return [draws, pCalls](unsigned char* pBuffer, size_t nLength) {
        const std::vector<unsigned char>& draw = draws[*pCalls % draws.size()];
        ++*pCalls;
        for (size_t n = 0; n < nLength; ++n)
            pBuffer[n] = draw[n % draw.size()];
        return true;
    };
}

class PasscodeStoreTest : public ::testing::Test {
protected:
    PasscodeStoreTest()
    {
        m_Store.SetClock([this] { return m_tNow; });
    }
    void Add(const std::string& sUser, const std::string& sCode, int32_t nUses, Addressee who = Addressee::kUser,
             int32_t nClient = kClient)
    {
        m_Store.AddPasscode(nClient, who, sUser, sCode, nUses);
    }
    Result Check(const std::string& sUser, const std::string& sCode, bool bCheckOnly = false,
                 Addressee who = Addressee::kUser, int32_t nClient = kClient)
    {
        return m_Store.Validate(nClient, who, sUser, sCode, bCheckOnly);
    }

    int64_t m_tNow = kPasscodeStart;
    CPasscodeStore m_Store;
};

TEST_F(PasscodeStoreTest, DrawnPasscodesAreSixCharactersOfTheAlphabetAndNeverOutstandingTwice)
{
    size_t nCalls = 0;
    // Bytes 62 to 67 map to "012345" like 0 to 5 do, 69 to '7', 61 to 'Z'.
    const auto random = Draws({{0, 1, 2, 3, 4, 5}, {62, 63, 64, 65, 66, 67}, {69, 61, 9, 10, 35, 36}}, &nCalls);
    std::string sFirst;
    std::string sSecond;
    ASSERT_TRUE(m_Store.GeneratePasscode(CPasscodeStore::kIssuedLength, random, sFirst));
    EXPECT_EQ(sFirst, "012345");
    ASSERT_TRUE(m_Store.GeneratePasscode(CPasscodeStore::kIssuedLength, random, sSecond));
    EXPECT_EQ(sSecond, "7Z9azA");   // the second draw repeated an outstanding code
    EXPECT_EQ(nCalls, 3u);
    EXPECT_EQ(m_Store.OutstandingCount(), 2u);

    // Once released, a code may be drawn again.
    m_Store.ReleasePasscode(sFirst);
    std::string sAgain;
    ASSERT_TRUE(m_Store.GeneratePasscode(6, random, sAgain));
    EXPECT_EQ(sAgain, "012345");

    // Many draws from a real-looking source: all distinct, all of the alphabet.
    uint32_t nState = 12345;
    const CPasscodeStore::RandomSource lcg = [&nState](unsigned char* pBuffer, size_t nLength) {
        for (size_t n = 0; n < nLength; ++n) {
            nState = nState * 1103515245u + 12345u;
            pBuffer[n] = static_cast<unsigned char>(nState >> 16);
        }
        return true;
    };
    CPasscodeStore store;
    for (int i = 0; i < 2000; ++i) {
        std::string sCode;
        ASSERT_TRUE(store.GeneratePasscode(6, lcg, sCode));
        ASSERT_EQ(sCode.size(), 6u);
        EXPECT_EQ(sCode.find_first_not_of(CPasscodeStore::kAlphabet), std::string::npos) << sCode;
    }
    EXPECT_EQ(store.OutstandingCount(), 2000u);

    // Longer than 32 is cut to 32; a failing source or a length 0 draws nothing.
    std::string sLong;
    ASSERT_TRUE(store.GeneratePasscode(40, lcg, sLong));
    EXPECT_EQ(sLong.size(), CPasscodeStore::kMaxLength);
    std::string sNone = "untouched";
    EXPECT_FALSE(store.GeneratePasscode(6, [](unsigned char*, size_t) { return false; }, sNone));
    EXPECT_FALSE(store.GeneratePasscode(0, lcg, sNone));
    EXPECT_EQ(sNone, "untouched");
    EXPECT_EQ(store.OutstandingCount(), 2001u);
}

// Bytes 248 to 255 would give the first eight characters one chance more
// than the others: they are drawn again, only for the positions they fell
// on; 247 is still taken ('Z').
TEST_F(PasscodeStoreTest, BytesAboveTheLastWholeRoundOfTheAlphabetAreDrawnAgain)
{
    size_t nCalls = 0;
    std::vector<size_t> lengths;
    const auto draws = Draws({{248, 255, 247, 0, 186, 61}, {250, 249}, {1, 2}}, &nCalls);
    const CPasscodeStore::RandomSource random = [&](unsigned char* pBuffer, size_t nLength) {
        lengths.push_back(nLength);
        return draws(pBuffer, nLength);
    };
    std::string sCode;
    ASSERT_TRUE(m_Store.GeneratePasscode(CPasscodeStore::kIssuedLength, random, sCode));
    EXPECT_EQ(sCode, "Z00Z12");
    EXPECT_EQ(lengths, (std::vector<size_t>{6, 2, 2}));

    // Over every byte value once, each character comes out exactly four
    // times (the 8 bytes above 247 give none).
    unsigned nNext = 0;
    const CPasscodeStore::RandomSource counting = [&nNext](unsigned char* pBuffer, size_t nLength) {
        for (size_t n = 0; n < nLength; ++n)
            pBuffer[n] = static_cast<unsigned char>(nNext++ % 256);
        return true;
    };
    CPasscodeStore store;
    std::string sAll;
    while (nNext < 256 * 4) {
        std::string sPart;
        ASSERT_TRUE(store.GeneratePasscode(CPasscodeStore::kMaxLength, counting, sPart));
        // The characters repeat every 62: given back, no draw is refused as
        // outstanding, so every accepted byte is counted.
        store.ReleasePasscode(sPart);
        sAll += sPart;
    }
    // The draws ended somewhere in the fifth round; count the first four.
    std::vector<int> counts(CPasscodeStore::kAlphabetSize, 0);
    for (size_t n = 0; n < 248 * 4 && n < sAll.size(); ++n)
        ++counts[std::strchr(CPasscodeStore::kAlphabet, sAll[n]) - CPasscodeStore::kAlphabet];
    for (size_t n = 0; n < counts.size(); ++n)
        EXPECT_EQ(counts[n], 16) << CPasscodeStore::kAlphabet[n];

    // A source that fails while redrawing gives no passcode and reserves none.
    size_t nFailing = 0;
    const CPasscodeStore::RandomSource failing = [&nFailing](unsigned char* pBuffer, size_t nLength) {
        if (nFailing++ > 0)
            return false;
        std::memset(pBuffer, 255, nLength);
        return true;
    };
    const size_t nOutstanding = m_Store.OutstandingCount();
    std::string sNone = "untouched";
    EXPECT_FALSE(m_Store.GeneratePasscode(6, failing, sNone));
    EXPECT_EQ(sNone, "untouched");
    EXPECT_EQ(m_Store.OutstandingCount(), nOutstanding);
}

// The lifetimes under the defaults (2 hours for one use, 8 for more) and
// as configured; the expiry second itself still accepts.
TEST_F(PasscodeStoreTest, LifetimesAndTheExpirySecond)
{
    Add("ann", "aaaaaa", 0);
    Add("ann", "bbbbbb", 1);
    Add("ann", "cccccc", 3);
    const std::vector<PasscodeEntry> entries = m_Store.Entries(kClient, Addressee::kUser);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].tExpiry, kPasscodeStart + 2 * kHour);
    EXPECT_EQ(entries[0].nUsesLeft, 1);
    EXPECT_EQ(entries[1].tExpiry, kPasscodeStart + 2 * kHour);
    EXPECT_EQ(entries[2].tExpiry, kPasscodeStart + 8 * kHour);
    EXPECT_EQ(entries[2].nUsesLeft, 3);

    m_tNow = kPasscodeStart + 2 * kHour;
    EXPECT_EQ(Check("ann", "aaaaaa"), Result::kAccepted);
    m_tNow += 1;
    EXPECT_EQ(Check("ann", "bbbbbb"), Result::kExpired);
    EXPECT_EQ(m_Store.Entries(kClient, Addressee::kUser).size(), 1u);
    EXPECT_EQ(m_Store.OutstandingCount(), 1u);
    // The expired entry is gone: the same code now matches nothing.
    EXPECT_EQ(Check("ann", "bbbbbb"), Result::kNoMatch);

    m_tNow = kPasscodeStart + 8 * kHour + 1;
    EXPECT_EQ(Check("ann", "cccccc"), Result::kExpired);

    COverrideSettings settings;
    settings.SetLong(configid::kPasscodeLifetime, 1);
    settings.SetLong(configid::kPasscodeLifetimeMulti, 24);
    m_tNow = kPasscodeStart;
    Add("bob", "dddddd", 1);
    Add("bob", "eeeeee", 2);
    const std::vector<PasscodeEntry> configured = m_Store.Entries(kClient, Addressee::kUser);
    ASSERT_EQ(configured.size(), 2u);
    EXPECT_EQ(configured[0].tExpiry, kPasscodeStart + kHour);
    EXPECT_EQ(configured[1].tExpiry, kPasscodeStart + 24 * kHour);

    // A lifetime of 0 hours is taken as it is: valid for the second of
    // issue only.
    settings.SetLong(configid::kPasscodeLifetime, 0);
    Add("cid", "ffffff", 1);
    ASSERT_EQ(m_Store.Entries(kClient, Addressee::kUser).size(), 3u);
    EXPECT_EQ(m_Store.Entries(kClient, Addressee::kUser)[2].tExpiry, kPasscodeStart);
    m_tNow = kPasscodeStart + 1;
    EXPECT_EQ(Check("cid", "ffffff"), Result::kExpired);
}

TEST_F(PasscodeStoreTest, UsesAreConsumedAndTheLastRemovesThePasscode)
{
    EXPECT_EQ(Check("ann", "abc123"), Result::kNoList);
    Add("ann", "abc123", 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Check("ann", "abc123"), Result::kAccepted) << "use " << i;
    EXPECT_EQ(Check("ann", "abc123"), Result::kNoMatch);
    // The list stays, empty.
    EXPECT_TRUE(m_Store.HasList(kClient, Addressee::kUser));
    EXPECT_TRUE(m_Store.Entries(kClient, Addressee::kUser).empty());
    EXPECT_EQ(m_Store.OutstandingCount(), 0u);
}

TEST_F(PasscodeStoreTest, ACheckOnlyMarksOnceAndConsumingChecksStillWork)
{
    Add("ann", "abc123", 2);
    EXPECT_EQ(Check("ann", "abc123", true), Result::kAccepted);
    EXPECT_EQ(Check("ann", "abc123", true), Result::kAlreadyChecked);
    EXPECT_EQ(m_Store.Entries(kClient, Addressee::kUser)[0].nUsesLeft, 2);
    EXPECT_EQ(Check("ann", "abc123"), Result::kAccepted);
    EXPECT_EQ(Check("ann", "abc123"), Result::kAccepted);
    EXPECT_EQ(Check("ann", "abc123"), Result::kNoMatch);
}

// User name and passcode must both match exactly; the two lists and two
// clients are apart.
TEST_F(PasscodeStoreTest, MatchingIsExactAndListsAreApart)
{
    Add("ann", "abc123", 100);
    Add("root", "adm999", 100, Addressee::kAdministrator);
    const struct {
        const char* pszCase;
        const char* pszUser;
        const char* pszCode;
        Addressee who;
        int32_t nClient;
        Result expected;
    } kCases[] = {
        {"other user", "bob", "abc123", Addressee::kUser, kClient, Result::kNoMatch},
        {"user case", "Ann", "abc123", Addressee::kUser, kClient, Result::kNoMatch},
        {"code case", "ann", "ABC123", Addressee::kUser, kClient, Result::kNoMatch},
        {"code prefix", "ann", "abc12", Addressee::kUser, kClient, Result::kNoMatch},
        {"code longer", "ann", "abc1234", Addressee::kUser, kClient, Result::kNoMatch},
        {"user code as administrator's", "ann", "abc123", Addressee::kAdministrator, kClient, Result::kNoMatch},
        {"administrator's code as user's", "root", "adm999", Addressee::kUser, kClient, Result::kNoMatch},
        {"other client", "ann", "abc123", Addressee::kUser, kClient + 1, Result::kNoList},
        {"user", "ann", "abc123", Addressee::kUser, kClient, Result::kAccepted},
        {"administrator", "root", "adm999", Addressee::kAdministrator, kClient, Result::kAccepted},
    };
    for (const auto& c : kCases) {
        // Start each case from a clean failure count.
        EXPECT_EQ(Check(c.pszUser, c.pszCode, false, c.who, c.nClient), c.expected) << c.pszCase;
        Check("ann", "abc123");
        Check("root", "adm999", false, Addressee::kAdministrator);
    }
}

// The fifth failed check in a row of a client's list drops that list's
// passcodes, and only that list's; a matching check starts the count again.
TEST_F(PasscodeStoreTest, TheFifthFailedCheckDropsTheListsPasscodes)
{
    Add("ann", "abc123", 5);
    Add("bob", "bcd234", 5);
    Add("root", "adm999", 5, Addressee::kAdministrator);
    Add("ann", "oth777", 5, Addressee::kUser, kClient + 1);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Check("ann", "guess" + std::to_string(i)), Result::kNoMatch);
    EXPECT_EQ(m_Store.FailedChecks(kClient, Addressee::kUser), 4);
    // A match in between starts the count again.
    EXPECT_EQ(Check("bob", "bcd234"), Result::kAccepted);
    EXPECT_EQ(m_Store.FailedChecks(kClient, Addressee::kUser), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Check("ann", "guess" + std::to_string(i)), Result::kNoMatch);
    EXPECT_EQ(m_Store.Entries(kClient, Addressee::kUser).size(), 2u);

    EXPECT_EQ(Check("ann", "guess4"), Result::kNoMatch);
    EXPECT_TRUE(m_Store.Entries(kClient, Addressee::kUser).empty());
    EXPECT_TRUE(m_Store.HasList(kClient, Addressee::kUser));
    EXPECT_EQ(m_Store.FailedChecks(kClient, Addressee::kUser), 0);
    EXPECT_EQ(Check("ann", "abc123"), Result::kNoMatch);
    EXPECT_EQ(m_Store.OutstandingCount(), 2u);

    // The administrator's list and the other client keep theirs.
    EXPECT_EQ(Check("root", "adm999", false, Addressee::kAdministrator), Result::kAccepted);
    EXPECT_EQ(Check("ann", "oth777", false, Addressee::kUser, kClient + 1), Result::kAccepted);

    // A passcode issued after the drop works.
    Add("ann", "new456", 1);
    EXPECT_EQ(Check("ann", "new456"), Result::kAccepted);
}

// The director over its store: the errors' keys, the client named by its
// id without a database, the passcode in no text, and the store emptied by
// Initialize and Shutdown.
TEST(DirectorPasscodes, ValidationErrorsAndTheStoreAcrossInitializeAndShutdown)
{
    CLocalQvDirector director;
    int64_t tNow = kPasscodeStart;
    director.Passcodes().SetClock([&tNow] { return tNow; });
    CApiError error;
    EXPECT_FALSE(director.Validate2FAPasscode(kClient, "ann", "Secret", error, false, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_2FA_NO_PASSCODE_FOR_CLIENT"));
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_NE(error.m_sText.find("(20)"), std::string::npos) << error.m_sText;

    director.Passcodes().AddPasscode(kClient, Addressee::kUser, "ann", "Secret", 2);
    director.Passcodes().AddPasscode(kClient, Addressee::kAdministrator, "ann", "Admin7", 1);
    error = CApiError();
    EXPECT_FALSE(director.Validate2FAPasscode(kClient, "ann", "Wrong1", error, false, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_2FA_NO_PASSCODE_FOR_CLIENT_USER"));
    EXPECT_NE(error.m_sText.find("'ann'"), std::string::npos) << error.m_sText;
    EXPECT_EQ(error.m_sText.find("Wrong1"), std::string::npos);
    EXPECT_EQ(error.m_sText.find("Secret"), std::string::npos);

    error = CApiError();
    EXPECT_TRUE(director.Validate2FAPasscode(kClient, "ann", "Secret", error, false, true));
    EXPECT_FALSE(director.Validate2FAPasscode(kClient, "ann", "Secret", error, false, true));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_2FA_PASSCODE_ALREADY_CHECKED"));
    error = CApiError();
    EXPECT_TRUE(director.Validate2FAPasscode(kClient, "ann", "Admin7", error, true, false));
    EXPECT_EQ(error.m_nNumber, 0);

    tNow += 9 * kHour;
    EXPECT_FALSE(director.Validate2FAPasscode(kClient, "ann", "Secret", error, false, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_2FA_PASSCODE_EXPIRED"));
    for (const char* pszKey : {"QVERR_2FA_NO_PASSCODE_FOR_CLIENT", "QVERR_2FA_NO_PASSCODE_FOR_CLIENT_USER",
                               "QVERR_2FA_PASSCODE_EXPIRED", "QVERR_2FA_PASSCODE_ALREADY_CHECKED"})
        EXPECT_NE(KeyNumber(pszKey), 0) << pszKey;

    // Passcodes never survive a restart or a change of director.
    director.Passcodes().AddPasscode(kClient, Addressee::kUser, "ann", "Again1", 1);
    ASSERT_TRUE(director.Initialize());
    EXPECT_FALSE(director.Passcodes().HasList(kClient, Addressee::kUser));
    EXPECT_EQ(director.Passcodes().OutstandingCount(), 0u);
    director.Passcodes().AddPasscode(kClient, Addressee::kUser, "ann", "Again2", 1);
    director.Shutdown();
    EXPECT_FALSE(director.Validate2FAPasscode(kClient, "ann", "Again2", error, false, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_2FA_NO_PASSCODE_FOR_CLIENT"));
}

}  // namespace
