// The 16-byte header of this system's SQLite database files, and the SQLite
// file-system layer ("VFS") that maps it.
//
// SQLite's file format begins with the 16 bytes "SQLite format 3\0".  The
// database files of this system carry their own header in those bytes; the
// rest of the file is plain SQLite.  The layer sits over the library's
// default one and touches bytes 0-15 of main database files only: journals,
// write-ahead logs and temporary files pass through unchanged, so they keep
// SQLite's own page images (page 1 with the standard header), and a hot
// journal left by a killed writer is played back through the layer: the
// file keeps its header.
//
// Reading: when the first 16 bytes on disk are an accepted header (below),
// SQLite is shown the standard header in their place; any other bytes are
// shown as they are, and SQLite then refuses the file as "not a database".
// Writing: bytes 0-15 always receive the header the file has on disk when it
// is an accepted one (a file keeps its header when SQLite rewrites page 1);
// a file without one (a new, empty file) receives kOwnHeader.
//
// Memory-mapped reads are not offered (they would bypass the mapping), so
// PRAGMA mmap_size has no effect on files opened through this layer.
#pragma once

#include <cstddef>

namespace sqliteheader {

constexpr size_t kHeaderSize = 16;

// The three accepted headers, kHeaderSize bytes each (the arrays hold one
// more byte: the literal's own terminator).
// The SQLite file format's own header, its zero byte included.
inline constexpr char kStandardHeader[kHeaderSize + 1] = "SQLite format 3";
// Files this system creates: 15 characters and a zero byte.
inline constexpr char kOwnHeader[kHeaderSize + 1] = "OMBRIX SQLiteDB";
// Index files: 16 characters, no zero byte.
inline constexpr char kIndexHeader[kHeaderSize + 1] = "OMBRIX ZEK INDEX";

// True when the kHeaderSize bytes at p are one of the three accepted headers.
bool IsAcceptedHeader(const void* p);

// The name under which the layer is registered with the SQLite library
// ("qv-header"), for sqlite3_open_v2.  The first call registers it (thread-safe; it never
// becomes the library's default); null when the library has no default
// layer to build on.
const char* VfsName();

}  // namespace sqliteheader
