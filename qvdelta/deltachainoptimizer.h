// CDeltaChainOptimizer: rewrites one stored generation of a delta-coded
// file into a new file that stands on its own (a master, flag 0x8000) or
// that refers only to one chosen base generation (a delta of it, flag
// 0x4000), with every distinct block stored once.
//
//   CDeltaChainOptimizer optimizer(pActivity);
//   SOptimizeResult result;
//   if (!optimizer.OptimizeFile(account, client, set, application, directory, file, generation, base, err,
//                               result)) ...
//
// The generation is read through the delta restorer in block mode: every
// reconstruction entry is resolved to the block that holds its bytes, and
// the block (known by the MD5 of its stored bytes) is found among the
// base's blocks (a non-negative entry: the base's entry index), found among
// the blocks already written (the complement of that block's index), or
// written anew.  Layout of the file written (little-endian): the old data
// header re-encoded as version 23 with the delta bits replaced, the name as
// UTF-16, the ACL, the new blocks in the order first met, a 40-byte delta
// header (kind 2: data start, entries, blocks, base generation and its
// backup time), the compressed reconstruction info, the 8-byte info size
// (delta header + info) and, with flag 0x2000, the old file's last 16 bytes.
//
// Invariants:
// - Until the commit the old file stays in place; a failed or interrupted
//   rewrite leaves the temporary file to its writer, which discards it.
// - Every generation restores to the same bytes before and after a rewrite:
//   the new file keeps the old entry count and order, so later deltas that
//   name its entries still find the same bytes.
// - A base is used only when its digests could be read (some at least),
//   its chain is no longer than the backup set's delta-chain interval, it
//   carries the generation's IV, and its chain does not pass through the
//   generation being rewritten (that would make the two refer to each
//   other).  Otherwise the rewrite makes a master and says why to the owner
//   as a warning.
// - The owner is asked whether to stop before the file is opened, before
//   each entry and before each piece of the info copy; a stop fails with
//   "QVERR_OPTIMIZATION_INTERRUPTED" and the path.  Progress
//   ("QVERR_OPTIMIZATION_IN_PROGRESS", "QVERR_READ_SIGNATURE_IN_PROGRESS")
//   goes to the owner as information, at most once per 60 seconds at first
//   and once per 300 seconds after the first report.
//
// Works on the live storage (g_sPathManager).  Runs in its owner's thread;
// takes no lock (the caller holds its activity's backup-set lock).  One
// rewrite at a time per object.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "extendfs/dataheader.h"
#include "extendfs/extfspath.h"
#include "qvdelta/deltarestorer.h"
#include "util/charbuffer.h"

class CApiError;
class IStoppableErrorHolder;

// Whether a reader's failure came from the system below it (an I/O error,
// not a missing file): such a failure says nothing about the stored data,
// so the rewrite passes it on as it is instead of as a block that cannot
// be found, and callers keep the chain as a stop.
bool IsSystemReadFailure(const CApiError& error);

// The counters of one rewrite, in this order.
struct SOptimizeResult {
    int64_t nSizeChange = 0;     // new file size minus old file size
    int64_t nTwinBlocks = 0;     // entries whose block was already in the new file
    int64_t nBaseBlocks = 0;     // entries found among the base's blocks
    int64_t nWrittenBlocks = 0;  // blocks written to the new file
};

class CDeltaChainOptimizer {
public:
    // Seconds on a monotonic clock (the progress reports' timer).
    using Clock = int64_t (*)();

    // Error types of the reports and of the failures.
    static constexpr int32_t kInfoType = 0x101;
    static constexpr int32_t kWarningType = 0x201;
    static constexpr int32_t kErrorType = 0x301;
    // The work buffer's first size.
    static constexpr uint64_t kWorkBuffer = 32768;
    // Seconds between progress reports: the first, then every later one.
    static constexpr int64_t kFirstReportInterval = 60;
    static constexpr int64_t kReportInterval = 300;

    // pOwner receives every report and is asked whether to stop; it must
    // outlive the optimiser.  The path record starts empty.
    explicit CDeltaChainOptimizer(IStoppableErrorHolder* pOwner);
    ~CDeltaChainOptimizer();
    CDeltaChainOptimizer(const CDeltaChainOptimizer&) = delete;
    CDeltaChainOptimizer& operator=(const CDeltaChainOptimizer&) = delete;

    // Rewrites the generation (the seven ids of the stored file) as a delta
    // of nBaseGeneration (0: as a master) and commits it in place of the old
    // file.  On success result holds the counters; the base's header then
    // names this generation in its link field (a failure of that patch is
    // only reported to the owner).  False with the error otherwise: the old
    // file is unchanged.  A base that cannot be used (see the invariants)
    // gives a master and a warning to the owner, not a failure.
    bool OptimizeFile(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                      int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration, int64_t nBaseGeneration,
                      CApiError& error, SOptimizeResult& result);

    // Fills baseMap with the MD5 of each entry's block of the generation of
    // key (its nGeneration is the base) mapped to the entry's index (a later
    // entry with the same digest replaces the earlier one), and header with
    // the base's data header.  A chain longer than the backup set's
    // delta-chain interval is reported to the owner ("QVERR_DELTA_CHAIN_TOO_LONG"
    // with the chain's file count, a warning) and leaves the map empty: true.
    // False with the error when the base cannot be opened, an entry cannot
    // be located ("QVERR_FAILED_FIND_DELTA_BLOCK"), a block is empty
    // ("QVERR_UNEXPECTED_TWIN_BLOCK") or unreadable, or the owner stops
    // ("QVERR_OPTIMIZATION_INTERRUPTED"); the digests read before the
    // failure stay in the map.
    bool ReadBaseSignatures(const StoredFileKey& key, extendfs::CDataHeader& header, BlockDigestMap& baseMap,
                            CApiError& error);

    // Replaces the progress timer (tests); null restores the steady clock.
    void SetClock(Clock pClock);

private:
    struct SRewrite;

    // Whether a progress report is due: its interval has passed since the
    // last one (the interval then becomes 300 s).
    bool ProgressDue();
    // True (with "QVERR_OPTIMIZATION_INTERRUPTED" and the path) when the
    // owner asks to stop.
    bool StopRequested(const std::string& sPath, CApiError& error);
    // Appends " (path)" unless the text names the path already.
    static void AddPath(CApiError& error, const std::string& sPath);
    // Hands the error to the owner with the type word's severity replaced.
    void Report(const CApiError& error, int32_t nSeverityType);
    // Grows the work buffer to nLength bytes.
    bool Grow(uint64_t nLength, CApiError& error);
    void StartTimer();
    // Whether the base of the rewrite stays usable; the reason goes to the
    // owner as a warning when it does not.
    bool KeepBase(const SRewrite& rewrite, const extendfs::CDataHeader& header, const std::string& sBasePath);

    // OptimizeFile's steps (deltachainoptimizer.cpp).
    bool CopyHead(SRewrite& rewrite, CApiError& error);
    bool CopyBlocks(SRewrite& rewrite, CApiError& error);
    bool CopyInfoAndTail(SRewrite& rewrite, CApiError& error);
    bool Commit(SRewrite& rewrite, CApiError& error);
    bool WriteOut(SRewrite& rewrite, const void* pBytes, uint64_t nLength, CApiError& error);

    IStoppableErrorHolder* m_pOwner;
    extendfs::CExtFSPath m_PathRecord;
    CCharBuffer m_Buffer;
    Clock m_pClock = nullptr;
    int64_t m_nLastReport = 0;
    int64_t m_nInterval = kFirstReportInterval;
    // The generations whose files the last ReadBaseSignatures opened, the
    // base's own included.
    std::set<int64_t> m_BaseChain;
};
