// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180): incremental, one-shot and
// size-selected digest functions of the encryption module, and the constant
// tables they use.  Plain C-linkage functions exported under their own names.
#pragma once

#include <cstdint>

#ifndef QV_SHA_EXPORT
#define QV_SHA_EXPORT __attribute__((visibility("default")))
#endif

#define SHA224_DIGEST_SIZE 28
#define SHA256_DIGEST_SIZE 32
#define SHA384_DIGEST_SIZE 48
#define SHA512_DIGEST_SIZE 64
#define SHA224_BLOCK_SIZE 64
#define SHA256_BLOCK_SIZE 64
#define SHA384_BLOCK_SIZE 128
#define SHA512_BLOCK_SIZE 128

extern "C" {

// SHA-256 and SHA-224 message in progress.
struct sha256_ctx
{
    uint32_t count[2];  // byte count, low word first
    uint32_t hash[8];   // chaining value
    uint32_t wbuf[16];  // block buffer (64 bytes)
};

// SHA-512 and SHA-384 message in progress.
struct sha512_ctx
{
    uint64_t count[2];  // byte count, low word first
    uint64_t hash[8];   // chaining value
    uint64_t wbuf[16];  // block buffer (128 bytes)
};

// Context of the size-selected functions: either context, then the digest
// size in bytes (28, 32, 48 or 64; 0 after a refused sha2_begin).
struct sha2_ctx
{
    union
    {
        sha256_ctx ctx256[1];
        sha512_ctx ctx512[1];
    } uu[1];
    uint32_t sha2_len;
};

// FIPS 180 constants: round constants and initial chaining values.
QV_SHA_EXPORT extern const uint32_t k256[64];
QV_SHA_EXPORT extern const uint32_t i224[8];
QV_SHA_EXPORT extern const uint32_t i256[8];
QV_SHA_EXPORT extern const uint64_t k512[80];
QV_SHA_EXPORT extern const uint64_t i384[8];
QV_SHA_EXPORT extern const uint64_t i512[8];

// Process the block held in the context's buffer (host-order words).
QV_SHA_EXPORT void sha256_compile(sha256_ctx ctx[1]);
QV_SHA_EXPORT void sha512_compile(sha512_ctx ctx[1]);

// SHA-224 and SHA-256 share sha256_hash; SHA-384 and SHA-512 share sha512_hash.
QV_SHA_EXPORT void sha224_begin(sha256_ctx ctx[1]);
QV_SHA_EXPORT void sha256_begin(sha256_ctx ctx[1]);
QV_SHA_EXPORT void sha256_hash(const unsigned char data[], uint64_t len, sha256_ctx ctx[1]);
QV_SHA_EXPORT void sha224_end(unsigned char hval[], sha256_ctx ctx[1]);
QV_SHA_EXPORT void sha256_end(unsigned char hval[], sha256_ctx ctx[1]);

QV_SHA_EXPORT void sha384_begin(sha512_ctx ctx[1]);
QV_SHA_EXPORT void sha512_begin(sha512_ctx ctx[1]);
QV_SHA_EXPORT void sha512_hash(const unsigned char data[], uint64_t len, sha512_ctx ctx[1]);
QV_SHA_EXPORT void sha384_end(unsigned char hval[], sha512_ctx ctx[1]);
QV_SHA_EXPORT void sha512_end(unsigned char hval[], sha512_ctx ctx[1]);

// One-shot forms, output first.
QV_SHA_EXPORT void sha224(unsigned char hval[], const unsigned char data[], uint64_t len);
QV_SHA_EXPORT void sha256(unsigned char hval[], const unsigned char data[], uint64_t len);
QV_SHA_EXPORT void sha384(unsigned char hval[], const unsigned char data[], uint64_t len);
QV_SHA_EXPORT void sha512(unsigned char hval[], const unsigned char data[], uint64_t len);

// Size-selected functions.  size is the digest size in bytes (28, 32, 48, 64)
// or bits (224, 256, 384, 512).  sha2_begin returns 0, or 1 for any other
// size (sha2_hash and sha2_end then do nothing).  sha2 returns 1 when the
// size is refused and 0 otherwise.
QV_SHA_EXPORT int sha2_begin(unsigned long size, sha2_ctx ctx[1]);
QV_SHA_EXPORT void sha2_hash(const unsigned char data[], uint64_t len, sha2_ctx ctx[1]);
QV_SHA_EXPORT void sha2_end(unsigned char hval[], sha2_ctx ctx[1]);
QV_SHA_EXPORT int sha2(unsigned char hval[], unsigned long size, const unsigned char data[], uint64_t len);

} // extern "C"
