// Reading one stored generation for the self-healing: the stored-file
// header decoded and checked, a few inconsistent header fields corrected in
// memory, the name read and checked and, for deltas and masters, the delta
// header and (unless the check level is 1) the block index read from the
// end of the file.  A generation of plain data (neither delta nor library
// link) must hold the data its header announces (the early-end rule of
// extendfs/announceddata.h, "FILE_SIZE_NOT_MATCH_ERR").
//
// The retry rule: a failure that may pass on a later run sets the retry
// flag, and the caller then must keep the generation.  Such failures are a
// header read that fails with a system error (category other than 1), any
// read that fails (negative count) or ends before the reader's size, a
// seek that fails on a file long enough for it, and lack of memory.  Every
// other failure is proof that the stored generation is invalid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "activity/healing/healinggeninfo.h"

class CApiError;
class CApiErrorHolder;
class QvDataReader;

namespace healing {
// Up to nCount bytes from the reader into pBuffer; fewer only at the end of
// the data, -1 on a failed read (error set by the reader).
int64_t ReadUpTo(QvDataReader& reader, void* pBuffer, int64_t nCount, CApiError& error);
}  // namespace healing

// Fills info from the reader, which stands at the generation's start; sPath
// is kept as its logical path.  nCheckLevel 1 reads no block index.
// bWindowsClient (the client's system is Windows or unknown) refuses any
// name with a zero unit inside it.  Corrections and notes (type 0x101 or
// 0x201, the path appended) go to pHolder (may be null).  True when the
// generation is usable; else false with error set, and bRetry tells whether
// the failure may pass.  Once the header decoded, info.m_nStreamSize holds
// its stream size even when a later check fails (0 when it did not decode).
bool getFileInfo(QvDataReader& reader, const std::string& sPath, int64_t nCheckLevel, bool bWindowsClient,
                 HealingGenInfo& info, bool& bRetry, CApiErrorHolder* pHolder, CApiError& error);
// The same with the name and the block index read through work, whose
// memory a run of reads reuses (its contents on return say nothing).
bool getFileInfo(QvDataReader& reader, const std::string& sPath, int64_t nCheckLevel, bool bWindowsClient,
                 HealingGenInfo& info, bool& bRetry, CApiErrorHolder* pHolder, CApiError& error,
                 std::vector<char>& work);
