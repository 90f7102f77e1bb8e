// OpenSSL as the independent reference for the encryption module's library
// tests: AES-CBC/ECB, the SHA digests, HMAC-SHA-256 and the X9.31 generator
// (computed here over OpenSSL's AES-128-ECB).
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/bytes.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace ref {

inline const EVP_CIPHER* AesCipher(size_t keyBytes, bool cbc)
{
    switch (keyBytes) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

// AES without padding over whole blocks; iv is null for ECB.
inline Bytes Aes(bool encrypt, const Bytes& key, const unsigned char* iv, const unsigned char* in, size_t n)
{
    Bytes out(n + 16);
    int len = 0, fin = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, AesCipher(key.size(), iv != nullptr), nullptr, key.data(), iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &len, in, static_cast<int>(n));
    EVP_CipherFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(len + fin));
    return out;
}

inline Bytes AesCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in)
{
    return Aes(encrypt, key, iv.data(), in.data(), in.size());
}

inline Bytes AesEcbBlock(bool encrypt, const Bytes& key, const unsigned char* block)
{
    return Aes(encrypt, key, nullptr, block, 16);
}

// Digest by size: 20 SHA-1, 28 SHA-224, 32 SHA-256, 48 SHA-384, 64 SHA-512.
inline Bytes Sha(size_t digestSize, const unsigned char* p, size_t n)
{
    const EVP_MD* md = digestSize == 20   ? EVP_sha1()
                       : digestSize == 28 ? EVP_sha224()
                       : digestSize == 32 ? EVP_sha256()
                       : digestSize == 48 ? EVP_sha384()
                                          : EVP_sha512();
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_Digest(p, n, out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}

inline Bytes HmacSha256(const unsigned char* key, size_t keyLen, const unsigned char* p, size_t n)
{
    static const unsigned char empty = 0;
    Bytes out(32);
    unsigned len = 0;
    HMAC(EVP_sha256(), keyLen ? key : &empty, static_cast<int>(keyLen), p, n, out.data(), &len);
    return out;
}

// The X9.31 blocks R1, R2, ... of a generator with key K and seed V; dt(i)
// gives the date/time vector of block i (0-based).
inline std::vector<Bytes> X931Blocks(const Bytes& key, Bytes v, size_t count,
                                     const std::function<Bytes(size_t)>& dt)
{
    std::vector<Bytes> blocks;
    for (size_t b = 0; b < count; ++b) {
        const Bytes d = dt(b);
        const Bytes i = AesEcbBlock(true, key, d.data());
        Bytes x(16);
        for (int k = 0; k < 16; ++k)
            x[k] = v[k] ^ i[k];
        const Bytes r = AesEcbBlock(true, key, x.data());
        for (int k = 0; k < 16; ++k)
            x[k] = r[k] ^ i[k];
        v = AesEcbBlock(true, key, x.data());
        blocks.push_back(r);
    }
    return blocks;
}

// Date/time vector: n as a 64-bit integer, least significant byte first,
// then 8 zero bytes.
inline Bytes CounterVector(uint64_t n)
{
    Bytes d(16, 0);
    for (int k = 0; k < 8; ++k)
        d[k] = static_cast<unsigned char>(n >> (8 * k));
    return d;
}

} // namespace ref
