// SHA-1 (FIPS 180): incremental and one-shot digest functions of the
// encryption module.  Plain C-linkage functions exported by the module under
// their own names.
#pragma once

#include <cstdint>

#ifndef QV_SHA_EXPORT
#define QV_SHA_EXPORT __attribute__((visibility("default")))
#endif

#define SHA1_BLOCK_SIZE 64
#define SHA1_DIGEST_SIZE 20

extern "C" {

// One SHA-1 message in progress.  The block buffer holds the bytes of the
// current partial block; words are converted to host order in place before a
// block is compressed.
struct sha1_ctx
{
    uint32_t count[2];  // byte count, low word first
    uint32_t hash[5];   // chaining value
    uint32_t wbuf[16];  // block buffer (64 bytes)
};

// Processes the block held in ctx->wbuf (host-order words).
QV_SHA_EXPORT void sha1_compile(sha1_ctx ctx[1]);

QV_SHA_EXPORT void sha1_begin(sha1_ctx ctx[1]);
QV_SHA_EXPORT void sha1_hash(const unsigned char data[], uint64_t len, sha1_ctx ctx[1]);
// Writes the 20-byte digest.  The context is not reset: one message per context.
QV_SHA_EXPORT void sha1_end(unsigned char hval[], sha1_ctx ctx[1]);
QV_SHA_EXPORT void sha1(unsigned char hval[], const unsigned char data[], uint64_t len);

} // extern "C"
