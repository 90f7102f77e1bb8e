// The data ciphers of stored backup data, registration files, stored secrets
// and offline media copies.  Which cipher applies is stored with the data as
// an encryption type code (see encryptioncache.h); a reader takes the cipher
// of that code, sets the data's key, sets the IV from the data's header and
// deciphers.
//
//   code  cipher                       key bytes  block  IV actually used
//   1     NullEncryption               none       1      none
//   2     DESEncryption                8          8      always zero
//   3-5   COldAESEncryption 128/192/256 16/24/32  16     always zero (key parity-adjusted)
//   6-8   CAESEncryption 128/192/256   16/24/32   16     the caller's (none: zero)
//   -     CSalsa20Encryption (offline and media copies, 12 rounds)
//
// Every fallible operation comes twice: a form that reports through a
// CApiError and answers false, and a form without the error argument that
// throws a new ApiException by pointer instead (category 7, the error's
// number, its text appended; the catcher deletes it).  Keys are read with
// the cipher's own key length; source and destination may be the same
// buffer.  Cipher objects have no locking: one owner, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/encryption_des_core.h"
#include "api/securerandom.h"

class CApiError;
class IEncDataEncryptor;
class IEncDataDecryptor;

// Gives every byte odd parity: a byte with an even number of one bits has
// its lowest bit flipped.
void SetOddParity(unsigned char* pBytes, size_t nLength);

class CEncryption {
public:
    virtual ~CEncryption();

    virtual bool SetKey(const unsigned char* pKey, CApiError& error) = 0;
    virtual void SetKey(const unsigned char* pKey);
    virtual bool Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error) = 0;
    virtual void Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength);
    // pIV null: no IV (zero).
    virtual bool SetIV(const unsigned char* pIV, CApiError& error) = 0;
    virtual void SetIV(const unsigned char* pIV);
    virtual bool Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error) = 0;
    virtual void Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength);
    virtual int32_t GetBlockSize() = 0;

protected:
    CEncryption() = default;
    CEncryption(const CEncryption&) = delete;
    CEncryption& operator=(const CEncryption&) = delete;

    // Records a cipher failure (number -1, type 0x301) and answers false.
    static bool Fail(CApiError& error, const char* pszText);
};

// Derived ciphers override the error-reporting forms; this keeps the
// throwing forms of the base visible beside them.
#define QV_ENCRYPTION_THROWING_FORMS \
    using CEncryption::SetKey;       \
    using CEncryption::Encrypt;      \
    using CEncryption::SetIV;        \
    using CEncryption::Decrypt

// The operations every cipher implements.
#define QV_ENCRYPTION_OPERATIONS                                                                           \
    QV_ENCRYPTION_THROWING_FORMS;                                                                          \
    bool SetKey(const unsigned char* pKey, CApiError& error) override;                                     \
    bool Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error) override; \
    bool SetIV(const unsigned char* pIV, CApiError& error) override;                                       \
    bool Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error) override; \
    int32_t GetBlockSize() override

// AES-CBC through the encryption module, without padding (lengths are
// multiples of 16).  The module objects are made by the first SetKey or
// SetIV; until then Encrypt and Decrypt fail.  The two chaining values run
// on across calls: SetKey with a new key and SetIV restart them, while SetKey
// with an unchanged key keeps the module objects and the running chains.
class CAESEncryption : public CEncryption, public COmbrixEncClassBase {
public:
    // 16, 24 or 32; any other length makes SetKey and SetIV fail.
    explicit CAESEncryption(uint32_t nKeyLength);
    ~CAESEncryption() override;

    QV_ENCRYPTION_OPERATIONS;

protected:
    uint32_t KeyLength() const { return m_nKeyLength; }
    static bool IsValidKeyLength(uint32_t nKeyLength);
    static bool FailKeySize(CApiError& error);

private:
    // Releases what exists and makes the encryptor and then the decryptor
    // from the stored key; on failure neither is kept.
    bool RemakeModuleObjects(CApiError& error);
    void ReleaseModuleObjects();
    // One CBC call of the encryptor or decryptor with its chaining value;
    // failures carry the module's text or the preset one.
    template <typename TModuleObject, typename TCbc>
    static bool RunCbc(TModuleObject* pObject, TCbc pfnCbc, unsigned char* pIV, unsigned char* pDst,
                       const unsigned char* pSrc, uint32_t nLength, const char* pszPreset, CApiError& error);

    uint32_t m_nKeyLength;
    IEncDataEncryptor* m_pEncryptor = nullptr;
    IEncDataDecryptor* m_pDecryptor = nullptr;
    unsigned char m_Key[32] = {};
    unsigned char m_EncryptionIV[16] = {};
    unsigned char m_DecryptionIV[16] = {};
};

// Types 3-5: AES-CBC with a parity-adjusted key and both chains always
// starting from zero (the IV argument is ignored).
class COldAESEncryption : public CAESEncryption {
public:
    explicit COldAESEncryption(uint32_t nKeyLength);

    QV_ENCRYPTION_THROWING_FORMS;
    // Every call, with a new key or not, restarts both chains from zero.
    bool SetKey(const unsigned char* pKey, CApiError& error) override;
    bool SetIV(const unsigned char* pIV, CApiError& error) override;
};

// Type 2: DES-CBC with both chains always starting from zero (SetKey and
// SetIV restart them; the IV argument is ignored).  A new object
// is keyed with the installation's default key when one has been set; it
// refuses Encrypt and Decrypt until it has a key.  Only whole 8-byte blocks
// are processed: the bytes of a last partial block (or a length below 8) are
// left unchanged in the destination, and the call still succeeds.
class DESEncryption : public CEncryption {
public:
    DESEncryption();
    ~DESEncryption() override;

    // The installation's default DES key (8 bytes), kept process-wide as its
    // key schedule for the objects made from then on.  Called at start-up
    // from the installation's settings.
    static bool SetDefaultKey(const unsigned char* pKey);
    // Forgets the default key: objects made from then on have none.
    static void ClearDefaultKey();

    QV_ENCRYPTION_OPERATIONS;

private:
    bool CheckUsable(CApiError& error) const;

    unsigned char m_EncryptChain[8] = {};
    CDesKeySchedule m_EncryptKeys{};
    unsigned char m_DecryptBlock[8] = {};
    unsigned char m_DecryptPrevious[8] = {};
    CDesKeySchedule m_DecryptKeys{};
    bool m_bKeyed = false;
};

// Salsa20 over a 32-byte key and an 8-byte IV, for the encrypted file stream
// of offline and media copies.  The keystreams are keyed by SetIV only: it
// keys both with the stored key and its IV (null: zero) and restarts them at
// byte 0.  SetKey with a new key sets the stored IV to zero and leaves the
// keystreams as they are until the next SetIV.  A cipher whose IV was never
// set refuses to process data.
class CSalsa20Encryption : public CEncryption {
public:
    // 8, 12 or 20; any other value gives 12.
    explicit CSalsa20Encryption(uint32_t nRounds);
    ~CSalsa20Encryption() override;

    QV_ENCRYPTION_OPERATIONS;

    // Random access: move the enciphering (deciphering) keystream to byte
    // nPosition of the stream and process from there.
    bool EncryptAt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, uint64_t nPosition,
                   CApiError& error);
    bool DecryptAt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, uint64_t nPosition,
                   CApiError& error);

    uint32_t GetRounds() const { return m_nRounds; }

private:
    struct CKeystreams;
    bool Process(bool bEncipher, unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength,
                 const uint64_t* pPosition, CApiError& error);

    // The enciphering and the deciphering keystream; made by the first SetIV.
    std::unique_ptr<CKeystreams> m_pKeystreams;
    unsigned char m_Key[32] = {};
    unsigned char m_IV[8] = {};
    uint32_t m_nRounds;
};

// Type 1: no encipherment; data is copied.
class NullEncryption : public CEncryption {
public:
    NullEncryption() = default;

    QV_ENCRYPTION_OPERATIONS;
};
