// Key handling of the checked forms (versions 6-8), shared by Save and the
// header check: a 32-byte key buffer holding the first min(length, 32) key
// bytes (the rest zero), its digest, and AES-128-CBC over the buffer's first
// 16 bytes.  Internal to inc/.
#pragma once

#include <cstdint>

class CApiError;

struct SetDescKey {
    uint8_t Buffer[32] = {};
    uint32_t Length = 0;  // key bytes copied, 0 without a key

    SetDescKey(const uint8_t* pKey, uint32_t nKeyLength);
    ~SetDescKey();  // wipes the buffer
    SetDescKey(const SetDescKey&) = delete;
    SetDescKey& operator=(const SetDescKey&) = delete;

    // MD5 of the copied key bytes (of an empty input without a key).
    void Digest(uint8_t* pDigest) const;
    // Enciphers or deciphers nLength bytes (a multiple of 16) in place; a
    // failure keeps the cipher's own error.
    bool Encrypt(const uint8_t* pIV, uint8_t* pData, uint32_t nLength, CApiError& error) const;
    bool Decrypt(const uint8_t* pIV, uint8_t* pData, uint32_t nLength, CApiError& error) const;
};
