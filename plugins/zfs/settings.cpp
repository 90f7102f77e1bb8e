#include "settings.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>

namespace zfsplugin {

namespace {

// The variable as a whole decimal number in [nMin, nMax].
bool ReadNumber(const char* pName, int nDefault, int nMin, int nMax, int& nOut, std::string& sError)
{
    const char* p = getenv(pName);
    if (p == nullptr || *p == '\0') {
        nOut = nDefault;
        return true;
    }
    char* pEnd = nullptr;
    errno = 0;
    const long n = strtol(p, &pEnd, 10);
    if (errno != 0 || pEnd == p || *pEnd != '\0' || n < nMin || n > nMax) {
        sError = std::string(pName) + " is not a number from " + std::to_string(nMin) + " to " +
                 std::to_string(nMax) + ": '" + p + "'";
        return false;
    }
    nOut = static_cast<int>(n);
    return true;
}

} // namespace

bool SshPort(int& nPort, std::string& sError)
{
    return ReadNumber("ARRLIB_BSD_ZFS_PORT", 22, 1, 65535, nPort, sError);
}

std::string KnownHostsFile()
{
    const char* p = getenv("ARRLIB_BSD_ZFS_KNOWNHOSTS");
    if (p != nullptr && *p != '\0')
        return p;
    Dl_info info;
    std::string sDir = ".";
    if (dladdr(reinterpret_cast<void*>(&KnownHostsFile), &info) != 0 && info.dli_fname != nullptr) {
        const std::string sLibrary = info.dli_fname;
        const size_t nSlash = sLibrary.rfind('/');
        if (nSlash != std::string::npos)
            sDir = nSlash == 0 ? "/" : sLibrary.substr(0, nSlash);
    }
    return sDir + "/zfs_known_hosts";
}

bool CommandTimeoutSeconds(int& nSeconds, std::string& sError)
{
    return ReadNumber("ARRLIB_BSD_ZFS_TIMEOUT", 120, 1, 86400, nSeconds, sError);
}

bool SubVolumeMode(std::string& sMode, std::string& sError)
{
    const char* p = getenv("ARRLIB_BSD_ZFS_MODE");
    if (p == nullptr || *p == '\0') {
        sMode = "0770";
        return true;
    }
    std::string s = p;
    bool bOctal = s.size() >= 3 && s.size() <= 4;
    for (char c : s)
        bOctal = bOctal && c >= '0' && c <= '7';
    if (bOctal && s.size() == 4 && s[0] != '0')
        bOctal = false;
    if (!bOctal) {
        sError = "ARRLIB_BSD_ZFS_MODE is not an octal mode from 000 to 0777: '" + s + "'";
        return false;
    }
    sMode = s;
    return true;
}

} // namespace zfsplugin
