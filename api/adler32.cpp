#include "api/adler32.h"

#include <atomic>

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_ADLER_AVX2 1
#endif

namespace {

// The modulus of both sums, and the most bytes that can be added to sums
// below it before a 32-bit sum could overflow (as zlib's NMAX), rounded down
// to whole 32-byte blocks.
constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kAdlerChunk = 5552 / 32 * 32;

// Tail bytes one at a time (fewer than 32, so no overflow).
uint32_t AdlerBytes(uint32_t nS1, uint32_t nS2, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        nS1 += p[i];
        nS2 += nS1;
    }
    return ((nS2 % kAdlerBase) << 16) | (nS1 % kAdlerBase);
}

#ifdef QV_ADLER_AVX2

#define QV_ADLER_TARGET __attribute__((target("avx2")))

QV_ADLER_TARGET inline uint32_t AdlerHorizontalSum(__m256i v)
{
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// Whole 32-byte blocks, kAdlerChunk bytes at most between reductions.  For
// a chunk of K blocks the first sum grows by every byte, the second by the
// chunk length times the first sum it started with, plus 32 times the
// first-sum increments of all blocks before each block (kept in `prefix`),
// plus each block's bytes weighted 32, 31, ..., 1.
QV_ADLER_TARGET uint32_t AdlerAvx2(uint32_t nAdler, const unsigned char* p, size_t n)
{
    uint32_t nS1 = nAdler & 0xFFFF;
    uint32_t nS2 = nAdler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (n >= 32) {
        const size_t nChunk = n < kAdlerChunk ? n / 32 * 32 : kAdlerChunk;
        n -= nChunk;
        __m256i sum1 = zero, prefix = zero, sum2a = zero, sum2b = zero;
        const unsigned char* pEnd = p + nChunk;
        // Two blocks per pass with separate weighted sums: the second block
        // of a pair sees the first one's bytes in `prefix` one pass later,
        // which the extra term below makes up for.
        __m256i pairFirst = zero;
        while (pEnd - p >= 64) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            const __m256i sadA = _mm256_sad_epu8(a, zero);
            const __m256i sadB = _mm256_sad_epu8(b, zero);
            prefix = _mm256_add_epi32(prefix, _mm256_add_epi32(sum1, sum1));
            pairFirst = _mm256_add_epi32(pairFirst, sadA);
            sum1 = _mm256_add_epi32(sum1, _mm256_add_epi32(sadA, sadB));
            sum2a = _mm256_add_epi32(sum2a, _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights), ones));
            sum2b = _mm256_add_epi32(sum2b, _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones));
            p += 64;
        }
        if (p != pEnd) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i sadA = _mm256_sad_epu8(a, zero);
            prefix = _mm256_add_epi32(prefix, sum1);
            sum1 = _mm256_add_epi32(sum1, sadA);
            sum2a = _mm256_add_epi32(sum2a, _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights), ones));
            p += 32;
        }
        // Within a pair, the second block comes after the first: its bytes
        // count once more for each first block, 32 times over.
        const uint64_t nPrefix = uint64_t(AdlerHorizontalSum(prefix)) + AdlerHorizontalSum(pairFirst);
        nS2 += static_cast<uint32_t>((uint64_t(nS1) * nChunk + 32 * nPrefix + AdlerHorizontalSum(sum2a) +
                                      AdlerHorizontalSum(sum2b)) %
                                     kAdlerBase);
        nS1 += AdlerHorizontalSum(sum1);
        nS1 %= kAdlerBase;
        nS2 %= kAdlerBase;
    }
    return AdlerBytes(nS1, nS2, p, n);
}

bool AdlerCpuHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

bool AdlerVectorSupported()
{
#ifdef QV_ADLER_AVX2
    static const bool bSupported = AdlerCpuHasAvx2();
    return bSupported;
#else
    return false;
#endif
}

std::atomic<bool> g_bAdlerVector{true};

} // namespace

uint32_t Adler32Update(uint32_t nAdler, const void* pData, size_t nLength)
{
    if (nLength == 0)
        return nAdler;
    const auto* p = static_cast<const unsigned char*>(pData);
#ifdef QV_ADLER_AVX2
    if (nLength >= 32 && g_bAdlerVector.load(std::memory_order_relaxed) && AdlerVectorSupported())
        return AdlerAvx2(nAdler, p, nLength);
#endif
    return static_cast<uint32_t>(adler32_z(nAdler, p, nLength));
}

bool Adler32VectorActive()
{
    return g_bAdlerVector.load(std::memory_order_relaxed) && AdlerVectorSupported();
}

bool Adler32UseVector(bool bOn)
{
    return g_bAdlerVector.exchange(bOn);
}
