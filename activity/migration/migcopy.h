// The copy of one stored file into an export directory and the names it
// gets there.  No state; any thread (each copy thread passes its own
// buffer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extendfs/dataheader.h"

class CApiError;
class CApiErrorHolder;

// The path of a stored object in an export directory: sDirectory (ending
// with a separator) + "mig_root/", then each id above 0: the client (only
// when bWithClient, a customer export), the backup set, the application
// (each with a separator), the directory's bucket ((id >> 14) + 1) and the
// directory (each with a separator), the file id, and "." and the generation
// when the generation is not 0.
std::string MigExportPath(const std::string& sDirectory, bool bWithClient, int64_t nClientId, int64_t nSetId,
                          int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration);

// The library file's path in an export directory: sDirectory + "mig_lib/"
// + the library id.
std::string MigLibraryPath(const std::string& sDirectory, int64_t nLibraryId);

// Clears the copy trees of a fresh export run: sDirectory (ending with a
// separator) + "mig_root" and + "mig_lib", each removed with everything in
// it (system/streams/removedirectory.h: never through a link).  Nothing else
// of the directory is touched.  A missing tree is nothing to do.  One that
// is a symbolic link or no directory is refused and left as it is, so the
// run cannot write through it; a path of 1,019 characters or more is
// refused.  Every failure goes to pHolder; false when either tree is still
// there (or was refused).
bool ClearExportTrees(const std::string& sDirectory, CApiErrorHolder* pHolder);

// The stop reason the export's space watch gives for the file system of
// sDirectory: 23 when its space cannot be read (the error filled, the path
// in it), 19 when less than 1 % of it is free, else 0.
int ExportSpaceStopReason(const std::string& sDirectory, CApiError& error);

// The item kind of a copied file from its header's flag word: 103 for any
// library scope bit, else 105 for 0x4000, else 104 for 0x8000, else 101 for
// a library file's copy (bLibraryFile) and 102 for a stored file.
int64_t ExportItemKind(uint64_t nFileFlags, bool bLibraryFile);

// Reads up to nSize bytes into pBuffer: the count (0 at the end), or a
// negative count with the error set.
using MigReadFunction = std::function<int64_t(unsigned char* pBuffer, uint32_t nSize, CApiError& error)>;

// Copies a stored file from fnRead to sDestination (created or truncated,
// mode 0600) in blocks of buffer.size() bytes (at least the largest stored
// header); the first block must hold the whole stored-file header, which is
// decoded into rHeader.  rnBytes: the bytes written.
//
// True when the file was copied whole: rnBytes above 0 with its header, or
// an empty source (rnBytes 0, an empty destination, nothing decoded).  On
// any failure the destination is removed, so a file not copied whole leaves
// nothing behind, and the result is false with the error:
//   a read failure (a negative count): the reader's error, sSource added;
//   a first block that holds no whole header: "QVERR_SHORT_FILE_HEADER_READ"
//     (unless the decoder set its own), sSource added;
//   the destination not created or a write failing: its error, sDestination
//     added.
bool CopyFileToExport(const MigReadFunction& fnRead, const std::string& sSource, const std::string& sDestination,
                      std::vector<unsigned char>& buffer, extendfs::CDataHeader& rHeader, int64_t& rnBytes,
                      CApiError& error);
