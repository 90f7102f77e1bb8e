// Standard error copy of log lines and the system log's reachability.
#include "platform/logline.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

std::string FormatLogLines(std::chrono::system_clock::time_point tWhen, int nPriority,
                           const char* pszIdentity, long nPid, const char* pszText)
{
    using namespace std::chrono;
    const auto nMillis = duration_cast<milliseconds>(tWhen.time_since_epoch()).count();
    const std::time_t tSeconds = static_cast<std::time_t>(nMillis / 1000 - (nMillis % 1000 < 0));
    const int nMilli = static_cast<int>(((nMillis % 1000) + 1000) % 1000);
    std::tm tm{};
    gmtime_r(&tSeconds, &tm);
    char szPrefix[128];
    std::snprintf(szPrefix, sizeof(szPrefix), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s[%ld] %s: ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  nMilli, pszIdentity ? pszIdentity : "", nPid, LogLevelName(nPriority));

    std::string sOut;
    const char* p = pszText ? pszText : "";
    for (;;) {
        const char* pEnd = std::strchr(p, '\n');
        const size_t nLength = pEnd ? static_cast<size_t>(pEnd - p) : std::strlen(p);
        sOut += szPrefix;
        for (size_t i = 0; i < nLength; ++i)
            if (p[i] != '\r')
                sOut += p[i];
        sOut += '\n';
        if (pEnd == nullptr)
            break;
        p = pEnd + 1;
        if (*p == '\0')  // a text that ends with a line break gives no empty line
            break;
    }
    return sOut;
}

const char* LogLevelName(int nPriority)
{
    switch (nPriority) {
    case LOG_EMERG:
        return "emergency";
    case LOG_ALERT:
        return "alert";
    case LOG_CRIT:
        return "critical";
    case LOG_WARNING:
        return "warning";
    case LOG_NOTICE:
        return "notice";
    case LOG_INFO:
        return "info";
    case LOG_DEBUG:
        return "debug";
    default:
        return "error";
    }
}

bool IsLogSocketReachable(const std::string& sPath)
{
    sockaddr_un address{};
    if (sPath.empty() || sPath.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, sPath.c_str(), sPath.size() + 1);
    for (int nType : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = socket(AF_UNIX, nType | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        } while (rc != 0 && errno == EINTR);
        close(fd);
        if (rc == 0)
            return true;
    }
    return false;
}

void WriteToStandardError(const std::string& sText)
{
    PlatformWriteAll(STDERR_FILENO, sText.data(), sText.size());
}
