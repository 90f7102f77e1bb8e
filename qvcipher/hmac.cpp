// HMAC-SHA-256 (RFC 2104) and PBKDF2-HMAC-SHA-256 (RFC 2898, section 5.2).
#include "qvcipher/hmac.h"

#include <cstring>
#include <string.h>

namespace {

constexpr unsigned char kInnerPad = 0x36;
// Xoring the inner pad with this turns it into the outer pad 0x5c.
constexpr unsigned char kInnerToOuter = 0x36 ^ 0x5c;
// Highest key length kept; HMAC_SHA_IN_DATA must never be reached by counting.
constexpr uint64_t kMaxKeyCount = HMAC_SHA_IN_DATA - 1;

void XorBlock(unsigned char* block, unsigned char value)
{
    for (unsigned i = 0; i < HMAC_SHA_BLOCK_SIZE; ++i)
        block[i] ^= value;
}

// Secret material (keys, pads, intermediate MACs) is wiped before its memory
// is given up; explicit_bzero is not optimised away.
void Wipe(void* p, size_t n)
{
    explicit_bzero(p, n);
}

} // namespace

extern "C" {

void hmac_sha_begin(hmac_ctx cx[1])
{
    std::memset(cx, 0, sizeof(*cx));
}

int hmac_sha_key(const unsigned char key[], uint64_t key_len, hmac_ctx cx[1])
{
    if (cx->klen == HMAC_SHA_IN_DATA)
        return -1;
    if (key_len == 0)
        return 0;
    const uint64_t total = uint64_t(cx->klen) + key_len;
    if (total > HMAC_SHA_BLOCK_SIZE) {
        // Too long for the key block: the key is replaced by its SHA-256,
        // which starts (once) with the bytes stored so far.
        if (cx->klen <= HMAC_SHA_BLOCK_SIZE) {
            sha256_begin(cx->ctx);
            sha256_hash(cx->key, cx->klen, cx->ctx);
        }
        sha256_hash(key, key_len, cx->ctx);
    } else {
        std::memcpy(cx->key + cx->klen, key, key_len);
    }
    // Beyond 64 bytes only "more than 64" matters; the count stops short of
    // the data-phase marker.
    cx->klen = static_cast<uint32_t>(total < kMaxKeyCount ? total : kMaxKeyCount);
    return 0;
}

void hmac_sha_data(const unsigned char data[], uint64_t data_len, hmac_ctx cx[1])
{
    if (cx->klen != HMAC_SHA_IN_DATA) {
        if (cx->klen > HMAC_SHA_BLOCK_SIZE) {
            sha256_end(cx->key, cx->ctx);
            cx->klen = SHA256_DIGEST_SIZE;
        }
        std::memset(cx->key + cx->klen, 0, HMAC_SHA_BLOCK_SIZE - cx->klen);
        XorBlock(cx->key, kInnerPad);
        sha256_begin(cx->ctx);
        sha256_hash(cx->key, HMAC_SHA_BLOCK_SIZE, cx->ctx);
        cx->klen = HMAC_SHA_IN_DATA;
    }
    if (data_len != 0)
        sha256_hash(data, data_len, cx->ctx);
}

void hmac_sha_end(unsigned char mac[], uint32_t mac_len, hmac_ctx cx[1])
{
    if (cx->klen != HMAC_SHA_IN_DATA)
        hmac_sha_data(nullptr, 0, cx);
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_end(digest, cx->ctx);
    XorBlock(cx->key, kInnerToOuter);
    sha256_begin(cx->ctx);
    sha256_hash(cx->key, HMAC_SHA_BLOCK_SIZE, cx->ctx);
    sha256_hash(digest, SHA256_DIGEST_SIZE, cx->ctx);
    sha256_end(digest, cx->ctx);
    std::memcpy(mac, digest, mac_len < SHA256_DIGEST_SIZE ? mac_len : SHA256_DIGEST_SIZE);
    Wipe(digest, sizeof(digest));
}

void hmac_sha(const unsigned char key[], uint64_t key_len, const unsigned char data[], uint64_t data_len,
              unsigned char mac[], uint32_t mac_len)
{
    hmac_ctx cx[1];
    hmac_sha_begin(cx);
    hmac_sha_key(key, key_len, cx);
    hmac_sha_data(data, data_len, cx);
    hmac_sha_end(mac, mac_len, cx);
    Wipe(cx, sizeof(cx));
}

void derive_key(const unsigned char pwd[], uint32_t pwd_len, const unsigned char salt[], uint32_t salt_len,
                uint32_t iter, unsigned char key[], uint32_t key_len)
{
    hmac_ctx password[1], salted[1], work[1];
    unsigned char u[SHA256_DIGEST_SIZE];
    unsigned char t[SHA256_DIGEST_SIZE];

    hmac_sha_begin(password);
    hmac_sha_key(pwd, pwd_len, password);
    std::memcpy(salted, password, sizeof(salted));
    hmac_sha_data(salt, salt_len, salted);

    const uint64_t blocks = (uint64_t(key_len) + SHA256_DIGEST_SIZE - 1) / SHA256_DIGEST_SIZE;
    for (uint64_t i = 1; i <= blocks; ++i) {
        u[0] = static_cast<unsigned char>(i >> 24);
        u[1] = static_cast<unsigned char>(i >> 16);
        u[2] = static_cast<unsigned char>(i >> 8);
        u[3] = static_cast<unsigned char>(i);
        std::memset(t, 0, sizeof(t));
        std::memcpy(work, salted, sizeof(work));
        uint32_t ulen = 4;
        for (uint32_t j = 0; j < iter; ++j) {
            hmac_sha_data(u, ulen, work);
            hmac_sha_end(u, SHA256_DIGEST_SIZE, work);
            for (unsigned k = 0; k < SHA256_DIGEST_SIZE; ++k)
                t[k] ^= u[k];
            std::memcpy(work, password, sizeof(work));
            ulen = SHA256_DIGEST_SIZE;
        }
        const uint64_t offset = (i - 1) * SHA256_DIGEST_SIZE;
        const uint64_t left = key_len - offset;
        std::memcpy(key + offset, t, left < SHA256_DIGEST_SIZE ? left : SHA256_DIGEST_SIZE);
    }

    Wipe(password, sizeof(password));
    Wipe(salted, sizeof(salted));
    Wipe(work, sizeof(work));
    Wipe(u, sizeof(u));
    Wipe(t, sizeof(t));
}

} // extern "C"
