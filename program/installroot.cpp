/*
 * Finds the directory a program's files live under, from an environment value or else from the
 * path of the running executable. The result is built in locals and copied out last, so a failed
 * step leaves the caller's root as it was.
 */
#include "program/installroot.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/platform.h"

namespace {

// The running program, as the kernel knows it.
constexpr const char* kRunningProgram = "/proc/self/exe";

bool RealPathOf(const char* pszPath, std::string& sOut, std::string& sError)
{
    char szResolved[PATH_MAX];
    if (realpath(pszPath, szResolved) == nullptr) {
        sError = std::string("Failed to resolve path: ") + pszPath;
        return false;
    }
    sOut = szResolved;
    return true;
}

} // namespace

bool ResolveInstallRoot(const char* pszHome, const char* pszVariable, std::string& sRoot, std::string& sError)
{
    if (pszHome != nullptr) {
        // An empty value fails here too, since its first character is the NUL; only a null pointer
        // selects the program's own directory.
        if (pszHome[0] != '/') {
            sError = std::string(pszVariable) + " must be an absolute path: '" + pszHome + "'";
            return false;
        }
        std::string sHome;
        if (!RealPathOf(pszHome, sHome, sError))
            return false;
        struct stat st {};
        // realpath also resolves a regular file, so the type needs its own test.
        if (stat(sHome.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            sError = std::string(pszVariable) + " is not a directory: '" + pszHome + "'";
            return false;
        }
        sRoot = sHome;
        return true;
    }
    std::string sProgram;
    if (!RealPathOf(kRunningProgram, sProgram, sError))
        return false;
    const std::string::size_type nSlash = sProgram.rfind('/');
    // /opt/qv/server gives /opt/qv; for /server the slash is at 0 and the substring would be
    // empty, so "/" is named outright.
    sRoot = (nSlash == 0 || nSlash == std::string::npos) ? "/" : sProgram.substr(0, nSlash);
    return true;
}

bool InitInstallRoot(const char* pszVariable, std::string& sRoot, std::string& sError)
{
    std::string sResolved;
    if (!ResolveInstallRoot(std::getenv(pszVariable), pszVariable, sResolved, sError))
        return false;
    sRoot = sResolved;
    // The root directory becomes an empty prefix, giving /var/log and not //var/log.
    PlatformSetPrivateDir((sResolved == "/" ? std::string() : sResolved) + "/var/log");
    return true;
}
