// The checks of a client's and an account's encryption key against the key
// cookies the system database keeps (qvbox.enc_cookie, customer.enc_cookie:
// 16 bytes each).
//
// A cookie is the key enciphered by itself: the 32 key bytes enciphered in
// place with the cipher of the encryption type, keyed with them and started
// from no IV; the cookie is either the first 16 bytes of that or the MD5
// digest of all 32.  The cipher is taken in its legacy form (types 6 to 8
// answered by 3 to 5) and, for types 6 and 8, in its current form too.
// The comparisons take the same time wherever the bytes differ.
#pragma once

#include <cstddef>
#include <cstdint>

class CApiError;

// True when the key (32 bytes) matches the cookie (16 bytes) for the type;
// false with "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR" for an unknown type, or
// false with the error untouched when it does not match.
bool KeyMatchesCookie(int32_t nEncType, const unsigned char* pKey, const unsigned char* pCookie, CApiError& error);

// The search of a key among candidates (each 32 bytes, zero padded): every
// candidate in list order in the legacy form, then, for types 6 and 8 only,
// every candidate again in the current form.  The index of the first match;
// kKeyNotFound when none matches (error untouched); kKeySearchFailed with
// "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR" for a type without a cipher, or
// with the cipher's own error when it refuses a key or fails to encipher
// (later candidates are not tried).  The candidates are only read.
constexpr int kKeyNotFound = -1;
constexpr int kKeySearchFailed = -2;
int FindKeyForCookie(int32_t nEncType, const unsigned char* const* ppKeys, size_t nKeys,
                     const unsigned char* pCookie, CApiError& error);

// The 16-byte cookie of the client's qvbox row ("QVERR_FAILED_TO_GET_QVBOX_INFO"
// with the id without a row) and of the account's customer row
// ("QVERR_FAILED_TO_GET_ACC_INFO"); the database's error when the query
// fails.
bool ReadClientCookie(int64_t nClientId, unsigned char* pCookie, CApiError& error);
bool ReadAccountCookie(int64_t nAccountId, unsigned char* pCookie, CApiError& error);

// The client's key against its qvbox row: "QVERR_FAILED_TO_GET_QVBOX_INFO"
// (client id) without a row, the database's error (type 0x304) when the
// query fails, "QVERR_HANDSHAKE_PRIV_ENC" when it does not match.
bool CheckClientEncryptionCookie(int32_t nEncType, const unsigned char* pKey, int64_t nClientId, CApiError& error);
// The account's key against its customer row: "QVERR_FAILED_TO_GET_ACC_INFO"
// (account id), the database's error, "QVERR_HANDSHAKE_ACC_ENC".
bool CheckAccountEncryptionCookie(int32_t nEncType, const unsigned char* pKey, int64_t nAccountId,
                                  CApiError& error);

// Compares n bytes in time that does not depend on where they differ.
bool ConstantTimeEqual(const unsigned char* pA, const unsigned char* pB, size_t n);
