// The entries of the common-file library as the library worker reads and
// writes them: rows of public_files, one per library file (its id from the
// director's sequence 3, the file's signatures, its scope, sizes, status).
// Every function runs on the connection the caller holds; a failure sets
// the error to the database's (type 0x304, the driver's number or -2, its
// text).  No state; any thread with its own connection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "system/library/librarytask.h"
#include "system/libraryservice/publicfilestatus.h"

class ApiDatabase;
class CApiError;


// What LookupPublicFile found.
struct PublicFileEntry {
    bool bFound = false;
    int64_t nPublicId = 0;
    int64_t nAccountId = 0;   // 0 (or NULL): system scope
    int64_t nClientId = 0;    // 0 (or NULL): account or system scope
    int64_t nStoredSize = 0;  // qv_size truncated; 0 while NULL
    int nStatus = kPublicFileInvalid;
};

// The entry of the full signature (16 bytes) that fits a request:
// 1. entry is cleared; a signature of 16 zero bytes finds nothing (true);
// 2. the rows of that signature, of every account when setting 17 (the
//    library matches all accounts) is on, else of nAccountId only;
// 3. walked in the database's order: a row of pub_id nPublicId (when above
//    0) is taken and ends the walk; with bSystemScope the first row is
//    taken (ending the walk when it is a system row: account and client
//    both 0 or NULL), later a system row is taken and ends the walk and a
//    row of nAccountId is taken and the walk goes on; without it the first row of nAccountId is taken and ends the
//    walk, rows of other accounts are skipped.
// False only when the query failed.
bool LookupPublicFile(ApiDatabase& database, PublicFileEntry& entry, const unsigned char* pFullSig,
                      int64_t nPublicId, bool bSystemScope, int64_t nAccountId, CApiError& error);

// The rows of public_files of many full signatures, read with one query
// (of every account when setting 17 is on, else of nAccountId only: the
// rows LookupPublicFile would walk), each signature's rows in the
// database's order.  Zero signatures are not asked for.  False only when
// the query failed.
struct PublicFileRow {
    int64_t nPublicId = 0;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nStoredSize = 0;
    int nStatus = kPublicFileInvalid;
};
using PublicFileRows = std::map<std::string, std::vector<PublicFileRow>>;   // by the 16 signature bytes
bool ReadPublicFiles(ApiDatabase& database, const std::vector<const unsigned char*>& fullSigs, PublicFileRows& rows,
                     CApiError& error);
// LookupPublicFile's walk (3.) over rows read before; the rows of other
// accounts than nAccountId count only while setting 17 is on.
void PickPublicFile(const std::vector<PublicFileRow>& rows, PublicFileEntry& entry, int64_t nPublicId,
                    bool bSystemScope, int64_t nAccountId);

// Inserts the entry nPublicId of the task's signatures and file size for the
// scope, status 0 (invalid), qv_size NULL, pub_date nNow.
bool InsertPublicFile(ApiDatabase& database, int64_t nPublicId, const LibraryTask& task, const LibraryScope& scope,
                      int64_t nNow, CApiError& error);

// InsertPublicFile for many new entries in one statement (all or none).
struct NewPublicFile {
    int64_t nPublicId;
    const LibraryTask* pTask;
    LibraryScope scope;
};
bool InsertPublicFiles(ApiDatabase& database, const std::vector<NewPublicFile>& entries, int64_t nNow,
                       CApiError& error);

// Gives the entry the scope and status 0 (invalid) while its library file
// is built again.
bool RescopePublicFile(ApiDatabase& database, int64_t nPublicId, const LibraryScope& scope, int64_t nNow,
                       CApiError& error);

// Marks the entry active (status 1) with its library file's stored size.
bool ActivatePublicFile(ApiDatabase& database, int64_t nPublicId, int64_t nStoredSize, int64_t nNow,
                        CApiError& error);
