// File helpers of the stub code over the extended file system.
#pragma once

#include <cstdint>
#include <memory>

class CApiError;

namespace extendfs {
class CExtendFSManager;
class CStorageLocation;
class ExtendBinaryFile;
}  // namespace extendfs

namespace zekstub {

// Shared ownership of a file the caller holds one reference of: the last
// holder closes it (errors ignored) and releases the reference.
std::shared_ptr<extendfs::ExtendBinaryFile> HoldFile(extendfs::ExtendBinaryFile* pFile);
// Reads up to nLength bytes from the position, fewer only at the end of the
// file; -1 with the file's error.
int64_t ReadFull(extendfs::ExtendBinaryFile& file, void* pBuffer, int64_t nLength, CApiError& error);
// The location of the id to start a resolution from; null for 0 or an
// unknown id.
extendfs::CStorageLocation* HintLocation(extendfs::CExtendFSManager* pFS, int64_t nHint);

}  // namespace zekstub
