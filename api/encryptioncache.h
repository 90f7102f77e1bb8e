// The registry of data ciphers by encryption type code.  Each owning object
// (a reader or writer of stored data) has its own registry; it is not shared
// and has no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "api/dataencryption.h"

// The encryption type codes stored with enciphered data.
enum EncryptionType : int32_t {
    ENCRYPTION_TYPE_NONE = 1,
    ENCRYPTION_TYPE_DES = 2,
    ENCRYPTION_TYPE_OLD_AES128 = 3,
    ENCRYPTION_TYPE_OLD_AES192 = 4,
    ENCRYPTION_TYPE_OLD_AES256 = 5,
    ENCRYPTION_TYPE_AES128 = 6,
    ENCRYPTION_TYPE_AES192 = 7,
    ENCRYPTION_TYPE_AES256 = 8,
};

class CEncryptionCache {
public:
    CEncryptionCache() = default;
    ~CEncryptionCache();
    CEncryptionCache(const CEncryptionCache&) = delete;
    CEncryptionCache& operator=(const CEncryptionCache&) = delete;

    // The cipher of the type code, made on first request and kept (with its
    // key and chaining state) until Clear; null for a code outside 1-8, and
    // nothing is kept then.  The registry owns the cipher.
    CEncryption* Get(int32_t nType);
    // The same, except that codes 6-8 are answered with the ciphers of 3-5.
    CEncryption* GetLegacy(int32_t nType);
    // Deletes every cached cipher.
    void Clear();

    size_t GetCount() const { return m_Ciphers.size(); }

    // A new cipher of the type code, or null for an unknown code.
    static std::unique_ptr<CEncryption> Create(int32_t nType);

private:
    std::map<int32_t, std::unique_ptr<CEncryption>> m_Ciphers;
};
