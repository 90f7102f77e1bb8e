#include "system/streams/targetdirectory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/streams/pathdirectories.h"

namespace targetdirectory {

constexpr int32_t kRefusedType = 0x301;

std::string WithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

// The path without links, or empty.
std::string RealPath(const std::string& sPath)
{
    char szResolved[PATH_MAX];
    return realpath(sPath.c_str(), szResolved) != nullptr ? WithSlash(szResolved) : std::string();
}

} // namespace targetdirectory

bool ResolveExportTarget(const std::string& sExportRoot, const std::string& sTarget, std::string& sResolved,
                         CApiError& error, const char* pszRefusedKey)
{
    using namespace targetdirectory;
    const auto refuse = [&] {
        SetKeyError(error, kRefusedType, pszRefusedKey, sTarget, sExportRoot);
        return false;
    };
    sResolved.clear();
    const std::string sRoot = WithSlash(sExportRoot);
    if (sTarget.empty() || sRoot.front() != '/')
        return refuse();
    for (size_t nStart = 0; nStart <= sTarget.size();) {
        const size_t nEnd = std::min(sTarget.find('/', nStart), sTarget.size());
        if (sTarget.compare(nStart, nEnd - nStart, "..") == 0)
            return refuse();
        nStart = nEnd + 1;
    }
    const std::string sPath = WithSlash(sTarget.front() == '/' ? sTarget : sRoot + sTarget);
    if (sPath.compare(0, sRoot.size(), sRoot) != 0)
        return refuse();
    if (!CreatePathDirectories(sRoot, error))
        return false;
    // A link on the way must not lead out of the root: neither the part of
    // the path that exists (nothing is made through it) nor, once made, the
    // whole path.
    const std::string sRealRoot = RealPath(sRoot);
    std::string sExisting = sPath;
    while (sExisting.size() > sRoot.size() && RealPath(sExisting).empty())
        sExisting = sExisting.substr(0, sExisting.find_last_of('/', sExisting.size() - 2) + 1);
    const std::string sRealExisting = RealPath(sExisting);
    if (sRealRoot.empty() || sRealExisting.compare(0, sRealRoot.size(), sRealRoot) != 0)
        return refuse();
    if (!CreatePathDirectories(sPath, error))
        return false;
    const std::string sRealPath = RealPath(sPath);
    if (sRealRoot.empty() || sRealPath.compare(0, sRealRoot.size(), sRealRoot) != 0)
        return refuse();
    sResolved = sRealPath;
    return true;
}
