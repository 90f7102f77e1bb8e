/*
 * Serialises component entries into one byte string, with every number written byte by byte so
 * that the result does not depend on the host's byte order. The list is a version byte followed by
 * the entries back to back; there is no entry count, so a reader finds each boundary from the text
 * lengths.
 */
#include "common/hypervset/vsscomponentwriter.h"

namespace vsscomponentwriter {
namespace {

// Lowest byte first: 1700000000 is 0x6553F100 and comes out as 00 F1 53 65.
void PutLittle32(std::string& out, uint32_t nValue)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((nValue >> (8 * i)) & 0xFF));
}

void PutUnit(std::string& out, uint32_t nUnit)
{
    out.push_back(static_cast<char>(nUnit & 0xFF));
    out.push_back(static_cast<char>((nUnit >> 8) & 0xFF));
}

// The length counts bytes, not characters: "component" has 9 characters and is stored with length
// 18. An empty text is just four zero bytes.
void PutText(std::string& out, const std::string& sUtf8)
{
    const std::string sWide = Utf16LeBytes(sUtf8);
    PutLittle32(out, static_cast<uint32_t>(sWide.size()));
    out += sWide;
}

}  // namespace
}  // namespace vsscomponentwriter

std::string Utf16LeBytes(const std::string& sUtf8)
{
    std::string out;
    for (size_t i = 0; i < sUtf8.size();) {
        const unsigned char c = static_cast<unsigned char>(sUtf8[i]);
        uint32_t nCode = c;
        size_t nLength = 1;
        if (c >= 0xF0) {
            nCode = c & 0x07;
            nLength = 4;
        } else if (c >= 0xE0) {
            nCode = c & 0x0F;
            nLength = 3;
        } else if (c >= 0xC0) {
            nCode = c & 0x1F;
            nLength = 2;
        }
        // Each following byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The size check
        // keeps a sequence cut off at the end from reading past the text.
        for (size_t k = 1; k < nLength && i + k < sUtf8.size(); ++k)
            nCode = (nCode << 6) | (static_cast<unsigned char>(sUtf8[i + k]) & 0x3F);
        i += nLength;
        // Code points above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (nCode >= 0x10000) {
            nCode -= 0x10000;
            vsscomponentwriter::PutUnit(out, 0xD800 + (nCode >> 10));
            vsscomponentwriter::PutUnit(out, 0xDC00 + (nCode & 0x3FF));
        } else {
            vsscomponentwriter::PutUnit(out, nCode);
        }
    }
    return out;
}

std::string VssComponentEntryBytes(const VssComponentEntry& entry)
{
    std::string out;
    // The cast keeps the bit pattern of negative numbers, so -1 becomes FF FF FF FF.
    vsscomponentwriter::PutLittle32(out, static_cast<uint32_t>(entry.nFirst));
    vsscomponentwriter::PutLittle32(out, static_cast<uint32_t>(entry.nSecond));
    vsscomponentwriter::PutLittle32(out, static_cast<uint32_t>(entry.nThird));
    vsscomponentwriter::PutText(out, entry.sFirst);
    vsscomponentwriter::PutText(out, entry.sSecond);
    vsscomponentwriter::PutText(out, entry.sThird);
    return out;
}

std::string VssComponentBytes(const std::vector<VssComponentEntry>& entries, uint8_t nVersion)
{
    std::string out(1, static_cast<char>(nVersion));
    for (const VssComponentEntry& entry : entries)
        out += VssComponentEntryBytes(entry);
    return out;
}
