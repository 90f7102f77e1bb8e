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
    // The search stops at nMaxBytes, so a field without a zero byte gives its full width instead
    // of running into the next field.
    const void* pZero = std::memchr(pField, 0, nMaxBytes);
    const uint32_t nBytes = pZero ? static_cast<uint32_t>(static_cast<const unsigned char*>(pZero) - pField) : nMaxBytes;
    return std::string(reinterpret_cast<const char*>(pField), nBytes);
}

int64_t LegacyInt32(const unsigned char* p)
{
    // Assembled unsigned, then narrowed to 32 bits before widening, so four 0xFF bytes give -1 and
    // not 4294967295.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint64_t LegacyUInt32(const unsigned char* p)
{
    // The cast to 32 bits removes the sign extension that LegacyInt32 added: -1 becomes
    // 4294967295.
    return static_cast<uint32_t>(LegacyInt32(p));
}

uint16_t LegacyUInt16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// One text of the UTF-16 layout; see MailItemInfo::Parse.
bool WideText(const unsigned char*& p, uint32_t& nRemaining, std::string& sOut)
{
    // Stays 0 when fewer than 4 bytes remain, so a text missing at the end of the record reads as
    // empty and succeeds, consuming nothing.
    uint64_t nBytes = 0;
    if (nRemaining >= 4)
        GetUInt32LE(p, nRemaining, nBytes);
    // Both limits are checked before the conversion, which works on nBytes and has no other
    // knowledge of where the record ends.
    if (nBytes > MailItemInfo::WIDE_MAX_TEXT_BYTES || nBytes > nRemaining)
        return false;
    // Converts whole units only; with an odd count the last byte is left out of the text but still
    // skipped below, so the next field starts where the count says.
    unicode2str(reinterpret_cast<const char*>(p), sOut, static_cast<int>(nBytes / 2), true);
    p += nBytes;
    nRemaining -= static_cast<uint32_t>(nBytes);
    return true;
}

// The UTF-16LE bytes of a text as writers store it in the UTF-16 layout:
// its units and a zero unit, WIDE_MAX_TEXT_BYTES in all at most.
std::vector<char> WideBytes(const std::string& sText)
{
    // Two bytes are held back for the zero unit, which comes from the vector's zero fill.
    constexpr int kMaxUnitBytes = static_cast<int>(MailItemInfo::WIDE_MAX_TEXT_BYTES) - 2;
    std::vector<char> units(MailItemInfo::WIDE_MAX_TEXT_BYTES);
    const int nUnits = str2unicode(sText, units.data(), kMaxUnitBytes, true);
    // Cuts the buffer to the units written plus the zero unit: two units give 6 bytes.
    units.resize(static_cast<size_t>(nUnits + 1) * 2);
    return units;
}

void AppendLE(std::vector<unsigned char>& out, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>(nValue >> (8 * i)));
}

void AppendWideText(std::vector<unsigned char>& out, const std::string& sText)
{
    const std::vector<char> bytes = WideBytes(sText);
    AppendLE(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

bool MailItemInfo::Parse(const unsigned char* pRecord, uint32_t nLength)
{
    return WideLayout ? ParseWide(pRecord, nLength) : ParseLegacy(pRecord, nLength);
}

bool MailItemInfo::ParseLegacy(const unsigned char* p, uint32_t nLength)
{
    // The only length check for this layout. Every field below sits at a fixed offset, so the
    // minimum must cover the highest byte read, in Text10 at 2136.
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
    // The 16-bit value before it ends at 1550; bytes 1550 and 1551 are skipped.
    Int3 = LegacyInt32(p + 1552);
    UInt4 = LegacyUInt32(p + 1556);
    Text7 = LegacyText(p + 1560, nText);
    Text8 = LegacyText(p + 1816, nText);
    // A shorter field than the other texts, with Int5 following at 2124, so it has its own width
    // and is read without holding back a last byte.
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
    // Reads through a 32-bit variable so that negative numbers keep their sign in the 64-bit
    // fields.
    auto signed32 = [&](int64_t& nOut) {
        if (!GetInt32LE(p, nRemaining, n32))
            return false;
        nOut = n32;
        return true;
    };
    // The order of the operands is the order of the fields in the record, since each read moves p
    // and nRemaining on. The chain stops at the first failure, and the fields read before it keep
    // their new values.
    return WideText(p, nRemaining, Text1) && signed32(Int1) && signed32(Int2) &&
           GetUInt16LE(p, nRemaining, Short1) && WideText(p, nRemaining, Text2) &&
           WideText(p, nRemaining, Text3) && WideText(p, nRemaining, Text4) &&
           WideText(p, nRemaining, Text5) && GetUInt16LE(p, nRemaining, Short2) &&
           WideText(p, nRemaining, Text6) && GetUInt16LE(p, nRemaining, Short3) && signed32(Int3) &&
           GetUInt32LE(p, nRemaining, UInt4) && WideText(p, nRemaining, Text7) &&
           WideText(p, nRemaining, Text8) && WideText(p, nRemaining, Text9) && signed32(Int5) &&
           signed32(Int6) && signed32(Int7) && WideText(p, nRemaining, Text10);
}

// Writes the UTF-16 layout whatever WideLayout says, so the field order must stay the same as in
// ParseWide.
void MailItemInfo::Serialize(std::vector<unsigned char>& out) const
{
    out.clear();
    // Measuring converts each text once, and writing converts it again; both use WideBytes, so the
    // reserved size matches what is appended.
    out.reserve(GetSerializedSize());
    // Only the low 32 bits are stored: -1 becomes four 0xFF bytes, which signed32 reads back as
    // -1.
    const auto n32 = [&](int64_t nValue) { AppendLE(out, static_cast<uint64_t>(nValue), 4); };
    const auto n16 = [&](uint16_t nValue) { AppendLE(out, nValue, 2); };
    AppendWideText(out, Text1);
    n32(Int1);
    n32(Int2);
    n16(Short1);
    AppendWideText(out, Text2);
    AppendWideText(out, Text3);
    AppendWideText(out, Text4);
    AppendWideText(out, Text5);
    n16(Short2);
    AppendWideText(out, Text6);
    n16(Short3);
    n32(Int3);
    AppendLE(out, UInt4, 4);
    AppendWideText(out, Text7);
    AppendWideText(out, Text8);
    AppendWideText(out, Text9);
    n32(Int5);
    n32(Int6);
    n32(Int7);
    AppendWideText(out, Text10);
}

uint32_t MailItemInfo::GetSerializedSize() const
{
    // Ten byte counts, six signed and one unsigned 32-bit number, three
    // 16-bit ones; the texts' bytes.
    uint32_t nSize = 10 * 4 + 7 * 4 + 3 * 2;
    // Takes the converted size, not the string's own length, because the zero unit and the cut at
    // the maximum count too. Ten empty texts add 2 bytes each, giving 74 + 20 = 94.
    for (const std::string* pText : {&Text1, &Text2, &Text3, &Text4, &Text5, &Text6, &Text7, &Text8, &Text9, &Text10})
        nSize += static_cast<uint32_t>(WideBytes(*pText).size());
    return nSize;
}
