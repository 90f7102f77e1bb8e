#include "deltaheaderbytes.h"

#include <zlib.h>

#include <stdexcept>

#include "lebytes.h"

namespace deltachain {

size_t DeltaHeaderLength(int nKind)
{
    if (nKind == 0)
        return 16;
    if (nKind == 1)
        return 36;
    return 40;
}

namespace {

int64_t PreviousIdCode(const SDeltaHeaderFields& f, int nKind)
{
    if (f.previousId >= -9999 && f.previousId <= 9999)
        return f.previousId;
    if (nKind == 1 && f.previousId == f.previousBackupTime)
        return 0x8000;
    if (nKind == 1 && f.previousId + f.previousBackupTime == 0)
        return 0x8001;
    throw std::invalid_argument("previous id does not fit a short delta header");
}

}  // namespace

Bytes DeltaHeaderBytes(const SDeltaHeaderFields& f, int nKind)
{
    Bytes out;
    if (nKind == 0 || nKind == 1) {
        if (f.dataOffset < 0 || f.dataOffset >= 0x80000000LL || f.entries < 0 || f.entries >= 0x80000000LL)
            throw std::invalid_argument("offset or entry count does not fit a short delta header");
        const int64_t nCode = PreviousIdCode(f, nKind);
        PutLE(out, static_cast<uint64_t>(f.dataOffset), 4);
        PutLE(out, static_cast<uint64_t>(f.entries), 4);
        PutLE(out, static_cast<uint64_t>(f.blocks), 4);
        PutLE(out, static_cast<uint64_t>(nCode), 2);
        const uint32_t nSum = static_cast<uint32_t>(f.dataOffset) + static_cast<uint32_t>(f.entries) +
                              static_cast<uint32_t>(f.blocks) + static_cast<uint16_t>(nCode);
        PutLE(out, static_cast<uint32_t>(0u - nSum), 2);
        if (nKind == 1) {
            PutLE(out, static_cast<uint64_t>(f.previousBackupTime), 4);
            out.resize(36, 0);
        }
        return out;
    }
    PutLE(out, static_cast<uint64_t>(f.dataOffset), 8);
    PutLE(out, static_cast<uint64_t>(f.entries), 8);
    PutLE(out, static_cast<uint64_t>(f.blocks), 8);
    PutLE(out, static_cast<uint64_t>(f.previousId), 4);
    PutLE(out, static_cast<uint64_t>(f.previousBackupTime), 4);
    PutLE(out, static_cast<uint32_t>(f.formatVersion), 4);
    PutLE(out, crc32(0L, out.data(), 36), 4);
    return out;
}

bool ReadDeltaHeaderBytes(const unsigned char* p, size_t nLength, int nKind, SDeltaHeaderFields& f,
                          std::string& sWhy)
{
    if (nLength < DeltaHeaderLength(nKind)) {
        sWhy = "QVERR_SHORT_FILE_HEADER_READ";
        return false;
    }
    f = SDeltaHeaderFields{};
    if (nKind == 0 || nKind == 1) {
        f.dataOffset = static_cast<int64_t>(GetLE(p, 4));
        f.entries = static_cast<int64_t>(GetLE(p + 4, 4));
        f.blocks = static_cast<int64_t>(GetLE(p + 8, 4));
        f.previousId = static_cast<int16_t>(GetLE(p + 12, 2));
        f.formatVersion = 0;
        if (nKind == 1) {
            f.previousBackupTime = static_cast<int64_t>(GetLE(p + 16, 4));
            if (f.previousId == -32767)
                f.previousId = -f.previousBackupTime;
            else if (f.previousId == -32768)
                f.previousId = f.previousBackupTime;
        }
        return true;
    }
    f.dataOffset = static_cast<int64_t>(GetLE(p, 8));
    f.entries = static_cast<int64_t>(GetLE(p + 8, 8));
    f.blocks = static_cast<int64_t>(GetLE(p + 16, 8));
    f.previousId = static_cast<int32_t>(GetLE(p + 24, 4));
    f.previousBackupTime = static_cast<int32_t>(GetLE(p + 28, 4));
    f.formatVersion = static_cast<int32_t>(GetLE(p + 32, 4));
    if (f.formatVersion != 1) {
        sWhy = "RODOZIRIZ_INVALID_DELTA_HEADER_ERR";
        return false;
    }
    if (GetLE(p + 36, 4) != crc32(0L, p, 36)) {
        sWhy = "QVERR_BAD_DELTA_HEADER_CHECKSUM";
        return false;
    }
    return true;
}

}  // namespace deltachain
