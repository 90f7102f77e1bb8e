// The pieces of client admission that need no database: the address rules,
// the hardware-description match, the constant-time comparison and the
// customer cache's look-ups.
#include <gtest/gtest.h>

#include <string>

#include "qvsystem/director/customerlist.h"
#include "qvsystem/director/ipauthenticator.h"
#include "qvsystem/director/logincheck.h"

namespace {

uint32_t Parsed(const char* pszAddress)
{
    uint32_t nAddress = 0;
    EXPECT_TRUE(CIPAuthenticator::ParseAddress(pszAddress, nAddress)) << pszAddress;
    return nAddress;
}

HardwareDescription Words(std::initializer_list<uint32_t> words)
{
    HardwareDescription description{};
    size_t n = 0;
    for (uint32_t nWord : words) {
        for (int nByte = 0; nByte < 4; ++nByte)
            description[n++] = static_cast<uint8_t>(nWord >> (8 * nByte));
    }
    return description;
}

} // namespace

TEST(AddressRules, RangesAndSingleAddressesAllowExactlyWhatTheyName)
{
    CIPAuthenticator rules;
    EXPECT_FALSE(rules.IsAllowedText("10.0.0.1")) << "an empty list allows nothing";
    EXPECT_TRUE(rules.AddRangeText("192.168.1.10", "192.168.1.20"));
    EXPECT_TRUE(rules.AddAddressText("10.1.2.3"));
    EXPECT_TRUE(rules.AddRangeText("172.16.0.9", "172.16.0.1")) << "kept, but allows nothing";
    struct Case {
        const char* pszAddress;
        bool bAllowed;
    };
    const Case cases[] = {
        {"192.168.1.10", true}, {"192.168.1.20", true},  {"192.168.1.15", true}, {"192.168.1.21", false},
        {"192.168.2.15", false}, {"192.168.1.9", false}, {"10.1.2.3", true},     {"10.1.2.4", false},
        {"172.16.0.5", false},   {"not an address", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules.IsAllowedText(c.pszAddress), c.bAllowed) << c.pszAddress;
    EXPECT_LT(Parsed("10.0.0.255"), Parsed("10.0.1.0"));
    EXPECT_EQ(CIPAuthenticator::FormatAddress(Parsed("10.0.1.7")), "10.0.1.7");
}

TEST(AddressRules, TextThatIsNotAnAddressIsNeverAnOpenRange)
{
    CIPAuthenticator rules;
    for (const char* pszBad : {"", "garbage", "10.0.0", "10.0.0.256", "10.0.0.1 ", "0x0a.0.0.1", "1.2.3.4.5"}) {
        EXPECT_FALSE(rules.AddAddressText(pszBad)) << pszBad;
        EXPECT_FALSE(rules.AddRangeText("10.0.0.1", pszBad)) << pszBad;
        EXPECT_FALSE(rules.AddRangeText(pszBad, "255.255.255.255")) << pszBad;
    }
    EXPECT_TRUE(rules.IsEmpty());
    EXPECT_FALSE(rules.IsAllowedText("255.255.255.255"));

    EXPECT_TRUE(rules.AddRangeText("0.0.0.0", "255.255.255.255"));
    EXPECT_TRUE(rules.IsAllowedText("255.255.255.255"));
    EXPECT_TRUE(rules.IsAllowedText("0.0.0.0"));
}

TEST(HardwareMatch, SharedWordsDecideWhetherTwoDescriptionsAreOneMachine)
{
    struct Case {
        const char* pszCase;
        HardwareDescription stored;
        HardwareDescription presented;
        bool bMatch;
    };
    const Case cases[] = {
        {"equal", Words({1, 2, 3, 4, 5, 6, 7, 8}), Words({1, 2, 3, 4, 5, 6, 7, 8}), true},
        {"two words shared", Words({1, 2, 3, 4, 5, 6, 7, 8}), Words({1, 2, 9, 9, 9, 9, 9, 9}), true},
        {"one word shared", Words({1, 2, 3, 4, 5, 6, 7, 8}), Words({1, 9, 9, 9, 9, 9, 9, 9}), false},
        {"nothing shared", Words({1, 2, 3, 4, 5, 6, 7, 8}), Words({9, 10, 11, 12, 13, 14, 15, 16}), false},
        {"stored has one distinct word", Words({5, 5, 5, 5, 5, 5, 5, 5}), Words({5, 9, 9, 9, 9, 9, 9, 9}), true},
        {"repeats count once", Words({1, 2, 3, 4, 5, 6, 7, 8}), Words({1, 1, 1, 1, 9, 9, 9, 9}), false},
        {"word order does not matter", Words({1, 2, 3, 4, 5, 6, 7, 8}), Words({8, 7, 6, 5, 4, 3, 2, 1}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchHardwareInfo(c.stored, c.presented), c.bMatch) << c.pszCase;
}

TEST(HardwareMatch, ConstantTimeComparisonAndZeroTest)
{
    const HardwareDescription a = Words({1, 2, 3, 4, 5, 6, 7, 8});
    HardwareDescription b = a;
    EXPECT_TRUE(EqualInConstantTime(a.data(), b.data(), a.size()));
    b[31] ^= 0x80;
    EXPECT_FALSE(EqualInConstantTime(a.data(), b.data(), a.size()));
    b = a;
    b[0] ^= 1;
    EXPECT_FALSE(EqualInConstantTime(a.data(), b.data(), a.size()));
    const EncCookie zero{};
    EXPECT_TRUE(IsAllZero(zero.data(), zero.size()));
    EncCookie one{};
    one[15] = 1;
    EXPECT_FALSE(IsAllZero(one.data(), one.size()));
}

TEST(CustomerCache, LookUpsAreExactAndCookiesOfZerosAreNone)
{
    CCustomerList list;
    CCustomerHolder customer;
    const EncCookie zero{};
    customer.Init("ACCOUNT-NUMBER-OF-25-CHR", 1, &zero, 7);
    EXPECT_EQ(customer.GetAccountNumber(), "ACCOUNT-NUMBER-OF-25-");
    EXPECT_EQ(customer.GetCookie(), nullptr);
    CClientEntry client;
    client.sClientNumber = "C1";
    customer.AddClient(client);
    list.Add(customer);

    CCustomerHolder second;
    EncCookie cookie{};
    cookie[3] = 9;
    second.Init("ACCOUNT-NUMBER-OF-25-", 0, &cookie, 8);
    list.Add(second);

    EXPECT_EQ(list.Find("ACCOUNT-NUMBER-OF-25-CHR"), nullptr);
    ASSERT_NE(list.Find("ACCOUNT-NUMBER-OF-25-"), nullptr);
    EXPECT_EQ(list.Find("ACCOUNT-NUMBER-OF-25-")->GetAccountId(), 7) << "the first added wins";
    EXPECT_EQ(list.Find("account-number-of-25-"), nullptr);
    ASSERT_NE(list.GetAt(1), nullptr);
    ASSERT_NE(list.GetAt(1)->GetCookie(), nullptr);
    EXPECT_EQ(*list.GetAt(1)->GetCookie(), cookie);
    EXPECT_EQ(list.GetAt(2), nullptr);

    CCustomerHolder* pFirst = list.GetAt(0);
    EXPECT_NE(pFirst->FindClient("C1"), nullptr);
    EXPECT_EQ(pFirst->FindClient("c1"), nullptr);
    EXPECT_NE(pFirst->GetClient(0), nullptr);
    EXPECT_EQ(pFirst->GetClient(1), nullptr);
}
