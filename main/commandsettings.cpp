#include "main/commandsettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool ParseAllowedCommands(const std::string& sValue, std::set<int32_t>& commands)
{
    std::set<int32_t> parsed;
    size_t nPos = 0;
    while (nPos < sValue.size()) {
        const char c = sValue[nPos];
        if (c == ',' || c == ' ' || c == '\t') {
            ++nPos;
            continue;
        }
        size_t nEnd = nPos;
        while (nEnd < sValue.size() && sValue[nEnd] != ',' && sValue[nEnd] != ' ' && sValue[nEnd] != '\t')
            ++nEnd;
        const std::string sWord = sValue.substr(nPos, nEnd - nPos);
        char* pEnd = nullptr;
        errno = 0;
        const long long nValue = std::strtoll(sWord.c_str(), &pEnd, 10);
        if (errno != 0 || pEnd == sWord.c_str() || *pEnd != '\0' || nValue < INT32_MIN || nValue > INT32_MAX)
            return false;
        parsed.insert(static_cast<int32_t>(nValue));
        nPos = nEnd;
    }
    commands = std::move(parsed);
    return true;
}
