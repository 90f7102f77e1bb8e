#include "qvsystem/app/testfaults.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platformfsfaults.h"

namespace {

// The fragments between the ':'; the setters leave out empty ones and turn
// nothing on without any.
std::vector<std::string> Fragments(const char* pszPaths)
{
    std::vector<std::string> fragments(1);
    for (const char* p = pszPaths; *p != 0; ++p) {
        if (*p == ':')
            fragments.emplace_back();
        else
            fragments.back() += *p;
    }
    return fragments;
}

}  // namespace

void ApplyTestFileFaults()
{
    if (const char* pszPaths = std::getenv("QV_TEST_SHORT_READS"))
        platformfs::SetShortReadPaths(Fragments(pszPaths));
    if (const char* pszPaths = std::getenv("QV_TEST_FAILED_WRITES")) {
        // Not a whole decimal number: no write is let through.
        uint64_t nPass = 0;
        if (const char* pszPass = std::getenv("QV_TEST_FAILED_WRITES_PASS")) {
            char* pEnd = nullptr;
            const unsigned long long n = std::strtoull(pszPass, &pEnd, 10);
            if (pEnd != pszPass && *pEnd == 0)
                nPass = n;
        }
        platformfs::SetFailedWritePaths(Fragments(pszPaths), nPass);
    }
}
