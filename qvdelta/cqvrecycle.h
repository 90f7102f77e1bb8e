// Keeping delta chains restorable when a generation leaves the backup
// history, and consolidating the recycled generations that remain only as
// bases of later deltas.
//
// A generation with delta information (file flag 0x4000: a delta with a
// base; 0x8000: a master that may serve as a base) links forward through
// its data header's link field (the generation that is a delta of it) and
// back through its delta header's previous id (its base, with the base's
// backup time as the delta recorded it).  A generation that left the
// history but still serves as a base lives on under the negative of its
// number: a recycled generation.
//
//   FollowDeltaLinkChain   takes one generation out of its chain: recycled
//                          under -G when a dependent needs it, otherwise
//                          the dependent is rebuilt as a master and G goes
//                          with the recycled generations behind it.
//   RecycleMasterFile      the recycle pass over all generations of a file
//                          that has recycled ones: runs are cut at the
//                          set's chain length, live generations re-encoded
//                          against the run's base, recycled ones deleted.
//   DeleteChainedGeneration a damaged generation deleted and the chain
//                          repaired around it.
//   IsStopInterruption     whether a failure ends the whole pass.
//
// Invariants:
// - False from FollowDeltaLinkChain leaves the chain as it was: a link is
//   rewritten only after the dependent's recorded base time was checked,
//   and a failed relink puts the generation and the links back (only a
//   failure of that rollback itself leaves G under -G, reported).
// - A rebuilt master replaces its delta only by the writer's commit; a
//   stop or a failed read, write or commit discards the new file.
// - Only a generation whose own re-encoding fails with a data error (a
//   checksum, a header, a missing base, decompression) is deleted by the
//   recycle pass; a stop, a write, commit or other system failure ends the
//   pass with nothing of the current chain deleted and no size sent.
// - Every stored-size change is either handed back to the caller (the out
//   values) or, for the recycle pass, sent to the director once per
//   completed pass (SubBackupSize); never both.
//
// Works on the live storage (g_sPathManager).  Runs on the calling
// activity's thread, reports to it (null: reports are dropped, and nothing
// asks to stop); no state, no lock of its own: the caller holds the backup
// set's lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qvdelta/restorer.h"

class CApiError;
class IStoppableErrorHolder;
namespace extendfs {
class CStorageLocation;
struct CDataHeader;
struct CDeltaHeader;
}  // namespace extendfs

// Owned by the caller, both bytes zero unless set.
struct RecycleFlags {
    // In: when rebuilding a dependent as a master fails, run the recycle
    // pass over the whole file (the backup session and the file receiver
    // set it, library processing does not).
    uint8_t bAllowPass = 0;
    // Out: a recycle pass deleted a generation it could not re-encode.
    uint8_t bDeletedFailed = 0;
};

// Where a rebuilt master's stored file is created: the extension group
// (0: the group of the path's client).
struct RecycleCreateHint {
    long nExtGroup = 0;
};

// One generation in the recycle pass.
struct GenerationChainEntry {
    static constexpr int64_t kPlaced = 0x1;  // mark bit: already in a chain

    int64_t nGeneration = 0;
    int64_t nBackupTime = 0;
    int64_t nFlags = 0;
    int64_t nNextLink = 0;
    int64_t nPreviousLink = 0;
    int64_t nMarks = 0;
    int64_t nProtectedSize = 0;
    int64_t nStoredSize = 0;
    std::string sText;  // never filled here
};
using GenerationChainMap = std::map<int64_t, GenerationChainEntry>;
using GenerationChain = std::vector<GenerationChainEntry>;

// Takes generation key.nGeneration (G, with its data header and delta
// header as the caller read them; it must carry delta information) out of
// its chain.  True: G was recycled (moved to -G, its dependent and its base
// relinked) or deleted (its dependent rebuilt as a master, the recycled
// generations behind it deleted, the first live base's link cleared);
// nSizeChange holds the change of the set's stored size (negative when
// bytes were freed) for the caller to account.  False: an error went to
// the activity and the chain is as it was.  A link loop (G's link naming
// G) is "QVERR_DELTA_LINK_LOOP" and changes nothing.
bool FollowDeltaLinkChain(RecycleFlags& flags, const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                          int64_t& nSizeChange, const extendfs::CDataHeader& header,
                          const extendfs::CDeltaHeader& delta, const RecycleCreateHint& hint = {});

// The recycle pass over every generation of the file of key (its
// generation is ignored) when recycling (setting 1) is on and the file has
// a recycled generation.  nSizeOut is always 0: the pass sends its size
// changes to the director itself.  True when there was nothing to do or
// the pass ran to its end; false after a stop, a header that cannot be
// read or a failure that is no data error of the generation itself.
bool RecycleMasterFile(RecycleFlags& flags, const StoredFileKey& key, int64_t& nSizeOut,
                       IStoppableErrorHolder* pActivity);

// Deletes the damaged generation of key and the recycled generations next
// to it, re-encoding its first live dependent against its first live base
// (a master without one).  nSizeChange: the freed stored bytes are
// subtracted (the generation's own, a recycled master's, and a recycled
// delta's only while setting 13 is off, as everywhere a recycled generation
// goes), the re-encoding's change added; on false it holds the change
// that did happen (a re-encoding done before the deletion failed).  True
// when the generation's stored file was deleted.  A stop or a failure that
// is no data error of the dependent deletes nothing.
bool DeleteChainedGeneration(const StoredFileKey& key, IStoppableErrorHolder* pActivity, int64_t& nSizeChange);

// True when the failure must end the whole pass: an error without a
// number, any error that is not one of the server's message keys
// (category 1), and the keys of an interrupted optimisation, a stop and
// exhausted memory.
bool IsStopInterruption(const CApiError& error);

namespace recycle {

// Rebuilds generation key.nGeneration (a delta) as a master in place and
// releases the chain behind it.  nSizeChange: bytes written minus the old
// stored size, minus the recycled generations deleted behind it.  True also
// when the generation is missing or no delta (a warning): nothing to do.
bool ReconstructMasterFile(RecycleFlags& flags, const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                           int64_t& nSizeChange, const RecycleCreateHint& hint);

// Walks back from nStart while the generation is recycled: each one is
// appended to deletes and its stored size (a master's, and a delta's when
// bCountDeltas) subtracted from nSizeChange; the first live base the walk
// reaches then has its forward link cleared.  A loop ("QVERR_DELTA_LINK_LOOP",
// a warning naming the path where it closed), a header that cannot be read
// (reported) or a generation without delta information ends the walk, and
// then nothing is cleared.  Deletes nothing itself.
void ReleaseRecycledBases(const StoredFileKey& key, int64_t nStart, bool bCountDeltas,
                          IStoppableErrorHolder* pActivity, std::vector<std::string>& deletes, int64_t& nSizeChange);

// The recycling of one generation on its own (what FollowDeltaLinkChain
// does when a dependent needs G): key.nGeneration (G, header and delta as
// the caller read them) moves to -G, then its dependent nDependent and its
// live base are relinked to -G.  The dependent must name G as its base,
// with G's backup time (exact or 3600 s off), before anything moves; the
// links are rewritten only after the move succeeded; a failed relink puts
// the rewritten link back and moves G back.  pHint: the directory's
// location (may be null).  Every failure goes to the activity.
enum class HideResult {
    kHidden,     // G lies at -G, both neighbours name -G
    kUnchanged,  // nothing changed (or everything was put back)
    kStuck       // the move back failed: G lies at -G (reported)
};
HideResult HideGeneration(const StoredFileKey& key, int64_t nDependent, const extendfs::CDataHeader& header,
                          const extendfs::CDeltaHeader& delta, IStoppableErrorHolder* pActivity,
                          extendfs::CStorageLocation* pHint = nullptr);

// The chains of one file's entries: heads in backup-time order, each
// followed along its next links; then every entry no head reached (link
// cycles, forks) as a chain of its own.  One-sided links are repaired in
// the map (in memory only).
std::vector<GenerationChain> BuildGenerationChains(GenerationChainMap& entries);

// The seconds between progress reports of a master rebuild: the first,
// then every later one.
constexpr int64_t kFirstProgressInterval = 60;
constexpr int64_t kProgressInterval = 300;
// Replaces the clock of the progress reports (seconds; tests); null
// restores the steady clock.
using ProgressClock = int64_t (*)();
void SetProgressClock(ProgressClock pClock);

}  // namespace recycle
