// Internal interface between the AES mode code (aes.cpp) and the block
// implementations: the four-table code and the AES-instruction code
// (aesni.cpp).  Both take the round keys of aes_encrypt_ctx /
// aes_decrypt_ctx unchanged, so a context keyed once serves either path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvcipher::aesimpl {

// Four-table code, one block; rounds is 10, 12 or 14.
void TableEncryptBlock(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out);
void TableDecryptBlock(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out);

// True when this build contains the AES-instruction code (x86 targets).
bool HwCompiled();
// True when the running CPU offers the AES instructions.
bool HwCpuHasAes();

// Path selection, internal to the module (not exported): HwSupported() is
// true when this build and the running CPU both offer the AES instructions;
// HwEnable(false) forces the table code (tests and benchmarks compare both
// paths) and returns the previous setting; HwActive() tells which path the
// cipher functions take now.  The hardware path is on by default when
// supported.  Not to be switched while another thread is encrypting.
bool HwSupported();
bool HwEnable(bool on);
bool HwActive();

// AES-instruction code.  Only called when HwCompiled() and HwCpuHasAes().
// The multi-block functions keep several blocks in flight; in == out is
// allowed everywhere.
void HwEncryptBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                     size_t blocks);
void HwDecryptBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                     size_t blocks);
void HwCbcEncrypt(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                  size_t blocks, uint8_t* iv);
void HwCbcDecrypt(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                  size_t blocks, uint8_t* iv);
// CTR over whole blocks: for each block the counter block is encrypted and
// xored over the input, then ctr_inc advances it.
void HwCtrBlocks(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                 size_t blocks, uint8_t* cbuf, void (*ctr_inc)(unsigned char*));
// The same with the module's big-endian increment (aes_ctr_inc_be): the
// counter is read once, kept in registers and written back advanced by
// `blocks`.
void HwCtrBlocksBe(const uint32_t* ks, unsigned rounds, const uint8_t* in, uint8_t* out,
                   size_t blocks, uint8_t* cbuf);

// The counter block of CTR as one 128-bit big-endian number: the high and
// the low 64 bits in host order.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
  for (unsigned i = 8; i-- > 0; v >>= 8) p[i] = uint8_t(v);
}

}  // namespace qvcipher::aesimpl
