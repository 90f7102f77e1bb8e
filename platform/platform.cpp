// Platform services: identity, environment and time, access tests, host
// look-ups, the private directory and the default configuration file.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"

// Thin layers over the C library give the program its clock, environment, access tests, host
// look-ups and paths. Shared state is the mutex over the environment and mktime, this program id,
// and the private directory behind ThePrivateDir. The id starts at -1, which has no row in
// GetDefaultConfigFile, so GetConfigFilePath fails until a known id is set. A relative diagnostic
// name goes through PlatformPrivateFilePath to PlatformGetPrivateDir, which on its first call
// settles the directory from InstallRoot and keeps it. PlatformSetPrivateDir therefore has to come
// before the first path is asked for if all paths are to agree.
int32_t g_nProductionID = -1;
std::mutex g_muxSetenvMktime;

// ---- descriptors -----------------------------------------------------------

bool PlatformWriteAll(int nFd, const void* p, size_t n)
{
    const char* pNext = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t nDone = write(nFd, pNext, n);
        if (nDone < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // With n = 100 and 60 bytes taken, pNext moves on by 60 and the next pass asks for the
        // remaining 40.
        pNext += nDone;
        n -= static_cast<size_t>(nDone);
    }
    return true;
}

// ---- environment and time ------------------------------------------------

int QV_setenv(const char* pszName, const char* pszValue, int nOverwrite)
{
    std::lock_guard<std::mutex> lock(g_muxSetenvMktime);
    return setenv(pszName, pszValue, nOverwrite);
}

int QV_unsetenv(const char* pszName)
{
    std::lock_guard<std::mutex> lock(g_muxSetenvMktime);
    return unsetenv(pszName);
}

time_t QV_mktime(struct tm* pTm)
{
    std::lock_guard<std::mutex> lock(g_muxSetenvMktime);
    // mktime also normalises the caller's struct in place: 32 January becomes 1 February.
    return mktime(pTm);
}

void PlatformLocalTime(long nTime, struct tm* pOut)
{
    time_t t = nTime < 0 ? 0 : static_cast<time_t>(nTime);
    localtime_r(&t, pOut);
}

double PlatformHighResTime()
{
    struct timeval tv;
    // The fallback has whole seconds only, so a result without a fraction is possible.
    if (gettimeofday(&tv, nullptr) != 0)
        return static_cast<double>(time(nullptr));
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

uint64_t PlatformClockCount()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // 12 s and 345678 us give 12345. This is the wall clock, so setting the clock back makes a
    // later call return less.
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

void SetBoostXTime(xtime& xt, int nSeconds)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Only the seconds move, so nsec stays within 0 to 999999999 and needs no carry.
    xt.sec = static_cast<int64_t>(ts.tv_sec) + nSeconds;
    xt.nsec = static_cast<int32_t>(ts.tv_nsec);
}

void PlatformSleep(int nSeconds)
{
    // Zero or a negative time returns at once.
    if (nSeconds > 0)
        std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
}

void PlatformSleepMs(int nMilliseconds)
{
    if (nMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

// ---- access tests and platform switches ----------------------------------

bool PlatformAccess(const char* pszPath, enumPlatformAccessType eType)
{
    int nMode;
    switch (eType) {
    case PlatformAccessRead: nMode = R_OK; break;
    case PlatformAccessWrite: nMode = W_OK; break;
    case PlatformAccessReadWrite: nMode = R_OK | W_OK; break;
    default: nMode = F_OK; break;
    }
    // access() judges by the real user and group, not the effective ones.
    return access(pszPath, nMode) == 0;
}

int PlatformFileExist(const char* pszPath, CApiError& err)
{
    if (access(pszPath, F_OK) == 0)
        return 1;
    // Only ENOENT counts as absent. A path that leads through a regular file gives ENOTDIR and so
    // 2, as does a directory that may not be searched.
    if (errno == ENOENT)
        return 0;
    err.SetSystemError();
    err.AddErrorText(pszPath);
    return 2;
}

void SetSupportLongPath(bool) {}

bool IsVMRunning()
{
    return false;
}

// ---- host, network and system --------------------------------------------

bool GetHostName(std::string& sOut)
{
    struct utsname un;
    if (uname(&un) == 0) {
        sOut = un.nodename;
        return true;
    }
    char szName[1024];
    if (gethostname(szName, sizeof(szName)) == 0) {
        // gethostname may leave a truncated name without its NUL.
        szName[sizeof(szName) - 1] = '\0';
        sOut = szName;
        return true;
    }
    // Text is stored on failure too, because the form without arguments drops the result and
    // returns the string as it is.
    sOut = "Unknown hostname";
    return false;
}

std::string GetHostName()
{
    std::string s;
    GetHostName(s);
    return s;
}

std::string PlatformGetFullHostName(const std::string& sHost)
{
    return sHost;
}

std::string PlatformGetDomainName(const std::string& sHost, const std::string&)
{
    return sHost;
}

bool PlatformIsDomainName(const std::string&, const std::string&)
{
    return false;
}

bool PlatformGetSystemVersion(std::string& sOut)
{
    struct utsname un;
    if (uname(&un) != 0) {
        sOut.clear();
        return false;
    }
    sOut = std::string(un.sysname) + " " + un.release + " " + un.version;
    return true;
}

bool PlatformHostIpAddr(char* pszOut)
{
    char szName[1023];
    if (gethostname(szName, sizeof(szName) - 1) != 0)
        return false;
    // The call was told of one byte less, so this last byte is free for the NUL.
    szName[sizeof(szName) - 1] = '\0';

    // getaddrinfo is the thread-safe form of the IPv4 host look-up; one socket
    // type so that every address comes once.
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* pList = nullptr;
    if (getaddrinfo(szName, nullptr, &hints, &pList) != 0 || pList == nullptr)
        return false;

    std::string sList;
    for (struct addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        if (p->ai_family != AF_INET)
            continue;
        const unsigned char* b = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const struct sockaddr_in*>(p->ai_addr)->sin_addr);
        char szAddr[32];
        snprintf(szAddr, sizeof(szAddr), "%d.%d.%d.%d,", b[0], b[1], b[2], b[3]);
        sList += szAddr;
    }
    freeaddrinfo(pList);
    if (sList.empty())
        return false;
    sList.pop_back();  // the last comma
    // The copy includes the NUL. On every earlier false return pszOut has not been touched.
    memcpy(pszOut, sList.c_str(), sList.size() + 1);
    return true;
}

bool PlatformGetPortbyName(const char* pszService, int nProtocol, int& nPort)
{
    struct servent entry;
    struct servent* pResult = nullptr;
    char szBuffer[4096];
    // Both results are tested, since a service that is not listed can come back as 0 with a null
    // pResult.
    if (getservbyname_r(pszService, nProtocol == 1 ? "tcp" : "udp", &entry, szBuffer,
                        sizeof(szBuffer), &pResult) != 0 ||
        pResult == nullptr)
        return false;
    // s_port is in network order: port 80 reads as 20480 on a little-endian host until ntohs swaps
    // it.
    nPort = ntohs(static_cast<uint16_t>(pResult->s_port));
    return true;
}

// ---- service hooks -------------------------------------------------------

bool PlatformRegisterServiceHandler(void (*)(int), CApiError&)
{
    // The callback is dropped and not called; success lets the caller carry on.
    return true;
}

bool PlatformSetServiceState(int, CApiError&)
{
    return true;
}

bool PlatformIsServiceAccount(const char*)
{
    return false;
}

// ---- private directory ---------------------------------------------------

namespace {

// The private directory: empty until set or first asked for.  A
// function-local static, so that other static objects may set or ask for it
// from their constructors.  The mutex guards sDir; a leaf, taken under
// g_Debug's lock (the trace file's path).
struct PrivateDir {
    std::mutex mux;
    std::string sDir;
};

PrivateDir& ThePrivateDir()
{
    static PrivateDir s_Dir;
    return s_Dir;
}

// $QVSHOME_DIR, or else the real directory of the running program.
std::string InstallRoot()
{
    const char* pszHome = getenv("QVSHOME_DIR");
    if (pszHome != nullptr && *pszHome != '\0') {
        std::string s(pszHome);
        platformfs::RemoveLastSlash(s);
        // A value of just "/" is empty by now, so it counts as unset and the program's own
        // directory is used.
        if (!s.empty())
            return s;
    }
    char szExe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (n > 0) {
        // readlink writes no NUL; the size passed above leaves room for this one.
        szExe[n] = '\0';
        std::string s(szExe);
        std::string::size_type pos = s.rfind('/');
        // "/opt/qvs/bin/prog" gives "/opt/qvs/bin". For "/prog" the slash is at 0 and the cut
        // would be empty, so the function ends with "/".
        if (pos != std::string::npos && pos > 0)
            return s.substr(0, pos);
    }
    return "/";
}

}  // namespace

void PlatformSetPrivateDir(const std::string& sDir)
{
    PrivateDir& dir = ThePrivateDir();
    std::lock_guard<std::mutex> lock(dir.mux);
    dir.sDir = sDir;
    // "/" must stay whole: cut to nothing it would read as not set, and PlatformGetPrivateDir
    // would put the default in its place. Setting an empty string does bring the default back.
    if (dir.sDir.size() > 1)
        platformfs::RemoveLastSlash(dir.sDir);
}

std::string PlatformGetPrivateDir()
{
    PrivateDir& dir = ThePrivateDir();
    std::lock_guard<std::mutex> lock(dir.mux);
    if (dir.sDir.empty()) {
        // Worked out once under the lock and then kept, so a later change of QVSHOME_DIR has no
        // effect.
        std::string sRoot = InstallRoot();
        // Keeps the result at "/var/log" rather than "//var/log".
        if (sRoot == "/")
            sRoot.clear();
        dir.sDir = sRoot + "/var/log";
    }
    return dir.sDir;
}

bool PlatformMakePrivateDir(CApiError& err)
{
    return platformfs::MakeSureDirExists(PlatformGetPrivateDir().c_str(), &err, nullptr);
}

std::string PlatformPrivateFilePath(const std::string& sName)
{
    if (!sName.empty() && sName[0] == '/')
        return sName;
    std::string sPath = PlatformGetPrivateDir();
    platformfs::AddLastSlash(sPath);
    return sPath + sName;
}

// ---- default configuration file ------------------------------------------

bool GetDefaultConfigFile(int32_t nProgram, std::string& sPath)
{
    static const struct {
        int32_t nId;
        const char* pszPath;
    } s_Table[] = {
        {0, "/etc/qvsys.cfg"},
        {11, "/etc/qvcmdd.cfg"},
    };
    for (const auto& row : s_Table) {
        if (row.nId == nProgram) {
            sPath = row.pszPath;
            return true;
        }
    }
    return false;
}

bool GetConfigFilePath(char* pszOut)
{
    std::string sPath;
    if (!GetDefaultConfigFile(g_nProductionID, sPath))
        return false;
    strcpy(pszOut, sPath.c_str());
    return true;
}
