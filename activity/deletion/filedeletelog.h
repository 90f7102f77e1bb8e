// The file deletion log: one row of file_delete_logs (sql/320_file_delete_logs.sql)
// per stored file that was deleted, with who deleted it, from which client
// and backup set, and the file's times and size, for the operators'
// deletion listings.  Written by the backup and delete activities and by
// the client's own report of deleted files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CApiError;

// One deleted file as the caller knows it; times in seconds since 1970.
struct FileDeleteLogRecord {
    int32_t delete_time = 0;   // when the file was deleted
    int32_t delete_type = 0;   // the caller's code of the kind of deletion, stored as given
    int32_t bset_type = 0;     // backup-set type
    std::string qvbox_snum;    // client number
    std::string bset_name;     // backup-set name
    std::string dir_name;      // directory of the file within the set
    std::string file_name;
    std::string user_name;     // who deleted it, as the caller knows
    int32_t backup_time = 0;   // backup time of the deleted generation
    int32_t modify_time = 0;   // the file's modification time
    int64_t file_size = 0;     // bytes
};

// A row written ahead of its deletion (WritePendingDeletes) that is still
// pending, as FindPendingDeletes reports it.
struct PendingFileDelete {
    int64_t idx_id = 0;
    std::string dir_name;
    std::string file_name;
    int32_t backup_time = 0;
    int32_t modify_time = 0;
    int64_t file_size = 0;   // the record's size
};

// The process's file deletion log (g_GDPRManager).  No state: calls from any
// thread each use a statement of their own on the thread's pooled connection
// of the system database.
class CGDPRManager {
public:
    // Inserts the record's row, every value bound as a parameter (the size
    // as a 64-bit integer, stored exactly).  False, with the database's
    // failure in error (type 0x304, the driver's number or -2, its text; no
    // connection: "QVERR_SYSTEM_DATABASE_UNAVAILABLE"), when no row was
    // inserted; nothing is retried or logged here: the caller decides.
    bool LogFileDelete(const FileDeleteLogRecord& record, CApiError& error);

    // Rows written ahead of a batch of deletions, so that a kill at any
    // point leaves no deleted file without its row.  A pending row holds
    // -(file_size + 1) in file_size (sizes are never negative) until it is
    // confirmed, when it becomes the record's row exactly; it is forgotten
    // (deleted) when its file stays.
    //
    // Inserts the pending rows of every record in one statement (all or
    // none; its commit does not wait for the disk, see MakeDurable), each
    // value as the connection escapes it; ids[i] becomes the
    // idx_id of records[i]'s row.  When that statement fails (a value the
    // database refuses, say), each row is inserted on its own so that the
    // others still go in: ids[i] is 0 for a row that was not, and error
    // holds the first failure.  True when every row was inserted.
    bool WritePendingDeletes(const std::vector<FileDeleteLogRecord>& records, std::vector<int64_t>& ids,
                             CApiError& error);
    // Makes the pending rows of the idx_ids in gone final and deletes those
    // in stayed (0s are passed over; a row no longer pending is left as it
    // is), in one transaction whose commit does not wait for the disk: a
    // row it leaves pending after a crash of the database is still whole
    // and is settled by the next attempt.  False with the database's
    // failure (nothing changed).
    bool SettlePendingDeletes(const std::vector<int64_t>& gone, const std::vector<int64_t>& stayed,
                              CApiError& error);
    // Waits until everything committed so far on the system database is on
    // its disk (a commit that waits, which takes every earlier one with
    // it): what a caller has written without waiting before it answers.
    // False with the database's failure.
    bool MakeDurable(CApiError& error);
    // The pending rows of one backup set (client number, set name and set
    // type of key), in idx_id order: what attempts cut short left.  False
    // with the database's failure.
    bool FindPendingDeletes(const FileDeleteLogRecord& key, std::vector<PendingFileDelete>& rows, CApiError& error);
};

extern CGDPRManager g_GDPRManager;
