// The registration's login cookie at the archiving server as zek_server
// keeps it: column cookie (bytea) holds the bytes of the cookie's
// stored-secret text (CEncryptedValue, "aes-256-cbc$..."), never the 16
// bytes themselves.  The cookie is decoded only for ZekLogin and for the
// registration's comparisons; its plain bytes reach no log line, error text
// or audit row.
//
// No state; any thread (the stored-secrets key must be set: without it
// every call fails with the coder's error).
#pragma once

#include <cstddef>
#include <string>

class CApiError;

constexpr size_t kZekCookieBytes = 16;

// The select-list expression that reads the column as ReadZekCookie takes
// it: its bytes in hexadecimal ("encode(cookie, 'hex')"; '' for NULL).
extern const char* const kZekCookieColumnSQL;

// The column value of the cookie: its stored-secret text.  False with the
// coder's error.
bool EncodeZekCookie(const unsigned char* pCookie, std::string& sStored, CApiError& error);

// The cookie from the column's hexadecimal text (kZekCookieColumnSQL).  A
// stored-secret text that holds 16 bytes gives them; an empty column gives
// 16 zero bytes.  A raw 16-byte value (a row written before cookies were
// kept in stored form, which the runtime upgrade re-encodes) is taken as it
// is.  Anything else: false with "QVERR_ZEK_COOKIE_UNREADABLE" (0x301) and
// the coder's reason; pCookie is then zeros.
bool ReadZekCookie(const std::string& sColumnHex, unsigned char* pCookie, CApiError& error);

// Whether the column's hexadecimal text is a raw 16-byte cookie (the form
// the runtime upgrade re-encodes).
bool IsRawZekCookie(const std::string& sColumnHex);
