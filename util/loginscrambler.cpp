#include "util/loginscrambler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char kLoginUnitMarker = 0xFF;

bool IsScramblerKeySeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// The next number of the text from nPos on, skipping separators before it;
// false when there is none or it does not fit a long.
bool NextScramblerKeyNumber(const std::string& sText, size_t& nPos, long& nValue)
{
    while (nPos < sText.size() && IsScramblerKeySeparator(sText[nPos]))
        ++nPos;
    if (nPos == sText.size())
        return false;
    const char* pStart = sText.c_str() + nPos;
    char* pEnd = nullptr;
    errno = 0;
    nValue = std::strtol(pStart, &pEnd, 0);
    if (pEnd == pStart || errno != 0)
        return false;
    nPos += static_cast<size_t>(pEnd - pStart);
    return true;
}

bool LoginUnitRuleApplies(size_t nCount)
{
    return nCount >= 2 && nCount % 2 == 0;
}

} // namespace

bool ParseLoginScramblerKey(std::string_view sView, LoginScramblerKey& key)
{
    const std::string sText(sView);
    size_t nPos = 0;
    long nXor = 0;
    long nRotation = 0;
    if (!NextScramblerKeyNumber(sText, nPos, nXor) || !NextScramblerKeyNumber(sText, nPos, nRotation))
        return false;
    while (nPos < sText.size() && IsScramblerKeySeparator(sText[nPos]))
        ++nPos;
    if (nPos != sText.size() || nXor < 1 || nXor > 254 || nRotation < 1 || nRotation > 7)
        return false;
    key.nXor = static_cast<uint8_t>(nXor);
    key.nRotation = static_cast<uint8_t>(nRotation);
    return true;
}

std::string FormatLoginScramblerKey(const LoginScramblerKey& key)
{
    char szText[16];
    std::snprintf(szText, sizeof szText, "0x%02X %u", key.nXor, static_cast<unsigned>(key.nRotation));
    return szText;
}

uint8_t ScrambleLoginByte(const LoginScramblerKey& key, uint8_t nByte)
{
    const unsigned nMixed = static_cast<uint8_t>(nByte ^ key.nXor);
    const unsigned nShift = key.nRotation & 7u;
    return static_cast<uint8_t>((nMixed >> nShift) | (nMixed << ((8u - nShift) & 7u)));
}

uint8_t DescrambleLoginByte(const LoginScramblerKey& key, uint8_t nByte)
{
    const unsigned nValue = nByte;
    const unsigned nShift = key.nRotation & 7u;
    const uint8_t nRotated = static_cast<uint8_t>((nValue << nShift) | (nValue >> ((8u - nShift) & 7u)));
    return static_cast<uint8_t>(nRotated ^ key.nXor);
}

void ScrambleLoginBytes(const LoginScramblerKey& key, unsigned char* pBytes, size_t nCount)
{
    if (LoginUnitRuleApplies(nCount)) {
        for (size_t i = 0; i + 1 < nCount; i += 2) {
            if (pBytes[i] == key.nXor && pBytes[i + 1] == key.nXor)
                pBytes[i] = pBytes[i + 1] = kLoginUnitMarker;
        }
    }
    for (size_t i = 0; i < nCount; ++i)
        pBytes[i] = ScrambleLoginByte(key, pBytes[i]);
}

void DescrambleLoginBytes(const LoginScramblerKey& key, unsigned char* pBytes, size_t nCount)
{
    for (size_t i = 0; i < nCount; ++i)
        pBytes[i] = DescrambleLoginByte(key, pBytes[i]);
    if (LoginUnitRuleApplies(nCount)) {
        for (size_t i = 0; i + 1 < nCount; i += 2) {
            if (pBytes[i] == kLoginUnitMarker && pBytes[i + 1] == kLoginUnitMarker)
                pBytes[i] = pBytes[i + 1] = key.nXor;
        }
    }
}

size_t DescrambleLoginText(const LoginScramblerKey& key, unsigned char* pBytes, size_t nCount)
{
    const void* pZero = std::memchr(pBytes, 0, nCount);
    const size_t nText = pZero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(pZero) - pBytes)
                                          : nCount;
    DescrambleLoginBytes(key, pBytes, nText);
    return nText;
}

void ClearLoginSecret(void* pBytes, size_t nCount)
{
    if (pBytes != nullptr && nCount > 0)
        explicit_bzero(pBytes, nCount);
}
