#include "api/channelcipher.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/algparam.h>
#include <crypto++/arc4.h>
#include <crypto++/argnames.h>
#include <crypto++/osrng.h>
#include <crypto++/salsa.h>

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/keyerror.h"

namespace {

// Records the keyed error and answers false, so callers can return it.
template <typename... Args>
bool FailCipher(CApiError& error, const char* pszKey, const Args&... args)
{
    SetKeyError(error, 0x301, pszKey, args...);
    return false;
}

// Fills the buffer from a new pool seeded by the operating system.
void FillRandom(unsigned char* pBuffer, size_t nLength)
{
    CryptoPP::AutoSeededRandomPool pool;
    pool.GenerateBlock(pBuffer, nLength);
}

} // namespace

CNoneEncryptionAlgorithm g_NoneEncryptionAlgorithm;
CMARC4EncryptionAlgorithm g_MARC4EncryptionAlgorithm;
CSalsa20EncryptionAlgorithm g_Salsa20EncryptionAlgorithm;

// ---- Stream ciphers --------------------------------------------------------

struct CMARC4StreamCipher::CState {
    CryptoPP::Weak::MARC4 cipher;
};

CMARC4StreamCipher::CMARC4StreamCipher(const unsigned char* pKey) : m_pState(std::make_unique<CState>())
{
    m_pState->cipher.SetKey(pKey, KEY_LENGTH,
                            CryptoPP::MakeParameters("DiscardBytes", int(DISCARD_BYTES)));
}

CMARC4StreamCipher::~CMARC4StreamCipher() = default;

void CMARC4StreamCipher::ProcessData(unsigned char* pBuffer, uint32_t nLength)
{
    m_pState->cipher.ProcessData(pBuffer, pBuffer, nLength);
}

void CMARC4StreamCipher::ProcessInto(const unsigned char* pIn, unsigned char* pOut, uint32_t nLength)
{
    m_pState->cipher.ProcessData(pOut, pIn, nLength);
}

struct CSalsa20_12_StreamCipher::CState {
    CryptoPP::Salsa20::Encryption cipher;
};

CSalsa20_12_StreamCipher::CSalsa20_12_StreamCipher(const unsigned char* pKey, const unsigned char* pIV)
    : m_pState(std::make_unique<CState>())
{
    m_pState->cipher.SetKey(pKey, KEY_LENGTH,
                            CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), ROUNDS)(
                                CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(pIV, IV_LENGTH, false)));
}

CSalsa20_12_StreamCipher::~CSalsa20_12_StreamCipher() = default;

void CSalsa20_12_StreamCipher::ProcessData(unsigned char* pBuffer, uint32_t nLength)
{
    m_pState->cipher.ProcessData(pBuffer, pBuffer, nLength);
}

void CSalsa20_12_StreamCipher::ProcessInto(const unsigned char* pIn, unsigned char* pOut, uint32_t nLength)
{
    m_pState->cipher.ProcessData(pOut, pIn, nLength);
}

// ---- Channel ciphers -------------------------------------------------------

CEncryptionAlgorithm::~CEncryptionAlgorithm() = default;

bool CEncryptionAlgorithm::CheckKeyLength(int nKeyLength, int nExpected, CApiError& error) const
{
    if (nKeyLength == nExpected)
        return true;
    return FailCipher(error, "QVERR_INVALID_KEY_LENGTH", CFormattableData(m_pszName));
}

bool CEncryptionAlgorithm::CheckKeyBufferSize(uint32_t nBufferSize, uint32_t nExpected, CApiError& error) const
{
    if (nBufferSize >= nExpected)
        return true;
    return FailCipher(error, "QVERR_NOT_ENOUGH_KEY_BUFF_SPACE",
                      CFormattableData(static_cast<int64_t>(nBufferSize)),
                      CFormattableData(static_cast<int64_t>(nExpected)));
}

bool CNoneEncryptionAlgorithm::CreateFilter(const unsigned char*, int nKeyLength, bool, CStreamFilter*& pFilter,
                                            CApiError& error) const
{
    if (!CheckKeyLength(nKeyLength, KEY_LENGTH, error))
        return false;
    pFilter = new CNoFilter;
    return true;
}

bool CEncryptionAlgorithm::GenerateRandomKey(unsigned char* pBuffer, uint32_t nBufferSize,
                                             uint32_t nLength, int32_t& nKeyLength,
                                             CApiError& error) const
{
    if (!CheckKeyBufferSize(nBufferSize, nLength, error))
        return false;
    FillRandom(pBuffer, nLength);
    nKeyLength = static_cast<int32_t>(nLength);
    return true;
}

bool CNoneEncryptionAlgorithm::GenerateKey(unsigned char*, uint32_t, int32_t& nKeyLength, CApiError&) const
{
    nKeyLength = 0;
    return true;
}

bool CMARC4EncryptionAlgorithm::CreateFilter(const unsigned char* pKey, int nKeyLength, bool bAcceptingSide,
                                             CStreamFilter*& pFilter, CApiError& error) const
{
    if (!CheckKeyLength(nKeyLength, KEY_LENGTH, error))
        return false;
    const unsigned char* pFirst = pKey;
    const unsigned char* pSecond = pKey + KEY_LENGTH / 2;
    // Accepting side: decipher with the first half, encipher with the second.
    auto* pDecode = new CMARC4StreamCipher(bAcceptingSide ? pFirst : pSecond);
    auto* pEncode = new CMARC4StreamCipher(bAcceptingSide ? pSecond : pFirst);
    pFilter = new CCryptoFilter(pDecode, pEncode);
    return true;
}

bool CMARC4EncryptionAlgorithm::GenerateKey(unsigned char* pBuffer, uint32_t nBufferSize, int32_t& nKeyLength,
                                            CApiError& error) const
{
    return GenerateRandomKey(pBuffer, nBufferSize, KEY_LENGTH, nKeyLength, error);
}

bool CSalsa20EncryptionAlgorithm::CreateFilter(const unsigned char* pKey, int nKeyLength, bool bAcceptingSide,
                                               CStreamFilter*& pFilter, CApiError& error) const
{
    if (!CheckKeyLength(nKeyLength, KEY_LENGTH, error))
        return false;
    const unsigned char* pFirst = pKey;
    const unsigned char* pSecond = pKey + KEY_LENGTH / 2;
    const unsigned char* pDecodeHalf = bAcceptingSide ? pFirst : pSecond;
    const unsigned char* pEncodeHalf = bAcceptingSide ? pSecond : pFirst;
    auto* pDecode =
        new CSalsa20_12_StreamCipher(pDecodeHalf, pDecodeHalf + CSalsa20_12_StreamCipher::KEY_LENGTH);
    auto* pEncode =
        new CSalsa20_12_StreamCipher(pEncodeHalf, pEncodeHalf + CSalsa20_12_StreamCipher::KEY_LENGTH);
    pFilter = new CCryptoFilter(pDecode, pEncode);
    return true;
}

bool CSalsa20EncryptionAlgorithm::GenerateKey(unsigned char* pBuffer, uint32_t nBufferSize, int32_t& nKeyLength,
                                              CApiError& error) const
{
    return GenerateRandomKey(pBuffer, nBufferSize, KEY_LENGTH, nKeyLength, error);
}
