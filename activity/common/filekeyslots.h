// The three data keys an activity that decodes stored data holds (account,
// client, fixed) and the choice among them by a stored file's flags.
#pragma once

#include <cstddef>
#include <cstdint>

class CApiError;
class CEncryption;

// The key of data stored with the fixed-key flags: 32 zero bytes.  A stored
// format, not a secret of the installation; the same for every reader of
// such data.
constexpr size_t kFixedDataKeyLength = 32;

struct SFileKeySlots {
    static constexpr size_t kSlotSize = 128;

    // Fixed slot filled, the others zero, no account key.
    SFileKeySlots();
    // Wipes every slot.
    ~SFileKeySlots();
    SFileKeySlots(const SFileKeySlots&) = delete;
    SFileKeySlots& operator=(const SFileKeySlots&) = delete;

    // Copy at most kSlotSize bytes into a slot; the rest of it stays zero.
    void SetAccountKey(int32_t nType, const unsigned char* pKey, size_t nLength);
    void SetClientKey(int32_t nType, const unsigned char* pKey, size_t nLength);
    bool HasAccountKey() const { return nAccountKeyType >= 1 && nAccountKeyType <= 8; }

    int32_t nAccountKeyType = 0;
    int32_t nClientKeyType = 0;
    unsigned char account[kSlotSize];
    unsigned char client[kSlotSize];
    unsigned char fixed[kSlotSize];
};

// Key bytes of the data cipher of an encryption type code: DES 8, AES-128
// 16, AES-192 24, AES-256 32; 0 for no cipher and unknown codes.
int DataKeyLength(int32_t nType);

// Gives the cipher the key the flags select: 0x21000 the fixed slot, else
// 0x80001 the account slot (false with "RODOZIRIZ_REQ_ACCOUNT_KEY_ERR" when
// there is no account key), else the client slot.  A null cipher is
// "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR".
bool SetFileKey(CEncryption* pCipher, uint64_t nFlags, const SFileKeySlots& keys, CApiError& error);
