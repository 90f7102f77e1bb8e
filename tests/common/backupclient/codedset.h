// Regular stored files of a backup set in every coded form the validation,
// recompression and optimisation tests meet, with their expected digests:
// data codes 0 (padding), 2 (zlib) and 3 (LZO frames, which cross the
// 64 KiB chunks the server reads in), no cipher or AES-256 under the
// client's, the account's or the fixed key (32 zero bytes), no signature
// or one over the whole data or over its 64 KiB pieces, version 23 or
// version 12 (8-bit name, the header decoder's default IV).  The set
// fixtures of delta chains are common/deltachain/storedset.h; this part
// needs the client's codec, so it lives here.
//
// The digest here is OpenSSL's MD5, never the server's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "clientcodec.h"
#include "clientstream.h"
#include "common/bytes.h"
#include "common/deltachain/chainmodel.h"
#include "common/deltachain/storedset.h"

class CBasicPathManager;

namespace backupclient {

enum class EKeySlot { Client, Account, Fixed };
enum class ESignature { None, Whole, Pieces };

// Header flag (version 23 header flags) of a signature over 64 KiB pieces.
constexpr uint64_t kHeaderFlagPieceDigest = 0x20;
// The piece size of that form.
constexpr size_t kDigestPiece = 65536;

// Regular data code 4: the whole data is one unit of the LZO plug-in, no
// padding and no frames, of any length; the server reads it whole before it
// restores it.  It is enciphered only when the unit fills whole cipher
// blocks (CodedStoredFile refuses it otherwise).
constexpr uint8_t kCodeLzoUnit = 4;

// Bytes that hardly compress, at least nAtLeast of them, whose code-4 unit
// fills whole cipher blocks (so that it can be enciphered): the first of
// nAtLeast, nAtLeast + 1, ... that does.  False with sWhy.
bool PlainOfWholeBlockUnit(CClientCompressors& codecs, size_t nAtLeast, uint32_t nSeed, Bytes& plain,
                           std::string& sWhy);

struct SCodedFileRecipe {
    Bytes plain;
    std::string sName = "coded.bin";  // UTF-8; stored as UTF-16 in version 23, else 8-bit
    uint8_t nCode = kCodeZlib;        // 0, 2, 3 or 4 (kCodeLzoUnit)
    uint8_t nCipher = kCipherAes256;  // 1 (none) or 8
    EKeySlot eSlot = EKeySlot::Client;
    ESignature eSignature = ESignature::Whole;
    int nVersion = 23;                // 23 or 12
    std::array<unsigned char, 16> iv{0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98,
                                     0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x10};
    int64_t nBackupTime = 1700000000;
};

// The key a slot enciphers with: the client's, the account's, or 32 zero
// bytes.
std::array<unsigned char, 32> SlotKey(const SClientKeys& keys, EKeySlot eSlot);
// The header flags that name the slot (none, 0x1, 0x1000).
uint64_t SlotFlags(EKeySlot eSlot);

// The signature digest of plain bytes: the MD5 of all of them, or the MD5
// over the MD5s of their 64 KiB pieces (a partial last piece included when
// it has a byte).
std::array<unsigned char, 16> SignatureDigest(const Bytes& plain, bool bPieces);

// The stored file: data header (flags 0x2000 with a signature, the slot's
// flags, header flag 0x20 for the piece form), name, coded and enciphered
// data, and the signature enciphered by itself from the IV.  False with
// sWhy (a missing LZO plug-in, for one).
bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileRecipe& recipe, Bytes& out,
                     std::string& sWhy);

// What the coded file's parts are, for corrupting them.
struct SCodedLayout {
    size_t dataOffset = 0;  // the first byte of the coded data
    size_t dataEnd = 0;     // behind it (the signature follows when there is one)
};
bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileRecipe& recipe, Bytes& out,
                     SCodedLayout& layout, std::string& sWhy);

// The damage validation must find in a coded file, each written so that
// only the check named finds it (the cipher and the rest stay intact).
enum class ECodedDamage {
    BadPadding,     // code 0: the last byte, the padding count, is 17
    ShortSubBlock,  // code 3: the first frame's length says 2 (below its head)
    FlippedData,    // a data byte changed: the signature no longer matches
    CutSignature,   // the last 10 bytes cut off
    CutTail,        // the coded data's last 16 bytes cut off (32 when the last 16 are a zlib stream's
                    // padding alone; the cipher chain stays whole): the last frame, sub-block or
                    // stream ends short
};
// The coded file of the recipe with the damage; false with sWhy when the
// damage does not fit the recipe (BadPadding needs code 0, ShortSubBlock 3).
bool DamagedCodedFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileRecipe& recipe,
                      ECodedDamage eDamage, Bytes& out, std::string& sWhy);

// ---------------------------------------------------------------------------
// Coded delta chains.  The chain generator writes plain blocks; these turn
// a generated chain (or every chain of a generated set) into the coded
// form a client stores: each block coded on its own and enciphered from
// the file's IV afresh, type byte code | 0x10, the slot's flags, and the
// signature of each generation's plain bytes.  The set oracle of
// storedset.h checks coded sets byte for byte with CodedBlockDecoder.

// Delta block code 4: consecutive sub-blocks of at most nSubBlockPlain
// plain bytes, each with the 3-byte head of the regular code 3 framing
// (bit 7 stored, bits 0-6 padding, 16-bit little-endian total length) and
// padded to a multiple of 16.
constexpr uint8_t kCodeLzoSubBlocks = 4;

struct SCodedChainRecipe {
    std::vector<uint8_t> codes{kCodeZlib};  // block i of a file takes codes[i % size]: 0, 2, 3 or 4
    uint8_t nCipher = kCipherAes256;        // 1 (none) or 8
    EKeySlot eSlot = EKeySlot::Client;
    ESignature eSignature = ESignature::Whole;  // the piece form needs version 23
    size_t nSubBlockPlain = kFramePlain;    // code 4: plain bytes of one sub-block at most
    bool bMixedSubBlocks = true;            // code 4: every other sub-block stored rather than LZO
};

// One coded delta block (code 0, 2, 3 or 4) as stored, with its type byte.
bool CodedDeltaBlock(CClientCompressors& codecs, const SClientCipher& cipher, const SCodedChainRecipe& recipe,
                     uint8_t nCode, const Bytes& plain, Bytes& stored, uint8_t& nType, std::string& sWhy);

// The cipher a coded chain file is read with: the slot's key and the IV
// its header gives the readers (version 23 its own, else the decoder's
// default).
SClientCipher ChainFileCipher(const SClientKeys& keys, const SCodedChainRecipe& recipe,
                              const deltachain::SChainFile& file);

// Codes every stored block of the chain's files and signs each file over
// its plain bytes (the plain blocks are read from the model first, so the
// chain must still hold plain blocks).  Versions 22 and 23 only: the raw
// info of the older ones holds neither the current cipher's type bit nor
// code 4.  False with sWhy.
bool CodeChain(CClientCompressors& codecs, const SClientKeys& keys, const SCodedChainRecipe& recipe,
               deltachain::SDeltaChain& chain, std::string& sWhy);
// Every file of the set (recycled generations included).
bool CodeSet(CClientCompressors& codecs, const SClientKeys& keys, const SCodedChainRecipe& recipe,
             deltachain::SStoredSet& set, std::string& sWhy);

// The set oracle's decoder of coded blocks (codes 0, 2, 3 and 4, current
// cipher form): deciphered under the key the newest file's flags select
// (fixed, account, client) with its cipher type and IV, then decompressed.
// The codecs and keys must outlive the decoder.
deltachain::BlockDecoder CodedBlockDecoder(CClientCompressors& codecs, const SClientKeys& keys);

// Damage to one stored block of a coded chain file (the model is changed;
// the caller writes the file again).  BadPadding: the padding count of
// codes 0 and 3 (the block's first byte) or of code 4's first sub-block
// becomes 17 (a code-2 block has no count: refused); ShortSubBlock (code 4): the first
// sub-block's length says 2; FlippedData: a byte in the middle of the
// block's coded bytes changes; CutTail: the block loses its last 16 bytes
// (32 for a zlib block padded by 16; it must hold more).  CutSignature does not apply to a block.
bool DamageCodedBlock(const SClientKeys& keys, const SCodedChainRecipe& recipe, deltachain::SChainFile& file,
                      size_t nBlock, ECodedDamage eDamage, std::string& sWhy);

// ---------------------------------------------------------------------------
// File-store entries: small regular generations kept in their directory's
// file store rather than as files of their own.

struct SStoreEntry {
    int32_t nFileId = 0;
    int32_t nGeneration = 1;
    Bytes stored;  // the stored file's bytes (CodedStoredFile, damaged or not); at most 64 KiB
};

// Writes the entries into the file store of the directory (ids: account,
// client, set, application, directory) through the server's store, made
// when there is none.  False with sWhy.
bool WriteStoreEntries(CBasicPathManager& pathManager, const std::array<int64_t, 5>& ids,
                       const std::vector<SStoreEntry>& entries, std::string& sWhy);

// ---------------------------------------------------------------------------
// The three library levels: library files of the client's, the account's
// and the system's library (below their id folders), and the stubs of a
// set's directory that link to them (a header with the level's flag and the
// library id, the name, no data).  A library file is a coded regular file
// under the level's key (client, account, fixed), or itself a link one
// level up.

enum class ELibraryLevel { Client, Account, System };

// The stub's flag of the level (0x40000, 0x80000, 0x20000).
uint64_t LibraryFlags(ELibraryLevel eLevel);
// The logical path of library file nId of the level (the system's has no
// account and no client).
std::string LibraryPath(CBasicPathManager& pathManager, ELibraryLevel eLevel, int64_t nAccount, int64_t nClient,
                        int64_t nId);

struct SLibraryFile {
    ELibraryLevel eLevel = ELibraryLevel::Client;
    int64_t nId = 0;
    Bytes stored;
};

struct SLibraryStub {
    int32_t nFileId = 0;
    int32_t nGeneration = 1;
    ELibraryLevel eLevel = ELibraryLevel::Client;
    int64_t nLibraryId = 0;
    Bytes plain;   // what the stub stands for: the data of the library file its links end at
    Bytes stored;  // the stub file
};

struct SLibrarySet {
    std::array<int64_t, 5> ids{3, 4, 5, 1, 6};  // account, client, set, application, directory
    std::vector<SLibraryFile> libraries;
    std::vector<SLibraryStub> stubs;
    const SLibraryFile* Find(ELibraryLevel eLevel, int64_t nId) const;
};

// A stub's bytes (version 23 header, protected size = the plain size).
Bytes LibraryStubBytes(const SLibraryStub& stub);

// Library files 900 (client, zlib), 901 (account, code 0, whole digest),
// 902 (system, LZO frames, fixed key, pieces) and 901 (client, a link on
// to the account's 901), with stubs nFirstFile to nFirstFile + 3 linking to them in that
// order.  False with sWhy.
bool BuildLibrarySet(CClientCompressors& codecs, const SClientKeys& keys, const std::array<int64_t, 5>& ids,
                     int32_t nFirstFile, SLibrarySet& out, std::string& sWhy);
// Writes the library files and the stubs as plain files below the
// location root.
bool WriteLibrarySet(CBasicPathManager& pathManager, const std::string& sRoot, const SLibrarySet& set,
                     std::string& sWhy);
// The corrupter's missing library file: library file nId of the level
// removed from below the root.
bool RemoveLibraryFile(CBasicPathManager& pathManager, const std::string& sRoot, const SLibrarySet& set,
                       ELibraryLevel eLevel, int64_t nId, std::string& sWhy);

}  // namespace backupclient
