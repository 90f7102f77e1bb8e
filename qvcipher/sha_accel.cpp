// SHA-1 and SHA-256 compression with the x86 SHA extensions.
#include "qvcipher/sha_accel.h"

#include "qvcipher/sha2.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Runs the SHA-1 and SHA-256 block compression on the x86 SHA instructions and decides whether
// they may be used. The processor is queried once, and the answer becomes the starting value of an
// atomic switch that sha_hw_enable can change later. Callers ask sha_hw_enabled() first and then
// pass whole 64-byte blocks to a sha_hw_ function, which updates the chaining value in place. On
// other architectures detection reports false and the block functions do nothing.
#define QV_SHA_X86 1
#else
#define QV_SHA_X86 0
#endif

namespace {

bool DetectShaExtensions()
{
#if QV_SHA_X86
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor lacks the requested leaf, which counts as no
    // support.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // Both bits have to be picked out now, since the next query overwrites ecx. The block
    // functions use SSSE3 and SSE4.1 instructions beside the SHA ones, so all three are required.
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
#else
    return false;
#endif
}

std::atomic<bool>& HardwareFlag()
{
    // A local static is initialised on first use and thread-safely, so hashing during another
    // file's static initialisation also finds the flag set.
    static std::atomic<bool> flag{sha_hw_supported()};
    return flag;
}

#if QV_SHA_X86

// Lets the compiler emit these instructions in the marked functions only, while the rest of the
// file stays usable on any processor. Calling a marked function without support would raise an
// illegal instruction.
#define QV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// SHA-1: four rounds per sha1rnds4; the message schedule runs three groups
// ahead (sha1msg1, xor, sha1msg2) in the four registers w[0..3].
#define QV_SHA1_GROUP(g, f)                                                   \
    do {                                                                      \
        if ((g) < 4)                                                          \
            w[(g) & 3] = Load1(p + 16 * (g));                                 \
        if ((g) == 0)                                                         \
            e0 = _mm_add_epi32(e0, w[0]);                                     \
        else if ((g) & 1)                                                     \
            e1 = _mm_sha1nexte_epu32(e1, w[(g) & 3]);                         \
        else                                                                  \
            e0 = _mm_sha1nexte_epu32(e0, w[(g) & 3]);                         \
        if ((g) & 1) {                                                        \
            e0 = abcd;                                                        \
            abcd = _mm_sha1rnds4_epu32(abcd, e1, f);                          \
        } else {                                                              \
            e1 = abcd;                                                        \
            abcd = _mm_sha1rnds4_epu32(abcd, e0, f);                          \
        }                                                                     \
        if ((g) >= 3 && (g) <= 18)                                            \
            w[((g) + 1) & 3] = _mm_sha1msg2_epu32(w[((g) + 1) & 3], w[(g) & 3]); \
        if ((g) >= 2 && (g) <= 17)                                            \
            w[((g) + 2) & 3] = _mm_xor_si128(w[((g) + 2) & 3], w[(g) & 3]);   \
        if ((g) >= 1 && (g) <= 16)                                            \
            w[((g) + 3) & 3] = _mm_sha1msg1_epu32(w[((g) + 3) & 3], w[(g) & 3]); \
    } while (0)

QV_SHA_TARGET inline __m128i LoadSha1Words(const unsigned char* q, bool bigEndian, __m128i reverseBytes)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // The byte shuffle reverses all 16 bytes, which swaps each word and also reverses the word
    // order. Host-order words need only the second, which 0x1B does by reversing the four lanes.
    return bigEndian ? _mm_shuffle_epi8(x, reverseBytes) : _mm_shuffle_epi32(x, 0x1B);
}

QV_SHA_TARGET void Sha1Blocks(uint32_t hash[5], const unsigned char* p, size_t n, bool bigEndian)
{
    // Message words enter a register with the first word in the top lane.
    const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
#define Load1(q) LoadSha1Words(q, bigEndian, reverseBytes)

    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
    // The instructions expect A in the top lane of abcd and E in the top lane of its own register.
    __m128i e0 = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);
    for (; n != 0; --n, p += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        __m128i e1;
        __m128i w[4];
        // Twenty groups of four rounds; the second argument selects the round function and
        // constant and changes every five groups. The words for group 4 are built in w[0] by
        // sha1msg1 in group 1, the xor in group 2 and sha1msg2 in group 3, so the groups must run
        // in order.
        QV_SHA1_GROUP(0, 0);  QV_SHA1_GROUP(1, 0);  QV_SHA1_GROUP(2, 0);  QV_SHA1_GROUP(3, 0);
        QV_SHA1_GROUP(4, 0);  QV_SHA1_GROUP(5, 1);  QV_SHA1_GROUP(6, 1);  QV_SHA1_GROUP(7, 1);
        QV_SHA1_GROUP(8, 1);  QV_SHA1_GROUP(9, 1);  QV_SHA1_GROUP(10, 2); QV_SHA1_GROUP(11, 2);
        QV_SHA1_GROUP(12, 2); QV_SHA1_GROUP(13, 2); QV_SHA1_GROUP(14, 2); QV_SHA1_GROUP(15, 3);
        QV_SHA1_GROUP(16, 3); QV_SHA1_GROUP(17, 3); QV_SHA1_GROUP(18, 3); QV_SHA1_GROUP(19, 3);
        // Group 19 left the state before it in e0: its rotation gives the new E.
        e0 = _mm_sha1nexte_epu32(e0, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    // Reversing the lanes a second time restores the order in memory.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(abcd, 0x1B));
    hash[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef Load1
#undef QV_SHA1_GROUP

QV_SHA_TARGET void Sha256Blocks(uint32_t hash[8], const unsigned char* p, size_t n, bool bigEndian)
{
    // Reverses the bytes inside each word but keeps the word order, unlike the mask in Sha1Blocks.
    const __m128i swapWords = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // The instructions keep the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 4)), 0x1B);
    // tmp holds C D A B and state1 E F G H, top lane first. Joining their halves gives A B E F
    // here, and the blend below gives C D G H.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; n != 0; --n, p += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            w[i] = bigEndian ? _mm_shuffle_epi8(x, swapWords) : x;
        }
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i msg = _mm_add_epi32(
                w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k256 + 4 * g)));
            // Two rounds turn the old ABEF into the new CDGH, so the result goes to state1 and the
            // registers swap roles. The second call, with the roles reversed, swaps them back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (g >= 3 && g <= 14) {
                // Picks the words seven places back: in group 3 these are words 9 to 12, needed
                // for words 16 to 19. w[g - 1] must still be unmodified here, which is why
                // sha256msg1 changes it only at the end of the group.
                const __m128i t = _mm_alignr_epi8(w[g & 3], w[(g - 1) & 3], 4);
                w[(g + 1) & 3] = _mm_add_epi32(w[(g + 1) & 3], t);
                w[(g + 1) & 3] = _mm_sha256msg2_epu32(w[(g + 1) & 3], w[g & 3]);
            }
            // Each instruction reads only the two low lanes, so the upper two sums are moved down
            // for the second pair of rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if (g >= 1 && g <= 12)
                w[(g - 1) & 3] = _mm_sha256msg1_epu32(w[(g - 1) & 3], w[g & 3]);
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    // Undoes the rearrangement from the start, so hash again holds its eight words in plain order.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash + 4), state1);
}

#endif // QV_SHA_X86

} // namespace

bool sha_hw_supported()
{
    static const bool supported = DetectShaExtensions();
    return supported;
}

bool sha_hw_enabled()
{
    // Relaxed order is enough because the flag guards no other data. Both routes keep the chaining
    // value in the same form, so a change between blocks does not alter a digest.
    return HardwareFlag().load(std::memory_order_relaxed);
}

void sha_hw_enable(bool on)
{
    // A request to turn the instructions on has no effect where the processor lacks them.
    HardwareFlag().store(on && sha_hw_supported(), std::memory_order_relaxed);
}

// Does not check for support itself; the caller must have seen sha_hw_enabled() return true. The
// blocks need no alignment, and a count of zero leaves hash unchanged.
void sha_hw_sha1_blocks(uint32_t hash[5], const void* blocks, size_t nblocks, bool bigEndian)
{
#if QV_SHA_X86
    Sha1Blocks(hash, static_cast<const unsigned char*>(blocks), nblocks, bigEndian);
#else
    (void)hash; (void)blocks; (void)nblocks; (void)bigEndian;
#endif
}

void sha_hw_sha256_blocks(uint32_t hash[8], const void* blocks, size_t nblocks, bool bigEndian)
{
#if QV_SHA_X86
    Sha256Blocks(hash, static_cast<const unsigned char*>(blocks), nblocks, bigEndian);
#else
    (void)hash; (void)blocks; (void)nblocks; (void)bigEndian;
#endif
}
