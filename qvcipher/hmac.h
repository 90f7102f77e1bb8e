// HMAC-SHA-256 (RFC 2104) and PBKDF2 with HMAC-SHA-256 (RFC 2898, section
// 5.2) of the encryption module.  Plain C-linkage functions exported under
// their own names.
#pragma once

#include "qvcipher/sha2.h"

#include <cstdint>

#define HMAC_SHA_BLOCK_SIZE SHA256_BLOCK_SIZE
#define HMAC_SHA_OUTPUT_SIZE SHA256_DIGEST_SIZE
// Value of hmac_ctx::klen once the data phase has begun.
#define HMAC_SHA_IN_DATA 0xffffffffu

extern "C" {

// One MAC in progress.  In the key phase the key block holds the key bytes
// (up to 64; a longer key is hashed in ctx instead); in the data phase it
// holds the padded key xored with the inner pad and ctx is the inner hash.
struct hmac_ctx
{
    alignas(4) unsigned char key[HMAC_SHA_BLOCK_SIZE];
    sha256_ctx ctx[1];
    uint32_t klen;  // key bytes so far, or HMAC_SHA_IN_DATA
};

// Zeroes the whole context: an empty key, key phase.
QV_SHA_EXPORT void hmac_sha_begin(hmac_ctx cx[1]);
// Adds key bytes; may be called several times.  Returns 0, or -1 without any
// change once data has been added.
QV_SHA_EXPORT int hmac_sha_key(const unsigned char key[], uint64_t key_len, hmac_ctx cx[1]);
// Adds message bytes; the first call ends the key phase.
QV_SHA_EXPORT void hmac_sha_data(const unsigned char data[], uint64_t data_len, hmac_ctx cx[1]);
// Finishes and writes the first mac_len bytes of the MAC (at most 32 are
// written, whatever mac_len says).  One message per context.
QV_SHA_EXPORT void hmac_sha_end(unsigned char mac[], uint32_t mac_len, hmac_ctx cx[1]);
// The four steps in one call.
QV_SHA_EXPORT void hmac_sha(const unsigned char key[], uint64_t key_len, const unsigned char data[],
                              uint64_t data_len, unsigned char mac[], uint32_t mac_len);

// PBKDF2-HMAC-SHA-256: writes key_len bytes derived from the password and
// salt with iter iterations.  An iteration count of 0 gives an all-zero
// key (there is no error result), so callers pass at least 1.
QV_SHA_EXPORT void derive_key(const unsigned char pwd[], uint32_t pwd_len, const unsigned char salt[],
                                uint32_t salt_len, uint32_t iter, unsigned char key[], uint32_t key_len);

} // extern "C"
