// The channel ciphers that an encrypted channel's handshake can offer and
// choose, by name, and the two stream ciphers they build filters from.
//
//   name       rank  key bytes  filter
//   "NONE"       0      0       CNoFilter
//   "MARC4"     10     64       CCryptoFilter over two CMARC4StreamCipher
//   "Salsa20"   20     80       CCryptoFilter over two CSalsa20_12_StreamCipher
//
// Key material is split into two halves, one per direction: MARC4 bytes 0-31
// and 32-63; Salsa20 bytes 0-39 and 40-79, each a 32-byte key followed by an
// 8-byte nonce.  The accepting side deciphers with the first half and
// enciphers with the second; the connecting side does the reverse.
#pragma once

#include <cstdint>
#include <memory>

#include "api/cryptofilter.h"

class CApiError;

// RC4 key schedule over a 32-byte key, with the first 1024 keystream bytes
// dropped before any data is processed.
class CMARC4StreamCipher : public CStreamCipher {
public:
    static constexpr unsigned KEY_LENGTH = 32;
    static constexpr unsigned DISCARD_BYTES = 1024;

    explicit CMARC4StreamCipher(const unsigned char* pKey);
    ~CMARC4StreamCipher() override;
    void ProcessData(unsigned char* pBuffer, uint32_t nLength) override;
    void ProcessInto(const unsigned char* pIn, unsigned char* pOut, uint32_t nLength) override;

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};

// Salsa20 with 12 rounds over a 32-byte key and an 8-byte nonce (Crypto++).
class CSalsa20_12_StreamCipher : public CStreamCipher {
public:
    static constexpr unsigned KEY_LENGTH = 32;
    static constexpr unsigned IV_LENGTH = 8;
    static constexpr int ROUNDS = 12;

    CSalsa20_12_StreamCipher(const unsigned char* pKey, const unsigned char* pIV);
    ~CSalsa20_12_StreamCipher() override;
    void ProcessData(unsigned char* pBuffer, uint32_t nLength) override;
    void ProcessInto(const unsigned char* pIn, unsigned char* pOut, uint32_t nLength) override;

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};

// One channel cipher.  The process holds one instance of each subclass,
// never changed after start-up, so they may be shared by all threads.
class CEncryptionAlgorithm {
public:
    constexpr CEncryptionAlgorithm(const char* pszName, int32_t nRank) : m_pszName(pszName), m_nRank(nRank) {}
    CEncryptionAlgorithm(const CEncryptionAlgorithm&) = delete;
    CEncryptionAlgorithm& operator=(const CEncryptionAlgorithm&) = delete;
    virtual ~CEncryptionAlgorithm();

    // Checks the key length, builds the filter for one side of the channel
    // and hands it to the caller, who owns it.
    virtual bool CreateFilter(const unsigned char* pKey, int nKeyLength, bool bAcceptingSide,
                              CStreamFilter*& pFilter, CApiError& error) const = 0;
    // Writes fresh random key material into the buffer and its length into
    // nKeyLength.
    virtual bool GenerateKey(unsigned char* pBuffer, uint32_t nBufferSize, int32_t& nKeyLength,
                             CApiError& error) const = 0;

    // Compared without regard to case by the handshake.
    const char* GetName() const { return m_pszName; }
    // The accepting side takes the acceptable offered cipher of highest rank.
    int32_t GetRank() const { return m_nRank; }

protected:
    bool CheckKeyLength(int nKeyLength, int nExpected, CApiError& error) const;
    bool CheckKeyBufferSize(uint32_t nBufferSize, uint32_t nExpected, CApiError& error) const;
    // GenerateKey of the ciphers with key material: nLength random bytes.
    bool GenerateRandomKey(unsigned char* pBuffer, uint32_t nBufferSize, uint32_t nLength,
                           int32_t& nKeyLength, CApiError& error) const;

private:
    const char* m_pszName;
    int32_t m_nRank;
};

class CNoneEncryptionAlgorithm : public CEncryptionAlgorithm {
public:
    static constexpr int KEY_LENGTH = 0;
    constexpr CNoneEncryptionAlgorithm() : CEncryptionAlgorithm("NONE", 0) {}
    bool CreateFilter(const unsigned char* pKey, int nKeyLength, bool bAcceptingSide, CStreamFilter*& pFilter,
                      CApiError& error) const override;
    bool GenerateKey(unsigned char* pBuffer, uint32_t nBufferSize, int32_t& nKeyLength,
                     CApiError& error) const override;
};

class CMARC4EncryptionAlgorithm : public CEncryptionAlgorithm {
public:
    static constexpr int KEY_LENGTH = 64;
    constexpr CMARC4EncryptionAlgorithm() : CEncryptionAlgorithm("MARC4", 10) {}
    bool CreateFilter(const unsigned char* pKey, int nKeyLength, bool bAcceptingSide, CStreamFilter*& pFilter,
                      CApiError& error) const override;
    bool GenerateKey(unsigned char* pBuffer, uint32_t nBufferSize, int32_t& nKeyLength,
                     CApiError& error) const override;
};

class CSalsa20EncryptionAlgorithm : public CEncryptionAlgorithm {
public:
    static constexpr int KEY_LENGTH = 80;
    constexpr CSalsa20EncryptionAlgorithm() : CEncryptionAlgorithm("Salsa20", 20) {}
    bool CreateFilter(const unsigned char* pKey, int nKeyLength, bool bAcceptingSide, CStreamFilter*& pFilter,
                      CApiError& error) const override;
    bool GenerateKey(unsigned char* pBuffer, uint32_t nBufferSize, int32_t& nKeyLength,
                     CApiError& error) const override;
};

// The process's one instance of each channel cipher.
extern CNoneEncryptionAlgorithm g_NoneEncryptionAlgorithm;
extern CMARC4EncryptionAlgorithm g_MARC4EncryptionAlgorithm;
extern CSalsa20EncryptionAlgorithm g_Salsa20EncryptionAlgorithm;
