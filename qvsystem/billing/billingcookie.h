// The billing service's registration cookie as billing_server.cookie keeps
// it: never the cookie itself, but a fresh 16-byte salt followed by
// HMAC-SHA-256 under the installation's billing cookie key over the salt
// and the cookie's bytes (48 bytes in all).  Checking a presented cookie
// recomputes the MAC with the stored salt and compares in constant time.
// No state; any thread.  Neither function logs or keeps the cookie.
#pragma once

#include <cstddef>
#include <vector>

#include "util/config/billingcookiekey.h"

constexpr size_t kBillingCookieSaltBytes = 16;
constexpr size_t kBillingCookieMacBytes = 32;
constexpr size_t kSealedBillingCookieBytes = kBillingCookieSaltBytes + kBillingCookieMacBytes;

// The stored form of nLength bytes of pCookie under the key, with a salt
// from the secure random source.  False (sealed emptied) when the source
// gives no bytes.
bool SealBillingCookie(const unsigned char key[kBillingCookieKeyLength], const char* pCookie, size_t nLength,
                       std::vector<unsigned char>& sealed);

// Whether the presented cookie is the one sealed in pSealed (nSealed bytes
// as stored).  A stored value of another length than the sealed form
// matches nothing.
bool BillingCookieMatches(const unsigned char key[kBillingCookieKeyLength], const unsigned char* pSealed,
                          size_t nSealed, const char* pCookie, size_t nLength);
