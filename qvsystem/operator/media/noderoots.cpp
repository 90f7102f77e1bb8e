#include "qvsystem/operator/media/noderoots.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/config/configfile.h"

namespace noderoots {
namespace {

constexpr int32_t kKeyType = 0x301;

// Guards the two root lists; a leaf.
std::mutex g_RootsMutex;
std::vector<std::string> g_MediaRoots;   // under g_RootsMutex
std::vector<std::string> g_ImportRoots;  // under g_RootsMutex

// The components of an absolute path, empty ones and "." dropped; false for
// a relative path or one with "..".
bool SplitComponents(const std::string& sPath, std::vector<std::string>& parts)
{
    if (sPath.empty() || sPath[0] != '/')
        return false;
    size_t nStart = 1;
    while (nStart <= sPath.size()) {
        size_t nEnd = sPath.find('/', nStart);
        if (nEnd == std::string::npos)
            nEnd = sPath.size();
        std::string sPart = sPath.substr(nStart, nEnd - nStart);
        if (sPart == "..")
            return false;
        if (!sPart.empty() && sPart != ".")
            parts.push_back(std::move(sPart));
        nStart = nEnd + 1;
    }
    return true;
}

std::string Resolved(const std::string& sPath)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(sPath.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool Inside(const std::string& sPath, const std::string& sRoot)
{
    if (sRoot == "/")
        return true;
    return sPath.compare(0, sRoot.size(), sRoot) == 0 && (sPath.size() == sRoot.size() || sPath[sRoot.size()] == '/');
}

}  // namespace

void SetMediaRoots(std::vector<std::string> roots)
{
    std::lock_guard<std::mutex> lock(g_RootsMutex);
    g_MediaRoots = std::move(roots);
}

void SetImportRoots(std::vector<std::string> roots)
{
    std::lock_guard<std::mutex> lock(g_RootsMutex);
    g_ImportRoots = std::move(roots);
}

std::vector<std::string> MediaRoots()
{
    std::lock_guard<std::mutex> lock(g_RootsMutex);
    return g_MediaRoots;
}

std::vector<std::string> ImportRoots()
{
    std::lock_guard<std::mutex> lock(g_RootsMutex);
    return g_ImportRoots;
}

std::vector<std::string> SplitRoots(const std::string& sText)
{
    std::vector<std::string> roots;
    size_t nStart = 0;
    while (nStart <= sText.size()) {
        size_t nEnd = sText.find(';', nStart);
        if (nEnd == std::string::npos)
            nEnd = sText.size();
        std::string sRoot = sText.substr(nStart, nEnd - nStart);
        while (!sRoot.empty() && (sRoot.front() == ' ' || sRoot.front() == '\t'))
            sRoot.erase(0, 1);
        while (!sRoot.empty() && (sRoot.back() == ' ' || sRoot.back() == '\t'))
            sRoot.pop_back();
        if (!sRoot.empty())
            roots.push_back(std::move(sRoot));
        nStart = nEnd + 1;
    }
    return roots;
}

void ReadRoots(const CConfigFile& config)
{
    const char* pszMedia = config.GetValue("Media Roots");
    const char* pszImport = config.GetValue("Import Roots");
    SetMediaRoots(pszMedia != nullptr ? SplitRoots(pszMedia) : std::vector<std::string>{});
    SetImportRoots(pszImport != nullptr ? SplitRoots(pszImport) : std::vector<std::string>{});
}

std::string ResolveRequestPath(const std::string& sPath)
{
    std::vector<std::string> parts;
    if (!SplitComponents(sPath, parts))
        return {};
    // The longest prefix that exists, resolved; the rest as written (none
    // of it exists, so none of it is a link).
    size_t nExisting = parts.size();
    std::string sBase;
    for (;; --nExisting) {
        std::string sPrefix = "/";
        for (size_t i = 0; i < nExisting; ++i)
            sPrefix += (i > 0 ? "/" : "") + parts[i];
        sBase = Resolved(sPrefix);
        if (!sBase.empty() || nExisting == 0)
            break;
    }
    if (sBase.empty())
        return {};
    for (size_t i = nExisting; i < parts.size(); ++i) {
        if (sBase.back() != '/')
            sBase += '/';
        sBase += parts[i];
    }
    return sBase;
}

bool CheckUnderRoots(const std::string& sPath, const std::vector<std::string>& roots, CApiError& error)
{
    const std::string sResolved = ResolveRequestPath(sPath);
    if (!sResolved.empty())
        for (const std::string& sRoot : roots) {
            if (sRoot.empty() || sRoot[0] != '/')
                continue;
            const std::string sResolvedRoot = Resolved(sRoot);
            if (!sResolvedRoot.empty() && Inside(sResolved, sResolvedRoot))
                return true;
        }
    SetKeyError(error, kKeyType, "QVERR_PATH_OUTSIDE_ROOTS", sPath);
    return false;
}

}  // namespace noderoots
