#include "activity/common/startparameters.h"

#include <limits>

bool ParseStartParameters(const std::string& sText, size_t nCount, std::vector<int64_t>& out)
{
    out.clear();
    size_t nPos = 0;
    while (out.size() < nCount) {
        if (!out.empty()) {
            if (nPos >= sText.size() || sText[nPos] != ':')
                return false;
            ++nPos;
        }
        const bool bNegative = nPos < sText.size() && sText[nPos] == '-';
        if (bNegative)
            ++nPos;
        const size_t nDigits = nPos;
        // Accumulated as a negative number, which reaches the smallest int64.
        int64_t nValue = 0;
        constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
        while (nPos < sText.size() && sText[nPos] >= '0' && sText[nPos] <= '9') {
            const int nDigit = sText[nPos] - '0';
            if (nValue < (kMin + nDigit) / 10)
                return false;
            nValue = nValue * 10 - nDigit;
            ++nPos;
        }
        if (nPos == nDigits)
            return false;
        if (!bNegative) {
            if (nValue == kMin)
                return false;
            nValue = -nValue;
        }
        out.push_back(nValue);
    }
    return nPos == sText.size() && nCount > 0;
}
