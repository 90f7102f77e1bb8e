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

#include "clientcodec.h"
#include "clientstream.h"
#include "common/bytes.h"

namespace backupclient {

enum class EKeySlot { Client, Account, Fixed };
enum class ESignature { None, Whole, Pieces };

// Header flag (version 23 header flags) of a signature over 64 KiB pieces.
constexpr uint64_t kHeaderFlagPieceDigest = 0x20;
// The piece size of that form.
constexpr size_t kDigestPiece = 65536;

struct SCodedFileSpec {
    Bytes plain;
    std::string sName = "coded.bin";  // 8-bit characters
    uint8_t nCode = kCodeZlib;        // 0, 2 or 3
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
bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileSpec& spec, Bytes& out,
                     std::string& sWhy);

// What the coded file's parts are, for corrupting them.
struct SCodedLayout {
    size_t dataOffset = 0;  // the first byte of the coded data
    size_t dataEnd = 0;     // behind it (the signature follows when there is one)
};
bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileSpec& spec, Bytes& out,
                     SCodedLayout& layout, std::string& sWhy);

// The damage validation must find in a coded file, each written so that
// only the check named finds it (the cipher and the rest stay intact).
enum class ECodedDamage {
    BadPadding,     // code 0: the last byte, the padding count, is 17
    ShortSubBlock,  // code 3: the first frame's length says 2 (below its head)
    FlippedData,    // a data byte changed: the signature no longer matches
    CutSignature,   // the last 10 bytes cut off
};
// The coded file of the spec with the damage; false with sWhy when the
// damage does not fit the spec (BadPadding needs code 0, ShortSubBlock 3).
bool DamagedCodedFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileSpec& spec,
                      ECodedDamage eDamage, Bytes& out, std::string& sWhy);

}  // namespace backupclient
