#include "activity/validation/validationkeys.h"

#include <string.h>

#include "activity/common/filekeyslots.h"
#include "api/dataencryption.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/filerestore/keycookie.h"
#include "util/config/keyblocktransportkey.h"

namespace {

constexpr int32_t kValidationKeyErrorType = 0x301;
constexpr uint32_t kValidationKeyCipherBlock = 16;

// A plain key, wiped however the preparation ends.
struct WipedValidationKey {
    unsigned char bytes[kValidationKeyBlockSize] = {};
    ~WipedValidationKey() { explicit_bzero(bytes, sizeof(bytes)); }
};

bool IsValidationAccountKeyType(int32_t nType)
{
    return nType >= 1 && nType <= 8;
}

// The length byte read as a signed byte: above 127 it is negative.
bool ValidationKeyLengthFits(const char* pBlock)
{
    const int nLength = static_cast<signed char>(pBlock[0]);
    return nLength >= 1 && nLength <= kMaxValidationKeyLength;
}

bool DecipherValidationKeyBlock(const char* pBlock, const unsigned char* pTransportKey, WipedValidationKey& plain, CApiError& error)
{
    const uint32_t nLength = static_cast<unsigned char>(pBlock[0]);
    const uint32_t nCiphered = (nLength + kValidationKeyCipherBlock - 1) / kValidationKeyCipherBlock * kValidationKeyCipherBlock;
    memcpy(plain.bytes, pBlock + 1, nCiphered);
    CAESEncryption cipher(kKeyBlockTransportKeyLength);
    if (!cipher.SetKey(pTransportKey, error) || !cipher.SetIV(nullptr, error) ||
        !cipher.Decrypt(plain.bytes, plain.bytes, nCiphered, error))
        return false;
    // What follows the key in its last block is padding, not key.
    memset(plain.bytes + nLength, 0, sizeof(plain.bytes) - nLength);
    return true;
}

}  // namespace

bool PrepareValidationKeys(int32_t nAccountKeyType, const char* pAccountBlock, const char* pPrivateBlock,
                           int64_t nAccountId, int64_t nClientId, SFileKeySlots& keys, CApiError& error)
{
    const CKeyBlockTransportKeyCopy transportKey;
    if (!transportKey.Holds()) {
        SetKeyError(error, kValidationKeyErrorType, "QVERR_VALIDATION_NO_TRANSPORT_KEY");
        return false;
    }
    const bool bAccountKey = IsValidationAccountKeyType(nAccountKeyType);
    // Both lengths are checked before either block is deciphered.
    if (!ValidationKeyLengthFits(pPrivateBlock) || (bAccountKey && !ValidationKeyLengthFits(pAccountBlock))) {
        SetKeyError(error, kValidationKeyErrorType, "QVERR_INVALID_DATA_LEN");
        return false;
    }
    WipedValidationKey clientKey;
    WipedValidationKey accountKey;
    if (!DecipherValidationKeyBlock(pPrivateBlock, transportKey.Bytes(), clientKey, error) ||
        (bAccountKey && !DecipherValidationKeyBlock(pAccountBlock, transportKey.Bytes(), accountKey, error)))
        return false;
    if (!CheckClientEncryptionCookie(kValidationClientKeyType, clientKey.bytes, nClientId, error) ||
        (bAccountKey && !CheckAccountEncryptionCookie(nAccountKeyType, accountKey.bytes, nAccountId, error)))
        return false;
    keys.SetClientKey(kValidationClientKeyType, clientKey.bytes, sizeof(clientKey.bytes));
    if (bAccountKey)
        keys.SetAccountKey(nAccountKeyType, accountKey.bytes, sizeof(accountKey.bytes));
    return true;
}
