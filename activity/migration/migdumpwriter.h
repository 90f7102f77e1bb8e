// The writer of the migration dump "mig_db": the 76-byte header, records of
// one type grouped in blocks of at most kBlockSize bytes, the block index at
// the end and the two digests (see migdump.h for the header).
//
// A block starts whenever the record type changes and whenever the next
// record no longer fits the buffer; it has no header of its own, only its
// index entry (20 bytes: u32 type, u32 record count, u64 offset, u32
// length).  The body digest is fed with every block and the index as they
// are written, so the dump is never read back.  Until CloseDump the header
// on disk is the first one (body digest all zero bytes), which readers
// refuse.
//
// One thread (the export's main thread) at a time; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "activity/migration/migdump.h"
#include "system/streams/filestream.h"
#include "util/md5.h"

namespace migdump {

constexpr size_t kBlockSize = 65536;
constexpr size_t kIndexEntrySize = 20;

}  // namespace migdump

// One entry of the block index, in memory as 64-bit words.
struct DumpIndexEntry {
    int64_t m_nType = 0;
    int64_t m_nCount = 0;
    int64_t m_nOffset = 0;
    int64_t m_nLength = 0;
};

class CMigDumpWriter {
public:
    CMigDumpWriter();

    // Creates sDirectory (ending with a separator) with its missing parents
    // (a failure shows as the failure to create the file), creates or
    // truncates sDirectory + "mig_db" write-only (mode 0600) and writes the
    // first header: flags nKind | nLanguage << 16, version 10, index offset
    // 76, every other field and the body digest zero.  False with the
    // error, the dump's path appended.
    bool OpenDump(const std::string& sDirectory, int64_t nKind, int64_t nLanguage, CApiError& error);

    // Makes room for one record of nType that needs nSize bytes and returns
    // where to serialise it (nSize bytes, zeroed, already counted in the
    // block's length and record count).  The current block is written out
    // first when its type differs or the record does not fit.  Null with the
    // error (the dump's path appended) when that write fails, or with
    // "QVERR_MIG_RECORD_TOO_LARGE" when nSize exceeds kBlockSize (nothing
    // written then).  Type 0 with size 0 only ends the current block.
    unsigned char* BeginRecord(int64_t nType, size_t nSize, CApiError& error);

    // Writes the last block and the index, finishes the body digest and
    // rewrites the header at offset 0, then closes the file.  Succeeds at
    // once when no dump is open.  False with the error (the dump's path
    // appended); the file then keeps its first header.
    bool CloseDump(CApiError& error);

    bool IsOpen() const { return m_file.IsOpen(); }
    const std::string& Path() const { return m_sPath; }
    // The header as it stands; the export fills the four counts.
    DumpHeader& Header() { return m_header; }
    const std::vector<DumpIndexEntry>& Index() const { return m_index; }

private:
    bool WriteBuffer(CApiError& error);
    bool WriteBlock(CApiError& error);

    std::string m_sPath;
    CQvBinaryFileStream m_file;
    DumpHeader m_header;
    Md5Context m_digest;
    std::vector<unsigned char> m_buffer;
    size_t m_nLength = 0;
    DumpIndexEntry m_block;
    std::vector<DumpIndexEntry> m_index;
};
