// Stored files as clients write them, for the tests of system validation:
// a header, the name, the ACL, the data compressed (code 0, 2 or 3) and
// enciphered with the key the flags select, and the signature: the MD5 of
// the plain data (or the MD5 over the MD5s of its 64 KiB pieces), computed
// by the system's md5sum program, enciphered from the IV.  Delta chains
// come from the chain generator, their blocks framed and enciphered here.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/compression.h"
#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "api/encryptioncache.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/runprogram.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"

namespace validationfiles {

inline const unsigned char kClientKey[32] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b,
                                             0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56,
                                             0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};
inline const unsigned char kAccountKey[32] = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b,
                                              0x9c, 0x9d, 0x9e, 0x9f, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
                                              0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};

// A key as the system database stores it (qvbox_enckey, the account's key
// row): enciphered under the stored-secrets key the process has set.
inline std::string StoredKeyText(const unsigned char* pKey, size_t nLength)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    EXPECT_TRUE(value.SetValueData(pKey, nLength, false, error)) << error.m_sText;
    std::string sStored;
    EXPECT_TRUE(value.GetPlainValue(sStored, true, error)) << error.m_sText;
    return sStored;
}

// The key the flags select, as the client knows it (the fixed key: zeros).
inline const unsigned char* KeyOf(uint64_t nFlags)
{
    static const unsigned char zero[128] = {};
    if ((nFlags & 0x21000) != 0)
        return zero;
    if ((nFlags & 0x80001) != 0)
        return kAccountKey;
    return kClientKey;
}

inline Bytes Cipher(uint8_t nType, uint64_t nFlags, const unsigned char* pIv, Bytes data, bool bLegacy = false)
{
    std::unique_ptr<CEncryption> pCipher =
        CEncryptionCache::Create(bLegacy && nType >= 6 ? static_cast<uint8_t>(nType - 3) : nType);
    unsigned char key[128] = {};
    std::memcpy(key, KeyOf(nFlags), 32);
    CApiError error;
    EXPECT_TRUE(pCipher->SetKey(key, error) && pCipher->SetIV(pIv, error)) << error.m_sText;
    EXPECT_TRUE(pCipher->Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), error))
        << error.m_sText;
    return data;
}

// The MD5 digest of the bytes, by the md5sum program.
inline Bytes Md5Sum(const Bytes& bytes)
{
    char szPath[] = "/tmp/qvmd5_XXXXXX";
    const int fd = mkstemp(szPath);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return Bytes(16, 0);
    size_t nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + nDone, bytes.size() - nDone);
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    close(fd);
    std::string sOut;
    EXPECT_TRUE(RunProgram({"md5sum", szPath}, "", sOut));
    unlink(szPath);
    return FromHex(sOut.substr(0, 32));
}

// The signature digest: plain MD5, or with pieces the MD5 over the MD5s of
// each 64 KiB piece (the last partial piece included when it has a byte).
inline Bytes SignatureDigest(const Bytes& plain, bool bPieces)
{
    if (!bPieces)
        return Md5Sum(plain);
    Bytes inner;
    for (size_t i = 0; i < plain.size(); i += 65536) {
        const Bytes piece(plain.begin() + static_cast<std::ptrdiff_t>(i),
                          plain.begin() + static_cast<std::ptrdiff_t>(std::min(plain.size(), i + 65536)));
        const Bytes d = Md5Sum(piece);
        inner.insert(inner.end(), d.begin(), d.end());
    }
    return Md5Sum(inner);
}

// Compresses the bytes as one stream with the server's compressor of the code.
inline Bytes ServerCompress(int32_t nCode, const Bytes& plain)
{
    CCompressionCache cache;
    CApiError error;
    comp::CCompression* pCompressor = cache.Get(nCode, error);
    EXPECT_NE(pCompressor, nullptr) << error.m_sText;
    if (pCompressor == nullptr)
        return {};
    std::vector<char> out(1 << 17);
    EXPECT_TRUE(pCompressor->InitCompress(out.data(), static_cast<int32_t>(out.size()), error)) << error.m_sText;
    Bytes result;
    int32_t n = pCompressor->CompressBlock(reinterpret_cast<const char*>(plain.data()),
                                           static_cast<int32_t>(plain.size()), error);
    while (n != comp::COMPRESSION_DONE) {
        EXPECT_GE(n, 0) << error.m_sText;
        if (n < 0)
            break;
        result.insert(result.end(), out.begin(), out.begin() + n);
        // A block compressor gives the whole block at once.
        if (pCompressor->IsBlockBased())
            break;
        EXPECT_TRUE(pCompressor->ResetCompress(error));
        n = pCompressor->ContinueCompress(error);
    }
    return result;
}

// Sub-blocks of the plain bytes, nPiece plain bytes each: LZO-compressed
// (bit 7 clear) or stored (bit 7 set) alternately when bMixed, else all
// stored; each padded so that its total length is a multiple of 16.
inline Bytes SubBlocks(const Bytes& plain, size_t nPiece, bool bMixed)
{
    Bytes out;
    bool bLzo = bMixed;
    for (size_t i = 0; i < plain.size(); i += nPiece) {
        const Bytes piece(plain.begin() + static_cast<std::ptrdiff_t>(i),
                          plain.begin() + static_cast<std::ptrdiff_t>(std::min(plain.size(), i + nPiece)));
        const Bytes body = bLzo ? ServerCompress(3, piece) : piece;
        const size_t nPad = (16 - (3 + body.size()) % 16) % 16;
        const size_t nTotal = 3 + body.size() + nPad;
        out.push_back(static_cast<unsigned char>((bLzo ? 0 : 0x80) | nPad));
        out.push_back(static_cast<unsigned char>(nTotal & 0xFF));
        out.push_back(static_cast<unsigned char>((nTotal >> 8) & 0xFF));
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), nPad, 0);
        if (bMixed)
            bLzo = !bLzo;
    }
    return out;
}

// One regular stored file.
struct RegularFile {
    int nVersion = 23;
    uint8_t nEncryption = 8;
    uint64_t nFlags = 0x2000;
    uint64_t nHeaderFlags = 0;   // 0x20: the digest over 64 KiB pieces
    uint8_t nCompression = 0;
    bool bMixedSubBlocks = true;
    size_t nSubBlock = 5000;
    std::string sName = "report.txt";
    Bytes acl = Pattern(300, 9);
    Bytes plain;
    int nPad = -1;               // code 0: the padding count; -1: the usual (1 to 16)
    int64_t nLibraryId = 0;
    int64_t nBackupTime = 1700000000;
    bool bWrongSignature = false;
    unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    extendfs::CDataHeader Header() const
    {
        extendfs::CDataHeader h;
        extendfs::InitDataHeader(h);
        h.version = static_cast<uint8_t>(nVersion);
        h.compressionType = nCompression;
        h.encryptionType = nEncryption;
        h.nameLength = static_cast<uint16_t>(sName.size());
        h.aclLength = acl.size();
        h.fileFlags = nFlags;
        h.headerFlags = nHeaderFlags;
        h.fileSize = plain.size();
        h.streamSize = plain.size() + acl.size();
        h.backupTime = nBackupTime;
        h.libraryLinkId = nLibraryId;
        std::memcpy(h.encryptIv, iv, 16);
        h.secondEncryptionType = nEncryption;
        std::memcpy(h.secondIv, iv, 16);
        return h;
    }
};

// The IV an older header (without one) gives its data: the decoder's.
inline void UseDecoderIv(RegularFile& f)
{
    const extendfs::CDataHeader h = f.Header();
    const Bytes encoded = EncodeStoredHeader(h);
    extendfs::CDataHeader decoded;
    CApiError ignored;
    ASSERT_GT(extendfs::DecodeDataHeader(decoded, encoded.data(), static_cast<unsigned>(encoded.size()), ignored), 0);
    std::memcpy(f.iv, decoded.encryptIv, 16);
}

inline Bytes StoredBytes(const RegularFile& f)
{
    Bytes out = StoredFileOf(f.Header(), f.sName, f.acl);
    if ((f.nFlags & 0xE0000) != 0 || ((f.nFlags & 0x2000) == 0 && f.plain.empty()))
        return out;
    Bytes data;
    if (f.nCompression == 0) {
        data = f.plain;
        const size_t nPad = f.nPad >= 0 ? static_cast<size_t>(f.nPad) : 16 - data.size() % 16;
        data.insert(data.end(), nPad, static_cast<unsigned char>(nPad));
    } else if (f.nCompression == 3) {
        data = SubBlocks(f.plain, f.nSubBlock, f.bMixedSubBlocks);
    } else {
        data = ServerCompress(f.nCompression, f.plain);
        const size_t nFill = 16 - data.size() % 16;
        data.insert(data.end(), nFill, static_cast<unsigned char>(nFill));
    }
    data = Cipher(f.nEncryption, f.nFlags, f.iv, data);
    out.insert(out.end(), data.begin(), data.end());
    if ((f.nFlags & 0x2000) != 0) {
        Bytes digest = SignatureDigest(f.plain, (f.nHeaderFlags & 0x20) != 0);
        if (f.bWrongSignature)
            digest[3] ^= 0x01;
        const Bytes sig = Cipher(f.nEncryption, f.nFlags, f.iv, digest);
        out.insert(out.end(), sig.begin(), sig.end());
    }
    return out;
}

// A delta chain of the generations, its blocks framed as uncompressed
// blocks (padding count, data, padding) and enciphered with the client key
// from the IV (type byte 0x10: the current cipher), each file signed over
// its plain bytes.
inline deltachain::SDeltaChain EncipheredChain(const std::vector<Bytes>& plain, deltachain::SChainOptions options,
                                               uint8_t nEncryption = 8)
{
    options.signatures = true;
    options.redirects = false;
    options.blockType = 0x10;
    deltachain::SDeltaChain chain = deltachain::BuildChain(plain, options);
    for (size_t g = 0; g < chain.files.size(); ++g) {
        deltachain::SChainFile& file = chain.files[g];
        file.encryptionType = nEncryption;
        for (deltachain::SChainBlock& block : file.blocks) {
            if (block.stored.empty())
                continue;
            Bytes framed;
            const size_t nPad = (16 - (1 + block.stored.size()) % 16) % 16;
            framed.push_back(static_cast<unsigned char>(nPad));
            framed.insert(framed.end(), block.stored.begin(), block.stored.end());
            framed.insert(framed.end(), nPad, 0);
            block.stored = Cipher(nEncryption, 0, file.iv.data(), framed);
            block.type = 0x10;
        }
        const Bytes sig = Cipher(nEncryption, 0, file.iv.data(), SignatureDigest(plain[g], false));
        std::memcpy(file.signature.data(), sig.data(), 16);
    }
    return chain;
}

}  // namespace validationfiles
