/*
 * Produces random bytes by running AES-128 over the clock and a chained seed block, and reads key
 * or seed material from the system's random device. GenerateRndBytes passes the self-test gate,
 * takes the mutex, checks the process, then asks NextBlock for up to 16 bytes at a time until the
 * request is filled. NextBlock changes the shared state, m_V and m_pPrevious, so it runs only
 * under that mutex.
 */
#include "qvcipher/rng.h"

#include "qvcipher/encobjects.h"
#include "qvcipher/testswitch.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr char kRandomDevice[] = "/dev/urandom";
std::atomic<const char*> g_pRandomDevice{kRandomDevice};

} // namespace

void SetRandomDevicePath(const char* pPath)
{
    // Null restores the default device. Only the pointer is kept, so the caller's string must
    // outlive its use here.
    g_pRandomDevice.store(pPath ? pPath : kRandomDevice);
}

void XORBlocks(const unsigned char* a, const unsigned char* b, unsigned char* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

void Store64BitInt(unsigned char* p, int64_t v)
{
    const uint64_t u = static_cast<uint64_t>(v);
    // Shifting the unsigned copy keeps negative values well defined; 0x0102 is stored as 02 01
    // followed by six zero bytes.
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

void OSGetTimeIn128bitBuff(unsigned char* pDT)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    Store64BitInt(pDT, tv.tv_sec);
    Store64BitInt(pDT + 8, tv.tv_usec);
}

bool OSGetRandomBytes(unsigned char* pBuffer, uint32_t nLength, const char*& error)
{
    // "e": the descriptor is not inherited by programs the server starts.
    std::FILE* f = std::fopen(g_pRandomDevice.load(), "rbe");
    if (!f) {
        error = "Failed to open '/dev/urandom'.";
        return false;
    }
    // Unbuffered: read only the bytes asked for.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // The request is one item of nLength bytes, so a short read counts as 0 items and fails.
    // Length 0 is tested first because fread returns 0 for it too.
    const bool ok = nLength == 0 || std::fread(pBuffer, nLength, 1, f) == 1;
    std::fclose(f);
    if (!ok)
        error = "Failed to read random bytes from '/dev/urandom'.";
    return ok;
}

AnsiX_9_31_RNG::AnsiX_9_31_RNG(const unsigned char* pKey, const unsigned char* pSeed, RngDateTimeFunc fnDateTime)
    : m_nPid(static_cast<int32_t>(getpid())), m_fnDateTime(fnDateTime)
{
    std::memcpy(m_V, pSeed, sizeof(m_V));
    aes_encrypt_key128(pKey, &m_ctx);
}

AnsiX_9_31_RNG::~AnsiX_9_31_RNG()
{
    WipeBytes(&m_ctx, sizeof(m_ctx));
    WipeBytes(m_V, sizeof(m_V));
    if (m_pPrevious)
        WipeBytes(m_pPrevious.get(), 16);
}

bool AnsiX_9_31_RNG::GenerateRndBytes(unsigned char* pOut, uint32_t nLength, const char*& error)
{
    if (!Allowed(error))
        return false;
    CCryptoLock lock(m_mutex);
    // A forked child inherits copies of the key and m_V and could repeat the parent's output; the
    // process id stored at construction tells the two apart.
    if (static_cast<int32_t>(getpid()) != m_nPid) {
        error = "Random number generator was created for another process";
        return false;
    }
    // A new generator asked for 20 bytes runs three blocks, which yield 0, 16 and 4 bytes. If a
    // later block fails, the bytes already written stay in pOut.
    while (nLength != 0) {
        uint32_t nWritten = 0;
        if (!NextBlock(pOut, nLength, nWritten, error))
            return false;
        pOut += nWritten;
        nLength -= nWritten;
    }
    return true;
}

// One X9.31 block: I = E(DT), R = E(V ^ I), V = E(R ^ I).  R goes to the
// output unless it is the generator's first block (which only primes the
// continuous test) or equals the block before it.
bool AnsiX_9_31_RNG::NextBlock(unsigned char* pOut, uint32_t nWanted, uint32_t& nWritten, const char*& error)
{
    // Working blocks, wiped on every way out.
    struct Scratch {
        // The zero fill matters for dt, which the date/time function expects to be cleared.
        unsigned char dt[16] = {}, i[16] = {}, r[16] = {}, x[16] = {};
        ~Scratch() { WipeBytes(this, sizeof(*this)); }
    } s;
    unsigned char *dt = s.dt, *i = s.i, *r = s.r, *x = s.x;
    m_fnDateTime(dt);
    if (aes_encrypt(dt, i, &m_ctx) != 0) {
        error = "RNG Failure: aes_encrypt returned failure on encrypting the Data/Time.";
        return false;
    }
    XORBlocks(m_V, i, x, 16);
    if (aes_encrypt(x, r, &m_ctx) != 0) {
        error = "RNG Failure: aes_encrypt returned failure on encrypting for the random block.";
        return false;
    }
    const uint32_t n = nWanted < 16 ? nWanted : 16;
    if (!m_pPrevious) {
        m_pPrevious.reset(new (std::nothrow) unsigned char[16]);
        if (!m_pPrevious) {
            error = "Failed to allocate memory for RNG stall detection";
            return false;
        }
        // nWritten stays 0 here, so the caller's loop asks again for the same bytes.
        std::memcpy(m_pPrevious.get(), r, 16);
    } else if (std::memcmp(r, m_pPrevious.get(), 16) == 0) {
        // Returning before m_V is updated lets the next call retry from the same state with a
        // fresh date/time.
        error = "Random number generator seems stalled.";
        return false;
    } else {
        std::memcpy(m_pPrevious.get(), r, 16);
        std::memcpy(pOut, r, n);
        nWritten = n;
    }
    XORBlocks(r, i, x, 16);
    if (aes_encrypt(x, m_V, &m_ctx) != 0) {
        error = "RNG Failure: aes_encrypt returned failure on generating the next seed value.";
        return false;
    }
    return true;
}
