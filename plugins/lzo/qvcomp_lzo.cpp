// LZO block compression plug-in.  Each call compresses one whole block into
// one self-checking unit that "Decompress" turns back into exactly the input:
//
//   4 bytes  input length, big-endian
//   4 bytes  Adler-32 of the input, big-endian
//   n bytes  LZO1X-1 data
//
// The header lets "Decompress" refuse a buffer that is too small before it
// writes anything and refuse damaged blocks instead of handing back wrong
// bytes.  The compressor never writes past the caller's buffer: when the
// buffer is smaller than the worst case the block goes through a scratch
// buffer of the context and is copied only if it fits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <lzo/lzo1x.h>

#define QV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Result : int {
    RESULT_OK = 0,
    RESULT_NO_MEMORY = 1,
    RESULT_OUTPUT_TOO_SMALL = 2,
    RESULT_CORRUPT = 3,
    RESULT_BAD_ARGUMENT = 4,
    RESULT_INTERNAL = 5,
    RESULT_CHECKSUM = 6,
    RESULT_TOO_LARGE = 7,
};

constexpr uint32_t kHeader = 8;
// The largest input handed to one call: the worst case must fit an int.
constexpr uint64_t kMaxInput = 0x70000000u;

uint64_t WorstCase(uint64_t n)
{
    // LZO1X worst case for incompressible input, plus the header.
    return n + n / 16 + 64 + 3 + kHeader;
}

struct CompressContext {
    // Work memory of the LZO1X-1 compressor, aligned as the library needs.
    lzo_align_t aWork[(LZO1X_1_MEM_COMPRESS + sizeof(lzo_align_t) - 1) / sizeof(lzo_align_t)];
    std::vector<unsigned char> scratch;
};

struct DecompressContext {
    int nUnused = 0;
};

void PutBE32(unsigned char* p, uint32_t n)
{
    p[0] = static_cast<unsigned char>(n >> 24);
    p[1] = static_cast<unsigned char>(n >> 16);
    p[2] = static_cast<unsigned char>(n >> 8);
    p[3] = static_cast<unsigned char>(n);
}

uint32_t GetBE32(const unsigned char* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Compresses into pOut, which holds at least WorstCase(nIn) bytes.
int CompressInto(CompressContext* pContext, unsigned char* pOut, uint32_t* pnOut, const unsigned char* pIn,
                 uint32_t nIn)
{
    lzo_uint nPacked = 0;
    static const unsigned char kEmpty = 0;
    const int nLzo = lzo1x_1_compress(nIn != 0 ? pIn : &kEmpty, nIn, pOut + kHeader, &nPacked, pContext->aWork);
    if (nLzo != LZO_E_OK)
        return RESULT_INTERNAL;
    PutBE32(pOut, nIn);
    PutBE32(pOut + 4, static_cast<uint32_t>(lzo_adler32(1, nIn != 0 ? pIn : &kEmpty, nIn)));
    *pnOut = static_cast<uint32_t>(nPacked + kHeader);
    return RESULT_OK;
}

} // namespace

QV_PLUGIN_EXPORT int Init()
{
    return lzo_init() == LZO_E_OK ? 0 : -1;
}

QV_PLUGIN_EXPORT int GetMaxCompLen(int nLength)
{
    if (nLength < 0 || static_cast<uint64_t>(nLength) > kMaxInput)
        return -1;
    return static_cast<int>(WorstCase(static_cast<uint64_t>(nLength)));
}

QV_PLUGIN_EXPORT const char* GetError(int nCode)
{
    switch (nCode) {
    case RESULT_OK: return "no error";
    case RESULT_NO_MEMORY: return "not enough memory";
    case RESULT_OUTPUT_TOO_SMALL: return "the output buffer is too small for the block";
    case RESULT_CORRUPT: return "the compressed block is damaged";
    case RESULT_BAD_ARGUMENT: return "invalid argument";
    case RESULT_INTERNAL: return "internal compressor error";
    case RESULT_CHECKSUM: return "the checksum of the restored block does not match";
    case RESULT_TOO_LARGE: return "the block is too large";
    default: return "unknown error";
    }
}

QV_PLUGIN_EXPORT void* InitCompress()
{
    return new (std::nothrow) CompressContext();
}

QV_PLUGIN_EXPORT void* InitDecompress()
{
    return new (std::nothrow) DecompressContext();
}

QV_PLUGIN_EXPORT void CloseCompress(void* pContext)
{
    delete static_cast<CompressContext*>(pContext);
}

QV_PLUGIN_EXPORT void CloseDecompress(void* pContext)
{
    delete static_cast<DecompressContext*>(pContext);
}

QV_PLUGIN_EXPORT int Compress(void* pCtx, char* pOut, uint32_t* pnOut, const char* pIn, uint32_t nIn)
{
    auto* pContext = static_cast<CompressContext*>(pCtx);
    if (pContext == nullptr || pOut == nullptr || pnOut == nullptr || (pIn == nullptr && nIn != 0))
        return RESULT_BAD_ARGUMENT;
    if (nIn > kMaxInput)
        return RESULT_TOO_LARGE;
    const auto* pSource = reinterpret_cast<const unsigned char*>(pIn);
    const uint64_t nWorst = WorstCase(nIn);
    if (*pnOut >= nWorst)
        return CompressInto(pContext, reinterpret_cast<unsigned char*>(pOut), pnOut, pSource, nIn);

    try {
        if (pContext->scratch.size() < nWorst)
            pContext->scratch.resize(static_cast<size_t>(nWorst));
    } catch (const std::bad_alloc&) {
        return RESULT_NO_MEMORY;
    }
    uint32_t nPacked = 0;
    const int nResult = CompressInto(pContext, pContext->scratch.data(), &nPacked, pSource, nIn);
    if (nResult != RESULT_OK)
        return nResult;
    if (nPacked > *pnOut)
        return RESULT_OUTPUT_TOO_SMALL;
    std::memcpy(pOut, pContext->scratch.data(), nPacked);
    *pnOut = nPacked;
    return RESULT_OK;
}

QV_PLUGIN_EXPORT int Decompress(void* pCtx, char* pOut, uint32_t* pnOut, const char* pIn, uint32_t nIn)
{
    if (pCtx == nullptr || pOut == nullptr || pnOut == nullptr || (pIn == nullptr && nIn != 0))
        return RESULT_BAD_ARGUMENT;
    if (nIn < kHeader)
        return RESULT_CORRUPT;
    const auto* pSource = reinterpret_cast<const unsigned char*>(pIn);
    const uint32_t nOriginal = GetBE32(pSource);
    const uint32_t nChecksum = GetBE32(pSource + 4);
    if (nOriginal > *pnOut)
        return RESULT_OUTPUT_TOO_SMALL;

    auto* pTarget = reinterpret_cast<unsigned char*>(pOut);
    lzo_uint nRestored = nOriginal;
    const int nLzo = lzo1x_decompress_safe(pSource + kHeader, nIn - kHeader, pTarget, &nRestored, nullptr);
    if (nLzo != LZO_E_OK || nRestored != nOriginal)
        return RESULT_CORRUPT;
    static const unsigned char kEmpty = 0;
    if (static_cast<uint32_t>(lzo_adler32(1, nOriginal != 0 ? pTarget : &kEmpty, nOriginal)) != nChecksum)
        return RESULT_CHECKSUM;
    *pnOut = nOriginal;
    return RESULT_OK;
}
