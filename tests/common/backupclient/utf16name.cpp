#include "utf16name.h"

namespace backupclient {

namespace {

void PutUnit(Bytes& out, uint32_t nUnit)
{
    out.push_back(static_cast<unsigned char>(nUnit & 0xFF));
    out.push_back(static_cast<unsigned char>(nUnit >> 8));
}

void PutUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool Utf16FromUtf8(const std::string& sUtf8, Bytes& utf16)
{
    utf16.clear();
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < sUtf8.size();) {
        const auto lead = static_cast<unsigned char>(sUtf8[i]);
        size_t nMore = 0;
        uint32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            nMore = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            nMore = 2;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            nMore = 3;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + nMore >= sUtf8.size() && nMore != 0)
            return false;
        for (size_t k = 1; k <= nMore; ++k) {
            const auto next = static_cast<unsigned char>(sUtf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < kMinimum[nMore] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            PutUnit(utf16, 0xD800 | (c >> 10));
            PutUnit(utf16, 0xDC00 | (c & 0x3FF));
        } else {
            PutUnit(utf16, c);
        }
        i += nMore + 1;
    }
    return true;
}

bool Utf8FromUtf16(const unsigned char* pBytes, size_t nBytes, std::string& sUtf8)
{
    sUtf8.clear();
    if (nBytes % 2 != 0)
        return false;
    for (size_t i = 0; i < nBytes; i += 2) {
        uint32_t c = pBytes[i] | (uint32_t{pBytes[i + 1]} << 8);
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= nBytes)
                return false;
            const uint32_t low = pBytes[i + 2] | (uint32_t{pBytes[i + 3]} << 8);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        PutUtf8(sUtf8, c);
    }
    return true;
}

}  // namespace backupclient
