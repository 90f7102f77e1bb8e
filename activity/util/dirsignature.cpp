#include "activity/util/dirsignature.h"

// MD5 stands in Crypto++'s namespace of weak algorithms; the signature
// format is fixed, not a security measure.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>

void CDirSignatureCalculator::Add(int64_t a, int64_t b)
{
    if (a <= 0 || b <= 0)
        return;
    m_Pairs.emplace(a, b);
}

namespace {

void AppendLow32LittleEndian(std::string& sOut, int64_t nValue)
{
    const uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(nValue));
    for (int i = 0; i < 4; ++i)
        sOut.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

} // namespace

std::string CDirSignatureCalculator::SignatureInput() const
{
    std::string sInput;
    sInput.reserve(m_Pairs.size() * kRecordSize);
    for (const auto& pair : m_Pairs) {
        AppendLow32LittleEndian(sInput, pair.first);
        AppendLow32LittleEndian(sInput, pair.second);
    }
    return sInput;
}

void CDirSignatureCalculator::GetSignature(unsigned char* pSignature) const
{
    static_assert(CryptoPP::Weak::MD5::DIGESTSIZE == kSignatureSize, "MD5 digest size");
    const std::string sInput = SignatureInput();
    CryptoPP::Weak::MD5 md5;
    md5.CalculateDigest(pSignature, reinterpret_cast<const CryptoPP::byte*>(sInput.data()), sInput.size());
}
