// What the stored-item readers share: opening a stored file by its logical
// path through the live path manager's extended file system, reading until
// a count is complete, and reading the name record behind a decoded header.
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/scanmode.h"

class CApiError;
class CApiErrorHolder;
class QvDataReaderRef;

namespace storeditems {

// Open flags of the readers (read) and of the patchers (read and write); bit
// 0x4 is carried for the manager only.
constexpr int kOpenRead = 0x0C;
constexpr int kOpenReadWrite = 0x1C;

// Bytes of the buffer a name record of nBytes bytes is read into: nBytes
// rounded up to a multiple of 1024, plus 1024 (so an exact multiple gets
// exactly 1024 more), which always leaves room for two zero bytes behind it.
size_t NameBufferSize(size_t nBytes);

// Opens the stored file at the logical path on the live storage
// (g_sPathManager) with nFlags, looking first on the storage location
// nLocationHint (0, or an id that names no location: wherever it lies).
// Reports of the resolution go to pHolder (the event log without one).
// Null with the file system's error (which names the path) on failure; the
// caller holds the one reference of the file.
extendfs::ExtendBinaryFile* OpenStoredFile(const std::string& sPath, int nFlags, CApiError& error,
                                           int64_t nLocationHint = 0,
                                           const extendfs::ScanModeInfo& scanMode = extendfs::g_DefaultScanModeInfo,
                                           CApiErrorHolder* pHolder = nullptr);

// Repeats the reader's Read until nCount bytes are in pBuffer or the data
// ends.  The bytes read (fewer than nCount at the end of the data), or -1
// when a Read failed (the reader's error is then in error).
int64_t ReadAll(QvDataReader& reader, void* pBuffer, int64_t nCount, CApiError& error);

// The same over a source of single reads: each call delivers up to nCount
// bytes, 0 at the end, negative on failure with the error set.
using ReadFunction = std::function<int64_t(void* pBuffer, uint32_t nCount, CApiError& error)>;
int64_t ReadAll(const ReadFunction& read, void* pBuffer, int64_t nCount, CApiError& error);

// Reads the name record that follows header (nameLength characters, two
// bytes each when nameIsUnicode) through read into sName, as UTF-8.  A
// record cut short fails with "QVERR_SHORT_FILE_NAME_READ"; with
// bKeepOwnError that key is set only when the failed read left no error of
// its own.  A buffer that cannot be had fails with "QVERR_NOT_ENOUGH_MEMORY"
// (byte length + 1024).  sName is changed only on success.  Reads exactly
// the record's bytes.
bool ReadNameRecord(const ReadFunction& read, const extendfs::CDataHeader& header, std::string& sName,
                    CApiError& error, bool bKeepOwnError);
// The same from a stored-data reader's position.
bool ReadNameRecord(QvDataReader& reader, const extendfs::CDataHeader& header, std::string& sName,
                    CApiError& error, bool bKeepOwnError);

// Appends the path to the error text (extendfs::AddPathText); false.
bool FailWithPath(CApiError& error, const std::string& sPath);

// Holds one reference of a reader holder and releases it when it ends.
class CReaderRefHold {
public:
    explicit CReaderRefHold(QvDataReaderRef* pRef) : m_pRef(pRef) {}
    ~CReaderRefHold();
    CReaderRefHold(const CReaderRefHold&) = delete;
    CReaderRefHold& operator=(const CReaderRefHold&) = delete;

private:
    QvDataReaderRef* m_pRef;
};

}  // namespace storeditems
