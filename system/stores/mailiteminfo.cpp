// The two stored layouts of the mail item description.
#include "system/stores/mailiteminfo.h"

#include "util/lecursor.h"
#include "util/unicodeconv.h"

#include <cstring>

namespace
{

// An 8-bit text of a legacy field: at most nMaxBytes bytes, ending at the
// first zero byte.
std::string LegacyText(const unsigned char* pField, uint32_t nMaxBytes)
{
    const void* pZero = std::memchr(pField, 0, nMaxBytes);
    const uint32_t nBytes = pZero ? static_cast<uint32_t>(static_cast<const unsigned char*>(pZero) - pField) : nMaxBytes;
    return std::string(reinterpret_cast<const char*>(pField), nBytes);
}

int64_t LegacyInt32(const unsigned char* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint64_t LegacyUInt32(const unsigned char* p)
{
    return static_cast<uint32_t>(LegacyInt32(p));
}

uint16_t LegacyUInt16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// One text of the UTF-16 layout; see MailItemInfo::Parse.
bool WideText(const unsigned char*& p, uint32_t& nRemaining, std::string& sOut)
{
    uint64_t nBytes = 0;
    if (nRemaining >= 4)
        GetUInt32LE(p, nRemaining, nBytes);
    if (nBytes > MailItemInfo::WIDE_MAX_TEXT_BYTES || nBytes > nRemaining)
        return false;
    unicode2str(reinterpret_cast<const char*>(p), sOut, static_cast<int>(nBytes / 2), true);
    p += nBytes;
    nRemaining -= static_cast<uint32_t>(nBytes);
    return true;
}

} // namespace

bool MailItemInfo::Parse(const unsigned char* pRecord, uint32_t nLength)
{
    return WideLayout ? ParseWide(pRecord, nLength) : ParseLegacy(pRecord, nLength);
}

bool MailItemInfo::ParseLegacy(const unsigned char* p, uint32_t nLength)
{
    if (nLength < LEGACY_MIN_LENGTH)
        return false;
    const uint32_t nText = LEGACY_TEXT_FIELD - 1;
    Text1 = LegacyText(p + 0, nText);
    Int1 = LegacyInt32(p + 256);
    Int2 = LegacyInt32(p + 260);
    Short1 = LegacyUInt16(p + 264);
    Text2 = LegacyText(p + 266, nText);
    Text3 = LegacyText(p + 522, nText);
    Text4 = LegacyText(p + 778, nText);
    Text5 = LegacyText(p + 1034, nText);
    Short2 = LegacyUInt16(p + 1290);
    Text6 = LegacyText(p + 1292, nText);
    Short3 = LegacyUInt16(p + 1548);
    Int3 = LegacyInt32(p + 1552);
    UInt4 = LegacyUInt32(p + 1556);
    Text7 = LegacyText(p + 1560, nText);
    Text8 = LegacyText(p + 1816, nText);
    Text9 = LegacyText(p + 2072, LEGACY_TEXT9_FIELD);
    Int5 = LegacyInt32(p + 2124);
    Int6 = LegacyInt32(p + 2128);
    Int7 = LegacyInt32(p + 2132);
    Text10 = LegacyText(p + 2136, nText);
    return true;
}

bool MailItemInfo::ParseWide(const unsigned char* p, uint32_t nRemaining)
{
    int32_t n32 = 0;
    auto signed32 = [&](int64_t& nOut) {
        if (!GetInt32LE(p, nRemaining, n32))
            return false;
        nOut = n32;
        return true;
    };
    return WideText(p, nRemaining, Text1) && signed32(Int1) && signed32(Int2) &&
           GetUInt16LE(p, nRemaining, Short1) && WideText(p, nRemaining, Text2) &&
           WideText(p, nRemaining, Text3) && WideText(p, nRemaining, Text4) &&
           WideText(p, nRemaining, Text5) && GetUInt16LE(p, nRemaining, Short2) &&
           WideText(p, nRemaining, Text6) && GetUInt16LE(p, nRemaining, Short3) && signed32(Int3) &&
           GetUInt32LE(p, nRemaining, UInt4) && WideText(p, nRemaining, Text7) &&
           WideText(p, nRemaining, Text8) && WideText(p, nRemaining, Text9) && signed32(Int5) &&
           signed32(Int6) && signed32(Int7) && WideText(p, nRemaining, Text10);
}
