/*
 * Wraps the C primitives for AES, SHA and HMAC in objects that report failure as false plus a
 * text. Constructors expand the key into a context held by the object, and destructors wipe it.
 * Each cipher or digest operation asks Allowed first and leaves the context alone when refused.
 * CBC data goes through Call, which turns the status into a text, and CbcRun, which splits long
 * input, before it reaches the primitive.
 */
#include "qvcipher/encobjects.h"

#include <string.h>

#include <climits>
#include <cstring>

namespace {

// The primitives take signed lengths: longer CBC runs are cut into portions of
// at most this many bytes (a multiple of the block size), which continue one
// chain through the IV.
constexpr uint32_t kMaxPrimitiveRun = (INT_MAX / 16) * 16;

// The signature shared by aes_cbc_encrypt and aes_cbc_decrypt, which differ only in the context
// type, so one CbcRun serves both directions.
template <class Context>
using CbcPrimitive = int (*)(const unsigned char*, unsigned char*, int, unsigned char*, const Context*);

// CBC over any length; 0 for success, 1 for failure, like the primitives.
template <class Context>
int CbcRun(CbcPrimitive<Context> cbc, const Context* ctx, unsigned char* pIV, const unsigned char* pIn, uint32_t nLength,
           unsigned char* pOut)
{
    // Checked first so that nothing is processed and the IV stays as it was.
    if (nLength % 16 != 0)
        return 1;
    // A portion is at most 2147483632 bytes. The longest valid length, 4294967280, therefore takes
    // three calls: two full portions and a last one of 16 bytes. Length zero succeeds without
    // calling the primitive.
    while (nLength != 0) {
        const uint32_t n = nLength < kMaxPrimitiveRun ? nLength : kMaxPrimitiveRun;
        // The cast cannot overflow, and n is a multiple of 16 because both the total and the
        // portion size are. The primitive leaves the last cipher block in pIV, which the next
        // portion starts from.
        if (cbc(pIn, pOut, static_cast<int>(n), pIV, ctx) != 0)
            return 1;
        pIn += n;
        pOut += n;
        nLength -= n;
    }
    return 0;
}

// Runs a primitive that answers 0 for success; its failure text otherwise.
template <class Primitive, class... Args>
bool Call(const char* pFailure, const char*& error, Primitive primitive, Args... args)
{
    // On success error is not written, so a text already there remains; callers must go by the
    // return value.
    if (primitive(args...) == 0)
        return true;
    error = pFailure;
    return false;
}

template <class Context>
void KeySchedule(const unsigned char* pKey, uint32_t nKeyLength, Context& ctx,
                 int (*key128)(const unsigned char*, Context*), int (*key192)(const unsigned char*, Context*),
                 int (*key256)(const unsigned char*, Context*))
{
    // Any length other than 16 or 24 takes the 256-bit branch, which reads 32 bytes from pKey; the
    // library's creating methods pass 16, 24 or 32. The results are dropped because the fixed-size
    // functions always return 0.
    if (nKeyLength == 16)
        key128(pKey, &ctx);
    else if (nKeyLength == 24)
        key192(pKey, &ctx);
    else
        key256(pKey, &ctx);
}

} // namespace

void WipeBytes(void* p, size_t n)
{
    // A memset just before an object dies may be removed by the compiler as a dead store;
    // explicit_bzero is kept.
    explicit_bzero(p, n);
}

// ---- AES -------------------------------------------------------------------

AESDataEncryptor::AESDataEncryptor(const unsigned char* pKey, uint32_t nKeyLength)
{
    KeySchedule(pKey, nKeyLength, m_ctx, aes_encrypt_key128, aes_encrypt_key192, aes_encrypt_key256);
}

AESDataEncryptor::~AESDataEncryptor()
{
    // The schedule begins with the key itself, so it is as secret as the key and must not stay
    // behind in freed memory.
    WipeBytes(&m_ctx, sizeof(m_ctx));
}

bool AESDataEncryptor::EncryptECB(const unsigned char* pIn, unsigned char* pOut, const char*& error)
{
    // Handles exactly one 16-byte block. If Allowed refuses, the && skips the cipher, and pOut is
    // not written.
    return Allowed(error) && Call("Failure returned from 'aes_encrypt'", error, aes_encrypt, pIn, pOut, &m_ctx);
}

bool AESDataEncryptor::EncryptCBC(unsigned char* pIV, const unsigned char* pIn, uint32_t nLength,
                                  unsigned char* pOut, const char*& error)
{
    // CbcRun is the primitive that Call invokes, and aes_cbc_encrypt is its first argument. A
    // length that is not a multiple of 16 thus ends in the same failure text as an error from the
    // cipher.
    return Allowed(error) && Call("Failure returned from 'aes_cbc_encrypt'", error, CbcRun<aes_encrypt_ctx>,
                                  aes_cbc_encrypt, &m_ctx, pIV, pIn, nLength, pOut);
}

AESDataDecryptor::AESDataDecryptor(const unsigned char* pKey, uint32_t nKeyLength)
{
    KeySchedule(pKey, nKeyLength, m_ctx, aes_decrypt_key128, aes_decrypt_key192, aes_decrypt_key256);
}

AESDataDecryptor::~AESDataDecryptor()
{
    // The decryption schedule holds the first encryption round key at its end, so it too reveals
    // key bytes and is wiped.
    WipeBytes(&m_ctx, sizeof(m_ctx));
}

bool AESDataDecryptor::DecryptECB(const unsigned char* pIn, unsigned char* pOut, const char*& error)
{
    return Allowed(error) && Call("Failure returned from 'aes_decrypt'", error, aes_decrypt, pIn, pOut, &m_ctx);
}

bool AESDataDecryptor::DecryptCBC(unsigned char* pIV, const unsigned char* pIn, uint32_t nLength,
                                  unsigned char* pOut, const char*& error)
{
    // Decryption needs its own context type: the round keys are stored in reverse order and
    // transformed, so an encryption schedule cannot be used here.
    return Allowed(error) && Call("Failure returned from 'aes_cbc_decrypt'", error, CbcRun<aes_decrypt_ctx>,
                                  aes_cbc_decrypt, &m_ctx, pIV, pIn, nLength, pOut);
}

// ---- SHA adapters ------------------------------------------------------------

void cpp_sha1_begin(sha1_ctx* ctx) { sha1_begin(ctx); }
void cpp_sha1_hash(const unsigned char* data, uint64_t len, sha1_ctx* ctx) { sha1_hash(data, len, ctx); }
void cpp_sha1_end(unsigned char* hval, sha1_ctx* ctx) { sha1_end(hval, ctx); }
void cpp_sha224_begin(sha256_ctx* ctx) { sha224_begin(ctx); }
// SHA-224 shares the context and the data step of SHA-256; only begin and end differ, so the two
// must come from the same variant.
void cpp_sha224_hash(const unsigned char* data, uint64_t len, sha256_ctx* ctx) { sha256_hash(data, len, ctx); }
void cpp_sha224_end(unsigned char* hval, sha256_ctx* ctx) { sha224_end(hval, ctx); }
void cpp_sha256_begin(sha256_ctx* ctx) { sha256_begin(ctx); }
void cpp_sha256_hash(const unsigned char* data, uint64_t len, sha256_ctx* ctx) { sha256_hash(data, len, ctx); }
void cpp_sha256_end(unsigned char* hval, sha256_ctx* ctx) { sha256_end(hval, ctx); }
void cpp_sha384_begin(sha512_ctx* ctx) { sha384_begin(ctx); }
// SHA-384 relates to SHA-512 in the same way and feeds data through sha512_hash.
void cpp_sha384_hash(const unsigned char* data, uint64_t len, sha512_ctx* ctx) { sha512_hash(data, len, ctx); }
void cpp_sha384_end(unsigned char* hval, sha512_ctx* ctx) { sha384_end(hval, ctx); }
void cpp_sha512_begin(sha512_ctx* ctx) { sha512_begin(ctx); }
void cpp_sha512_hash(const unsigned char* data, uint64_t len, sha512_ctx* ctx) { sha512_hash(data, len, ctx); }
void cpp_sha512_end(unsigned char* hval, sha512_ctx* ctx) { sha512_end(hval, ctx); }

// ---- Digest result -------------------------------------------------------------

bool CDigestResult::Closed(const char*& error) const
{
    // True means refused, the opposite sense of Allowed; error is written only in that case.
    if (m_bClosed)
        error = "Digest already finished; release the digester";
    return m_bClosed;
}

void CDigestResult::CopyKept(unsigned char* pOut, uint32_t nSize) const
{
    // The caller must keep nSize within the size of m_digest, as nothing is checked here.
    std::memcpy(pOut, m_digest, nSize);
}

void CDigestResult::WipeKept()
{
    WipeBytes(m_digest, sizeof(m_digest));
}

// ---- HMAC-SHA-256 --------------------------------------------------------------

HMAC_SHA_Implementation::HMAC_SHA_Implementation(const unsigned char* pKey, uint32_t nKeyLength)
{
    // The context is begun before the key goes in, and the key must be in before any data.
    hmac_sha_begin(m_ctx);
    hmac_sha_key(pKey, nKeyLength, m_ctx);
}

HMAC_SHA_Implementation::~HMAC_SHA_Implementation()
{
    WipeBytes(m_ctx, sizeof(m_ctx));
    // The kept digest lies outside m_ctx and needs its own wipe.
    WipeKept();
}

bool HMAC_SHA_Implementation::AppendDigestData(const unsigned char* pData, uint32_t nLength, const char*& error)
{
    // The closed check precedes the length check, so even an empty append is refused once the
    // digest is finished.
    if (!Allowed(error) || Closed(error))
        return false;
    // For an empty append pData is never used, so it may be null.
    if (nLength != 0)
        hmac_sha_data(pData, nLength, m_ctx);
    return true;
}

bool HMAC_SHA_Implementation::GetDigest(unsigned char* pOut, const char*& error)
{
    if (!Allowed(error))
        return false;
    // Closed is not asked here, unlike in AppendDigestData. The finishing step is handed over as a
    // callable, leaving it to Deliver to run hmac_sha_end.
    Deliver(pOut, HMAC_SHA_OUTPUT_SIZE,
            [this](unsigned char* digest) { hmac_sha_end(digest, HMAC_SHA_OUTPUT_SIZE, m_ctx); });
    return true;
}
