// Whole stored sets for the tests of chain surgery, validation and
// optimisation: several files of one directory, each a delta chain with its
// forward links, some generations recycled; a corrupter for the damage
// those activities must meet; and the set oracle, which reads the files as
// they lie on a storage location and says whether every listed generation
// still restores to its original bytes and no stored file is left that no
// listed generation needs.
//
// The oracle uses the generator's own decoders (chainoracle.h), never the
// server's readers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chainbuilder.h"
#include "chainmodel.h"
#include "chainoracle.h"
#include "common/bytes.h"

class CBasicPathManager;

namespace deltachain {

// One stored file of a set: its chain and the plain bytes of every listed
// (positive) generation.  Recycled generations are in the chain but not in
// the listing.  Generations that became library link stubs are in neither:
// the oracle wants them present and without delta information, and does
// not restore them (their data lies in the library).
struct SSetFile {
    SDeltaChain chain;
    std::map<int64_t, Bytes> listed;
    std::set<int64_t> stubs;
};

struct SStoredSet {
    std::vector<SSetFile> files;
};

struct SSetOptions {
    std::array<int64_t, 5> ids{3, 4, 5, 1, 6};  // account, client, set, application, directory
    int files = 2;
    int generations = 4;
    size_t size = 6000;
    size_t blockSize = 512;
    int version = 23;
    bool signatures = true;
    unsigned seed = 1;
    int64_t firstFileId = 7;
};

// Generations that share most of their blocks with the one before (a few
// bytes changed, growth, once a shrink).
std::vector<Bytes> SimilarGenerations(size_t nSize, int nCount, size_t nBlock, unsigned nSeed);

// Files firstFileId, firstFileId + 1, ...: each a master and deltas with
// next links, every generation listed.
SStoredSet BuildSet(const SSetOptions& options);

// Moves generation g of the chain to -g as recycling does: the file takes
// the negative number, its dependent's previous link and its base's next
// link name -g; g leaves the listing.
void RecycleInModel(SSetFile& file, int64_t nGeneration);

// Writes every file of the set as plain files below the location root.
bool WriteSet(const SStoredSet& set, CBasicPathManager& pathManager, const std::string& sRoot, std::string& sWhy);

// Damage to one generation of a written file (the model is changed and the
// file written again, or the file on storage is changed).
enum class Corruption {
    Truncate,     // the last 100 bytes cut off
    FlippedByte,  // the first byte of the first block changed (its checksum no longer matches)
    BrokenLink,   // the previous link names a generation that does not exist
    LoopingLink,  // the next link names the generation itself, the previous link too for a delta
    MissingFile   // the stored file is removed
};
bool Corrupt(SSetFile& file, int64_t nGeneration, Corruption eKind, CBasicPathManager& pathManager,
             const std::string& sRoot, std::string& sWhy);
// The same damage to a stored file that the server wrote (no model of it
// here): Truncate, FlippedByte (the first byte of its first block, or of
// its data when it has no block index) and MissingFile change the file
// where it lies; the link kinds need the model and are refused (false with
// sWhy), as is a file too short to damage.
bool CorruptStoredFile(const std::string& sPath, Corruption eKind, std::string& sWhy);

// What the oracle found wrong, one text per problem (empty: sound).
struct SSetVerdict {
    std::vector<std::string> problems;  // a listed generation lost or wrong, one that should be gone
    std::vector<std::string> orphans;   // recycled generations no listed one needs
    bool Sound() const { return problems.empty() && orphans.empty(); }
    std::string Text() const;
};

// Turns one restored block's stored bytes into its plain bytes; the newest
// file of the restore gives the key flags, cipher type and IV.  False with
// sWhy.  Coded sets take common/backupclient/codedset.h's
// CodedBlockDecoder; without a decoder a block's stored bytes are its plain
// bytes.
using BlockDecoder =
    std::function<bool(const SParsedFile& newest, const SResolvedBlock& block, Bytes& plain, std::string& sWhy)>;

// Reads the file's directory below the location root: every listed
// generation must be there and restore to its bytes (its blocks decoded by
// the decoder when one is given); a positive generation that is not listed
// must be gone; every recycled generation must be on the chain of some
// listed generation (no orphan).
SSetVerdict CheckStoredFile(const SSetFile& file, CBasicPathManager& pathManager, const std::string& sRoot,
                            const BlockDecoder& decoder = BlockDecoder());
SSetVerdict CheckStoredSet(const SStoredSet& set, CBasicPathManager& pathManager, const std::string& sRoot,
                           const BlockDecoder& decoder = BlockDecoder());

// The stored files of the file as they lie now, by generation.
std::map<int64_t, Bytes> StoredImages(const SSetFile& file, CBasicPathManager& pathManager, const std::string& sRoot);

// The bytes the backup set's sizes count for the file as it lies now: the
// stored size is every stored file's size, but a recycled delta's only
// while recycled deltas still count (bRecycledDeltasCount: configuration
// id 13 off); the protected size is the data size of every live
// generation.  A run's director size change must equal the change of these
// figures over the run.
struct SCountedBytes {
    int64_t stored = 0;
    int64_t protectedBytes = 0;
};
SCountedBytes CountedBytes(const SSetFile& file, CBasicPathManager& pathManager, const std::string& sRoot,
                           bool bRecycledDeltasCount);
SCountedBytes CountedBytes(const SStoredSet& set, CBasicPathManager& pathManager, const std::string& sRoot,
                           bool bRecycledDeltasCount);

}  // namespace deltachain
