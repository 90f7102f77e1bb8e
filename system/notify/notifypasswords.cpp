// The notification settings' password forms.
#include "system/notify/notifypasswords.h"

#include <cstring>
#include <vector>

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "util/bytescrambler.h"
#include "util/loginscrambler.h"

namespace notifypassword {
namespace {

// Tells the two column forms apart in FromStored: a value without this prefix is read as the older
// scrambled form. sizeof counts the terminating 0 as well, so the comparison takes sizeof minus 1,
// which is 12 characters.
constexpr const char kStoredPrefix[] = "aes-256-cbc$";

// Appends one code point as one to four bytes; 0x20AC becomes E2 82 AC. Surrogates are not checked
// here, so FromWire replaces a lone one before the call.
void AppendUtf8(std::string& sOut, uint32_t nCode)
{
    if (nCode < 0x80) {
        sOut += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        sOut += static_cast<char>(0xC0 | (nCode >> 6));
        sOut += static_cast<char>(0x80 | (nCode & 0x3F));
    } else if (nCode < 0x10000) {
        sOut += static_cast<char>(0xE0 | (nCode >> 12));
        sOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        sOut += static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        sOut += static_cast<char>(0xF0 | (nCode >> 18));
        sOut += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
        sOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        sOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

// The UTF-16 units of a UTF-8 text (a malformed byte becomes U+FFFD).
std::vector<uint16_t> Utf16Of(const std::string& sText)
{
    std::vector<uint16_t> units;
    size_t i = 0;
    while (i < sText.size()) {
        const unsigned char c = static_cast<unsigned char>(sText[i]);
        uint32_t nCode = 0xFFFD;
        size_t nLength = 1;
        if (c < 0x80) {
            nCode = c;
        } else if ((c & 0xE0) == 0xC0) {
            nLength = 2;
        } else if ((c & 0xF0) == 0xE0) {
            nLength = 3;
        } else if ((c & 0xF8) == 0xF0) {
            nLength = 4;
        }
        if (nLength > 1) {
            // A sequence cut off by the end of the text keeps nCode at 0xFFFD and steps one byte,
            // so the loop never reads past the text.
            if (i + nLength > sText.size()) {
                nLength = 1;
            } else {
                // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths
                // 2, 3 and 4. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
                nCode = c & (0x7F >> nLength);
                for (size_t k = 1; k < nLength; ++k) {
                    const unsigned char d = static_cast<unsigned char>(sText[i + k]);
                    if ((d & 0xC0) != 0x80) {
                        nCode = 0xFFFD;
                        // The step ends before the byte that broke the sequence, so that byte is
                        // read again as a start: E2 82 41 gives one U+FFFD and then the letter A.
                        nLength = k;
                        break;
                    }
                    nCode = (nCode << 6) | (d & 0x3F);
                }
            }
        }
        i += nLength;
        if (nCode >= 0x10000 && nCode <= 0x10FFFF) {
            // Code points above 0xFFFF take two units: 0x1F600 less 0x10000 is 0xF600, which
            // splits into 0xD83D and 0xDE00.
            nCode -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 | (nCode >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 | (nCode & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(nCode > 0x10FFFF ? 0xFFFD : nCode));
        }
    }
    return units;
}

}  // namespace

void Wipe(std::string& sText)
{
    // The overwrite has to come first: clear sets the length to 0 but need not erase the
    // characters in memory.
    ClearLoginSecret(sText.data(), sText.size());
    sText.clear();
}

std::string FromWire(const uint16_t* pUnits, size_t nUnits)
{
    size_t nCount = 0;
    while (nCount < nUnits && pUnits[nCount] != 0)
        ++nCount;
    std::vector<unsigned char> bytes(nCount * 2);
    for (size_t i = 0; i < nCount; ++i) {
        // The scrambling runs over the bytes in wire order, so each unit is split high byte first,
        // whatever the byte order of the host.
        bytes[2 * i] = static_cast<unsigned char>(pUnits[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(pUnits[i] & 0xFF);
    }
    UnscrambleBuffer(bytes.data(), bytes.size());
    std::string sText;
    for (size_t i = 0; i < nCount; ++i) {
        uint32_t nCode = (uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
        if (nCode == 0)
            break;
        // A high surrogate is joined with a low one right after it, and ++i consumes the second
        // unit; one without a partner falls through to the U+FFFD below.
        if (nCode >= 0xD800 && nCode < 0xDC00 && i + 1 < nCount) {
            const uint32_t nLow = (uint32_t{bytes[2 * i + 2]} << 8) | bytes[2 * i + 3];
            if (nLow >= 0xDC00 && nLow < 0xE000) {
                nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
                ++i;
            }
        }
        if (nCode >= 0xD800 && nCode < 0xE000)
            nCode = 0xFFFD;
        AppendUtf8(sText, nCode);
    }
    ClearLoginSecret(bytes.data(), bytes.size());
    return sText;
}

void ToWire(const std::string& sPlain, uint16_t* pUnits, size_t nUnits)
{
    // A field of no units has no room for the ending 0, and nUnits - 1 below would wrap to a huge
    // count.
    if (nUnits == 0)
        return;
    std::vector<uint16_t> units = Utf16Of(sPlain);
    if (units.size() > nUnits - 1)
        units.resize(nUnits - 1);
    std::vector<unsigned char> bytes(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(units[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] & 0xFF);
    }
    ScrambleBuffer(bytes.data(), bytes.size());
    std::memset(pUnits, 0, nUnits * sizeof(uint16_t));
    for (size_t i = 0; i < units.size(); ++i)
        pUnits[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    ClearLoginSecret(units.data(), units.size() * sizeof(uint16_t));
    ClearLoginSecret(bytes.data(), bytes.size());
}

bool ToStored(const std::string& sPlain, std::string& sStored, CApiError& error)
{
    const CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    return value.Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sStored, error);
}

bool FromStored(const std::string& sBytes, std::string& sPlain, CApiError& error)
{
    sPlain.clear();
    // Bytes shorter than the prefix compare unequal, so an empty column takes the older path and
    // ends as the empty text.
    if (sBytes.compare(0, sizeof kStoredPrefix - 1, kStoredPrefix) == 0) {
        const CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        std::vector<unsigned char> buffer(sBytes.size() + 1);
        size_t nLength = buffer.size();
        const bool bDecoded = value.Decode(sBytes, buffer.data(), nLength, error);
        if (bDecoded)
            sPlain.assign(reinterpret_cast<const char*>(buffer.data()), nLength);
        ClearLoginSecret(buffer.data(), buffer.size());
        return bDecoded;
    }
    std::vector<unsigned char> bytes(sBytes.begin(), sBytes.end());
    size_t nLength = bytes.size();
    // The padding was added after scrambling, so it is cut off before the bytes are unscrambled.
    while (nLength > 0 && bytes[nLength - 1] == 0)
        --nLength;
    UnscrambleBuffer(bytes.data(), nLength);
    size_t nText = 0;
    while (nText < nLength && bytes[nText] != 0)
        ++nText;
    sPlain.assign(reinterpret_cast<const char*>(bytes.data()), nText);
    ClearLoginSecret(bytes.data(), bytes.size());
    return true;
}

}  // namespace notifypassword
