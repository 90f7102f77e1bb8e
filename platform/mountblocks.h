// The size of mounted file systems asked under a time limit: statvfs of a
// network mount whose server is away may not return for minutes, and the
// caller (the storage mount check) must not hang with it.
//
//   CMountBlocksProbe probe;
//   std::vector<uint64_t> blocks;
//   if (probe.Probe({"/", "/storage1"}, std::chrono::seconds(10), blocks) != CMountBlocksProbe::kAnswered)
//       ... the file systems did not answer in time ...
//
// The questions go to one protected thread of the probe's own
// (StartDetachedThread), which the caller waits for at most the limit.  A
// thread that is still waiting for a file system when its caller gave up
// keeps the probe busy: the next Probe starts no second thread and answers
// kBusy at once, so a file system that never answers holds one thread, not
// one per call.  The thread holds only shared state, never the probe or the
// caller's data, so either may go while it waits.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMountBlocksProbe {
public:
    // How a file system is asked; ::statvfs unless a test gives another.
    using StatFunction = int (*)(const char* pszPath, struct statvfs* pInfo);

    enum EResult {
        kAnswered,  // blocks holds one count per path
        kTimedOut,  // the thread did not answer within the limit
        kBusy,      // an earlier call's thread still waits for its answer
        kNoThread,  // no thread could be started
    };

    explicit CMountBlocksProbe(StatFunction pfnStat = &::statvfs) : m_pfnStat(pfnStat) {}
    CMountBlocksProbe(const CMountBlocksProbe&) = delete;
    CMountBlocksProbe& operator=(const CMountBlocksProbe&) = delete;

    // The total block count (f_blocks) of each path's file system, in the
    // order of the paths; 0 for a path whose statvfs fails.  blocks is
    // replaced on kAnswered only.  Any thread; calls are serialised.
    EResult Probe(const std::vector<std::string>& paths, std::chrono::milliseconds limit,
                  std::vector<uint64_t>& blocks);

private:
    struct SRound;

    const StatFunction m_pfnStat;
    // Guards m_pPending and serialises the calls; under it only the thread
    // start's handshake and the round's own lock (a leaf) are taken.
    std::mutex m_Lock;
    // The round whose thread has not answered yet; null when none.
    std::shared_ptr<SRound> m_pPending;
};
