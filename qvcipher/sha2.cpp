// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4, sections 5.3 and 6.2-6.5).
#include "qvcipher/sha2.h"

#include "qvcipher/sha_accel.h"
#include "qvcipher/shablock.h"

#include <bit>
#include <cstring>

extern "C" {

// Computes SHA-224, SHA-256, SHA-384 and SHA-512 from one set of round and schedule macros,
// instantiated for 32-bit and 64-bit words. The two smaller digests share a context type, hash
// function and compressor, as do the two larger ones; within a pair only the initial value and the
// output length differ. Each message runs begin, hash for any number of pieces, then end on the
// same context, and the one-shot functions do just that on a local one. The sha2_ functions choose
// the variant at run time and remember it in sha2_len.
const uint32_t k256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// Each word is the low half of the i384 word at the same index, for example 0xc1059ed8 from
// 0xcbbb9d5dc1059ed8. This different start keeps SHA-224 from being a plain truncation of SHA-256.
const uint32_t i224[8] = {
    0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u, 0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u,
};

// Each word is the high half of the i512 word at the same index, for example 0x6a09e667 from
// 0x6a09e667f3bcc908.
const uint32_t i256[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// One constant per round, so 80 here against 64 in k256. The round macro indexes the table
// directly with the round number.
const uint64_t k512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

const uint64_t i384[8] = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull,
};

const uint64_t i512[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

} // extern "C"

namespace {

// Assembles the word byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p. The bytes 61 62 63 80 give 0x61626380.
inline uint32_t LoadBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t LoadBE64(const unsigned char* p)
{
    // The first four bytes form the high half. The cast has to come before the shift, because
    // shifting a 32-bit value by 32 is undefined.
    return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

// Takes the bits of y where x is 1 and those of z where x is 0, without needing the complement of
// x.
#define SHA2_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A result bit is 1 when at least two of the three input bits are 1.
#define SHA2_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// The round and schedule steps shared by both sizes; they differ only in
// their sigma functions and round constants.  The working variables rotate
// by renaming; the schedule lives in a 16-word circular window.
#define SHA2_SCHEDULE(s0, s1, i) \
    (w[(i) & 15] += s1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + s0(w[((i) + 1) & 15]))
// After the first line h holds the first temporary sum, which d needs by itself, so d must be
// updated before the second sum goes into h. The finished h is the next round's a and d its e. wi
// may appear only once, because the schedule macros modify the window.
#define SHA2_ROUND(S0, S1, k, a, b, c, d, e, f, g, h, i, wi)                  \
    do {                                                                      \
        h += S1(e) + SHA2_CH(e, f, g) + k[i] + (wi);                          \
        d += h;                                                               \
        h += S0(a) + SHA2_MAJ(a, b, c);                                       \
    } while (0)
// Each line shifts the names by one place instead of moving eight values. After eight rounds every
// variable is back under its own name, so calls can follow one another and the round count must be
// a multiple of eight.
#define SHA2_ROUNDS_8(R, i, W)                                                \
    do {                                                                      \
        R(a, b, c, d, e, f, g, h, (i) + 0, W((i) + 0));                       \
        R(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1));                       \
        R(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2));                       \
        R(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3));                       \
        R(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4));                       \
        R(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5));                       \
        R(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6));                       \
        R(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7));                       \
    } while (0)
// Reads a message word without changing the window, in contrast to the schedule macros that take
// its place from round 16 on.
#define WPLAIN(i) w[(i) & 15]
// Defines the compression function of one size: the first 16 rounds take
// the message words as they are, the rest extend the schedule.
#define SHA2_DEFINE_COMPRESS(Name, Word, Rounds, R8, Schedule)                \
    inline void Name(Word hash[8], Word w[16])                                \
    {                                                                         \
        Word a = hash[0], b = hash[1], c = hash[2], d = hash[3];              \
        Word e = hash[4], f = hash[5], g = hash[6], h = hash[7];              \
        R8(0, WPLAIN);                                                        \
        R8(8, WPLAIN);                                                        \
        _Pragma("GCC unroll 8") for (int i = 16; i < (Rounds); i += 8)        \
            R8(i, Schedule);                                                  \
        const Word working[8] = {a, b, c, d, e, f, g, h};                     \
        for (int j = 0; j < 8; ++j)                                           \
            hash[j] += working[j];                                            \
    }

// A context starts with its size's initial hash value and nothing counted.
template <typename Ctx, typename Word>
void Begin(Ctx* ctx, const Word init[8])
{
    // Clearing the count matters as much as the hash, since the hash functions derive the buffer
    // position from it.
    std::memset(ctx, 0, sizeof(*ctx));
    std::memcpy(ctx->hash, init, sizeof(ctx->hash));
}

// ---- SHA-256 ----

#define S256_0(x) (std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22))
#define S256_1(x) (std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25))
// The lowercase pair feeds the message schedule and the uppercase pair the rounds; the names
// differ only in case. Here the last term is a shift, which drops bits, and not a rotation.
#define s256_0(x) (std::rotr(x, 7) ^ std::rotr(x, 18) ^ ((x) >> 3))
#define s256_1(x) (std::rotr(x, 17) ^ std::rotr(x, 19) ^ ((x) >> 10))

// Yields the word for round i and stores it in the window. W256(16) adds s256_1(w[14]), w[9] and
// s256_0(w[1]) to w[0]. Each index must therefore be expanded once and in ascending order.
#define W256(i) SHA2_SCHEDULE(s256_0, s256_1, i)
// Binds the sigma functions and the constant table, leaving the parameter list that SHA2_ROUNDS_8
// passes to its R argument.
#define R256(a, b, c, d, e, f, g, h, i, wi) SHA2_ROUND(S256_0, S256_1, k256, a, b, c, d, e, f, g, h, i, wi)
#define R256_8(i, W) SHA2_ROUNDS_8(R256, i, W)

// The 64 rounds are 16 on plain message words plus six passes of the loop with eight rounds each.
SHA2_DEFINE_COMPRESS(Compress256, uint32_t, 64, R256_8, W256)

void Blocks256(uint32_t hash[8], const unsigned char* p, uint64_t n)
{
    // SHA-224 benefits from the instructions too, because it uses this same compression.
    if (sha_hw_enabled()) {
        sha_hw_sha256_blocks(hash, p, n, true);
        return;
    }
    uint32_t w[16];
    for (; n != 0; --n, p += SHA256_BLOCK_SIZE) {
        // The window has to be filled afresh for every block, as Compress256 leaves schedule words
        // in it.
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE32(p + 4 * i);
        Compress256(hash, w);
    }
}

// The finish step shared by SHA-224 and SHA-256: the first hlen bytes.
void End256(unsigned char hval[], sha256_ctx* ctx, unsigned hlen)
{
    // With hlen 28 the eighth word of the chaining value is not part of the digest; with 32 the
    // whole value is.
    shablock::Finish(hval, ctx, hlen, sha256_compile);
}

// ---- SHA-512 ----

#define S512_0(x) (std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39))
#define S512_1(x) (std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41))
// Same roles as s256_0 and s256_1, with the rotation counts that belong to 64-bit words.
#define s512_0(x) (std::rotr(x, 1) ^ std::rotr(x, 8) ^ ((x) >> 7))
#define s512_1(x) (std::rotr(x, 19) ^ std::rotr(x, 61) ^ ((x) >> 6))

#define W512(i) SHA2_SCHEDULE(s512_0, s512_1, i)
#define R512(a, b, c, d, e, f, g, h, i, wi) SHA2_ROUND(S512_0, S512_1, k512, a, b, c, d, e, f, g, h, i, wi)
#define R512_8(i, W) SHA2_ROUNDS_8(R512, i, W)

// The 80 rounds are 16 on plain message words plus eight passes of eight, and the window holds 128
// bytes instead of 64.
SHA2_DEFINE_COMPRESS(Compress512, uint64_t, 80, R512_8, W512)

void Blocks512(uint64_t hash[8], const unsigned char* p, uint64_t n)
{
    // There is no hardware branch for this size: the sha_hw_ functions cover only SHA-1 and
    // SHA-256, so the setting of sha_hw_enable has no effect here.
    uint64_t w[16];
    for (; n != 0; --n, p += SHA512_BLOCK_SIZE) {
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE64(p + 8 * i);
        Compress512(hash, w);
    }
}

// The finish step shared by SHA-384 and SHA-512.
void End512(unsigned char hval[], sha512_ctx* ctx, unsigned hlen)
{
    // With hlen 48 only the first six of the eight 64-bit words reach the caller.
    shablock::Finish(hval, ctx, hlen, sha512_compile);
}

} // namespace

extern "C" {

void sha256_compile(sha256_ctx ctx[1])
{
    if (sha_hw_enabled()) {
        // The buffer already holds host-order words, so bigEndian is false and no bytes are
        // swapped. Passing true would reverse each word and change the digest.
        sha_hw_sha256_blocks(ctx->hash, ctx->wbuf, 1, false);
        return;
    }
    uint32_t w[16];
    // The compression overwrites its 16 words with the schedule; copying them keeps ctx->wbuf
    // unchanged for the caller.
    std::memcpy(w, ctx->wbuf, sizeof(w));
    Compress256(ctx->hash, w);
}

void sha512_compile(sha512_ctx ctx[1])
{
    uint64_t w[16];
    std::memcpy(w, ctx->wbuf, sizeof(w));
    Compress512(ctx->hash, w);
}

// The begin function alone selects the variant, and the context does not record it. The caller
// must finish with the end function of the same size.
void sha224_begin(sha256_ctx ctx[1]) { Begin(ctx, i224); }
void sha256_begin(sha256_ctx ctx[1]) { Begin(ctx, i256); }
void sha384_begin(sha512_ctx ctx[1]) { Begin(ctx, i384); }
void sha512_begin(sha512_ctx ctx[1]) { Begin(ctx, i512); }

void sha256_hash(const unsigned char data[], uint64_t len, sha256_ctx ctx[1])
{
    // An empty piece changes nothing, and data is not read, so it may be null.
    if (len == 0)
        return;
    // Bytes already waiting in the buffer, taken before the count grows. With 130 bytes counted
    // this is 2.
    const uint32_t pos = ctx->count[0] & (SHA256_BLOCK_SIZE - 1);
    shablock::AddCount(ctx->count, len);
    shablock::Absorb<SHA256_BLOCK_SIZE>(ctx, pos, data, len, sha256_compile, Blocks256);
}

void sha512_hash(const unsigned char data[], uint64_t len, sha512_ctx ctx[1])
{
    if (len == 0)
        return;
    const uint32_t pos = static_cast<uint32_t>(ctx->count[0] & (SHA512_BLOCK_SIZE - 1));
    ctx->count[0] += len;
    // An unsigned sum smaller than one of its addends has wrapped. If the low word is 2^64 - 1 and
    // len is 2, the sum is 1, which is below 2, so one is carried into the high word.
    if (ctx->count[0] < len)
        ++ctx->count[1];
    shablock::Absorb<SHA512_BLOCK_SIZE>(ctx, pos, data, len, sha512_compile, Blocks512);
}

void sha224_end(unsigned char hval[], sha256_ctx ctx[1]) { End256(hval, ctx, SHA224_DIGEST_SIZE); }
void sha256_end(unsigned char hval[], sha256_ctx ctx[1]) { End256(hval, ctx, SHA256_DIGEST_SIZE); }
void sha384_end(unsigned char hval[], sha512_ctx ctx[1]) { End512(hval, ctx, SHA384_DIGEST_SIZE); }
void sha512_end(unsigned char hval[], sha512_ctx ctx[1]) { End512(hval, ctx, SHA512_DIGEST_SIZE); }

void sha224(unsigned char hval[], const unsigned char data[], uint64_t len)
{
    sha256_ctx ctx[1];
    sha224_begin(ctx);
    sha256_hash(data, len, ctx);
    sha224_end(hval, ctx);
}

void sha256(unsigned char hval[], const unsigned char data[], uint64_t len)
{
    sha256_ctx ctx[1];
    sha256_begin(ctx);
    sha256_hash(data, len, ctx);
    sha256_end(hval, ctx);
}

void sha384(unsigned char hval[], const unsigned char data[], uint64_t len)
{
    sha512_ctx ctx[1];
    sha384_begin(ctx);
    sha512_hash(data, len, ctx);
    sha384_end(hval, ctx);
}

void sha512(unsigned char hval[], const unsigned char data[], uint64_t len)
{
    sha512_ctx ctx[1];
    sha512_begin(ctx);
    sha512_hash(data, len, ctx);
    sha512_end(hval, ctx);
}

int sha2_begin(unsigned long size, sha2_ctx ctx[1])
{
    // Byte and bit sizes can share one switch because no value occurs in both lists. Both forms
    // store the size in bytes, the only form the later calls compare against.
    switch (size) {
    case 28:
    case 224:
        sha224_begin(ctx->uu->ctx256);
        // sha2_len lies outside the union, so sha224_begin, which clears only its own context,
        // leaves it alone.
        ctx->sha2_len = SHA224_DIGEST_SIZE;
        return 0;
    case 32:
    case 256:
        sha256_begin(ctx->uu->ctx256);
        ctx->sha2_len = SHA256_DIGEST_SIZE;
        return 0;
    case 48:
    case 384:
        sha384_begin(ctx->uu->ctx512);
        ctx->sha2_len = SHA384_DIGEST_SIZE;
        return 0;
    case 64:
    case 512:
        sha512_begin(ctx->uu->ctx512);
        ctx->sha2_len = SHA512_DIGEST_SIZE;
        return 0;
    default:
        // A refused size leaves a context on which hash and end do nothing.
        ctx->sha2_len = 0;
        return 1;
    }
}

void sha2_hash(const unsigned char data[], uint64_t len, sha2_ctx ctx[1])
{
    // sha2_len tells which union member is live. The digest sizes 28 and 32 use ctx256, 48 and 64
    // use ctx512.
    switch (ctx->sha2_len) {
    case SHA224_DIGEST_SIZE:
    case SHA256_DIGEST_SIZE:
        sha256_hash(data, len, ctx->uu->ctx256);
        break;
    case SHA384_DIGEST_SIZE:
    case SHA512_DIGEST_SIZE:
        sha512_hash(data, len, ctx->uu->ctx512);
        break;
    default:
        break;
    }
}

void sha2_end(unsigned char hval[], sha2_ctx ctx[1])
{
    // Unlike in sha2_hash, each size needs its own case here, because the output length depends on
    // it.
    switch (ctx->sha2_len) {
    case SHA224_DIGEST_SIZE:
        sha224_end(hval, ctx->uu->ctx256);
        break;
    case SHA256_DIGEST_SIZE:
        sha256_end(hval, ctx->uu->ctx256);
        break;
    case SHA384_DIGEST_SIZE:
        sha384_end(hval, ctx->uu->ctx512);
        break;
    case SHA512_DIGEST_SIZE:
        sha512_end(hval, ctx->uu->ctx512);
        break;
    default:
        break;
    }
}

int sha2(unsigned char hval[], unsigned long size, const unsigned char data[], uint64_t len)
{
    sha2_ctx ctx[1];
    // A refused size returns before hval is written, so the caller's buffer keeps its old
    // contents.
    if (sha2_begin(size, ctx) != 0)
        return 1;
    sha2_hash(data, len, ctx);
    sha2_end(hval, ctx);
    return 0;
}

} // extern "C"
