// The enciphered file stream against real files in a temporary directory;
// bodies are checked by deciphering them here with Crypto++'s Salsa20/12,
// independently of the stream's own cipher object.
#include <gtest/gtest.h>

#include <crypto++/algparam.h>
#include <crypto++/argnames.h>
#include <crypto++/salsa.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "common/bytes.h"
#include "common/filetree.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "system/streams/encfilestream.h"

namespace encfilestream_test {

constexpr unsigned kRead = 0x0C;   // what callers pass for reading
constexpr unsigned kWrite = 0x14;  // ... and for writing a new file
constexpr unsigned kReadWrite = 0x18;
constexpr unsigned kAppend = 0x01;
// 14 marker bytes, 2 version bytes and 8 IV bytes. Positions and data sizes reported by the stream
// leave these 24 bytes out, so tests add kHeader only when they look at raw file contents.
constexpr size_t kHeader = 24;

constexpr long kInvalidSeek = -1072692994;
constexpr long kVersionMismatch = 105603;

// Exactly 32 bytes long, so it is used neither cut nor padded; the key length cases below build on
// that.
const Bytes kKey = FromText("a key of the export, 32 bytes!!!");

// Puts raw bytes on disk without going through the stream, which lets a test plant contents the
// stream itself would not produce, such as a header with another version.
void WriteFile(const std::string& sPath, const Bytes& data)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The range must lie inside b, as nothing is clamped here: nFrom + nLength past b.size() would
// form an iterator beyond the end, which is undefined behaviour.
Bytes Slice(const Bytes& b, size_t nFrom, size_t nLength)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(nFrom),
                 b.begin() + static_cast<std::ptrdiff_t>(nFrom + nLength));
}

// The 24-byte header of a stored file: marker, version, IV.
Bytes Header(uint16_t nVersion, const Bytes& iv)
{
    Bytes header = FromText("OMBRIX OFFLINE");
    // The version is stored low byte first, so 2 becomes 02 00. The marker's 14 bytes and these
    // two put the IV at offset 16.
    header.push_back(static_cast<unsigned char>(nVersion & 0xFF));
    header.push_back(static_cast<unsigned char>(nVersion >> 8));
    header.insert(header.end(), iv.begin(), iv.end());
    return header;
}

// Deciphers the body of a written file with Crypto++ Salsa20/12 under the
// key as the stream forms it: the first 32 bytes, zero-padded.
Bytes DecipherBody(const Bytes& file, const Bytes& key)
{
    // The zero initialisation supplies the padding: the key "abc" fills 3 bytes and leaves 29
    // zeros, while a longer key stops at byte 32.
    unsigned char padded[32] = {};
    std::copy_n(key.begin(), std::min<size_t>(key.size(), 32), padded);
    CryptoPP::Salsa20::Decryption salsa;
    // The round count has to be given, because Crypto++ runs Salsa20 with 20 rounds by default.
    // The IV is taken from bytes 16 to 23 of the file itself, so a match also proves that the
    // stored IV is the one the body was enciphered with. The file must hold at least the 24 header
    // bytes.
    salsa.SetKey(padded, sizeof(padded),
                 CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), 12)(
                     CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(file.data() + 16, 8, false)));
    Bytes body(file.begin() + kHeader, file.end());
    // Deciphers in place from keystream offset 0, which ties the first body byte, not the first
    // file byte, to the start of the keystream.
    salsa.ProcessData(body.data(), body.data(), body.size());
    return body;
}

std::string WhatFailed(const CApiError& err) { return std::to_string(err.m_nNumber) + ": " + err.m_sText; }

// Fixture that gives the tests a directory and checked wrappers around the stream calls. Each
// wrapper uses a fresh CApiError, so a failure message shows the error of that call and not one
// left by an earlier step.
class EncFileStreamTest : public ::testing::Test, protected CTestDir {
protected:
    EncFileStreamTest() : CTestDir("qvencstream_test_") {}
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // ASSERT macros return from the function they stand in, which must therefore be void. A
    // failure here ends this helper and marks the test as failed, but the calling test goes on
    // with its next statement.
    static void OpenOk(CQvEncFileStream& stream, const std::string& sPath, unsigned nFlags)
    {
        CApiError err;
        ASSERT_TRUE(stream.Open(sPath.c_str(), nFlags, err)) << WhatFailed(err);
        ASSERT_TRUE(stream.IsOpen());
    }
    static void WriteOk(CQvEncFileStream& stream, const Bytes& data)
    {
        CApiError err;
        ASSERT_TRUE(stream.Write(data.data(), static_cast<uint32_t>(data.size()), err)) << WhatFailed(err);
        // A successful Write must have taken the whole buffer; a short count fails the test even
        // though the call returned true.
        EXPECT_EQ(stream.GetLastCount(), static_cast<int>(data.size()));
    }
    static void SeekOk(CQvEncFileStream& stream, int64_t nOffset, int nWhence)
    {
        CApiError err;
        ASSERT_TRUE(stream.Seek(nOffset, nWhence, err)) << WhatFailed(err);
    }
    // One Read of up to n bytes.
    static Bytes ReadSome(CQvEncFileStream& stream, uint32_t n)
    {
        // The buffer starts at the requested size and is cut to what arrived, so a short read at
        // the end of the data gives a shorter result and a read at the end an empty one. EXPECT is
        // used since ASSERT cannot stand in a function that returns a value.
        Bytes out(n);
        CApiError err;
        EXPECT_TRUE(stream.Read(out.data(), n, err)) << WhatFailed(err);
        // A negative count is raised to 0 first; cast straight to size_t it would turn into an
        // enormous size.
        out.resize(static_cast<size_t>(std::max(stream.GetLastCount(), 0)));
        return out;
    }
    // Reads from the current position, not from the start, until a read brings nothing. The part
    // size 4099 is 64 * 64 + 3, so later reads begin inside a 64-byte Salsa20 block and exercise
    // the keystream offset as well.
    static Bytes ReadAll(CQvEncFileStream& stream)
    {
        Bytes all;
        for (;;) {
            const Bytes part = ReadSome(stream, 4099);
            if (part.empty())
                return all;
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    // Writes the data through a new stream with the key into a new file.
    void WriteNew(const std::string& sPath, const Bytes& key, const Bytes& data)
    {
        // The stream lives only within this call, and its Close is checked, so callers can look at
        // the raw file right afterwards. Empty data still goes through Write with length 0, which
        // has to succeed with a count of 0.
        CQvEncFileStream stream(key.data(), static_cast<uint32_t>(key.size()));
        OpenOk(stream, sPath, kWrite);
        WriteOk(stream, data);
        CApiError err;
        EXPECT_TRUE(stream.Close(err)) << WhatFailed(err);
    }
};

// ---- plain streams -------------------------------------------------------

TEST_F(EncFileStreamTest, WithoutAKeyFilesArePlainAndCarryNoHeader)
{
    const Bytes data = Pattern(3000, 7);
    struct Case {
        const char* pszName;
        const unsigned char* pKey;
        uint32_t nLength;
    };
    // A cipher needs both a key pointer and a length above 0: no key at all, a key of length 0 and
    // a null pointer with length 32 all have to leave the stream plain.
    const Case cases[] = {{"nokey", nullptr, 0}, {"zerolength", kKey.data(), 0}, {"nullkey", nullptr, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string sPath = Path(c.pszName);
        {
            // The inner block ends the writer's life before the file is compared byte for byte and
            // opened by a second stream.
            CQvEncFileStream stream(c.pKey, c.nLength);
            EXPECT_FALSE(stream.HasCipher());
            OpenOk(stream, sPath, kWrite);
            EXPECT_FALSE(stream.IsEnciphered());
            WriteOk(stream, data);
            EXPECT_EQ(stream.GetPosition(), 3000);
        }
        EXPECT_EQ(ReadFileBytes(sPath), data);
        CQvEncFileStream reader(c.pKey, c.nLength);
        OpenOk(reader, sPath, kRead);
        EXPECT_EQ(reader.GetDataSize(), 3000);
        EXPECT_EQ(ReadAll(reader), data);
    }
}

// A keyed stream falls back to plain for every file that cannot or does not
// carry the header; appending writes plaintext at the end.
TEST_F(EncFileStreamTest, WithAKeyFilesWithoutTheHeaderArePlain)
{
    // Differs from the marker in its 14th byte alone and is longer than 24 bytes, so the decision
    // rests on comparing the whole marker and not on the file's length.
    const Bytes notMarked = FromText("OMBRIX OFFLINF and more text behind the almost-marker");
    struct Case {
        const char* pszName;
        Bytes content;
        unsigned nFlags;
    };
    // The contents lie on both sides of the limits: 23 bytes is one short of a header, and an
    // empty file stays plain when it is opened for reading or appending.
    const Case cases[] = {
        {"short-read", FromText("0123456789"), kRead},
        {"short-readwrite", FromText("0123456789"), kReadWrite},
        {"23-bytes", Bytes(23, 'x'), kRead},
        {"empty-append", Bytes(), kAppend},
        {"empty-read", Bytes(), kRead},
        {"no-marker", notMarked, kRead},
        {"no-marker-readwrite", notMarked, kReadWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string sPath = Path(c.pszName);
        WriteFile(sPath, c.content);
        CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
        ASSERT_TRUE(stream.HasCipher());
        OpenOk(stream, sPath, c.nFlags);
        EXPECT_FALSE(stream.IsEnciphered());
        // Looking for the marker must not show in the position: a file found to be plain starts at
        // 0, and its size counts all its bytes.
        EXPECT_EQ(stream.GetPosition(), 0);
        EXPECT_EQ(stream.GetDataSize(), static_cast<int64_t>(c.content.size()));
        if (c.nFlags == kAppend) {
            WriteOk(stream, FromText("appended"));
            CApiError err;
            // The stream is still in scope here, so it is closed before the file is read back from
            // disk.
            ASSERT_TRUE(stream.Close(err));
            EXPECT_EQ(ReadFileBytes(sPath), Concat(c.content, FromText("appended")));
        } else {
            // Read from offset 0, also after the marker was looked at.
            EXPECT_EQ(ReadAll(stream), c.content);
        }
    }
}

// ---- enciphered streams --------------------------------------------------

// Bodies decipher with an independent Salsa20/12 under the key cut or padded
// to 32 bytes; the header is in the clear; reading back gives the plaintext.
TEST_F(EncFileStreamTest, BodiesDecipherWithSalsa20Of12RoundsAndReadBack)
{
    const Bytes data = Pattern(100000, 3);
    struct Case {
        const char* pszName;
        Bytes key;
    };
    const Case cases[] = {
        {"full", kKey},
        {"short", FromText("abc")},
        {"long", Concat(kKey, FromText("bytes past 32 are not used"))},
        {"one", FromText("k")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string sPath = Path(c.pszName);
        {
            CQvEncFileStream stream(c.key.data(), static_cast<uint32_t>(c.key.size()));
            OpenOk(stream, sPath, kWrite);
            EXPECT_TRUE(stream.IsEnciphered());
            EXPECT_EQ(stream.GetPosition(), 0);
            // Chunks of several sizes, one larger than the initial work buffer.
            size_t nDone = 0;
            // The chunks start at offsets 0, 1, 64 and 4160 and end at 44160, which leaves 55840
            // bytes for the last write. The second begins inside a 64-byte cipher block, so the
            // keystream has to carry on across calls and not restart with each Write.
            for (size_t nChunk : {1u, 63u, 4096u, 40000u}) {
                WriteOk(stream, Slice(data, nDone, nChunk));
                nDone += nChunk;
            }
            WriteOk(stream, Slice(data, nDone, data.size() - nDone));
            EXPECT_EQ(stream.GetPosition(), 100000);
            EXPECT_EQ(stream.GetDataSize(), 100000);
        }
        const Bytes file = ReadFileBytes(sPath);
        ASSERT_EQ(file.size(), kHeader + data.size());
        // Compares marker and version only. The zero IV passed to Header is a filler that Slice
        // cuts off, as the real IV differs from file to file.
        EXPECT_EQ(Slice(file, 0, 16), Slice(Header(1, Bytes(8, 0)), 0, 16));
        // Shows that the first block really was changed on disk; the check after it shows that it
        // was changed in the right way.
        EXPECT_NE(Slice(file, kHeader, 64), Slice(data, 0, 64));
        EXPECT_EQ(DecipherBody(file, c.key), data);

        CQvEncFileStream reader(c.key.data(), static_cast<uint32_t>(c.key.size()));
        OpenOk(reader, sPath, kRead);
        EXPECT_TRUE(reader.IsEnciphered());
        EXPECT_EQ(reader.GetDataSize(), 100000);
        EXPECT_EQ(ReadAll(reader), data);
    }
    // A long key is cut at 32 bytes: the "full" key reads the "long" file.
    CQvEncFileStream reader(kKey.data(), static_cast<uint32_t>(kKey.size()));
    OpenOk(reader, Path("long"), kRead);
    EXPECT_EQ(ReadAll(reader), data);
}

// Key and IV together determine the keystream, so equal data under one key gives equal bodies if
// an IV repeats. The same 500 bytes are written four times, and each file's IV and body are
// compared with those of the file before.
TEST_F(EncFileStreamTest, EachFileGetsItsOwnIV)
{
    const Bytes data = Pattern(500, 9);
    Bytes previousIV;
    Bytes previousBody;
    // The same stream object reopened, and separate objects, both draw anew.
    CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
    for (int i = 0; i < 4; ++i) {
        const std::string sPath = Path("file" + std::to_string(i));
        // Files 0 and 1 come from one stream object opened twice, files 2 and 3 from a new object
        // each.
        if (i < 2) {
            OpenOk(stream, sPath, kWrite);
            WriteOk(stream, data);
            CApiError err;
            ASSERT_TRUE(stream.Close(err));
        } else {
            WriteNew(sPath, kKey, data);
        }
        const Bytes file = ReadFileBytes(sPath);
        const Bytes iv = Slice(file, 16, 8);
        const Bytes body = Slice(file, kHeader, data.size());
        EXPECT_EQ(DecipherBody(file, kKey), data);
        if (i > 0) {
            EXPECT_NE(iv, previousIV);
            EXPECT_NE(body, previousBody);
        }
        previousIV = iv;
        previousBody = body;
    }
}

TEST_F(EncFileStreamTest, SeeksFromStartAndEndReadThePlaintextThere)
{
    const Bytes data = Pattern(100, 5);
    const std::string sPath = Path("hundred");
    WriteNew(sPath, kKey, data);
    CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
    OpenOk(stream, sPath, kRead);
    // Whence 0 counts from the start, 1 from the current position and 2 from the end of the body.
    // In the 100-byte body, -10 from the end gives 90; the read of 50 there yields 10 bytes and
    // stops at 100, and -30 from there gives 70.
    SeekOk(stream, 50, 0);
    EXPECT_EQ(ReadSome(stream, 10), Slice(data, 50, 10));
    EXPECT_EQ(stream.GetPosition(), 60);
    SeekOk(stream, -10, 2);
    EXPECT_EQ(stream.GetPosition(), 90);
    EXPECT_EQ(ReadSome(stream, 50), Slice(data, 90, 10));
    SeekOk(stream, -30, 1);
    CApiError err;
    EXPECT_EQ(stream.Tell(err), 70);
    EXPECT_EQ(ReadSome(stream, 5), Slice(data, 70, 5));
    // Beyond the end of the body: allowed, and nothing to read there.
    SeekOk(stream, 500, 0);
    EXPECT_EQ(stream.GetPosition(), 500);
    EXPECT_TRUE(ReadSome(stream, 10).empty());
    // This err was handed to Tell alone, so the check shows that Tell reported no error along with
    // its 70.
    EXPECT_EQ(err.m_nNumber, 0);
}

// Random reads and writes at random offsets (plain and enciphered streams
// alike) against a model of the plaintext; the file is then deciphered
// independently.
TEST_F(EncFileStreamTest, RandomOffsetReadsAndWritesMatchThePlaintext)
{
    // The fixed seed makes the generator give the same number sequence on each run, so a failing
    // step can be reproduced.
    std::mt19937 rng(20261218);
    for (const bool bKeyed : {true, false}) {
        SCOPED_TRACE(bKeyed ? "keyed" : "plain");
        const std::string sPath = Path(bKeyed ? "random-keyed" : "random-plain");
        Bytes model = RandomBytes(rng, 150000);
        const Bytes key = bKeyed ? kKey : Bytes();
        WriteNew(sPath, key, model);

        CQvEncFileStream stream(key.data(), static_cast<uint32_t>(key.size()));
        OpenOk(stream, sPath, kReadWrite);
        ASSERT_EQ(stream.IsEnciphered(), bKeyed);
        for (int i = 0; i < 400; ++i) {
            // The modulus keeps nAt below the model's size, so at least one byte can be read
            // there. The model starts at 150000 bytes and can only grow, hence it is never empty.
            const size_t nAt = rng() % model.size();
            const uint32_t nLength = rng() % 3 == 0 ? 1 + rng() % 70000 : 1 + rng() % 300;
            const int nWhence = static_cast<int>(rng() % 3);
            // All three forms aim at the same nAt. With nAt 1000, position 1500 and size 150000
            // the offset is 1000, -500 or -149000. The last form also checks that the stream's
            // idea of the end follows writes that extended the file.
            const int64_t nOffset = nWhence == 0   ? static_cast<int64_t>(nAt)
                                    : nWhence == 1 ? static_cast<int64_t>(nAt) - stream.GetPosition()
                                                   : static_cast<int64_t>(nAt) - static_cast<int64_t>(model.size());
            SeekOk(stream, nOffset, nWhence);
            ASSERT_EQ(stream.GetPosition(), static_cast<int64_t>(nAt));
            if (rng() % 4 == 0) {
                // Writes may also extend the file.
                const Bytes patch = RandomBytes(rng, nLength);
                WriteOk(stream, patch);
                // The model has to grow before the copy, which would otherwise run past its end:
                // 300 bytes written at 149990 bring it from 150000 to 150290.
                if (nAt + nLength > model.size())
                    model.resize(nAt + nLength);
                std::copy(patch.begin(), patch.end(), model.begin() + static_cast<std::ptrdiff_t>(nAt));
            } else {
                const size_t nExpected = std::min<size_t>(nLength, model.size() - nAt);
                ASSERT_EQ(ReadSome(stream, nLength), Slice(model, nAt, nExpected)) << "read at " << nAt;
            }
            // After a write the model already covers the patch, so the minimum is nLength; after a
            // read cut short by the end it is the number of bytes that were left.
            ASSERT_EQ(stream.GetPosition(), static_cast<int64_t>(nAt + std::min<size_t>(nLength, model.size() - nAt)));
        }
        CApiError err;
        ASSERT_TRUE(stream.Close(err));
        const Bytes file = ReadFileBytes(sPath);
        if (bKeyed)
            EXPECT_EQ(DecipherBody(file, key), model);
        else
            EXPECT_EQ(file, model);
    }
}

// Unlike a file of 0 bytes, which opens as plain, a file of just the 24 header bytes is enciphered
// with an empty body.
TEST_F(EncFileStreamTest, AHeaderWithoutBodyHasDataSizeZero)
{
    const std::string sPath = Path("header-only");
    WriteNew(sPath, kKey, Bytes());
    ASSERT_EQ(ReadFileBytes(sPath).size(), kHeader);
    CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
    OpenOk(stream, sPath, kRead);
    EXPECT_TRUE(stream.IsEnciphered());
    EXPECT_EQ(stream.GetDataSize(), 0);
    EXPECT_TRUE(ReadSome(stream, 100).empty());
    EXPECT_EQ(stream.GetPosition(), 0);
}

// Opening for read and write keeps the IV of an existing file, so a body
// continued later deciphers as one stream.
TEST_F(EncFileStreamTest, ReopenedForWritingContinuesTheSameKeystream)
{
    const std::string sPath = Path("continued");
    const Bytes first = Pattern(777, 1);
    const Bytes second = Pattern(1234, 2);
    WriteNew(sPath, kKey, first);
    const Bytes ivBefore = Slice(ReadFileBytes(sPath), 16, 8);
    {
        CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
        OpenOk(stream, sPath, kReadWrite);
        // 777 is 12 * 64 + 9, so the second part starts 9 bytes into a cipher block and has to
        // pick up the keystream there.
        SeekOk(stream, 0, 2);
        EXPECT_EQ(stream.GetPosition(), 777);
        WriteOk(stream, second);
    }
    const Bytes file = ReadFileBytes(sPath);
    // With a new IV in the header the first 777 bytes, which are not rewritten, would no longer
    // decipher.
    EXPECT_EQ(Slice(file, 16, 8), ivBefore);
    EXPECT_EQ(DecipherBody(file, kKey), Concat(first, second));
}

TEST_F(EncFileStreamTest, TruncateCutsTheBodyAtThePosition)
{
    const std::string sPath = Path("cut");
    const Bytes data = Pattern(100, 4);
    WriteNew(sPath, kKey, data);
    CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
    OpenOk(stream, sPath, kReadWrite);
    // The cut is measured in body bytes. Were 40 taken as a raw file offset, only 40 - 24 = 16
    // bytes of the body would remain.
    SeekOk(stream, 40, 0);
    CApiError err;
    ASSERT_TRUE(stream.Truncate(err)) << WhatFailed(err);
    EXPECT_EQ(stream.GetDataSize(), 40);
    // ReadAll starts at the current position, so the stream has to go back to 0 to see the 40
    // bytes that were kept.
    SeekOk(stream, 0, 0);
    EXPECT_EQ(ReadAll(stream), Slice(data, 0, 40));
}

// An adopted descriptor goes through the same header step.
TEST_F(EncFileStreamTest, AttachedDescriptorsAreEncipheredOrReadLikeOpenedFiles)
{
    const std::string sPath = Path("spill");
    const Bytes data = Pattern(5000, 8);
    {
        // The new file is empty and attached for reading and writing, which makes the stream begin
        // an enciphered file, whereas an empty file opened with kAppend stays plain. O_RDWR is
        // needed because the test reads back through the same descriptor.
        const int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
        CApiError err;
        ASSERT_TRUE(stream.Attach(fd, kReadWrite, err)) << WhatFailed(err);
        EXPECT_TRUE(stream.IsEnciphered());
        WriteOk(stream, data);
        SeekOk(stream, 1000, 0);
        EXPECT_EQ(ReadSome(stream, 20), Slice(data, 1000, 20));
    }
    EXPECT_EQ(DecipherBody(ReadFileBytes(sPath), kKey), data);

    // A descriptor that has been read from already: the header is still
    // taken from the start of the file.
    const int fd = open(sPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Offset 30 lies behind the header, so a header read from the descriptor's own position would
    // find body bytes and no marker. The full read below also shows that the position is set to
    // the start of the body.
    ASSERT_EQ(lseek(fd, 30, SEEK_SET), 30);
    CQvEncFileStream reader(kKey.data(), static_cast<uint32_t>(kKey.size()));
    CApiError err;
    ASSERT_TRUE(reader.Attach(fd, kRead, err)) << WhatFailed(err);
    EXPECT_TRUE(reader.IsEnciphered());
    EXPECT_EQ(ReadAll(reader), data);
}

// ---- failures ------------------------------------------------------------

TEST_F(EncFileStreamTest, AnotherFormatVersionFailsTheOpenAndLeavesTheStreamClosed)
{
    const std::string sPath = Path("version2");
    // The marker is intact and the header complete, so the version is what decides: a marked file
    // of another version is an error and is not treated as plain.
    WriteFile(sPath, Concat(Header(2, Bytes(8, 1)), Pattern(50, 1)));
    CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
    CApiError err;
    EXPECT_FALSE(stream.Open(sPath.c_str(), kRead, err));
    EXPECT_EQ(err.m_nNumber, kVersionMismatch);
    EXPECT_EQ(err.m_nType, 0x301);
    // rfind with start position 0 can match only at the beginning, so this tests that the text
    // starts with the message.
    EXPECT_EQ(err.m_sText.rfind("Unsupported format version 2, expected 1", 0), 0u) << err.m_sText;
    EXPECT_NE(err.m_sText.find("File ../../system/qvencfstream, line "), std::string::npos) << err.m_sText;
    EXPECT_NE(err.m_sText.find(sPath), std::string::npos) << err.m_sText;
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetPosition(), 0);
    // -1 stands for a stream that is not open, as distinct from the 0 of an open file with an
    // empty body.
    EXPECT_EQ(stream.GetDataSize(), -1);

    // Through Attach the descriptor is closed, and no path is named.
    const int fd = open(sPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The text left by Open contains the path, so it is cleared before the check that Attach's
    // message does not.
    err.Clear();
    EXPECT_FALSE(stream.Attach(fd, kRead, err));
    EXPECT_EQ(err.m_nNumber, kVersionMismatch);
    EXPECT_EQ(err.m_sText.find(sPath), std::string::npos) << err.m_sText;
    // F_GETFD on a closed descriptor returns -1 with EBADF. This shows that Attach takes over the
    // descriptor even when it fails, so the caller must not close it again. errno is checked
    // straight after, before another call can change it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    // The same object opens a good file afterwards.
    WriteNew(Path("good"), kKey, FromText("fine"));
    OpenOk(stream, Path("good"), kRead);
    EXPECT_EQ(ReadAll(stream), FromText("fine"));
}

TEST_F(EncFileStreamTest, InvalidSeeksFailAndKeepThePosition)
{
    const std::string sPath = Path("seeks");
    WriteNew(sPath, kKey, Pattern(100, 6));
    CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
    OpenOk(stream, sPath, kRead);
    SeekOk(stream, 30, 0);
    struct Case {
        int64_t nOffset;
        int nWhence;
    };
    // From position 30 in a 100-byte body: two unknown whence values, then three targets of -1 (0
    // - 1, 30 - 31 and 100 - 101), then 30 added to INT64_MAX, which overflows. INT64_MAX - 10
    // fits by itself, but the file offset 24 bytes further on does not.
    const Case cases[] = {{0, 3}, {5, -1}, {-1, 0}, {-31, 1}, {-101, 2}, {INT64_MAX, 1}, {INT64_MAX - 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nOffset) + " whence " + std::to_string(c.nWhence));
        CApiError err;
        EXPECT_FALSE(stream.Seek(c.nOffset, c.nWhence, err));
        EXPECT_EQ(err.m_nNumber, kInvalidSeek);
        EXPECT_NE(err.m_sText.find(std::to_string(c.nOffset)), std::string::npos) << err.m_sText;
        EXPECT_NE(err.m_sText.find("line"), std::string::npos) << err.m_sText;
        EXPECT_EQ(stream.GetPosition(), 30);
    }
    // Reads real data after the refused seeks, so the place in the file and in the keystream is
    // shown to be unchanged, not just the reported position.
    EXPECT_EQ(ReadSome(stream, 3), Slice(Pattern(100, 6), 30, 3));
}

TEST_F(EncFileStreamTest, AClosedStreamRefusesReadsAndWrites)
{
    CQvEncFileStream stream(kKey.data(), static_cast<uint32_t>(kKey.size()));
    unsigned char buffer[4] = {};
    CApiError err;
    EXPECT_FALSE(stream.Read(buffer, sizeof(buffer), err));
    EXPECT_EQ(err.m_nNumber, 105600);
    // err is used again, so it is cleared to make sure that the number checked next comes from
    // Write and not from the failed Read.
    err.Clear();
    EXPECT_FALSE(stream.Write(buffer, sizeof(buffer), err));
    EXPECT_EQ(err.m_nNumber, 105600);
    EXPECT_EQ(stream.GetDataSize(), -1);
    EXPECT_EQ(stream.GetPosition(), 0);
    err.Clear();
    // Closing a stream that was never opened counts as success, so callers may close without
    // asking IsOpen first.
    EXPECT_TRUE(stream.Close(err));
    // A missing file fails the open with the platform's error.
    EXPECT_FALSE(stream.Open(Path("missing").c_str(), kRead, err));
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_FALSE(stream.IsOpen());
}

}  // namespace encfilestream_test
