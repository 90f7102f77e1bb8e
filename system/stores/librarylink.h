// Library links of stored files.  A stored file whose file flags carry one
// of the link values (mask 0xE0000) is a stub: its data lives in a library
// file named by the header's link id.  The value names the library and its
// level:
//   0x40000  the client's library   (account and client id)   level 1
//   0x80000  the account's library  (account id)              level 2
//   0x20000  the public library     (no ids)                  level 3
// A library file may carry a link value itself; a chain may only climb to a
// strictly higher level, so it has at most three hops.  Any other
// combination of the bits is not a valid link.  A library file keeps its id
// at every level it is moved to (a library file whose entry widens its
// scope becomes a stub of the same id), so every hop of a chain is found by
// the first link's id.  Library files are found through the live path
// manager (g_sPathManager, GetIdDirName) unless a path manager is given.
// No state; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "extendfs/dataheader.h"
#include "extendfs/scanmode.h"

class CApiError;
class CApiErrorHolder;
class CBasicPathManager;
class QvDataReaderRef;

namespace storeditems {

// The level (1 to 3) of a link value already masked with 0xE0000, or 0 for
// a value that is not exactly one of the three.
int LibraryLinkLevel(uint64_t nLinkValue);

// The logical path of library file nLinkId of the library the link value
// (one of the three) names, for the account and client given.
std::string LibraryFilePath(uint64_t nLinkValue, int64_t nAccountId, int64_t nClientId, int64_t nLinkId);
std::string LibraryFilePath(CBasicPathManager& paths, uint64_t nLinkValue, int64_t nAccountId, int64_t nClientId,
                            int64_t nLinkId);

// How a walk up a library chain ended (OpenLibraryChain).
enum class LibraryChainEnd {
    kReached,           // a library file without link bits: it holds the data
    kConflictingTypes,  // link bits that name no single level
    kNotClimbing,       // a level not above the one before
    kOpenFailed,        // a library file did not open
    kHeaderFailed,      // a library file's header did not read
};

// Opens a library file for reading by its logical path: one reference, or
// null with error set (the path may be appended).
using LibraryFileOpener = std::function<QvDataReaderRef*(const std::string& sPath, CApiError& error)>;

// The library file a walk reached (or the last one it tried).
struct SLibraryChainFile {
    QvDataReaderRef* pFile = nullptr;  // one reference, the caller's; its reader stands behind the header
    extendfs::CDataHeader header;      // the library file's header
    std::string sPath;                 // its logical path; empty before the first hop
};

// The one way the readers of stored data (the restorers, the validation,
// the native archive) reach data through library links: from the link
// file whose header is link (with link bits), each hop's level is that of
// the current header's link bits (the link's first, then each library
// file's), and every hop opens the library file of that level named by the
// link's id, whatever id a library file's own header carries.  The level
// must name one library (else "QVERR_CONFLICTING_LIBRARY_TYPES") and be
// above the level before it (else "QVERR_RECURSIVE_LIB_LINK"; both type
// 0x301, no path added).  A hop releases the previous library file before
// it opens the next with open (none: the path manager's file system, read
// flags, the default scan mode) and reads its header; an open failure
// leaves open's error, a header failure the reader's (perhaps none, for the
// caller to fill).  kReached: file holds the library file that has the data,
// its reader behind the header.  Otherwise file.pFile is null.  The link
// file itself is neither read nor released.
LibraryChainEnd OpenLibraryChain(CBasicPathManager& paths, const extendfs::CDataHeader& link, int64_t nAccountId,
                                 int64_t nClientId, const LibraryFileOpener& open, SLibraryChainFile& file,
                                 CApiError& error);

// Follows the chain from a stored file whose decoded header is rCurrent
// (the file at sStoredPath): while rCurrent has link bits and a link id of 1
// or more, the next library file's header (by rCurrent's own link id, which
// a chain the library writes keeps at every level) replaces rCurrent (hint
// 0, no path cache).  rnFlags (the caller's copy of the first file's flags) ends
// with the link bits of the last link followed.  Fails with
// "QVERR_RECURSIVE_LIB_LINK" and sStoredPath appended for an invalid link
// value or one that does not climb, or with the library file's read error
// (its path appended); rCurrent is then the last header read.
bool FollowLibraryChain(const std::string& sStoredPath, int64_t nAccountId, int64_t nClientId,
                        extendfs::CDataHeader& rCurrent, uint64_t& rnFlags, CApiError& error);

}  // namespace storeditems

// Checks that the chain of library files from a stub with the link value
// nLinkFlags (masked with 0xE0000 here) and link id nLinkId resolves: each
// library file's header is read (ReadFileHeaderByPath, hint 0, scanMode,
// pHolder) and must carry nLinkId as its own link id; a file without link
// bits ends the chain with success.  Failures hand an error to pHolder
// (none: dropped) and give false: a read failure as the reader reported it;
// an invalid or non-climbing link value "QVERR_RECURSIVE_LIB_LINK"; a
// library file with another link id "RODOZIRIZ_FILE_INCONSISTENT_ERR"; the
// last library path built is appended to these two (none when the first
// value is already invalid).
bool ResolveLibraryLink(uint64_t nLinkFlags, int64_t nAccountId, int64_t nClientId, int64_t nLinkId,
                        CApiErrorHolder* pHolder, const extendfs::ScanModeInfo& scanMode);
