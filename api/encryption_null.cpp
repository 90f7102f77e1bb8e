#include "api/dataencryption.h"

#include <cstring>

namespace {

void Copy(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength)
{
    if (pDst != pSrc && nLength > 0)
        std::memmove(pDst, pSrc, nLength);
}

} // namespace

bool NullEncryption::SetKey(const unsigned char*, CApiError&)
{
    return true;
}

bool NullEncryption::Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError&)
{
    Copy(pDst, pSrc, nLength);
    return true;
}

bool NullEncryption::SetIV(const unsigned char*, CApiError&)
{
    return true;
}

bool NullEncryption::Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError&)
{
    Copy(pDst, pSrc, nLength);
    return true;
}

int32_t NullEncryption::GetBlockSize()
{
    return 1;
}
