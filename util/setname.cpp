#include "util/setname.h"

std::string CutToCharacters(const std::string& sText, size_t nLimit)
{
    size_t nCount = 0;
    for (size_t i = 0; i < sText.size(); ++i) {
        if ((static_cast<unsigned char>(sText[i]) & 0xC0) != 0x80) {
            if (nCount == nLimit)
                return sText.substr(0, i);
            ++nCount;
        }
    }
    return sText;
}

bool SplitSetName(const std::string& sName, std::string& sFirst, std::string& sMiddle, std::string& sLast,
                  size_t nLimit)
{
    const size_t nLast = sName.rfind('\\');
    if (nLast == std::string::npos || nLast == 0)
        return false;
    sLast = CutToCharacters(sName.substr(nLast + 1), nLimit);
    const size_t nStart = sName.find_first_not_of('\\');
    const size_t nNext = nStart == std::string::npos ? nLast : sName.find('\\', nStart);
    sFirst = nStart == std::string::npos ? std::string()
                                         : CutToCharacters(sName.substr(nStart, nNext - nStart), nLimit);
    sMiddle = nNext < nLast ? CutToCharacters(sName.substr(nNext + 1, nLast - nNext - 1), nLimit) : std::string();
    return true;
}
