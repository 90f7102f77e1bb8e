// Catalogue records of a media run and their form in the spill file
// meta.db.  The spill file is a sequence of records, each a 32-bit type, a
// 32-bit payload length and the payload; every integer is signed and
// little-endian, every text is followed by one zero byte.  Types: 1 disk
// state (disk 32, remaining 64), 2 file, 3 directory, 4 mail, 5 AS400
// object, 6 key (kind 32, stored-secrets text of the key), 7 component
// reference, 8 item, 9 cloud item.  A reader skips types it does not
// handle.  In memory integers are 64 bits wide (16 where given) and are
// cut to the spill width when written.
//
// Plain functions over values: no locking (the writer's catalogue lock
// guards its collections).
#pragma once

#include <cstdint>
#include <string>

#include "system/stores/clouditemrecord.h"
#include "system/stores/ombrixitem.h"
#include "system/streams/filestream.h"

class CApiError;

enum MediaSpillType : int32_t {
    kSpillDiskState = 1,
    kSpillFile = 2,
    kSpillDirectory = 3,
    kSpillMail = 4,
    kSpillAS400 = 5,
    kSpillKey = 6,
    kSpillComponentRef = 7,
    kSpillItem = 8,
    kSpillCloudItem = 9,
};

struct MediaFileRecord {
    int16_t nDiskFirst = 0;  // diskid0: disk of the first part
    int16_t nDiskLast = 0;   // diskid1: disk of the last part
    int64_t nFlag = 0;
    int64_t nDirType = 0;
    int64_t nPathId = 0;
    int64_t nFileId = 0;
    int64_t nHeaderSize = 0;
    int64_t nFileSize = 0;
    int64_t nOriginalSize = 0;
    int64_t nStreamSize = 0;
    int64_t nBackupTime = 0;
    std::string sFileName;
    int64_t nModifyTime = 0;
    int64_t nGmtTime = 0;
    int64_t nAttributes = 0;
    int64_t nHeaderFlags = 0;
};

struct MediaPathRecord {
    int64_t nId = 0;
    int64_t nShareId = 0;
    int64_t nDirId = 0;
    int64_t nDirType = 0;
    std::string sShareName;
    std::string sDirName;
};

struct MediaMailRecord {
    int64_t nFileId = 0;
    std::string sSubject;
    std::string sAttachNames;
    int64_t nAttachNumber = 0;
    int64_t nMailSize = 0;
    int64_t nReceivedTime = 0;
    int64_t nCreationTime = 0;
    int64_t nSentTime = 0;
    std::string sCategories;
    std::string sCompanies;
    int16_t nImportance = 0;
    std::string sTo;
    std::string sFrom;
    std::string sBcc;
    std::string sCc;
    int16_t nFlag = 0;
    int16_t nPriority = 0;
};

struct MediaAS400Record {
    int64_t nFileId = 0;
    std::string sObjectName;
    std::string sObjectType;
    int64_t nSize = 0;
};

struct MediaComponentRefRecord {
    int64_t nComponentFileId = 0;
    int64_t nComponentGeneration = 0;
    int64_t nEntryFileId = 0;
    int64_t nEntryGeneration = 0;
    std::string sEntryName;
    int64_t nEntryFlags = 0;
    std::string sExtra1;  // written empty
    std::string sExtra2;  // written empty
};

// An item record: the item's description under its file id.  In the spill
// file its payload is the low 32 bits of the file id, 4 zero bytes, the
// item's XML archive (element "item") and one zero byte.
struct MediaItemRecord {
    int64_t nFileId = 0;
    Ombrix::Item item;
};

// A cloud item record is the parsed Office365ItemRecord; its dirindent,
// reqid, username, itemid, baseitemid, modifieddate, localpath and
// backuptype are neither spilled nor exported.

struct MediaDiskState {
    int64_t nDisk = 0;
    int64_t nRemaining = 0;
};

// Appends one whole record (type, length, payload) to sOut.
void AppendSpillRecord(std::string& sOut, const MediaFileRecord& record);
void AppendSpillRecord(std::string& sOut, const MediaPathRecord& record);
void AppendSpillRecord(std::string& sOut, const MediaMailRecord& record);
void AppendSpillRecord(std::string& sOut, const MediaAS400Record& record);
void AppendSpillRecord(std::string& sOut, const MediaComponentRefRecord& record);
void AppendSpillRecord(std::string& sOut, const MediaDiskState& state);
void AppendSpillRecord(std::string& sOut, const Office365ItemRecord& record);
// False (sOut untouched) when the item cannot be archived; an item record
// is written whole or not at all.
bool AppendSpillRecord(std::string& sOut, const MediaItemRecord& record);
// The key record: kind, then the stored-secrets text and its zero byte.
void AppendSpillKeyRecord(std::string& sOut, int32_t nKeyKind, const std::string& sStoredKey);

// Decode one payload; false when it is shorter than its fields or a text
// lacks its zero byte (the record is then left as far as it was read).
bool ParseSpillPayload(const std::string& sPayload, MediaFileRecord& record);
bool ParseSpillPayload(const std::string& sPayload, MediaPathRecord& record);
bool ParseSpillPayload(const std::string& sPayload, MediaMailRecord& record);
bool ParseSpillPayload(const std::string& sPayload, MediaAS400Record& record);
bool ParseSpillPayload(const std::string& sPayload, MediaComponentRefRecord& record);
bool ParseSpillPayload(const std::string& sPayload, MediaDiskState& state);
bool ParseSpillPayload(const std::string& sPayload, Office365ItemRecord& record);
// The XML text is read from offset 8 to its zero byte (or the end), its
// closing tag completed when missing; false when it does not load.
bool ParseSpillPayload(const std::string& sPayload, MediaItemRecord& record);
bool ParseSpillKeyPayload(const std::string& sPayload, int32_t& nKeyKind, std::string& sStoredKey);

// Reads the records of a spill file one after the other.  Records of any
// size are read whole (the buffer grows to hold one), so nothing is cut.
class CMediaSpillReader {
public:
    // Opens the file for reading; false with the error (path added).
    bool Open(const std::string& sPath, CApiError& error);
    // The next record; false at the end of the file.  An incomplete record
    // at the end, or a failed read, ends the file with bFailed set and the
    // error filled.
    bool Next(int32_t& nType, std::string& sPayload, CApiError& error);
    bool Failed() const { return m_bFailed; }

private:
    // Makes at least nBytes available at m_nStart; false at the end.
    bool Fill(size_t nBytes, CApiError& error);

    CQvBinaryFileStream m_File;
    std::string m_Buffer;
    size_t m_nStart = 0;      // first unread byte of m_Buffer
    int64_t m_nOffset = 0;    // its offset in the file
    int64_t m_nFileSize = -1;
    bool m_bEnd = false;
    bool m_bFailed = false;
};
