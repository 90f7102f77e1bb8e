#include "qvsystem/operator/healing/settypefilter.h"

#include <limits>

namespace healingmonitor {

std::set<int64_t> ParseSetTypes(const std::string& sText)
{
    std::set<int64_t> types;
    size_t i = 0;
    while (i < sText.size()) {
        if (sText[i] < '0' || sText[i] > '9') {
            ++i;
            continue;
        }
        size_t nDigits = 0;
        bool bFits = true;
        int64_t nValue = 0;
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        while (i < sText.size() && sText[i] >= '0' && sText[i] <= '9' && nDigits < kMaxTypeDigits) {
            const int nDigit = sText[i] - '0';
            if (bFits && nValue > (kMax - nDigit) / 10)
                bFits = false;
            if (bFits)
                nValue = nValue * 10 + nDigit;
            ++i;
            ++nDigits;
        }
        if (bFits)
            types.insert(nValue);
    }
    return types;
}

} // namespace healingmonitor
