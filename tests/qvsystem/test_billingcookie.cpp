// The stored form of the billing service's cookie (salt and HMAC-SHA-256
// under the installation's key) and the address check of its login.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvcipher/hmac.h"
#include "qvsystem/billing/billingauthenticator.h"
#include "qvsystem/billing/billingcookie.h"

namespace billingcookietest {
namespace {

const unsigned char kKey[kBillingCookieKeyLength] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::vector<unsigned char> Sealed(const std::string& sCookie, const unsigned char* pKey = kKey)
{
    std::vector<unsigned char> sealed;
    EXPECT_TRUE(SealBillingCookie(pKey, sCookie.data(), sCookie.size(), sealed));
    return sealed;
}

bool Matches(const std::vector<unsigned char>& sealed, const std::string& sCookie, const unsigned char* pKey = kKey)
{
    return BillingCookieMatches(pKey, sealed.data(), sealed.size(), sCookie.data(), sCookie.size());
}

// The stored value is the salt and the MAC over salt and cookie: no byte
// run of the cookie, a fresh salt each time, checked only by the cookie
// itself under the same key.
TEST(BillingCookie, SealedFormHoldsSaltAndMacNeverTheCookie)
{
    const std::string sCookie = "billing-cookie-0123456789abcdef";
    const std::vector<unsigned char> first = Sealed(sCookie);
    const std::vector<unsigned char> second = Sealed(sCookie);
    ASSERT_EQ(first.size(), kSealedBillingCookieBytes);
    ASSERT_EQ(second.size(), kSealedBillingCookieBytes);
    EXPECT_NE(first, second);   // another salt
    const std::string sStored(first.begin(), first.end());
    EXPECT_EQ(sStored.find(sCookie.substr(0, 8)), std::string::npos);

    // The MAC as any HMAC-SHA-256 computes it.
    std::vector<unsigned char> message(first.begin(), first.begin() + kBillingCookieSaltBytes);
    message.insert(message.end(), sCookie.begin(), sCookie.end());
    unsigned char mac[kBillingCookieMacBytes];
    hmac_sha(kKey, sizeof(kKey), message.data(), message.size(), mac, sizeof(mac));
    EXPECT_EQ(std::memcmp(mac, first.data() + kBillingCookieSaltBytes, sizeof(mac)), 0);

    unsigned char otherKey[kBillingCookieKeyLength];
    std::memcpy(otherKey, kKey, sizeof(otherKey));
    otherKey[31] ^= 1;
    struct Case {
        const char* pszWhat;
        std::string sPresented;
        const unsigned char* pKey;
        bool bMatches;
    };
    const Case cases[] = {
        {"the cookie", sCookie, kKey, true},
        {"another cookie", "billing-cookie-0123456789abcdeg", kKey, false},
        {"its first bytes", sCookie.substr(0, 16), kKey, false},
        {"one byte more", sCookie + "x", kKey, false},
        {"empty", "", kKey, false},
        {"another key", sCookie, otherKey, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Matches(first, c.sPresented, c.pKey), c.bMatches) << c.pszWhat;
        EXPECT_EQ(Matches(second, c.sPresented, c.pKey), c.bMatches) << c.pszWhat;
    }

    // An empty cookie seals and checks like any other.
    const std::vector<unsigned char> empty = Sealed("");
    EXPECT_TRUE(Matches(empty, ""));
    EXPECT_FALSE(Matches(empty, std::string(1, '\0')));
}

// A stored value of another length (a cookie kept in clear, a cut value)
// matches nothing, not even its own bytes.
TEST(BillingCookie, StoredValueOfAnotherLengthMatchesNothing)
{
    const std::string sClear(kSealedBillingCookieBytes - 1, 'c');
    const std::vector<unsigned char> clear(sClear.begin(), sClear.end());
    EXPECT_FALSE(Matches(clear, sClear));
    std::vector<unsigned char> cut = Sealed("cookie");
    cut.pop_back();
    EXPECT_FALSE(Matches(cut, "cookie"));
    EXPECT_FALSE(BillingCookieMatches(kKey, nullptr, 0, "", 0));
}

// The registered address is dotted decimal; anything else matches no peer.
TEST(BillingCookie, AddressCheckTakesDottedDecimalOnly)
{
    struct Case {
        const char* pszAddress;
        uint32_t nPeer;
        bool bMatches;
    };
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001u, true},   {"127.0.0.2", 0x7F000002u, true},
        {"127.0.0.2", 0x7F000001u, false},  {"192.0.2.10", 0xC000020Au, true},
        {"127.1", 0x7F000001u, false},      {"localhost", 0x7F000001u, false},
        {"", 0u, false},                    {" 127.0.0.1", 0x7F000001u, false},
        {"127.0.0.1 ", 0x7F000001u, false}, {"0.0.0.0", 0u, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BillingAddressMatches(c.pszAddress, c.nPeer), c.bMatches) << "'" << c.pszAddress << "'";
    EXPECT_FALSE(BillingAddressMatches(nullptr, 0));
}

}  // namespace
}  // namespace billingcookietest
