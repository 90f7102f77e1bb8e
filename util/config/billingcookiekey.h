// The billing cookie key: the 32-byte key under which the server keeps the
// billing service's registration cookie, as a salted HMAC-SHA-256 and never
// in clear.  An installation sets it as the optional line
//
//   Billing Cookie Key : <64 hexadecimal digits>
//
// of its secrets file (secretsfile.h); it is never built into the program,
// never read from the configuration table, never logged and never sent.
// Without it the billing service can neither register nor log in.
//
// Process-wide; any thread.  Copies handed out belong to the caller, who
// wipes them after use (CBillingCookieKeyCopy does).
#pragma once

#include <cstddef>

constexpr size_t kBillingCookieKeyLength = 32;

// Replaces the key (the former one is wiped).
void SetBillingCookieKey(const unsigned char key[kBillingCookieKeyLength]);
// Wipes and forgets the key.
void ClearBillingCookieKey();

// A copy of the key for one use, wiped when it goes out of scope.  Holds()
// is false when the installation has no key.
class CBillingCookieKeyCopy {
public:
    CBillingCookieKeyCopy();
    ~CBillingCookieKeyCopy();
    CBillingCookieKeyCopy(const CBillingCookieKeyCopy&) = delete;
    CBillingCookieKeyCopy& operator=(const CBillingCookieKeyCopy&) = delete;

    bool Holds() const { return m_bHeld; }
    const unsigned char* Bytes() const { return m_Key; }

private:
    unsigned char m_Key[kBillingCookieKeyLength] = {};
    bool m_bHeld = false;
};
