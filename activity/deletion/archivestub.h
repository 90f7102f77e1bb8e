// The archive-stub record of one stored generation, read from the stored
// file itself: what the directory's archive stub ("_zek_timepush",
// system/stores/zekstub.h) keeps of a generation whose data went to the
// archiving server, so that file lists still show it.
//
// From the data header: backup time, file time (100-ns units since 1601),
// file size (first size), data size (second size) and the attribute word
// (the header word behind the flags word); the stored name as UTF-8; the
// first reference is the archiving job, the second the deletion time; the
// item data is the item information block that the directory's item type
// chooses (ItemBlockOf), read from behind the name:
//   mail item information  parsed (MailItemInfo, in the layout the header
//                          chooses) and written again in the length-prefixed
//                          layout, with the file id in its field 12 (Int3)
//                          and the generation in its field 19 (Int7);
//   AS/400 information     copied as read;
//   access-control data    copied as read;
//   none                   no item data (the block behind the name is not
//                          read).
// The block value and IV of the record stay 0.
// No state; any thread.
#pragma once

#include <cstdint>

#include "extendfs/scanmode.h"

class CApiError;
class CFileStore;
struct ZekStubRecord;

namespace archivestub {

enum class ItemBlock { None, MailInfo, As400Info, AccessControl };

// The block of a directory of item type nItemType: 13, 14, 15 and 17 mail
// information; 16 AS/400 information; 27, 30, 31, 32, 40 and 50 to 68
// access-control data; any other none.
ItemBlock ItemBlockOf(int nItemType);

// What ReadStubRecord needs besides the generation's ids.
struct StubSource {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int nItemType = 0;         // of the directory (its description's)
    int64_t nArchiveJobId = 0; // first reference
    int64_t tDeleteTime = 0;   // second reference
};

// Fills record from the generation (file, generation) of the source's
// directory: the entry of pStore when it is open and holds one, else the
// stored file (read flags 0x0C, scanMode).  The file is closed when the call
// returns.  Every failure has the stored path added to its error:
// - not opened: the open's error;
// - the header: the reader's error;
// - the name cut short: "QVERR_SHORT_FILE_NAME_READ" unless the read left an
//   error of its own;
// - a buffer that cannot be had: "QVERR_NOT_ENOUGH_MEMORY" with the size
//   needed (for mail information twice the stored length plus 64);
// - the block cut short: "QVERR_SHORT_MAIL_INFO_READ", "QVERR_SHORT_AS400_READ"
//   or "QVERR_SHORT_ACL_READ" unless the read left an error of its own;
// - mail information that does not parse: "QVERR_SHORT_MAIL_INFO_READ",
//   the path and "Load" added.
// record may be partly filled on failure.
bool ReadStubRecord(CFileStore* pStore, const StubSource& source, int64_t nFileId, int64_t nGeneration,
                    ZekStubRecord& record, CApiError& error, const extendfs::ScanModeInfo& scanMode);

}  // namespace archivestub
