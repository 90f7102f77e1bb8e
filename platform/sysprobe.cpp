// System probes over /proc, statfs and the mount list.
#include "platform/sysprobe.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"

CQvDirLimit g_DirLimit;

// ---- CPU load --------------------------------------------------------------

bool ReadCpuTimes(const char* pszStatPath, uint64_t (&times)[CCpuLoadSample::Count])
{
    std::ifstream in(pszStatPath);
    std::string sLine;
    if (!std::getline(in, sLine))
        return false;
    std::istringstream fields(sLine);
    std::string sLabel;
    fields >> sLabel;
    if (sLabel != "cpu")
        return false;
    // user nice system idle [iowait irq softirq steal ...]; the first four
    // are always there, older kernels lack the rest.
    uint64_t v[8] = {};
    int nRead = 0;
    while (nRead < 8 && fields >> v[nRead])
        ++nRead;
    if (nRead < 4)
        return false;
    times[CCpuLoadSample::User] = v[0];
    times[CCpuLoadSample::Nice] = v[1];
    times[CCpuLoadSample::System] = v[2];
    times[CCpuLoadSample::Idle] = v[3] + v[4];
    times[CCpuLoadSample::Interrupt] = v[5] + v[6] + v[7];
    return true;
}

int GetCpuLoad(CCpuLoadSample& sample, const char* pszStatPath)
{
    uint64_t now[CCpuLoadSample::Count];
    if (!ReadCpuTimes(pszStatPath, now))
        return 0;

    uint64_t nTotal = 0;
    uint64_t nIdle = 0;
    {
        std::lock_guard<std::mutex> lock(sample.m_mux);
        for (int i = 0; i < CCpuLoadSample::Count; ++i) {
            // The system-wide line can shrink when a CPU goes offline; such a
            // counter counts as unchanged rather than as a huge step.
            uint64_t nDiff = now[i] >= sample.m_nTimes[i] ? now[i] - sample.m_nTimes[i] : 0;
            sample.m_nTimes[i] = now[i];
            nTotal += nDiff;
            if (i == CCpuLoadSample::Idle)
                nIdle = nDiff;
        }
    }
    if (nTotal == 0)
        nTotal = 1;
    uint64_t nPermille = ((nTotal - nIdle) * 1000 + nTotal / 2) / nTotal;
    return static_cast<int>(nPermille / 10);
}

// ---- memory ----------------------------------------------------------------

namespace {

// MemTotal and the available memory (MemAvailable, else MemFree) in bytes.
bool ReadMeminfo(const char* pszPath, int64_t& nTotal, int64_t& nAvailable)
{
    nTotal = 0;
    nAvailable = 0;
    std::ifstream in(pszPath);
    std::string sLine;
    int64_t nFree = -1;
    int64_t nAvail = -1;
    while (std::getline(in, sLine)) {
        std::istringstream fields(sLine);
        std::string sKey;
        int64_t nKiB = 0;
        if (!(fields >> sKey >> nKiB) || nKiB < 0)
            continue;
        if (sKey == "MemTotal:")
            nTotal = nKiB * 1024;
        else if (sKey == "MemFree:")
            nFree = nKiB * 1024;
        else if (sKey == "MemAvailable:")
            nAvail = nKiB * 1024;
    }
    nAvailable = nAvail >= 0 ? nAvail : (nFree >= 0 ? nFree : 0);
    return nTotal > 0;
}

long PageSize()
{
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? n : 0;
}

}  // namespace

CMemoryStatus::CMemoryStatus(const char* pszMeminfoPath)
{
    ReadMeminfo(pszMeminfoPath, total, free);
    valid = total > 0;
}

long GetSysctlLong(int nFirst, int nSecond)
{
    using namespace qvsysctl;
    if (nFirst != CtlHw)
        return 0;
    switch (nSecond) {
    case HwNcpu: {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? n : 0;
    }
    case HwPageSize:
        return PageSize();
    case HwPhysMem:
    case HwRealMem: {
        int64_t nTotal = 0;
        int64_t nAvailable = 0;
        ReadMeminfo(kProcMeminfoPath, nTotal, nAvailable);
        return static_cast<long>(nTotal);
    }
    default:
        return 0;
    }
}

bool GetVmTotal(CVmTotal& buffer, const char* pszMeminfoPath)
{
    buffer = CVmTotal();
    int64_t nTotal = 0;
    int64_t nAvailable = 0;
    long nPage = PageSize();
    if (!ReadMeminfo(pszMeminfoPath, nTotal, nAvailable) || nPage <= 0)
        return false;
    buffer.t_free = static_cast<uint32_t>(nAvailable / nPage);
    buffer.t_rm = static_cast<uint32_t>((nTotal > nAvailable ? nTotal - nAvailable : 0) / nPage);
    return true;
}

// ---- file systems ----------------------------------------------------------

namespace {

// Block counts of statfs are in fragment units; older kernels leave the
// fragment size 0.
double BlockBytes(const struct statfs& sfs)
{
    return static_cast<double>(sfs.f_frsize > 0 ? sfs.f_frsize : sfs.f_bsize);
}

}  // namespace

bool GetFileSystemSpace(const char* pszPath, double& dTotal, double& dAvailable, CApiError& err)
{
    dTotal = 1.0;
    dAvailable = 1.0;
    struct statfs sfs;
    if (pszPath == nullptr || statfs(pszPath, &sfs) != 0) {
        if (pszPath == nullptr)
            errno = EINVAL;
        err.SetSystemError();
        err.AddErrorText(pszPath);
        return false;
    }
    double dBlock = BlockBytes(sfs);
    dTotal = static_cast<double>(sfs.f_blocks) * dBlock / 1024.0;
    dAvailable = static_cast<double>(sfs.f_bavail) * dBlock / 1024.0;
    return true;
}

double GetFileSystemUsedPercent(const char* pszPath)
{
    struct statfs sfs;
    if (pszPath == nullptr || statfs(pszPath, &sfs) != 0)
        return 0.0;
    double dUsed = static_cast<double>(sfs.f_blocks) - static_cast<double>(sfs.f_bfree);
    double dSum = dUsed + static_cast<double>(sfs.f_bavail);
    if (dSum == 0.0)
        return 0.0;
    return dUsed * 100.0 / dSum;
}

namespace {

// The mount list's names escape space, tab, newline and backslash as three
// octal digits after a backslash.
std::string UnescapeMountName(const std::string& sName)
{
    std::string sOut;
    for (size_t i = 0; i < sName.size(); ++i) {
        if (sName[i] == '\\' && i + 3 < sName.size()
            && sName[i + 1] >= '0' && sName[i + 1] <= '3' && sName[i + 2] >= '0' && sName[i + 2] <= '7'
            && sName[i + 3] >= '0' && sName[i + 3] <= '7') {
            sOut += static_cast<char>((sName[i + 1] - '0') * 64 + (sName[i + 2] - '0') * 8 + (sName[i + 3] - '0'));
            i += 3;
        } else {
            sOut += sName[i];
        }
    }
    return sOut;
}

// The mount points of a mount list (second field of each line), in list
// order.  Lines of any length are read whole.
bool ReadMountPoints(const char* pszPath, std::vector<std::string>& mounts)
{
    std::ifstream in(pszPath);
    if (!in)
        return false;
    std::string sLine;
    while (std::getline(in, sLine)) {
        std::istringstream fields(sLine);
        std::string sDevice;
        std::string sDir;
        if (fields >> sDevice >> sDir)
            mounts.push_back(UnescapeMountName(sDir));
    }
    return true;
}

}  // namespace

bool ReadMountTable(std::vector<MountTableEntry>& entries, const char* pszMountinfoPath)
{
    std::ifstream in(pszMountinfoPath);
    if (!in)
        return false;
    std::string sLine;
    while (std::getline(in, sLine)) {
        std::istringstream fields(sLine);
        std::vector<std::string> words;
        std::string sWord;
        while (fields >> sWord)
            words.push_back(sWord);
        // id, parent, device, root, mount point, options, optional fields,
        // "-", type, source, super options.
        if (words.size() < 5)
            continue;
        size_t nSeparator = 6;
        while (nSeparator < words.size() && words[nSeparator] != "-")
            ++nSeparator;
        if (nSeparator + 1 >= words.size())
            continue;
        entries.push_back({UnescapeMountName(words[4]), UnescapeMountName(words[nSeparator + 1])});
    }
    return true;
}

bool GetMountPoint(const char* pszPath, std::string& sResult, const char* pszMountsPath)
{
    if (pszPath == nullptr || pszPath[0] != platformfs::GetCharSeparator())
        return false;
    std::string sPath(pszPath);
    // "/" itself stays the root, not an empty path.
    if (sPath.size() > 1)
        platformfs::RemoveLastSlash(sPath);
    {
        // Touching the directory makes an automounted file system appear in
        // the list.
        CDirectoryReader reader;
        reader.Open(sPath.c_str());
    }

    std::vector<std::string> mounts;
    if (!ReadMountPoints(pszMountsPath, mounts))
        return false;

    for (;;) {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            if (*it == sPath) {
                sResult = *it;
                return true;
            }
        }
        if (sPath.size() < 2)
            return false;
        // The path begins with '/', so there is always a last separator; the
        // root stays as "/".
        size_t nCut = sPath.rfind('/');
        sPath.resize(nCut > 0 ? nCut : 1);
    }
}

// ---- concurrent directory work ---------------------------------------------

CQvDirLimit::~CQvDirLimit()
{
    ReleaseAll();
}

void CQvDirLimit::SetLimit(int64_t n)
{
    {
        std::lock_guard<std::mutex> lock(m_mux);
        if (n > 0)
            limit = n;
    }
    m_cv.notify_all();
}

void CQvDirLimit::Acquire()
{
    std::unique_lock<std::mutex> lock(m_mux);
    m_cv.wait(lock, [this] { return count <= limit; });
    ++count;
}

void CQvDirLimit::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mux);
        if (count > 0)
            --count;
    }
    m_cv.notify_one();
}

void CQvDirLimit::ReleaseAll()
{
    {
        std::lock_guard<std::mutex> lock(m_mux);
        count = 0;
    }
    // Every waiter re-checks; as many as the limit allows pass.
    m_cv.notify_all();
}

int64_t CQvDirLimit::Count()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return count;
}

int64_t CQvDirLimit::Limit()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return limit;
}

CQvDirLimitGuard::CQvDirLimitGuard(int nMode, CQvDirLimit& limit) : m_Limit(limit), m_nMode(nMode)
{
    if (m_nMode == 1)
        m_Limit.Acquire();
}

CQvDirLimitGuard::~CQvDirLimitGuard()
{
    if (m_nMode == 1)
        m_Limit.Release();
}
