#include "system/stores/vsscompinfo.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/charbuffer.h"
#include "util/unicodeconv.h"

namespace vsscompinfo {
namespace {

constexpr int32_t kVssErrorType = 0x301;
constexpr size_t kBlockHeader = 3;
constexpr unsigned char kBlockStored = 0x80;

uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads a 32-bit count and that many bytes of UTF-16LE text at pos; false
// when either runs past nEnd, or (bTooLong set) the count is above nMax.
bool ReadText(const unsigned char* pBytes, int64_t& nPos, int64_t nEnd, uint32_t nMax, std::string& sText,
              bool& bTooLong)
{
    if (nEnd - nPos < 4)
        return false;
    const uint32_t nLength = ReadU32(pBytes + nPos);
    nPos += 4;
    if (nLength > nMax) {
        bTooLong = true;
        return false;
    }
    if (static_cast<int64_t>(nLength) > nEnd - nPos)
        return false;
    sText.clear();
    // An odd last byte is counted but not converted.
    unicode2str(reinterpret_cast<const char*>(pBytes + nPos), sText, static_cast<int>(nLength / 2), true);
    nPos += nLength;
    return true;
}

void PaddingError(CApiError& error, unsigned nPadding, size_t nHeld)
{
    SetKeyError(error, kVssErrorType, "QVERR_INVALID_DATA_PADDING", static_cast<int32_t>(nPadding),
                static_cast<int32_t>(nHeld));
}

}  // namespace
}  // namespace vsscompinfo

bool ParseVssComponents(VssComponentList& list, const unsigned char* pBytes, int64_t& nRemaining, bool bFinal,
                        bool bReset)
{
    using namespace vsscompinfo;
    if (bReset)
        list.entries.clear();
    int64_t nPos = 0;
    const int64_t nEnd = nRemaining;
    if (list.nVersion == 0) {
        if (nRemaining <= 0 || pBytes == nullptr || pBytes[0] == 0)
            return false;
        list.nVersion = pBytes[0];
        nPos = 1;
        nRemaining -= 1;
    }
    for (;;) {
        const int64_t r = nRemaining;
        if (!bFinal || r <= 0) {
            if (r <= kVssEntryReserve)
                return bFinal ? r == 0 : true;
        } else if (r < 4) {
            return false;
        }
        VssComponentEntry entry;
        int64_t nAt = nPos;
        // Before the last piece an entry that is not complete yet waits for
        // the next one; only a first text that is too long is an error.
        if (nEnd - nAt < 12)
            return !bFinal;
        entry.nFirst = static_cast<int32_t>(ReadU32(pBytes + nAt));
        entry.nSecond = static_cast<int32_t>(ReadU32(pBytes + nAt + 4));
        entry.nThird = static_cast<int32_t>(ReadU32(pBytes + nAt + 8));
        nAt += 12;
        bool bTooLong = false;
        if (!ReadText(pBytes, nAt, nEnd, kVssFirstTextMax, entry.sFirst, bTooLong) ||
            !ReadText(pBytes, nAt, nEnd, UINT32_MAX, entry.sSecond, bTooLong) ||
            !ReadText(pBytes, nAt, nEnd, UINT32_MAX, entry.sThird, bTooLong))
            return !bFinal && !bTooLong;
        list.entries.push_back(std::move(entry));
        nRemaining -= nAt - nPos;
        nPos = nAt;
    }
}

CVssCompInfoRestorer::CVssCompInfoRestorer() : m_pDigest(std::make_unique<CryptoPP::Weak1::MD5>()) {}

CVssCompInfoRestorer::~CVssCompInfoRestorer() = default;

bool CVssCompInfoRestorer::Begin(const extendfs::CDataHeader* pHeader, CApiError& error)
{
    if (pHeader == nullptr)
        return false;
    m_Header = *pHeader;
    m_bHasHeader = true;
    m_nKind = pHeader->compressionType;
    m_bFinal = false;
    m_nSkip = extendfs::DataHeaderSize(*pHeader) + 2ULL * pHeader->nameLength + pHeader->aclLength;
    m_bSignatureTaken = false;
    std::memset(m_Signature, 0, sizeof m_Signature);
    m_Input.clear();
    m_Input.reserve(kStartSize);
    m_nReadPos = 0;
    m_Output.clear();
    m_Output.reserve(kStartSize);
    m_Work.resize(kWorkSize);
    m_pDigest = std::make_unique<CryptoPP::Weak1::MD5>();
    m_nDigestState = 0;
    std::memset(m_Digest, 0, sizeof m_Digest);
    m_pCompressor = nullptr;
    // Blocks choose their own decompressor (stored or block-compressed), so
    // a stream of stored blocks needs no plug-in.
    if (m_nKind == comp::COMPRESSION_LZO)
        return true;
    m_pCompressor = m_Cache.Get(m_nKind, error);
    if (m_pCompressor == nullptr)
        return false;
    return m_pCompressor->InitDecompress(m_Work.data(), static_cast<int32_t>(m_Work.size()), error);
}

bool CVssCompInfoRestorer::AppendData(const unsigned char* pBytes, size_t nCount, CApiError& error)
{
    const size_t nSkip = static_cast<size_t>(std::min<uint64_t>(m_nSkip, nCount));
    m_nSkip -= nSkip;
    pBytes += nSkip;
    nCount -= nSkip;
    if (nCount == 0)
        return true;
    m_Input.insert(m_Input.end(), pBytes, pBytes + nCount);
    if ((m_Header.fileFlags & extendfs::kFileFlagSigned) != 0 && !m_bSignatureTaken) {
        if (Held() < kSignatureSize)
            return true;
        std::memcpy(m_Signature, m_Input.data() + m_nReadPos, kSignatureSize);
        m_bSignatureTaken = true;
        m_nReadPos += kSignatureSize;
    }
    return ProcessInput(error);
}

bool CVssCompInfoRestorer::Finish(CApiError& error)
{
    m_bFinal = true;
    return ProcessInput(error);
}

bool CVssCompInfoRestorer::TakeOutput(CCharBuffer& out, CApiError& error)
{
    if (!ProcessInput(error))
        return false;
    if (!m_Output.empty() && !out.Append(m_Output.data(), static_cast<unsigned>(m_Output.size()), &error))
        return false;
    m_Output.clear();
    return !m_bFinal || Held() == 0;
}

bool CVssCompInfoRestorer::VerifySignature(CApiError& error)
{
    if ((m_Header.fileFlags & extendfs::kFileFlagSigned) == 0)
        return true;
    if (m_nDigestState != 2) {
        m_pDigest->Final(m_Digest);
        m_nDigestState = 2;
    }
    if (std::memcmp(m_Digest, m_Signature, kSignatureSize) != 0) {
        SetKeyError(error, vsscompinfo::kVssErrorType, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR");
        return false;
    }
    return true;
}

bool CVssCompInfoRestorer::ProcessInput(CApiError& error)
{
    if (!m_bHasHeader)
        return false;
    // Nothing is body before the whole signature has arrived.
    if ((m_Header.fileFlags & extendfs::kFileFlagSigned) != 0 && !m_bSignatureTaken)
        return true;
    bool bOk = true;
    if (m_nKind == comp::COMPRESSION_LZO) {
        bOk = ProcessBlocks(error);
    } else if (m_nKind == comp::COMPRESSION_NONE) {
        size_t nDecode = 0;
        if (m_bFinal) {
            if (Held() > 0) {
                const unsigned nPadding = m_Input.back();
                if (nPadding > kMaxPadding || nPadding > Held()) {
                    vsscompinfo::PaddingError(error, nPadding, Held());
                    return false;
                }
                nDecode = Held() - nPadding;
                // The padding is consumed with the rest.
                bOk = DecodeChunk(m_Input.data() + m_nReadPos, nDecode, m_pCompressor, error);
                m_nReadPos = m_Input.size();
                nDecode = 0;
            }
        } else if (Held() > kMaxPadding) {
            // The last 16 bytes may be padding: they wait for the end.
            nDecode = Held() - kMaxPadding;
        }
        if (bOk && nDecode > 0) {
            bOk = DecodeChunk(m_Input.data() + m_nReadPos, nDecode, m_pCompressor, error);
            m_nReadPos += nDecode;
        }
    } else if (m_nKind == comp::COMPRESSION_LZO_ALT) {
        // One unit of the block compressor: it waits for its last byte.
        if (m_bFinal && Held() > 0) {
            bOk = DecodeWholeUnit(error);
            m_nReadPos = m_Input.size();
        }
    } else if (Held() > 0) {
        bOk = DecodeChunk(m_Input.data() + m_nReadPos, Held(), m_pCompressor, error);
        m_nReadPos = m_Input.size();
    }
    m_Input.erase(m_Input.begin(), m_Input.begin() + static_cast<std::ptrdiff_t>(m_nReadPos));
    m_nReadPos = 0;
    return bOk;
}

bool CVssCompInfoRestorer::ProcessBlocks(CApiError& error)
{
    using namespace vsscompinfo;
    while (Held() > kBlockHeader) {
        const unsigned char* pBlock = m_Input.data() + m_nReadPos;
        const unsigned char b = pBlock[0];
        const size_t nLength = static_cast<size_t>(pBlock[1]) | (static_cast<size_t>(pBlock[2]) << 8);
        const unsigned nPadding = b & 0x7f;
        if (nPadding > kMaxPadding) {
            PaddingError(error, nPadding, Held());
            return false;
        }
        // A block must hold its header and its padding; one that does not
        // would never be consumed.
        if (nLength < kBlockHeader + nPadding) {
            SetKeyError(error, kVssErrorType, "QVERR_INVALID_DATA_BLOCK_LENGTH", static_cast<int32_t>(nLength),
                        static_cast<int32_t>(nPadding));
            return false;
        }
        if (Held() < nLength)
            break;
        comp::CCompression* pCompressor =
            m_Cache.Get((b & kBlockStored) != 0 ? comp::COMPRESSION_NONE : comp::COMPRESSION_LZO, error);
        if (pCompressor == nullptr ||
            !pCompressor->InitDecompress(m_Work.data(), static_cast<int32_t>(m_Work.size()), error))
            return false;
        if (!DecodeChunk(pBlock + kBlockHeader, nLength - kBlockHeader - nPadding, pCompressor, error))
            return false;
        m_nReadPos += nLength;
    }
    return true;
}

bool CVssCompInfoRestorer::DecodeWholeUnit(CApiError& error)
{
    if (m_pCompressor == nullptr)
        return false;
    if (Held() > static_cast<size_t>(INT32_MAX)) {
        SetKeyError(error, vsscompinfo::kVssErrorType, "RODOZIRIZ_DECOMPRESSION_ERR", "unit too large");
        return false;
    }
    // The file's two size fields bound what the unit may restore to.
    std::vector<char> plain;
    if (!comp::DecompressWholeUnit(*m_pCompressor, reinterpret_cast<const char*>(m_Input.data() + m_nReadPos),
                                   static_cast<int32_t>(Held()), std::max(m_Header.fileSize, m_Header.streamSize),
                                   plain, error))
        return false;
    if (!plain.empty()) {
        const auto* pOut = reinterpret_cast<const unsigned char*>(plain.data());
        m_pDigest->Update(pOut, plain.size());
        m_nDigestState = 1;
        m_Output.insert(m_Output.end(), pOut, pOut + plain.size());
    }
    return true;
}

bool CVssCompInfoRestorer::DecodeChunk(const unsigned char* pBytes, size_t nCount, comp::CCompression* pCompressor,
                                       CApiError& error)
{
    if (nCount == 0)
        return true;
    if (pCompressor == nullptr)
        return false;
    int32_t n = pCompressor->Decompress(reinterpret_cast<const char*>(pBytes), static_cast<int32_t>(nCount), error);
    while (n != comp::COMPRESSION_DONE) {
        if (n < 0)
            return false;
        if (n > 0) {
            const auto* pOut = reinterpret_cast<const unsigned char*>(m_Work.data());
            m_pDigest->Update(pOut, static_cast<size_t>(n));
            m_nDigestState = 1;
            m_Output.insert(m_Output.end(), pOut, pOut + n);
        }
        if (!pCompressor->ResetCompress(error))
            return false;
        n = pCompressor->ContinueDecompress(error);
    }
    return true;
}

bool FeedVssComponentData(CVssCompInfoRestorer& restorer, const unsigned char* pData, size_t nLength,
                          CCharBuffer& out, VssComponentList& list, CApiError& error)
{
    const bool bFinal = nLength == 0;
    if (bFinal) {
        if (!restorer.Finish(error))
            return false;
    } else if (!restorer.AppendData(pData, nLength, error)) {
        return false;
    }
    if (!restorer.TakeOutput(out, error))
        return false;
    // Only bytes not yet parsed go to the parser: a final call with none
    // left (or a stream that decoded to nothing) parses nothing.
    if (out.m_nUsedLength > 0) {
        int64_t nRemaining = out.m_nUsedLength;
        if (!ParseVssComponents(list, reinterpret_cast<const unsigned char*>(out.m_pData), nRemaining, bFinal,
                                false)) {
            SetKeyError(error, vsscompinfo::kVssErrorType, "ERR_FAILED_PARSE_VSSCOMP_INFO");
            return false;
        }
        const uint32_t nConsumed = out.m_nUsedLength - static_cast<uint32_t>(nRemaining);
        if (nConsumed > 0) {
            std::memmove(out.m_pData, out.m_pData + nConsumed, static_cast<size_t>(nRemaining));
            out.m_nUsedLength = static_cast<uint32_t>(nRemaining);
        }
    }
    return !bFinal || restorer.VerifySignature(error);
}
