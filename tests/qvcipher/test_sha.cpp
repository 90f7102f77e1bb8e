// SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512: FIPS 180 example messages,
// incremental hashing against one-shot, padding boundaries, the size-selected
// functions, and random inputs against OpenSSL.  Every digest test runs on the
// portable code and, where the processor has them, on the SHA instructions.
#include "qvcipher/sha1.h"
#include "qvcipher/sha2.h"
#include "qvcipher/sha_accel.h"

#include "common/bytes.h"
#include "common/shapaths.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Alg { Sha1, Sha224, Sha256, Sha384, Sha512 };
// The order matters: OneMillionLettersA pairs this array with its expected digests by index.
const Alg kAllAlgs[] = {Alg::Sha1, Alg::Sha224, Alg::Sha256, Alg::Sha384, Alg::Sha512};

// The switch has no default, so a compiler can warn about an enumerator without a case. The return
// after it serves only values outside the enumeration.
const char* Name(Alg a)
{
    switch (a) {
    case Alg::Sha1: return "SHA-1";
    case Alg::Sha224: return "SHA-224";
    case Alg::Sha256: return "SHA-256";
    case Alg::Sha384: return "SHA-384";
    case Alg::Sha512: return "SHA-512";
    }
    return "?";
}

size_t DigestSize(Alg a)
{
    switch (a) {
    case Alg::Sha1: return SHA1_DIGEST_SIZE;
    case Alg::Sha224: return SHA224_DIGEST_SIZE;
    case Alg::Sha256: return SHA256_DIGEST_SIZE;
    case Alg::Sha384: return SHA384_DIGEST_SIZE;
    case Alg::Sha512: return SHA512_DIGEST_SIZE;
    }
    return 0;
}

// One message through the incremental functions of an algorithm.
class Incremental
{
public:
    // SHA-224 shares the SHA-256 context and SHA-384 the SHA-512 one. Within a pair the begin and
    // end functions differ, while Add uses one hash function for both.
    explicit Incremental(Alg a) : m_alg(a)
    {
        switch (a) {
        case Alg::Sha1: sha1_begin(m_c1); break;
        case Alg::Sha224: sha224_begin(m_c256); break;
        case Alg::Sha256: sha256_begin(m_c256); break;
        case Alg::Sha384: sha384_begin(m_c512); break;
        case Alg::Sha512: sha512_begin(m_c512); break;
        }
    }

    // May be called any number of times, also with n = 0, as the split test does at both ends of
    // its data.
    void Add(const unsigned char* p, size_t n)
    {
        switch (m_alg) {
        case Alg::Sha1: sha1_hash(p, n, m_c1); break;
        case Alg::Sha224:
        case Alg::Sha256: sha256_hash(p, n, m_c256); break;
        case Alg::Sha384:
        case Alg::Sha512: sha512_hash(p, n, m_c512); break;
        }
    }

    Bytes End()
    {
        // A guard byte after the digest shows that nothing more is written.
        Bytes out(DigestSize(m_alg) + 1, 0xa5);
        switch (m_alg) {
        case Alg::Sha1: sha1_end(out.data(), m_c1); break;
        case Alg::Sha224: sha224_end(out.data(), m_c256); break;
        case Alg::Sha256: sha256_end(out.data(), m_c256); break;
        case Alg::Sha384: sha384_end(out.data(), m_c512); break;
        case Alg::Sha512: sha512_end(out.data(), m_c512); break;
        }
        EXPECT_EQ(out.back(), 0xa5) << Name(m_alg) << " wrote past its digest";
        // Drops the guard byte so that the result has exactly the digest's length and compares
        // equal to OneShot and Reference.
        out.pop_back();
        return out;
    }

private:
    Alg m_alg;
    // One-element arrays, so that the name converts to the pointer the hash functions take. Only
    // the context that belongs to m_alg is begun. The other two stay uninitialised, and every
    // switch must therefore pick the same one as the constructor.
    sha1_ctx m_c1[1];
    sha256_ctx m_c256[1];
    sha512_ctx m_c512[1];
};

Bytes OneShot(Alg a, const unsigned char* p, size_t n)
{
    Bytes out(DigestSize(a));
    switch (a) {
    case Alg::Sha1: sha1(out.data(), p, n); break;
    case Alg::Sha224: sha224(out.data(), p, n); break;
    case Alg::Sha256: sha256(out.data(), p, n); break;
    case Alg::Sha384: sha384(out.data(), p, n); break;
    case Alg::Sha512: sha512(out.data(), p, n); break;
    }
    return out;
}

Bytes OneShot(Alg a, const Bytes& b) { return OneShot(a, b.data(), b.size()); }

// The expected digest, computed by OpenSSL independently of the code under test. The buffer has
// room for the largest digest and is then cut to the length EVP_Digest reports, so a wrong size on
// either side shows up as a mismatch.
Bytes Reference(Alg a, const unsigned char* p, size_t n)
{
    const EVP_MD* md = nullptr;
    switch (a) {
    case Alg::Sha1: md = EVP_sha1(); break;
    case Alg::Sha224: md = EVP_sha224(); break;
    case Alg::Sha256: md = EVP_sha256(); break;
    case Alg::Sha384: md = EVP_sha384(); break;
    case Alg::Sha512: md = EVP_sha512(); break;
    }
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(p, n, out.data(), &len, md, nullptr), 1);
    out.resize(len);
    return out;
}

// Runs each test once on the portable code and once on the SHA instructions.
class ShaPath : public CShaPathTest {};
QV_SHA_PATHS(ShaPath);

// The message is a zero-terminated string, so a message with an embedded zero byte can't be listed
// here.
struct KnownAnswer
{
    const char* message;
    Alg alg;
    const char* digest;
};

// The table below keeps c_str() pointers into these strings, so they must be defined before it and
// stay unchanged. This one is 56 bytes: with the 0x80 byte and the 8-byte length it no longer fits
// one 64-byte block and takes two.
const std::string kTwo448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same case for 128-byte blocks: the 0x80 byte and the 16-byte length would need
// 129 bytes, so a second block is used.
const std::string kTwo896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// FIPS 180 example messages (the 448-bit one for the 64-byte block sizes, the
// 896-bit one for the 128-byte block sizes; both are run for all five) and the
// empty message.
const KnownAnswer kKnownAnswers[] = {
    {"", Alg::Sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"", Alg::Sha224, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"", Alg::Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"", Alg::Sha384, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"", Alg::Sha512, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", Alg::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abc", Alg::Sha224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"abc", Alg::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abc", Alg::Sha384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"abc", Alg::Sha512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {kTwo448.c_str(), Alg::Sha1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {kTwo448.c_str(), Alg::Sha224, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {kTwo448.c_str(), Alg::Sha256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {kTwo448.c_str(), Alg::Sha384, "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {kTwo448.c_str(), Alg::Sha512, "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {kTwo896.c_str(), Alg::Sha1, "a49b2446a02c645bf419f995b67091253a04a259"},
    {kTwo896.c_str(), Alg::Sha224, "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
    {kTwo896.c_str(), Alg::Sha256, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {kTwo896.c_str(), Alg::Sha384, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {kTwo896.c_str(), Alg::Sha512, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
};

TEST_P(ShaPath, ExampleMessagesGiveTheStandardDigests)
{
    for (const auto& ka : kKnownAnswers) {
        const Bytes msg = FromText(ka.message);
        SCOPED_TRACE(std::string(Name(ka.alg)) + " of \"" + ka.message + "\"");
        EXPECT_EQ(ToHex(OneShot(ka.alg, msg)), ka.digest);

        // One call per byte makes the context collect every block in its buffer. For the empty
        // message Add is never called, which tests end directly after begin.
        Incremental byteWise(ka.alg);
        for (unsigned char c : msg)
            byteWise.Add(&c, 1);
        EXPECT_EQ(ToHex(byteWise.End()), ka.digest);

        // SHA-1 is left out because sha2 refuses its sizes, 20 and 160, as the size-selected test
        // below checks.
        if (ka.alg != Alg::Sha1) {
            // The size-selected functions, by bytes and by bits.
            for (unsigned long size : {DigestSize(ka.alg), DigestSize(ka.alg) * 8}) {
                Bytes out(DigestSize(ka.alg));
                EXPECT_EQ(sha2(out.data(), size, msg.data(), msg.size()), 0);
                EXPECT_EQ(ToHex(out), ka.digest) << "sha2 with size " << size;
            }
        }
    }
}

TEST_P(ShaPath, OneMillionLettersA)
{
    // In the order of kAllAlgs, since the loop uses one index for both.
    const char* expected[] = {
        "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
        "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67",
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
        "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
        "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b",
    };
    const Bytes million(1000000, 'a');
    for (size_t i = 0; i < 5; ++i) {
        const Alg a = kAllAlgs[i];
        SCOPED_TRACE(Name(a));
        EXPECT_EQ(ToHex(OneShot(a, million)), expected[i]);
        // In chunks of 1000, which leave the block buffer at every offset.
        Incremental inc(a);
        for (size_t off = 0; off < million.size(); off += 1000)
            inc.Add(million.data() + off, 1000);
        EXPECT_EQ(ToHex(inc.End()), expected[i]);
    }
}

TEST_P(ShaPath, SplitAtEveryPositionEqualsOneShot)
{
    // A fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 rng(180);
    const Bytes data = RandomBytes(rng, 300);
    for (Alg a : kAllAlgs) {
        SCOPED_TRACE(Name(a));
        const Bytes whole = OneShot(a, data);
        // Both ends are included: at 0 the first call is empty, at 300 the second one is.
        for (size_t split = 0; split <= data.size(); ++split) {
            Incremental inc(a);
            inc.Add(data.data(), split);
            inc.Add(data.data() + split, data.size() - split);
            ASSERT_EQ(inc.End(), whole) << "split at " << split;
        }
        // Calls of 1, 63, 64 and 65 bytes in turn, twice over a longer message.
        const Bytes longer = RandomBytes(rng, 2 * (1 + 63 + 64 + 65) + 17);
        Incremental inc(a);
        size_t off = 0;
        for (size_t step : {1, 63, 64, 65, 1, 63, 64, 65}) {
            inc.Add(longer.data() + off, step);
            off += step;
        }
        // The 17 bytes left after the eight steps.
        inc.Add(longer.data() + off, longer.size() - off);
        EXPECT_EQ(inc.End(), OneShot(a, longer));
    }
}

// Every length up to 300 bytes covers the padding boundaries: 55/56 and 63/64
// for the 64-byte blocks, 111/112 and 127/128 for the 128-byte blocks.
TEST_P(ShaPath, EveryLengthUpTo300MatchesOpenSsl)
{
    std::mt19937 rng(56);
    const Bytes data = RandomBytes(rng, 300);
    for (Alg a : kAllAlgs) {
        // The boundaries follow from the padding: 55 bytes plus the 0x80 byte and the 8-byte
        // length make exactly 64, and a 56th byte forces another block. With a 16-byte length the
        // same happens after 111 bytes. Length 0 is included.
        for (size_t len = 0; len <= data.size(); ++len)
            ASSERT_EQ(OneShot(a, data.data(), len), Reference(a, data.data(), len)) << Name(a) << " length " << len;
    }
}

TEST_P(ShaPath, RandomMessagesInRandomChunksMatchOpenSsl)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const Bytes data = RandomBytes(rng, rng() % 20000);
        // All algorithms draw from the one generator, so each of them gets the same message cut
        // into different chunks.
        for (Alg a : kAllAlgs) {
            Incremental inc(a);
            size_t off = 0;
            while (off < data.size()) {
                // Chunks are 0 to 699 bytes, cut to what is left. A draw of 0 makes an empty Add
                // and the loop simply goes on. The explicit size_t is needed because the
                // generator's result type may differ from it.
                const size_t n = std::min<size_t>(data.size() - off, rng() % 700);
                inc.Add(data.data() + off, n);
                off += n;
            }
            ASSERT_EQ(inc.End(), Reference(a, data.data(), data.size()))
                << Name(a) << " round " << round << " length " << data.size();
        }
    }
}

// The counters are set by hand to just below their limit, which reaches the carry without hashing
// 4 GiB or more. Only the counts are checked: the digests would mean nothing, as the bytes counted
// were never supplied.
TEST(ShaCount, ByteCountCarriesIntoTheHighWord)
{
    const Bytes block(128, 0x5a);

    sha1_ctx c1[1];
    sha1_begin(c1);
    c1->count[0] = 0xffffffc0u;  // a whole number of blocks short of 2^32
    sha1_hash(block.data(), 64, c1);
    EXPECT_EQ(c1->count[0], 0u);
    EXPECT_EQ(c1->count[1], 1u);

    sha256_ctx c256[1];
    sha256_begin(c256);
    // 0xfffffff0 leaves remainder 48 modulo 64, so the next 16 bytes complete a block and bring
    // the total to 2^32. The 20 bytes after that remain in the low word, with the carry in the
    // high one.
    c256->count[0] = 0xfffffff0u;  // 16 bytes into a block
    sha256_hash(block.data(), 16, c256);  // fills the block exactly
    sha256_hash(block.data(), 20, c256);
    EXPECT_EQ(c256->count[0], 20u);
    EXPECT_EQ(c256->count[1], 1u);

    sha512_ctx c512[1];
    sha512_begin(c512);
    // The words are 64 bits wide here: 2^64 - 128 plus one block of 128 wraps the low word to 0
    // and carries 1.
    c512->count[0] = ~uint64_t(0) - 127;
    sha512_hash(block.data(), 128, c512);
    EXPECT_EQ(c512->count[0], 0u);
    EXPECT_EQ(c512->count[1], 1u);
}

TEST(ShaSizeSelected, AcceptsBytesOrBitsAndRefusesOtherSizes)
{
    const Bytes msg = FromText("abc");
    const struct
    {
        unsigned long size;
        Alg alg;
    } accepted[] = {{28, Alg::Sha224}, {224, Alg::Sha224}, {32, Alg::Sha256}, {256, Alg::Sha256},
                    {48, Alg::Sha384}, {384, Alg::Sha384}, {64, Alg::Sha512}, {512, Alg::Sha512}};
    for (const auto& c : accepted) {
        sha2_ctx ctx[1];
        ASSERT_EQ(sha2_begin(c.size, ctx), 0) << c.size;
        // The context keeps the length in bytes even when the size was given in bits: 224 is
        // stored as 28.
        EXPECT_EQ(ctx->sha2_len, DigestSize(c.alg));
        sha2_hash(msg.data(), 1, ctx);
        sha2_hash(msg.data() + 1, 2, ctx);
        // One byte more than the longest digest, so that there is a guard byte behind the digest
        // for every size, at index 28 for SHA-224 and at index 64 for SHA-512.
        Bytes out(65, 0xa5);
        sha2_end(out.data(), ctx);
        EXPECT_EQ(out[DigestSize(c.alg)], 0xa5) << "wrote past the digest for size " << c.size;
        out.resize(DigestSize(c.alg));
        EXPECT_EQ(out, OneShot(c.alg, msg)) << c.size;
    }

    // Among the refused sizes are SHA-1's in bytes and bits (20 and 160), a neighbour of a valid
    // one (33), and 2048, which is a valid bit count multiplied by eight again.
    for (unsigned long size : {0ul, 1ul, 20ul, 160ul, 33ul, 1024ul, 256ul * 8}) {
        SCOPED_TRACE(size);
        // Uninitialised until sha2_begin, which must leave even a refused context in a state that
        // the hash and end calls below can handle without writing output.
        sha2_ctx ctx[1];
        EXPECT_EQ(sha2_begin(size, ctx), 1);
        Bytes out(64, 0xa5);
        sha2_hash(msg.data(), msg.size(), ctx);
        sha2_end(out.data(), ctx);
        EXPECT_EQ(out, Bytes(64, 0xa5)) << "a refused context must not write";
        EXPECT_EQ(sha2(out.data(), size, msg.data(), msg.size()), 1);
        EXPECT_EQ(out, Bytes(64, 0xa5));
    }
}

TEST(ShaHardware, SwitchFollowsTheProcessor)
{
    // The switch outlives this test, so the old setting is put back at the end. The checks are
    // non-fatal, so a failed one still reaches that line.
    const bool saved = sha_hw_enabled();
    sha_hw_enable(false);
    EXPECT_FALSE(sha_hw_enabled());
    sha_hw_enable(true);
    // Enabling is a request: it takes effect only where the processor has the instructions.
    // Switching off, checked above, must work everywhere.
    EXPECT_EQ(sha_hw_enabled(), sha_hw_supported());
    sha_hw_enable(saved);
}

} // namespace
