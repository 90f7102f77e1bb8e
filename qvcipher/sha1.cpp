// SHA-1 (FIPS 180-4, section 6.1).
#include "qvcipher/sha1.h"

#include "qvcipher/sha_accel.h"
#include "qvcipher/shablock.h"

#include <bit>
#include <cstring>

namespace {

// Computes SHA-1 digests, in one call or over a message fed in pieces. A context goes through
// sha1_begin, then sha1_hash for each piece, then sha1_end, and the chaining value in ctx->hash
// carries the result from block to block. Two routes compress data, sha1_compile for the context's
// own buffer and CompressBlocks for the caller's bytes; both use the SHA instructions when
// sha_hw_enabled() is true and CompressWords otherwise.
constexpr uint32_t kBlockMask = SHA1_BLOCK_SIZE - 1;

inline uint32_t Sha1LoadBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t Rol(uint32_t x, int n) { return std::rotl(x, n); }

// Expands the schedule in a 16-word circular window.
#define SHA1_W(i) (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PAR(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Only e and b change: the new first variable is left in e, and SHA1_R5 renames instead of moving
// five values. wi must be expanded just once, since SHA1_W writes to the window.
#define SHA1_R(a, b, c, d, e, f, k, wi)                                       \
    do {                                                                      \
        e += Rol(a, 5) + f(b, c, d) + (k) + (wi);                             \
        b = Rol(b, 30);                                                       \
    } while (0)
// Five rounds with the working variables rotated by renaming.
#define SHA1_R5(f, k, W0, W1, W2, W3, W4)                                     \
    do {                                                                      \
        SHA1_R(a, b, c, d, e, f, k, W0);                                      \
        SHA1_R(e, a, b, c, d, f, k, W1);                                      \
        SHA1_R(d, e, a, b, c, f, k, W2);                                      \
        SHA1_R(c, d, e, a, b, f, k, W3);                                      \
        SHA1_R(b, c, d, e, a, f, k, W4);                                      \
    } while (0)

// One block with the words given in w (host order, overwritten by the
// schedule).
inline void CompressWords(uint32_t hash[5], uint32_t w[16])
{
    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
    SHA1_R5(SHA1_CH, 0x5a827999u, w[0], w[1], w[2], w[3], w[4]);
    SHA1_R5(SHA1_CH, 0x5a827999u, w[5], w[6], w[7], w[8], w[9]);
    SHA1_R5(SHA1_CH, 0x5a827999u, w[10], w[11], w[12], w[13], w[14]);
    // Word 15 is the last message word. SHA1_W(16) then overwrites w[0] with the rotated xor of
    // w[13], w[8], w[2] and w[0], so the words must be produced in ascending order.
    SHA1_R5(SHA1_CH, 0x5a827999u, w[15], SHA1_W(16), SHA1_W(17), SHA1_W(18), SHA1_W(19));
#pragma GCC unroll 4
    for (int i = 20; i < 40; i += 5)
        SHA1_R5(SHA1_PAR, 0x6ed9eba1u, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
#pragma GCC unroll 4
    for (int i = 40; i < 60; i += 5)
        SHA1_R5(SHA1_MAJ, 0x8f1bbcdcu, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
#pragma GCC unroll 4
    for (int i = 60; i < 80; i += 5)
        SHA1_R5(SHA1_PAR, 0xca62c1d6u, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
}

// Whole blocks straight from the caller's data.
void CompressBlocks(uint32_t hash[5], const unsigned char* p, uint64_t n)
{
    if (sha_hw_enabled()) {
        // The caller's bytes are still in message order, hence bigEndian is true here and false in
        // sha1_compile.
        sha_hw_sha1_blocks(hash, p, n, true);
        return;
    }
    uint32_t w[16];
    for (; n != 0; --n, p += SHA1_BLOCK_SIZE) {
        for (int i = 0; i < 16; ++i)
            w[i] = Sha1LoadBE32(p + 4 * i);
        CompressWords(hash, w);
    }
}

} // namespace

extern "C" {

void sha1_compile(sha1_ctx ctx[1])
{
    if (sha_hw_enabled()) {
        sha_hw_sha1_blocks(ctx->hash, ctx->wbuf, 1, false);
        return;
    }
    uint32_t w[16];
    // CompressWords overwrites its window, so it works on a copy and ctx->wbuf stays as it was.
    std::memcpy(w, ctx->wbuf, sizeof(w));
    CompressWords(ctx->hash, w);
}

void sha1_begin(sha1_ctx ctx[1])
{
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->hash[0] = 0x67452301u;
    ctx->hash[1] = 0xefcdab89u;
    ctx->hash[2] = 0x98badcfeu;
    ctx->hash[3] = 0x10325476u;
    ctx->hash[4] = 0xc3d2e1f0u;
}

void sha1_hash(const unsigned char data[], uint64_t len, sha1_ctx ctx[1])
{
    // Returns before data is touched, so an empty piece may come with a null pointer.
    if (len == 0)
        return;
    // The fill level must be taken before AddCount changes the count: after 70 bytes it is 6. The
    // low word is enough because 64 divides 2^32.
    const uint32_t pos = ctx->count[0] & kBlockMask;
    shablock::AddCount(ctx->count, len);
    shablock::Absorb<SHA1_BLOCK_SIZE>(ctx, pos, data, len, sha1_compile, CompressBlocks);
}

void sha1_end(unsigned char hval[], sha1_ctx ctx[1])
{
    shablock::Finish(hval, ctx, SHA1_DIGEST_SIZE, sha1_compile);
}

void sha1(unsigned char hval[], const unsigned char data[], uint64_t len)
{
    sha1_ctx ctx[1];
    sha1_begin(ctx);
    sha1_hash(data, len, ctx);
    sha1_end(hval, ctx);
}

} // extern "C"
