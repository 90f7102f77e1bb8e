// What the reconstruction info's code files share: little-endian loads and
// stores, and the failure trail (a message key plus the checkpoint text
// naming the failure point).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"

namespace deltainfo {

// The unit name the checkpoint texts of the info carry.
inline constexpr const char* kCheckpointUnit = "qvdelta/dreconstructinfo";

// Failure points; each has its own number in the checkpoint text.
enum ECheckpoint : int32_t {
    kFeedNegativeCount = 101,
    kFeedBadState = 102,
    kFeedQueueStart = 103,
    kFeedCompressionType = 104,
    kFeedDecompressedSize = 105,
    kFeedStoredSize = 106,
    kFeedQueueBody = 107,
    kBeginCounts = 108,
    kInterpretBuffer = 201,
    kInterpretTakeStart = 202,
    kInterpretChecksumType = 203,
    kInterpretChecksums = 204,
    kInterpretTable = 205,
    kInterpretRawEntries = 206,
    kInterpretRawSizes = 207,
    kInterpretRawBlock = 208,
    kInterpretBlockSize = 209,
    kDecompressInit = 301,
    kDecompressBuffer = 302,
    kDecompressTake = 303,
    kDecompressRun = 304,
    kDecompressShort = 305,
    kDecompressEnd = 306,
    kDecompressTooLong = 307,
    kDecompressTable = 308,
    kDecompressStreamEnd = 309,
    kCompressReserve = 401,
    kCompressInit = 402,
    kCompressInputBuffer = 403,
    kCompressOutputBuffer = 404,
    kCompressRun = 405,
    kCompressAppend = 406,
    kCompressBlockSize = 407,
    kCompressTable = 408,
    kCompressEnd = 409,
};

// Appends the checkpoint text of the point to the error.
inline void Checkpoint(CApiError& err, ECheckpoint ePoint)
{
    AddCheckpointText(err, kCheckpointUnit, ePoint);
}

// Sets the key (type 0x301) with the arguments, then the point's checkpoint.
template <typename... Args>
void Fail(CApiError& err, ECheckpoint ePoint, const char* pszKey, const Args&... args)
{
    SetKeyError(err, 0x301, pszKey, args...);
    Checkpoint(err, ePoint);
}

// A work buffer that could not be had: the system error, the memory text
// with the size, the step's text and the point.
inline void FailAllocation(CApiError& err, ECheckpoint ePoint, size_t nSize, const char* pszText)
{
    err.SetSystemError();
    err.AddErrorText(
        CTranslatedLocalizedString("QVERR_NOT_ENOUGH_MEMORY", CFormattableData(static_cast<int64_t>(nSize))).m_sText.c_str());
    if (pszText != nullptr)
        err.AddErrorText(pszText);
    Checkpoint(err, ePoint);
}

inline int64_t LoadInt64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

inline uint32_t LoadUInt32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreUInt64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void StoreUInt32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Work buffers of the info's steps.
inline constexpr size_t kWorkBufferSize = 32768;
inline constexpr size_t kBzip2BufferSize = 819200;
// The most the queue reserves ahead; beyond that it grows with the bytes
// that arrive.
inline constexpr uint64_t kReserveAhead = 1024 * 1024;

} // namespace deltainfo
