/*
 * Decides whether a presented key is the one whose cookie is stored in the database. The cookie
 * comes from the key enciphered with itself, so the key is not needed in the row;
 * CipherFormMatches repeats that step and compares. KeyMatchesCookie tries one key with the
 * ciphers of its type, FindKeyForCookie searches a list of keys, and the two Check functions read
 * the row's cookie through ReadCookie before testing the key against it.
 */
#include "system/filerestore/keycookie.h"

#include <cstring>
#include <memory>

#include <string.h>

#include "api/dataencryption.h"
#include "api/encryptioncache.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "util/md5.h"

namespace {

constexpr int32_t kCookieErrorType = 0x301;
// The size of an MD5 digest, and also the first half of the 32-byte enciphered key, so either form
// fills a cookie.
constexpr size_t kCookieLength = 16;
constexpr size_t kKeyLength = 32;

// The key enciphered by itself with the cipher matches the cookie in either
// form.  A cipher that refuses the key or fails to encipher is no match; its
// error goes to pError when that is given.
bool CipherFormMatches(CEncryption& cipher, const unsigned char* pKey, const unsigned char* pCookie,
                       CApiError* pError = nullptr)
{
    // Enciphered in place, so the work is done on a copy and the caller's key stays unchanged.
    unsigned char text[kKeyLength];
    std::memcpy(text, pKey, kKeyLength);
    CApiError cipherError;
    bool bMatch = false;
    // The steps depend on each other: the first that fails skips the rest, and nothing is
    // compared.
    if (!cipher.SetKey(pKey, cipherError) || !cipher.SetIV(nullptr, cipherError) ||
        !cipher.Encrypt(text, text, kKeyLength, cipherError)) {
        if (pError != nullptr)
            *pError = cipherError;
    } else {
        Md5Context context;
        unsigned char digest[kCookieLength];
        Md5ContextStart(context);
        // The digest covers all 32 enciphered bytes, while the plain form below compares only the
        // first 16 of them.
        Md5ContextAdd(context, text, kKeyLength);
        Md5ContextFinish(digest, context);
        // Both forms are always compared, so the time does not tell which.
        const bool bPlain = ConstantTimeEqual(text, pCookie, kCookieLength);
        const bool bDigest = ConstantTimeEqual(digest, pCookie, kCookieLength);
        bMatch = bPlain || bDigest;
        explicit_bzero(digest, sizeof(digest));
    }
    // Wiped on both paths: after a refused key this still holds the key itself.
    explicit_bzero(text, sizeof(text));
    return bMatch;
}

// Reads the 16-byte cookie of the row; false with the error.
bool ReadCookie(const char* pszSQL, const char* pszParameter, int64_t nId, const char* pszMissingKey,
                unsigned char* pCookie, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetLong(pszParameter, nId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    // A result other than 0 means no row was fetched; the id then goes into the error.
    if (rows->Next() != 0) {
        SetKeyError(error, kCookieErrorType, pszMissingKey, nId);
        return false;
    }
    char buffer[kCookieLength] = {};
    // The driver fills the buffer (zeros past a shorter value, NULL as none).
    rows->getBinary(0, buffer, sizeof(buffer));
    std::memcpy(pCookie, buffer, kCookieLength);
    return true;
}

// Reads the cookie, then tests the key. Database errors and a missing row are reported as such,
// not as a refused key.
bool CheckCookie(const char* pszSQL, const char* pszParameter, int64_t nId, const char* pszMissingKey,
                 const char* pszRefusedKey, int32_t nEncType, const unsigned char* pKey, CApiError& error)
{
    unsigned char cookie[kCookieLength];
    if (!ReadCookie(pszSQL, pszParameter, nId, pszMissingKey, cookie, error))
        return false;
    // Kept apart from error to tell two failures from each other: a set number means the
    // encryption type has no cipher, while 0 means the key did not match and pszRefusedKey is
    // reported.
    CApiError typeError;
    if (KeyMatchesCookie(nEncType, pKey, cookie, typeError))
        return true;
    if (typeError.m_nNumber != 0)
        error = typeError;
    else
        SetKeyError(error, kCookieErrorType, pszRefusedKey);
    return false;
}

}  // namespace

// Gathers the differing bits of all n bytes without stopping at the first difference: 0x41 against
// 0x43 leaves 0x02 in nDiff whatever follows. The volatile keeps the compiler from adding an early
// exit. A length of 0 compares equal.
bool ConstantTimeEqual(const unsigned char* pA, const unsigned char* pB, size_t n)
{
    volatile unsigned char nDiff = 0;
    for (size_t i = 0; i < n; ++i)
        nDiff = static_cast<unsigned char>(nDiff | (pA[i] ^ pB[i]));
    return nDiff == 0;
}

// Tries the legacy cipher first and, for the two AES types, the current one after it. A cipher
// that fails counts as no match and leaves error untouched; only an unknown type sets it.
bool KeyMatchesCookie(int32_t nEncType, const unsigned char* pKey, const unsigned char* pCookie, CApiError& error)
{
    CEncryptionCache ciphers;
    CEncryption* pLegacy = ciphers.GetLegacy(nEncType);
    if (pLegacy == nullptr) {
        SetKeyError(error, kCookieErrorType, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR");
        return false;
    }
    if (CipherFormMatches(*pLegacy, pKey, pCookie))
        return true;
    if (nEncType == ENCRYPTION_TYPE_AES128 || nEncType == ENCRYPTION_TYPE_AES256) {
        CEncryption* pCurrent = ciphers.Get(nEncType);
        if (pCurrent != nullptr && CipherFormMatches(*pCurrent, pKey, pCookie))
            return true;
    }
    return false;
}

// Returns the index of the matching key. All keys are tried with the legacy cipher before any is
// tried with the current one, so 3 keys of an AES type take up to 6 tries, and a legacy match at
// index 2 wins over a current match at index 0.
int FindKeyForCookie(int32_t nEncType, const unsigned char* const* ppKeys, size_t nKeys,
                     const unsigned char* pCookie, CApiError& error)
{
    CEncryptionCache ciphers;
    const bool bSecondPass = nEncType == ENCRYPTION_TYPE_AES128 || nEncType == ENCRYPTION_TYPE_AES256;
    for (int nPass = 0; nPass < (bSecondPass ? 2 : 1); ++nPass) {
        CEncryption* pCipher = nPass == 0 ? ciphers.GetLegacy(nEncType) : ciphers.Get(nEncType);
        if (pCipher == nullptr) {
            SetKeyError(error, kCookieErrorType, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR");
            return kKeySearchFailed;
        }
        for (size_t n = 0; n < nKeys; ++n) {
            CApiError cipherError;
            if (CipherFormMatches(*pCipher, ppKeys[n], pCookie, &cipherError))
                return static_cast<int>(n);
            // Unlike KeyMatchesCookie, a cipher failure ends the search here, so it is not
            // mistaken for a key that was not found.
            if (cipherError.m_nNumber != 0 || !cipherError.m_sText.empty()) {
                error = cipherError;
                return kKeySearchFailed;
            }
        }
    }
    return kKeyNotFound;
}

// pCookie must have room for 16 bytes; it is written only on success.
bool ReadClientCookie(int64_t nClientId, unsigned char* pCookie, CApiError& error)
{
    return ReadCookie("SELECT enc_cookie FROM qvbox WHERE box_id = :BoxID", ":BoxID", nClientId,
                      "QVERR_FAILED_TO_GET_QVBOX_INFO", pCookie, error);
}

bool ReadAccountCookie(int64_t nAccountId, unsigned char* pCookie, CApiError& error)
{
    return ReadCookie("SELECT enc_cookie FROM customer WHERE account_id = :AccID", ":AccID", nAccountId,
                      "QVERR_FAILED_TO_GET_ACC_INFO", pCookie, error);
}

// Takes the client's id, the second of the request key's seven ids; the account check below takes
// the first.
bool CheckClientEncryptionCookie(int32_t nEncType, const unsigned char* pKey, int64_t nClientId, CApiError& error)
{
    return CheckCookie("SELECT enc_cookie FROM qvbox WHERE box_id = :BoxID", ":BoxID", nClientId,
                       "QVERR_FAILED_TO_GET_QVBOX_INFO", "QVERR_HANDSHAKE_PRIV_ENC", nEncType, pKey, error);
}

bool CheckAccountEncryptionCookie(int32_t nEncType, const unsigned char* pKey, int64_t nAccountId,
                                  CApiError& error)
{
    return CheckCookie("SELECT enc_cookie FROM customer WHERE account_id = :AccID", ":AccID", nAccountId,
                       "QVERR_FAILED_TO_GET_ACC_INFO", "QVERR_HANDSHAKE_ACC_ENC", nEncType, pKey, error);
}
