// The copying compressor (type 0), the plug-in path setting and the registry
// of compressors by type code.
#include "api/compression.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "qvlocale/keyerror.h"

namespace comp {

namespace {

// Guards g_sPluginDirectory; a leaf.
std::mutex g_PluginDirectoryMutex;
std::string g_sPluginDirectory;

} // namespace

void SetPluginDirectory(const std::string& sDirectory)
{
    std::lock_guard<std::mutex> lock(g_PluginDirectoryMutex);
    g_sPluginDirectory = sDirectory;
}

std::string GetPluginDirectory()
{
    std::lock_guard<std::mutex> lock(g_PluginDirectoryMutex);
    return g_sPluginDirectory;
}

std::string GetBlockPluginPath()
{
    std::string sPath = GetPluginDirectory();
    if (sPath.empty())
        return kBlockPluginFile;
    if (sPath.back() != '/')
        sPath += '/';
    return sPath + kBlockPluginFile;
}

bool CCompression::CheckOutput(const char* pOut, int32_t nOutSize, const char* pszKey, CApiError& error)
{
    if (pOut != nullptr && nOutSize > 0)
        return true;
    SetKeyError(error, 0x301, pszKey, "output buffer");
    return false;
}

bool CCompression::CheckInput(const char* pIn, int32_t nLength, const char* pszKey, CApiError& error)
{
    if (nLength >= 0 && (pIn != nullptr || nLength == 0))
        return true;
    SetKeyError(error, 0x301, pszKey, "input");
    return false;
}

// ---- EmptyCompression -------------------------------------------------------

bool EmptyCompression::InitCompress(char* pOut, int32_t nOutSize, CApiError& error)
{
    if (!CheckOutput(pOut, nOutSize, "RODOZIRIZ_COMPRESSION_ERR", error))
        return false;
    // Input left pending by an abandoned run may point at memory that is gone.
    m_Compress = Direction{pOut, pOut, nullptr, 0, nOutSize};
    return true;
}

bool EmptyCompression::InitDecompress(char* pOut, int32_t nOutSize, CApiError& error)
{
    if (!CheckOutput(pOut, nOutSize, "RODOZIRIZ_DECOMPRESSION_ERR", error))
        return false;
    m_Decompress = Direction{pOut, pOut, nullptr, 0, nOutSize};
    return true;
}

int32_t EmptyCompression::CopyChunk(Direction& dir)
{
    if (dir.nPending <= 0 || dir.pWrite == nullptr)
        return 0;
    const int32_t n = std::min(dir.nPending, dir.nOutSize);
    if (n <= 0)
        return 0;
    std::memcpy(dir.pWrite, dir.pPending, static_cast<size_t>(n));
    dir.pPending += n;
    dir.nPending -= n;
    return n;
}

bool EmptyCompression::Offer(Direction& dir, const char* pIn, int32_t nLength, const char* pszKey, CApiError& error)
{
    if (!CheckInput(pIn, nLength, pszKey, error) || !CheckOutput(dir.pOutStart, dir.nOutSize, pszKey, error))
        return false;
    dir.pPending = pIn;
    dir.nPending = nLength;
    return true;
}

int32_t EmptyCompression::Compress(const char* pIn, int32_t nLength, CApiError& error)
{
    if (!Offer(m_Compress, pIn, nLength, "RODOZIRIZ_COMPRESSION_ERR", error))
        return COMPRESSION_FAILED;
    return ContinueCompress(error);
}

int32_t EmptyCompression::CompressBlock(const char* pIn, int32_t nLength, CApiError& error)
{
    const int32_t n = Compress(pIn, nLength, error);
    return n == 0 ? COMPRESSION_DONE : n;
}

bool EmptyCompression::ResetCompress(CApiError&)
{
    m_Compress.pWrite = m_Compress.pOutStart;
    m_Decompress.pWrite = m_Decompress.pOutStart;
    return true;
}

int32_t EmptyCompression::ContinueCompress(CApiError&)
{
    return CopyChunk(m_Compress);
}

int32_t EmptyCompression::Decompress(const char* pIn, int32_t nLength, CApiError& error)
{
    if (!Offer(m_Decompress, pIn, nLength, "RODOZIRIZ_DECOMPRESSION_ERR", error))
        return COMPRESSION_FAILED;
    return ContinueDecompress(error);
}

bool EmptyCompression::SetDecompressOutput(char* pOut, int32_t nOutSize, CApiError& error)
{
    if (m_Decompress.pOutStart == nullptr) {
        SetKeyError(error, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", "no decompression run started");
        return false;
    }
    if (!CheckOutput(pOut, nOutSize, "RODOZIRIZ_DECOMPRESSION_ERR", error))
        return false;
    // The pending input stays pending: it is copied to the new place.
    m_Decompress.pOutStart = pOut;
    m_Decompress.pWrite = pOut;
    m_Decompress.nOutSize = nOutSize;
    return true;
}

int32_t EmptyCompression::ContinueDecompress(CApiError&)
{
    const int32_t n = CopyChunk(m_Decompress);
    return n == 0 ? COMPRESSION_DONE : n;
}

} // namespace comp

// ---- CCompressionCache --------------------------------------------------------

comp::CCompression* CCompressionCache::Get(int32_t nCode, CApiError& error)
{
    const int32_t nKey = nCode & 0xF;
    auto it = m_Map.find(nKey);
    if (it != m_Map.end())
        return it->second.get();

    std::unique_ptr<comp::CCompression> pNew;
    switch (nKey) {
    case comp::COMPRESSION_LZO:
    case comp::COMPRESSION_LZO_ALT: {
        auto pBlock = std::make_unique<comp::CLibraryBlockCompression>(comp::COMPRESSION_LZO);
        if (!pBlock->Load(comp::GetBlockPluginPath().c_str(), error))
            return nullptr;
        pNew = std::move(pBlock);
        break;
    }
    case comp::COMPRESSION_ZLIB:
        pNew = std::make_unique<comp::ZLIBCompression>();
        break;
    case comp::COMPRESSION_NONE:
        pNew = std::make_unique<comp::EmptyCompression>();
        break;
    default:
        SetKeyError(error, 0x301, "RODOZIRIZ_INVALID_COMPRESSION_TYPE_ERR");
        return nullptr;
    }
    comp::CCompression* pResult = pNew.get();
    m_Map.emplace(nKey, std::move(pNew));
    return pResult;
}
