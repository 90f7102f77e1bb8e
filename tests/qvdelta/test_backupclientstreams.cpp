// The test backup client's streams without a session: files coded as the
// client sends them (plain, zlib, LZO frames, enciphered or not, masters
// and deltas in blocks, empty files, names outside the basic plane) go
// through the client data file into storage, come back through the
// restorers as client streams, and the client's decoder turns them into
// the same bytes; and a restored stream written out as the client writes it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "clientdatafixture.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoredfile.h"
#include "common/backupclient/utf16name.h"
#include "common/buildpaths.h"
#include "common/tempdir.h"
#include "qvdelta/restorerfactory.h"

using namespace clientdatatest;
using namespace backupclient;

namespace {

std::array<unsigned char, 32> StreamTestKey()
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0xA0 + i);
    return key;
}

// Text-like bytes that compress, or random ones that do not.
Bytes StreamTestData(size_t nSize, unsigned nSeed, bool bCompressible)
{
    if (!bCompressible)
        return SeededBytes(nSize, nSeed);
    Bytes out(nSize);
    std::mt19937 gen(nSeed);
    for (size_t i = 0; i < nSize; ++i)
        out[i] = static_cast<unsigned char>("abcdefgh \n"[gen() % 10]);
    return out;
}

SClientFile StreamTestFile(uint8_t nCode, uint8_t nCipher, const std::string& sName = "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x81.txt")
{
    SClientFile file;
    file.sName = sName;
    file.nModifyTime = 1690000000;
    file.acl = FromText("owner:1000 group:1000 mode:0644");
    file.nCode = nCode;
    file.cipher.type = nCipher;
    file.cipher.key = StreamTestKey();
    file.cipher.iv = FreshIv();
    return file;
}

class BackupClientStreamTest : public ClientDataFileTest {
protected:
    void SetUp() override
    {
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        ClientDataFileTest::SetUp();
    }
    void TearDown() override
    {
        ClientDataFileTest::TearDown();
        comp::SetPluginDirectory("");
    }

    // The client stream (output type 2) of a stored generation, through the
    // restorer the factory picks for its flags.
    Bytes RestoreClientStream(const StoredFileKey& key, uint64_t nFlags)
    {
        CGenericRestorer* pRestorer =
            m_Factory.GetRestorer(static_cast<int>(nFlags), &g_sPathManager, 0, 0, -1, 0, 0, 0);
        EXPECT_NE(pRestorer, nullptr);
        if (pRestorer == nullptr)
            return {};
        CApiError error;
        EXPECT_TRUE(pRestorer->Open(key, kRestoreClientStream, error, nullptr, 0)) << error.m_sText;
        Bytes out;
        unsigned char buffer[kRestoreChunk];
        bool bEof = false;
        while (!bEof) {
            const int n = pRestorer->Read(buffer, sizeof(buffer), bEof, error);
            EXPECT_GE(n, 0) << error.m_sText;
            if (n < 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        pRestorer->Close();
        return out;
    }

    // Stores a regular stream as generation 1 of the file and closes it.
    void StoreRegular(const Bytes& stream, int64_t nFileId)
    {
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(1, nFileId), "f", 0, 0, 0, 0, false));
        ASSERT_TRUE(Send(file, stream, 32800));
        ASSERT_TRUE(file.Close(nullptr)) << file.GetClientName();
    }

    // The server's reading of a zlib file: the data deciphered whole and
    // handed to its decompressor, padding and all.
    void ExpectWholeDataInflates(const Bytes& stream, const SClientCipher& cipher, const Bytes& plain)
    {
        extendfs::CDataHeader header;
        CApiError error;
        const int nHeader = extendfs::DecodeDataHeader(header, stream.data(), static_cast<unsigned>(stream.size()), error);
        ASSERT_GT(nHeader, 0);
        Bytes data(stream.begin() + nHeader + 2 * header.nameLength + static_cast<std::ptrdiff_t>(header.aclLength),
                   stream.end());
        std::string sWhy;
        ASSERT_TRUE(DecipherWhole(cipher, data, sWhy)) << sWhy;
        Bytes out;
        comp::ZLIBCompression zlib;
        char buffer[65536];
        ASSERT_TRUE(zlib.InitDecompress(buffer, sizeof(buffer), error));
        int32_t r = zlib.Decompress(reinterpret_cast<const char*>(data.data()), static_cast<int32_t>(data.size()), error);
        while (r != comp::COMPRESSION_DONE) {
            ASSERT_GE(r, 0) << error.m_sText;
            out.insert(out.end(), buffer, buffer + r);
            zlib.ResetCompress(error);
            r = zlib.ContinueDecompress(error);
        }
        EXPECT_TRUE(zlib.HasStreamEnded());
        EXPECT_TRUE(out == plain);
    }

    CClientCompressors m_Codecs;
    CRestorerFactory m_Factory;
};

}  // namespace

// Regular files of every coding and the sizes around the cipher block and
// the LZO frame: restored and decoded to the same bytes, with name, ACL and
// header values intact; the decoder takes the stream in any pieces.
TEST_F(BackupClientStreamTest, RegularFilesOfEveryCodingComeBackIdentical)
{
    struct Coding {
        const char* pszName;
        uint8_t nCode;
        uint8_t nCipher;
    } codings[] = {{"plain", kCodeNone, kCipherNone},
                   {"enciphered", kCodeNone, kCipherAes256},
                   {"zlib", kCodeZlib, kCipherAes256},
                   {"zlib plain", kCodeZlib, kCipherNone},
                   {"LZO", kCodeLzo, kCipherAes256}};
    const size_t sizes[] = {0, 1, 15, 16, 17, kFramePlain - 1, kFramePlain, kFramePlain + 1, 200003};
    int64_t nFileId = 100;
    for (const Coding& coding : codings) {
        for (size_t nSize : sizes) {
            for (bool bCompressible : {true, false}) {
                SCOPED_TRACE(::testing::Message() << coding.pszName << ", " << nSize << " bytes"
                                                  << (bCompressible ? ", text" : ", random"));
                const SClientFile file = StreamTestFile(coding.nCode, coding.nCipher);
                const Bytes plain = StreamTestData(nSize, static_cast<unsigned>(nSize + nFileId), bCompressible);
                Bytes stream;
                std::string sWhy;
                ASSERT_TRUE(EncodeRegularStream(m_Codecs, file, plain, stream, sWhy)) << sWhy;
                if (coding.nCipher == kCipherAes256 && nSize > 64) {
                    EXPECT_EQ(std::search(stream.begin(), stream.end(), plain.begin(), plain.begin() + 64),
                              stream.end())
                        << "plain bytes in an enciphered stream";
                }
                if (coding.nCode == kCodeZlib)
                    ExpectWholeDataInflates(stream, file.cipher, plain);
                StoreRegular(stream, ++nFileId);
                const Bytes restored = RestoreClientStream(Key(1, nFileId), 0);

                Bytes decoded;
                extendfs::CDataHeader header;
                ASSERT_TRUE(DecodeClientStream(m_Codecs, file.cipher.key, restored, decoded, sWhy, &header)) << sWhy;
                EXPECT_TRUE(decoded == plain);
                EXPECT_EQ(header.compressionType, coding.nCode);
                EXPECT_EQ(header.encryptionType, coding.nCipher);
                EXPECT_EQ(header.fileSize, nSize);
                EXPECT_EQ(0, std::memcmp(header.encryptIv, file.cipher.iv.data(), 16));
                EXPECT_EQ(header.modifyTimeLow | (uint64_t{header.modifyTimeHigh} << 32),
                          WindowsFileTime(file.nModifyTime));

                // Fed in small odd pieces, the decoder gives the same.
                CClientStreamDecoder pieces(m_Codecs, file.cipher.key);
                Bytes again;
                const PlainSink sink = [&](const unsigned char* p, size_t n) {
                    again.insert(again.end(), p, p + n);
                    return true;
                };
                for (size_t nAt = 0; nAt < restored.size(); nAt += 7)
                    ASSERT_TRUE(pieces.Feed(restored.data() + nAt, std::min<size_t>(7, restored.size() - nAt), sink,
                                            sWhy))
                        << sWhy;
                ASSERT_TRUE(pieces.Finish(sink, sWhy)) << sWhy;
                EXPECT_TRUE(again == plain);
                EXPECT_EQ(pieces.Acl(), file.acl);
            }
        }
    }
    EXPECT_TRUE(m_Owner.m_Errors.empty());
    EXPECT_EQ(TempFiles(), 0u);
}

// A master in blocks and deltas on it (a changed middle, a grown end, a
// cut end, an empty generation) in each block coding: every generation
// restores through the chain and decodes to its plain bytes, a delta keeps
// the master's IV, and a delta stores only the blocks that changed.
TEST_F(BackupClientStreamTest, MastersAndDeltasOfEveryBlockCodingComeBackIdentical)
{
    const size_t nSize = 5 * kClientBlockSize + 1234;
    std::vector<Bytes> generations;
    generations.push_back(StreamTestData(nSize, 1, true));
    generations.push_back(generations.back());
    std::memcpy(generations.back().data() + 2 * kClientBlockSize + 10, SeededBytes(300, 2).data(), 300);
    generations.push_back(generations.back());
    generations.back().resize(nSize + 3 * kClientBlockSize, 0x42);
    generations.push_back(generations.back());
    generations.back().resize(kClientBlockSize + 17);
    generations.push_back(Bytes{});
    generations.push_back(StreamTestData(nSize, 3, false));

    int64_t nFileId = 500;
    for (uint8_t nCode : {kCodeNone, kCodeZlib, kCodeLzo}) {
        SCOPED_TRACE(::testing::Message() << "block code " << int{nCode});
        ++nFileId;
        SClientFile file = StreamTestFile(nCode, kCipherAes256, "\xE6\x97\xA5\xE6\x9C\xAC.bin");
        RecordingSession session;
        std::optional<SDeltaBase> base;
        std::vector<std::pair<int64_t, size_t>> storedSizes;
        for (size_t g = 0; g < generations.size(); ++g) {
            SCOPED_TRACE(g);
            const int64_t nGeneration = static_cast<int64_t>(g) + 1;
            file.nBackupTime = 1700000000 + static_cast<int64_t>(g) * 3600;
            Bytes stream;
            std::string sWhy;
            ASSERT_TRUE(EncodeDeltaStream(m_Codecs, file, generations[g], base ? &*base : nullptr, nGeneration,
                                          stream, sWhy))
                << sWhy;
            const int64_t nPrevious = base ? base->nGeneration : 0;
            CClientDataFile writer(&m_Owner, 0);
            ASSERT_TRUE(writer.Open(Key(nGeneration, nFileId), file.sName, 0, nPrevious, 0, 0, false));
            ASSERT_TRUE(Send(writer, stream, 32800));
            int nState = -1;
            ASSERT_TRUE(writer.CloseBackupFile(nullptr, nPrevious, base ? base->nBackupTime : 0, session, nullptr, 0,
                                               nState, nullptr))
                << (m_Owner.m_Errors.empty() ? "" : m_Owner.m_Errors.back().m_sText);
            storedSizes.emplace_back(nGeneration, stream.size());

            const uint64_t nFlags = nPrevious == 0 ? 0x8000 : 0x4000;
            const Bytes restored = RestoreClientStream(Key(nGeneration, nFileId), nFlags);
            Bytes decoded;
            extendfs::CDataHeader header;
            ASSERT_TRUE(DecodeClientStream(m_Codecs, file.cipher.key, restored, decoded, sWhy, &header)) << sWhy;
            EXPECT_TRUE(decoded == generations[g]) << decoded.size() << " bytes for " << generations[g].size();
            EXPECT_EQ(0, std::memcmp(header.encryptIv, (base ? base->iv : file.cipher.iv).data(), 16));
            if (!base)
                base.emplace();
            base->nGeneration = nGeneration;
            base->nBackupTime = file.nBackupTime;
            if (nPrevious == 0)
                base->iv = file.cipher.iv;
            base->plain = generations[g];
        }
        // The delta with one changed block carries about one block, not the file.
        EXPECT_LT(storedSizes[1].second, storedSizes[0].second / 3 + 2 * kClientBlockSize);
        // Every generation is still readable after the later ones were stored.
        for (size_t g = 0; g < generations.size(); ++g) {
            const Bytes restored = RestoreClientStream(Key(static_cast<int64_t>(g) + 1, nFileId), g == 0 ? 0x8000 : 0x4000);
            Bytes decoded;
            std::string sWhy;
            ASSERT_TRUE(DecodeClientStream(m_Codecs, file.cipher.key, restored, decoded, sWhy)) << sWhy;
            EXPECT_TRUE(decoded == generations[g]) << "generation " << g + 1;
        }
    }
    EXPECT_TRUE(m_Owner.m_Errors.empty());
}

// What the decoder refuses rather than turning into wrong bytes: another
// key, a stream cut inside its data or inside a block, padding counts out
// of range, a frame cut short.
TEST_F(BackupClientStreamTest, DecoderRefusesDamagedStreamsInsteadOfGivingWrongBytes)
{
    const Bytes plain = StreamTestData(70000, 9, true);
    std::array<unsigned char, 32> otherKey = StreamTestKey();
    otherKey[5] ^= 1;
    for (uint8_t nCode : {kCodeNone, kCodeZlib, kCodeLzo}) {
        for (bool bDelta : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "code " << int{nCode} << (bDelta ? ", delta" : ", regular"));
            const SClientFile file = StreamTestFile(nCode, kCipherAes256);
            Bytes stream;
            std::string sWhy;
            if (bDelta)
                ASSERT_TRUE(EncodeDeltaStream(m_Codecs, file, plain, nullptr, 1, stream, sWhy)) << sWhy;
            else
                ASSERT_TRUE(EncodeRegularStream(m_Codecs, file, plain, stream, sWhy)) << sWhy;
            const int64_t nFileId = 900 + nCode * 2 + (bDelta ? 1 : 0);
            CClientDataFile writer(&m_Owner, 0);
            ASSERT_TRUE(writer.Open(Key(1, nFileId), "f", 0, 0, 0, 0, false));
            ASSERT_TRUE(Send(writer, stream, 32800));
            ASSERT_TRUE(writer.Close(nullptr));
            stream = RestoreClientStream(Key(1, nFileId), bDelta ? 0x8000 : 0);
            Bytes decoded;
            ASSERT_TRUE(DecodeClientStream(m_Codecs, file.cipher.key, stream, decoded, sWhy)) << sWhy;
            ASSERT_TRUE(decoded == plain);

            // Another key: the padding or the compressed data no longer holds
            // (with code 0 and a lucky padding byte only the bytes differ).
            const bool bOther = DecodeClientStream(m_Codecs, otherKey, stream, decoded, sWhy);
            EXPECT_TRUE(!bOther || decoded != plain);
            if (nCode != kCodeNone) {
                EXPECT_FALSE(bOther);
            }

            // Cut inside the data: never a success.
            for (size_t nCut : {size_t{1}, size_t{16}, size_t{1000}, stream.size() - 60}) {
                const Bytes cut(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(nCut));
                EXPECT_FALSE(DecodeClientStream(m_Codecs, file.cipher.key, cut, decoded, sWhy)) << nCut;
            }
        }
    }
}

// Names in UTF-16LE: characters outside the basic plane become surrogate
// pairs and come back; malformed UTF-8 is refused.
TEST(BackupClientNames, Utf16NamesRoundTripAndMalformedUtf8IsRefused)
{
    struct Name {
        const char* psz;
        size_t nUnits;
    } names[] = {{"a", 1},
                 {"", 0},
                 {"\xC3\xA9t\xC3\xA9", 3},
                 {"\xE4\xB8\xAD\xE6\x96\x87", 2},
                 {"\xF0\x9F\x98\x80 x", 4},
                 {"\xF4\x8F\xBF\xBF", 2}};
    for (const Name& name : names) {
        Bytes utf16;
        ASSERT_TRUE(Utf16FromUtf8(name.psz, utf16)) << name.psz;
        EXPECT_EQ(utf16.size(), 2 * name.nUnits) << name.psz;
        std::string sBack;
        ASSERT_TRUE(Utf8FromUtf16(utf16.data(), utf16.size(), sBack));
        EXPECT_EQ(sBack, name.psz);
    }
    Bytes pair;
    ASSERT_TRUE(Utf16FromUtf8("\xF0\x9F\x98\x80", pair));
    EXPECT_EQ(pair, (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
    for (const char* pszBad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80", "\xFF"}) {
        Bytes utf16;
        EXPECT_FALSE(Utf16FromUtf8(pszBad, utf16)) << ToHex(FromText(pszBad));
    }
    std::string sOut;
    const Bytes lone{0x00, 0xD8};
    EXPECT_FALSE(Utf8FromUtf16(lone.data(), lone.size(), sOut));
}

// A restored client stream (header, ACL, data: no name) written out, whole
// or piece by piece as it arrives: the key follows the header's flags, the
// file gets the header's time and read-only attribute, and a cut stream or
// the wrong key leaves no file.
TEST(RestoredClientFile, TheHeaderChoosesTheKeyTimeAndAttributesAndADamagedStreamLeavesNoFile)
{
    CTestDir dir("qvrestoredfile_");
    ASSERT_TRUE(dir.IsCreated());
    CClientCompressors codecs;
    SClientKeys keys;
    keys.client = StreamTestKey();
    for (size_t i = 0; i < keys.account.size(); ++i)
        keys.account[i] = static_cast<unsigned char>(0x33 + 7 * i);
    struct Case {
        const char* pszWhat;
        uint64_t nHeaderFlags;
        std::array<unsigned char, 32> key;
        uint32_t nAttributes;
    };
    const Case cases[] = {
        {"client key", 0, keys.client, 0},
        {"account key", kHeaderAccountKey, keys.account, kAttributeReadOnly},
        {"zero key", kHeaderZeroKey, {}, 0},
    };
    const Bytes plain = StreamTestData(70000, 9, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SClientFile file = StreamTestFile(kCodeZlib, kCipherAes256, "f.bin");
        file.nHeaderFlags = c.nHeaderFlags;
        file.cipher.key = c.key;
        file.nAttributes = c.nAttributes;
        Bytes sent;
        std::string sWhy;
        ASSERT_TRUE(EncodeRegularStream(codecs, file, plain, sent, sWhy)) << sWhy;
        // What a restorer gives back: the sent stream without the name.
        Bytes restored = sent;
        const size_t nHeader = 79;
        restored.erase(restored.begin() + nHeader, restored.begin() + nHeader + 2 * 5);
        const std::string sOut = dir.Path(std::string(c.pszWhat) + ".out");
        extendfs::CDataHeader header;
        ASSERT_TRUE(WriteRestoredFile(codecs, keys, restored, sOut, header, sWhy)) << sWhy;
        Bytes back;
        ASSERT_TRUE(ReadWholeFile(sOut, back));
        EXPECT_TRUE(back == plain);
        struct stat st{};
        ASSERT_EQ(stat(sOut.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, file.nModifyTime);
        EXPECT_EQ(FileAttributesOf(sOut), c.nAttributes);

        // The same stream written while it arrives, in pieces that cut the
        // header and the parts anywhere: the same file.
        {
            CRestoredFileWriter writer(codecs, keys);
            ASSERT_TRUE(writer.Open(sOut, sWhy)) << sWhy;
            for (size_t n = 0; n < restored.size(); n += 997)
                ASSERT_TRUE(writer.Feed(restored.data() + n, std::min<size_t>(997, restored.size() - n), sWhy))
                    << sWhy;
            ASSERT_TRUE(writer.Finish(header, sWhy)) << sWhy;
            ASSERT_TRUE(ReadWholeFile(sOut, back));
            EXPECT_TRUE(back == plain);
            ASSERT_EQ(stat(sOut.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, file.nModifyTime);
            EXPECT_EQ(FileAttributesOf(sOut), c.nAttributes);
        }

        // Damaged: cut by one byte, or read with the other keys swapped.
        Bytes cut(restored.begin(), restored.end() - 1);
        {
            // Written while it arrives: the end refuses it, and a file
            // given up half-way (the writer dropped) is gone too.
            CRestoredFileWriter writer(codecs, keys);
            ASSERT_TRUE(writer.Open(sOut, sWhy)) << sWhy;
            ASSERT_TRUE(writer.Feed(cut.data(), cut.size(), sWhy)) << sWhy;
            EXPECT_FALSE(writer.Finish(header, sWhy));
            EXPECT_FALSE(std::filesystem::exists(sOut));
            CRestoredFileWriter dropped(codecs, keys);
            ASSERT_TRUE(dropped.Open(sOut, sWhy)) << sWhy;
            ASSERT_TRUE(dropped.Feed(cut.data(), cut.size() / 2, sWhy)) << sWhy;
            EXPECT_TRUE(std::filesystem::exists(sOut));
        }
        EXPECT_FALSE(std::filesystem::exists(sOut));
        EXPECT_FALSE(WriteRestoredFile(codecs, keys, cut, sOut, header, sWhy));
        EXPECT_FALSE(std::filesystem::exists(sOut));
        SClientKeys wrong;
        wrong.client = keys.account;
        wrong.account = keys.client;
        if (c.nHeaderFlags != kHeaderZeroKey) {
            EXPECT_FALSE(WriteRestoredFile(codecs, wrong, restored, sOut, header, sWhy));
            EXPECT_FALSE(std::filesystem::exists(sOut));
        }
    }
}
