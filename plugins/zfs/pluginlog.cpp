#include "pluginlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

const char* const kDefaultLogFile = "arrlib-freebsdzfs.log";
const char* const kLevelVariable = "ARRLIB_BSD_ZFS_LOGLEVEL";
const char* const kFileVariable = "ARRLIB_BSD_ZFS_LOGFILE";
const char* const kBanner = "### ARRLIB BSD ZFS LOG ###";
const int kOlderFiles = 5;

const char* LevelTag(Logger::LogLevel level)
{
    switch (level) {
    case Logger::ERROR: return "ERROR: ";
    case Logger::WARN: return "WARN: ";
    case Logger::INFO: return "INFO: ";
    case Logger::DEBUG: return "DEBUG: ";
    }
    return "";
}

void WriteAll(int fd, const std::string& s)
{
    const char* p = s.data();
    size_t nLeft = s.size();
    while (nLeft > 0) {
        const ssize_t n = write(fd, p, nLeft);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        nLeft -= static_cast<size_t>(n);
    }
}

// The first line of the open file (without its line feed), at most
// cbMax bytes of it.
std::string FirstLine(int fd, size_t cbMax)
{
    std::string sLine;
    char buffer[256];
    off_t off = 0;
    while (sLine.size() < cbMax) {
        const ssize_t n = pread(fd, buffer, sizeof(buffer), off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const char* pEnd = static_cast<const char*>(memchr(buffer, '\n', static_cast<size_t>(n)));
        if (pEnd != nullptr) {
            sLine.append(buffer, static_cast<size_t>(pEnd - buffer));
            break;
        }
        sLine.append(buffer, static_cast<size_t>(n));
        off += n;
    }
    return sLine;
}

// An open regular file of this process's owner that is empty or begins with
// the banner.
bool IsOwnLogFile(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return false;
    return st.st_size == 0 || FirstLine(fd, strlen(kBanner) + 1) == kBanner;
}

bool Exists(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 || errno != ENOENT;
}

// Renames without replacing what stands at the new name; false when
// something does or the rename fails.
bool RenameNoReplace(const std::string& sFrom, const std::string& sTo)
{
    if (renameat2(AT_FDCWD, sFrom.c_str(), AT_FDCWD, sTo.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the check and the rename are two steps.
    if (Exists(sTo))
        return false;
    return rename(sFrom.c_str(), sTo.c_str()) == 0;
}

} // namespace

int Logger::m_AppLogLevel = -1;
bool Logger::m_bInitialized = false;
int Logger::m_LogFileStream = -1;
pthread_mutex_t Logger::m_LogFileStream_Lock = PTHREAD_MUTEX_INITIALIZER;

Logger::Logger(LogLevel level) : m_Level(level)
{
    if (!Enabled(level))
        return;
    std::string sTime;
    GetTime(sTime);
    m_Text << sTime << " (" << getpid() << "," << reinterpret_cast<void*>(pthread_self()) << ") " << LevelTag(level);
}

Logger::~Logger()
{
    if (!Enabled(m_Level))
        return;
    std::string sLine = m_Text.str();
    sLine += '\n';
    pthread_mutex_lock(&m_LogFileStream_Lock);
    if (m_LogFileStream >= 0)
        WriteAll(m_LogFileStream, sLine);
    pthread_mutex_unlock(&m_LogFileStream_Lock);
}

void Logger::GetLogFilename(std::string& sOut)
{
    const char* p = getenv(kFileVariable);
    sOut = p != nullptr ? p : kDefaultLogFile;
}

void Logger::GetTime(std::string& sOut)
{
    const time_t now = time(nullptr);
    struct tm local;
    char buffer[64];
    if (localtime_r(&now, &local) == nullptr || strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local) == 0)
        buffer[0] = '\0';
    sOut = buffer;
}

bool Logger::IsArrlibLogfile(const std::string& sPath)
{
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    const int fd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool bOwn = IsOwnLogFile(fd);
    close(fd);
    return bOwn;
}

bool Logger::RotateLogfiles(const std::string& sPath)
{
    bool bAll = true;
    for (int n = kOlderFiles; n >= 0; --n) {
        const std::string sName = n == 0 ? sPath : sPath + "." + std::to_string(n);
        if (!IsArrlibLogfile(sName)) {
            bAll = false;
            continue;
        }
        if (!Exists(sName))
            continue;
        if (n == kOlderFiles) {
            unlink(sName.c_str());
            continue;
        }
        // Something left at the next name (a foreign file) keeps this one
        // where it is.
        if (!RenameNoReplace(sName, sPath + "." + std::to_string(n + 1)))
            bAll = false;
    }
    return bAll;
}

bool Logger::Initialize()
{
    if (m_bInitialized) {
        if (Enabled(WARN)) {
            Logger line(WARN);
            line << "Logger::Initialize() called when Logger is already initialized";
        }
        return true;
    }
    const char* pLevel = getenv(kLevelVariable);
    if (pLevel == nullptr) {
        m_AppLogLevel = -1;
        m_bInitialized = true;
        return true;
    }
    const std::string sLevel = pLevel;
    int nLevel = WARN;
    if (sLevel == "ERROR")
        nLevel = ERROR;
    else if (sLevel == "WARN")
        nLevel = WARN;
    else if (sLevel == "INFO")
        nLevel = INFO;
    else if (sLevel == "DEBUG")
        nLevel = DEBUG;

    std::string sPath;
    GetLogFilename(sPath);
    // A foreign file at the log's own name: logging stays off and nothing is
    // touched, the older copies included.
    if (!IsArrlibLogfile(sPath)) {
        m_AppLogLevel = -1;
        m_bInitialized = true;
        return true;
    }
    m_AppLogLevel = nLevel;
    RotateLogfiles(sPath);

    const int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    // What stands there now is checked on the open file itself: a file put
    // there after the test above is left as it is.
    if (!IsOwnLogFile(fd)) {
        close(fd);
        m_AppLogLevel = -1;
        m_bInitialized = true;
        return true;
    }
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return false;
    }
    fchmod(fd, 0600);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    std::string sTime;
    GetTime(sTime);
    std::string sHeader = std::string(kBanner) + "\n";
    sHeader += "    Log File      : " + sPath + "\n";
    sHeader += "    Creation Time : " + sTime + "\n";
    sHeader += "    Log Level     : " + std::to_string(nLevel) + "\n";
    pthread_mutex_lock(&m_LogFileStream_Lock);
    m_LogFileStream = fd;
    WriteAll(fd, sHeader);
    pthread_mutex_unlock(&m_LogFileStream_Lock);

    if (Enabled(INFO)) {
        Logger line(INFO);
        line << "Logger: initialized successfully.";
    }
    m_bInitialized = true;
    return true;
}
