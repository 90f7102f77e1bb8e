// AES on the CPU's AES instructions (x86).  The functions that use them carry
// a target attribute, so the rest of the program needs no special compiler
// options; nothing here runs unless the CPU reports the instructions at run
// time (aes.cpp decides).  The round keys are those of the table code:
// little-endian words load directly as the 128-bit round keys, and the
// decryption schedule is already in equivalent-inverse-cipher form in the
// order of use, which is what AESDEC expects.
//
// Every routine is instantiated per round count, so the rounds are unrolled
// and the round keys stay in registers.
#include "qvcipher/aesimpl.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <wmmintrin.h>
#define QV_AES_HW 1
#define QV_AES_TARGET __attribute__((target("aes,sse2")))
#endif

namespace qvcipher::aesimpl {

#ifdef QV_AES_HW

namespace {

// Blocks kept in flight by the multi-block loops: enough to cover the
// latency of one AES round instruction on current cores.
constexpr size_t kLanes = 8;

template <unsigned Nr>
struct RoundKeys {
  __m128i k[Nr + 1];
};

QV_AES_TARGET inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
QV_AES_TARGET inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

template <unsigned Nr>
QV_AES_TARGET inline RoundKeys<Nr> LoadKeys(const uint32_t* ks) {
  RoundKeys<Nr> rk;
#pragma GCC unroll 15
  for (unsigned r = 0; r <= Nr; ++r) rk.k[r] = Load(ks + 4 * r);
  return rk;
}

// Encrypts or decrypts N independent blocks in place in s.
template <bool Encrypt, unsigned Nr, size_t N>
QV_AES_TARGET inline void Crypt(const RoundKeys<Nr>& rk, __m128i* s) {
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) s[i] = _mm_xor_si128(s[i], rk.k[0]);
#pragma GCC unroll 14
  for (unsigned r = 1; r < Nr; ++r) {
    const __m128i k = rk.k[r];
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) s[i] = Encrypt ? _mm_aesenc_si128(s[i], k) : _mm_aesdec_si128(s[i], k);
  }
  const __m128i k = rk.k[Nr];
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) s[i] = Encrypt ? _mm_aesenclast_si128(s[i], k) : _mm_aesdeclast_si128(s[i], k);
}

template <bool Encrypt, unsigned Nr>
QV_AES_TARGET void Blocks(const uint32_t* ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  const RoundKeys<Nr> rk = LoadKeys<Nr>(ks);
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i s[kLanes];
    for (size_t i = 0; i < kLanes; ++i) s[i] = Load(in + 16 * i);
    Crypt<Encrypt, Nr, kLanes>(rk, s);
    for (size_t i = 0; i < kLanes; ++i) Store(out + 16 * i, s[i]);
  }
  for (; blocks; --blocks, in += 16, out += 16) {
    __m128i s = Load(in);
    Crypt<Encrypt, Nr, 1>(rk, &s);
    Store(out, s);
  }
}

// CBC encryption is a chain: one block at a time.
template <unsigned Nr>
QV_AES_TARGET void CbcEncrypt(const uint32_t* ks, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv) {
  const RoundKeys<Nr> rk = LoadKeys<Nr>(ks);
  __m128i c = Load(iv);
  for (; blocks; --blocks, in += 16, out += 16) {
    c = _mm_xor_si128(c, Load(in));
    Crypt<true, Nr, 1>(rk, &c);
    Store(out, c);
  }
  Store(iv, c);
}

// CBC decryption is parallel: the cipher blocks are read before the output
// is written, so in == out works.
template <unsigned Nr>
QV_AES_TARGET void CbcDecrypt(const uint32_t* ks, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv) {
  const RoundKeys<Nr> rk = LoadKeys<Nr>(ks);
  __m128i prev = Load(iv);
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i c[kLanes], s[kLanes];
    for (size_t i = 0; i < kLanes; ++i) s[i] = c[i] = Load(in + 16 * i);
    Crypt<false, Nr, kLanes>(rk, s);
    Store(out, _mm_xor_si128(s[0], prev));
    for (size_t i = 1; i < kLanes; ++i) Store(out + 16 * i, _mm_xor_si128(s[i], c[i - 1]));
    prev = c[kLanes - 1];
  }
  for (; blocks; --blocks, in += 16, out += 16) {
    const __m128i c = Load(in);
    __m128i s = c;
    Crypt<false, Nr, 1>(rk, &s);
    Store(out, _mm_xor_si128(s, prev));
    prev = c;
  }
  Store(iv, prev);
}

// Reads the counter block that ctr_inc has just written.  A 16-byte load
// right after narrower stores to the same bytes cannot be served from the
// store buffer and waits for the stores to reach the cache, which would
// serialise the counter values; byte loads are always forwarded.  The
// volatile access keeps the compiler from merging them into wide loads.
QV_AES_TARGET inline __m128i LoadCounter(const uint8_t* cbuf) {
  const volatile uint8_t* p = cbuf;
  uint64_t lo = 0, hi = 0;
#pragma GCC unroll 8
  for (unsigned i = 0; i < 8; ++i) {
    lo |= uint64_t(p[i]) << (8 * i);
    hi |= uint64_t(p[i + 8]) << (8 * i);
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// CTR over whole blocks, eight counter values at a time: each value is taken
// from the counter block before ctr_inc advances it.
template <unsigned Nr>
QV_AES_TARGET void CtrBlocks(const uint32_t* ks, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* cbuf,
                             void (*ctr_inc)(unsigned char*)) {
  const RoundKeys<Nr> rk = LoadKeys<Nr>(ks);
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i s[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
      s[i] = LoadCounter(cbuf);
      ctr_inc(cbuf);
    }
    Crypt<true, Nr, kLanes>(rk, s);
    for (size_t i = 0; i < kLanes; ++i) Store(out + 16 * i, _mm_xor_si128(s[i], Load(in + 16 * i)));
  }
  for (; blocks; --blocks, in += 16, out += 16) {
    __m128i s = LoadCounter(cbuf);
    ctr_inc(cbuf);
    Crypt<true, Nr, 1>(rk, &s);
    Store(out, _mm_xor_si128(s, Load(in)));
  }
}

// CTR with the module's big-endian increment: the counter lives in two
// registers (high and low 64 bits), so eight counter blocks are formed
// without a call or a round trip through memory.
template <unsigned Nr>
QV_AES_TARGET void CtrBlocksBe(const uint32_t* ks, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* cbuf) {
  const RoundKeys<Nr> rk = LoadKeys<Nr>(ks);
  uint64_t hi = LoadBigEndian64(cbuf), lo = LoadBigEndian64(cbuf + 8);
  // The next counter block in memory order, then the counter advanced.
  auto next = [&hi, &lo]() {
    const __m128i block = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                                         static_cast<long long>(__builtin_bswap64(hi)));
    hi += ++lo == 0 ? 1 : 0;
    return block;
  };
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i s[kLanes];
    for (size_t i = 0; i < kLanes; ++i) s[i] = next();
    Crypt<true, Nr, kLanes>(rk, s);
    for (size_t i = 0; i < kLanes; ++i) Store(out + 16 * i, _mm_xor_si128(s[i], Load(in + 16 * i)));
  }
  for (; blocks; --blocks, in += 16, out += 16) {
    __m128i s = next();
    Crypt<true, Nr, 1>(rk, &s);
    Store(out, _mm_xor_si128(s, Load(in)));
  }
  StoreBigEndian64(cbuf, hi);
  StoreBigEndian64(cbuf + 8, lo);
}

// Calls F<10>, F<12> or F<14> for the round count.
#define QV_AES_DISPATCH(F, ...)              \
  switch (rounds) {                          \
    case 10: return F<10>(__VA_ARGS__);      \
    case 12: return F<12>(__VA_ARGS__);      \
    default: return F<14>(__VA_ARGS__);      \
  }

template <unsigned Nr>
void EncryptBlocks(const uint32_t* ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  Blocks<true, Nr>(ks, in, out, blocks);
}

template <unsigned Nr>
void DecryptBlocks(const uint32_t* ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  Blocks<false, Nr>(ks, in, out, blocks);
}

}  // namespace

bool HwCompiled() { return true; }

void HwEncryptBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  QV_AES_DISPATCH(EncryptBlocks, ks, in, out, blocks)
}

void HwDecryptBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  QV_AES_DISPATCH(DecryptBlocks, ks, in, out, blocks)
}

void HwCbcEncrypt(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out, size_t blocks,
                  uint8_t* iv) {
  QV_AES_DISPATCH(CbcEncrypt, ks, in, out, blocks, iv)
}

void HwCbcDecrypt(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out, size_t blocks,
                  uint8_t* iv) {
  QV_AES_DISPATCH(CbcDecrypt, ks, in, out, blocks, iv)
}

void HwCtrBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out, size_t blocks,
                 uint8_t* cbuf, void (*ctr_inc)(unsigned char*)) {
  QV_AES_DISPATCH(CtrBlocks, ks, in, out, blocks, cbuf, ctr_inc)
}

void HwCtrBlocksBe(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out, size_t blocks,
                   uint8_t* cbuf) {
  QV_AES_DISPATCH(CtrBlocksBe, ks, in, out, blocks, cbuf)
}

#undef QV_AES_DISPATCH

#else  // no AES instructions in this build

bool HwCompiled() { return false; }
void HwEncryptBlocks(const uint32_t*, unsigned, const uint8_t*, uint8_t*, size_t) {}
void HwDecryptBlocks(const uint32_t*, unsigned, const uint8_t*, uint8_t*, size_t) {}
void HwCbcEncrypt(const uint32_t*, unsigned, const uint8_t*, uint8_t*, size_t, uint8_t*) {}
void HwCbcDecrypt(const uint32_t*, unsigned, const uint8_t*, uint8_t*, size_t, uint8_t*) {}
void HwCtrBlocks(const uint32_t*, unsigned, const uint8_t*, uint8_t*, size_t, uint8_t*, void (*)(unsigned char*)) {}
void HwCtrBlocksBe(const uint32_t*, unsigned, const uint8_t*, uint8_t*, size_t, uint8_t*) {}

#endif

}  // namespace qvcipher::aesimpl
