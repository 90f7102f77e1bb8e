#include "qvsystem/shared/pathtext.h"

#include <cstring>

int UnescapePathSeparators(char* pszText)
{
    if (pszText == nullptr)
        return 0;
    // The text only shrinks, so one pass with a write position behind the
    // read position rewrites it in place.
    const char* pRead = pszText;
    char* pWrite = pszText;
    while (*pRead != '\0') {
        const char c = *pRead++;
        if (c == '/') {
            *pWrite++ = '\\';
        } else if (c == '#' && *pRead != '\0') {
            *pWrite++ = *pRead == '1' ? '/' : '#';
            ++pRead;
        } else {
            *pWrite++ = c;
        }
    }
    *pWrite = '\0';
    return 0;
}

int UnescapePathSeparators(std::string& sText)
{
    UnescapePathSeparators(sText.data());
    sText.resize(std::strlen(sText.c_str()));
    return 0;
}
