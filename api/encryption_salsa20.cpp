#include "api/dataencryption.h"

#include <crypto++/algparam.h>
#include <crypto++/argnames.h>
#include <crypto++/salsa.h>

#include <cstring>
#include <string.h>

namespace {

constexpr size_t kSalsaKeyLength = 32;
constexpr size_t kSalsaIVLength = 8;

uint32_t SupportedRounds(uint32_t nRounds)
{
    return (nRounds == 8 || nRounds == 12 || nRounds == 20) ? nRounds : 12;
}

} // namespace

struct CSalsa20Encryption::CKeystreams {
    CryptoPP::Salsa20::Encryption encipher;
    CryptoPP::Salsa20::Encryption decipher;
};

CSalsa20Encryption::CSalsa20Encryption(uint32_t nRounds) : m_nRounds(SupportedRounds(nRounds)) {}

CSalsa20Encryption::~CSalsa20Encryption()
{
    explicit_bzero(m_Key, sizeof(m_Key));
}

bool CSalsa20Encryption::SetKey(const unsigned char* pKey, CApiError&)
{
    if (std::memcmp(m_Key, pKey, kSalsaKeyLength) != 0) {
        std::memcpy(m_Key, pKey, kSalsaKeyLength);
        std::memset(m_IV, 0, sizeof(m_IV));
    }
    return true;
}

bool CSalsa20Encryption::SetIV(const unsigned char* pIV, CApiError&)
{
    if (pIV)
        std::memcpy(m_IV, pIV, kSalsaIVLength);
    else
        std::memset(m_IV, 0, sizeof(m_IV));
    if (!m_pKeystreams)
        m_pKeystreams = std::make_unique<CKeystreams>();
    const auto parameters = CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), static_cast<int>(m_nRounds))(
        CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(m_IV, kSalsaIVLength, false));
    m_pKeystreams->encipher.SetKey(m_Key, kSalsaKeyLength, parameters);
    m_pKeystreams->decipher.SetKey(m_Key, kSalsaKeyLength, parameters);
    return true;
}

bool CSalsa20Encryption::Process(bool bEncipher, unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength,
                                 const uint64_t* pPosition, CApiError& error)
{
    if (!m_pKeystreams)
        return Fail(error, "Internal Error: Salsa20 cipher used before its IV was set");
    CryptoPP::Salsa20::Encryption& keystream = bEncipher ? m_pKeystreams->encipher : m_pKeystreams->decipher;
    if (pPosition)
        keystream.Seek(*pPosition);
    if (nLength > 0)
        keystream.ProcessData(pDst, pSrc, nLength);
    return true;
}

bool CSalsa20Encryption::Encrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error)
{
    return Process(true, pDst, pSrc, nLength, nullptr, error);
}

bool CSalsa20Encryption::Decrypt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength, CApiError& error)
{
    return Process(false, pDst, pSrc, nLength, nullptr, error);
}

bool CSalsa20Encryption::EncryptAt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength,
                                   uint64_t nPosition, CApiError& error)
{
    return Process(true, pDst, pSrc, nLength, &nPosition, error);
}

bool CSalsa20Encryption::DecryptAt(unsigned char* pDst, const unsigned char* pSrc, uint32_t nLength,
                                   uint64_t nPosition, CApiError& error)
{
    return Process(false, pDst, pSrc, nLength, &nPosition, error);
}

int32_t CSalsa20Encryption::GetBlockSize()
{
    return 1;
}
