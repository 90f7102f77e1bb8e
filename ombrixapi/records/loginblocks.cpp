#include "ombrixapi/records/loginblocks.h"

#include <algorithm>
#include <cstring>

#include "ombrixapi/records/loginrecords.h"
#include "util/unicodeconv.h"

namespace {

void PutLoginLe32(uint32_t nValue, unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

uint32_t GetLoginLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLoginLe16(int16_t nValue, unsigned char* p)
{
    const auto nBits = static_cast<uint16_t>(nValue);
    p[0] = static_cast<unsigned char>(nBits);
    p[1] = static_cast<unsigned char>(nBits >> 8);
}

int16_t GetLoginLe16(const unsigned char* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// A counted field's length as the record holds it, within its capacity.
size_t HeldLoginLength(int32_t nLength, size_t nCapacity)
{
    return nLength <= 0 ? 0 : std::min(static_cast<size_t>(nLength), nCapacity);
}

} // namespace

// ---- login block ----

void PutLoginBlock(const LoginBlock& block, LoginWReq& request)
{
    unsigned char aBytes[kLoginBlockSize] = {};
    std::memcpy(aBytes, block.aSessionBytes, 4);
    std::memcpy(aBytes + 4, block.aClientCookie, 16);
    std::memcpy(aBytes + 20, block.aAccountCookie, 16);
    PutLoginLe16(block.nClusterId, aBytes + 36);
    PutLoginLe16(block.nPlatform, aBytes + 38);
    std::memcpy(aBytes + 40, block.aHardwareCookie, 32);
    static_assert(sizeof request.m_LoginData == kLoginBlockSize);
    std::memcpy(request.m_LoginData, aBytes, kLoginBlockSize);
    request.m_nLoginDataLength = static_cast<int32_t>(kLoginBlockSize);
}

bool GetLoginBlock(const LoginWReq& request, LoginBlock& block)
{
    const size_t nHeld = HeldLoginLength(request.m_nLoginDataLength, sizeof request.m_LoginData);
    unsigned char aBytes[kLoginBlockSize] = {};
    std::memcpy(aBytes, request.m_LoginData, nHeld);
    std::memcpy(block.aSessionBytes, aBytes, 4);
    std::memcpy(block.aClientCookie, aBytes + 4, 16);
    std::memcpy(block.aAccountCookie, aBytes + 20, 16);
    block.nClusterId = GetLoginLe16(aBytes + 36);
    block.nPlatform = GetLoginLe16(aBytes + 38);
    std::memcpy(block.aHardwareCookie, aBytes + 40, 32);
    return nHeld >= kLoginBlockReadSize;
}

void SetFirstExchangeNonce(const LoginScramblerKey& key, const unsigned char aPlain[4], LoginBlock& block)
{
    std::memcpy(block.aSessionBytes, aPlain, 4);
    ScrambleLoginBytes(key, block.aSessionBytes, 4);
}

void GetFirstExchangeNonce(const LoginScramblerKey& key, const LoginBlock& block, unsigned char aPlain[4])
{
    std::memcpy(aPlain, block.aSessionBytes, 4);
    DescrambleLoginBytes(key, aPlain, 4);
}

void SetSessionValue(uint32_t nSessionValue, LoginBlock& block)
{
    PutLoginLe32(nSessionValue, block.aSessionBytes);
}

uint32_t GetSessionValue(const LoginBlock& block)
{
    return GetLoginLe32(block.aSessionBytes);
}

// ---- client type ----

void SetLoginClientType(uint32_t nCode, LoginWReq& request)
{
    char* p = request.m_szClientType;
    std::memset(p, 0, sizeof request.m_szClientType);
    if (nCode == 0 || nCode > 0xFFFF)
        return;
    if (nCode < 0x80) {
        p[0] = static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        p[0] = static_cast<char>(0xC0 | (nCode >> 6));
        p[1] = static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        p[0] = static_cast<char>(0xE0 | (nCode >> 12));
        p[1] = static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

uint32_t GetLoginClientType(const LoginWReq& request)
{
    // A record read from the wire is NUL-terminated; one filled in memory
    // may not be: read from a terminated copy.
    char szType[sizeof request.m_szClientType + 1] = {};
    std::memcpy(szType, request.m_szClientType, sizeof request.m_szClientType);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(szType);
    const uint32_t nCode = read_utf8(p);
    return nCode == kFirstExchangeClientType ? kFirstExchangeClientTypeRead : nCode;
}

// ---- client number or password ----

bool PutLoginText(const LoginScramblerKey& key, std::string_view sText, LoginWReq& request)
{
    static_assert(sizeof request.m_wLoginText == 2 * kLoginTextUnits);
    std::memset(request.m_wLoginText, 0, sizeof request.m_wLoginText);
    // Two units more than the field holds, to tell a text that is too long
    // even when the next character is a pair (which str2unicode never
    // splits); str2unicode adds a 0 unit behind.
    constexpr size_t kProbe = 2 * (kLoginTextUnits + 2);
    char szText[kLoginTextBufferSize + 4] = {};
    unsigned char aUnits[kProbe + 2] = {};
    bool bFits = sText.size() < sizeof szText;
    if (bFits) {
        std::memcpy(szText, sText.data(), sText.size());
        const int nUnits = str2unicode(szText, reinterpret_cast<char*>(aUnits), static_cast<int>(kProbe), false);
        bFits = nUnits <= static_cast<int>(kLoginTextUnits);
        if (bFits) {
            const size_t nBytes = 2 * static_cast<size_t>(nUnits);
            ScrambleLoginBytes(key, aUnits, nBytes);
            std::memcpy(request.m_wLoginText, aUnits, nBytes);
        }
    }
    ClearLoginSecret(szText, sizeof szText);
    ClearLoginSecret(aUnits, sizeof aUnits);
    return bFits;
}

void GetLoginText(const LoginScramblerKey& key, const LoginWReq& request, char (&szText)[kLoginTextBufferSize])
{
    constexpr size_t kBytes = 2 * kLoginTextUnits;
    unsigned char aUnits[kBytes];
    std::memcpy(aUnits, request.m_wLoginText, kBytes);
    const size_t nText = DescrambleLoginText(key, aUnits, kBytes);
    // The text ends with the last unit that the descrambled bytes complete.
    const size_t nWhole = nText & ~static_cast<size_t>(1);
    std::memset(aUnits + nWhole, 0, kBytes - nWhole);
    unicode2str(reinterpret_cast<const char*>(aUnits), szText, static_cast<int>(kLoginTextUnits), false);
    ClearLoginSecret(aUnits, sizeof aUnits);
}

// ---- the answer's login data ----

namespace {

// Whether a value's four little-endian bytes hold the unit 0xFF 0xFF at
// bytes 0-1 or 2-3.
bool HoldsMarkerUnit(uint32_t nValue)
{
    return (nValue & 0xFFFFu) == 0xFFFFu || (nValue >> 16) == 0xFFFFu;
}

} // namespace

uint32_t TravellingSessionValue(uint32_t nClock)
{
    while (HoldsMarkerUnit(nClock))
        --nClock;
    return nClock;
}

int32_t TravellingBandwidthLimit(int32_t nLimit)
{
    uint32_t nBits = static_cast<uint32_t>(nLimit);
    if (!HoldsMarkerUnit(nBits))
        return nLimit;
    if (nLimit <= 0)
        return 0;
    while (HoldsMarkerUnit(nBits))
        --nBits;
    return static_cast<int32_t>(nBits);
}

void PutFirstExchangeBlock(const LoginScramblerKey& key, const FirstExchangeBlock& block, LoginWResp& answer)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(answer.m_LoginData);
    std::memset(p, 0, kFirstExchangeBlockSize);
    PutLoginLe32(block.nSessionValue, p);
    ScrambleLoginBytes(key, p, 4);
    std::memcpy(p + 4, block.aNonce, 4);
    PutLoginLe32(static_cast<uint32_t>(block.nBandwidthLimit), p + 8);
    ScrambleLoginBytes(key, p + 8, 4);
    PutLoginLe32(block.nConnectionId, p + 12);
    PutLoginLe32(static_cast<uint32_t>(block.nMultiple), p + 16);
    answer.m_nLoginDataLength = static_cast<int32_t>(kFirstExchangeBlockSize);
}

bool GetFirstExchangeBlock(const LoginScramblerKey& key, const LoginWResp& answer, FirstExchangeBlock& block)
{
    if (answer.m_nLoginDataLength != static_cast<int32_t>(kFirstExchangeBlockSize))
        return false;
    unsigned char aBytes[kFirstExchangeBlockSize];
    std::memcpy(aBytes, answer.m_LoginData, sizeof aBytes);
    DescrambleLoginBytes(key, aBytes, 4);
    DescrambleLoginBytes(key, aBytes + 8, 4);
    block.nSessionValue = GetLoginLe32(aBytes);
    std::memcpy(block.aNonce, aBytes + 4, 4);
    block.nBandwidthLimit = static_cast<int32_t>(GetLoginLe32(aBytes + 8));
    block.nConnectionId = GetLoginLe32(aBytes + 12);
    block.nMultiple = static_cast<int32_t>(GetLoginLe32(aBytes + 16));
    return true;
}

bool PutAssignedClientNumber(const LoginScramblerKey& key, std::string_view sNumber, LoginWResp& answer)
{
    if (sNumber.size() > sizeof answer.m_LoginData) {
        answer.m_nLoginDataLength = 0;
        return false;
    }
    unsigned char* p = reinterpret_cast<unsigned char*>(answer.m_LoginData);
    std::memcpy(p, sNumber.data(), sNumber.size());
    ScrambleLoginBytes(key, p, sNumber.size());
    answer.m_nLoginDataLength = static_cast<int32_t>(sNumber.size());
    return true;
}

size_t GetAssignedClientNumber(const LoginScramblerKey& key, const LoginWResp& answer, char* pszNumber, size_t nSize)
{
    if (nSize == 0)
        return 0;
    const size_t nHeld = HeldLoginLength(answer.m_nLoginDataLength, sizeof answer.m_LoginData);
    const size_t nCopy = std::min(nHeld, nSize - 1);
    std::memcpy(pszNumber, answer.m_LoginData, nCopy);
    const size_t nText = DescrambleLoginText(key, reinterpret_cast<unsigned char*>(pszNumber), nCopy);
    pszNumber[nText] = '\0';
    return nText;
}
