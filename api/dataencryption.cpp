/*
 * Implements the throwing cipher operations on top of the error-reporting ones: each wrapper runs
 * the derived cipher's virtual overload with a local CApiError and lets ThrowOnFailure turn a
 * false result into an exception.
 */
#include "api/dataencryption.h"

#include <bit>
#include <memory>

#include "ombrixapi/apierror.h"

namespace {

constexpr int kExceptionCategory = 7;
constexpr short kCipherErrorType = 0x301;

// The throwing forms: a failure becomes a new ApiException carrying the
// error's number and, when there is one, its text.
void ThrowOnFailure(bool bOk, const CApiError& error)
{
    if (bOk)
        return;
    // Owned here until the throw, so an exception while it is being filled does not leak it.
    auto pException = std::make_unique<ApiException>();
    pException->setError(kExceptionCategory, static_cast<long>(error.m_nNumber), nullptr);
    if (!error.m_sText.empty())
        pException->addErrorText(error.m_sText.c_str());
    throw pException.release();
}

} // namespace

void SetOddParity(unsigned char* pBytes, size_t nLength)
{
    for (size_t i = 0; i < nLength; ++i) {
        // Flipping one bit makes an even count odd: 0x03 becomes 0x02, while 0x07 stays, so a
        // second pass changes nothing.
        if (std::popcount(static_cast<unsigned>(pBytes[i])) % 2 == 0)
            pBytes[i] ^= 1;
    }
}

CEncryption::~CEncryption() = default;

bool CEncryption::Fail(CApiError& error, const char* pszText)
{
    error.SetError(-1, pszText, kCipherErrorType);
    return false;
}

void CEncryption::SetKey(const unsigned char* pKey)
{
    CApiError error;
    // The error is passed by reference and the inner call finishes first, so ThrowOnFailure sees
    // what the cipher recorded.
    ThrowOnFailure(SetKey(pKey, error), error);
}

void CEncryption::Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength)
{
    CApiError error;
    ThrowOnFailure(Encrypt(pDst, pSrc, nLength, error), error);
}

void CEncryption::SetIV(const unsigned char* pIV)
{
    CApiError error;
    ThrowOnFailure(SetIV(pIV, error), error);
}

void CEncryption::Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength)
{
    CApiError error;
    ThrowOnFailure(Decrypt(pDst, pSrc, nLength, error), error);
}
