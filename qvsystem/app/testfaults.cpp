#include "qvsystem/app/testfaults.h"

#include <cstdlib>

#include "platform/platformfsfaults.h"

std::vector<std::string> ParseShortReadPaths(const char* pszText)
{
    std::vector<std::string> fragments;
    if (pszText == nullptr)
        return fragments;
    const std::string sText = pszText;
    size_t nAt = 0;
    while (nAt <= sText.size()) {
        const size_t nEnd = sText.find(':', nAt);
        const size_t nStop = nEnd == std::string::npos ? sText.size() : nEnd;
        if (nStop > nAt)
            fragments.push_back(sText.substr(nAt, nStop - nAt));
        nAt = nStop + 1;
    }
    return fragments;
}

void ApplyTestFileFaults()
{
    const std::vector<std::string> fragments = ParseShortReadPaths(std::getenv("QV_TEST_SHORT_READS"));
    if (!fragments.empty())
        platformfs::SetShortReadPaths(fragments);
}
