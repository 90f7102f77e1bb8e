// AES block cipher (128-, 192- and 256-bit keys) and the block-cipher modes
// ECB, CBC, CFB (128-bit feedback), OFB and CTR over byte buffers.
//
// These are plain functions with C linkage, exported by the encryption
// module under their own names.  Unless stated otherwise every function
// returns 0 for success and 1 for failure.  Lengths are signed 32-bit byte
// counts; a negative length is refused with 1.  None of the functions
// allocates memory.
//
// The cipher runs on the CPU's AES instructions where the processor has
// them and on four-table lookup code otherwise; both give identical results
// and use the same key-schedule contexts (the switch between them is internal,
// see aesimpl.h).
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define QV_AES_EXPORT __attribute__((visibility("default")))
#else
#define QV_AES_EXPORT
#endif

extern "C" {

// Key-schedule contexts.  The information word: byte 0 holds 16 x rounds
// (160, 192 or 224) and marks the context as keyed; byte 2 holds the
// position inside the current 16-byte block for CFB, OFB and CTR (CTR may
// leave 16: the block is used up but the counter not yet advanced); bytes 1
// and 3 are zero.
union aes_inf {
  uint32_t l;
  uint8_t b[4];
};

// Encryption schedule: round keys w[0..4*(rounds+1)) of the key expansion,
// little-endian words (byte 0 of the key is the low byte of word 0).
struct aes_encrypt_ctx {
  uint32_t ks[60];
  aes_inf inf;
};

// Decryption schedule for the equivalent inverse cipher, stored in the order
// of use: the last encryption round key first, then the middle round keys in
// reverse order passed through InvMixColumns, and the first round key last.
struct aes_decrypt_ctx {
  uint32_t ks[60];
  aes_inf inf;
};

// Advances a 16-byte counter block in place (CTR mode).
typedef void cbuf_inc(unsigned char* cbuf);

// Constant tables (4 x 256 words each, byte x of row k; see aestables.cpp).
QV_AES_EXPORT extern const uint32_t t_fn[4][256];  // round: MixColumns(S(x)) rotated to row k
QV_AES_EXPORT extern const uint32_t t_fl[4][256];  // last round: S(x) << 8k
QV_AES_EXPORT extern const uint32_t t_in[4][256];  // inverse round: InvMixColumns(IS(x)) rotated
QV_AES_EXPORT extern const uint32_t t_il[4][256];  // last inverse round: IS(x) << 8k
QV_AES_EXPORT extern const uint32_t t_im[4][256];  // InvMixColumns(x) rotated (round keys)
QV_AES_EXPORT extern const uint32_t t_rc[10];      // round constants 0x01 .. 0x36

// Key schedules.  The fixed-size functions always return 0.  The generic
// ones accept 16/24/32 (bytes) or 128/192/256 (bits); any other length
// returns 1 and leaves the context untouched.  Keying resets the stream
// position.
QV_AES_EXPORT int aes_encrypt_key128(const unsigned char* key, aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_encrypt_key192(const unsigned char* key, aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_encrypt_key256(const unsigned char* key, aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_encrypt_key(const unsigned char* key, int key_len, aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_decrypt_key128(const unsigned char* key, aes_decrypt_ctx* cx);
QV_AES_EXPORT int aes_decrypt_key192(const unsigned char* key, aes_decrypt_ctx* cx);
QV_AES_EXPORT int aes_decrypt_key256(const unsigned char* key, aes_decrypt_ctx* cx);
QV_AES_EXPORT int aes_decrypt_key(const unsigned char* key, int key_len, aes_decrypt_ctx* cx);

// One 16-byte block; in and out may be the same buffer.  1 without writing
// when the context was never keyed.
QV_AES_EXPORT int aes_encrypt(const unsigned char* in, unsigned char* out, const aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_decrypt(const unsigned char* in, unsigned char* out, const aes_decrypt_ctx* cx);

// Modes.  The IV / counter buffer is 16 bytes, read and updated in place;
// input and output may be the same buffer.  Every mode refuses an unkeyed
// context or a negative length with 1 before writing anything.
//
// ECB and CBC: len must be a multiple of 16, else 1 and nothing is written
// (the IV stays unchanged).  After CBC the IV holds the last cipher block.
QV_AES_EXPORT int aes_ecb_encrypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                  const aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_ecb_decrypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                  const aes_decrypt_ctx* cx);
QV_AES_EXPORT int aes_cbc_encrypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                  unsigned char* iv, const aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_cbc_decrypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                  unsigned char* iv, const aes_decrypt_ctx* cx);

// Streaming modes over any number of bytes.  The position inside the
// current block is kept in the context, so a message may be split into
// calls at any byte boundary with the same result.  CFB decryption also
// uses the encryption schedule; OFB and CTR encrypt and decrypt with the
// same call.  CTR calls ctr_inc to advance the counter after each block it
// has used up (a null ctr_inc is refused with 1), except that the module's
// own aes_ctr_inc_be is applied inline.
QV_AES_EXPORT int aes_cfb_encrypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                  unsigned char* iv, aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_cfb_decrypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                  unsigned char* iv, aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_ofb_crypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                unsigned char* iv, aes_encrypt_ctx* cx);
QV_AES_EXPORT int aes_ctr_crypt(const unsigned char* ibuf, unsigned char* obuf, int len,
                                unsigned char* cbuf, cbuf_inc* ctr_inc, aes_encrypt_ctx* cx);

// The module's own counter increment for aes_ctr_crypt: the whole 16-byte
// block as one big-endian number plus one, wrapping to zero after all ones.
// Passed as ctr_inc it gives the same output and leaves the same counter as
// any function that increments the same way, but aes_ctr_crypt then keeps
// the counter values in registers instead of calling the function once per
// block (several times faster on the AES instructions).
QV_AES_EXPORT void aes_ctr_inc_be(unsigned char* cbuf);

// Sets the stream position to 0; returns 0.
QV_AES_EXPORT int aes_mode_reset(aes_encrypt_ctx* cx);

// Returns 0: the tables are constant data, nothing needs preparing.
QV_AES_EXPORT int aes_init(void);

// Self-check of the address rounding used to choose word-wise processing:
// 0 for n = 4, 8 and 16; 1 for n below 4 or above 16 or a failed check.
QV_AES_EXPORT int aes_test_alignment_detection(unsigned int n);

}  // extern "C"
