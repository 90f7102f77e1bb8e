// The delta-chain list: the stored generations of one stored file, sorted
// by the absolute value of the generation, each with its master mark.  The
// delta-file restorers and the standby-VM disk threads use it to find the
// generations that lie before and after a generation and the marked
// (master) generations among them.
//
//   DeltaChainList list;
//   CApiError err;
//   if (BuildDeltaChainList(account, client, set, application, directory, file, list, err)) {
//       const int32_t nAt = FindDeltaChainEntry(list, generation);
//       const int32_t nMaster = FindNextMarkedChainEntry(list, nAt);
//   }
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class CApiError;
class CBasicPathManager;

// (generation, mark).  A generation may carry a sign; its absolute value
// orders and finds it.  The mark is set for a generation whose stored file
// is a master generation (ReadGenerationMark).
using DeltaChainEntry = std::pair<int64_t, bool>;
using DeltaChainList = std::vector<DeltaChainEntry>;

// True when left's absolute generation is below right's; the mark takes no
// part.  Pairs of equal absolute generations compare equal.  Absolute values
// are taken without overflow, the most negative 64-bit value included.
bool deltaCompare(const DeltaChainEntry& left, const DeltaChainEntry& right);

// Appends the stored generations of file nFileId of the stored directory
// (account, client, set, application, directory) of the path manager's
// storage view (the names as the extended file system lists the directory on
// the location its links lead to, link files counted as their entries; no
// name is removed), each with ReadGenerationMark, then sorts the whole of out
// with deltaCompare (what out held before is sorted in; equal absolute
// generations keep no particular order).  Names of the directory that are
// not "<file>" or "<file>.<generation>" of this file are ignored; a file
// without a generation suffix counts as generation 0.  A generation file
// that cannot be read is listed unmarked.  The generations of the file
// that the directory's file store ("_file_store") holds are added unmarked.
// A directory that does not exist holds no generation: true, nothing
// appended.  False with the error, out unchanged: an id of 0 or below
// (EINVAL; it names no stored directory or file), or a listing that fails
// for another reason than a missing directory (no storage location loaded,
// for one).  A file store that exists but cannot be opened: false with its
// error, the directory's generations appended unsorted.
bool BuildDeltaChainList(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                         int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, DeltaChainList& out,
                         CApiError& error);
// The same over the live storage (g_sPathManager).
bool BuildDeltaChainList(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                         int64_t nDirectoryId, int64_t nFileId, DeltaChainList& out, CApiError& error);

// The index of the first pair whose absolute generation equals the absolute
// value of nGeneration; -1 when there is none.
int32_t FindDeltaChainEntry(const DeltaChainList& list, int64_t nGeneration);

// nStart when the pair there is marked, else the index of the first marked
// pair after it; -1 when there is none, and for a start below 0 or at or
// beyond the end of the list (so the -1 of a failed FindDeltaChainEntry
// finds nothing).
int32_t FindNextMarkedChainEntry(const DeltaChainList& list, int32_t nStart);
