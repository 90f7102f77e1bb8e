#include "qvsystem/app/testfaults.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platformfsfaults.h"

void ApplyTestFileFaults()
{
    const char* pszPaths = std::getenv("QV_TEST_SHORT_READS");
    if (pszPaths == nullptr)
        return;
    // The fragments between the ':'; SetShortReadPaths leaves out empty ones
    // and turns nothing on without any.
    std::vector<std::string> fragments(1);
    for (const char* p = pszPaths; *p != 0; ++p) {
        if (*p == ':')
            fragments.emplace_back();
        else
            fragments.back() += *p;
    }
    platformfs::SetShortReadPaths(fragments);
}
