// The key exchange of an encrypted channel.  After the connecting side's
// first byte 0xAA the two ends agree on a channel cipher: the connecting side
// sends one request (an RSA-OAEP/SHA-1 block carrying a fresh AES-128 channel
// key, then the AES-128-CBC enciphered list of the ciphers it offers, each with
// the key material it generated), and the accepting side answers with one byte,
// the index of the cipher it chose, or with an error reply (0xFF, a 4-byte
// big-endian byte count, that many bytes of big-endian UTF-16 text, one zero
// byte).  Both sides then build the stream filter of the chosen cipher.
//
// The handshake objects are step machines: the channel asks for the next
// step, moves exactly the bytes that step names in the direction it names,
// and finally takes the filter.  They never touch a socket.  Produce and
// Consume act only on a step that GetNextStep has just announced; any other
// call fails with QVERR_INVALID_HANDSHAKE_STATE.  No exception leaves them.
//
// Every length in the exchange comes from an unauthenticated peer and is
// checked before anything of that size is allocated or read: R must equal
// the private key's modulus length, D must lie within MIN_LIST_BLOCK and
// MAX_LIST_BLOCK with whole AES blocks after the IV, and an error text must
// be even and at most MAX_ERROR_TEXT_BYTES long.
//
// Wire format of the request (after the byte 0xAA):
//   4  R, length of the RSA block, big-endian
//   R  RSAES-OAEP-SHA1 of the 26-byte key block:
//        "OMBRIX" | 16-byte channel key | D (4 bytes big-endian)
//   D  list block: 16-byte IV, then AES-128-CBC (channel key, IV) of
//        K (1 byte) | K x { L (4) | name (L <= 60) | M (4) | key material (M) }
//        | zero bytes up to the multiple of 16
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"

class CEncryptionAlgorithm;
class CStreamFilter;

// The number of the error with which the connecting side's handshake ends
// on the accepting side's error reply; its text is the peer's.
constexpr int64_t HANDSHAKE_PEER_REFUSAL = -1;

// Step directions answered by GetNextStep.
enum : int {
    HANDSHAKE_DONE = 0,
    HANDSHAKE_WRITE = 1,
    HANDSHAKE_READ = 2,
};

class CGenericHandshake {
public:
    CGenericHandshake() = default;
    CGenericHandshake(const CGenericHandshake&) = delete;
    CGenericHandshake& operator=(const CGenericHandshake&) = delete;
    virtual ~CGenericHandshake();

    // The next step: nDirection HANDSHAKE_WRITE (nLength bytes to write),
    // HANDSHAKE_READ (nLength bytes wanted) or HANDSHAKE_DONE (nLength 0).
    // Answers nLength.
    virtual unsigned GetNextStep(int& nDirection, unsigned& nLength) = 0;
    // Writes exactly the bytes announced by the current write step.
    virtual bool Produce(unsigned char* pOut, CApiError& error) = 0;
    // Takes exactly the bytes announced by the current read step.
    virtual bool Consume(const unsigned char* pIn, CApiError& error) = 0;
    // Hands over the negotiated filter (the caller owns it), or the error
    // that ended the handshake.
    virtual bool GetResult(CStreamFilter*& pFilter, CApiError& error) = 0;
    // Once the exchange is done: secret bytes that only the two ends of this
    // very connection know (the channel key and the index of the chosen
    // cipher), for a proof that has to be bound to the connection.  False
    // before the exchange is done or when it failed.
    virtual bool GetChannelBinding(std::vector<unsigned char>& binding) const;
};

// Whether the bytes are exactly one DER-encoded PKCS #8 RSA private key
// (nothing before or after it) that passes the basic consistency check: the
// key the accepting side's handshake can use.  Never throws except
// std::bad_alloc.  The server checks its key file with it at start-up.
bool IsUsableRsaPrivateKey(const unsigned char* pKey, size_t nKeyLength);

// Reads an RSA public key held as DER-encoded SubjectPublicKeyInfo (what
// "openssl pkey -pubout -outform DER" writes; nothing before or after it)
// into the big-endian modulus and exponent the connecting side's handshake
// takes (no leading zero bytes).  False, both cleared, for anything else.
bool ReadRsaPublicKeyDer(const unsigned char* pDer, size_t nLength, std::vector<unsigned char>& modulus,
                         std::vector<unsigned char>& exponent);

// The public half of a DER PKCS #8 RSA private key (one IsUsableRsaPrivateKey
// accepts) as the big-endian modulus and exponent NewClientEncryptionBuffer
// takes: for links whose two ends hold the same key.  False, both cleared,
// for anything else.
bool RsaPublicHalfOfPrivateKey(const unsigned char* pKey, size_t nKeyLength, std::vector<unsigned char>& modulus,
                               std::vector<unsigned char>& exponent);

// The accepting side.
class CServerHandshake : public CGenericHandshake {
public:
    // Largest list block accepted from a peer (the connecting side's working
    // block is 64 KiB).
    static constexpr uint32_t MAX_LIST_BLOCK = 65536;
    // Smallest list block: the IV and one AES block.
    static constexpr uint32_t MIN_LIST_BLOCK = 32;

    // pKey: DER-encoded PKCS #8 RSA private key; the caller keeps the bytes
    // alive for the life of the handshake.  The algorithm list is copied,
    // the algorithms are not owned.
    CServerHandshake(const unsigned char* pKey, unsigned nKeyLength,
                     const std::vector<const CEncryptionAlgorithm*>& algorithms);
    ~CServerHandshake() override;

    unsigned GetNextStep(int& nDirection, unsigned& nLength) override;
    bool Produce(unsigned char* pOut, CApiError& error) override;
    bool Consume(const unsigned char* pIn, CApiError& error) override;
    bool GetResult(CStreamFilter*& pFilter, CApiError& error) override;
    bool GetChannelBinding(std::vector<unsigned char>& binding) const override;

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};

// The connecting side.
class CClientHandshake : public CGenericHandshake {
public:
    // Longest error text accepted from the accepting side, in bytes (7575
    // UTF-16 units).
    static constexpr uint32_t MAX_ERROR_TEXT_BYTES = 15150;

    // The accepting side's RSA public key as big-endian modulus and exponent
    // bytes.  The algorithm list is copied, the algorithms are not owned.
    CClientHandshake(const unsigned char* pModulus, unsigned nModulusLength,
                     const unsigned char* pExponent, unsigned nExponentLength,
                     const std::vector<const CEncryptionAlgorithm*>& algorithms);
    ~CClientHandshake() override;

    unsigned GetNextStep(int& nDirection, unsigned& nLength) override;
    bool Produce(unsigned char* pOut, CApiError& error) override;
    bool Consume(const unsigned char* pIn, CApiError& error) override;
    bool GetResult(CStreamFilter*& pFilter, CApiError& error) override;
    bool GetChannelBinding(std::vector<unsigned char>& binding) const override;

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};
