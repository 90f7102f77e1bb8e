/*
 * Runs DES in CBC mode on top of the single-block routine, keeping the chain in the object so that
 * successive calls continue one stream until SetKey or SetIV restarts it. A new object copies the
 * process-wide default key if one is set, and SetKey replaces that copy. Each direction has its
 * own key schedule and chain, so calls to Encrypt and Decrypt may be interleaved.
 */
#include "api/dataencryption.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string.h>

namespace {

constexpr uint32_t kBlockSize = 8;

// The installation's default key, as its enciphering key schedule; the
// mutex guards it and is a leaf.
struct CDefaultKey {
    std::mutex mutex;
    std::optional<CDesKeySchedule> schedule;
};

CDefaultKey& DefaultKey()
{
    // A function-local static is built on first use, and the language makes that thread-safe, so
    // the key can be set even during static initialisation.
    static CDefaultKey s_DefaultKey;
    return s_DefaultKey;
}

void XorBlock(unsigned char* pTarget, const unsigned char* pOther)
{
    for (uint32_t i = 0; i < kBlockSize; ++i)
        pTarget[i] ^= pOther[i];
}

} // namespace

// Reads 8 bytes; null is refused and leaves the present default in place. The schedule is built
// before the lock is taken, so the mutex is held only for the copy and the wipe of the local.
bool DESEncryption::SetDefaultKey(const unsigned char* pKey)
{
    if (!pKey)
        return false;
    unsigned char key[kBlockSize];
    std::memcpy(key, pKey, kBlockSize);
    SetOddParity(key, kBlockSize);
    CDesKeySchedule schedule;
    DesBuildKeySchedule(key, schedule);
    explicit_bzero(key, sizeof(key));
    CDefaultKey& defaultKey = DefaultKey();
    std::lock_guard<std::mutex> guard(defaultKey.mutex);
    defaultKey.schedule = schedule;
    explicit_bzero(&schedule, sizeof(schedule));
    return true;
}

void DESEncryption::ClearDefaultKey()
{
    CDefaultKey& defaultKey = DefaultKey();
    std::lock_guard<std::mutex> guard(defaultKey.mutex);
    // reset() does not erase the optional's storage, so the schedule is wiped first. Objects
    // already constructed keep their own copies.
    if (defaultKey.schedule)
        explicit_bzero(&*defaultKey.schedule, sizeof(CDesKeySchedule));
    defaultKey.schedule.reset();
}

DESEncryption::DESEncryption()
{
    CDefaultKey& defaultKey = DefaultKey();
    std::lock_guard<std::mutex> guard(defaultKey.mutex);
    if (defaultKey.schedule) {
        m_EncryptKeys = *defaultKey.schedule;
        // DES decrypts with the same rounds and the round keys in reverse order, so round 0 here
        // uses the key of round 15.
        m_DecryptKeys = DesReverseKeySchedule(m_EncryptKeys);
        m_bKeyed = true;
    }
}

DESEncryption::~DESEncryption()
{
    explicit_bzero(&m_EncryptKeys, sizeof(m_EncryptKeys));
    explicit_bzero(&m_DecryptKeys, sizeof(m_DecryptKeys));
}

bool DESEncryption::SetKey(const unsigned char* pKey, CApiError& error)
{
    unsigned char key[kBlockSize];
    std::memcpy(key, pKey, kBlockSize);
    SetOddParity(key, kBlockSize);
    DesBuildKeySchedule(key, m_EncryptKeys);
    explicit_bzero(key, sizeof(key));
    m_DecryptKeys = DesReverseKeySchedule(m_EncryptKeys);
    m_bKeyed = true;
    return SetIV(nullptr, error);
}

// The IV argument is ignored: any call restarts both directions from a zero block.
bool DESEncryption::SetIV(const unsigned char*, CApiError&)
{
    std::memset(m_EncryptChain, 0, sizeof(m_EncryptChain));
    std::memset(m_DecryptBlock, 0, sizeof(m_DecryptBlock));
    std::memset(m_DecryptPrevious, 0, sizeof(m_DecryptPrevious));
    return true;
}

bool DESEncryption::CheckUsable(CApiError& error) const
{
    if (!m_bKeyed)
        return Fail(error, "Internal Error: No DES key set (the installation's default DES key is missing)");
    return true;
}

// With nLength 20, nWhole is 16: two blocks are written and the last 4 bytes of pDst stay
// untouched, still with a true result.
bool DESEncryption::Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error)
{
    if (!CheckUsable(error))
        return false;
    // Whole blocks only: the bytes of a last partial block are left as
    // they are in the destination.
    const uint32_t nWhole = nLength - nLength % kBlockSize;
    for (uint32_t nOffset = 0; nOffset < nWhole; nOffset += kBlockSize) {
        // The chain holds the previous cipher block. It is enciphered in place, which works
        // because DesCryptBlock loads its whole input before it stores the output.
        XorBlock(m_EncryptChain, pSrc + nOffset);
        DesCryptBlock(m_EncryptKeys, m_EncryptChain, m_EncryptChain);
        std::memcpy(pDst + nOffset, m_EncryptChain, kBlockSize);
    }
    return true;
}

bool DESEncryption::Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error)
{
    if (!CheckUsable(error))
        return false;
    const uint32_t nWhole = nLength - nLength % kBlockSize;
    for (uint32_t nOffset = 0; nOffset < nWhole; nOffset += kBlockSize) {
        // Keep the cipher block first: the destination may be the source.
        std::memcpy(m_DecryptBlock, pSrc + nOffset, kBlockSize);
        DesCryptBlock(m_DecryptKeys, m_DecryptBlock, pDst + nOffset);
        XorBlock(pDst + nOffset, m_DecryptPrevious);
        std::memcpy(m_DecryptPrevious, m_DecryptBlock, kBlockSize);
    }
    return true;
}

int32_t DESEncryption::GetBlockSize()
{
    return static_cast<int32_t>(kBlockSize);
}
