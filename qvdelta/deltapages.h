// Page sizes of the reconstruction info's tables: every page holds 16 KiB;
// a table that will hold fewer elements than a page gets a page of its
// expected count rounded up (to 256 elements for the 4-byte tables, 128 for
// the 8-byte one, 1024 for the type bytes), so a small file does not hold a
// whole page per table.  A page size can only change while its table is
// empty.
#pragma once

#include <cstdint>

#include "util/files/qvvector.h"

class CReconstructInfo;

namespace deltainfo {

inline constexpr uint64_t kTablePageBytes = 16384;

// The elements per page of a table of T that will hold nExpected elements.
template <typename T>
constexpr uint64_t TablePageElements(int64_t nExpected)
{
    constexpr uint64_t nFull = kTablePageBytes / sizeof(T);
    constexpr uint64_t nStep = sizeof(T) == 1 ? 1024 : sizeof(T) == 8 ? 128 : 256;
    if (nExpected < 0 || static_cast<uint64_t>(nExpected) >= nFull)
        return nFull;
    const uint64_t nRounded = (static_cast<uint64_t>(nExpected) + nStep - 1) / nStep * nStep;
    return nRounded == 0 ? nStep : nRounded;
}

// Gives an empty table its page size, at most the array's largest.
template <typename T>
void SetTablePage(CQvVector<T>& table, int64_t nExpected)
{
    const uint64_t nElements = TablePageElements<T>(nExpected);
    if (table.GetSize() == 0)
        table.SetPageSize(nElements < CQvVector<T>::kMaxPageElements ? nElements : CQvVector<T>::kMaxPageElements);
}

} // namespace deltainfo

// Full pages for every table.
void SetFullTablePages(CReconstructInfo& info);
// Pages of the size, checksum and type tables for nBlocks blocks.
void SetBlockTablePages(CReconstructInfo& info, int64_t nBlocks);
// Pages of the entry table in use (the 64-bit one once promoted).
void SetEntryTablePages(CReconstructInfo& info, int64_t nEntries);
