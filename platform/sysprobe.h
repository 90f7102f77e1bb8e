// Small probes of the operating system for the server's load and resource
// decisions: CPU load since the previous sample, physical memory, space of a
// file system, the mount point holding a path, and the process-wide limit on
// concurrent directory work.
//
// On Linux the counters come from /proc/stat and /proc/meminfo and the mount
// list from /proc/self/mounts; every probe that reads such a file has a form
// that takes its path, so that tests can point it at a fixture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CApiError;

inline constexpr const char* kProcStatPath = "/proc/stat";
inline constexpr const char* kProcMeminfoPath = "/proc/meminfo";
inline constexpr const char* kProcMountsPath = "/proc/self/mounts";
inline constexpr const char* kProcMountinfoPath = "/proc/self/mountinfo";

// ---- CPU load --------------------------------------------------------------

// The CPU time counters of the previous sample, all 0 at construction, so the
// first GetCpuLoad measures from system start.
class CCpuLoadSample {
public:
    enum { User, Nice, System, Interrupt, Idle, Count };

    // Guards m_nTimes; a leaf (the counters are read before it is taken).
    std::mutex m_mux;
    uint64_t m_nTimes[Count] = {};
};

// The five counters (user, nice, system, interrupt, idle) from the first line
// of a /proc/stat file: interrupt is irq + softirq + steal, idle is idle +
// iowait.  False when the line cannot be read.
bool ReadCpuTimes(const char* pszStatPath, uint64_t (&times)[CCpuLoadSample::Count]);

// The CPU load in whole percent since the previous call with the same sample
// (cut towards zero from the nearest per mille); 0 when the counters cannot
// be read.  A counter that went backwards counts as unchanged.
int GetCpuLoad(CCpuLoadSample& sample, const char* pszStatPath = kProcStatPath);

// ---- memory ----------------------------------------------------------------

// Physical memory in bytes.  free is the memory available to new work
// (MemAvailable, or MemFree on kernels without it), so that the page cache
// does not count as used.  Values that cannot be read stay 0; valid when
// total > 0.  Use in percent: (total - free) * 100 / total.
class CMemoryStatus {
public:
    CMemoryStatus() : CMemoryStatus(kProcMeminfoPath) {}
    explicit CMemoryStatus(const char* pszMeminfoPath);

    int64_t total = 0;
    int64_t free = 0;
    bool valid = false;
};

// Two-level numeric names of GetSysctlLong, with the numbers the server has
// always used for them.
namespace qvsysctl {
inline constexpr int CtlVm = 2;
inline constexpr int CtlHw = 6;
inline constexpr int HwNcpu = 3;
inline constexpr int HwPhysMem = 5;
inline constexpr int HwPageSize = 7;
inline constexpr int HwRealMem = 25;
inline constexpr int VmTotal = 1;
}  // namespace qvsysctl

// The value of a two-level name: hw.ncpu (online CPUs), hw.physmem and
// hw.realmem (bytes of memory), hw.pagesize; 0 for any other name or when it
// cannot be read.
long GetSysctlLong(int nFirst, int nSecond);

// The virtual-memory totals in the 48-byte layout the server reads; only the
// free-page count and the used real-memory pages are filled on Linux.
struct CVmTotal {
    int16_t t_rq = 0;
    int16_t t_dw = 0;
    int16_t t_pw = 0;
    int16_t t_sl = 0;
    int16_t t_sw = 0;
    uint32_t t_vm = 0;
    uint32_t t_avm = 0;
    uint32_t t_rm = 0;
    uint32_t t_arm = 0;
    uint32_t t_vmshr = 0;
    uint32_t t_avmshr = 0;
    uint32_t t_rmshr = 0;
    uint32_t t_armshr = 0;
    uint32_t t_free = 0;
};
static_assert(sizeof(CVmTotal) == 48, "the virtual-memory totals are 48 bytes");

// False (buffer all 0) when the memory figures cannot be read.
bool GetVmTotal(CVmTotal& buffer, const char* pszMeminfoPath = kProcMeminfoPath);

// ---- file systems ----------------------------------------------------------

// Total and available space in KiB (available: to unprivileged users).  Both
// are first set to 1.0; on failure the record holds the system error + "
// (path)" and the result is false.
bool GetFileSystemSpace(const char* pszPath, double& dTotal, double& dAvailable, CApiError& err);

// used * 100 / (used + available to unprivileged users), the figure df
// shows; 0 when the file system cannot be read or the sum is 0.
double GetFileSystemUsedPercent(const char* pszPath);

// The mount point of the file system that holds the absolute path: the
// longest leading part of the path that is a mount point in the list (later
// mounts first, as they hide earlier ones).  False for an empty or relative
// path or when the list cannot be read.
bool GetMountPoint(const char* pszPath, std::string& sResult, const char* pszMountsPath = kProcMountsPath);

// One mounted file system of the mount table: its mount point and the type
// name of its file system.
struct MountTableEntry {
    std::string sMountPoint;
    std::string sType;
};

// The mount table as the kernel lists it (/proc/self/mountinfo: the fifth
// field the mount point, the first field after the lone "-" the type), in
// table order, names unescaped.  Only the table is read: no mounted file
// system is asked anything, so a network mount that does not answer cannot
// block the call.  Lines without a mount point or a type are skipped.  False
// when the table cannot be read.
bool ReadMountTable(std::vector<MountTableEntry>& entries, const char* pszMountinfoPath = kProcMountinfoPath);

// ---- concurrent directory work ---------------------------------------------

// Callers wait while the number of holders is greater than the limit, so
// limit + 1 holders work at the same time.
class CQvDirLimit {
public:
    CQvDirLimit() = default;
    ~CQvDirLimit();
    CQvDirLimit(const CQvDirLimit&) = delete;
    CQvDirLimit& operator=(const CQvDirLimit&) = delete;

    // A positive n becomes the limit; every waiter re-checks.
    void SetLimit(int64_t n);
    void Acquire();
    // One holder fewer (never below 0); one waiter is woken.
    void Release();
    // Forgets every holder and lets every waiter re-check.
    void ReleaseAll();

    int64_t Count();
    int64_t Limit();

private:
    // Guards the count, the limit and the holders; a leaf (waiters wait on
    // m_cv with it).
    std::mutex m_mux;
    std::condition_variable m_cv;
    int64_t count = 0;
    int64_t limit = 5;
};

extern CQvDirLimit g_DirLimit;

// Holds a place of the limit for its lifetime when the mode is 1; any other
// mode does nothing.
class CQvDirLimitGuard {
public:
    explicit CQvDirLimitGuard(int nMode, CQvDirLimit& limit = g_DirLimit);
    ~CQvDirLimitGuard();
    CQvDirLimitGuard(const CQvDirLimitGuard&) = delete;
    CQvDirLimitGuard& operator=(const CQvDirLimitGuard&) = delete;

private:
    CQvDirLimit& m_Limit;
    int m_nMode;
};
