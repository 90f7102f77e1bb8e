// Readers of the fields of a BackupFileW request that the backup session and
// the client-database upload read the same way.
#pragma once

#include <cstdint>

#include "ombrixapi/records/filetransferrecords.h"

namespace backupfilewire {

// The request's flag word as the unsigned bits it carries.
inline uint32_t RequestFlags(const BackupFileWReq& header)
{
    return static_cast<uint32_t>(header.m_nFlagWord);
}

// A byte count the client sent as a double: its whole part, or -1 for a
// value no count can have (negative, not a number, 2^62 or more), so that
// the conversion never leaves the integer's range.
inline int64_t WireCount(double dValue)
{
    constexpr double kLimit = 4611686018427387904.0;   // 2^62
    if (!(dValue >= 0 && dValue < kLimit))
        return -1;
    return static_cast<int64_t>(dValue);
}

// The file size of a request; 0 when it is no count.
inline int64_t FileSize(const BackupFileWReq& header)
{
    const int64_t nSize = WireCount(header.m_dField4);
    return nSize < 0 ? 0 : nSize;
}

// The data bytes of one block of the request's list.
inline const unsigned char* BlockData(const BackupFileWList& item)
{
    return reinterpret_cast<const unsigned char*>(item.m_Data);
}

}  // namespace backupfilewire
