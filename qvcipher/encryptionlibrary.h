// The public interface of the encryption module (libqvcipher).
//
// The module exports one function, GetEncryptionInterface; everything else is
// reached through the virtual operations of the interface it returns and of
// the objects that interface hands out.  Every factory and every operation
// that computes something is refused until the module's known-answer
// self-test has run and passed (PerformSelfTest); a failed run closes the
// module for the rest of the process.
//
// Error convention: every fallible operation takes as its last argument a
// reference to a text pointer.  On failure it returns false (or null) and
// points the text at a static text of the module that says why; the caller
// never frees it.  On success the text carries no meaning.
//
// Ownership: every object a factory returns belongs to the caller, who hands
// it back through Release of the same library.  Encryptors, decryptors and
// digesters have no locking (one thread at a time per object); the random
// generator locks itself.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define QV_CIPHER_EXPORT __attribute__((visibility("default")))
#else
#define QV_CIPHER_EXPORT
#endif

class IEncReleasable {
public:
    virtual ~IEncReleasable() = default;
};

// AES encryption with one fixed key.
class IEncDataEncryptor : public IEncReleasable {
public:
    // 16.
    virtual uint32_t GetBlockSize() = 0;
    // One 16-byte block.
    virtual bool EncryptECB(const unsigned char* pIn, unsigned char* pOut, const char*& error) = 0;
    // CBC over nLength bytes (a multiple of 16; 0 does nothing).  pIV (16
    // bytes) is read and ends holding the last cipher block, so consecutive
    // calls continue one chain.  pIn and pOut may be the same buffer.
    virtual bool EncryptCBC(unsigned char* pIV, const unsigned char* pIn, uint32_t nLength,
                            unsigned char* pOut, const char*& error) = 0;
};

// AES decryption with one fixed key.
class IEncDataDecryptor : public IEncReleasable {
public:
    virtual uint32_t GetBlockSize() = 0;
    virtual bool DecryptECB(const unsigned char* pIn, unsigned char* pOut, const char*& error) = 0;
    // CBC decryption; pIV ends holding the last cipher block that was read.
    virtual bool DecryptCBC(unsigned char* pIV, const unsigned char* pIn, uint32_t nLength,
                            unsigned char* pOut, const char*& error) = 0;
};

// A digest (SHA family) or MAC (HMAC-SHA-256) over one message.
class IDataDigester : public IEncReleasable {
public:
    // 20, 28, 32, 48 or 64 bytes; 32 for HMAC-SHA-256.
    virtual uint32_t GetDigestSize() = 0;
    virtual bool AppendDigestData(const unsigned char* pData, uint32_t nLength, const char*& error) = 0;
    // Finishes the message and writes GetDigestSize() bytes.  The object
    // digests one message; release it afterwards.
    virtual bool GetDigest(unsigned char* pOut, const char*& error) = 0;
};

// The module's ANSI X9.31 random generator (AES-128).
class IEncRandomDataGenerator : public IEncReleasable {
public:
    virtual bool GenerateRndBytes(unsigned char* pOut, uint32_t nLength, const char*& error) = 0;
};

class IEncryptionLibrary {
public:
    // Destroys an object made by this library; null is ignored.
    virtual void Release(IEncReleasable* pObject) = 0;

    virtual IEncDataEncryptor* Encryptor_AES128(const unsigned char* pKey, const char*& error) = 0;
    virtual IEncDataEncryptor* Encryptor_AES192(const unsigned char* pKey, const char*& error) = 0;
    virtual IEncDataEncryptor* Encryptor_AES256(const unsigned char* pKey, const char*& error) = 0;
    virtual IEncDataDecryptor* Decryptor_AES128(const unsigned char* pKey, const char*& error) = 0;
    virtual IEncDataDecryptor* Decryptor_AES192(const unsigned char* pKey, const char*& error) = 0;
    virtual IEncDataDecryptor* Decryptor_AES256(const unsigned char* pKey, const char*& error) = 0;

    virtual IDataDigester* Digest_SHA1(const char*& error) = 0;
    virtual IDataDigester* Digest_SHA224(const char*& error) = 0;
    virtual IDataDigester* Digest_SHA256(const char*& error) = 0;
    virtual IDataDigester* Digest_SHA384(const char*& error) = 0;
    virtual IDataDigester* Digest_SHA512(const char*& error) = 0;
    // HMAC-SHA-256 keyed with nKeyLength bytes of pKey.
    virtual IDataDigester* Digest_SHA_HMAC(const unsigned char* pKey, uint32_t nKeyLength,
                                           const char*& error) = 0;

    // A new random generator keyed and seeded from the system's random device.
    virtual IEncRandomDataGenerator* RNG_AnsiX931_AES(const char*& error) = 0;

    // Runs the known-answer self-tests; after a failed run it answers false
    // with the stored failure text without running them again.
    virtual bool PerformSelfTest(const char*& error) = 0;
    // False with the stored failure text once a self-test run has failed;
    // true otherwise (also before any run).
    virtual bool SelfTestStatusOK(const char*& error) = 0;
    // "1.0".
    virtual const char* GetVersion() const = 0;

protected:
    // The library object lives as long as the module; users never delete it.
    ~IEncryptionLibrary() = default;
};

extern "C" {
// The module's one library object; never null, always the same.
QV_CIPHER_EXPORT IEncryptionLibrary* GetEncryptionInterface();
}
