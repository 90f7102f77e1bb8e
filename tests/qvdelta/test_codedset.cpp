// The coded regular files of the set fixtures (common/backupclient/
// codedset.h): every code, key slot, signature form and version decodes
// back to its plain bytes with the client's decoder, the signature
// deciphers to the expected digest, and each kind of damage breaks what it
// names.
#include <gtest/gtest.h>

#include <cstring>

#include "api/compression.h"
#include "common/backupclient/codedset.h"
#include "common/buildpaths.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"

namespace {

using namespace backupclient;

// The LZO plug-in of the build for the test's life.
class CodedSetFiles : public ::testing::Test {
protected:
    // Runs before each test body, so the plug-in directory is in place by the time the body builds
    // its CClientCompressors and codes LZO files.
    void SetUp() override { comp::SetPluginDirectory(buildpaths::LzoPluginDir()); }
    void TearDown() override { comp::SetPluginDirectory(""); }
};

// Deterministic: the same n and seed give the same bytes, and a shorter result is a prefix of a
// longer one with the same seed. Indexes 0 to 299 hold slow runs (each value seven times), 300 to
// 599 hold noise, and so on in turn.
Bytes RunsAndNoise(size_t n, unsigned nSeed)
{
    Bytes b(n);
    uint32_t x = nSeed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Steps on every index, also inside the runs, with unsigned wrap-around. The noise takes
        // the top byte because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        // Runs and noise, so that the compressors have work of both kinds.
        b[i] = (i / 300) % 2 ? static_cast<unsigned char>(x >> 24) : static_cast<unsigned char>(i / 7);
    }
    return b;
}

// What Decode recovers from one stored file. The signature holds the deciphered digest and stays
// all zero for an unsigned file.
struct SDecoded {
    extendfs::CDataHeader header;
    Bytes plain;
    std::array<unsigned char, 16> signature{};
};

// Reads the file as a validator would: header, name, data up to the
// signature, the signature deciphered by itself.
bool Decode(CClientCompressors& codecs, const SClientKeys& keys, const Bytes& file, SDecoded& out, std::string& sWhy)
{
    CApiError error;
    // A positive result is the header's length and so the offset of the name; zero or less means
    // that no header could be read.
    const int nHeader = extendfs::DecodeDataHeader(out.header, file.data(), static_cast<unsigned>(file.size()), error);
    if (nHeader <= 0) {
        sWhy = "header: " + error.m_sText;
        return false;
    }
    const bool bSigned = (out.header.fileFlags & extendfs::kFileFlagSigned) != 0;
    // Version 12 stores one byte per name unit, other versions two: a nameLength of 10 takes 10 or
    // 20 bytes. A wrong width here would shift the start of the data.
    const size_t nName = out.header.nameLength * (out.header.version == 12 ? 1u : 2u);
    const size_t nStart = static_cast<size_t>(nHeader) + nName + out.header.aclLength;
    const size_t nEnd = file.size() - (bSigned ? 16 : 0);
    // Equality passes: the file then has no data bytes and the feed loop below does not run.
    if (nStart > nEnd) {
        sWhy = "too short";
        return false;
    }
    SClientCipher cipher;
    cipher.type = out.header.encryptionType;
    // The order decides when several bits are set: 0x1001 selects Fixed, although its low bit
    // alone would select Account. 0x2001 misses the first mask and selects Account; with neither
    // mask hit the client key is used.
    const EKeySlot eSlot = (out.header.fileFlags & 0x21000) ? EKeySlot::Fixed
                           : (out.header.fileFlags & 0x80001) ? EKeySlot::Account
                                                              : EKeySlot::Client;
    cipher.key = SlotKey(keys, eSlot);
    std::memcpy(cipher.iv.data(), out.header.encryptIv, 16);
    // Cipher and compression come from the file's own header, not from the recipe, so a header
    // that contradicts its data makes the decoding go wrong.
    CDataDecoder decoder(codecs, cipher, out.header.compressionType);
    out.plain.clear();
    const PlainSink sink = [&out](const unsigned char* p, size_t n) {
        out.plain.insert(out.plain.end(), p, p + n);
        return true;
    };
    // Pieces that do not line up with the frames.
    for (size_t n = nStart; n < nEnd; n += 7001)
        if (!decoder.Feed(file.data() + n, std::min<size_t>(7001, nEnd - n), sink, sWhy))
            return false;
    // Needed after the last Feed, even when there was no data: output held back until the end
    // still reaches the sink, and an error found only there still fails the decode.
    if (!decoder.Finish(sink, sWhy))
        return false;
    if (bSigned) {
        // Works on a copy, as DecipherWhole changes its buffer in place. The signature is
        // deciphered from the header's IV again, not as a continuation of the data.
        Bytes signature(file.end() - 16, file.end());
        if (!DecipherWhole(cipher, signature, sWhy))
            return false;
        std::memcpy(out.signature.data(), signature.data(), 16);
    }
    return true;
}

TEST_F(CodedSetFiles, EveryFormDecodesToItsBytesAndItsSignature)
{
    CClientCompressors codecs;
    SClientKeys keys;
    // The two keys differ at every index (1 to 32 against 0xA0 to 0xBF), so a file coded with the
    // wrong slot's key cannot pass unnoticed.
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = static_cast<unsigned char>(i + 1);
        keys.account[i] = static_cast<unsigned char>(0xA0 + i);
    }
    struct Form {
        uint8_t nCode;
        uint8_t nCipher;
        EKeySlot eSlot;
        ESignature eSignature;
        int nVersion;
    };
    // Not every combination, but each code, cipher, slot, signature form and version occurs at
    // least once. A new value of one of these needs a row here.
    const Form forms[] = {
        {kCodeNone, kCipherAes256, EKeySlot::Client, ESignature::Whole, 23},
        {kCodeZlib, kCipherAes256, EKeySlot::Account, ESignature::Pieces, 23},
        {kCodeLzo, kCipherAes256, EKeySlot::Fixed, ESignature::Whole, 23},
        {kCodeLzo, kCipherNone, EKeySlot::Client, ESignature::Pieces, 23},
        {kCodeZlib, kCipherAes256, EKeySlot::Client, ESignature::Whole, 12},
        {kCodeNone, kCipherNone, EKeySlot::Client, ESignature::None, 12},
    };
    // Around the padding block and the 64 KiB digest pieces and chunks.
    const size_t sizes[] = {0, 1, 16, 17, 65536, 65537, 200000};
    for (const Form& f : forms) {
        for (size_t nSize : sizes) {
            SCOPED_TRACE("code " + std::to_string(f.nCode) + " cipher " + std::to_string(f.nCipher) + " slot " +
                         std::to_string(static_cast<int>(f.eSlot)) + " signature " +
                         std::to_string(static_cast<int>(f.eSignature)) + " version " +
                         std::to_string(f.nVersion) + " size " + std::to_string(nSize));
            SCodedFileRecipe recipe;
            recipe.plain = RunsAndNoise(nSize, static_cast<unsigned>(nSize + f.nCode));
            recipe.nCode = f.nCode;
            recipe.nCipher = f.nCipher;
            recipe.eSlot = f.eSlot;
            recipe.eSignature = f.eSignature;
            recipe.nVersion = f.nVersion;
            Bytes file;
            std::string sWhy;
            ASSERT_TRUE(CodedStoredFile(codecs, keys, recipe, file, sWhy)) << sWhy;
            SDecoded decoded;
            ASSERT_TRUE(Decode(codecs, keys, file, decoded, sWhy)) << sWhy;
            EXPECT_TRUE(decoded.plain == recipe.plain);
            // The mask keeps the signed bit 0x2000 and one bit from each slot mask in Decode
            // (0x1000 and 0x0001); other flag bits are not checked.
            EXPECT_EQ(decoded.header.fileFlags & 0x3001, SlotFlags(f.eSlot) |
                                                             (f.eSignature != ESignature::None ? 0x2000u : 0u));
            EXPECT_EQ(decoded.header.compressionType, f.nCode);
            EXPECT_EQ(decoded.header.version, f.nVersion);
            if (f.eSignature != ESignature::None) {
                EXPECT_EQ((decoded.header.headerFlags & kHeaderFlagPieceDigest) != 0,
                          f.eSignature == ESignature::Pieces);
                EXPECT_EQ(decoded.signature, SignatureDigest(recipe.plain, f.eSignature == ESignature::Pieces));
            }
            // Below 16 bytes a wrong key proves little: empty data always compares equal, and a
            // single byte can match by chance.
            if (f.nCipher == kCipherAes256 && nSize >= 16) {
                // The key slot matters: another key does not give the bytes.
                SClientKeys other = keys;
                other.client[0] ^= 1;
                other.account[0] ^= 1;
                SDecoded wrong;
                std::string sIgnored;
                // Failing to decode with the wrong key is as good as decoding to other bytes, so
                // only a successful decode is compared. The Fixed slot is left out because only
                // the client and account keys were altered.
                if (f.eSlot != EKeySlot::Fixed && Decode(codecs, other, file, wrong, sIgnored)) {
                    EXPECT_FALSE(wrong.plain == recipe.plain);
                }
            }
        }
    }
    // The piece form hashes the piece digests, so even one piece differs.
    const Bytes one = RunsAndNoise(1000, 3);
    EXPECT_NE(SignatureDigest(one, false), SignatureDigest(one, true));
}

TEST_F(CodedSetFiles, EachDamageBreaksWhatItNames)
{
    CClientCompressors codecs;
    SClientKeys keys;
    keys.client.fill(7);
    struct Case {
        ECodedDamage eDamage;
        uint8_t nCode;
        bool bDecodes;    // the data still decodes (only the signature is off)
    };
    const Case cases[] = {
        {ECodedDamage::BadPadding, kCodeNone, false},
        {ECodedDamage::ShortSubBlock, kCodeLzo, false},
        {ECodedDamage::FlippedData, kCodeNone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.eDamage));
        SCodedFileRecipe recipe;
        // 70000 bytes fill one 64 KiB piece and leave 4464 bytes for a second.
        recipe.plain = RunsAndNoise(70000, 5);
        recipe.nCode = c.nCode;
        Bytes file;
        std::string sWhy;
        ASSERT_TRUE(DamagedCodedFile(codecs, keys, recipe, c.eDamage, file, sWhy)) << sWhy;
        SDecoded decoded;
        const bool bDecoded = Decode(codecs, keys, file, decoded, sWhy);
        EXPECT_EQ(bDecoded, c.bDecodes) << sWhy;
        if (bDecoded) {
            EXPECT_FALSE(decoded.plain == recipe.plain);
            // The stored signature still belongs to the undamaged bytes, so it must not match the
            // digest of what was decoded, which is how a validator would notice the flip.
            EXPECT_NE(decoded.signature, SignatureDigest(decoded.plain, false));
        }
    }
    SCodedFileRecipe recipe;
    recipe.plain = RunsAndNoise(100, 1);
    Bytes whole, cut;
    std::string sWhy;
    ASSERT_TRUE(CodedStoredFile(codecs, keys, recipe, whole, sWhy)) << sWhy;
    ASSERT_TRUE(DamagedCodedFile(codecs, keys, recipe, ECodedDamage::CutSignature, cut, sWhy)) << sWhy;
    // Six of the 16 signature bytes remain. Only the size is checked, since Decode would take the
    // last 16 bytes as the signature, ten of them from the data.
    EXPECT_EQ(cut.size() + 10, whole.size());
    // A damage that does not fit the code is refused.
    EXPECT_FALSE(DamagedCodedFile(codecs, keys, recipe, ECodedDamage::ShortSubBlock, cut, sWhy));
}

}  // namespace
