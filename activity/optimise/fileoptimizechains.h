// Which generation of one stored file is re-encoded against which base, for
// the master/delta file optimisation (fileoptimizeactivity.h).
//
//   CFileChainOptimizer chains(pActivity, account, client, set);
//   std::vector<_tag_file_gen_info> list;
//   extendfs::CStorageLocation* pHint = nullptr;
//   if (chains.ListFileGenerations(share, dir, file, list, pHint)) {
//       bool bChanged = false;
//       chains.OptimizeChains(share, dir, file, list, bFix, bChanged, pHint);
//   }
//
// A file's generations with delta information (0x4000 delta, 0x8000 master)
// form chains along their forward links (the data header's link field) and
// back links (the delta header's previous id).  OptimizeChains joins short
// chains in backup-time order into runs of at most L deltas (L: the set's
// chain length; a run and the chain joined to it stay below I = 2L + 1
// files), re-encoding the first live generation of the later chain as a
// delta of the earlier chain's tail and deleting the recycled generations
// that stood before it.  In fix mode a chain of more than I deltas is split:
// every generation more than L places behind the last master (or behind a
// run of recycled generations) is re-encoded as a master, or against the
// live base before the recycled run.  ChooseMasterBase picks the base
// against which one master becomes a delta: the nearest older generation,
// when it ends its chain, carries the master's IV and the chain that results
// stays within I files.
//
// Invariants:
// - Every re-encoding goes through CDeltaChainOptimizer, which keeps the
//   old file until its commit: a refused or interrupted re-encoding changes
//   nothing, and the recycled generations collected for it stay.
// - A recycled generation is deleted only after the live generation that
//   depended on it was re-encoded against another base (or as a master).
// - The size changes of a file go to the director once, after its chains
//   were walked (AddBackupSize); the caller accounts nothing of them.
// - Only a stop request ends a walk early; every problem is reported to the
//   activity and the work goes on with the next chain.
//
// Works on the live storage (g_sPathManager).  Runs on the activity's
// thread; no lock of its own (the activity holds the set's lock).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

class IStoppableErrorHolder;
namespace extendfs {
class CStorageLocation;
}

// One generation that carries delta information.
struct _tag_file_gen_info {
    int64_t nGeneration = 0;
    int64_t nBackupTime = 0;
    int64_t nFlags = 0;
    int64_t nNextLink = 0;
    int64_t nPreviousLink = 0;
    std::array<unsigned char, 16> iv{};
};

// a before b: the earlier backup time; with equal times a generation
// without delta information before one with it.
bool fsort_fg_by_btime(const _tag_file_gen_info& a, const _tag_file_gen_info& b);

// One chain: its head, the last generation reached and the links followed.
struct FileChainRecord {
    int64_t nHead = 0;
    int64_t nTail = 0;
    int64_t nDeltas = 0;
};

struct FileChains {
    std::map<int64_t, _tag_file_gen_info> entries;  // with the one-sided links repaired
    std::vector<FileChainRecord> chains;            // heads in backup-time order
};

// The chains of the list.  A next link is cleared when the generation it
// names is missing or does not name this one back; a previous link whose
// generation is present makes that generation's next link name this one.
// Generations no head reaches (a delta whose base is missing, a loop) are
// in no chain.
FileChains BuildFileChains(std::vector<_tag_file_gen_info> list);

// The chain length L and the interval I the walk keeps to.
struct FileChainLimits {
    int64_t nLength = 0;
    int64_t nInterval = 0;
};

class CFileChainOptimizer {
public:
    // pActivity receives every report and is asked whether to stop; it
    // outlives the object.
    CFileChainOptimizer(IStoppableErrorHolder* pActivity, int64_t nAccountId, int64_t nClientId, int64_t nSetId);

    // The limits (tests): by default the set's (g_DeltaChainManager).
    void SetLimits(const FileChainLimits& limits);
    FileChainLimits GetLimits();

    // The file's generations with delta information.  False, reported,
    // when the listing cannot be opened ("QVERR_FAILED_TO_LIST_GENS"), a
    // header cannot be read, or a stop came during the listing
    // ("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP").  pHint: the directory's
    // location, set when null.
    bool ListFileGenerations(int64_t nShare, int64_t nDirectory, int64_t nFile, std::vector<_tag_file_gen_info>& list,
                             extendfs::CStorageLocation*& pHint);

    // The headers of the given generations (every one with bAll, else
    // those with delta information).  False, reported, at the first that
    // cannot be read.
    bool ReadGenerationHeaders(int64_t nShare, int64_t nDirectory, int64_t nFile,
                               const std::vector<int64_t>& generations, bool bAll,
                               std::vector<_tag_file_gen_info>& list);

    // Joins (and with bFix splits) the file's chains; bChanged is set when
    // the set's stored size changed (the change then went to the director).
    void OptimizeChains(int64_t nShare, int64_t nDirectory, int64_t nFile, const std::vector<_tag_file_gen_info>& list,
                        bool bFix, bool& bChanged, extendfs::CStorageLocation* pHint);

    // The base against which master M (backup time, IV) becomes a delta, or
    // 0: none fits (an IV that differs, a link loop and a chain that would
    // grow beyond I are reported).
    int64_t ChooseMasterBase(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nMaster, int64_t nBackupTime,
                             const std::array<unsigned char, 16>& iv);

    // Re-encodes the generation against nBase (0: as a master); the stored
    // size change in nSizeChange.  Reported either way ("QVERR_FILE_WAS_OPTIMIZED").
    bool OptimizeGeneration(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration, int64_t nBase,
                            int64_t& nSizeChange);

    // Counters of the re-encodings done so far.
    int64_t OptimizedFiles() const { return m_nFiles; }
    int64_t OptimizedBytes() const { return m_nBytes; }
    int64_t MadeMasters() const { return m_nMasters; }
    int64_t MadeDeltas() const { return m_nDeltas; }

private:
    // Every listed generation (bAll) or those with delta information.
    bool ReadGenerations(int64_t nShare, int64_t nDirectory, int64_t nFile, bool bAll,
                         std::vector<_tag_file_gen_info>& list, extendfs::CStorageLocation*& pHint);
    bool StopRequested();
    // Deletes recycled generations; their stored sizes (masters, or all
    // with recycled deltas counted) are taken off nSizeChange.
    void DeleteRecycled(int64_t nShare, int64_t nDirectory, int64_t nFile, const std::vector<int64_t>& generations,
                        const std::map<int64_t, _tag_file_gen_info>& entries, bool bCountDeltas,
                        extendfs::CStorageLocation* pHint, int64_t& nSizeChange);

    IStoppableErrorHolder* m_pActivity;
    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nSetId;
    bool m_bLimitsSet = false;
    FileChainLimits m_Limits;
    int64_t m_nFiles = 0;
    int64_t m_nBytes = 0;
    int64_t m_nMasters = 0;
    int64_t m_nDeltas = 0;
};
