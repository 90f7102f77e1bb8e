/*
 * Runs AES in CBC mode through a pair of cipher objects that a library module makes, one per
 * direction, both keyed from m_Key. SetKey or SetIV creates the pair, and Encrypt and Decrypt fail
 * while it does not exist. Each direction has its own IV buffer, so encrypting and decrypting with
 * one object do not disturb each other's chaining state. COldAESEncryption is a variant on top
 * that adjusts the key's parity and starts from a zero IV.
 */
#include "api/dataencryption.h"

#include <cstring>
#include <string.h>

#include "qvcipher/encryptionlibrary.h"

namespace {

constexpr uint32_t kAesBlockSize = 16;

// The module's factories for one key length.
struct CAesFactories {
    uint32_t nKeyLength;
    IEncDataEncryptor* (IEncryptionLibrary::*pfnEncryptor)(const unsigned char*, const char*&);
    IEncDataDecryptor* (IEncryptionLibrary::*pfnDecryptor)(const unsigned char*, const char*&);
};

// Lengths are in bytes. The table also decides which lengths are valid: for one without a row,
// such as 20, FactoriesFor answers null and IsValidKeyLength false.
constexpr CAesFactories kFactories[] = {
    {16, &IEncryptionLibrary::Encryptor_AES128, &IEncryptionLibrary::Decryptor_AES128},
    {24, &IEncryptionLibrary::Encryptor_AES192, &IEncryptionLibrary::Decryptor_AES192},
    {32, &IEncryptionLibrary::Encryptor_AES256, &IEncryptionLibrary::Decryptor_AES256},
};

const CAesFactories* FactoriesFor(uint32_t nKeyLength)
{
    for (const auto& factories : kFactories) {
        if (factories.nKeyLength == nKeyLength)
            return &factories;
    }
    return nullptr;
}

} // namespace

// ------------------------------------------------------------ CAESEncryption

CAESEncryption::CAESEncryption(uint32_t nKeyLength) : m_nKeyLength(nKeyLength) {}

CAESEncryption::~CAESEncryption()
{
    ReleaseModuleObjects();
    explicit_bzero(m_Key, sizeof(m_Key));
}

bool CAESEncryption::IsValidKeyLength(uint32_t nKeyLength)
{
    return FactoriesFor(nKeyLength) != nullptr;
}

bool CAESEncryption::FailKeySize(CApiError& error)
{
    return Fail(error, "Internal Error: Invalid AES key size");
}

// Both pointers are nulled, so a second call, such as the destructor's after a failed remake,
// returns at once without asking for the library.
void CAESEncryption::ReleaseModuleObjects()
{
    if (!m_pEncryptor && !m_pDecryptor)
        return;
    IEncryptionLibrary* pLibrary = Library();
    pLibrary->Release(m_pEncryptor);
    pLibrary->Release(m_pDecryptor);
    m_pEncryptor = nullptr;
    m_pDecryptor = nullptr;
}

// Ends with both objects or neither: the old pair goes first, and an encryptor whose decryptor
// cannot be made is released again.
bool CAESEncryption::RemakeModuleObjects(CApiError& error)
{
    ReleaseModuleObjects();
    const CAesFactories* pFactories = FactoriesFor(m_nKeyLength);
    if (!pFactories)
        return FailKeySize(error);
    static constexpr const char* kPreset = "<UNKNOWN>";
    IEncryptionLibrary* pLibrary = Library();
    const char* pszError = kPreset;
    m_pEncryptor = (pLibrary->*pFactories->pfnEncryptor)(m_Key, pszError);
    if (!m_pEncryptor)
        return Fail(error, pszError ? pszError : kPreset);
    // The encryptor factory took pszError by reference and may have changed it, so the fallback
    // text is set again.
    pszError = kPreset;
    m_pDecryptor = (pLibrary->*pFactories->pfnDecryptor)(m_Key, pszError);
    if (!m_pDecryptor) {
        ReleaseModuleObjects();
        return Fail(error, pszError ? pszError : kPreset);
    }
    return true;
}

// pKey must hold m_nKeyLength bytes. Setting the key already in use keeps the objects and leaves
// the IVs as they are; they are zeroed only after the objects were made anew.
bool CAESEncryption::SetKey(const unsigned char* pKey, CApiError& error)
{
    // The stored key holds 32 bytes: refuse other lengths before reading.
    if (!IsValidKeyLength(m_nKeyLength))
        return FailKeySize(error);
    const bool bSameKey = std::memcmp(m_Key, pKey, m_nKeyLength) == 0;
    // The key is stored before the objects are made, so after a failure the same key compares
    // equal. Testing the pointers as well makes a repeated call try again.
    if (bSameKey && m_pEncryptor && m_pDecryptor)
        return true;
    if (!bSameKey)
        std::memcpy(m_Key, pKey, m_nKeyLength);
    if (!RemakeModuleObjects(error))
        return false;
    std::memset(m_EncryptionIV, 0, sizeof(m_EncryptionIV));
    std::memset(m_DecryptionIV, 0, sizeof(m_DecryptionIV));
    return true;
}

// Reads 16 bytes whatever the key length; null means a zero IV. Missing objects are made from the
// current m_Key, and if that fails the IVs keep their values.
bool CAESEncryption::SetIV(const unsigned char* pIV, CApiError& error)
{
    if ((!m_pEncryptor || !m_pDecryptor) && !RemakeModuleObjects(error))
        return false;
    if (pIV) {
        std::memcpy(m_EncryptionIV, pIV, kAesBlockSize);
        std::memcpy(m_DecryptionIV, pIV, kAesBlockSize);
    } else {
        std::memset(m_EncryptionIV, 0, sizeof(m_EncryptionIV));
        std::memset(m_DecryptionIV, 0, sizeof(m_DecryptionIV));
    }
    return true;
}

// pszPreset is the text reported when the module fails without giving a message or sets the
// pointer to null.
template <typename TModuleObject, typename TCbc>
bool CAESEncryption::RunCbc(TModuleObject* pObject, TCbc pfnCbc, unsigned char* pIV, unsigned char* pDst,
                            const unsigned char* pSrc, uint32_t nLength, const char* pszPreset, CApiError& error)
{
    if (!pObject)
        return Fail(error, "Internal Error: AES cipher used before its key or IV was set");
    const char* pszError = pszPreset;
    if (!(pObject->*pfnCbc)(pIV, pSrc, nLength, pDst, pszError))
        return Fail(error, pszError ? pszError : pszPreset);
    return true;
}

bool CAESEncryption::Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error)
{
    return RunCbc(m_pEncryptor, &IEncDataEncryptor::EncryptCBC, m_EncryptionIV, pDst, pSrc, nLength,
                  "<UNKNOWN> - Encrypt", error);
}

bool CAESEncryption::Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error)
{
    return RunCbc(m_pDecryptor, &IEncDataDecryptor::DecryptCBC, m_DecryptionIV, pDst, pSrc, nLength,
                  "<UNKNOWN> - Decrypt", error);
}

int32_t CAESEncryption::GetBlockSize()
{
    // AES blocks are 16 bytes whatever the key; before the module objects
    // exist the constant is answered rather than a size callers divide by.
    return static_cast<int32_t>(m_pEncryptor ? m_pEncryptor->GetBlockSize() : kAesBlockSize);
}

// --------------------------------------------------------- COldAESEncryption

COldAESEncryption::COldAESEncryption(uint32_t nKeyLength) : CAESEncryption(nKeyLength) {}

bool COldAESEncryption::SetKey(const unsigned char* pKey, CApiError& error)
{
    // An invalid length goes to the base for its error before the copy below, which could
    // otherwise overrun the 32-byte buffer.
    if (!IsValidKeyLength(KeyLength()))
        return CAESEncryption::SetKey(pKey, error);
    unsigned char adjusted[32];
    std::memcpy(adjusted, pKey, KeyLength());
    SetOddParity(adjusted, KeyLength());
    // The base SetKey leaves the IVs alone when the key is unchanged, so the SetIV call is what
    // restarts the chain every time.
    const bool bOk = CAESEncryption::SetKey(adjusted, error) && CAESEncryption::SetIV(nullptr, error);
    explicit_bzero(adjusted, sizeof(adjusted));
    return bOk;
}

bool COldAESEncryption::SetIV(const unsigned char*, CApiError& error)
{
    return CAESEncryption::SetIV(nullptr, error);
}
