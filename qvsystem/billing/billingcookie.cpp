// The sealed form of the billing registration cookie.
#include "qvsystem/billing/billingcookie.h"

#include <string.h>

#include "api/securerandom.h"
#include "qvcipher/hmac.h"
#include "util/constanttime.h"

namespace billingcookie {
namespace {

// MAC of the salt and the cookie; the context is wiped afterwards.
void CookieMac(const unsigned char* pKey, const unsigned char* pSalt, const char* pCookie, size_t nLength,
               unsigned char mac[kBillingCookieMacBytes])
{
    // A one-element array, so that the name passes as a pointer to the hmac calls.
    hmac_ctx context[1];
    hmac_sha_begin(context);
    hmac_sha_key(pKey, kBillingCookieKeyLength, context);
    // The salt's length is fixed, so no separator is needed between it and the cookie.
    hmac_sha_data(pSalt, kBillingCookieSaltBytes, context);
    hmac_sha_data(reinterpret_cast<const unsigned char*>(pCookie), nLength, context);
    hmac_sha_end(mac, kBillingCookieMacBytes, context);
    // Unlike a plain memset, this wipe is not dropped as a dead store.
    explicit_bzero(context, sizeof(context));
}

}  // namespace
}  // namespace billingcookie

bool SealBillingCookie(const unsigned char key[kBillingCookieKeyLength], const char* pCookie, size_t nLength,
                       std::vector<unsigned char>& sealed)
{
    static CSecureRandom s_Random;
    // Sized first because both parts are written through data(): the salt to bytes 0 to 15, the
    // MAC to 16 to 47.
    sealed.assign(kSealedBillingCookieBytes, 0);
    if (!s_Random.Generate(sealed.data(), kBillingCookieSaltBytes)) {
        sealed.clear();
        return false;
    }
    billingcookie::CookieMac(key, sealed.data(), pCookie, nLength, sealed.data() + kBillingCookieSaltBytes);
    return true;
}

bool BillingCookieMatches(const unsigned char key[kBillingCookieKeyLength], const unsigned char* pSealed,
                          size_t nSealed, const char* pCookie, size_t nLength)
{
    // Must come before the MAC, which reads the salt from pSealed.
    if (pSealed == nullptr || nSealed != kSealedBillingCookieBytes)
        return false;
    unsigned char mac[kBillingCookieMacBytes];
    billingcookie::CookieMac(key, pSealed, pCookie, nLength, mac);
    // Kept in a variable so that mac can be wiped before returning.
    const bool bEqual = EqualInConstantTime(mac, pSealed + kBillingCookieSaltBytes, kBillingCookieMacBytes);
    explicit_bzero(mac, sizeof(mac));
    return bEqual;
}
