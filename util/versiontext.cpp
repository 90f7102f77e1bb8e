#include "util/versiontext.h"

#include <cstdint>
#include <string>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kVersionTextErrorType = 0x301;

bool IsVersionDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsVersionSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One "%d" conversion: white space, an optional sign, decimal digits.  False
// (nothing stored, p unchanged) when no digit follows or the number does not
// fit into 32 bits.
bool ScanVersionNumber(const char*& p, int32_t& nOut)
{
    const char* q = p;
    while (IsVersionSpace(*q))
        ++q;
    bool bNegative = false;
    if (*q == '+' || *q == '-')
        bNegative = *q++ == '-';
    if (!IsVersionDigit(*q))
        return false;
    int64_t nValue = 0;
    for (; IsVersionDigit(*q); ++q) {
        nValue = nValue * 10 + (*q - '0');
        if (nValue > static_cast<int64_t>(INT32_MAX) + 1)
            return false;
    }
    if (bNegative)
        nValue = -nValue;
    if (nValue > INT32_MAX)
        return false;
    nOut = static_cast<int32_t>(nValue);
    p = q;
    return true;
}

// The numbers of "%d.%d.%d.%d" read into numbers, in order, until the first
// that cannot be read; their count.
int ScanVersion(const char* pszText, QvVersionNumbers& numbers)
{
    const char* p = pszText != nullptr ? pszText : "";
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return i;
            ++p;
        }
        if (!ScanVersionNumber(p, numbers[static_cast<size_t>(i)]))
            return i;
    }
    return 4;
}

const char* VersionTextOrEmpty(const char* psz)
{
    return psz != nullptr ? psz : "";
}

}  // namespace

bool ParseVersion(const char* pszText, QvVersionNumbers& numbers, CApiError& error)
{
    if (ScanVersion(pszText, numbers) == 4)
        return true;
    SetKeyError(error, kVersionTextErrorType, "QVERR_FAILED_PARSE_VERSION", VersionTextOrEmpty(pszText));
    return false;
}

QvVersionNumbers ParseVersionQuiet(const char* pszText)
{
    QvVersionNumbers numbers{};
    ScanVersion(pszText, numbers);
    return numbers;
}

bool ParseClientType(const char* pszVersion, int& nType, CApiError& error)
{
    std::string sLetters;
    for (const char* p = VersionTextOrEmpty(pszVersion); *p != '\0'; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))
            sLetters += *p;
    }
    nType = 1;
    if (sLetters.empty() || sLetters.size() > 2)
        return true;
    switch (sLetters[0]) {
    case 'L':
    case 'l':
        nType = 3;
        return true;
    case 'M':
    case 'm':
        nType = 2;
        return true;
    case 'X':
    case 'x':
        // An "X" names the Windows client only when it stands alone.
        if (sLetters.size() == 1)
            return true;
        break;
    default:
        break;
    }
    SetKeyError(error, kVersionTextErrorType, "QVERR_UNKNOWN_CLIENT_TYPE");
    return true;
}
