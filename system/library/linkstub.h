// Link stubs: a stored file whose data lives in a library file keeps only
// its header (with the library bit of the entry's scope and the entry's
// id), its name and its extra data (the ACL block).  No state; any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class QvDataReader;

namespace extendfs {
struct CDataHeader;
class CStoredFileWriter;
}  // namespace extendfs

// Writes the stub of header to writer: header, name, extra data.  The
// reader stands just behind the stored file's header.
// 1. The header's cipher type and IV take the values its second copy keeps
//    (the file's first ones), so that it is written as a 79-byte version 23
//    header; a restore takes the cipher of the data from the library file
//    and the second copy from the stub, which gives back the original.
// 2. The name (nameLength units; 8-bit names become UTF-16 units, one per
//    byte), then the extra data (aclLength bytes) in portions of at most
//    nBufferSize bytes of pBuffer.
// nWritten: the bytes written.  False with "QVERR_DATA_COPY_SHORT_READ"
// (type 0x301) when the reader ends early without an error of its own, the
// reader's or writer's error otherwise.  header is changed by step 1 and
// announces a UTF-16 name afterwards.
bool CopyLinkStub(QvDataReader& reader, extendfs::CStoredFileWriter& writer, extendfs::CDataHeader& header,
                  unsigned char* pBuffer, int32_t nBufferSize, int64_t& nWritten, CApiError& error);

// Turns a library file that an entry leaves (its scope widened) into a stub
// of the entry's new library file, in place: its link id becomes
// nPublicId, then its library bits (0xE0000) become nLibraryBit (both
// patches check that the header's backup time is unchanged), then the file
// is cut behind its header, name and extra data.  Each step leaves a file
// that restores: until the flags change it is still the data.  The first
// failure ends it with the error, the path appended.
bool TurnIntoLinkStub(const std::string& sPath, int64_t nPublicId, int64_t nLibraryBit, CApiError& error);
