// The two files of an export directory that have a format of their own:
// the header of the migration dump "mig_db" and the item records of the
// export's resume file "mig_resume".
//
// Encoding: integers little-endian, written byte by byte, packed without
// padding; 32-bit fields carry the low 32 bits of the value and are read
// back with sign extension, 64-bit fields whole.
//
// mig_db header (76 bytes at offset 0):
//    0  u32  flags: bits 0-15 the export kind (1 customer, 2 client),
//            bits 16-31 the exporting server's language code
//    4  u32  format version (kFormatVersion)
//    8  u32  block count            12  u64  index offset
//   20  u32  item count             24  u32  library file count
//   28  u64  item bytes             36  u64  library bytes
//   44  16   MD5 of bytes 0-43      60  16   MD5 of the file from offset 76
//
// mig_resume item record (52 bytes): s32 kind, account, client, set,
// application, directory, file, generation, library id (or object count),
// then s64 protected size and s64 stored size.  The first record of a
// resume file has the export kind as its kind and names the exported
// account and client (0 for a customer export).
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CApiError;

namespace migdump {

constexpr size_t kHeaderSize = 76;
constexpr size_t kHeaderDigestedBytes = 44;
constexpr size_t kDigestSize = 16;
constexpr size_t kItemRecordSize = 52;
constexpr size_t kBodyChunk = 65536;
constexpr int64_t kFormatVersion = 10;
constexpr int64_t kKindCustomer = 1;
constexpr int64_t kKindClient = 2;

// The file names inside an export directory.
constexpr const char kDumpFile[] = "mig_db";
constexpr const char kResumeFile[] = "mig_resume";
constexpr const char kRootFile[] = "mig_root";

// The export kind of a request: kKindClient with a client serial number,
// else kKindCustomer.
inline int64_t KindOf(bool bClient)
{
    return bClient ? kKindClient : kKindCustomer;
}

}  // namespace migdump

// The dump's header in memory: the on-disk fields as 64-bit words, in the
// on-disk order, and the two digests.
struct DumpHeader {
    int64_t m_nFlags = 0;
    int64_t m_nVersion = 0;
    int64_t m_nBlockCount = 0;
    int64_t m_nIndexOffset = 0;
    int64_t m_nItemCount = 0;
    int64_t m_nLibraryCount = 0;
    int64_t m_nItemBytes = 0;
    int64_t m_nLibraryBytes = 0;
    unsigned char m_HeaderDigest[migdump::kDigestSize] = {};
    unsigned char m_BodyDigest[migdump::kDigestSize] = {};

    int64_t Kind() const { return m_nFlags & 0xFFFF; }
    int64_t LanguageCode() const { return (m_nFlags >> 16) & 0xFFFF; }

    // Serialises the header into pBuffer (kHeaderSize bytes): bytes 0-43
    // from the fields, then their MD5, which is also kept in
    // m_HeaderDigest, then m_BodyDigest as it stands.
    void Write(unsigned char* pBuffer);
    // Decodes kHeaderSize bytes.  False with
    // "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR" (type 0x301) when bytes 44-59 are
    // not the MD5 of bytes 0-43; the fields are filled either way.
    bool Read(const unsigned char* pBuffer, CApiError& error);
};

// Reads and checks the header of the dump file sPath for an import of
// nKind: the file opened read-only, its first kHeaderSize bytes read and
// decoded.  Errors, each with sPath appended to the text:
//   the open's or the read's own error;
//   "QVERR_SHORT_FILE_HEADER_READ"       fewer than 76 bytes;
//   "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"  the header digest differs;
//   "QVERR_EXTFS_INVALID_FILE_TYPE"      the export kind is not nKind;
//   "RODOZIRIZ_QVSYSTEM_VERSION_ERR"     the version is not kFormatVersion
//                                        ({0} the file's, {1} the accepted).
// The body digest and the language are the import's to check.
bool ReadDumpHeader(const std::string& sPath, int64_t nKind, DumpHeader& header, CApiError& error);

// Checks the body digest of the dump file sPath against the header's (as
// ReadDumpHeader gave it): every byte from offset 76 to the end, read in
// chunks of kBodyChunk bytes.  Errors, each with sPath appended: the open's,
// seek's or read's own error; "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR" when the
// digests differ (so also for a dump whose export never finished, whose
// body digest is all zero bytes).
bool VerifyDumpBody(const std::string& sPath, const DumpHeader& header, CApiError& error);

// The language code of a dump written or read by a server whose current
// language is sLanguage: 2 for "de" (any case), 1 for every other.
int64_t DumpLanguageCode(const std::string& sLanguage);

// One finished item of an export, as the resume file keeps it.
struct ExportItem {
    int64_t m_nAccountId = 0;
    int64_t m_nClientId = 0;
    int64_t m_nSetId = 0;
    int64_t m_nApplicationId = 0;
    int64_t m_nDirectoryId = 0;
    int64_t m_nFileId = 0;
    int64_t m_nGeneration = 0;
    int64_t m_nKind = 0;
    int64_t m_nLibraryId = 0;
    int64_t m_nProtectedSize = 0;
    int64_t m_nStoredSize = 0;
    void* m_pLocation = nullptr;  // the export's own threads only; never stored
};

// The 52-byte record of an item and back; ReadItemRecord sets the location
// to null.
void WriteItemRecord(const ExportItem& item, unsigned char* pBuffer);
void ReadItemRecord(ExportItem& item, const unsigned char* pBuffer);

// The first record of the resume file sPath into item.  False (nothing
// reported) when the file does not open or holds fewer than 52 bytes.
bool ReadResumeHead(const std::string& sPath, ExportItem& item);
