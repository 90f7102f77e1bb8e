#include "api/encryptedvalue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string.h>

#include "api/dataencryption.h"
#include "api/securerandom.h"
#include "qvlocale/keyerror.h"
#include "util/bigendian.h"
#include "platform/hextext.h"

namespace {

constexpr int32_t kSecretErrorType = 0x301;
constexpr size_t kIVLength = 16;
constexpr size_t kLengthFieldSize = 4;
constexpr size_t kAesBlock = 16;
constexpr size_t kKeyLength = 32;
constexpr size_t kWorkGranule = 1024;
// DecryptSettingValue's work area; values that fill it are refused.
constexpr size_t kSettingWorkArea = 1024;
// The length field has 4 bytes and the cipher takes 32-bit lengths: the
// largest value whose block (length field, value, pad) still fits.
constexpr size_t kMaxValueLength = std::numeric_limits<uint32_t>::max() - kLengthFieldSize - kAesBlock;

constexpr char kPrefixAes256[] = "aes-256-cbc$";
constexpr char kPrefixAes128[] = "aes-128-cbc$";
static_assert(sizeof(kPrefixAes256) - 1 == CEncryptedValue::PREFIX_LENGTH);
static_assert(sizeof(kPrefixAes128) - 1 == CEncryptedValue::PREFIX_LENGTH);

const char* PrefixOf(int nType)
{
    return nType == CEncryptedValue::TYPE_AES256 ? kPrefixAes256 : kPrefixAes128;
}

bool FailWithText(CApiError& error, const char* pszKey, const char* pszAddedText)
{
    SetKeyError(error, kSecretErrorType, pszKey);
    error.AddErrorText(pszAddedText);
    return false;
}

bool DecodeError(CApiError& error, const char* pszAddedText)
{
    return FailWithText(error, "ERR_DATA_DECODE_ERROR", pszAddedText);
}

bool EncodeError(CApiError& error, const char* pszAddedText)
{
    return FailWithText(error, "ERR_DATA_ENCODE_ERROR", pszAddedText);
}

// A zero-filled block of at least the requested size (raised to a multiple
// of 1024 bytes), wiped before it is released: it may hold plain values.
class CWipedBuffer {
public:
    CWipedBuffer() = default;
    CWipedBuffer(const CWipedBuffer&) = delete;
    CWipedBuffer& operator=(const CWipedBuffer&) = delete;
    ~CWipedBuffer()
    {
        if (m_pData) {
            explicit_bzero(m_pData, m_nSize);
            delete[] m_pData;
        }
    }

    bool Allocate(size_t nRequested, CApiError& error)
    {
        const size_t nGranules = nRequested / kWorkGranule + (nRequested % kWorkGranule != 0 ? 1 : 0);
        const size_t nSize = std::max<size_t>(nGranules, 1) * kWorkGranule;
        if (nGranules > std::numeric_limits<size_t>::max() / kWorkGranule ||
            !(m_pData = new (std::nothrow) unsigned char[nSize]())) {
            SetKeyError(error, kSecretErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nRequested));
            return false;
        }
        m_nSize = nSize;
        return true;
    }

    unsigned char* Data() { return m_pData; }

private:
    unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
};

// The installation's stored-secrets key; the mutex guards it and is a leaf.
struct CStoredSecretsKey {
    std::mutex mutex;
    unsigned char key[kKeyLength] = {};
    bool bSet = false;
};

CStoredSecretsKey& StoredSecretsKey()
{
    static CStoredSecretsKey key;
    return key;
}

// A copy of the key for one operation, wiped when it goes out of scope.
class CKeyCopy {
public:
    CKeyCopy()
    {
        CStoredSecretsKey& stored = StoredSecretsKey();
        std::lock_guard<std::mutex> guard(stored.mutex);
        m_bSet = stored.bSet;
        std::memcpy(m_Key, stored.key, sizeof(m_Key));
    }
    CKeyCopy(const CKeyCopy&) = delete;
    CKeyCopy& operator=(const CKeyCopy&) = delete;
    ~CKeyCopy() { explicit_bzero(m_Key, sizeof(m_Key)); }

    // False with the error filled when the installation has set no key.
    bool Check(CApiError& error) const
    {
        if (!m_bSet)
            SetKeyError(error, kSecretErrorType, "QVERR_STORED_SECRETS_KEY_MISSING");
        return m_bSet;
    }
    const unsigned char* Data() const { return m_Key; }

private:
    unsigned char m_Key[kKeyLength];
    bool m_bSet = false;
};

// One random source for the process; it serialises its callers.
CSecureRandom& Random()
{
    static CSecureRandom random;
    return random;
}

// Deciphers nLength bytes in place with AES-CBC under the stored-secrets key
// (its first nKeyLength bytes) from the IV (null: zero).
bool AesDecrypt(uint32_t nKeyLength, const unsigned char* pIV, unsigned char* pData, uint32_t nLength,
                CApiError& error)
{
    const CKeyCopy key;
    if (!key.Check(error))
        return false;
    CAESEncryption aes(nKeyLength);
    return aes.SetKey(key.Data(), error) && aes.SetIV(pIV, error) && aes.Decrypt(pData, pData, nLength, error);
}

// Checks the deciphered block (length field, value, pad) of nAvailable bytes
// and copies the value into the caller's buffer of nLength bytes.
bool TakeValueFromBlock(const unsigned char* pBlock, size_t nAvailable, unsigned char* pBuffer, size_t& nLength,
                        CApiError& error)
{
    if (nAvailable < kLengthFieldSize)
        return DecodeError(error, "invalid length");
    const uint32_t nValueLength = GetBigEndian32(pBlock);
    if (nValueLength > nAvailable - kLengthFieldSize)
        return DecodeError(error, "invalid length");
    const unsigned char* pValue = pBlock + kLengthFieldSize;
    const unsigned char nPad = static_cast<unsigned char>(nValueLength & 0xFF);
    const unsigned char* pEnd = pBlock + nAvailable;
    if (std::any_of(pValue + nValueLength, pEnd, [nPad](unsigned char c) { return c != nPad; }))
        return DecodeError(error, "invalid padding");
    // Never copy past the caller's buffer.
    if (nValueLength > nLength)
        return DecodeError(error, "invalid length");
    std::memcpy(pBuffer, pValue, nValueLength);
    nLength = nValueLength;
    return true;
}

} // namespace

CEncryptedValue::CEncryptedValue(int nType) : m_nType(nType) {}

void CEncryptedValue::SetStoredSecretsKey(const unsigned char key[32])
{
    CStoredSecretsKey& stored = StoredSecretsKey();
    std::lock_guard<std::mutex> guard(stored.mutex);
    std::memcpy(stored.key, key, kKeyLength);
    stored.bSet = true;
}

void CEncryptedValue::ClearStoredSecretsKey()
{
    CStoredSecretsKey& stored = StoredSecretsKey();
    std::lock_guard<std::mutex> guard(stored.mutex);
    explicit_bzero(stored.key, sizeof(stored.key));
    stored.bSet = false;
}

int CEncryptedValue::GetEffectiveType(const std::string& sText) const
{
    if (m_nType != TYPE_AES256 && m_nType != TYPE_AES128)
        return m_nType;
    if (sText.compare(0, PREFIX_LENGTH, PrefixOf(m_nType)) == 0)
        return m_nType;
    return m_nType == TYPE_AES256 ? TYPE_AES256_ZERO_IV : TYPE_DES;
}

bool CEncryptedValue::Encode(const unsigned char* pBytes, size_t nLength, std::string& sOut, CApiError& error) const
{
    sOut.clear();
    if (m_nType != TYPE_AES256 && m_nType != TYPE_AES128)
        return EncodeError(error, "invalid type");
    if (nLength > kMaxValueLength)
        return EncodeError(error, "invalid length");
    const CKeyCopy key;
    if (!key.Check(error))
        return false;

    const size_t nPad = (kAesBlock - (nLength + kLengthFieldSize) % kAesBlock) % kAesBlock;
    const size_t nBlock = kLengthFieldSize + nLength + nPad;
    CWipedBuffer work;
    if (!work.Allocate(kIVLength + kLengthFieldSize + nLength + kAesBlock, error))
        return false;
    unsigned char* pIV = work.Data();
    unsigned char* pBlock = pIV + kIVLength;
    PutBigEndian32(pBlock, static_cast<uint32_t>(nLength));
    if (nLength != 0)
        std::memcpy(pBlock + kLengthFieldSize, pBytes, nLength);
    std::memset(pBlock + kLengthFieldSize + nLength, static_cast<int>(nLength & 0xFF), nPad);

    if (!Random().Generate(pIV, kIVLength))
        return EncodeError(error, "no random data");
    CAESEncryption aes(m_nType == TYPE_AES256 ? 32 : 16);
    if (!aes.SetKey(key.Data(), error) || !aes.SetIV(pIV, error) ||
        !aes.Encrypt(pBlock, pBlock, static_cast<uint32_t>(nBlock), error))
        return false;

    std::string sText(PrefixOf(m_nType));
    const size_t nBytes = kIVLength + nBlock;
    sText.resize(PREFIX_LENGTH + 2 * nBytes);
    for (size_t i = 0; i < nBytes; ++i)
        ByteToHex(pIV[i], &sText[PREFIX_LENGTH + 2 * i]);
    sOut = std::move(sText);
    return true;
}

bool CEncryptedValue::Decode(const std::string& sText, unsigned char* pBuffer, size_t& nLength,
                             CApiError& error) const
{
    const int nEffective = GetEffectiveType(sText);
    const bool bCurrent = nEffective == TYPE_AES256 || nEffective == TYPE_AES128;
    const size_t nStart = bCurrent ? PREFIX_LENGTH : 0;
    const size_t nDigits = sText.size() - nStart;
    if (nDigits % 2 != 0 || !std::all_of(sText.begin() + static_cast<std::ptrdiff_t>(nStart), sText.end(), IsHexDigit))
        return DecodeError(error, "not hex data");
    if (nEffective < TYPE_DES || nEffective > TYPE_AES256)
        return DecodeError(error, "invalid type");
    const size_t nBytes = nDigits / 2;
    if (nBytes > std::numeric_limits<uint32_t>::max())
        return DecodeError(error, "invalid length");
    if (bCurrent && nBytes < kIVLength)
        return DecodeError(error, "invalid length");

    CWipedBuffer work;
    if (!work.Allocate(nBytes, error))
        return false;
    unsigned char* pData = work.Data();
    for (size_t i = 0; i < nBytes; ++i)
        pData[i] = HexPairToByte(&sText[nStart + 2 * i]);

    switch (nEffective) {
    case TYPE_DES: {
        DESEncryption des;
        if (!des.SetIV(nullptr, error) || !des.Decrypt(pData, pData, static_cast<uint32_t>(nBytes), error))
            return false;
        // The first 4 deciphered bytes carry nothing.
        if (nBytes < kLengthFieldSize)
            return DecodeError(error, "invalid length");
        return TakeValueFromBlock(pData + kLengthFieldSize, nBytes - kLengthFieldSize, pBuffer, nLength, error);
    }
    case TYPE_AES256_ZERO_IV: {
        if (!AesDecrypt(32, nullptr, pData, static_cast<uint32_t>(nBytes), error))
            return false;
        // No length field: every deciphered byte that fits is the value.
        const size_t nCopy = std::min(nBytes, nLength);
        if (nCopy != 0)
            std::memcpy(pBuffer, pData, nCopy);
        nLength = nCopy;
        return true;
    }
    default: {
        const uint32_t nKeyLength = nEffective == TYPE_AES256 ? 32 : 16;
        unsigned char* pBlock = pData + kIVLength;
        const size_t nAvailable = nBytes - kIVLength;
        if (!AesDecrypt(nKeyLength, pData, pBlock, static_cast<uint32_t>(nAvailable), error))
            return false;
        return TakeValueFromBlock(pBlock, nAvailable, pBuffer, nLength, error);
    }
    }
}

bool CEncryptedValue::SetValue(const char* pszText, bool bStored, CApiError& error)
{
    const char* pszValue = pszText ? pszText : "";
    return SetValueData(reinterpret_cast<const unsigned char*>(pszValue), std::strlen(pszValue), bStored, error);
}

bool CEncryptedValue::SetValueData(const unsigned char* pBytes, size_t nLength, bool bStored, CApiError& error)
{
    if (!bStored) {
        // Encode empties the text it is given, so a failure leaves it empty.
        return Encode(pBytes, nLength, m_sStored, error);
    }
    std::string sText(reinterpret_cast<const char*>(pBytes), nLength);
    const int nEffective = GetEffectiveType(sText);
    if (nEffective == m_nType && (m_nType == TYPE_AES256 || m_nType == TYPE_AES128)) {
        m_sStored = std::move(sText);
        return true;
    }
    // An older form: decode it and encode the value in this object's form.
    CWipedBuffer plain;
    if (!plain.Allocate(nLength, error))
        return false;
    size_t nPlain = nLength;
    if (!Decode(sText, plain.Data(), nPlain, error))
        return false;
    return Encode(plain.Data(), nPlain, m_sStored, error);
}

bool CEncryptedValue::GetPlainValue(std::string& sOut, bool bStored, CApiError& error) const
{
    sOut.clear();
    if (bStored) {
        sOut = m_sStored;
        return true;
    }
    // No form yields more bytes than half its digits.
    size_t nPlain = m_sStored.size() / 2;
    CWipedBuffer plain;
    if (!plain.Allocate(nPlain, error) || !Decode(m_sStored, plain.Data(), nPlain, error))
        return false;
    sOut.assign(reinterpret_cast<const char*>(plain.Data()), nPlain);
    return true;
}

bool CEncryptedValue::GetPlainValueToBuffer(unsigned char* pBuffer, size_t& nLength, bool bStored,
                                            CApiError& error) const
{
    if (!bStored)
        return Decode(m_sStored, pBuffer, nLength, error);
    if (m_sStored.size() >= nLength)
        return DecodeError(error, "invalid length");
    std::memcpy(pBuffer, m_sStored.c_str(), m_sStored.size() + 1);
    nLength = m_sStored.size();
    return true;
}

bool CEncryptedValue::DecryptSettingValue(std::string& sText, CApiError& error)
{
    const CEncryptedValue value(TYPE_AES256);
    CWipedBuffer plain;
    if (!plain.Allocate(kSettingWorkArea, error))
        return false;
    size_t nPlain = kSettingWorkArea;
    if (!value.Decode(sText, plain.Data(), nPlain, error))
        return false;
    // A value that fills the work area may have been cut (the older form has
    // no length field): refuse it rather than hand back part of it.
    if (nPlain >= kSettingWorkArea)
        return DecodeError(error, "invalid length");
    // Settings are texts: the value ends at its first NUL, which also drops
    // the zero fill the older form carries behind the text.
    const unsigned char* pData = plain.Data();
    sText.assign(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nPlain));
    return true;
}
