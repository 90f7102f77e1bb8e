/*
 * Produces stored backup data in coded form: compressed, enciphered and signed, as single files,
 * as blocks of delta chains and as library files with the stubs that link to them. The key is
 * chosen by slot, and the header flag set beside it lets a reader choose the same one; the IV is
 * the one that decoding the header yields. The damage functions start from valid coded data and,
 * except for a cut signature, alter it in deciphered form and encipher it again. CodeChain needs a
 * chain whose blocks are still plain, and CodedBlockDecoder turns coded blocks back.
 */
#include "codedset.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <openssl/evp.h>

#include "common/deltachain/chainoracle.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "system/stores/filestore.h"
#include "utf16name.h"

namespace backupclient {

namespace {

// Owns one digest context, freed in the destructor; copies are ruled out because two objects would
// free the same context. An object serves one digest: Update as often as needed, then Final once.
class CMd5 {
public:
    CMd5() : m_pContext(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_pContext, EVP_md5(), nullptr); }
    ~CMd5() { EVP_MD_CTX_free(m_pContext); }
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;
    void Update(const unsigned char* p, size_t n) { EVP_DigestUpdate(m_pContext, p, n); }
    std::array<unsigned char, 16> Final()
    {
        std::array<unsigned char, 16> out{};
        unsigned n = 0;
        EVP_DigestFinal_ex(m_pContext, out.data(), &n);
        return out;
    }

private:
    EVP_MD_CTX* m_pContext;
};

// The bytes CutTail takes from deciphered coded data: its last cipher
// block, and one more when that block is a zlib stream's padding alone (16
// bytes of 16), so that the stream itself ends short.
size_t TailCut(const Bytes& data, uint8_t nCode)
{
    // 64 bytes ending in the byte 16 lose 32 under zlib and 16 under other codes. Both cuts are
    // whole cipher blocks, so what remains can be enciphered again.
    return nCode == kCodeZlib && !data.empty() && data.back() == 16 ? 32 : 16;
}

SClientCipher CipherOf(const SClientKeys& keys, const SCodedFileRecipe& recipe, const unsigned char* pIv)
{
    SClientCipher cipher;
    cipher.type = recipe.nCipher;
    cipher.key = SlotKey(keys, recipe.eSlot);
    std::memcpy(cipher.iv.data(), pIv, 16);
    return cipher;
}

}  // namespace

// SlotFlags holds the matching header flags and CodedBlockDecoder the way back from flags to slot;
// the three must change together, or data is enciphered under one key and read with another.
std::array<unsigned char, 32> SlotKey(const SClientKeys& keys, EKeySlot eSlot)
{
    switch (eSlot) {
    case EKeySlot::Account:
        return keys.account;
    case EKeySlot::Fixed:
        return std::array<unsigned char, 32>{};
    case EKeySlot::Client:
        break;
    }
    return keys.client;
}

// The client's slot has no flag: 0 leaves the header unmarked, and CodedBlockDecoder takes the
// client key when it finds none of the flags it tests for.
uint64_t SlotFlags(EKeySlot eSlot)
{
    switch (eSlot) {
    case EKeySlot::Account:
        return extendfs::kFileFlagAccountKey;
    case EKeySlot::Fixed:
        return extendfs::kFileFlagZeroKey;
    case EKeySlot::Client:
        break;
    }
    return 0;
}

// With bPieces the result is the MD5 of the pieces' MD5s: two and a half pieces give three
// digests, 48 bytes for the outer one. Even a single piece differs from the whole-file digest,
// being hashed twice, while empty input gives the same result both ways.
std::array<unsigned char, 16> SignatureDigest(const Bytes& plain, bool bPieces)
{
    CMd5 outer;
    if (!bPieces) {
        outer.Update(plain.data(), plain.size());
        return outer.Final();
    }
    for (size_t n = 0; n < plain.size(); n += kDigestPiece) {
        CMd5 piece;
        piece.Update(plain.data() + n, std::min(kDigestPiece, plain.size() - n));
        const std::array<unsigned char, 16> d = piece.Final();
        outer.Update(d.data(), d.size());
    }
    return outer.Final();
}

// Lays out header, name, data and digest in that order in out; layout takes the bounds of the data
// alone, by which DamagedCodedFile finds it. After a failure out may hold part of a file.
bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileRecipe& recipe, Bytes& out,
                     SCodedLayout& layout, std::string& sWhy)
{
    if (recipe.nVersion != 23 && recipe.nVersion != 12) {
        sWhy = "version " + std::to_string(recipe.nVersion) + " is not generated";
        return false;
    }
    if (recipe.nVersion == 12 && recipe.eSignature == ESignature::Pieces) {
        sWhy = "the piece digest needs a version 23 header";
        return false;
    }
    // Version 23 names are UTF-16 (the length counts code units), older
    // ones 8-bit.
    Bytes name(recipe.sName.begin(), recipe.sName.end());
    if (recipe.nVersion == 23 && !Utf16FromUtf8(recipe.sName, name)) {
        sWhy = "the name is not UTF-8";
        return false;
    }
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = static_cast<uint8_t>(recipe.nVersion);
    h.compressionType = recipe.nCode;
    h.encryptionType = recipe.nCipher;
    h.secondEncryptionType = recipe.nCipher;
    // A character outside the basic plane takes four bytes of UTF-16 and counts as 2; in version
    // 12 each byte counts as 1.
    h.nameLength = static_cast<uint16_t>(recipe.nVersion == 23 ? name.size() / 2 : name.size());
    h.nameIsUnicode = recipe.nVersion == 23;
    h.fileFlags = SlotFlags(recipe.eSlot) | (recipe.eSignature != ESignature::None ? extendfs::kFileFlagSigned : 0);
    h.fileSize = recipe.plain.size();
    h.streamSize = recipe.plain.size();
    h.backupTime = recipe.nBackupTime;
    // recipe.iv reaches the header only in version 23; in version 12 it has no effect.
    if (recipe.nVersion == 23) {
        std::memcpy(h.encryptIv, recipe.iv.data(), 16);
        std::memcpy(h.secondIv, recipe.iv.data(), 16);
        if (recipe.eSignature == ESignature::Pieces)
            h.headerFlags |= kHeaderFlagPieceDigest;
    }
    out.assign(extendfs::MaxDataHeaderSize(), 0);
    const int nHeader = h.Encode(out.data(), static_cast<unsigned>(out.size()), true);
    if (nHeader <= 0) {
        sWhy = "the data header was not encoded";
        return false;
    }
    out.resize(static_cast<size_t>(nHeader));
    // The IV the readers use: the header's own, or its decoder's default.
    extendfs::CDataHeader decoded;
    CApiError error;
    if (extendfs::DecodeDataHeader(decoded, out.data(), static_cast<unsigned>(out.size()), error) <= 0) {
        sWhy = "the data header does not decode: " + error.m_sText;
        return false;
    }
    out.insert(out.end(), name.begin(), name.end());
    const SClientCipher cipher = CipherOf(keys, recipe, decoded.encryptIv);
    layout.dataOffset = out.size();
    if (recipe.nCode == kCodeLzoUnit) {
        // One unit of the plug-in, no padding: enciphered, it must fill
        // whole cipher blocks.
        Bytes unit;
        if (!codecs.LzoCompress(recipe.plain.data(), recipe.plain.size(), unit, sWhy))
            return false;
        // 96 bytes pass, 100 leave 4 over and are refused. PlainOfWholeBlockUnit finds input that
        // passes.
        if (recipe.nCipher != kCipherNone && unit.size() % 16 != 0) {
            sWhy = "the unit of " + std::to_string(unit.size()) + " bytes does not fill whole cipher blocks";
            return false;
        }
        if (!EncipherWhole(cipher, unit, sWhy))
            return false;
        out.insert(out.end(), unit.begin(), unit.end());
    } else {
        CDataEncoder encoder(codecs, cipher, recipe.nCode);
        if (!encoder.Feed(recipe.plain.data(), recipe.plain.size(), out, sWhy) || !encoder.Finish(out, sWhy))
            return false;
    }
    layout.dataEnd = out.size();
    if (recipe.eSignature != ESignature::None) {
        // The digest covers the plain bytes, so it does not depend on the code. Its 16 bytes are
        // one cipher block and need no padding; cipher is const, so it starts from the header's IV
        // again, not from the last data block.
        const std::array<unsigned char, 16> digest =
            SignatureDigest(recipe.plain, recipe.eSignature == ESignature::Pieces);
        Bytes signature(digest.begin(), digest.end());
        if (!EncipherWhole(cipher, signature, sWhy))
            return false;
        out.insert(out.end(), signature.begin(), signature.end());
    }
    return true;
}

// Serves kCodeLzoUnit with a cipher, where CodedStoredFile refuses a unit that is no multiple of
// 16. plain grows one byte per try, so a success has nAtLeast to nAtLeast + 511 bytes, and the
// same seed starts from the same bytes.
bool PlainOfWholeBlockUnit(CClientCompressors& codecs, size_t nAtLeast, uint32_t nSeed, Bytes& plain,
                           std::string& sWhy)
{
    plain.resize(nAtLeast);
    uint32_t nState = nSeed;
    for (unsigned char& c : plain) {
        // A linear congruential step, wrapping at 32 bits. The byte is taken from bits 23 to 30,
        // as the low bits of such a generator repeat after short periods.
        nState = nState * 1103515245u + 12345u;
        c = static_cast<unsigned char>(nState >> 23);
    }
    // The unit's length moves with the input's; a few hundred are tried.
    for (int nTry = 0; nTry < 512; ++nTry) {
        Bytes unit;
        if (!codecs.LzoCompress(plain.data(), plain.size(), unit, sWhy))
            return false;
        if (unit.size() % 16 == 0)
            return true;
        nState = nState * 1103515245u + 12345u;
        plain.push_back(static_cast<unsigned char>(nState >> 23));
    }
    sWhy = "no unit of whole cipher blocks from " + std::to_string(nAtLeast) + " bytes on";
    return false;
}

bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileRecipe& recipe, Bytes& out,
                     std::string& sWhy)
{
    SCodedLayout layout;
    return CodedStoredFile(codecs, keys, recipe, out, layout, sWhy);
}

// Damages a valid file underneath its cipher: the data is deciphered, altered and enciphered
// again, so the fault sits in padding, frames or stream rather than in garbled cipher blocks.
// Header sizes and digest stay those of the undamaged file.
bool DamagedCodedFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileRecipe& recipe,
                      ECodedDamage eDamage, Bytes& out, std::string& sWhy)
{
    if (eDamage == ECodedDamage::BadPadding && recipe.nCode != kCodeNone) {
        sWhy = "bad padding needs code 0";
        return false;
    }
    if (eDamage == ECodedDamage::ShortSubBlock && recipe.nCode != kCodeLzo) {
        sWhy = "a short sub-block needs code 3";
        return false;
    }
    SCodedLayout layout;
    if (!CodedStoredFile(codecs, keys, recipe, out, layout, sWhy))
        return false;
    if (eDamage == ECodedDamage::CutSignature) {
        // Ten of the 16 digest bytes go and 6 stay. The recipe must ask for a signature, as
        // otherwise the ten come off the end of the data.
        out.resize(out.size() >= 10 ? out.size() - 10 : 0);
        return true;
    }
    extendfs::CDataHeader decoded;
    CApiError error;
    if (extendfs::DecodeDataHeader(decoded, out.data(), static_cast<unsigned>(out.size()), error) <= 0) {
        sWhy = "the data header does not decode: " + error.m_sText;
        return false;
    }
    const SClientCipher cipher = CipherOf(keys, recipe, decoded.encryptIv);
    Bytes data(out.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
               out.begin() + static_cast<std::ptrdiff_t>(layout.dataEnd));
    if (data.empty()) {
        sWhy = "no data to damage";
        return false;
    }
    if (!DecipherWhole(cipher, data, sWhy))
        return false;
    switch (eDamage) {
    case ECodedDamage::BadPadding:
        // A padding count of 17 is more than a cipher block of 16 can need.
        data.back() = 17;
        break;
    case ECodedDamage::ShortSubBlock:
        if (data.size() < 3) {
            sWhy = "no frame to shorten";
            return false;
        }
        // The length of the first frame, low byte first, becomes 2, less than the three bytes of
        // its head.
        data[1] = 2;
        data[2] = 0;
        break;
    case ECodedDamage::FlippedData:
        data[data.size() / 2] ^= 0x5A;
        break;
    case ECodedDamage::CutTail:
        if (data.size() <= TailCut(data, recipe.nCode)) {
            sWhy = "no data to cut";
            return false;
        }
        data.resize(data.size() - TailCut(data, recipe.nCode));
        break;
    case ECodedDamage::CutSignature:
        break;
    }
    if (!EncipherWhole(cipher, data, sWhy))
        return false;
    const auto dataAt = out.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset);
    // The data got shorter, so the old bytes between its new and old end must go for the digest to
    // follow directly. Data of 64 bytes at 100, cut to 48, erases 148 to 163, and the digest moves
    // from 164 to 148.
    if (eDamage == ECodedDamage::CutTail)
        out.erase(dataAt + static_cast<std::ptrdiff_t>(data.size()),
                  out.begin() + static_cast<std::ptrdiff_t>(layout.dataEnd));
    // This counts on EncipherWhole keeping the length: longer data would overwrite the digest.
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset));
    return true;
}

// ---- coded delta chains ----

namespace {

// One byte of flag and padding count, then the total length in two bytes, low byte first.
constexpr size_t kSubBlockHead = 3;

// Cuts plain into pieces and appends each to out as head, body and zero padding up to a multiple
// of 16; SubBlockPlain is the way back. Empty input gives no sub-block at all.
bool SubBlockData(CClientCompressors& codecs, const SCodedChainRecipe& recipe, const Bytes& plain, Bytes& out,
                  std::string& sWhy)
{
    // At least 1, or a recipe with 0 would keep the loop from advancing; at most kFramePlain.
    const size_t nPiece = std::max<size_t>(1, std::min(recipe.nSubBlockPlain, kFramePlain));
    bool bLzo = true;
    for (size_t i = 0; i < plain.size(); i += nPiece) {
        const size_t n = std::min(nPiece, plain.size() - i);
        Bytes body;
        if (bLzo) {
            if (!codecs.LzoCompress(plain.data() + i, n, body, sWhy))
                return false;
        } else {
            body.assign(plain.begin() + static_cast<std::ptrdiff_t>(i),
                        plain.begin() + static_cast<std::ptrdiff_t>(i + n));
        }
        // A body of 100 bytes makes 103 with its head, needs 9 of padding and totals 112; a body
        // of 13 fills 16 and needs none.
        const size_t nPad = (16 - (kSubBlockHead + body.size()) % 16) % 16;
        const size_t nTotal = kSubBlockHead + body.size() + nPad;
        if (nTotal > 0xFFFF) {
            sWhy = "a sub-block of " + std::to_string(nTotal) + " bytes does not fit its length field";
            return false;
        }
        // The high bit marks a body stored as it is, the low seven bits hold the padding count: a
        // total of 112 with 9 of padding starts 09 70 00 in hex, or 89 70 00 when stored.
        out.push_back(static_cast<unsigned char>((bLzo ? 0 : 0x80) | nPad));
        out.push_back(static_cast<unsigned char>(nTotal & 0xFF));
        out.push_back(static_cast<unsigned char>(nTotal >> 8));
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), nPad, 0);
        if (recipe.bMixedSubBlocks)
            bLzo = !bLzo;
    }
    return true;
}

// Version 23 carries its IV. For others a header with the same version and name length is encoded
// and decoded again, which yields the IV the decoder fills in; coding and damaging a block must
// both use that one.
std::array<unsigned char, 16> ReaderIv(const deltachain::SChainFile& file)
{
    if (file.version == 23)
        return file.iv;
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = static_cast<uint8_t>(file.version);
    h.nameLength = static_cast<uint16_t>(file.name.size());
    Bytes encoded(extendfs::MaxDataHeaderSize(), 0);
    const int n = h.Encode(encoded.data(), static_cast<unsigned>(encoded.size()), true);
    extendfs::CDataHeader decoded;
    CApiError error;
    std::array<unsigned char, 16> iv{};
    if (n > 0 && extendfs::DecodeDataHeader(decoded, encoded.data(), static_cast<unsigned>(n), error) > 0)
        std::memcpy(iv.data(), decoded.encryptIv, 16);
    return iv;
}

}  // namespace

// plain and stored must be different objects: for code 4, stored is cleared before plain is read.
// Code 4 is built here, the other codes by EncodeBlock.
bool CodedDeltaBlock(CClientCompressors& codecs, const SClientCipher& cipher, const SCodedChainRecipe& recipe,
                     uint8_t nCode, const Bytes& plain, Bytes& stored, uint8_t& nType, std::string& sWhy)
{
    if (nCode != kCodeLzoSubBlocks)
        return EncodeBlock(codecs, cipher, nCode, plain, stored, nType, sWhy);
    stored.clear();
    if (!SubBlockData(codecs, recipe, plain, stored, sWhy))
        return false;
    // The low four bits of the type hold the code, and kBlockCurrentCipher is the bit
    // CodedBlockDecoder insists on. Each sub-block is padded to a multiple of 16, so the whole
    // fills cipher blocks without further padding.
    nType = static_cast<uint8_t>(kCodeLzoSubBlocks | kBlockCurrentCipher);
    return EncipherWhole(cipher, stored, sWhy);
}

// One cipher serves all blocks of a file and its digest. DamageCodedBlock builds it again, so
// version, IV and name of the file must not change between coding and damaging.
SClientCipher ChainFileCipher(const SClientKeys& keys, const SCodedChainRecipe& recipe,
                              const deltachain::SChainFile& file)
{
    SClientCipher cipher;
    cipher.type = recipe.nCipher;
    cipher.key = SlotKey(keys, recipe.eSlot);
    cipher.iv = ReaderIv(file);
    return cipher;
}

// Codes a chain in place, in two passes: the first checks every file and works out the plain bytes
// of each generation, the second replaces the blocks. The blocks must be plain on entry, so a
// chain is coded once. No block is replaced before the first pass has accepted all files, but a
// failure in the second can leave the chain partly coded.
bool CodeChain(CClientCompressors& codecs, const SClientKeys& keys, const SCodedChainRecipe& recipe,
               deltachain::SDeltaChain& chain, std::string& sWhy)
{
    // The codes are used in turn with the size of the list as divisor, so an empty list must stop
    // here.
    if (recipe.codes.empty()) {
        sWhy = "no block code given";
        return false;
    }
    for (uint8_t nCode : recipe.codes) {
        if (nCode != kCodeNone && nCode != kCodeZlib && nCode != kCodeLzo && nCode != kCodeLzoSubBlocks) {
            sWhy = "block code " + std::to_string(nCode) + " is not generated";
            return false;
        }
    }
    // The plain bytes of every generation, while the blocks are still plain.
    const std::map<int64_t, Bytes> images = deltachain::ChainImages(chain);
    std::vector<Bytes> plains;
    for (const deltachain::SChainFile& file : chain.files) {
        // The raw info of older versions has no room for the current
        // cipher's type bit nor for code 4.
        if (deltachain::DeltaKindOfVersion(file.version) != 2) {
            sWhy = "coded blocks need the compressed info of versions 22 and 23";
            return false;
        }
        if (recipe.eSignature == ESignature::Pieces && file.version != 23) {
            sWhy = "the piece digest needs a version 23 header";
            return false;
        }
        const deltachain::SExpectedRestore restored = deltachain::RestoreOracle(images, file.generation);
        if (!restored.ok) {
            sWhy = "generation " + std::to_string(file.generation) + " does not restore: " + restored.errorKey;
            return false;
        }
        plains.push_back(restored.plain);
    }
    for (size_t g = 0; g < chain.files.size(); ++g) {
        deltachain::SChainFile& file = chain.files[g];
        file.encryptionType = recipe.nCipher;
        file.extraFlags |= SlotFlags(recipe.eSlot);
        if (recipe.eSignature == ESignature::Pieces)
            file.headerFlags |= kHeaderFlagPieceDigest;
        const SClientCipher cipher = ChainFileCipher(keys, recipe, file);
        size_t nCoded = 0;
        for (deltachain::SChainBlock& block : file.blocks) {
            if (block.stored.empty())
                continue;
            // Blocks without stored bytes use up no code: with codes A and B and the second of
            // four blocks empty, the others get A, B and A. The count starts anew for each file.
            const uint8_t nCode = recipe.codes[nCoded++ % recipe.codes.size()];
            Bytes stored;
            if (!CodedDeltaBlock(codecs, cipher, recipe, nCode, block.stored, stored, block.type, sWhy))
                return false;
            block.stored = std::move(stored);
        }
        file.hasSignature = recipe.eSignature != ESignature::None;
        if (file.hasSignature) {
            // The digest is over the restored generation, not over this file's blocks, which may
            // hold only part of it.
            const std::array<unsigned char, 16> digest =
                SignatureDigest(plains[g], recipe.eSignature == ESignature::Pieces);
            Bytes signature(digest.begin(), digest.end());
            if (!EncipherWhole(cipher, signature, sWhy))
                return false;
            std::copy(signature.begin(), signature.end(), file.signature.begin());
        }
    }
    return true;
}

bool CodeSet(CClientCompressors& codecs, const SClientKeys& keys, const SCodedChainRecipe& recipe,
             deltachain::SStoredSet& set, std::string& sWhy)
{
    for (deltachain::SSetFile& file : set.files)
        if (!CodeChain(codecs, keys, recipe, file.chain, sWhy))
            return false;
    return true;
}

namespace {

// Code 4: the sub-blocks of a deciphered block back to their plain bytes;
// they must fill the block exactly.
bool SubBlockPlain(CClientCompressors& codecs, const Bytes& data, Bytes& plain, std::string& sWhy)
{
    size_t nAt = 0;
    while (nAt < data.size()) {
        if (data.size() - nAt < kSubBlockHead) {
            sWhy = "a sub-block head cut short at " + std::to_string(nAt);
            return false;
        }
        const bool bStored = (data[nAt] & 0x80) != 0;
        const size_t nPad = data[nAt] & 0x7F;
        const size_t nTotal = size_t{data[nAt + 1]} | (size_t{data[nAt + 2]} << 8);
        // The lower bound keeps nBody from wrapping below zero and makes nAt advance by at least 3
        // each time; the upper one keeps the body inside the block. A length of 2, as
        // ShortSubBlock writes it, is refused here.
        if (nTotal < kSubBlockHead + nPad || nTotal > data.size() - nAt) {
            sWhy = "a sub-block of " + std::to_string(nTotal) + " bytes at " + std::to_string(nAt);
            return false;
        }
        const unsigned char* pBody = data.data() + nAt + kSubBlockHead;
        const size_t nBody = nTotal - kSubBlockHead - nPad;
        if (bStored) {
            plain.insert(plain.end(), pBody, pBody + nBody);
        } else if (nBody > 0) {
            Bytes one;
            if (!codecs.LzoDecompress(pBody, nBody, one, sWhy))
                return false;
            plain.insert(plain.end(), one.begin(), one.end());
        }
        nAt += nTotal;
    }
    return true;
}

}  // namespace

// The returned function holds references to codecs and keys, so both must outlive it. Cipher type,
// key and IV come from the header of the file passed as newest and not from the block, which must
// therefore have been enciphered under exactly those.
deltachain::BlockDecoder CodedBlockDecoder(CClientCompressors& codecs, const SClientKeys& keys)
{
    return [&codecs, &keys](const deltachain::SParsedFile& newest, const deltachain::SResolvedBlock& block,
                            Bytes& plain, std::string& sWhy) {
        plain.clear();
        if ((block.type & kBlockCurrentCipher) == 0) {
            sWhy = "block type " + std::to_string(block.type) + " is not a coded block";
            return false;
        }
        const uint64_t nFlags = newest.header.fileFlags;
        SClientCipher cipher;
        cipher.type = newest.header.encryptionType;
        // Library flags count as key flags: a public library file is read with the Fixed slot and
        // an account's with the Account slot, the same pairs of level and slot that
        // BuildLibrarySet codes with. Fixed wins if flags of both kinds are set.
        if ((nFlags & (extendfs::kFileFlagZeroKey | extendfs::kFileFlagPublicLibrary)) != 0)
            cipher.key = SlotKey(keys, EKeySlot::Fixed);
        else if ((nFlags & (extendfs::kFileFlagAccountKey | extendfs::kFileFlagAccountLibrary)) != 0)
            cipher.key = SlotKey(keys, EKeySlot::Account);
        else
            cipher.key = SlotKey(keys, EKeySlot::Client);
        std::memcpy(cipher.iv.data(), newest.header.encryptIv, 16);
        if ((block.type & 0x0F) != kCodeLzoSubBlocks)
            return DecodeBlock(codecs, cipher, block.type, block.stored.data(), block.stored.size(),
                               [&plain](const unsigned char* p, size_t n) {
                                   plain.insert(plain.end(), p, p + n);
                                   return true;
                               },
                               sWhy);
        Bytes data = block.stored;
        return DecipherWhole(cipher, data, sWhy) && SubBlockPlain(codecs, data, plain, sWhy);
    };
}

// Works on a file that CodeChain has coded with the same recipe, as the cipher is rebuilt from it;
// the code is read back from the block's own type. nBlock counts empty blocks too. The type and
// the file's digest are left as they were.
bool DamageCodedBlock(const SClientKeys& keys, const SCodedChainRecipe& recipe, deltachain::SChainFile& file,
                      size_t nBlock, ECodedDamage eDamage, std::string& sWhy)
{
    if (nBlock >= file.blocks.size() || file.blocks[nBlock].stored.empty()) {
        sWhy = "no stored block " + std::to_string(nBlock);
        return false;
    }
    deltachain::SChainBlock& block = file.blocks[nBlock];
    const uint8_t nCode = block.type & 0x0F;
    const SClientCipher cipher = ChainFileCipher(keys, recipe, file);
    Bytes data = block.stored;
    if (!DecipherWhole(cipher, data, sWhy))
        return false;
    switch (eDamage) {
    case ECodedDamage::BadPadding:
        if (nCode == kCodeZlib) {
            // Its last bytes are cipher fill, which the server's readers
            // leave to the decompressor: there is no count to damage.
            sWhy = "a zlib block has no padding count";
            return false;
        }
        // In these blocks the padding count is in the first byte. Code 4 keeps its high bit, so a
        // head byte of 89 becomes 91 (hex) and the sub-block is still taken as stored.
        if (nCode == kCodeLzoSubBlocks)
            data[0] = static_cast<unsigned char>((data[0] & 0x80) | 17);
        else
            data[0] = 17;
        break;
    case ECodedDamage::ShortSubBlock:
        if (nCode != kCodeLzoSubBlocks || data.size() < kSubBlockHead) {
            sWhy = "a short sub-block needs a block of code 4";
            return false;
        }
        data[1] = 2;
        data[2] = 0;
        break;
    case ECodedDamage::FlippedData:
        data[data.size() / 2] ^= 0x5A;
        break;
    case ECodedDamage::CutTail:
        if (data.size() <= TailCut(data, nCode)) {
            sWhy = "block " + std::to_string(nBlock) + " is too short to cut";
            return false;
        }
        data.resize(data.size() - TailCut(data, nCode));
        break;
    case ECodedDamage::CutSignature:
        sWhy = "a cut signature is no damage to a block";
        return false;
    }
    if (!EncipherWhole(cipher, data, sWhy))
        return false;
    block.stored = std::move(data);
    return true;
}

// ---- file-store entries ----

bool WriteStoreEntries(CBasicPathManager& pathManager, const std::array<int64_t, 5>& ids,
                       const std::vector<SStoreEntry>& entries, std::string& sWhy)
{
    // The directory is made before the store is opened on it. The five ids name the set and are
    // used alike for the path and for the store.
    std::string sDirectory;
    pathManager.GetSetPath(sDirectory, ids[0], ids[1], ids[2], ids[3], ids[4]);
    CSimpleErrorHolder folderErrors;
    if (!pathManager.GetExtendFS()->CreateDirectory(sDirectory.c_str(), &folderErrors, 0, 0, false)) {
        sWhy = "directory " + sDirectory + " not made" +
               (folderErrors.m_Errors.empty() ? std::string() : ": " + folderErrors.m_Errors.front().m_sText);
        return false;
    }
    CFileStore store(&pathManager);
    CApiError error;
    if (!store.Open(ids[0], ids[1], ids[2], ids[3], ids[4], error, CFileStore::MODE_READ_WRITE)) {
        sWhy = "file store not opened: " + error.m_sText;
        return false;
    }
    for (const SStoreEntry& entry : entries) {
        if (!store.WriteEntry(entry.nFileId, entry.nGeneration, entry.stored.data(),
                              static_cast<int32_t>(entry.stored.size()), error)) {
            sWhy = "entry " + std::to_string(entry.nFileId) + "/" + std::to_string(entry.nGeneration) +
                   " not written: " + error.m_sText;
            // After a failed write the store is closed without compacting, and the entry's error
            // is the one reported.
            store.Close();
            return false;
        }
    }
    if (!store.CloseAndCompact(error)) {
        sWhy = "file store not closed: " + error.m_sText;
        return false;
    }
    return true;
}

// ---- library levels ----

uint64_t LibraryFlags(ELibraryLevel eLevel)
{
    switch (eLevel) {
    case ELibraryLevel::Account:
        return extendfs::kFileFlagAccountLibrary;
    case ELibraryLevel::System:
        return extendfs::kFileFlagPublicLibrary;
    case ELibraryLevel::Client:
        break;
    }
    return extendfs::kFileFlagClientLibrary;
}

std::string LibraryPath(CBasicPathManager& pathManager, ELibraryLevel eLevel, int64_t nAccount, int64_t nClient,
                        int64_t nId)
{
    // A wider level leaves the narrower ids 0: account 7, client 3 and file 901 give (7, 3, 901)
    // for the client, (7, 0, 901) for the account and (0, 0, 901) for the system.
    std::string sPath;
    if (eLevel == ELibraryLevel::System)
        pathManager.GetIdDirName(sPath, 0, 0, nId);
    else if (eLevel == ELibraryLevel::Account)
        pathManager.GetIdDirName(sPath, nAccount, 0, nId);
    else
        pathManager.GetIdDirName(sPath, nAccount, nClient, nId);
    return sPath;
}

const SLibraryFile* SLibrarySet::Find(ELibraryLevel eLevel, int64_t nId) const
{
    // Level and id are needed together, as BuildLibrarySet uses id 901 on two levels. The pointer
    // goes into libraries and is void once that vector reallocates.
    for (const SLibraryFile& f : libraries)
        if (f.eLevel == eLevel && f.nId == nId)
            return &f;
    return nullptr;
}

namespace {

// A header with a library link and a name, nothing after it.
Bytes LinkBytes(uint64_t nFlags, int64_t nLibraryId, uint64_t nSize, const std::string& sName)
{
    // The sizes given are those of the content linked to, though none of it follows. nFlags says
    // on which level nLibraryId is to be looked up.
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = 23;
    h.encryptionType = kCipherNone;
    h.secondEncryptionType = kCipherNone;
    h.fileFlags = nFlags;
    h.libraryLinkId = nLibraryId;
    h.fileSize = nSize;
    h.streamSize = nSize;
    h.nameLength = static_cast<uint16_t>(sName.size());
    h.nameIsUnicode = true;
    h.backupTime = 1700000000;
    Bytes out(extendfs::MaxDataHeaderSize(), 0);
    const int n = h.Encode(out.data(), static_cast<unsigned>(out.size()), true);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // Following each byte with a zero gives UTF-16, low byte first, for ASCII names only; the name
    // length above counts on one unit per char.
    for (char c : sName) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    return out;
}

bool WritePlainFile(const std::string& sPath, const Bytes& bytes, std::string& sWhy)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path(), ec);
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        sWhy = "cannot write " + sPath;
        return false;
    }
    return true;
}

// Gives exactly n bytes, the last line cut if need be, and the same ones for the same seed. With
// seed 900 the first numbers are 89 and 702; 811 is prime, so none comes twice within 811 lines.
Bytes LibraryText(size_t n, unsigned nSeed)
{
    Bytes out;
    for (unsigned i = 0; out.size() < n; ++i) {
        const std::string s = "library line " + std::to_string((i * 613u + nSeed) % 811) + "\n";
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

}  // namespace

Bytes LibraryStubBytes(const SLibraryStub& stub)
{
    return LinkBytes(LibraryFlags(stub.eLevel), stub.nLibraryId, stub.plain.size(), "stub.bin");
}

// Makes four library files and a stub for each: one coded file per level, with different codes and
// key slots, and one client file that is only a link. The stubs take the file ids nFirstFile to
// nFirstFile + 3. out is emptied first, so a failure does not bring back what it held.
bool BuildLibrarySet(CClientCompressors& codecs, const SClientKeys& keys, const std::array<int64_t, 5>& ids,
                     int32_t nFirstFile, SLibrarySet& out, std::string& sWhy)
{
    out = SLibrarySet();
    out.ids = ids;
    struct Coded {
        ELibraryLevel eLevel;
        int64_t nId;
        uint8_t nCode;
        EKeySlot eSlot;
        ESignature eSignature;
        size_t nSize;
    };
    const Coded coded[] = {
        {ELibraryLevel::Client, 900, kCodeZlib, EKeySlot::Client, ESignature::Whole, 50000},
        {ELibraryLevel::Account, 901, kCodeNone, EKeySlot::Account, ESignature::Whole, 40000},
        {ELibraryLevel::System, 902, kCodeLzo, EKeySlot::Fixed, ESignature::Pieces, 70000},
    };
    // Keyed by id alone: the account's file 901 and the client's file 901 that links to it share
    // one entry, as both lead to the same content.
    std::map<int64_t, Bytes> plains;
    for (const Coded& c : coded) {
        SCodedFileRecipe recipe;
        recipe.plain = LibraryText(c.nSize, static_cast<unsigned>(c.nId));
        recipe.nCode = c.nCode;
        recipe.eSlot = c.eSlot;
        recipe.eSignature = c.eSignature;
        SLibraryFile file;
        file.eLevel = c.eLevel;
        file.nId = c.nId;
        if (!CodedStoredFile(codecs, keys, recipe, file.stored, sWhy))
            return false;
        plains[c.nId] = recipe.plain;
        out.libraries.push_back(std::move(file));
    }
    // The client's library file that links on to the account's: it keeps
    // the account file's id, as the library leaves a file whose entry
    // widens, and every hop of a chain goes by the first link's id.
    SLibraryFile onward;
    onward.eLevel = ELibraryLevel::Client;
    onward.nId = 901;
    onward.stored = LinkBytes(LibraryFlags(ELibraryLevel::Account), 901, plains[901].size(), "onward.bin");
    out.libraries.push_back(std::move(onward));
    int32_t nFile = nFirstFile;
    for (const SLibraryFile& f : out.libraries) {
        SLibraryStub stub;
        stub.nFileId = nFile++;
        stub.eLevel = f.eLevel;
        stub.nLibraryId = f.nId;
        stub.plain = plains[f.nId];
        stub.stored = LibraryStubBytes(stub);
        out.stubs.push_back(std::move(stub));
    }
    return true;
}

bool WriteLibrarySet(CBasicPathManager& pathManager, const std::string& sRoot, const SLibrarySet& set,
                     std::string& sWhy)
{
    // Library files go to the path of their level and id, stubs to that of their file id and
    // generation; both are written directly below sRoot, not through the file store. Files written
    // before a failure stay.
    for (const SLibraryFile& f : set.libraries)
        if (!WritePlainFile(sRoot + "/" + LibraryPath(pathManager, f.eLevel, set.ids[0], set.ids[1], f.nId), f.stored,
                            sWhy))
            return false;
    for (const SLibraryStub& stub : set.stubs) {
        std::string sPath;
        pathManager.GetSetPath(sPath, set.ids[0], set.ids[1], set.ids[2], set.ids[3], set.ids[4], stub.nFileId,
                               stub.nGeneration);
        if (!WritePlainFile(sRoot + "/" + sPath, stub.stored, sWhy))
            return false;
    }
    return true;
}

bool RemoveLibraryFile(CBasicPathManager& pathManager, const std::string& sRoot, const SLibrarySet& set,
                       ELibraryLevel eLevel, int64_t nId, std::string& sWhy)
{
    const std::string sPath = sRoot + "/" + LibraryPath(pathManager, eLevel, set.ids[0], set.ids[1], nId);
    std::error_code ec;
    // remove also returns false when there was no file, so removing the same one twice fails the
    // second time.
    if (!std::filesystem::remove(sPath, ec)) {
        sWhy = "cannot remove " + sPath;
        return false;
    }
    return true;
}

}  // namespace backupclient
