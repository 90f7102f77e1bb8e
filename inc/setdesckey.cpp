#include "inc/setdesckey.h"

#include <algorithm>
#include <cstring>

#include "api/dataencryption.h"
#include "util/md5.h"

SetDescKey::SetDescKey(const uint8_t* pKey, uint32_t nKeyLength)
{
    if (pKey && nKeyLength != 0) {
        Length = std::min<uint32_t>(nKeyLength, sizeof Buffer);
        std::memcpy(Buffer, pKey, Length);
    }
}

SetDescKey::~SetDescKey()
{
    volatile uint8_t* p = Buffer;
    for (size_t i = 0; i < sizeof Buffer; ++i) p[i] = 0;
}

void SetDescKey::Digest(uint8_t* pDigest) const
{
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, Buffer, Length);
    Md5ContextFinish(pDigest, context);
}

bool SetDescKey::Encrypt(const uint8_t* pIV, uint8_t* pData, uint32_t nLength, CApiError& error) const
{
    CAESEncryption cipher(16);
    return cipher.SetKey(Buffer, error) && cipher.SetIV(pIV, error) && cipher.Encrypt(pData, pData, nLength, error);
}

bool SetDescKey::Decrypt(const uint8_t* pIV, uint8_t* pData, uint32_t nLength, CApiError& error) const
{
    CAESEncryption cipher(16);
    return cipher.SetKey(Buffer, error) && cipher.SetIV(pIV, error) && cipher.Decrypt(pData, pData, nLength, error);
}
