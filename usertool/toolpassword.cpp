#include "usertool/toolpassword.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string.h>
#include <vector>

#include "api/dataencryption.h"
#include "api/securerandom.h"
#include "ombrixapi/apierror.h"
#include "platform/hextext.h"
#include "qvlocale/keyerror.h"

namespace toolpassword {
namespace {

constexpr int32_t kPasswordErrorType = 0x301;
constexpr size_t kIVLength = 16;
constexpr size_t kLengthField = 4;
constexpr size_t kBlock = 16;

bool DecodeError(CApiError& error, const char* pszAdded)
{
    SetKeyError(error, kPasswordErrorType, "ERR_DATA_DECODE_ERROR");
    error.AddErrorText(pszAdded);
    return false;
}

// A zero-filled work buffer wiped before it is released.
class CWorkBuffer {
public:
    CWorkBuffer() = default;
    CWorkBuffer(const CWorkBuffer&) = delete;
    CWorkBuffer& operator=(const CWorkBuffer&) = delete;
    ~CWorkBuffer()
    {
        if (m_pData != nullptr) {
            explicit_bzero(m_pData, m_nSize);
            delete[] m_pData;
        }
    }
    bool Allocate(size_t nSize, CApiError& error)
    {
        m_pData = new (std::nothrow) unsigned char[nSize == 0 ? 1 : nSize]();
        if (m_pData == nullptr) {
            SetKeyError(error, kPasswordErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nSize));
            return false;
        }
        m_nSize = nSize;
        return true;
    }
    unsigned char* Data() { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
};

CSecureRandom& RandomSource()
{
    static CSecureRandom random;
    return random;
}

} // namespace
} // namespace toolpassword

using namespace toolpassword;

bool IsToolPasswordText(const std::string& sText)
{
    return sText.compare(0, kToolPasswordMarkerLength, kToolPasswordMarker) == 0;
}

CToolPasswordValue::CToolPasswordValue(const ToolPasswordKey& key) : m_Key(key) {}

CToolPasswordValue::~CToolPasswordValue()
{
    explicit_bzero(m_Key.data(), m_Key.size());
    if (!m_sStored.empty())
        explicit_bzero(m_sStored.data(), m_sStored.size());
}

bool CToolPasswordValue::SetValue(const std::string& sText, bool bAlreadyStored, CApiError& error)
{
    return SetValueData(reinterpret_cast<const unsigned char*>(sText.data()), sText.size(), bAlreadyStored, error);
}

bool CToolPasswordValue::SetValueData(const unsigned char* pData, size_t nLength, bool bAlreadyStored,
                                      CApiError& error)
{
    if (bAlreadyStored) {
        m_sStored.assign(reinterpret_cast<const char*>(pData), nLength);
        return true;
    }
    std::string sText;
    if (!Encode(pData, nLength, sText, error)) {
        m_sStored.clear();
        return false;
    }
    m_sStored.swap(sText);
    return true;
}

bool CToolPasswordValue::GetPlainValue(std::string& sOut, bool bStoredIsPlain, CApiError& error) const
{
    sOut.clear();
    if (bStoredIsPlain) {
        sOut = m_sStored;
        return true;
    }
    CWorkBuffer buffer;
    if (!buffer.Allocate(m_sStored.size(), error))
        return false;
    unsigned nLength = static_cast<unsigned>(buffer.Size());
    if (!Decode(m_sStored, buffer.Data(), nLength, error))
        return false;
    sOut.assign(reinterpret_cast<const char*>(buffer.Data()), nLength);
    return true;
}

bool CToolPasswordValue::GetPlainValueToBuffer(char* pBuffer, unsigned& nLength, bool bStoredIsPlain,
                                               CApiError& error) const
{
    if (bStoredIsPlain) {
        if (m_sStored.size() > nLength)
            return DecodeError(error, "invalid length");
        std::memcpy(pBuffer, m_sStored.data(), m_sStored.size());
        nLength = static_cast<unsigned>(m_sStored.size());
        return true;
    }
    return Decode(m_sStored, reinterpret_cast<unsigned char*>(pBuffer), nLength, error);
}

bool CToolPasswordValue::Encode(const unsigned char* pData, size_t nLength, std::string& sOut,
                                CApiError& error) const
{
    if (nLength > UINT32_MAX - kLengthField - kBlock - kIVLength) {
        SetKeyError(error, kPasswordErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nLength));
        return false;
    }
    const size_t nPad = (kBlock - (kLengthField + nLength) % kBlock) % kBlock;
    const size_t nBlock = kLengthField + nLength + nPad;
    CWorkBuffer buffer;
    if (!buffer.Allocate(kIVLength + nBlock, error))
        return false;
    unsigned char* p = buffer.Data();
    const uint32_t n = static_cast<uint32_t>(nLength);
    p[16] = static_cast<unsigned char>(n >> 24);
    p[17] = static_cast<unsigned char>(n >> 16);
    p[18] = static_cast<unsigned char>(n >> 8);
    p[19] = static_cast<unsigned char>(n);
    if (nLength != 0)
        std::memcpy(p + 20, pData, nLength);
    std::memset(p + 20 + nLength, static_cast<unsigned char>(n & 0xFF), nPad);
    if (!RandomSource().Generate(p, kIVLength)) {
        SetKeyError(error, kPasswordErrorType, "ERR_DATA_ENCODE_ERROR");
        error.AddErrorText("no random data");
        return false;
    }
    CAESEncryption aes(16);
    if (!aes.SetKey(m_Key.data(), error) || !aes.SetIV(p, error) ||
        !aes.Encrypt(p + kIVLength, p + kIVLength, static_cast<uint32_t>(nBlock), error))
        return false;
    sOut.assign(kToolPasswordMarker);
    sOut.reserve(kToolPasswordMarkerLength + 2 * buffer.Size());
    char digits[2];
    for (size_t i = 0; i < buffer.Size(); ++i) {
        ByteToHex(p[i], digits);
        sOut.append(digits, 2);
    }
    return true;
}

bool CToolPasswordValue::Decode(const std::string& sText, unsigned char* pBuffer, unsigned& nLength,
                                CApiError& error) const
{
    if (!IsToolPasswordText(sText))
        return DecodeError(error, "wrong start");
    const size_t nDigits = sText.size() - kToolPasswordMarkerLength;
    if (nDigits % 2 != 0)
        return DecodeError(error, "not hex data");
    for (size_t i = kToolPasswordMarkerLength; i < sText.size(); ++i) {
        if (!IsHexDigit(sText[i]))
            return DecodeError(error, "not hex data");
    }
    const size_t nBytes = nDigits / 2;
    if (nBytes < kIVLength + kBlock || (nBytes - kIVLength) % kBlock != 0 || nBytes > UINT32_MAX)
        return DecodeError(error, "invalid length");
    CWorkBuffer buffer;
    if (!buffer.Allocate(nBytes, error))
        return false;
    unsigned char* p = buffer.Data();
    for (size_t i = 0; i < nBytes; ++i)
        p[i] = HexPairToByte(sText.data() + kToolPasswordMarkerLength + 2 * i);
    CAESEncryption aes(16);
    if (!aes.SetKey(m_Key.data(), error) || !aes.SetIV(p, error) ||
        !aes.Decrypt(p + kIVLength, p + kIVLength, static_cast<uint32_t>(nBytes - kIVLength), error))
        return false;
    const unsigned char* pBlock = p + kIVLength;
    const uint32_t n = (uint32_t{pBlock[0]} << 24) | (uint32_t{pBlock[1]} << 16) | (uint32_t{pBlock[2]} << 8) |
                       uint32_t{pBlock[3]};
    if (n > nBytes - kIVLength - kLengthField)
        return DecodeError(error, "invalid length");
    for (size_t i = kLengthField + n; i < nBytes - kIVLength; ++i) {
        if (pBlock[i] != static_cast<unsigned char>(n & 0xFF))
            return DecodeError(error, "invalid padding");
    }
    if (n > nLength)
        return DecodeError(error, "invalid length");
    if (n != 0)
        std::memcpy(pBuffer, pBlock + kLengthField, n);
    nLength = n;
    return true;
}
