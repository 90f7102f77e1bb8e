// The X9.31 generator: its output against the standard computed over
// OpenSSL's AES, the withheld first block, blocks cut short, the continuous
// test, process binding, sharing between threads, and its seed sources (the
// clock and the random device).
#include "qvcipher/enclib.h"
#include "qvcipher/rng.h"
#include "qvcipher/testswitch.h"

#include "common/tempdir.h"
#include "opensslref.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const Bytes kKey = FromText("rng test key K..");
const Bytes kSeed = FromText("rng test seed V.");

// The date/time source of the tests: a script of vectors (the last one
// repeats), the number of calls, and whether every buffer came zeroed.
struct DateTimeScript {
    std::mutex lock;
    std::vector<Bytes> vectors;
    size_t calls = 0;
    bool allZeroed = true;
} g_dt;

void ScriptedDateTime(unsigned char* pDT)
{
    std::lock_guard<std::mutex> guard(g_dt.lock);
    g_dt.allZeroed = g_dt.allZeroed && std::all_of(pDT, pDT + 16, [](unsigned char c) { return c == 0; });
    const Bytes& v = g_dt.vectors[std::min(g_dt.calls, g_dt.vectors.size() - 1)];
    std::memcpy(pDT, v.data(), 16);
    ++g_dt.calls;
}

void Script(std::vector<Bytes> vectors)
{
    std::lock_guard<std::mutex> guard(g_dt.lock);
    g_dt.vectors = std::move(vectors);
    g_dt.calls = 0;
    g_dt.allZeroed = true;
}

// The reference blocks R1, R2, ... with the constant date/time vector 1.
std::vector<Bytes> ReferenceBlocks(size_t count)
{
    return ref::X931Blocks(kKey, kSeed, count, [](size_t) { return ref::CounterVector(1); });
}

// The first n bytes of R2, R3, ... (the first block is withheld).
Bytes ExpectedOutput(size_t n)
{
    const auto blocks = ReferenceBlocks(n / 16 + 2);
    Bytes out;
    for (size_t b = 1; out.size() < n; ++b)
        out.insert(out.end(), blocks[b].begin(), blocks[b].end());
    out.resize(n);
    return out;
}

std::unique_ptr<AnsiX_9_31_RNG> TestGenerator()
{
    auto rng = std::make_unique<AnsiX_9_31_RNG>(kKey.data(), kSeed.data(), ScriptedDateTime);
    rng->setSelfTesting();
    return rng;
}

class RngTest : public ::testing::Test {
protected:
    void SetUp() override { Script({ref::CounterVector(1)}); }
};

TEST_F(RngTest, OutputIsX931WithTheFirstBlockWithheld)
{
    // Length, and the blocks it takes: the withheld one plus one per 16 bytes
    // begun.
    const struct {
        uint32_t length;
        size_t blocks;
    } cases[] = {{1, 2}, {15, 2}, {16, 2}, {17, 3}, {20, 3}, {32, 3}, {64, 5}, {100, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        Script({ref::CounterVector(1)});
        auto rng = TestGenerator();
        Bytes out(c.length + 1, 0xee);
        const char* error = nullptr;
        ASSERT_TRUE(rng->GenerateRndBytes(out.data(), c.length, error)) << error;
        EXPECT_EQ(out.back(), 0xee) << "wrote past the length";
        out.pop_back();
        EXPECT_EQ(ToHex(out), ToHex(ExpectedOutput(c.length)));
        EXPECT_EQ(g_dt.calls, c.blocks) << "the date/time source is asked once per block";
        EXPECT_TRUE(g_dt.allZeroed);
    }
}

TEST_F(RngTest, EveryCallStartsANewBlock)
{
    auto rng = TestGenerator();
    const auto blocks = ReferenceBlocks(5);
    const char* error = nullptr;

    // 20 bytes: all of R2 and 4 bytes of R3; the other 12 of R3 are dropped.
    Bytes out(20);
    ASSERT_TRUE(rng->GenerateRndBytes(out.data(), 20, error));
    Bytes want(blocks[1]);
    want.insert(want.end(), blocks[2].begin(), blocks[2].begin() + 4);
    EXPECT_EQ(ToHex(out), ToHex(want));

    Bytes next(16);
    ASSERT_TRUE(rng->GenerateRndBytes(next.data(), 16, error));
    EXPECT_EQ(ToHex(next), ToHex(blocks[3]));
    EXPECT_EQ(g_dt.calls, 4u);
}

TEST_F(RngTest, ZeroLengthMakesNoBlock)
{
    auto rng = TestGenerator();
    unsigned char sentinel = 0xee;
    const char* error = nullptr;
    EXPECT_TRUE(rng->GenerateRndBytes(&sentinel, 0, error));
    EXPECT_EQ(sentinel, 0xee);
    EXPECT_EQ(g_dt.calls, 0u);

    // Still no previous block: 16 bytes take two blocks and give the second.
    Bytes out(16);
    ASSERT_TRUE(rng->GenerateRndBytes(out.data(), 16, error));
    EXPECT_EQ(g_dt.calls, 2u);
    EXPECT_EQ(ToHex(out), ToHex(ReferenceBlocks(2)[1]));
}

TEST_F(RngTest, RepeatedBlockStallsTheGeneratorWithoutSpoilingIt)
{
    // A broken date/time source: its second vector is chosen so that the
    // second block equals the first.  With I = E(DT): R2 = E(V2 ^ I2) equals
    // R1 = E(V1 ^ I1) when I2 = V2 ^ V1 ^ I1.
    const Bytes dt1 = ref::CounterVector(1);
    const auto blocks = ReferenceBlocks(2);
    const Bytes i1 = ref::AesEcbBlock(true, kKey, dt1.data());
    Bytes x(16);
    for (int k = 0; k < 16; ++k)
        x[k] = blocks[0][k] ^ i1[k];
    const Bytes v2 = ref::AesEcbBlock(true, kKey, x.data());
    Bytes i2(16);
    for (int k = 0; k < 16; ++k)
        i2[k] = v2[k] ^ kSeed[k] ^ i1[k];
    const Bytes dt2 = ref::AesEcbBlock(false, kKey, i2.data());
    Script({dt1, dt2, dt1});

    auto rng = TestGenerator();
    Bytes out(32, 0xee);
    const char* error = nullptr;
    EXPECT_FALSE(rng->GenerateRndBytes(out.data(), 32, error));
    EXPECT_STREQ(error, "Random number generator seems stalled.");
    EXPECT_EQ(ToHex(out), ToHex(Bytes(32, 0xee))) << "the stalled block was output";

    // V and the previous block are those of the last completed block (R1),
    // so the next call goes on exactly as an unbroken source would have.
    Bytes next(16);
    ASSERT_TRUE(rng->GenerateRndBytes(next.data(), 16, error)) << error;
    EXPECT_EQ(ToHex(next), ToHex(blocks[1]));
}

TEST_F(RngTest, ThreadsSharingOneGeneratorGetTheSequenceBlockByBlock)
{
    constexpr int kThreads = 8, kCalls = 40;
    auto rng = TestGenerator();
    std::mutex lock;
    std::vector<std::string> got;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int c = 0; c < kCalls; ++c) {
                unsigned char block[16];
                const char* error = nullptr;
                const bool ok = rng->GenerateRndBytes(block, 16, error);
                std::lock_guard<std::mutex> guard(lock);
                got.push_back(ok ? ToHex(block, 16) : std::string(error));
            }
        });
    for (auto& t : threads)
        t.join();

    // Every call made whole blocks of one sequence: the outputs are R2 ...
    // R(n+1) in some order.
    const auto blocks = ReferenceBlocks(kThreads * kCalls + 1);
    std::vector<std::string> want;
    for (size_t b = 1; b < blocks.size(); ++b)
        want.push_back(ToHex(blocks[b]));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(RngTest, AForkedChildMustCreateItsOwnGenerator)
{
    auto rng = TestGenerator();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        unsigned char out[16] = {};
        const char* error = nullptr;
        int code = 0;
        if (rng->GenerateRndBytes(out, 16, error) ||
            std::strcmp(error, "Random number generator was created for another process") != 0)
            code |= 1;
        if (std::any_of(out, out + 16, [](unsigned char c) { return c != 0; }))
            code |= 2;
        auto own = TestGenerator();
        if (!own->GenerateRndBytes(out, 16, error))
            code |= 4;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: inherited generator worked, 2: it wrote, 4: own generator failed";

    // The parent's generator is unaffected.
    unsigned char out[16];
    const char* error = nullptr;
    EXPECT_TRUE(rng->GenerateRndBytes(out, 16, error));
}

TEST(RngHelpers, Store64BitIntWritesLeastSignificantByteFirst)
{
    const struct {
        int64_t value;
        const char* hex;
    } cases[] = {
        {0, "0000000000000000"},
        {1, "0100000000000000"},
        {22, "1600000000000000"},
        {0x0102030405060708, "0807060504030201"},
        {-1, "ffffffffffffffff"},
        {INT64_MIN, "0000000000000080"},
    };
    for (const auto& c : cases) {
        unsigned char b[9];
        b[8] = 0xee;
        Store64BitInt(b, c.value);
        EXPECT_EQ(ToHex(b, 8), c.hex) << c.value;
        EXPECT_EQ(b[8], 0xee);
    }
}

TEST(RngHelpers, XORBlocksCombinesByteByByte)
{
    const unsigned char a[5] = {0x00, 0xff, 0x0f, 0xaa, 0x12};
    const unsigned char b[5] = {0xff, 0xff, 0xf0, 0x55, 0x34};
    unsigned char out[6];
    out[5] = 0xee;
    XORBlocks(a, b, out, 5);
    EXPECT_EQ(ToHex(out, 6), "ff00ffff26ee");
}

TEST(RngHelpers, DateTimeVectorIsTheClockInSecondsAndMicroseconds)
{
    timeval before{}, after{};
    unsigned char dt[16] = {};
    gettimeofday(&before, nullptr);
    OSGetTimeIn128bitBuff(dt);
    gettimeofday(&after, nullptr);
    uint64_t sec = 0, usec = 0;
    for (int k = 7; k >= 0; --k) {
        sec = (sec << 8) | dt[k];
        usec = (usec << 8) | dt[8 + k];
    }
    EXPECT_GE(sec, uint64_t(before.tv_sec));
    EXPECT_LE(sec, uint64_t(after.tv_sec));
    EXPECT_LT(usec, 1000000u);
    const uint64_t t = sec * 1000000 + usec;
    EXPECT_GE(t, uint64_t(before.tv_sec) * 1000000 + uint64_t(before.tv_usec));
    EXPECT_LE(t, uint64_t(after.tv_sec) * 1000000 + uint64_t(after.tv_usec));
}

// The seed source and the library's factory (after a passed self-test).
class RandomDeviceTest : public ::testing::Test, protected CTestDir {
protected:
    static void SetUpTestSuite()
    {
        const char* error = nullptr;
        ASSERT_TRUE(GetEncryptionInterface()->PerformSelfTest(error)) << error;
    }
    RandomDeviceTest() : CTestDir("qvcipher_rng_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    void TearDown() override { SetRandomDevicePath(nullptr); }

    // Points the random device at a new file with this content, or at a
    // missing file.
    void UseDevice(const Bytes& content)
    {
        m_sDevice = Path("device");
        std::ofstream(m_sDevice, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        SetRandomDevicePath(m_sDevice.c_str());
    }
    void UseMissingDevice()
    {
        m_sDevice = Path("missing");
        SetRandomDevicePath(m_sDevice.c_str());
    }

private:
    std::string m_sDevice;
};

TEST_F(RandomDeviceTest, ReadsTheWholeLengthFromTheDevice)
{
    std::vector<unsigned char> a(32, 0), b(32, 0);
    const char* error = nullptr;
    ASSERT_TRUE(OSGetRandomBytes(a.data(), 32, error)) << error;
    ASSERT_TRUE(OSGetRandomBytes(b.data(), 32, error)) << error;
    EXPECT_NE(a, b);

    // Exactly the bytes of the file, nothing more.
    const Bytes content = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
    UseDevice(content);
    Bytes got(13, 0xee);
    ASSERT_TRUE(OSGetRandomBytes(got.data(), 12, error)) << error;
    EXPECT_EQ(ToHex(got), ToHex(content) + "ee");
}

TEST_F(RandomDeviceTest, MissingOrShortDeviceIsReported)
{
    const char* error = nullptr;
    unsigned char buf[32];
    UseMissingDevice();
    EXPECT_FALSE(OSGetRandomBytes(buf, 32, error));
    EXPECT_STREQ(error, "Failed to open '/dev/urandom'.");

    UseDevice(Bytes(31, 'z'));
    EXPECT_FALSE(OSGetRandomBytes(buf, 32, error));
    EXPECT_STREQ(error, "Failed to read random bytes from '/dev/urandom'.");
}

TEST_F(RandomDeviceTest, FactoryNeedsTheDevice)
{
    IEncryptionLibrary* lib = GetEncryptionInterface();
    const char* error = "preset";
    UseMissingDevice();
    EXPECT_EQ(lib->RNG_AnsiX931_AES(error), nullptr);
    EXPECT_STREQ(error, "Failed to open '/dev/urandom'.");

    UseDevice(Bytes(20, 'z'));
    error = "preset";
    EXPECT_EQ(lib->RNG_AnsiX931_AES(error), nullptr);
    EXPECT_STREQ(error, "Failed to read random bytes from '/dev/urandom'.");
}

TEST_F(RandomDeviceTest, FactoryGeneratorsAreIndependent)
{
    IEncryptionLibrary* lib = GetEncryptionInterface();
    const char* error = nullptr;
    IEncRandomDataGenerator* a = lib->RNG_AnsiX931_AES(error);
    IEncRandomDataGenerator* b = lib->RNG_AnsiX931_AES(error);
    ASSERT_NE(a, nullptr) << error;
    ASSERT_NE(b, nullptr) << error;
    Bytes outA(64, 0), outB(64, 0);
    EXPECT_TRUE(a->GenerateRndBytes(outA.data(), 64, error)) << error;
    EXPECT_TRUE(b->GenerateRndBytes(outB.data(), 64, error)) << error;
    EXPECT_NE(outA, outB);
    EXPECT_NE(outA, Bytes(64, 0));
    // Successive calls never repeat a block.
    Bytes again(64, 0);
    EXPECT_TRUE(a->GenerateRndBytes(again.data(), 64, error));
    EXPECT_NE(again, outA);
    lib->Release(a);
    lib->Release(b);
}

} // namespace
