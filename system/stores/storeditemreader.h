// The description of one stored item as the browse views, media export and
// the activities show it, read without restoring the file: the stored
// file's header and name, for some item kinds the item description in its
// ACL block (mail item info, the XML item, the cloud item record), and
// optionally the chain of library links the file points along.
// No state; any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class CFileStore;

// What ReadStoredItemInfo gives.
struct StoredItemInfo {
    std::string name;            // UTF-8: the stored name, or the item kind's display name
    int64_t firstFileTime = 0;   // seconds since 1970, from the header's first file time
    int64_t secondFileTime = 0;  // the same from the second (modification) time
    int64_t backupTime = 0;      // the header's backup time, sign-extended
    int64_t firstSize = 0;       // the header's first size field (fileSize)
    int64_t secondSize = 0;      // the second (streamSize)
    int64_t storedSize = 0;      // the opened file's size
    uint64_t flags = 0;          // the header's file flags; after links were followed the
                                 // link bits hold the last link value followed
    uint64_t secondFlags = 0;    // the header's second flags word (fileAttributes)
    int64_t linkId = 0;          // the header's link id
    int32_t compressionType = 0; // after links were followed: those of the last file read
    int32_t encryptionType = 0;
};

// Item kinds whose ACL block ReadStoredItemInfo reads.
namespace storeditems {
// 13, 14, 15 and 17: mail item info (mailiteminfo.h); name "Text7 - stored name".
bool IsMailItemKind(int nKind);
// 50 to 55: the XML item (ombrixitemxml.h); name "itemName (itemId)".
bool IsXmlItemKind(int nKind);
// 56 to 68: the cloud item record (system/stores/clouditemrecord.h); name
// "itemname (stored name)".
bool IsCloudItemKind(int nKind);

// Seconds since 1970 of a file time (100-ns units since 1601), truncated
// toward zero.
int64_t FileTimeToUnix(uint32_t nLow, uint32_t nHigh);
}  // namespace storeditems

// Reads the stored item (account, client, set, application, directory, file,
// generation) of the live storage (g_sPathManager) into info:
// 1. the entry (file, generation) of the directory's file store pStore when
//    it is open and holds one, else the stored file itself (read flags,
//    nLocationHint); no reader: the open's error;
// 2. header (path appended to a failure), name (a record cut short:
//    "QVERR_SHORT_FILE_NAME_READ" unless the read left its own error; path
//    appended);
// 3. for the item kinds above, the ACL block (cut short:
//    "QVERR_SHORT_ACL_READ" unless the read left its own error; a buffer
//    that cannot be had "QVERR_NOT_ENOUGH_MEMORY" with the ACL length; path
//    appended) parsed by kind; a record that does not parse fails with
//    "QVERR_SHORT_MAIL_INFO_READ" (mail, in the layout the header's
//    wide-ACL flag (auxFlag) selects), "RODOZIRIZ_BAD_ACL_ERR" (XML) or
//    "QVERR_SHORT_ACL_READ" (cloud), the path and "Load" appended;
// 4. with bFollowLinks and link bits in the flags, the library chain
//    (storeditems::FollowLibraryChain); compression and encryption types
//    then come from the last header read, also when the chain fails.
// info may be partly filled on failure.
bool ReadStoredItemInfo(CFileStore* pStore, StoredItemInfo& info, CApiError& error, int64_t nAccountId,
                        int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId,
                        int64_t nFileId, int64_t nGeneration, int nItemKind, int64_t nLocationHint,
                        bool bFollowLinks);
