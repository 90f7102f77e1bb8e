// The system database's rows of partly received replicated files (table
// replication_resume): what the receiving side of a set's replication keeps
// so that a transfer broken off after more than 10 MiB is continued at its
// next block by a later replication of the same set.
//
// A row's qv_size is the number of bytes its temporary file held when the
// row was saved; the file may hold more (blocks written after the save).  A
// resume reopens the file cut to qv_size and the sender resends from seq_id,
// so no byte is kept twice.
//
// Every statement runs on a pooled system-database connection
// (sysdb::Connection), one by one and without a transaction; values are
// bound as parameters, never spliced into the text.  A failed statement
// gives false with the database's failure (type 0x304, its number or -2, its
// text).  No state; any thread.
//
// The temporary files of rows that are replaced or purged are removed
// through the caller's remover (the receiving activity removes them through
// the extended file system, which this layer does not reach); its failures
// are the caller's to ignore.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ombrixapi/records/grpreplicationrecords.h"

class CApiError;

// Account, client, backup set, application, directory, file, generation.
using ReplicationResumeIds = int64_t[7];

struct ReplicationResumeRow {
    int64_t ids[7] = {};
    int32_t nFileType = 0;
    int64_t nSeqId = 0;                 // blocks written: the next block expected
    int64_t nWritten = 0;               // qv_size: bytes in the temporary file at the save
    unsigned char signature[16] = {};   // MD5 of the data up to the last written block
    int64_t nStorageId = 0;
    std::string sTempName;              // physical path of the temporary file on its location
    std::vector<unsigned char> extra;   // extra_data; empty is NULL
};

// Removes one temporary file (storage id, physical name); never throws.
using ResumeTempRemover = std::function<void(int64_t nStorageId, const std::string& sTempName)>;

// The first save of a file: an older row of the same seven ids is cleared
// first (its temporary file removed, unless it is the file this row names;
// then the row deleted), then the whole row inserted.  A failure after the
// clearing leaves no row: the transfer then cannot be resumed, but no row
// points at a removed file.
bool InsertReplicationResumeRow(const ReplicationResumeRow& row, const ResumeTempRemover& removeTemp,
                                CApiError& error);
// A later save: seq_id, qv_size and signature of the row of row.ids; the
// storage id, temporary name, file kind and extra data stay as inserted.
bool UpdateReplicationResumeRow(const ReplicationResumeRow& row, CApiError& error);
// Fills every field but the ids from the row of row.ids; bFound false (and
// true returned) when there is none.  extra holds as many bytes as the
// row's file kind gives its block prefix (GrpBlockPrefixSize).
bool SelectReplicationResumeRow(ReplicationResumeRow& row, bool& bFound, CApiError& error);
// Deletes the row of the seven ids (none is no failure).
bool DeleteReplicationResumeRow(const ReplicationResumeIds& ids, CApiError& error);
// The files of a set that have a row, as GrpResumeList answers them, in the
// order the query returns them; items is emptied first.
bool ListReplicationResumeRows(int64_t nAccId, int64_t nBoxId, int64_t nReqId, std::vector<GrpResumeListList>& items,
                               CApiError& error);
// After a clean session of a set: every row's temporary file removed, then
// the set's rows deleted.  Failures are not reported (the rows stay, and a
// later purge or first save clears them).
void PurgeReplicationResumeRows(int64_t nAccId, int64_t nBoxId, int64_t nReqId, const ResumeTempRemover& removeTemp);
