// The import steps that the client and the customer imports share over
// the dump: records of one type with the stop polled, the system-wide
// library lock, private library candidates and the merge of one exported
// library file into this server's library.
//
// Any thread; the caller's activity is the only user of its dump.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "activity/migration/importlibrary.h"
#include "system/libraryservice/storedfilerecord.h"

class CApiError;
class CBackupSetLock;
class CGenericActivity;
class CMigDumpReader;
class CMigRecordCursor;
namespace extendfs {
struct CDataHeader;
}
struct MigCustomerRow;
struct MigLibraryFileRow;
struct MigPrivateFileRow;

namespace migimport {

// Lock kind of the library lock (every customer, client and set).
constexpr int32_t kLibraryLockType = 24;

// The pause between two attempts at the library lock (one second; tests
// shorten it).
std::chrono::milliseconds LibraryLockRetry();
void SetLibraryLockRetry(std::chrono::milliseconds wait);

// Every record of nType through fnRecord (CMigDumpReader::ReadRecords),
// ending quietly (true) when a stop is requested before a record.
bool EachRecord(CMigDumpReader& dump, int64_t nType, CGenericActivity& activity,
                const std::function<bool(CMigRecordCursor&, CApiError&)>& fnRecord, CApiError& error);

// The dump's first whole customer record into row; false with the
// reader's error, or with "QVERR_MIG_NO_CUSTOMER" (of error type
// nErrorType) when the dump holds none.
bool ReadFirstCustomer(CMigDumpReader& dump, int nErrorType, MigCustomerRow& row, CApiError& error);

// The library lock for the activity of that name, retried (status text
// "MON_MSG_CHECKING_LIBRARIES") until granted; false when a stop came
// first (no lock then).
bool TakeLibraryLock(CGenericActivity& activity, const std::string& sName, std::shared_ptr<CBackupSetLock>& pLock);

// The library candidate of an exported private file for the client here.
StoredFileRecord CandidateOf(const MigPrivateFileRow& row, int64_t nAccountId, int64_t nClientId);

// Where the merged library files go.
struct LibraryTarget {
    int64_t nAccountId = 0;   // the customer here
    int64_t nClientId = 0;    // the client here
    long nGroup = 0;          // its location group
    int64_t nLocationId = 0;  // above 0: files are moved onto it
    std::string sLibraryFolder;  // the export's "mig_lib/"
    unsigned char* pBuffer = nullptr;
    size_t nBuffer = 0;
};

// Merges one exported library file (the record's customer and client ids
// only say whether it is a customer's or a client's): matched by its full
// signature to an entry of this server the scope allows, else made a new
// entry (new id, the export file brought in, a public_files row); a match
// narrower than the record is widened (the export file stored at the wider
// path, the old file rewritten through the stored-file writer to its
// header part referring to the entry, the row's scope changed).  map gets
// the entry for the exported id; an entry that could not be made is not
// mapped, so references to it fail.  Single failures go to fnError.
void MergeLibraryRecord(const MigLibraryFileRow& row, const LibraryTarget& target, LibraryMap& map,
                        const std::function<void(const CApiError&)>& fnError);

// The decoded header of the stored file sPath.  False with the open's or
// read's error, or the decoder's ("QVERR_SHORT_FILE_HEADER_READ" for a file
// shorter than its header part).
bool ReadStoredHeader(const std::string& sPath, extendfs::CDataHeader& header, CApiError& error);

// Rewrites the stored file sPath to its header part (header, name, ACL)
// with the library id and the scope flag of (nAccountId, nClientId):
// written to a temporary file and committed over the old one, so a failure
// leaves the old file whole.  False with the error.
bool RewriteAsLibraryLink(const std::string& sPath, int64_t nLibraryId, int64_t nAccountId, int64_t nClientId,
                          CApiError& error);

}  // namespace migimport
