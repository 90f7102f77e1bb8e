// Readers of the records at the head of a stored file generation: the data
// header alone, the header and the file name, and, for delta and master
// generations, the delta header at the end of the file (deltatail.h).
//
// Two forms: the by-path readers open the stored file through the live path
// manager's extended file system (g_sPathManager; read flags 0x0C), and the
// shared-reader ones work on a file already open in a QvDataReaderRef.  A
// by-path reader makes its holder with count 1, the shared-reader function
// takes a second reference while it works, and both are released on every
// way out, so the file is closed when the call returns.  A shared-reader
// function leaves the reader where its last read or seek left it: behind
// the header, behind the name, or behind the delta header.
//
// Every reader sets the header's userValue to the stored file's size (as
// its reader reports it) before decoding.  Failures: false with the error
// filled; an open failure keeps the file system's error (which names the
// path), a header decode failure the decoder's keys; "path appended" below
// means the logical path is added to the error text (extendfs::AddPathText).
// No state; any thread; a holder stays within one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extfspath.h"
#include "extendfs/scanmode.h"

class CApiError;
class CApiErrorHolder;
class CFileStore;
class QvDataReaderRef;

// ---- header and name -------------------------------------------------------

// Opens with scanMode, decodes the header.  Errors go to pHolder only (none:
// dropped): an open failure as the file system gave it, a decode failure
// with the path appended.
bool ReadFileHeaderByPath(const std::string& sPath, extendfs::CDataHeader& header, int64_t nLocationHint,
                          const extendfs::ScanModeInfo& scanMode, CApiErrorHolder* pHolder);

// Zeroes both outputs, then ReadFileHeaderByPath (hint 0, default scan mode,
// no holder); on success the stored file's size and the header's second
// size field (streamSize).
bool ReadStoredFileSizes(const std::string& sPath, int64_t& nStoredSize, int64_t& nSecondSize);

// Opens with a scan mode whose recovery flag is clear, whose path cache is
// pPathCache (may be null) and which has no target set; decodes the header.
// Path appended to a decode failure.  The Kind form also gives the header
// kind (0 to 3: ParseDataHeader's layout).
bool LoadFileHeaderByPath(const std::string& sPath, extendfs::CDataHeader& header, CApiError& error,
                          int64_t nLocationHint, extendfs::CExtFSPath* pPathCache);
bool LoadFileHeaderAndKindByPath(const std::string& sPath, extendfs::CDataHeader& header, int& nKind,
                                 CApiError& error, int64_t nLocationHint, extendfs::CExtFSPath* pPathCache);

// The header of generation (nFileId, nGeneration) stored at sPath: the
// entry of the directory's file store pStore when the store is open and
// holds it (both ids 1 to 2^31 - 1), else the stored file itself
// (LoadFileHeaderByPath, hint 0, no path cache).  userValue is the entry's
// or the file's size.  Path appended to a failure; pStore may be null.
bool ReadGenerationHeader(CFileStore* pStore, const std::string& sPath, int64_t nFileId, int64_t nGeneration,
                          extendfs::CDataHeader& header, CApiError& error);

// The header at the reader's position.
bool ReadFileHeaderFromSharedReader(QvDataReaderRef& ref, extendfs::CDataHeader& header, CApiError& error);

// The header at the reader's position, then the name record behind it
// (UTF-8; "QVERR_SHORT_FILE_NAME_READ" when it is cut short).
bool ReadFileHeaderAndName(QvDataReaderRef& ref, extendfs::CDataHeader& header, std::string& sName,
                           CApiError& error);
// Opens, then ReadFileHeaderAndName; path appended on failure.
bool ReadFileHeaderAndNameByPath(const std::string& sPath, extendfs::CDataHeader& header, std::string& sName,
                                 CApiError& error, int64_t nLocationHint);
// Opens (hint 0) and reads header and name; every error is dropped.
bool ReadFileNameByPath(const std::string& sPath, std::string& sName);

// Header and name of a plain file (a platform path, not a stored path),
// read through the platform layer; userValue is the file's size by stat.
// With pAcl the ACL block behind the name is read into *pAcl, which is
// resized to the header's ACL length ("QVERR_SHORT_ACL_READ" when the file
// ends first).  An open failure keeps the platform's error; any later
// failure closes the file (exactly once) and appends the path.
bool ReadStoredFileName(const std::string& sPlatformPath, extendfs::CDataHeader& header, std::string& sName,
                        CApiError& error, std::vector<unsigned char>* pAcl);

// ---- delta header ------------------------------------------------------------

// The header, and for a delta or master generation (file flags 0xC000) the
// delta header from the file's tail (deltatail.h); a file without those
// bits succeeds with the header alone and delta untouched.
bool ReadDeltaInfoHeader(QvDataReaderRef& ref, extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                         CApiError& error);
// Header, name and, for a delta or master generation, the delta header.
bool ReadFileHeaderNameAndDelta(QvDataReaderRef& ref, extendfs::CDataHeader& header,
                                extendfs::CDeltaHeader& delta, std::string& sName, CApiError& error);
// Opens, then the shared-reader form; path appended on failure.
bool ReadDeltaHeaderByPath(const std::string& sPath, extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                           CApiError& error, int64_t nLocationHint);
bool ReadFileHeaderNameAndDeltaByPath(const std::string& sPath, extendfs::CDataHeader& header,
                                      extendfs::CDeltaHeader& delta, std::string& sName, CApiError& error,
                                      int64_t nLocationHint);
// ReadDeltaHeaderByPath with scanMode; errors go to pHolder only (none:
// dropped), the path appended to a read failure.
bool ReadDeltaHeaderForHolder(const std::string& sPath, extendfs::CDataHeader& header,
                              extendfs::CDeltaHeader& delta, int64_t nLocationHint,
                              const extendfs::ScanModeInfo& scanMode, CApiErrorHolder* pHolder);
