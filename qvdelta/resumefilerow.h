// The system database's row of an interrupted upload (table resume_files):
// what a client data file keeps so that a large upload cut off mid-way can
// be continued by a later backup of the same generation.
//
// Every statement runs on a pooled system-database connection
// (sysdb::Connection); values are bound as parameters, never spliced into
// the text.  A failed statement gives false with the database's failure
// (type 0x304, its number or -2, its text).  No state; any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

struct ResumeFileRow {
    // account, client, backup set, application, directory, file, generation
    int64_t ids[7] = {};
    int64_t nBackupTime = 0;
    int64_t nProtectedSize = 0;
    int64_t nReceived = 0;          // qv_size
    unsigned char signature[16] = {};
    int64_t nStorageId = 0;
    std::string sTempName;
    int32_t nFlags = 0;
    unsigned char iv[16] = {};
};

// Deletes any row of the seven ids, then inserts the whole row.  A failure
// between the two leaves no row: the upload then cannot be resumed, but no
// stale row ever points at a temporary file.
bool InsertResumeFileRow(const ResumeFileRow& row, CApiError& error);
// Updates prot_size, qv_size and signature of the row of the seven ids.
bool UpdateResumeFileRow(const ResumeFileRow& row, CApiError& error);
// Fills backup time, protected size, received bytes, signature, storage id,
// temporary name and IV from the row of row.ids.  bFound false (and true
// returned) when there is none.
bool SelectResumeFileRow(ResumeFileRow& row, bool& bFound, CApiError& error);
// Deletes the row of the seven ids (none is no failure).
bool DeleteResumeFileRow(const int64_t (&ids)[7], CApiError& error);
