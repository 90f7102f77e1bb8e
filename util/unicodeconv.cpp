#include "util/unicodeconv.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace {

uint16_t ReadUnit(const unsigned char* p, bool bLittleEndian)
{
    return bLittleEndian ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                         : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void WriteUnit(unsigned char* p, uint32_t nValue, bool bLittleEndian)
{
    const unsigned char lo = static_cast<unsigned char>(nValue & 0xFF);
    const unsigned char hi = static_cast<unsigned char>((nValue >> 8) & 0xFF);
    p[0] = bLittleEndian ? lo : hi;
    p[1] = bLittleEndian ? hi : lo;
}

// Reads at most nUnits code units, stopping before a 0 unit.
std::vector<uint16_t> ReadUnits(const char* pSource, int nUnits, bool bLittleEndian)
{
    std::vector<uint16_t> units;
    if (pSource == nullptr || nUnits <= 0)
        return units;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pSource);
    // Room for all of them, cut behind the last one read: element writes
    // rather than a call per unit.
    units.resize(static_cast<size_t>(nUnits));
    uint16_t* pUnit = units.data();
    for (int i = 0; i < nUnits; ++i, p += 2) {
        const uint16_t u = ReadUnit(p, bLittleEndian);
        if (u == 0)
            break;
        *pUnit++ = u;
    }
    units.resize(static_cast<size_t>(pUnit - units.data()));
    return units;
}

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Value of the well-formed four-byte sequence at p (lead F0-F4, three
// continuation bytes, a value from 0x10000 to 0x10FFFF), or 0 when there is
// none.  Reads no byte past a NUL.
uint32_t FourByteValue(const unsigned char* p)
{
    if (p[0] < 0xF0 || p[0] > 0xF4)
        return 0;
    if (!IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
        return 0;
    const uint32_t nValue = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                            (p[3] & 0x3Fu);
    return nValue >= 0x10000 && nValue <= 0x10FFFF ? nValue : 0;
}

// Writes one UTF-16 unit (a surrogate too) as a one- to three-byte sequence
// at pOut; returns the position behind it.
char* WriteUnitUtf8(uint32_t u, char* pOut)
{
    if (u < 0x80) {
        *pOut++ = static_cast<char>(u);
    } else if (u < 0x800) {
        *pOut++ = static_cast<char>(0xC0 | (u >> 6));
        *pOut++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        *pOut++ = static_cast<char>(0xE0 | (u >> 12));
        *pOut++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *pOut++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    return pOut;
}

// UTF-8 of the units: a high surrogate followed by a low one is one
// four-byte sequence; a surrogate without its partner is written alone as a
// three-byte sequence.  Written through a pointer into room for the longest
// result (three bytes a unit), then cut to its length.
void EncodeUtf8(const std::vector<uint16_t>& units, std::string& sOut)
{
    const size_t nUnits = units.size();
    const uint16_t* pUnits = units.data();
    sOut.resize(nUnits * 3);
    char* const pStart = sOut.data();
    char* pOut = pStart;
    for (size_t i = 0; i < nUnits; ++i) {
        const uint32_t u = pUnits[i];
        if (IsHighSurrogate(u) && i + 1 < nUnits && IsLowSurrogate(pUnits[i + 1])) {
            const uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (pUnits[i + 1] - 0xDC00u);
            *pOut++ = static_cast<char>(0xF0 | (c >> 18));
            *pOut++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *pOut++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *pOut++ = static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        } else {
            pOut = WriteUnitUtf8(u, pOut);
        }
    }
    sOut.resize(static_cast<size_t>(pOut - pStart));
}

// Number of UTF-16 units of a decoded character.
int UnitsOf(uint32_t c) { return c > 0xFFFF ? 2 : 1; }

// Writes the character as one unit or a surrogate pair; returns the position
// behind it.
unsigned char* WriteChar(unsigned char* p, uint32_t c, bool bLittleEndian)
{
    if (c > 0xFFFF) {
        WriteUnit(p, 0xD800 + ((c - 0x10000) >> 10), bLittleEndian);
        WriteUnit(p + 2, 0xDC00 + ((c - 0x10000) & 0x3FF), bLittleEndian);
        return p + 4;
    }
    WriteUnit(p, c, bLittleEndian);
    return p + 2;
}

// Decodes characters until their units would exceed nMaxUnits (nMaxUnits
// < 0: no limit; a pair is never split), the text ends or a character
// decodes to 0.
std::vector<uint32_t> DecodeUtf8(const char* pszText, long nMaxUnits)
{
    std::vector<uint32_t> chars;
    if (pszText == nullptr)
        return chars;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    long nUnits = 0;
    for (;;) {
        const uint32_t c = read_utf8(p);
        if (c == 0)
            break;
        if (nMaxUnits >= 0 && nUnits + UnitsOf(c) > nMaxUnits)
            break;
        nUnits += UnitsOf(c);
        chars.push_back(c);
    }
    return chars;
}

} // namespace

int utf8_get_len(const char* pszText)
{
    if (pszText == nullptr)
        return 0;
    const size_t nLength = strnlen(pszText, UTF8_MAX_COUNT_BYTES);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    int nCount = 0;
    size_t i = 0;
    while (i < nLength) {
        ++nCount;
        if (FourByteValue(p + i) != 0) {
            ++nCount;
            i += 4;
        } else if ((p[i] & 0xE0) == 0xC0)
            i += 2;
        else if ((p[i] & 0xF0) == 0xE0)
            i += 3;
        else
            i += 1;
    }
    return nCount;
}

uint32_t read_utf8(const unsigned char*& p)
{
    const uint32_t b1 = p[0];
    if ((b1 & 0xE0) == 0xC0) {
        if (p[1] == 0) {
            // Cut short by the end of the text: the text ends here.
            ++p;
            return 0;
        }
        const uint32_t b2 = p[1];
        p += 2;
        return b1 * 64 + b2 - 0x3080;
    }
    if ((b1 & 0xF0) == 0xE0) {
        if (p[1] == 0 || p[2] == 0) {
            p += (p[1] == 0) ? 1 : 2;
            return 0;
        }
        const uint32_t b2 = p[1];
        const uint32_t b3 = p[2];
        p += 3;
        return b1 * 4096 + b2 * 64 + b3 - 0xE2080;
    }
    const uint32_t nValue = FourByteValue(p);
    if (nValue != 0) {
        p += 4;
        return nValue;
    }
    ++p;
    return b1;
}

int units_before_cut(const char* pUnits, int nUnits, bool bLittleEndian)
{
    if (pUnits == nullptr || nUnits <= 0)
        return 0;
    const auto* pLast = reinterpret_cast<const unsigned char*>(pUnits) + 2 * (static_cast<size_t>(nUnits) - 1);
    return IsHighSurrogate(ReadUnit(pLast, bLittleEndian)) ? nUnits - 1 : nUnits;
}

void unicode2str(char* pBuffer, int nUnits, bool bLittleEndian)
{
    if (pBuffer == nullptr)
        return;
    // The units are read completely before the text is written over them.
    std::string sText;
    EncodeUtf8(ReadUnits(pBuffer, nUnits, bLittleEndian), sText);
    memcpy(pBuffer, sText.c_str(), sText.size() + 1);
}

void unicode2str(const char* pSource, char* pDestination, int nUnits, bool bLittleEndian)
{
    if (pDestination == nullptr)
        return;
    std::string sText;
    EncodeUtf8(ReadUnits(pSource, nUnits, bLittleEndian), sText);
    memcpy(pDestination, sText.c_str(), sText.size() + 1);
}

void unicode2str(const char* pSource, std::string& sOut, int nUnits, bool bLittleEndian)
{
    // Most texts on the wire are plain ASCII: they are written straight into
    // the string at their length (no list of units, no room for three bytes
    // a unit), which also keeps a short one inside the string itself.
    if (pSource != nullptr && nUnits > 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pSource);
        int nLength = 0;
        bool bAscii = true;
        for (; nLength < nUnits; ++nLength) {
            const uint16_t u = ReadUnit(p + 2 * static_cast<size_t>(nLength), bLittleEndian);
            if (u == 0)
                break;
            if (u >= 0x80) {
                bAscii = false;
                break;
            }
        }
        if (bAscii) {
            sOut.resize(static_cast<size_t>(nLength));
            char* pOut = sOut.data();
            for (int i = 0; i < nLength; ++i)
                pOut[i] = static_cast<char>(p[2 * static_cast<size_t>(i) + (bLittleEndian ? 0 : 1)]);
            return;
        }
    }
    EncodeUtf8(ReadUnits(pSource, nUnits, bLittleEndian), sOut);
}

void unicode2str(const std::wstring& sSource, std::string& sOut)
{
    std::vector<uint16_t> units;
    units.reserve(sSource.size());
    for (wchar_t wc : sSource) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            continue;
        }
        const uint16_t u = static_cast<uint16_t>(c & 0xFFFF);
        if (u == 0)
            break;
        units.push_back(u);
    }
    EncodeUtf8(units, sOut);
}

void str2unicode(char* pBuffer, int& nUnits, bool bLittleEndian)
{
    if (pBuffer == nullptr) {
        nUnits = 0;
        return;
    }
    int nMax = nUnits;
    if (nMax <= 0 || nMax > UTF8_MAX_COUNT_BYTES)
        nMax = utf8_get_len(pBuffer);
    // The characters are decoded completely before the units are written.
    const std::vector<uint32_t> chars = DecodeUtf8(pBuffer, nMax);
    unsigned char* const pStart = reinterpret_cast<unsigned char*>(pBuffer);
    unsigned char* p = pStart;
    for (uint32_t c : chars)
        p = WriteChar(p, c, bLittleEndian);
    WriteUnit(p, 0, bLittleEndian);
    nUnits = static_cast<int>((p - pStart) / 2);
}

int str2unicode(const char* pSource, char* pDestination, int nSize, bool bLittleEndian)
{
    if (pDestination == nullptr || nSize < 0)
        return 0;
    const long nMax = nSize / 2;
    // Apart from the text, the units are written as they are decoded;
    // over it (the same buffer) the text is decoded completely first.
    const uintptr_t nSourceStart = reinterpret_cast<uintptr_t>(pSource);
    const uintptr_t nSourceEnd = pSource != nullptr ? nSourceStart + strlen(pSource) + 1 : nSourceStart;
    const uintptr_t nDestinationStart = reinterpret_cast<uintptr_t>(pDestination);
    const uintptr_t nDestinationEnd = nDestinationStart + 2 * static_cast<uintptr_t>(nMax) + 2;
    if (nSourceEnd <= nDestinationStart || nDestinationEnd <= nSourceStart) {
        const unsigned char* pIn = reinterpret_cast<const unsigned char*>(pSource);
        unsigned char* pOut = reinterpret_cast<unsigned char*>(pDestination);
        long nCount = 0;
        while (pIn != nullptr && nCount < nMax) {
            const uint32_t c = read_utf8(pIn);
            if (c == 0 || nCount + UnitsOf(c) > nMax)
                break;
            pOut = WriteChar(pOut, c, bLittleEndian);
            nCount += UnitsOf(c);
        }
        WriteUnit(pOut, 0, bLittleEndian);
        return static_cast<int>(nCount);
    }
    const std::vector<uint32_t> chars = DecodeUtf8(pSource, nMax);
    unsigned char* const pStart = reinterpret_cast<unsigned char*>(pDestination);
    unsigned char* p = pStart;
    for (uint32_t c : chars)
        p = WriteChar(p, c, bLittleEndian);
    WriteUnit(p, 0, bLittleEndian);
    return static_cast<int>((p - pStart) / 2);
}

int str2unicode(const std::string& sSource, char* pDestination, int nSize, bool bLittleEndian)
{
    return str2unicode(sSource.c_str(), pDestination, nSize, bLittleEndian);
}

int utf8_strtolower(const char* pszText, std::string& sOut)
{
    if (pszText == nullptr)
        pszText = "";
    const int32_t nInput = static_cast<int32_t>(strlen(pszText));
    const int32_t nWork = nInput * 2 > 0 ? nInput * 2 : 1;

    // UTF-8 to UTF-16.
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> source(static_cast<size_t>(nWork));
    int32_t nSource = 0;
    u_strFromUTF8(source.data(), nWork, &nSource, pszText, nInput, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        source.resize(static_cast<size_t>(nSource) + 1);
        u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &nSource, pszText,
                      nInput, &status);
    }
    if (U_FAILURE(status))
        return status;

    // Lower-casing by the root locale's rules.
    std::vector<UChar> lower(static_cast<size_t>(nWork));
    int32_t nLower = u_strToLower(lower.data(), nWork, source.data(), nSource, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        lower.resize(static_cast<size_t>(nLower) + 1);
        nLower = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(),
                              nSource, "", &status);
    }
    if (U_FAILURE(status))
        return status;

    // Back to UTF-8.
    std::vector<char> result(static_cast<size_t>(nWork));
    int32_t nResult = 0;
    u_strToUTF8(result.data(), nWork, &nResult, lower.data(), nLower, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        result.resize(static_cast<size_t>(nResult) + 1);
        u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &nResult, lower.data(),
                    nLower, &status);
    }
    if (U_FAILURE(status))
        return status;
    sOut.assign(result.data(), static_cast<size_t>(nResult));
    return 0;
}

int utf8_strtolower(const std::string& sText, std::string& sOut)
{
    return utf8_strtolower(sText.c_str(), sOut);
}

int ascii_strtolower(const char* pszText, std::string& sOut)
{
    sOut.clear();
    if (pszText == nullptr)
        return 0;
    for (const char* p = pszText; *p != 0; ++p)
        sOut.push_back(static_cast<char>(tolower(static_cast<unsigned char>(*p))));
    return 0;
}

int strtolower(const char* pszText, std::string& sOut)
{
    if (utf8_strtolower(pszText, sOut) != 0)
        ascii_strtolower(pszText, sOut);
    return 0;
}
