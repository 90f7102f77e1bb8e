// Block compressors and the compression-type registry: round trips through
// small and large output buffers, interoperation with plain zlib, the LZO
// plug-in (loaded, absent, broken), damaged input, and restoring straight
// into the destination (the output moved before every chunk).
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "api/compression.h"
#include "common/bytes.h"
#include "common/buildpaths.h"

using comp::CCompression;

namespace {

// The tests compare err.m_nNumber with these literals, so a renumbered error code fails here. The
// last two follow the direction of the refused call: Compress and CompressBlock answer with
// 105402, Decompress with 105403.
constexpr int32_t kInvalidType = 105400;
constexpr int32_t kNotAvailable = 105401;
constexpr int32_t kCompressionErr = 105402;
constexpr int32_t kDecompressionErr = 105403;

// Output buffer sizes for the streaming and block tests. A size of 1 makes a chunk of every output
// byte, 7 and 100 cut the data at uneven places, and 65536 is larger than the biggest sample
// (49152 bytes), so a whole run fits one chunk.
const int32_t kOutSizes[] = {1, 7, 100, 65536};

// Text of exactly n bytes built from nearly equal lines. The counter wraps after 97 lines, so the
// text repeats closely and packs well; n = 0 gives an empty string.
std::string Compressible(size_t n)
{
    std::string s;
    unsigned nLine = 0;
    while (s.size() < n)
        s += "backup set " + std::to_string(nLine++ % 97) + ": file /data/home/user/document.txt unchanged\n";
    // The loop stops at or past n, so the last line is usually cut in the middle to hit the exact
    // length.
    s.resize(n);
    return s;
}

// The generator starts from a fixed seed, so a failing run can be repeated with the same bytes.
// Tests pass other seeds where they want other data.
std::string Incompressible(size_t n, unsigned nSeed = 7)
{
    std::mt19937 rng(nSeed);
    const Bytes b = RandomBytes(rng, n);
    return std::string(b.begin(), b.end());
}

// A named input; the name labels the failure trace, and its first letter selects the size check in
// StreamingRoundTripsThroughEveryBufferSize.
struct Sample {
    const char* pszName;
    std::string data;
};

std::vector<Sample> Samples()
{
    // Both filled samples are longer than deflate's 32 KiB window, so the window has to slide
    // during a run; the empty one covers streams that carry no data at all.
    return {{"empty", ""}, {"compressible", Compressible(48 * 1024)}, {"incompressible", Incompressible(40 * 1024)}};
}

// Guards a fixed output buffer: bytes past its end must never change.
struct GuardedBuffer {
    // Allocates 32 bytes more than asked for and fills everything with 0xA5. Callers hand out only
    // the first nSize bytes, so a changed byte in the tail shows a write past the end.
    explicit GuardedBuffer(int32_t n) : nSize(n), bytes(static_cast<size_t>(n) + 32, '\xA5') {}
    char* data() { return bytes.data(); }
    // Looks at the tail only; the nSize bytes in front of it may hold anything.
    bool Intact() const
    {
        return std::all_of(bytes.begin() + nSize, bytes.end(), [](char c) { return c == '\xA5'; });
    }
    int32_t nSize;
    std::vector<char> bytes;
};

// Upper limit for the chunks of one draining loop. A chunk may be 0 bytes long without ending the
// portion, so a compressor that makes no progress would otherwise keep the loop running forever.
constexpr long kMaxSteps = 20'000'000;

// The caller loop of a streaming run.  Compression: portions through Compress,
// the last one through CompressBlock; restoring: every portion through
// Decompress.  Every chunk is drained with ResetCompress and Continue....
bool Stream(CCompression& c, bool bCompress, const std::string& in, int32_t nOut, size_t nPortion, std::string& out,
            CApiError& err)
{
    GuardedBuffer buf(nOut);
    if (!(bCompress ? c.InitCompress(buf.data(), nOut, err) : c.InitDecompress(buf.data(), nOut, err)))
        return false;
    // A copying compression run ends a portion with 0, all others with -1.
    const int32_t nPortionDone = bCompress && c.GetType() == comp::COMPRESSION_NONE ? 0 : comp::COMPRESSION_DONE;
    // nPos counts the input handed over so far. The portions are cut by it alone, so a portion of
    // 1 << 30 means the whole input at once, while 49152 bytes in portions of 4099 take 12 calls,
    // the last with 4063 bytes.
    size_t nPos = 0;
    long nSteps = 0;
    // The body runs once even for empty input. CompressBlock with length 0 then still closes the
    // run, which is how zlib gets to write the header and trailer of an empty stream.
    do {
        const size_t n = std::min(nPortion, in.size() - nPos);
        const char* pPiece = in.data() + nPos;
        const auto nLength = static_cast<int32_t>(n);
        // Advanced before the call because nPos == in.size() is what marks the last portion and
        // selects CompressBlock. Compress alone would leave the zlib stream unfinished.
        nPos += n;
        int32_t r = !bCompress             ? c.Decompress(pPiece, nLength, err)
                    : nPos == in.size()    ? c.CompressBlock(pPiece, nLength, err)
                                           : c.Compress(pPiece, nLength, err);
        // The end codes are tested before the failure check below: COMPRESSION_DONE is negative
        // too and would otherwise count as an error. For zlib a result of 0 is just an empty chunk
        // and the loop goes on.
        while (r != comp::COMPRESSION_DONE && r != nPortionDone) {
            if (r < 0 || r > nOut || ++nSteps > kMaxSteps)
                return false;
            // The chunk is copied out before ResetCompress and the Continue call, since the next
            // chunk is written over it from the start of the same buffer.
            out.append(buf.data(), static_cast<size_t>(r));
            c.ResetCompress(err);
            r = bCompress ? c.ContinueCompress(err) : c.ContinueDecompress(err);
        }
    } while (nPos < in.size());
    // Reached only when every portion ended properly; a run that restored the right bytes but
    // wrote past nOut still counts as failed.
    return buf.Intact();
}

bool StreamCompress(CCompression& c, const std::string& in, int32_t nOut, size_t nPortion, std::string& out,
                    CApiError& err)
{
    return Stream(c, true, in, nOut, nPortion, out, err);
}

bool StreamDecompress(CCompression& c, const std::string& in, int32_t nOut, size_t nPortion, std::string& out,
                      CApiError& err)
{
    return Stream(c, false, in, nOut, nPortion, out, err);
}

std::string PlainDeflate(const std::string& in)
{
    // compressBound gives the worst case for this length, so compress2 has enough room; it then
    // lowers n to the real length, and the string is cut to that.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                        in.size(), 9),
              Z_OK);
    out.resize(n);
    return out;
}

bool PlainInflate(const std::string& in, size_t nExpected, std::string& out)
{
    // One byte more than expected, so a stream that restores one byte too many comes back longer
    // and fails the caller's comparison. It also keeps the buffer from being empty when nExpected
    // is 0.
    out.assign(nExpected + 1, '\0');
    uLongf n = out.size();
    // uncompress answers Z_OK only for a stream that is complete and whose check sum matches, so
    // success here also vouches for the trailer.
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size()) !=
        Z_OK)
        return false;
    out.resize(n);
    return true;
}

// The plug-in directory is a setting shared by the whole process. It is set before each test and
// emptied afterwards, so a test that points it elsewhere does not affect the next one.
class CompressionTest : public ::testing::Test {
protected:
    void SetUp() override { comp::SetPluginDirectory(buildpaths::LzoPluginDir()); }
    void TearDown() override { comp::SetPluginDirectory(""); }
};

bool LoadPlugin(comp::CLibraryBlockCompression& lzo, CApiError& err)
{
    // The path is put together at the time of the call, so the directory set last, normally the
    // one from SetUp, is the one used.
    return lzo.Load(comp::GetBlockPluginPath().c_str(), err);
}

// ---- streaming compressors -------------------------------------------------

TEST_F(CompressionTest, StreamingRoundTripsThroughEveryBufferSize)
{
    comp::EmptyCompression empty;
    comp::ZLIBCompression zlib;
    // The same two objects serve all combinations, so each Init must start a clean run whatever
    // the previous run left behind and whichever direction it had.
    for (CCompression* c : {static_cast<CCompression*>(&empty), static_cast<CCompression*>(&zlib)}) {
        for (const Sample& s : Samples()) {
            for (int32_t nOut : kOutSizes) {
                // Input goes in whole or in portions of 4099 bytes, a size with no common factor
                // with the buffer sizes, so portion ends and chunk ends keep falling at different
                // places.
                for (size_t nPortion : {size_t{1} << 30, size_t{4099}}) {
                    // Restoring has its own portion size, as the packed stream may be split
                    // anywhere. With portions of 1 byte, even the header and trailer arrive in
                    // pieces.
                    for (size_t nBackPortion : {size_t{1} << 30, size_t{1}, size_t{997}}) {
                        SCOPED_TRACE(::testing::Message() << "type " << c->GetType() << ", " << s.pszName << ", out "
                                                          << nOut << ", portion " << nPortion << "/" << nBackPortion);
                        CApiError err;
                        // Stream appends to its output string, so both strings have to start empty
                        // for each combination.
                        std::string packed, restored;
                        ASSERT_TRUE(StreamCompress(*c, s.data, nOut, nPortion, packed, err)) << err.m_sText;
                        if (c->GetType() == comp::COMPRESSION_ZLIB) {
                            EXPECT_TRUE(zlib.HasStreamEnded());
                            // Only "compressible" begins with 'c'. Its 49152 bytes must shrink
                            // below 12288; the random and the empty sample would not pass such a
                            // limit.
                            if (s.pszName[0] == 'c') {
                                EXPECT_LT(packed.size(), s.data.size() / 4);
                            }
                        } else {
                            EXPECT_EQ(packed, s.data);
                        }
                        ASSERT_TRUE(StreamDecompress(*c, packed, nOut, nBackPortion, restored, err)) << err.m_sText;
                        EXPECT_EQ(restored.size(), s.data.size());
                        // Compared inside EXPECT_TRUE so that a mismatch does not print tens of
                        // kilobytes of data; the size check above already gives a readable hint.
                        EXPECT_TRUE(restored == s.data);
                        if (c->GetType() == comp::COMPRESSION_ZLIB) {
                            EXPECT_TRUE(zlib.HasStreamEnded());
                        }
                    }
                }
            }
        }
    }
}

TEST_F(CompressionTest, ZlibInteroperatesWithPlainZlib)
{
    // A round trip through one class cannot show a format error that both directions share. So the
    // packed data is read by plain zlib here, and a stream made by plain zlib is restored by the
    // class.
    comp::ZLIBCompression zlib;
    for (const Sample& s : Samples()) {
        for (int32_t nOut : kOutSizes) {
            SCOPED_TRACE(::testing::Message() << s.pszName << ", out " << nOut);
            CApiError err;
            std::string packed, plain, restored;
            ASSERT_TRUE(StreamCompress(zlib, s.data, nOut, 5000, packed, err)) << err.m_sText;
            ASSERT_TRUE(PlainInflate(packed, s.data.size(), plain));
            EXPECT_TRUE(plain == s.data);

            ASSERT_TRUE(StreamDecompress(zlib, PlainDeflate(s.data), nOut, 1 << 30, restored, err)) << err.m_sText;
            EXPECT_TRUE(restored == s.data);
            EXPECT_TRUE(zlib.HasStreamEnded());
        }
    }
}

// Input fed in tiny portions of a highly compressed stream: the last portion
// leaves most of the restored data inside the stream when the buffer fills.
// All of it must come out through ContinueDecompress.
TEST_F(CompressionTest, ZlibDrainsRestoredDataAfterTheLastInput)
{
    // Deflate reaches a ratio of about 1000 to 1 on zeros, so this mebibyte packs into less than
    // 2000 bytes and a single input byte can stand for about a kilobyte of output.
    const std::string zeros(1 << 20, '\0');
    const std::string packed = PlainDeflate(zeros);
    ASSERT_LT(packed.size(), 2000u);
    comp::ZLIBCompression zlib;
    // With 7 bytes of room the buffer has to be emptied about 150,000 times, with 65536 bytes 16
    // times, nearly all of it without new input when the stream is fed whole.
    for (int32_t nOut : {7, 65536}) {
        for (size_t nPortion : {packed.size(), size_t{1}}) {
            SCOPED_TRACE(::testing::Message() << "out " << nOut << ", portion " << nPortion);
            CApiError err;
            std::string restored;
            ASSERT_TRUE(StreamDecompress(zlib, packed, nOut, nPortion, restored, err)) << err.m_sText;
            EXPECT_EQ(restored.size(), zeros.size());
            EXPECT_TRUE(restored == zeros);
            EXPECT_TRUE(zlib.HasStreamEnded());
        }
    }
}

// Everything plain zlib restores from the first n bytes of a stream, in one
// call with room to spare.
std::string InflatePrefix(const std::string& packed, size_t n, size_t nRoom)
{
    // The zeroed structure selects zlib's default allocator and sets a null input pointer, both of
    // which inflateInit reads.
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    std::string out(nRoom, '\0');
    // zlib declares next_in without const by default; inflate only reads through it, so casting
    // the constness away changes nothing in packed.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(n);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The result is not checked, because a cut stream ends without Z_STREAM_END. Callers leave
    // more room than the data needs, so the input and not the output buffer ends the call, and
    // total_out is all that the prefix yields.
    inflate(&stream, Z_SYNC_FLUSH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// A reader handles the restored data portion by portion: everything a portion
// determines comes out before the next portion is asked for, even when the
// portion's last byte was taken while the caller's buffer was full (zlib then
// holds output back with no input left).
TEST_F(CompressionTest, ZlibGivesAllOfAPiecesDataBeforeTheNextPiece)
{
    for (const std::string& data : {std::string(1 << 18, '\0'), Compressible(100000)}) {
        const std::string packed = PlainDeflate(data);
        // The zlib trailer is 4 bytes long, so cuts of 6 and 9 also take the last 2 or 5 bytes of
        // deflate data; the third cut falls in the middle of the stream.
        for (size_t nCut : {size_t{6}, size_t{9}, packed.size() / 2}) {
            const std::string expected = InflatePrefix(packed, packed.size() - nCut, data.size() + 1);
            for (int32_t nOut : {1, 7, 100}) {
                SCOPED_TRACE(::testing::Message() << "size " << data.size() << ", cut " << nCut << ", out " << nOut);
                comp::ZLIBCompression zlib;
                CApiError err;
                GuardedBuffer buf(nOut);
                ASSERT_TRUE(zlib.InitDecompress(buf.data(), nOut, err));
                std::string restored;
                // Empties the compressor after one Decompress call and returns the code that
                // stopped it. That is COMPRESSION_DONE when the portion is used up, another
                // negative value on failure, and a value of 0 or more only when the step limit was
                // hit, which fails the assertion as well.
                auto drain = [&](int32_t r) {
                    for (long nSteps = 0; r >= 0 && nSteps < kMaxSteps; ++nSteps) {
                        restored.append(buf.data(), static_cast<size_t>(r));
                        zlib.ResetCompress(err);
                        r = zlib.ContinueDecompress(err);
                    }
                    return r;
                };
                const auto nHead = static_cast<int32_t>(packed.size() - nCut);
                // The Decompress call is evaluated first and its chunk length goes to drain. The
                // head must be drained to COMPRESSION_DONE before the tail is passed in.
                ASSERT_EQ(drain(zlib.Decompress(packed.data(), nHead, err)), comp::COMPRESSION_DONE) << err.m_sText;
                // This is the point of the test: after the head alone, exactly as many bytes are
                // out as plain zlib gets from the same prefix. Fewer would mean that output was
                // held back until the next portion.
                EXPECT_EQ(restored.size(), expected.size());
                // At least the trailer is still to come, so the stream cannot have ended, even if
                // all of the data were already out.
                EXPECT_FALSE(zlib.HasStreamEnded());
                ASSERT_EQ(drain(zlib.Decompress(packed.data() + nHead, static_cast<int32_t>(nCut), err)),
                          comp::COMPRESSION_DONE)
                    << err.m_sText;
                EXPECT_TRUE(zlib.HasStreamEnded());
                EXPECT_TRUE(restored == data);
                EXPECT_TRUE(buf.Intact());
            }
        }
    }
}

TEST_F(CompressionTest, ZlibChunksOfAnIncompressibleBlock)
{
    const std::string data = Incompressible(10000, 3);
    comp::ZLIBCompression zlib;
    CApiError err;
    char out[100];
    ASSERT_TRUE(zlib.InitCompress(out, sizeof(out), err));
    // Random bytes do not shrink, so the first call fills the 100 bytes and returns that length;
    // the rest stays in the compressor for ContinueCompress.
    ASSERT_EQ(zlib.CompressBlock(data.data(), 10000, err), 100);
    std::string packed(out, 100);
    int nChunks = 0;
    for (;;) {
        ASSERT_TRUE(zlib.ResetCompress(err));
        const int32_t r = zlib.ContinueCompress(err);
        ASSERT_NE(r, comp::COMPRESSION_FAILED) << err.m_sText;
        if (r == comp::COMPRESSION_DONE)
            break;
        packed.append(out, static_cast<size_t>(r));
        ASSERT_LT(++nChunks, 1000);
    }
    // The first chunk is not counted. The 10000 bytes plus zlib's header, trailer and block header
    // need more than 100 chunks of 100 bytes, which leaves at least 100 for the loop.
    EXPECT_GT(nChunks, 99);
    // Asking again after the end repeats the end code and starts nothing new.
    EXPECT_EQ(zlib.ContinueCompress(err), comp::COMPRESSION_DONE);

    std::string restored;
    ASSERT_TRUE(StreamDecompress(zlib, packed, 100, 1 << 30, restored, err)) << err.m_sText;
    EXPECT_TRUE(restored == data);

    // Direction switches through the other Init only; both work afterwards.
    ASSERT_TRUE(zlib.InitCompress(out, sizeof(out), err));
    // The run before this one was a restoring run. As err is not cleared anywhere in this test,
    // the check below also shows that none of the earlier calls set an error.
    EXPECT_GT(zlib.CompressBlock("abc", 3, err), 0);
    EXPECT_EQ(err.m_nNumber, 0);
}

TEST_F(CompressionTest, SizesAndKinds)
{
    comp::ZLIBCompression zlib;
    comp::EmptyCompression empty;
    // The expected values are literals on purpose: zlib's bound allows 116 bytes above the 6400 of
    // input, copying allows none. The type numbers below are the codes that the registry is asked
    // for.
    EXPECT_EQ(zlib.GetMaxCompressedLength(6400), 6516);
    EXPECT_EQ(empty.GetMaxCompressedLength(6400), 6400);
    EXPECT_EQ(zlib.GetType(), 2);
    EXPECT_EQ(empty.GetType(), 0);
    EXPECT_FALSE(zlib.IsBlockBased());
    EXPECT_FALSE(empty.IsBlockBased());
    // The bound holds for what zlib really produces.
    const std::string data = Incompressible(6400, 11);
    std::string packed;
    CApiError err;
    ASSERT_TRUE(StreamCompress(zlib, data, 65536, 1 << 30, packed, err));
    EXPECT_LE(packed.size(), 6516u);
}

TEST_F(CompressionTest, EmptyCompressionCopiesChunksToTheBufferStart)
{
    comp::EmptyCompression empty;
    CApiError err;
    std::string in;
    // Twenty different letters, 'a' to 't', so a chunk taken from the wrong place or written to
    // the wrong place cannot look right.
    for (int i = 0; i < 20; ++i)
        in += static_cast<char>('a' + i);
    char out[8];
    ASSERT_TRUE(empty.InitCompress(out, 8, err));
    // With 8 bytes of room the 20 bytes come out as 8, 8 and 4.
    ASSERT_EQ(empty.Compress(in.data(), 20, err), 8);
    EXPECT_EQ(std::string(out, 8), in.substr(0, 8));
    ASSERT_TRUE(empty.ResetCompress(err));
    ASSERT_EQ(empty.ContinueCompress(err), 8);
    EXPECT_EQ(std::string(out, 8), in.substr(8, 8));
    // No ResetCompress before this call: the chunk still lands at the start of the buffer.
    ASSERT_EQ(empty.ContinueCompress(err), 4);
    EXPECT_EQ(std::string(out, 4), in.substr(16, 4));
    // For copying, 0 ends a portion given to Compress, while CompressBlock ends the run with
    // COMPRESSION_DONE, even for no input. Stream relies on this difference when it picks its end
    // code.
    EXPECT_EQ(empty.ContinueCompress(err), 0);
    EXPECT_EQ(empty.CompressBlock(in.data(), 0, err), comp::COMPRESSION_DONE);

    ASSERT_TRUE(empty.InitDecompress(out, 8, err));
    // A restoring run that has not received input has nothing to continue, which is an end and not
    // an error.
    EXPECT_EQ(empty.ContinueDecompress(err), comp::COMPRESSION_DONE);
    EXPECT_EQ(err.m_nNumber, 0);
}

// A compressor used out of order answers with an error, never touches a
// stream that was not started and never loses data to an empty buffer.
TEST_F(CompressionTest, MisuseIsAnError)
{
    char out[16];
    {
        comp::ZLIBCompression zlib;
        CApiError err;
        // Neither Init has run yet, so both directions must refuse, each with its own error
        // number.
        EXPECT_EQ(zlib.Compress("x", 1, err), comp::COMPRESSION_FAILED);
        EXPECT_EQ(err.m_nNumber, kCompressionErr);
        err.Clear();
        EXPECT_EQ(zlib.Decompress("x", 1, err), comp::COMPRESSION_FAILED);
        EXPECT_EQ(err.m_nNumber, kDecompressionErr);
        ASSERT_TRUE(zlib.InitCompress(out, sizeof(out), err));
        // An open compression run does not accept Decompress; the direction changes only through
        // InitDecompress.
        EXPECT_EQ(zlib.Decompress("x", 1, err), comp::COMPRESSION_FAILED);
        // Cleared so that the number checked next comes from the refused InitDecompress and not
        // from the Decompress call before it.
        err.Clear();
        EXPECT_FALSE(zlib.InitDecompress(out, 0, err));
        EXPECT_EQ(err.m_nNumber, kDecompressionErr);
    }
    {
        comp::EmptyCompression empty;
        CApiError err;
        EXPECT_FALSE(empty.InitCompress(out, 0, err));
        EXPECT_EQ(err.m_nNumber, kCompressionErr);
        err.Clear();
        // After the refused InitCompress there is still no usable buffer. A result of 0 would read
        // as a finished portion and the three bytes would be lost unnoticed, so the call has to
        // fail.
        EXPECT_EQ(empty.Compress("abc", 3, err), comp::COMPRESSION_FAILED);
        EXPECT_EQ(err.m_nNumber, kCompressionErr);
    }
}

TEST_F(CompressionTest, DamagedZlibInputIsNeverRestoredWrongly)
{
    const std::string data = Compressible(20000);
    comp::ZLIBCompression zlib;
    CApiError err;
    std::string packed;
    ASSERT_TRUE(StreamCompress(zlib, data, 65536, 1 << 30, packed, err));

    // A bad header names zlib's reason.
    std::string bad = packed;
    // The two header bytes, read as one big-endian number, must be divisible by 31. Zeroing the
    // first one breaks that, and zlib's text for it must appear in the error.
    bad[0] = 0x00;
    std::string restored;
    EXPECT_FALSE(StreamDecompress(zlib, bad, 100, 1 << 30, restored, err));
    EXPECT_EQ(err.m_nNumber, kDecompressionErr);
    EXPECT_NE(err.m_sText.find("incorrect header check"), std::string::npos) << err.m_sText;

    std::mt19937 rng(5);
    int nErrors = 0;
    for (int i = 0; i < 300; ++i) {
        bad = packed;
        const size_t nAt = rng() % bad.size();
        // The XOR value lies between 1 and 255 and is never 0, so the byte really changes in every
        // round.
        bad[nAt] = static_cast<char>(bad[nAt] ^ (1 + rng() % 255));
        err.Clear();
        restored.clear();
        // The output buffer takes turns at 7, 507 and 1007 bytes, so damage is met at different
        // chunk positions.
        const bool bOk = StreamDecompress(zlib, bad, 7 + static_cast<int32_t>(i % 3) * 500, 1 << 30, restored, err);
        if (!bOk) {
            EXPECT_EQ(err.m_nNumber, kDecompressionErr);
            // Damage may also make a stream look merely unfinished: all input is taken without an
            // error, but the end is not reached. Only a stream that claims to have ended must
            // equal the original data.
            ++nErrors;
        } else if (zlib.HasStreamEnded()) {
            EXPECT_TRUE(restored == data) << "damage at " << nAt << " passed the check";
        }
    }
    // The seed is fixed, so the count is the same in each run with the same packed bytes. At most
    // 49 of the 300 damaged streams may pass without an error.
    EXPECT_GT(nErrors, 250);

    // A cut stream restores a prefix but never reaches its end.
    err.Clear();
    restored.clear();
    // Five bytes less removes the 4-byte trailer and the last byte of deflate data. Running out of
    // input is not an error, so a caller has to ask HasStreamEnded to notice the cut.
    ASSERT_TRUE(StreamDecompress(zlib, packed.substr(0, packed.size() - 5), 100, 1 << 30, restored, err));
    EXPECT_FALSE(zlib.HasStreamEnded());
    EXPECT_EQ(restored, data.substr(0, restored.size()));
}

// zlib's own reading of a whole stream: its error text, or "" when it
// restores the stream to its end.
std::string ZlibVerdict(const std::string& packed, size_t nExpected)
{
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    std::string out(nExpected + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for the whole stream in one call, so a stream that stops early gives an error
    // code here instead of Z_OK.
    const int nResult = inflate(&stream, Z_FINISH);
    // zlib sets msg for damaged data; for results without such a text the general one from zError
    // is used, so only a complete stream yields an empty string.
    std::string sText = nResult == Z_STREAM_END ? "" : stream.msg != nullptr ? stream.msg : zError(nResult);
    inflateEnd(&stream);
    return sText;
}

// The restorer reads the stream header and the trailer itself: a damaged
// one is refused with the text zlib gives for it, fed whole or byte by byte.
TEST_F(CompressionTest, ZlibHeaderAndTrailerAreCheckedAsZlibChecksThem)
{
    const std::string data = Compressible(3000) + Incompressible(2000);
    const std::string packed = PlainDeflate(data);
    // One changed byte and the text expected for it. Counted from the end, 1 is the last byte and
    // 4 the first byte of the trailer.
    struct Damage {
        size_t nAt;             // from the end when bFromEnd
        bool bFromEnd;
        unsigned char nXor;
        const char* pszText;
    };
    // A flipped low bit in the first byte moves the header number by 256, which leaves a remainder
    // of 8 when divided by 31; in the second byte it moves it by 1. The 0x0F entry also changes
    // the method bits, but the check sum is tested first and gives the text.
    const Damage damages[] = {
        {0, false, 0x01, "incorrect header check"},     {1, false, 0x01, "incorrect header check"},
        {0, false, 0x0F, "incorrect header check"},     {4, true, 0x80, "incorrect data check"},
        {3, true, 0x01, "incorrect data check"},        {2, true, 0x10, "incorrect data check"},
        {1, true, 0x01, "incorrect data check"},
    };
    comp::ZLIBCompression zlib;
    for (const Damage& d : damages) {
        std::string bad = packed;
        bad[d.bFromEnd ? bad.size() - d.nAt : d.nAt] ^= static_cast<char>(d.nXor);
        // The table is checked against zlib itself first, so a wrong expectation stops the test
        // here and is not blamed on the class.
        ASSERT_EQ(ZlibVerdict(bad, data.size()), d.pszText);
        // Fed byte by byte, the 2 header bytes and the 4 trailer bytes arrive in separate calls
        // and have to be collected across them.
        for (size_t nPortion : {size_t{1} << 30, size_t{1}}) {
            SCOPED_TRACE(::testing::Message() << "byte " << d.nAt << (d.bFromEnd ? " from the end" : "") << ", portion "
                                              << nPortion);
            CApiError err;
            std::string restored;
            EXPECT_FALSE(StreamDecompress(zlib, bad, 4096, nPortion, restored, err));
            EXPECT_EQ(err.m_nNumber, kDecompressionErr);
            EXPECT_NE(err.m_sText.find(d.pszText), std::string::npos) << err.m_sText;
            // With a damaged trailer all the data may already have been handed out; the stream
            // still must not count as ended.
            EXPECT_FALSE(zlib.HasStreamEnded());
        }
    }
    // Headers that pass the check sum but name another method, a window
    // above 32 KiB or a preset dictionary.
    const std::pair<unsigned char, const char*> headers[] = {
        {0x77, "unknown compression method"}, {0x88, "invalid window size"}, {0x78, "need dictionary"}};
    for (const auto& [nMethod, pszText] : headers) {
        unsigned nFlags = nMethod == 0x78 ? 0x20 : 0;
        // Raises the flags until the header number is divisible by 31, as otherwise the check sum
        // error would hide the one meant here. For 0x77 this gives 9, for 0x88 it gives 28, and
        // 0x78 with 0x20 already fits (30752 = 31 * 992), so the dictionary bit stays set.
        while ((nMethod * 256u + nFlags) % 31 != 0)
            ++nFlags;
        std::string bad = packed;
        bad[0] = static_cast<char>(nMethod);
        bad[1] = static_cast<char>(nFlags);
        CApiError err;
        std::string restored;
        EXPECT_FALSE(StreamDecompress(zlib, bad, 4096, 1 << 30, restored, err)) << pszText;
        EXPECT_NE(err.m_sText.find(pszText), std::string::npos) << err.m_sText;
        EXPECT_TRUE(restored.empty());
    }
    // Whole again, the trailer arriving last and alone.
    CApiError err;
    std::string restored;
    // The first portion is everything but the trailer, the second just its 4 bytes. The object has
    // refused a stream right before this, so the run also shows that a new Init recovers from an
    // error.
    ASSERT_TRUE(StreamDecompress(zlib, packed, 4096, packed.size() - 4, restored, err)) << err.m_sText;
    EXPECT_TRUE(zlib.HasStreamEnded());
    EXPECT_TRUE(restored == data);
}

// ---- LZO plug-in -----------------------------------------------------------

// Whole blocks, each as large as fits the output buffer in the worst case.
bool BlockRoundTrip(CCompression& c, const std::string& in, int32_t nOut, std::string& restored, CApiError& err)
{
    // Looks for the largest block whose worst case still fits nOut, one byte at a time. The
    // plug-in must be loaded: without it GetMaxCompressedLength answers -1, and the search ends
    // only on a bound above nOut.
    size_t nBlock = 0;
    while (c.GetMaxCompressedLength(static_cast<int32_t>(nBlock + 1)) <= nOut)
        ++nBlock;
    // Not even one byte fits in the worst case. The function then returns false without setting
    // err, so callers check the buffer size first.
    if (nBlock == 0)
        return false;
    GuardedBuffer pack(nOut), unpack(nOut);
    // Both directions are prepared once and then used in turn for every block. This suits a block
    // compressor, which keeps the two output buffers side by side; a zlib object would be switched
    // to the second direction.
    if (!c.InitCompress(pack.data(), nOut, err) || !c.InitDecompress(unpack.data(), nOut, err))
        return false;
    size_t nPos = 0;
    // Runs once for empty input as well, so a block of 0 bytes is packed and restored too.
    do {
        const size_t n = std::min(nBlock, in.size() - nPos);
        const int32_t nPacked = c.CompressBlock(in.data() + nPos, static_cast<int32_t>(n), err);
        if (nPacked < 0 || nPacked > nOut)
            return false;
        const int32_t nRestored = c.Decompress(pack.data(), nPacked, err);
        if (nRestored < 0)
            return false;
        restored.append(unpack.data(), static_cast<size_t>(nRestored));
        // A block is restored whole by one Decompress call, so there must be nothing left to
        // continue with.
        if (c.ContinueDecompress(err) != comp::COMPRESSION_DONE)
            return false;
        nPos += n;
    } while (nPos < in.size());
    return pack.Intact() && unpack.Intact();
}

TEST_F(CompressionTest, LzoPluginRoundTripsAndRefusesTooSmallBuffers)
{
    CCompressionCache cache;
    CApiError err;
    CCompression* c = cache.Get(3, err);
    ASSERT_NE(c, nullptr) << err.m_sText;
    EXPECT_TRUE(c->IsBlockBased());
    EXPECT_EQ(c->GetType(), 3);
    for (const Sample& s : Samples()) {
        for (int32_t nOut : kOutSizes) {
            SCOPED_TRACE(::testing::Message() << s.pszName << ", out " << nOut);
            err.Clear();
            // This also holds for the empty sample: with a buffer too small for a block of 1 byte,
            // packing 0 bytes is refused as well.
            if (c->GetMaxCompressedLength(1) > nOut) {
                // No block fits: a clean error, nothing written past the buffer.
                GuardedBuffer buf(nOut);
                // Init accepts the small buffer, because whether a block fits is known only when
                // CompressBlock gets it.
                ASSERT_TRUE(c->InitCompress(buf.data(), nOut, err));
                EXPECT_EQ(c->CompressBlock(s.data.data(), static_cast<int32_t>(s.data.size()), err),
                          comp::COMPRESSION_FAILED);
                EXPECT_EQ(err.m_nNumber, kCompressionErr);
                EXPECT_TRUE(buf.Intact());
                continue;
            }
            std::string restored;
            ASSERT_TRUE(BlockRoundTrip(*c, s.data, nOut, restored, err)) << err.m_sText;
            EXPECT_TRUE(restored == s.data);
        }
    }
}

TEST_F(CompressionTest, LzoBlockLargerThanTheBufferOnlyWhenItFits)
{
    comp::CLibraryBlockCompression lzo;
    CApiError err;
    ASSERT_TRUE(LoadPlugin(lzo, err)) << err.m_sText;
    GuardedBuffer buf(100);
    ASSERT_TRUE(lzo.InitCompress(buf.data(), 100, err));
    const std::string zeros(10000, '\0');
    // 10000 zeros go into 100 bytes although the worst case for that length is far larger. What
    // counts is the real packed size, not the bound.
    const int32_t nPacked = lzo.CompressBlock(zeros.data(), 10000, err);
    ASSERT_GT(nPacked, 0) << err.m_sText;
    const std::string noise = Incompressible(10000, 9);
    // The same length of random bytes cannot fit, so the call must fail, and the check of buf
    // below shows that it stopped at the end of the buffer.
    EXPECT_EQ(lzo.CompressBlock(noise.data(), 10000, err), comp::COMPRESSION_FAILED);
    EXPECT_EQ(err.m_nNumber, kCompressionErr);
    EXPECT_NE(err.m_sText.find("too small"), std::string::npos) << err.m_sText;
    EXPECT_TRUE(buf.Intact());

    // Restoring into a buffer smaller than the block fails instead of
    // handing back part of it.
    ASSERT_TRUE(lzo.CompressBlock(zeros.data(), 10000, err) > 0);
    // One byte less than the 10000 the block restores to, the closest case that must fail.
    GuardedBuffer small(9999);
    ASSERT_TRUE(lzo.InitDecompress(small.data(), 9999, err));
    err.Clear();
    EXPECT_EQ(lzo.Decompress(buf.data(), nPacked, err), comp::COMPRESSION_FAILED);
    EXPECT_EQ(err.m_nNumber, kDecompressionErr);
    EXPECT_TRUE(small.Intact());
}

TEST_F(CompressionTest, LzoStreamingCallsAreRefused)
{
    comp::CLibraryBlockCompression lzo;
    CApiError err;
    ASSERT_TRUE(LoadPlugin(lzo, err)) << err.m_sText;
    // A block compressor cannot take its input in portions, so the streaming calls are refused,
    // and the error text names the call.
    EXPECT_EQ(lzo.Compress("abc", 3, err), comp::COMPRESSION_FAILED);
    EXPECT_EQ(err.m_nNumber, kCompressionErr);
    EXPECT_NE(err.m_sText.find("Compress"), std::string::npos);
    err.Clear();
    EXPECT_EQ(lzo.ContinueCompress(err), comp::COMPRESSION_FAILED);
    EXPECT_EQ(err.m_nNumber, kCompressionErr);
    EXPECT_NE(err.m_sText.find("ContinueCompress"), std::string::npos);
    err.Clear();
    // These two succeed and leave err alone, so a loop that drains chunks in the general way also
    // works with a block compressor: it sees one chunk and then the end.
    EXPECT_EQ(lzo.ContinueDecompress(err), comp::COMPRESSION_DONE);
    EXPECT_TRUE(lzo.ResetCompress(err));
    EXPECT_EQ(err.m_nNumber, 0);
}

TEST_F(CompressionTest, DamagedLzoBlocksAreRefused)
{
    comp::CLibraryBlockCompression lzo;
    CApiError err;
    ASSERT_TRUE(LoadPlugin(lzo, err)) << err.m_sText;
    const std::string data = Compressible(30000);
    std::vector<char> packed(static_cast<size_t>(lzo.GetMaxCompressedLength(30000)));
    ASSERT_TRUE(lzo.InitCompress(packed.data(), static_cast<int32_t>(packed.size()), err));
    const int32_t nPacked = lzo.CompressBlock(data.data(), 30000, err);
    ASSERT_GT(nPacked, 0);
    // Cut to the real length, so that the damage below hits bytes of the block and not unused
    // space behind it.
    packed.resize(static_cast<size_t>(nPacked));

    // 10000 bytes more room than the data needs, so a damaged block that restores to more than
    // 30000 bytes is not stopped by the buffer size alone.
    GuardedBuffer out(40000);
    ASSERT_TRUE(lzo.InitDecompress(out.data(), 40000, err));
    std::mt19937 rng(13);
    for (int i = 0; i < 400; ++i) {
        std::vector<char> bad = packed;
        const size_t nAt = rng() % bad.size();
        bad[nAt] = static_cast<char>(bad[nAt] ^ (1 + rng() % 255));
        err.Clear();
        const int32_t r = lzo.Decompress(bad.data(), static_cast<int32_t>(bad.size()), err);
        // A damaged block may be accepted only if it still restores the original bytes. The else
        // belongs to this if even without braces, because the gtest macros are written to be used
        // as single statements.
        if (r >= 0)
            EXPECT_TRUE(std::string(out.data(), static_cast<size_t>(r)) == data) << "damage at " << nAt;
        else
            EXPECT_EQ(err.m_nNumber, kDecompressionErr);
    }
    // From no input at all to a block that lacks just its last byte; each of them must be refused
    // and not restored in part.
    for (size_t nCut : {size_t{0}, size_t{5}, packed.size() / 2, packed.size() - 1}) {
        err.Clear();
        EXPECT_EQ(lzo.Decompress(packed.data(), static_cast<int32_t>(nCut), err), comp::COMPRESSION_FAILED);
        EXPECT_EQ(err.m_nNumber, kDecompressionErr);
    }
    EXPECT_TRUE(out.Intact());
}

TEST_F(CompressionTest, LzoWithoutPluginIsNotAvailable)
{
    comp::CLibraryBlockCompression lzo;
    CApiError err;
    char out[64];
    // SetUp has named the directory, but the object does not load the plug-in by itself. Until
    // Load succeeds, calls in both directions report the plug-in as not available instead of a
    // compression or decompression error.
    EXPECT_FALSE(lzo.InitCompress(out, 64, err));
    EXPECT_EQ(err.m_nNumber, kNotAvailable);
    err.Clear();
    EXPECT_EQ(lzo.CompressBlock("abc", 3, err), comp::COMPRESSION_FAILED);
    EXPECT_EQ(err.m_nNumber, kNotAvailable);
    err.Clear();
    EXPECT_EQ(lzo.Decompress("abc", 3, err), comp::COMPRESSION_FAILED);
    EXPECT_EQ(err.m_nNumber, kNotAvailable);
    EXPECT_EQ(lzo.GetMaxCompressedLength(100), -1);

    // A missing file and a library without the entry points both fail alike,
    // without the loader's text.
    for (const char* pszPath : {"/nonexistent/libqvcomp_lzo.so", "libz.so.1"}) {
        err.Clear();
        EXPECT_FALSE(lzo.Load(pszPath, err));
        EXPECT_EQ(err.m_nNumber, kNotAvailable);
        EXPECT_EQ(err.m_sText.find("nonexistent"), std::string::npos);
        EXPECT_FALSE(lzo.IsLoaded());
    }
    // Loading again (also over a loaded plug-in) works.
    err.Clear();
    ASSERT_TRUE(LoadPlugin(lzo, err)) << err.m_sText;
    ASSERT_TRUE(LoadPlugin(lzo, err)) << err.m_sText;
    EXPECT_GT(lzo.GetMaxCompressedLength(100), 100);
}

// ---- registry ----------------------------------------------------------------

TEST_F(CompressionTest, RegistryMasksCodesAndKeepsOneObjectPerCode)
{
    CCompressionCache cache, other;
    CApiError err;
    CCompression* pZlib = cache.Get(2, err);
    ASSERT_NE(pZlib, nullptr);
    EXPECT_EQ(pZlib->GetType(), 2);
    // Only the low four bits select the compressor: 0x12 and 0x7FFFFFF2 both come down to 2, and
    // the same object is returned each time.
    EXPECT_EQ(cache.Get(0x12, err), pZlib);
    EXPECT_EQ(cache.Get(0x7FFFFFF2, err), pZlib);
    CCompression* pEmpty = cache.Get(0, err);
    ASSERT_NE(pEmpty, nullptr);
    EXPECT_EQ(pEmpty->GetType(), 0);
    EXPECT_EQ(cache.Get(0x30, err), pEmpty);
    CCompression* pLzo3 = cache.Get(0x03, err);
    CCompression* pLzo4 = cache.Get(0x04, err);
    ASSERT_NE(pLzo3, nullptr) << err.m_sText;
    ASSERT_NE(pLzo4, nullptr) << err.m_sText;
    // Codes 3 and 4 both stand for the block compressor, which reports type 3 for either, so
    // GetType does not tell which code was asked for.
    EXPECT_EQ(pLzo3->GetType(), 3);
    EXPECT_EQ(pLzo4->GetType(), 3);
    EXPECT_EQ(cache.Get(0x13, err), pLzo3);
    EXPECT_EQ(err.m_nNumber, 0);

    // Another owner gets its own objects.
    CCompression* pOtherZlib = other.Get(2, err);
    ASSERT_NE(pOtherZlib, nullptr);
    EXPECT_NE(pOtherZlib, pZlib);

    // After masking, 0x21 becomes 1 and -1 becomes 15, neither of which is a known code, so the
    // masking does not make them valid.
    for (int32_t nCode : {1, 5, 6, 9, 15, 0x21, -1}) {
        SCOPED_TRACE(nCode);
        err.Clear();
        EXPECT_EQ(cache.Get(nCode, err), nullptr);
        EXPECT_EQ(err.m_nNumber, kInvalidType);
        EXPECT_EQ(err.m_nType, 0x301);
        EXPECT_EQ(err.m_sText, "Invalid compression type");
    }
    // One object each for the codes 0, 2, 3 and 4. Masked repeats and refused codes have added
    // nothing.
    EXPECT_EQ(cache.Size(), 4u);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
}

// The server names a plug-in directory, or leaves it empty and lets the
// dynamic loader find "libqvcomp_lzo.so" on its search path (this test
// program's run path holds the build tree's plug-in directory).
TEST_F(CompressionTest, PluginFoundByFileNameOrInTheConfiguredDirectory)
{
    // Replaces the directory from SetUp, so the path is the bare file name and the search is left
    // to the loader.
    comp::SetPluginDirectory("");
    EXPECT_EQ(comp::GetBlockPluginPath(), "libqvcomp_lzo.so");
    CCompressionCache cache;
    CApiError err;
    CCompression* pLzo = cache.Get(4, err);
    ASSERT_NE(pLzo, nullptr) << err.m_sText;
    // A bound above the input length shows that the plug-in is really loaded; without it the
    // answer would be -1.
    EXPECT_GT(pLzo->GetMaxCompressedLength(1000), 1000);

    // With or without the closing slash the joined path is the same. Only the text is compared,
    // nothing is loaded from there.
    for (const char* pszDir : {"/opt/qv/plugins", "/opt/qv/plugins/"}) {
        comp::SetPluginDirectory(pszDir);
        EXPECT_EQ(comp::GetBlockPluginPath(), "/opt/qv/plugins/libqvcomp_lzo.so");
    }
}

TEST_F(CompressionTest, RegistryRetriesAMissingPlugin)
{
    CCompressionCache cache;
    CApiError err;
    comp::SetPluginDirectory("/nonexistent");
    EXPECT_EQ(cache.Get(3, err), nullptr);
    EXPECT_EQ(err.m_nNumber, kNotAvailable);
    EXPECT_EQ(err.m_nType, 0x301);
    // A failed load leaves no entry behind. If it did, the later Get on the same cache would find
    // that entry and could not pick up the plug-in.
    EXPECT_EQ(cache.Size(), 0u);
    err.Clear();
    EXPECT_EQ(cache.Get(4, err), nullptr);
    EXPECT_EQ(err.m_nNumber, kNotAvailable);

    // Same cache and same code as before, only the directory has changed.
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    err.Clear();
    CCompression* pLzo = cache.Get(3, err);
    ASSERT_NE(pLzo, nullptr) << err.m_sText;
    EXPECT_EQ(cache.Size(), 1u);
}

// Owners on different threads load the plug-in each for itself and work at
// the same time through their own contexts and streams.
TEST_F(CompressionTest, RegistriesOfDifferentOwnersWorkInParallel)
{
    constexpr int kThreads = 4;
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed. A thread that gets no compressor returns early and leaves 0, which fails the check
    // at the end.
    std::vector<int> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            // Each thread has a cache of its own and so its own compressor objects; only the
            // plug-in directory is shared, and the threads do not change it.
            CCompressionCache cache;
            CApiError err;
            CCompression* pLzo = cache.Get(3, err);
            CCompression* pZlib = cache.Get(2, err);
            if (pLzo == nullptr || pZlib == nullptr)
                return;
            int nGood = 0;
            for (int i = 0; i < 10; ++i) {
                // Even rounds use text whose length depends on the thread, odd rounds random bytes
                // with a seed no other round has, so data mixed up between threads would not
                // compare equal.
                const std::string data = i % 2 == 0 ? Compressible(20000 + 1000 * static_cast<size_t>(t))
                                                    : Incompressible(15000, static_cast<unsigned>(t * 100 + i));
                std::string lzoRestored, packed, zlibRestored;
                if (BlockRoundTrip(*pLzo, data, 65536, lzoRestored, err) && lzoRestored == data &&
                    StreamCompress(*pZlib, data, 100, 4096, packed, err) &&
                    StreamDecompress(*pZlib, packed, 100, 1000, zlibRestored, err) && zlibRestored == data)
                    ++nGood;
            }
            results[static_cast<size_t>(t)] = nGood;
        });
    }
    // All threads are joined before the results are read, which also keeps results alive for as
    // long as the threads refer to it.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(results[static_cast<size_t>(t)], 10) << "thread " << t;
}

// ---- restoring straight into the destination --------------------------------

// Restores packed into one destination block, pointing every chunk at its
// place with SetDecompressOutput (rooms of nRoom bytes, the first one
// nFirstRoom, none beyond one byte past the end); the lengths of the chunks
// that are not empty are appended to chunks.  Bytes past the restored length
// must stay untouched.
bool RestoreInPlace(CCompression& c, const std::string& packed, size_t nPortion, int32_t nFirstRoom, int32_t nRoom,
                    size_t nExpected, std::string& out, std::vector<int32_t>& chunks, CApiError& err)
{
    GuardedBuffer dst(static_cast<int32_t>(nExpected));
    size_t nPos = 0;
    // Limits a room to what is left plus one byte. The extra byte keeps the room above 0 when all
    // data is out, so the end can still be reported, and lets surplus output show up as a failure.
    // It falls into the guard area behind dst, where Intact would notice a write.
    const auto room = [&](int32_t n) { return static_cast<int32_t>(std::min<size_t>(n, nExpected - nPos + 1)); };
    if (!c.InitDecompress(dst.data(), room(nFirstRoom), err))
        return false;
    size_t nIn = 0;
    long nSteps = 0;
    do {
        const size_t n = std::min(nPortion, packed.size() - nIn);
        int32_t r = c.Decompress(packed.data() + nIn, static_cast<int32_t>(n), err);
        nIn += n;
        while (r != comp::COMPRESSION_DONE) {
            // The chunk length is checked against the expected total before nPos moves, so the
            // pointer passed on below stays within dst.
            if (r < 0 || ++nSteps > kMaxSteps || nPos + static_cast<size_t>(r) > nExpected)
                return false;
            if (r > 0)
                chunks.push_back(r);
            nPos += static_cast<size_t>(r);
            // Takes the place of ResetCompress in the buffered loop: the next chunk goes straight
            // behind the data already restored. nPos must be advanced first, as both the address
            // and the room are computed from it.
            if (!c.SetDecompressOutput(dst.data() + nPos, room(nRoom), err))
                return false;
            r = c.ContinueDecompress(err);
        }
    } while (nIn < packed.size());
    out.assign(dst.data(), nPos);
    return dst.Intact();
}

// The lengths of the chunks that are not empty of the buffered loop
// (Stream) for the same rooms.
std::vector<int32_t> BufferedChunks(CCompression& c, const std::string& packed, size_t nPortion, int32_t nRoom)
{
    std::vector<int32_t> chunks;
    GuardedBuffer buf(nRoom);
    CApiError err;
    EXPECT_TRUE(c.InitDecompress(buf.data(), nRoom, err));
    // Empty packed data makes no call and gives an empty list. RestoreInPlace makes one call in
    // that case but drops empty chunks, so the two lists still agree.
    for (size_t nIn = 0; nIn < packed.size();) {
        const size_t n = std::min(nPortion, packed.size() - nIn);
        int32_t r = c.Decompress(packed.data() + nIn, static_cast<int32_t>(n), err);
        nIn += n;
        // Ends at COMPRESSION_DONE and on failure alike; a failed run shows up as a list that
        // differs from the other one.
        for (; r >= 0; r = c.ContinueDecompress(err)) {
            if (r > 0)
                chunks.push_back(r);
            c.ResetCompress(err);
        }
    }
    return chunks;
}

// Every chunk written where it belongs gives the bytes, and the chunk ends,
// of the buffered loop: the restored data is the same whatever the room of
// the chunks and however the input is portioned.
TEST_F(CompressionTest, RestoringIntoTheDestinationGivesTheBufferedChunks)
{
    comp::EmptyCompression empty;
    comp::ZLIBCompression zlib;
    for (CCompression* c : {static_cast<CCompression*>(&empty), static_cast<CCompression*>(&zlib)}) {
        for (const Sample& s : Samples()) {
            CApiError err;
            std::string packed;
            ASSERT_TRUE(StreamCompress(*c, s.data, 65536, 1 << 30, packed, err)) << err.m_sText;
            for (int32_t nRoom : kOutSizes) {
                for (size_t nPortion : {size_t{1} << 30, size_t{997}}) {
                    SCOPED_TRACE(::testing::Message() << "type " << c->GetType() << ", " << s.pszName << ", room "
                                                      << nRoom << ", portion " << nPortion);
                    std::string restored;
                    std::vector<int32_t> chunks;
                    ASSERT_TRUE(RestoreInPlace(*c, packed, nPortion, nRoom, nRoom, s.data.size(), restored, chunks,
                                               err))
                        << err.m_sText;
                    EXPECT_TRUE(restored == s.data);
                    if (c->GetType() == comp::COMPRESSION_ZLIB) {
                        EXPECT_TRUE(zlib.HasStreamEnded());
                    }
                    // Comes last because BufferedChunks starts a new run on the same object, after
                    // which HasStreamEnded would no longer speak of the restored stream.
                    EXPECT_EQ(chunks, BufferedChunks(*c, packed, nPortion, nRoom));
                }
            }
        }
    }
}

// The output moves at every byte of a stream: a first chunk of each length,
// then the rest in one chunk straight behind it.
TEST_F(CompressionTest, OutputMovesAtEveryChunkBoundary)
{
    // Only 1000 bytes, since the whole stream is restored once for each first length from 1 to
    // 1000.
    const std::string data = Compressible(700) + Incompressible(300);
    comp::EmptyCompression empty;
    comp::ZLIBCompression zlib;
    for (CCompression* c : {static_cast<CCompression*>(&empty), static_cast<CCompression*>(&zlib)}) {
        CApiError err;
        std::string packed;
        ASSERT_TRUE(StreamCompress(*c, data, 4096, 1 << 30, packed, err)) << err.m_sText;
        for (int32_t nFirst = 1; nFirst <= static_cast<int32_t>(data.size()); ++nFirst) {
            std::string restored;
            std::vector<int32_t> chunks;
            ASSERT_TRUE(RestoreInPlace(*c, packed, 1 << 30, nFirst, 4096, data.size(), restored, chunks, err))
                << "type " << c->GetType() << ", first chunk " << nFirst << ": " << err.m_sText;
            ASSERT_TRUE(restored == data) << "type " << c->GetType() << ", first chunk " << nFirst;
            ASSERT_FALSE(chunks.empty());
            // The first chunk may be shorter than its room but not longer; the comparison above
            // has already shown that the rest followed without a gap.
            ASSERT_LE(chunks.front(), nFirst);
        }
    }
}

// Moving the output needs a decompression run and a usable buffer; a refused
// move leaves the output where it was.  A block compressor restores the
// next block whole at the new place.
TEST_F(CompressionTest, MovingTheOutputNeedsARunAndABuffer)
{
    comp::EmptyCompression empty;
    comp::ZLIBCompression zlib;
    const std::string data = Compressible(5000);
    for (CCompression* c : {static_cast<CCompression*>(&empty), static_cast<CCompression*>(&zlib)}) {
        SCOPED_TRACE(::testing::Message() << "type " << c->GetType());
        CApiError err;
        char byte = 0;
        // No run has been started on this object, so there is no output that could be moved.
        EXPECT_FALSE(c->SetDecompressOutput(&byte, 1, err));
        EXPECT_EQ(err.m_nNumber, kDecompressionErr);

        std::string packed;
        ASSERT_TRUE(StreamCompress(*c, data, 65536, 1 << 30, packed, err)) << err.m_sText;
        GuardedBuffer first(100);
        ASSERT_TRUE(c->InitDecompress(first.data(), 100, err));
        err.Clear();
        EXPECT_FALSE(c->SetDecompressOutput(nullptr, 100, err));
        EXPECT_EQ(err.m_nNumber, kDecompressionErr);
        err.Clear();
        EXPECT_FALSE(c->SetDecompressOutput(first.data(), 0, err));
        EXPECT_EQ(err.m_nNumber, kDecompressionErr);
        // Both refused moves must have left the address and the size from InitDecompress in force,
        // so the chunk is 100 bytes long and lands in first.
        EXPECT_EQ(c->Decompress(packed.data(), static_cast<int32_t>(packed.size()), err), 100);
        EXPECT_EQ(std::string(first.data(), 100), data.substr(0, 100));
        EXPECT_TRUE(first.Intact());
    }

    comp::CLibraryBlockCompression lzo;
    CApiError err;
    ASSERT_TRUE(LoadPlugin(lzo, err)) << err.m_sText;
    std::vector<char> packed(static_cast<size_t>(lzo.GetMaxCompressedLength(5000)));
    ASSERT_TRUE(lzo.InitCompress(packed.data(), static_cast<int32_t>(packed.size()), err));
    const int32_t nPacked = lzo.CompressBlock(data.data(), 5000, err);
    ASSERT_GT(nPacked, 0) << err.m_sText;
    char byte = 0;
    // Only a compression run has been prepared at this point, which does not count as a restoring
    // run.
    EXPECT_FALSE(lzo.SetDecompressOutput(&byte, 1, err));
    EXPECT_EQ(err.m_nNumber, kDecompressionErr);
    GuardedBuffer small(10), dst(5000);
    // The 10 bytes given here could not hold the block of 5000. That Decompress succeeds shows
    // that the move replaced the size as well as the address, and small must stay untouched.
    ASSERT_TRUE(lzo.InitDecompress(small.data(), 10, err));
    ASSERT_TRUE(lzo.SetDecompressOutput(dst.data(), 5000, err));
    EXPECT_EQ(lzo.Decompress(packed.data(), nPacked, err), 5000);
    EXPECT_EQ(std::string(dst.data(), 5000), data);
    EXPECT_TRUE(dst.Intact());
    EXPECT_TRUE(small.Intact());
}

} // namespace
