/*
 * Converts the login cookie between its 16 plain bytes and the text kept in the database column.
 * Writing hands the bytes to CEncryptedValue. Reading turns the column's hexadecimal into bytes,
 * then tells by length and prefix whether they are empty, a raw cookie or stored text, and decodes
 * only the last.
 */
#include "system/links/zekcookie.h"

#include <cstring>
#include <vector>

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

const char* const kZekCookieColumnSQL = "encode(cookie, 'hex')";

// A named namespace: the unity build joins this file with others.
namespace zekcookie {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits make one byte: "4a" gives 4 * 16 + 10 = 74. Empty text succeeds with no bytes; after
// a failure bytes may hold the part already converted.
bool FromHex(const std::string& sHex, std::string& bytes)
{
    bytes.clear();
    if (sHex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < sHex.size(); i += 2) {
        const int nHigh = HexDigit(sHex[i]);
        const int nLow = HexDigit(sHex[i + 1]);
        if (nHigh < 0 || nLow < 0)
            return false;
        bytes.push_back(static_cast<char>(nHigh * 16 + nLow));
    }
    return true;
}

void Wipe(std::string& s)
{
    // Writing through a volatile pointer keeps the compiler from dropping stores to a buffer that
    // is never read again.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

bool IsStoredText(const std::string& bytes)
{
    return bytes.rfind("aes-256-cbc$", 0) == 0 || bytes.rfind("aes-128-cbc$", 0) == 0;
}

}  // namespace
}  // namespace zekcookie

bool EncodeZekCookie(const unsigned char* pCookie, std::string& sStored, CApiError& error)
{
    return CEncryptedValue(CEncryptedValue::TYPE_AES256).Encode(pCookie, kZekCookieBytes, sStored, error);
}

bool ReadZekCookie(const std::string& sColumnHex, unsigned char* pCookie, CApiError& error)
{
    using namespace zekcookie;
    // Zeroed first, so every failing return leaves zeros.
    memset(pCookie, 0, kZekCookieBytes);
    std::string bytes;
    bool bRead = FromHex(sColumnHex, bytes);
    if (bRead && bytes.empty())
        return true;
    // A 16-byte value that starts with a stored-text prefix goes to the decoder instead.
    if (bRead && bytes.size() == kZekCookieBytes && !IsStoredText(bytes)) {
        memcpy(pCookie, bytes.data(), kZekCookieBytes);
        Wipe(bytes);
        return true;
    }
    CApiError reason;
    if (bRead && IsStoredText(bytes)) {
        unsigned char plain[64] = {};
        // Passed in as the buffer's capacity and compared afterwards as the decoded length.
        size_t nLength = sizeof plain;
        bRead = CEncryptedValue(CEncryptedValue::TYPE_AES256).Decode(bytes, plain, nLength, reason) &&
                nLength == kZekCookieBytes;
        if (bRead)
            memcpy(pCookie, plain, kZekCookieBytes);
        volatile unsigned char* p = plain;
        for (size_t i = 0; i < sizeof plain; ++i)
            p[i] = 0;
    } else {
        bRead = false;
    }
    Wipe(bytes);
    if (bRead)
        return true;
    SetKeyError(error, 0x301, "QVERR_ZEK_COOKIE_UNREADABLE");
    if (!reason.m_sText.empty())
        error.AddErrorText(reason.m_sText.c_str());
    return false;
}

bool IsRawZekCookie(const std::string& sColumnHex)
{
    using namespace zekcookie;
    std::string bytes;
    const bool bRaw = FromHex(sColumnHex, bytes) && bytes.size() == kZekCookieBytes && !IsStoredText(bytes);
    Wipe(bytes);
    return bRaw;
}
