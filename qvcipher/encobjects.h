// The object classes the library hands out: AES encryptor and decryptor,
// the SHA digesters and the HMAC-SHA-256 digester, each wrapping one
// primitive context of aes.h, sha1.h, sha2.h or hmac.h.
//
// No internal locking: one object is used by one thread at a time.  Every
// computing operation first asks the self-test gate (selftestgate.h).  Key
// material is overwritten with zeros when an object is destroyed.
#pragma once

#include "qvcipher/aes.h"
#include "qvcipher/encryptionlibrary.h"
#include "qvcipher/hmac.h"
#include "qvcipher/selftestgate.h"
#include "qvcipher/sha1.h"
#include "qvcipher/sha2.h"

#include <cstdint>

// Overwrites n bytes with zeros in a way the compiler keeps.
void WipeBytes(void* p, size_t n);

// Key length in bytes: 16 selects AES-128, 24 AES-192, any other value
// AES-256 (32 key bytes are read).
class AESDataEncryptor final : public IEncDataEncryptor, public CSelfTestGated {
public:
    AESDataEncryptor(const unsigned char* pKey, uint32_t nKeyLength);
    ~AESDataEncryptor() override;

    uint32_t GetBlockSize() override { return 16; }
    bool EncryptECB(const unsigned char* pIn, unsigned char* pOut, const char*& error) override;
    bool EncryptCBC(unsigned char* pIV, const unsigned char* pIn, uint32_t nLength, unsigned char* pOut,
                    const char*& error) override;

private:
    aes_encrypt_ctx m_ctx;
};

class AESDataDecryptor final : public IEncDataDecryptor, public CSelfTestGated {
public:
    AESDataDecryptor(const unsigned char* pKey, uint32_t nKeyLength);
    ~AESDataDecryptor() override;

    uint32_t GetBlockSize() override { return 16; }
    bool DecryptECB(const unsigned char* pIn, unsigned char* pOut, const char*& error) override;
    bool DecryptCBC(unsigned char* pIV, const unsigned char* pIn, uint32_t nLength, unsigned char* pOut,
                    const char*& error) override;

private:
    aes_decrypt_ctx m_ctx;
};

// One-line adapters that give every SHA size the same begin / hash / end
// shape (SHA-224 shares the SHA-256 context and hash function, SHA-384 the
// SHA-512 ones).  Exported by the module with the primitives.
extern "C" {
QV_SHA_EXPORT void cpp_sha1_begin(sha1_ctx* ctx);
QV_SHA_EXPORT void cpp_sha1_hash(const unsigned char* data, uint64_t len, sha1_ctx* ctx);
QV_SHA_EXPORT void cpp_sha1_end(unsigned char* hval, sha1_ctx* ctx);
QV_SHA_EXPORT void cpp_sha224_begin(sha256_ctx* ctx);
QV_SHA_EXPORT void cpp_sha224_hash(const unsigned char* data, uint64_t len, sha256_ctx* ctx);
QV_SHA_EXPORT void cpp_sha224_end(unsigned char* hval, sha256_ctx* ctx);
QV_SHA_EXPORT void cpp_sha256_begin(sha256_ctx* ctx);
QV_SHA_EXPORT void cpp_sha256_hash(const unsigned char* data, uint64_t len, sha256_ctx* ctx);
QV_SHA_EXPORT void cpp_sha256_end(unsigned char* hval, sha256_ctx* ctx);
QV_SHA_EXPORT void cpp_sha384_begin(sha512_ctx* ctx);
QV_SHA_EXPORT void cpp_sha384_hash(const unsigned char* data, uint64_t len, sha512_ctx* ctx);
QV_SHA_EXPORT void cpp_sha384_end(unsigned char* hval, sha512_ctx* ctx);
QV_SHA_EXPORT void cpp_sha512_begin(sha512_ctx* ctx);
QV_SHA_EXPORT void cpp_sha512_hash(const unsigned char* data, uint64_t len, sha512_ctx* ctx);
QV_SHA_EXPORT void cpp_sha512_end(unsigned char* hval, sha512_ctx* ctx);
}

// Shared by the digesters: the digest is computed once, by the first
// GetDigest, and kept, so a second GetDigest writes the same bytes again;
// appending after that is refused (the message is closed).
class CDigestResult {
protected:
    // True, with a text in error, once the message is closed: data appended
    // after GetDigest would never be digested.
    bool Closed(const char*& error) const;

    // Writes nSize bytes of the digest to pOut; finish(digest) computes it
    // the first time.
    template <class Finish>
    void Deliver(unsigned char* pOut, uint32_t nSize, Finish finish)
    {
        if (!m_bClosed) {
            finish(m_digest);
            m_bClosed = true;
        }
        CopyKept(pOut, nSize);
    }

    void WipeKept();

private:
    void CopyKept(unsigned char* pOut, uint32_t nSize) const;

    unsigned char m_digest[SHA512_DIGEST_SIZE] = {};
    bool m_bClosed = false;
};

template <uint32_t DigestSize, class Context, void (*Begin)(Context*),
          void (*Hash)(const unsigned char*, uint64_t, Context*), void (*End)(unsigned char*, Context*)>
class SHAHashImplementation final : public IDataDigester, public CSelfTestGated, private CDigestResult {
    static_assert(DigestSize <= SHA512_DIGEST_SIZE);

public:
    SHAHashImplementation() { Begin(&m_ctx); }
    ~SHAHashImplementation() override
    {
        WipeBytes(&m_ctx, sizeof(m_ctx));
        WipeKept();
    }

    uint32_t GetDigestSize() override { return DigestSize; }

    bool AppendDigestData(const unsigned char* pData, uint32_t nLength, const char*& error) override
    {
        if (!Allowed(error) || Closed(error))
            return false;
        if (nLength != 0)
            Hash(pData, nLength, &m_ctx);
        return true;
    }

    bool GetDigest(unsigned char* pOut, const char*& error) override
    {
        if (!Allowed(error))
            return false;
        Deliver(pOut, DigestSize, [this](unsigned char* digest) { End(digest, &m_ctx); });
        return true;
    }

private:
    Context m_ctx;
};

using CSha1Digester = SHAHashImplementation<SHA1_DIGEST_SIZE, sha1_ctx, cpp_sha1_begin, cpp_sha1_hash, cpp_sha1_end>;
using CSha224Digester =
    SHAHashImplementation<SHA224_DIGEST_SIZE, sha256_ctx, cpp_sha224_begin, cpp_sha224_hash, cpp_sha224_end>;
using CSha256Digester =
    SHAHashImplementation<SHA256_DIGEST_SIZE, sha256_ctx, cpp_sha256_begin, cpp_sha256_hash, cpp_sha256_end>;
using CSha384Digester =
    SHAHashImplementation<SHA384_DIGEST_SIZE, sha512_ctx, cpp_sha384_begin, cpp_sha384_hash, cpp_sha384_end>;
using CSha512Digester =
    SHAHashImplementation<SHA512_DIGEST_SIZE, sha512_ctx, cpp_sha512_begin, cpp_sha512_hash, cpp_sha512_end>;

// HMAC-SHA-256 keyed with nKeyLength bytes of pKey (begin, then the whole key).
class HMAC_SHA_Implementation final : public IDataDigester, public CSelfTestGated, private CDigestResult {
public:
    HMAC_SHA_Implementation(const unsigned char* pKey, uint32_t nKeyLength);
    ~HMAC_SHA_Implementation() override;

    uint32_t GetDigestSize() override { return HMAC_SHA_OUTPUT_SIZE; }
    bool AppendDigestData(const unsigned char* pData, uint32_t nLength, const char*& error) override;
    bool GetDigest(unsigned char* pOut, const char*& error) override;

private:
    hmac_ctx m_ctx[1];
};
