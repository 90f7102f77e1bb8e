/*
 * Supplies the answers the file API acts on when a test wants an operation to fail. Two mechanisms
 * stand side by side: an installed injector, reached through g_FSFaultInject, counts operations
 * per kind under its mutex, while the process-wide short reads and failed writes match a
 * descriptor's path against fragments and spend an atomic budget. The setters must run while no
 * other thread reads or writes files, because the fragment lists have no lock.
 */
#include "platform/platformfsfaults.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platformfs {

namespace {

CFSFaultInjector* g_pInstalled = nullptr;

// The fragments of SetShortReadPaths; read without a lock, so changed only
// while no other thread reads.
std::vector<std::string> g_ShortReadPaths;
std::atomic<bool> g_bShortReads{false};
std::atomic<uint64_t> g_nShortReadsLeft{0};
std::atomic<uint64_t> g_nShortReadsGiven{0};

// The same for SetFailedWritePaths.
std::vector<std::string> g_FailedWritePaths;
std::atomic<bool> g_bFailedWrites{false};
std::atomic<uint64_t> g_nWritesToPass{0};
std::atomic<uint64_t> g_nFailedWritesGiven{0};

// The path the system names the descriptor's file by; empty when it cannot.
std::string DescriptorPath(int fd)
{
    // readlink adds no terminating null, so the string is built from the returned length. A longer
    // path is cut at 4095 bytes, and a fragment beyond that point is not found.
    char szLink[64];
    std::snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
    char szPath[4096];
    const ssize_t nLength = readlink(szLink, szPath, sizeof(szPath) - 1);
    if (nLength <= 0)
        return std::string();
    return std::string(szPath, static_cast<size_t>(nLength));
}

bool HoldsAny(const std::string& sPath, const std::vector<std::string>& fragments)
{
    if (sPath.empty())
        return false;
    for (const std::string& sFragment : fragments)
        if (sPath.find(sFragment) != std::string::npos)
            return true;
    return false;
}

// Takes one from the count unless it is 0; true when it was 0.
bool CountDown(std::atomic<uint64_t>& nCount)
{
    // A failed exchange reloads nLeft, so concurrent callers never take the same unit or push the
    // count below 0. From 1, the first call leaves 0 and returns false; the next returns true.
    uint64_t nLeft = nCount.load();
    while (nLeft > 0 && !nCount.compare_exchange_weak(nLeft, nLeft - 1)) {
    }
    return nLeft == 0;
}

}  // namespace

CFSFaultInjector::CFSFaultInjector()
{
    if (g_pInstalled != nullptr) {
        std::fputs("CFSFaultInjector: an injector is installed already\n", stderr);
        std::abort();
    }
    g_pInstalled = this;
    g_FSFaultInject = &CFSFaultInjector::Inject;
}

CFSFaultInjector::~CFSFaultInjector()
{
    g_FSFaultInject = nullptr;
    g_pInstalled = nullptr;
}

void CFSFaultInjector::Arm(FSFaultKind eKind, unsigned nCall, int nErrno)
{
    std::lock_guard<std::mutex> lock(m_mux);
    Slot& slot = m_Slots[static_cast<int>(eKind)];
    // A fresh slot also clears the count and bFired, so Count and Fired speak only of the latest
    // arming.
    slot = Slot();
    // An errno of 0 would mean success to the caller, so it disarms the kind instead.
    slot.nFailAt = nErrno != 0 ? nCall : 0;
    slot.nErrno = nErrno;
}

void CFSFaultInjector::ArmKill(FSFaultKind eKind, unsigned nCall)
{
    std::lock_guard<std::mutex> lock(m_mux);
    Slot& slot = m_Slots[static_cast<int>(eKind)];
    slot = Slot();
    slot.nFailAt = nCall;
    slot.bKill = nCall != 0;
}

unsigned CFSFaultInjector::Count(FSFaultKind eKind) const
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Slots[static_cast<int>(eKind)].nCount;
}

bool CFSFaultInjector::Fired(FSFaultKind eKind) const
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Slots[static_cast<int>(eKind)].bFired;
}

int CFSFaultInjector::Inject(FSFaultKind eKind)
{
    return g_pInstalled != nullptr ? g_pInstalled->Next(eKind) : 0;
}

int CFSFaultInjector::Next(FSFaultKind eKind)
{
    std::lock_guard<std::mutex> lock(m_mux);
    Slot& slot = m_Slots[static_cast<int>(eKind)];
    ++slot.nCount;
    // Equality makes the fault fire once: armed with nCall 2, the calls return 0, nErrno, 0, while
    // the count goes on.
    if (slot.nFailAt == 0 || slot.nCount != slot.nFailAt)
        return 0;
    slot.bFired = true;
    if (slot.bKill) {
        // The signal ends the process; the operation never runs.
        kill(getpid(), SIGKILL);
        // Keeps this thread from returning, and so from running the operation, should the signal
        // take effect late.
        for (;;)
            pause();
    }
    return slot.nErrno;
}

void SetShortReadPaths(const std::vector<std::string>& fragments, uint64_t nLimit)
{
    g_bShortReads.store(false);
    g_nShortReadsLeft.store(nLimit);
    g_nShortReadsGiven.store(0);
    g_ShortReadPaths.clear();
    for (const std::string& sFragment : fragments)
        if (!sFragment.empty())
            g_ShortReadPaths.push_back(sFragment);
    g_bShortReads.store(!g_ShortReadPaths.empty());
}

unsigned ShortenedReadSize(int fd, unsigned nSize)
{
    // Relaxed is enough because the list is set before the reading threads start. Testing the
    // switch first also spares ordinary reads the readlink.
    if (!g_bShortReads.load(std::memory_order_relaxed))
        return nSize;
    if (!HoldsAny(DescriptorPath(fd), g_ShortReadPaths))
        return nSize;
    // Counted only after the path matched, so reads of other files use up none of the limit.
    if (CountDown(g_nShortReadsLeft))
        return nSize;
    g_nShortReadsGiven.fetch_add(1);
    // Rounds down: 7 bytes become 3, and 1 becomes 0, which the reader sees as the end of the
    // file.
    return nSize / 2;
}

uint64_t ShortReadsGiven()
{
    return g_nShortReadsGiven.load();
}

void SetFailedWritePaths(const std::vector<std::string>& fragments, uint64_t nPass)
{
    g_bFailedWrites.store(false);
    g_nWritesToPass.store(nPass);
    g_nFailedWritesGiven.store(0);
    g_FailedWritePaths.clear();
    for (const std::string& sFragment : fragments)
        if (!sFragment.empty())
            g_FailedWritePaths.push_back(sFragment);
    // Turned on last, once list and counters are complete; a list of only empty fragments leaves
    // it off.
    g_bFailedWrites.store(!g_FailedWritePaths.empty());
}

uint64_t FailedWritesGiven()
{
    return g_nFailedWritesGiven.load();
}

bool WriteFailsForPath(int fd)
{
    if (!g_bFailedWrites.load(std::memory_order_relaxed))
        return false;
    if (!HoldsAny(DescriptorPath(fd), g_FailedWritePaths))
        return false;
    // Here the budget is of successes: with nPass 2, two matching writes pass and the third and
    // later ones fail.
    if (!CountDown(g_nWritesToPass))
        return false;
    g_nFailedWritesGiven.fetch_add(1);
    return true;
}

}  // namespace platformfs
