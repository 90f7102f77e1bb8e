/*
 * Builds ciphers on first request and keeps one per type code, so repeated lookups share an object
 * and its state. Both lookups end in the same map.
 */
#include "api/encryptioncache.h"

namespace {

// Key bytes of AES type codes 3-5 and 6-8, in order.
constexpr uint32_t kAesKeyLengths[] = {16, 24, 32};

} // namespace

CEncryptionCache::~CEncryptionCache()
{
    Clear();
}

std::unique_ptr<CEncryption> CEncryptionCache::Create(int32_t nType)
{
    switch (nType) {
    case ENCRYPTION_TYPE_NONE:
        return std::make_unique<NullEncryption>();
    case ENCRYPTION_TYPE_DES:
        return std::make_unique<DESEncryption>();
    case ENCRYPTION_TYPE_OLD_AES128:
    case ENCRYPTION_TYPE_OLD_AES192:
    case ENCRYPTION_TYPE_OLD_AES256:
        // The case labels keep the index within the table: code 4 gives index 1, so 24 key bytes.
        return std::make_unique<COldAESEncryption>(kAesKeyLengths[nType - ENCRYPTION_TYPE_OLD_AES128]);
    case ENCRYPTION_TYPE_AES128:
    case ENCRYPTION_TYPE_AES192:
    case ENCRYPTION_TYPE_AES256:
        return std::make_unique<CAESEncryption>(kAesKeyLengths[nType - ENCRYPTION_TYPE_AES128]);
    default:
        return nullptr;
    }
}

CEncryption* CEncryptionCache::Get(int32_t nType)
{
    auto it = m_Ciphers.find(nType);
    if (it != m_Ciphers.end())
        return it->second.get();
    std::unique_ptr<CEncryption> pCipher = Create(nType);
    // Leaving before the emplace keeps null entries out of the map.
    if (!pCipher)
        return nullptr;
    return m_Ciphers.emplace(nType, std::move(pCipher)).first->second.get();
}

CEncryption* CEncryptionCache::GetLegacy(int32_t nType)
{
    // Code 7 becomes 4, so the caller shares the very object that Get(4) returns; other codes pass
    // unchanged.
    if (nType >= ENCRYPTION_TYPE_AES128 && nType <= ENCRYPTION_TYPE_AES256)
        nType -= ENCRYPTION_TYPE_AES128 - ENCRYPTION_TYPE_OLD_AES128;
    return Get(nType);
}

void CEncryptionCache::Clear()
{
    m_Ciphers.clear();
}
