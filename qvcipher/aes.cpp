// AES key schedules, single-block functions and the block-cipher modes.
//
// The block cipher is computed either with the four-table method (each
// round column is the xor of four table words and a round key; the rounds
// are unrolled per key size) or, where the CPU has them, with the AES
// instructions (aesni.cpp).  Both read the same round keys, so a context is
// keyed the same way whichever path later uses it.
#include "qvcipher/aes.h"

#include "qvcipher/aesimpl.h"

#include <atomic>
#include <cstring>

namespace qvcipher::aesimpl {
namespace {

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t B0(uint32_t x) { return x & 0xff; }
inline uint32_t B1(uint32_t x) { return (x >> 8) & 0xff; }
inline uint32_t B2(uint32_t x) { return (x >> 16) & 0xff; }
inline uint32_t B3(uint32_t x) { return x >> 24; }

// One block through the four-table rounds.  Encryption and decryption
// differ only in their tables and in the row shift: row r of output column c
// comes from input column c + r (ShiftRows) or c - r (InvShiftRows).
template <unsigned Nr, bool Inverse>
void TableCipher(const uint32_t* ks, const uint8_t* in, uint8_t* out) {
  const uint32_t(&round)[4][256] = Inverse ? t_in : t_fn;
  const uint32_t(&last)[4][256] = Inverse ? t_il : t_fl;
  constexpr auto col = [](unsigned c, unsigned r) { return (Inverse ? c + 4 - r : c + r) & 3; };
  uint32_t s[4];
  for (unsigned c = 0; c < 4; ++c) s[c] = Load32(in + 4 * c) ^ ks[c];
#pragma GCC unroll 14
  for (unsigned r = 1; r < Nr; ++r) {
    const uint32_t* k = ks + 4 * r;
    uint32_t t[4];
#pragma GCC unroll 4
    for (unsigned c = 0; c < 4; ++c)
      t[c] = round[0][B0(s[c])] ^ round[1][B1(s[col(c, 1)])] ^ round[2][B2(s[col(c, 2)])] ^
             round[3][B3(s[col(c, 3)])] ^ k[c];
    for (unsigned c = 0; c < 4; ++c) s[c] = t[c];
  }
  const uint32_t* k = ks + 4 * Nr;
#pragma GCC unroll 4
  for (unsigned c = 0; c < 4; ++c)
    Store32(out + 4 * c, last[0][B0(s[c])] ^ last[1][B1(s[col(c, 1)])] ^ last[2][B2(s[col(c, 2)])] ^
                             last[3][B3(s[col(c, 3)])] ^ k[c]);
}

}  // namespace

void TableEncryptBlock(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out) {
  switch (rounds) {
    case 10: TableCipher<10, false>(ks, in, out); break;
    case 12: TableCipher<12, false>(ks, in, out); break;
    default: TableCipher<14, false>(ks, in, out); break;
  }
}

void TableDecryptBlock(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out) {
  switch (rounds) {
    case 10: TableCipher<10, true>(ks, in, out); break;
    case 12: TableCipher<12, true>(ks, in, out); break;
    default: TableCipher<14, true>(ks, in, out); break;
  }
}

bool HwCpuHasAes() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes");
#else
  return false;
#endif
}

bool HwSupported() {
  static const bool supported = HwCompiled() && HwCpuHasAes();
  return supported;
}

namespace {

std::atomic<bool> g_hwEnabled{true};

inline bool UseHw() { return g_hwEnabled.load(std::memory_order_relaxed) && HwSupported(); }

}  // namespace

bool HwEnable(bool on) { return g_hwEnabled.exchange(on); }

bool HwActive() { return UseHw(); }

namespace {

// Rounds of a keyed context, 0 when the information word does not mark it
// as keyed.
inline unsigned Rounds(const aes_inf& inf) {
  const uint8_t b = inf.b[0];
  return (b == 160 || b == 192 || b == 224) ? b / 16u : 0u;
}

inline void EncryptBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                          size_t blocks) {
  if (UseHw()) return HwEncryptBlocks(ks, rounds, in, out, blocks);
  for (; blocks; --blocks, in += 16, out += 16) TableEncryptBlock(ks, rounds, in, out);
}

inline void DecryptBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                          size_t blocks) {
  if (UseHw()) return HwDecryptBlocks(ks, rounds, in, out, blocks);
  for (; blocks; --blocks, in += 16, out += 16) TableDecryptBlock(ks, rounds, in, out);
}

// dst = a xor b for 16 bytes, 64 bits at a time; memcpy makes the loads
// independent of buffer alignment (any of the buffers may coincide).
inline void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  uint64_t x0, x1, y0, y1;
  std::memcpy(&x0, a, 8);
  std::memcpy(&x1, a + 8, 8);
  std::memcpy(&y0, b, 8);
  std::memcpy(&y1, b + 8, 8);
  x0 ^= y0;
  x1 ^= y1;
  std::memcpy(dst, &x0, 8);
  std::memcpy(dst + 8, &x1, 8);
}

inline void XorBytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  for (; n >= 16; n -= 16, dst += 16, a += 16, b += 16) Xor16(dst, a, b);
  for (; n; --n) *dst++ = *a++ ^ *b++;
}

// Clears key material in a way the compiler may not drop.
void WipeKeyMaterial(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

inline uint32_t SubWord(uint32_t x) {
  return t_fl[0][B0(x)] ^ t_fl[1][B1(x)] ^ t_fl[2][B2(x)] ^ t_fl[3][B3(x)];
}

inline uint32_t InvMixColumn(uint32_t x) {
  return t_im[0][B0(x)] ^ t_im[1][B1(x)] ^ t_im[2][B2(x)] ^ t_im[3][B3(x)];
}

// Key expansion of FIPS 197 for a key of Nk words: 4 x (Nk + 7) words.
template <unsigned Nk>
void ExpandKey(const uint8_t* key, uint32_t* w) {
  constexpr unsigned total = 4 * (Nk + 7);
  for (unsigned i = 0; i < Nk; ++i) w[i] = Load32(key + 4 * i);
  for (unsigned i = Nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % Nk == 0)
      t = SubWord((t >> 8) | (t << 24)) ^ t_rc[i / Nk - 1];  // RotWord on a little-endian word
    else if (Nk > 6 && i % Nk == 4)
      t = SubWord(t);
    w[i] = w[i - Nk] ^ t;
  }
}

template <unsigned Nk>
int EncryptKey(const uint8_t* key, aes_encrypt_ctx* cx) {
  std::memset(cx->ks, 0, sizeof cx->ks);
  ExpandKey<Nk>(key, cx->ks);
  cx->inf.l = 0;
  cx->inf.b[0] = uint8_t(16 * (Nk + 6));
  return 0;
}

// Equivalent inverse cipher: round keys in the order of use, the middle
// ones passed through InvMixColumns.
template <unsigned Nk>
int DecryptKey(const uint8_t* key, aes_decrypt_ctx* cx) {
  constexpr unsigned Nr = Nk + 6;
  uint32_t w[60];
  ExpandKey<Nk>(key, w);
  std::memset(cx->ks, 0, sizeof cx->ks);
  for (unsigned j = 0; j < 4; ++j) {
    cx->ks[j] = w[4 * Nr + j];
    cx->ks[4 * Nr + j] = w[j];
  }
  for (unsigned r = 1; r < Nr; ++r)
    for (unsigned j = 0; j < 4; ++j) cx->ks[4 * r + j] = InvMixColumn(w[4 * (Nr - r) + j]);
  WipeKeyMaterial(w, sizeof w);
  cx->inf.l = 0;
  cx->inf.b[0] = uint8_t(16 * Nr);
  return 0;
}

// Continues a started block of a streaming mode: processes bytes against
// block[pos] while pos < 16 and input remains.  op(in, key_byte&) returns the
// output byte and may update the key byte (CFB feedback).
template <typename Op>
inline void ContinueBlock(unsigned& pos, int& cnt, int len, const uint8_t* ibuf, uint8_t* obuf,
                          uint8_t* block, Op op) {
  while (pos < 16 && cnt < len) {
    obuf[cnt] = op(ibuf[cnt], block[pos]);
    ++pos;
    ++cnt;
  }
}

// The common shape of CFB and OFB: finish the current block, whole blocks,
// then a started block whose position is kept in the context.
template <typename WholeBlock, typename Op>
int StreamMode(const uint8_t* ibuf, uint8_t* obuf, int len, uint8_t* iv, aes_encrypt_ctx* cx,
               WholeBlock whole, Op op) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds || len < 0) return 1;
  unsigned pos = cx->inf.b[2] & 0x0f;
  int cnt = 0;
  if (pos) {
    ContinueBlock(pos, cnt, len, ibuf, obuf, iv, op);
    if (pos == 16) pos = 0;
  }
  while (len - cnt >= 16) {
    whole(rounds, ibuf + cnt, obuf + cnt);
    cnt += 16;
  }
  if (cnt < len) {
    // pos is 0 here: the loops above stop only with a finished block.
    EncryptBlocks(cx->ks, rounds, iv, iv, 1);
    ContinueBlock(pos, cnt, len, ibuf, obuf, iv, op);
  }
  cx->inf.b[2] = uint8_t(pos);
  return 0;
}

}  // namespace
}  // namespace qvcipher::aesimpl

using namespace qvcipher::aesimpl;

extern "C" {

int aes_encrypt_key128(const unsigned char* key, aes_encrypt_ctx* cx) { return EncryptKey<4>(key, cx); }
int aes_encrypt_key192(const unsigned char* key, aes_encrypt_ctx* cx) { return EncryptKey<6>(key, cx); }
int aes_encrypt_key256(const unsigned char* key, aes_encrypt_ctx* cx) { return EncryptKey<8>(key, cx); }

int aes_encrypt_key(const unsigned char* key, int key_len, aes_encrypt_ctx* cx) {
  switch (key_len) {
    case 16: case 128: return EncryptKey<4>(key, cx);
    case 24: case 192: return EncryptKey<6>(key, cx);
    case 32: case 256: return EncryptKey<8>(key, cx);
    default: return 1;
  }
}

int aes_decrypt_key128(const unsigned char* key, aes_decrypt_ctx* cx) { return DecryptKey<4>(key, cx); }
int aes_decrypt_key192(const unsigned char* key, aes_decrypt_ctx* cx) { return DecryptKey<6>(key, cx); }
int aes_decrypt_key256(const unsigned char* key, aes_decrypt_ctx* cx) { return DecryptKey<8>(key, cx); }

int aes_decrypt_key(const unsigned char* key, int key_len, aes_decrypt_ctx* cx) {
  switch (key_len) {
    case 16: case 128: return DecryptKey<4>(key, cx);
    case 24: case 192: return DecryptKey<6>(key, cx);
    case 32: case 256: return DecryptKey<8>(key, cx);
    default: return 1;
  }
}

int aes_encrypt(const unsigned char* in, unsigned char* out, const aes_encrypt_ctx* cx) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds) return 1;
  EncryptBlocks(cx->ks, rounds, in, out, 1);
  return 0;
}

int aes_decrypt(const unsigned char* in, unsigned char* out, const aes_decrypt_ctx* cx) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds) return 1;
  DecryptBlocks(cx->ks, rounds, in, out, 1);
  return 0;
}

int aes_ecb_encrypt(const unsigned char* ibuf, unsigned char* obuf, int len, const aes_encrypt_ctx* cx) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds || len < 0 || len % 16) return 1;
  EncryptBlocks(cx->ks, rounds, ibuf, obuf, size_t(len) / 16);
  return 0;
}

int aes_ecb_decrypt(const unsigned char* ibuf, unsigned char* obuf, int len, const aes_decrypt_ctx* cx) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds || len < 0 || len % 16) return 1;
  DecryptBlocks(cx->ks, rounds, ibuf, obuf, size_t(len) / 16);
  return 0;
}

int aes_cbc_encrypt(const unsigned char* ibuf, unsigned char* obuf, int len, unsigned char* iv,
                    const aes_encrypt_ctx* cx) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds || len < 0 || len % 16) return 1;
  const size_t blocks = size_t(len) / 16;
  if (!blocks) return 0;
  if (UseHw()) {
    HwCbcEncrypt(cx->ks, rounds, ibuf, obuf, blocks, iv);
    return 0;
  }
  for (size_t i = 0; i < blocks; ++i, ibuf += 16, obuf += 16) {
    Xor16(iv, iv, ibuf);
    TableEncryptBlock(cx->ks, rounds, iv, iv);
    std::memcpy(obuf, iv, 16);
  }
  return 0;
}

int aes_cbc_decrypt(const unsigned char* ibuf, unsigned char* obuf, int len, unsigned char* iv,
                    const aes_decrypt_ctx* cx) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds || len < 0 || len % 16) return 1;
  const size_t blocks = size_t(len) / 16;
  if (!blocks) return 0;
  if (UseHw()) {
    HwCbcDecrypt(cx->ks, rounds, ibuf, obuf, blocks, iv);
    return 0;
  }
  for (size_t i = 0; i < blocks; ++i, ibuf += 16, obuf += 16) {
    uint8_t kept[16], plain[16];
    std::memcpy(kept, ibuf, 16);
    TableDecryptBlock(cx->ks, rounds, kept, plain);
    Xor16(obuf, plain, iv);
    std::memcpy(iv, kept, 16);
  }
  return 0;
}

int aes_cfb_encrypt(const unsigned char* ibuf, unsigned char* obuf, int len, unsigned char* iv,
                    aes_encrypt_ctx* cx) {
  return StreamMode(
      ibuf, obuf, len, iv, cx,
      [&](unsigned rounds, const uint8_t* in, uint8_t* out) {
        EncryptBlocks(cx->ks, rounds, iv, iv, 1);
        Xor16(iv, iv, in);
        std::memcpy(out, iv, 16);
      },
      [](uint8_t in, uint8_t& fb) { return fb ^= in; });
}

int aes_cfb_decrypt(const unsigned char* ibuf, unsigned char* obuf, int len, unsigned char* iv,
                    aes_encrypt_ctx* cx) {
  return StreamMode(
      ibuf, obuf, len, iv, cx,
      [&](unsigned rounds, const uint8_t* in, uint8_t* out) {
        uint8_t kept[16];
        std::memcpy(kept, in, 16);
        EncryptBlocks(cx->ks, rounds, iv, iv, 1);
        Xor16(out, iv, kept);
        std::memcpy(iv, kept, 16);
      },
      [](uint8_t in, uint8_t& fb) {
        const uint8_t out = in ^ fb;
        fb = in;
        return out;
      });
}

int aes_ofb_crypt(const unsigned char* ibuf, unsigned char* obuf, int len, unsigned char* iv,
                  aes_encrypt_ctx* cx) {
  return StreamMode(
      ibuf, obuf, len, iv, cx,
      [&](unsigned rounds, const uint8_t* in, uint8_t* out) {
        EncryptBlocks(cx->ks, rounds, iv, iv, 1);
        Xor16(out, in, iv);
      },
      [](uint8_t in, uint8_t& ks) { return uint8_t(in ^ ks); });
}

void aes_ctr_inc_be(unsigned char* cbuf) {
  uint64_t hi = LoadBigEndian64(cbuf), lo = LoadBigEndian64(cbuf + 8);
  hi += ++lo == 0 ? 1 : 0;
  StoreBigEndian64(cbuf, hi);
  StoreBigEndian64(cbuf + 8, lo);
}

int aes_ctr_crypt(const unsigned char* ibuf, unsigned char* obuf, int len, unsigned char* cbuf,
                  cbuf_inc* ctr_inc, aes_encrypt_ctx* cx) {
  const unsigned rounds = Rounds(cx->inf);
  if (!rounds || len < 0 || !ctr_inc) return 1;
  // The module's own increment is applied inline (same counters).
  const bool bigEndian = ctr_inc == aes_ctr_inc_be;
  const auto advance = [bigEndian, ctr_inc](unsigned char* c) {
    if (bigEndian)
      aes_ctr_inc_be(c);
    else
      ctr_inc(c);
  };
  unsigned pos = cx->inf.b[2];
  if (pos > 16) pos = 0;
  int cnt = 0;
  if (pos) {
    // Finish the started block from a fresh encryption of the same counter.
    if (pos < 16 && cnt < len) {
      uint8_t stream[16];
      EncryptBlocks(cx->ks, rounds, cbuf, stream, 1);
      while (pos < 16 && cnt < len) {
        obuf[cnt] = ibuf[cnt] ^ stream[pos++];
        ++cnt;
      }
    }
    // A used-up block advances the counter only when more input follows;
    // otherwise the position stays 16 and the next call advances it.
    if (cnt < len) {
      advance(cbuf);
      pos = 0;
    }
  }
  // The AES instructions take the whole blocks in one call, eight counter
  // values in flight at a time; the partial block that may follow is left to
  // the loop below.
  if (UseHw() && len - cnt >= 16) {
    const int whole = (len - cnt) / 16;
    if (bigEndian)
      HwCtrBlocksBe(cx->ks, rounds, ibuf + cnt, obuf + cnt, size_t(whole), cbuf);
    else
      HwCtrBlocks(cx->ks, rounds, ibuf + cnt, obuf + cnt, size_t(whole), cbuf, ctr_inc);
    cnt += 16 * whole;
    pos = 0;
  }
  // Up to eight counter blocks at a time, encrypted in one pass.
  alignas(16) uint8_t stream[128];
  while (cnt < len) {
    const int n = len - cnt < int(sizeof stream) ? len - cnt : int(sizeof stream);
    const int full = n / 16;
    const int part = n % 16;
    for (int b = 0; b < full; ++b) {
      std::memcpy(stream + 16 * b, cbuf, 16);
      advance(cbuf);
    }
    if (part) std::memcpy(stream + 16 * full, cbuf, 16);
    EncryptBlocks(cx->ks, rounds, stream, stream, size_t(full + (part ? 1 : 0)));
    XorBytes(obuf + cnt, ibuf + cnt, stream, size_t(n));
    cnt += n;
    pos = unsigned(part);
  }
  cx->inf.b[2] = uint8_t(pos);
  return 0;
}

int aes_mode_reset(aes_encrypt_ctx* cx) {
  cx->inf.b[2] = 0;
  return 0;
}

int aes_init(void) { return 0; }

int aes_test_alignment_detection(unsigned int n) {
  if (n < 4 || n > 16) return 1;
  uint8_t buf[16];
  const uintptr_t mask = uintptr_t(n) - 1;
  unsigned aligned = 0, unaligned = 0;
  for (unsigned i = 0; i < n; ++i) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(buf + i);
    const uintptr_t floor = addr & ~mask;
    const uintptr_t ceil = (addr + mask) & ~mask;
    if (floor == ceil)
      ++aligned;
    else if (ceil == floor + n)
      ++unaligned;
    else
      return 1;
  }
  return (aligned == 1 && unaligned == n - 1) ? 0 : 1;
}

}  // extern "C"
