// The module's ANSI X9.31 random generator (appendix A.2.4) over AES-128,
// with a continuous test against repeated blocks, bound to the process that
// created it, and its seed sources: the system's random device and the
// clock.
#pragma once

#include "qvcipher/aes.h"
#include "qvcipher/cryptomutex.h"
#include "qvcipher/encryptionlibrary.h"
#include "qvcipher/selftestgate.h"

#include <cstdint>
#include <memory>

// Writes the date/time vector DT into a 16-byte buffer that the caller has
// filled with zeros.
using RngDateTimeFunc = void (*)(unsigned char* pDT);

class AnsiX_9_31_RNG final : public IEncRandomDataGenerator, public CSelfTestGated {
public:
    // Key K and seed V are 16 bytes each.
    AnsiX_9_31_RNG(const unsigned char* pKey, const unsigned char* pSeed, RngDateTimeFunc fnDateTime);
    ~AnsiX_9_31_RNG() override;

    // Fills nLength bytes.  Per block: I = E(DT), R = E(V ^ I), V = E(R ^ I).
    // The first block a generator makes only primes the continuous test; a
    // block cut short by the length is dropped, so every call starts a new
    // block.  A block equal to the previous one fails with "Random number
    // generator seems stalled." (none of it output; the generator goes on
    // from its last good state); a call from any process but the creator's
    // fails with "Random number generator was created for another process".
    // Thread-safe (the generator's own mutex).
    bool GenerateRndBytes(unsigned char* pOut, uint32_t nLength, const char*& error) override;

private:
    bool NextBlock(unsigned char* pOut, uint32_t nWanted, uint32_t& nWritten, const char*& error);

    // Guards the generator's state; a leaf, taken under CSecureRandom's
    // mutex.
    CCryptoMutex m_mutex;
    int32_t m_nPid;
    unsigned char m_V[16];
    std::unique_ptr<unsigned char[]> m_pPrevious;  // absent until the first block
    aes_encrypt_ctx m_ctx;
    RngDateTimeFunc m_fnDateTime;
};

// out[i] = a[i] ^ b[i] for n bytes.
void XORBlocks(const unsigned char* a, const unsigned char* b, unsigned char* out, uint32_t n);

// Writes the 8 bytes of v into p, least significant byte first.
void Store64BitInt(unsigned char* p, int64_t v);

// The date/time vector of the library's generators: seconds since the epoch
// in bytes 0-7 and microseconds in bytes 8-15, each least significant byte
// first.
void OSGetTimeIn128bitBuff(unsigned char* pDT);

// Reads nLength bytes from the system's random device ("/dev/urandom");
// false with a text when it cannot be opened or yields fewer bytes.
bool OSGetRandomBytes(unsigned char* pBuffer, uint32_t nLength, const char*& error);
