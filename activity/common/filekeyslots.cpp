#include "activity/common/filekeyslots.h"

#include <algorithm>
#include <cstring>

#include "api/dataencryption.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

// Overwrites key bytes so that the compiler cannot drop the stores.
void WipeKeyBytes(void* p, size_t n)
{
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (n-- > 0)
        *q++ = 0;
}

}  // namespace

SFileKeySlots::SFileKeySlots()
{
    std::memset(account, 0, sizeof(account));
    std::memset(client, 0, sizeof(client));
    // The fixed key is all zero bytes, as is the rest of its slot.
    std::memset(fixed, 0, sizeof(fixed));
}

SFileKeySlots::~SFileKeySlots()
{
    WipeKeyBytes(account, sizeof(account));
    WipeKeyBytes(client, sizeof(client));
}

void SFileKeySlots::SetAccountKey(int32_t nType, const unsigned char* pKey, size_t nLength)
{
    nAccountKeyType = nType;
    WipeKeyBytes(account, sizeof(account));
    if (pKey != nullptr)
        std::memcpy(account, pKey, std::min(nLength, kSlotSize));
}

void SFileKeySlots::SetClientKey(int32_t nType, const unsigned char* pKey, size_t nLength)
{
    nClientKeyType = nType;
    WipeKeyBytes(client, sizeof(client));
    if (pKey != nullptr)
        std::memcpy(client, pKey, std::min(nLength, kSlotSize));
}

int DataKeyLength(int32_t nType)
{
    switch (nType) {
    case 2:
        return 8;
    case 3:
    case 6:
        return 16;
    case 4:
    case 7:
        return 24;
    case 5:
    case 8:
        return 32;
    default:
        return 0;
    }
}

bool SetFileKey(CEncryption* pCipher, uint64_t nFlags, const SFileKeySlots& keys, CApiError& error)
{
    if (pCipher == nullptr) {
        SetKeyError(error, 0x301, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR");
        return false;
    }
    const unsigned char* pKey = keys.client;
    if ((nFlags & 0x21000) != 0) {
        pKey = keys.fixed;
    } else if ((nFlags & 0x80001) != 0) {
        if (!keys.HasAccountKey()) {
            SetKeyError(error, 0x301, "RODOZIRIZ_REQ_ACCOUNT_KEY_ERR");
            return false;
        }
        pKey = keys.account;
    }
    return pCipher->SetKey(pKey, error);
}
