// One whole unit of a block compressor restored into memory of its own size.
#include <climits>
#include <new>

#include "api/compression.h"
#include "qvlocale/keyerror.h"

namespace comp {

bool DecompressWholeUnit(CCompression& compressor, const char* pIn, int32_t nLength, uint64_t nRestored,
                         std::vector<char>& out, CApiError& error)
{
    if (!compressor.IsBlockBased()) {
        SetKeyError(error, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", "not a block compression");
        return false;
    }
    if (nRestored > static_cast<uint64_t>(INT32_MAX)) {
        SetKeyError(error, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", "unit too large");
        return false;
    }
    // An empty unit still needs a buffer to restore into.
    const size_t nRoom = nRestored > 0 ? static_cast<size_t>(nRestored) : 1;
    try {
        out.assign(nRoom, 0);
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        SetKeyError(error, 0x301, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nRoom));
        return false;
    }
    if (!compressor.InitDecompress(out.data(), static_cast<int32_t>(nRoom), error))
        return false;
    const int32_t nHave = compressor.Decompress(pIn, nLength, error);
    if (nHave < 0)
        return false;
    out.resize(static_cast<size_t>(nHave));
    return true;
}

} // namespace comp
