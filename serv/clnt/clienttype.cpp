/*
 * Maps a reported platform word and attribute 12 to a numeric client type through a fixed table.
 * TypeChoiceOf turns the attribute's text into the number that ClientTypeOf then compares with 1.
 */
#include "serv/clnt/clienttype.h"

#include <cstdint>
#include <string_view>

namespace {

struct PlatformType {
    std::string_view sWord;
    int32_t nType;        // attribute 12 at most 1
    int32_t nSecondType;  // attribute 12 above 1
};

constexpr PlatformType kPlatformTypes[] = {
    {"lin", 100, 100},         {"lin64", 101, 101},   {"mac_i386", 102, 102}, {"mac_ppc", 103, 103},
    {"win", 104, 106},         {"win64", 105, 107},   {"winl", 108, 108},     {"winl64", 109, 109},
    {"winc", 110, 110},        {"winc64", 111, 111},  {"winh", 112, 112},     {"winh64", 113, 113},
    {"mac_nb_i386", 114, 114}, {"wino", 115, 117},    {"wino64", 116, 118},   {"iphone", 150, 150},
    {"itouch", 151, 151},      {"ipad", 152, 152},    {"tablet", 160, 160},
};

}  // namespace

int32_t ClientTypeOf(const std::string& sPlatform, int64_t nTypeChoice)
{
    for (const PlatformType& entry : kPlatformTypes) {
        if (entry.sWord == sPlatform)
            return nTypeChoice > 1 ? entry.nSecondType : entry.nType;
    }
    return 0;
}

int64_t TypeChoiceOf(const char* pszValue)
{
    int64_t nValue = 0;
    for (const char* p = pszValue != nullptr ? pszValue : ""; *p >= '0' && *p <= '9'; ++p) {
        nValue = nValue * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit product cannot overflow however long the text
        // is. "12ab" gives 12.
        if (nValue >= INT32_MAX)
            return INT32_MAX;
    }
    return nValue;
}
