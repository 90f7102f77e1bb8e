// The billing service's registration and login over table billing_server
// (its first row: the address it must connect from, whether a cookie is
// registered, the cookie's sealed form, the registration window).
//
// Each operation takes the peer's IPv4 address in host byte order, the
// presented cookie's bytes and count, and the error record it sets on
// failure (type 0x301 for the keys below, 0x304 for a database failure);
// true on success.  A failed operation changes nothing in the table.  They
// run on any connection's transport thread, several at once; each takes a
// pooled system-database connection of its own.  Nothing here logs the
// cookie or keeps it beyond the call.
//
// The address check parses `ip` as a dotted-decimal IPv4 address; a text
// that does not parse matches no peer.  The cookie check compares the
// presented cookie with the sealed one (billingcookie.h) in constant time;
// a NULL stored cookie matches only an empty one.  Without the
// installation's billing cookie key (util/config/billingcookiekey.h) no
// cookie can be sealed or checked: "QVERR_BILLING_COOKIE_KEY_MISSING".
#pragma once

#include <cstdint>

class CApiError;

class CBillingAuthenticator {
public:
    // Registers the cookie: the row must exist ("QVERR_BILLING_LOGIN_SERVER_NOT_FOUND"),
    // its address be the peer's ("QVERR_BILLING_LOGIN_INVALID_IP_ADDRESS"),
    // nothing be registered ("QVERR_BILLING_LOGIN_ALREADY_REGISTERED") and
    // the registration window be open (register_until later than now;
    // otherwise "QVERR_BILLING_LOGIN_SERVER_NOT_FOUND").  Stores status 1
    // and the sealed cookie in one transaction whose update only takes a
    // row without a registration, so of two racing registrations exactly
    // one succeeds (the other: already registered).  Then the director
    // drops its cached customer list.
    bool Register(uint32_t nPeerAddress, const char* pCookie, int nCookieLength, CApiError& error);
    // Removes the registration: no row is a success that changes nothing;
    // the address and the cookie must match (status is not looked at).
    // Stores status 0 and a NULL cookie and opens the registration window
    // again (billingregistration.h); the director drops its customer list.
    bool Deregister(uint32_t nPeerAddress, const char* pCookie, int nCookieLength, CApiError& error);
    // Checks a login: the row must exist and its address be the peer's;
    // with nothing registered the cookie is registered (Register, with its
    // window); otherwise the cookie must match
    // ("QVERR_BILLING_LOGIN_COOKIE_FAILED").  The connection's logged-in
    // flag is the caller's.
    bool Login(uint32_t nPeerAddress, const char* pCookie, int nCookieLength, CApiError& error);
};

extern CBillingAuthenticator g_BillingAuthenticator;

// Whether the text is a dotted-decimal IPv4 address equal to the address
// (host byte order).
bool BillingAddressMatches(const char* pszAddress, uint32_t nPeerAddress);
