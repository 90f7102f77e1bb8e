// The block compressor over the outside LZO plug-in (types 3 and 4): each
// object loads the plug-in for itself and works through its own contexts.
#include "api/compression.h"
#include "qvlocale/keyerror.h"
#include "platform/libraryloader.h"

namespace comp {

namespace {

template <typename T>
T Bind(CPlatformLibraryLoader& loader, const char* pszName)
{
    return reinterpret_cast<T>(loader.GetSymbol(pszName));
}

void SetNotAvailable(CApiError& error)
{
    SetKeyError(error, 0x301, "RODOZIRIZ_LZOPNOTAVAILABLE_ERR");
}

} // namespace

CLibraryBlockCompression::CLibraryBlockCompression(int32_t nType) : CCompression(nType) {}

CLibraryBlockCompression::~CLibraryBlockCompression()
{
    Unload();
}

void CLibraryBlockCompression::Unload()
{
    if (m_pCompressContext != nullptr && m_pfnCloseCompress != nullptr)
        m_pfnCloseCompress(m_pCompressContext);
    if (m_pDecompressContext != nullptr && m_pfnCloseDecompress != nullptr)
        m_pfnCloseDecompress(m_pDecompressContext);
    m_pCompressContext = nullptr;
    m_pDecompressContext = nullptr;
    m_pfnGetMaxCompLen = nullptr;
    m_pfnGetError = nullptr;
    m_pfnCompress = nullptr;
    m_pfnDecompress = nullptr;
    m_pfnInitCompress = nullptr;
    m_pfnInitDecompress = nullptr;
    m_pfnCloseCompress = nullptr;
    m_pfnCloseDecompress = nullptr;
    m_pLoader.reset();
}

bool CLibraryBlockCompression::Load(const char* pszPath, CApiError& error)
{
    Unload();
    auto pLoader = std::make_unique<CPlatformLibraryLoader>();
    std::string sLoaderError;
    if (pszPath == nullptr || !pLoader->Load(pszPath, sLoaderError)) {
        SetNotAvailable(error);
        return false;
    }
    auto pfnInit = Bind<PFN_Init>(*pLoader, "Init");
    const int nInit = pfnInit != nullptr ? pfnInit() : -1;
    m_pfnGetMaxCompLen = Bind<PFN_GetMaxCompLen>(*pLoader, "GetMaxCompLen");
    m_pfnGetError = Bind<PFN_GetError>(*pLoader, "GetError");
    m_pfnCompress = Bind<PFN_Compress>(*pLoader, "Compress");
    m_pfnDecompress = Bind<PFN_Compress>(*pLoader, "Decompress");
    m_pfnInitCompress = Bind<PFN_InitContext>(*pLoader, "InitCompress");
    m_pfnInitDecompress = Bind<PFN_InitContext>(*pLoader, "InitDecompress");
    m_pfnCloseCompress = Bind<PFN_CloseContext>(*pLoader, "CloseCompress");
    m_pfnCloseDecompress = Bind<PFN_CloseContext>(*pLoader, "CloseDecompress");
    m_pLoader = std::move(pLoader);

    const bool bAll = pfnInit != nullptr && m_pfnGetMaxCompLen != nullptr && m_pfnGetError != nullptr &&
                      m_pfnCompress != nullptr && m_pfnDecompress != nullptr && m_pfnInitCompress != nullptr &&
                      m_pfnInitDecompress != nullptr && m_pfnCloseCompress != nullptr &&
                      m_pfnCloseDecompress != nullptr;
    if (!bAll || nInit != 0) {
        Unload();
        SetNotAvailable(error);
        return false;
    }
    m_pCompressContext = m_pfnInitCompress();
    m_pDecompressContext = m_pfnInitDecompress();
    return true;
}

bool CLibraryBlockCompression::InitOutput(char* pOut, int32_t nOutSize, const char* pszKey, char*& pKeep,
                                          int32_t& nKeep, CApiError& error)
{
    if (!IsLoaded()) {
        SetNotAvailable(error);
        return false;
    }
    if (!CheckOutput(pOut, nOutSize, pszKey, error))
        return false;
    pKeep = pOut;
    nKeep = nOutSize;
    return true;
}

bool CLibraryBlockCompression::InitCompress(char* pOut, int32_t nOutSize, CApiError& error)
{
    return InitOutput(pOut, nOutSize, "RODOZIRIZ_COMPRESSION_ERR", m_pCompressOut, m_nCompressOutSize, error);
}

bool CLibraryBlockCompression::InitDecompress(char* pOut, int32_t nOutSize, CApiError& error)
{
    return InitOutput(pOut, nOutSize, "RODOZIRIZ_DECOMPRESSION_ERR", m_pDecompressOut, m_nDecompressOutSize, error);
}

bool CLibraryBlockCompression::SetDecompressOutput(char* pOut, int32_t nOutSize, CApiError& error)
{
    if (m_pDecompressOut == nullptr && IsLoaded()) {
        SetKeyError(error, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", "no decompression run started");
        return false;
    }
    // Every block is restored whole: the new place must hold the next block.
    return InitOutput(pOut, nOutSize, "RODOZIRIZ_DECOMPRESSION_ERR", m_pDecompressOut, m_nDecompressOutSize, error);
}

int32_t CLibraryBlockCompression::RunBlock(PFN_Compress pfnRun, void* pContext, char* pOut, int32_t nOutSize,
                                           const char* pIn, int32_t nLength, const char* pszKey, CApiError& error)
{
    if (!IsLoaded()) {
        SetNotAvailable(error);
        return COMPRESSION_FAILED;
    }
    if (!CheckOutput(pOut, nOutSize, pszKey, error) || !CheckInput(pIn, nLength, pszKey, error))
        return COMPRESSION_FAILED;
    uint32_t nOut = static_cast<uint32_t>(nOutSize);
    const int nResult = pfnRun(pContext, pOut, &nOut, pIn, static_cast<uint32_t>(nLength));
    if (nResult != 0) {
        const char* pszText = m_pfnGetError(nResult);
        SetKeyError(error, 0x301, pszKey, pszText != nullptr ? pszText : "");
        return COMPRESSION_FAILED;
    }
    // A plug-in that claims more than the buffer holds has written past it or
    // miscounts; neither result may be used.
    if (nOut > static_cast<uint32_t>(nOutSize)) {
        SetKeyError(error, 0x301, pszKey, "output length");
        return COMPRESSION_FAILED;
    }
    return static_cast<int32_t>(nOut);
}

int32_t CLibraryBlockCompression::CompressBlock(const char* pIn, int32_t nLength, CApiError& error)
{
    return RunBlock(m_pfnCompress, m_pCompressContext, m_pCompressOut, m_nCompressOutSize, pIn, nLength,
                    "RODOZIRIZ_COMPRESSION_ERR", error);
}

int32_t CLibraryBlockCompression::Decompress(const char* pIn, int32_t nLength, CApiError& error)
{
    return RunBlock(m_pfnDecompress, m_pDecompressContext, m_pDecompressOut, m_nDecompressOutSize, pIn, nLength,
                    "RODOZIRIZ_DECOMPRESSION_ERR", error);
}

int32_t CLibraryBlockCompression::Compress(const char*, int32_t, CApiError& error)
{
    SetKeyError(error, 0x301, "RODOZIRIZ_COMPRESSION_ERR", "Compress");
    return COMPRESSION_FAILED;
}

int32_t CLibraryBlockCompression::ContinueCompress(CApiError& error)
{
    SetKeyError(error, 0x301, "RODOZIRIZ_COMPRESSION_ERR", "ContinueCompress");
    return COMPRESSION_FAILED;
}

int32_t CLibraryBlockCompression::ContinueDecompress(CApiError&)
{
    return COMPRESSION_DONE;
}

bool CLibraryBlockCompression::ResetCompress(CApiError&)
{
    return true;
}

int32_t CLibraryBlockCompression::GetMaxCompressedLength(int32_t nLength)
{
    if (!IsLoaded())
        return -1;
    return m_pfnGetMaxCompLen(nLength);
}

} // namespace comp
