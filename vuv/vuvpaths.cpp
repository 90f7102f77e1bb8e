#include "vuv/vuvpaths.h"

#include <cerrno>
#include <cstdlib>

std::vector<std::string> SplitVUVPath(const std::string& sPath)
{
    std::vector<std::string> parts;
    std::string sPart;
    for (const char c : sPath) {
        if (c == '/' || c == '\\') {
            if (!sPart.empty())
                parts.push_back(std::move(sPart));
            sPart.clear();
        } else {
            sPart += c;
        }
    }
    if (!sPart.empty())
        parts.push_back(std::move(sPart));
    if (parts.empty())
        parts.emplace_back();
    return parts;
}

std::string ToForwardSlashes(const std::string& sPath)
{
    std::string sOut = sPath;
    for (char& c : sOut) {
        if (c == '\\')
            c = '/';
    }
    if (!sOut.empty() && sOut.back() == '/')
        sOut.pop_back();
    return sOut;
}

std::string JoinBackslashPath(const std::string& a, const std::string& b, const std::string& c)
{
    std::string sOut = a;
    if (!b.empty()) {
        sOut += '\\';
        sOut += b;
        if (!c.empty()) {
            sOut += '\\';
            sOut += c;
        }
    }
    return sOut;
}

int64_t GetDiskKey(const std::string& sDiskName)
{
    const size_t nAt = sDiskName.find("disk");
    if (nAt == std::string::npos)
        return 0;
    // strtoll skips leading blanks as atol does; it stops at the first
    // character that is no part of the number and clamps at the range.
    const char* pszNumber = sDiskName.c_str() + nAt + 4;
    errno = 0;
    return static_cast<int64_t>(std::strtoll(pszNumber, nullptr, 10));
}
